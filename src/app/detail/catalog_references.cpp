#include "app/detail/catalog_references.h"

#include <sqlite3.h>

#include <memory>
#include <system_error>

namespace vantorel::app {

namespace {

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

struct Read {
  bool ok = false;                  // false: the read failed (a table an older catalog lacks, a lock)
  std::optional<std::string> text;  // the first column of the first row; none for no row or NULL
};

Read firstText(sqlite3* db, const char* sql, const std::string& key) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return {};
  }
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(raw);
  sqlite3_bind_text(raw, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return {true, std::nullopt};
  if (rc != SQLITE_ROW) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  if (!text) return {true, std::nullopt};
  return {true, std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)))};
}

}  // namespace

CatalogReferences fetchCatalogReferences(const std::filesystem::path& catalogFile, const Uuid& clipId) {
  CatalogReferences out;
  std::error_code error;
  if (!std::filesystem::is_regular_file(catalogFile, error)) return out;
  // Two reads of the live catalog from a worker: a read-only connection of its own, never the
  // store's full open, which would run its schema code against the catalog in use.
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(catalogFile.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) return out;
  sqlite3_busy_timeout(raw, 5000);
  // The photo identifiers are keyed by the id's lower-case text, the rows by its stored form.
  out.cloudId = firstText(raw, "SELECT cloud_id FROM photo_cloud_ids WHERE video_id = ? LIMIT 1;", clipId.toLowerString()).text;
  const Read files = firstText(raw, "SELECT sync_files_json FROM videos WHERE id = ? LIMIT 1;", clipId.toString());
  if (files.ok) out.refs = catalogkit::SyncFileRefs::decode(files.text.value_or("{}"));
  return out;
}

}  // namespace vantorel::app
