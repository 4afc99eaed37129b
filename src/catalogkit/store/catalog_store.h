#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/store/catalog_error.h"
#include "catalogkit/store/sqlite_database.h"
#include "catalogkit/store/sqlite_vector_index.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

// The application's only way into the catalog database. Each instance owns one connection;
// constructing one opens the file, configures the connection, loads the vector-search
// extension (at most once per process) and creates or upgrades every table and index in place.
// Every construction repeats the whole, idempotent, opening sequence.
//
// No lock: the methods run on the instance's one connection, and a transaction belongs to that
// connection, so one instance must not be used for other statements while a write runs on it.
// Components that work in parallel open their own store.
class CatalogStore {
 public:
  struct Options {
    // The folder that holds the vector-search extension module (the application's library
    // folder; tests pass the build output). None, or no module there: everything but the vector
    // index works.
    std::optional<std::filesystem::path> vectorExtensionFolder;
  };

  // File name of the vector-search extension module inside its folder.
  static constexpr std::string_view kVectorExtensionFileName = "libsqlite_vector.so";
  static constexpr std::string_view kVideosTableName = "videos";
  static constexpr std::string_view kSelectColumns =
      "id, file_path, relative_path, catalog_relative_path, category, summary, tags_json, "
      "metadata_json, previews_json, suggested_components_json, folder_rationale, "
      "embedding_blob, last_indexed, raw_description, scenes_json, cloud_embedding_blob, "
      "chunk_frames_json";
  static constexpr int kBusyTimeoutMs = 5000;

  // Runs the opening sequence; throws its failure (std::filesystem::filesystem_error when the
  // folder cannot be created, CatalogError otherwise). A half-built store closes its connection.
  explicit CatalogStore(std::filesystem::path databaseURL,
                        std::shared_ptr<const Logging> logger = std::make_shared<Logger>(),
                        Options options = {});
  CatalogStore(const CatalogStore&) = delete;
  CatalogStore& operator=(const CatalogStore&) = delete;

  const std::filesystem::path& databaseURL() const { return databaseURL_; }
  const std::shared_ptr<SQLiteDatabase>& database() const { return db_; }
  SQLiteVectorIndex* vectorIndex() const { return vectorIndex_.get(); }
  const Logging& logger() const { return *logger_; }

  // True when the clips table has a column of that name ("PRAGMA table_info"). A failure to
  // prepare, or reaching the end of the rows, gives false.
  bool hasColumn(std::string_view name) const;

  // --- The vector-search extension, loaded at most once per process.

  // Where the module lies in `folder`, when a file exists there.
  static std::optional<std::filesystem::path> vectorExtensionPath(
      const std::optional<std::filesystem::path>& folder);
  // Loads the module into `connection` on the first call of the process; later calls answer
  // the first outcome. Never throws.
  static bool loadVectorExtension(sqlite3* connection,
                                  const std::optional<std::filesystem::path>& folder);
  static bool vectorExtensionLoaded();

  // --- Embedding blobs.

  // The blob of a non-empty vector; an empty vector throws CatalogStoreError 200 "Unable to
  // encode empty embedding vector".
  static std::vector<std::uint8_t> encodeEmbedding(std::span<const float> vector);

 private:
  void createSchema();
  void runFilePathDedupMigration();
  void dedupFilePaths();
  // Runs `sql` and ignores its failure (additive steps that fail harmlessly once applied).
  void execTolerant(const std::string& sql) const;
  void addVideoColumnIfMissing(std::string_view name, std::string_view definition);

  // --- Fields, set once by the constructor.
  std::shared_ptr<const Logging> logger_;
  std::filesystem::path databaseURL_;
  std::shared_ptr<SQLiteDatabase> db_;
  std::unique_ptr<SQLiteVectorIndex> vectorIndex_;
};

}  // namespace vantorel::catalogkit
