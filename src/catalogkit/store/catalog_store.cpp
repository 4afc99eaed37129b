#include "catalogkit/store/catalog_store.h"

#include <atomic>
#include <cstdio>
#include <system_error>

#include "catalogkit/store/embedding_blob.h"

namespace vantorel::catalogkit {

namespace {

// Process-wide and one-way: once "attempted" is set, the first outcome holds for the process.
std::atomic<bool> gVectorExtensionAttempted{false};
std::atomic<bool> gVectorExtensionLoaded{false};

// The line in its quoted debug form: in double quotes, with quotes, backslashes and control
// characters escaped.
void printQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += "\"\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

CatalogStore::CatalogStore(std::filesystem::path databaseURL,
                           std::shared_ptr<const Logging> logger, Options options)
    : logger_(logger ? std::move(logger) : std::make_shared<Logger>()),
      databaseURL_(std::move(databaseURL)) {
  const std::filesystem::path folder = databaseURL_.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder);
  }

  db_ = std::make_shared<SQLiteDatabase>(databaseURL_);
  // Contention between connections waits this long instead of failing at once.
  sqlite3_busy_timeout(db_->handle(), kBusyTimeoutMs);
  db_->exec("PRAGMA foreign_keys = ON;");
  loadVectorExtension(db_->handle(), options.vectorExtensionFolder);
  vectorIndex_ = std::make_unique<SQLiteVectorIndex>(db_, "video_embedding_index", "embedding");
  createSchema();
}

std::optional<std::filesystem::path> CatalogStore::vectorExtensionPath(
    const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  std::filesystem::path candidate = *folder / kVectorExtensionFileName;
  std::error_code ec;
  if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  return std::nullopt;
}

bool CatalogStore::loadVectorExtension(sqlite3* connection,
                                       const std::optional<std::filesystem::path>& folder) {
  if (gVectorExtensionLoaded.load()) return true;
  if (gVectorExtensionAttempted.load()) return false;
  bool expected = false;
  if (!gVectorExtensionAttempted.compare_exchange_strong(expected, true)) {
    return gVectorExtensionLoaded.load();
  }

  const std::optional<std::filesystem::path> path = vectorExtensionPath(folder);
  if (!path) return false;

  // Only the C entry point is switched on, and only for the load: SQL text can never reach
  // load_extension().
  sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
  char* message = nullptr;
  const int rc = sqlite3_load_extension(connection, path->c_str(), nullptr, &message);
  sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);

  if (rc == SQLITE_OK) {
    sqlite3_free(message);
    gVectorExtensionLoaded.store(true);
    return true;
  }
  printQuoted(std::string("[CatalogStore] Failed to load sqlite-vector extension: ") +
              (message ? message : "unknown error"));
  sqlite3_free(message);
  return false;
}

bool CatalogStore::vectorExtensionLoaded() { return gVectorExtensionLoaded.load(); }

std::vector<std::uint8_t> CatalogStore::encodeEmbedding(std::span<const float> vector) {
  if (vector.empty()) {
    throw CatalogStoreError("CatalogStore", CatalogStoreError::kEmptyEmbedding,
                            "Unable to encode empty embedding vector");
  }
  return packEmbedding(vector);
}

}  // namespace vantorel::catalogkit
