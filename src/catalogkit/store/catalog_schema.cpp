// Schema creation, the additive column migrations and the one-time file-path de-duplication.
// No schema version is stored: the shape of a file is read from the file itself (the clips
// table's columns and the presence of the unique file-path index).

#include <string>

#include "catalogkit/store/catalog_store.h"

namespace vantorel::catalogkit {

namespace {

const std::string kVideos(CatalogStore::kVideosTableName);

const char* const kCreateVideoSections = R"(CREATE TABLE IF NOT EXISTS video_sections (
    section_id TEXT PRIMARY KEY,
    video_id TEXT NOT NULL,
    start REAL NOT NULL,
    end REAL NOT NULL,
    title TEXT NOT NULL,
    description TEXT NOT NULL,
    embedding_blob BLOB,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    cloud_embedding_blob BLOB,
    FOREIGN KEY(video_id) REFERENCES videos(id) ON DELETE CASCADE
);)";

const char* const kCreateProcessingTasks = R"(CREATE TABLE IF NOT EXISTS processing_tasks (
    task_id TEXT PRIMARY KEY,
    video_id TEXT NOT NULL,
    file_path TEXT NOT NULL,
    task_type TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    error_msg TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);)";

const char* const kCreateChatConversations = R"(CREATE TABLE IF NOT EXISTS chat_conversations (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT '',
    preview TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);)";

const char* const kCreateChatMessages = R"(CREATE TABLE IF NOT EXISTS chat_messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    asset_ids_json TEXT NOT NULL DEFAULT '[]',
    sections_json TEXT NOT NULL DEFAULT '[]',
    beat_refs_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL,
    FOREIGN KEY(conversation_id) REFERENCES chat_conversations(id) ON DELETE CASCADE
);)";

const char* const kCreateAgentThreads = R"(CREATE TABLE IF NOT EXISTS agent_threads (
    thread_id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT '',
    created_at_ms INTEGER NOT NULL,
    updated_at_ms INTEGER NOT NULL,
    last_event_seq INTEGER NOT NULL DEFAULT 0
);)";

const char* const kCreateAgentEvents = R"(CREATE TABLE IF NOT EXISTS agent_events (
    thread_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    schema_version INTEGER NOT NULL,
    payload_json TEXT NOT NULL,
    created_at_ms INTEGER NOT NULL,
    PRIMARY KEY(thread_id, seq)
);)";

const char* const kCreateAgentMigrations = R"(CREATE TABLE IF NOT EXISTS agent_migrations (
    name TEXT PRIMARY KEY,
    completed_at_ms INTEGER NOT NULL
);)";

const char* const kCreateMemoryBlocks = R"(CREATE TABLE IF NOT EXISTS memory_blocks (
    thread_id TEXT NOT NULL DEFAULT '',
    label TEXT NOT NULL,
    content TEXT NOT NULL,
    version INTEGER NOT NULL DEFAULT 1,
    updated_at_ms INTEGER NOT NULL,
    origin TEXT NOT NULL DEFAULT 'local',
    deleted INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(thread_id, label)
);)";

const char* const kCreateCreatorProfileProposals =
    R"(CREATE TABLE IF NOT EXISTS creator_profile_proposals (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    thread_id TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at_ms INTEGER NOT NULL,
    consumed_at_ms INTEGER
);)";

std::string createVideosSql() {
  return "CREATE TABLE IF NOT EXISTS " + kVideos + R"( (
    id TEXT PRIMARY KEY,
    file_path TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    catalog_relative_path TEXT,
    category TEXT NOT NULL,
    summary TEXT NOT NULL,
    tags_json TEXT NOT NULL,
    metadata_json TEXT NOT NULL,
    previews_json TEXT NOT NULL DEFAULT '[]',
    suggested_components_json TEXT NOT NULL DEFAULT '[]',
    folder_rationale TEXT,
    embedding_blob BLOB,
    last_indexed TEXT NOT NULL,
    raw_description TEXT NOT NULL DEFAULT '',
    scenes_json TEXT NOT NULL DEFAULT '[]',
    cloud_embedding_blob BLOB,
    latitude REAL,
    longitude REAL,
    chunk_frames_json TEXT NOT NULL DEFAULT '{}',
    updated_at INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0,
    sync_files_json TEXT NOT NULL DEFAULT '{}',
    sync_origin TEXT NOT NULL DEFAULT 'local'
);)";
}

struct ColumnMigration {
  const char* name;
  const char* definition;
};

// In the order they were added to the product; each runs only when its column is missing.
constexpr ColumnMigration kVideoColumnMigrations[] = {
    {"previews_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"suggested_components_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"folder_rationale", "TEXT"},
    {"catalog_relative_path", "TEXT"},
    {"raw_description", "TEXT NOT NULL DEFAULT ''"},
    {"scenes_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"cloud_embedding_blob", "BLOB"},
    {"latitude", "REAL"},
    {"longitude", "REAL"},
    {"chunk_frames_json", "TEXT NOT NULL DEFAULT '{}'"},
    {"updated_at", "INTEGER NOT NULL DEFAULT 0"},
    {"deleted", "INTEGER NOT NULL DEFAULT 0"},
    {"sync_files_json", "TEXT NOT NULL DEFAULT '{}'"},
    {"sync_origin", "TEXT NOT NULL DEFAULT 'local'"},
};

}  // namespace

bool CatalogStore::hasColumn(std::string_view name) const {
  SQLiteStatement statement;
  try {
    statement = db_->prepare("PRAGMA table_info(" + kVideos + ");");
  } catch (const CatalogError&) {
    return false;
  }
  while (statement.step() == SQLITE_ROW) {
    const std::optional<std::string> column = sqliteColumnText(statement.get(), 1);
    if (column && *column == name) return true;
  }
  return false;
}

void CatalogStore::execTolerant(const std::string& sql) const {
  try {
    db_->exec(sql);
  } catch (const CatalogError&) {
    // Fails harmlessly when the change is already in the file.
  }
}

void CatalogStore::addVideoColumnIfMissing(std::string_view name, std::string_view definition) {
  if (hasColumn(name)) return;
  try {
    db_->exec("ALTER TABLE " + kVideos + " ADD COLUMN " + std::string(name) + " " +
              std::string(definition) + ";");
  } catch (const CatalogError&) {
    // Another connection opening the same file may have added the column between the probe
    // and this statement (the probe reads without the write lock). Only a column that is
    // still missing is a failure.
    if (hasColumn(name)) return;
    throw;
  }
  if (name == "updated_at") {
    // Rows written before the column existed get their last index time, in milliseconds.
    execTolerant("UPDATE " + kVideos +
                 " SET updated_at = CAST(strftime('%s', last_indexed) AS INTEGER) * 1000"
                 " WHERE updated_at = 0 AND last_indexed IS NOT NULL AND last_indexed != '';");
  }
}

void CatalogStore::createSchema() {
  db_->exec(createVideosSql());
  db_->exec(
      "CREATE TABLE IF NOT EXISTS photo_cloud_ids (video_id TEXT PRIMARY KEY, cloud_id TEXT NOT "
      "NULL);");
  for (const ColumnMigration& m : kVideoColumnMigrations) addVideoColumnIfMissing(m.name, m.definition);
  db_->exec("CREATE INDEX IF NOT EXISTS idx_videos_updated_at ON " + kVideos + "(updated_at);");

  db_->exec(kCreateVideoSections);
  db_->exec("CREATE INDEX IF NOT EXISTS idx_video_sections_video_id ON video_sections(video_id);");
  db_->exec("CREATE INDEX IF NOT EXISTS idx_videos_file_path ON " + kVideos + "(file_path);");
  db_->exec("CREATE INDEX IF NOT EXISTS idx_videos_summary ON " + kVideos + "(summary);");
  db_->exec("CREATE INDEX IF NOT EXISTS idx_videos_category ON " + kVideos + "(category);");
  db_->exec("CREATE INDEX IF NOT EXISTS idx_videos_raw_description ON " + kVideos +
            "(raw_description);");

  runFilePathDedupMigration();

  execTolerant("ALTER TABLE video_sections ADD COLUMN cloud_embedding_blob BLOB;");

  db_->exec(kCreateProcessingTasks);
  db_->exec(
      "CREATE INDEX IF NOT EXISTS idx_processing_tasks_status ON processing_tasks(status, "
      "task_type);");

  db_->exec(kCreateChatConversations);
  db_->exec(kCreateChatMessages);
  db_->exec(
      "CREATE INDEX IF NOT EXISTS idx_chat_messages_conv ON chat_messages(conversation_id, "
      "created_at);");
  execTolerant("ALTER TABLE chat_messages ADD COLUMN beat_refs_json TEXT NOT NULL DEFAULT '[]';");

  db_->exec(kCreateAgentThreads);
  db_->exec(kCreateAgentEvents);
  db_->exec("CREATE INDEX IF NOT EXISTS idx_agent_threads_updated ON agent_threads(updated_at_ms);");
  db_->exec(kCreateAgentMigrations);
  db_->exec(kCreateMemoryBlocks);
  execTolerant("ALTER TABLE memory_blocks ADD COLUMN origin TEXT NOT NULL DEFAULT 'local';");
  execTolerant("ALTER TABLE memory_blocks ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0;");

  db_->exec(kCreateCreatorProfileProposals);
}

void CatalogStore::runFilePathDedupMigration() {
  bool indexExists = false;
  try {
    SQLiteStatement probe =
        db_->prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?;");
    sqliteBindText(probe.get(), 1, "idx_videos_file_path_unique");
    indexExists = probe.step() == SQLITE_ROW;
  } catch (const CatalogError&) {
    indexExists = false;  // a failed probe counts as a missing index; the run is idempotent
  }
  if (indexExists) return;

  logger_->info("[DB] Running one-time file_path dedup migration");
  try {
    dedupFilePaths();
    db_->exec("UPDATE " + kVideos +
              " SET file_path = 'deleted://' || id, deleted = 1 WHERE file_path = '';");
    db_->exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_videos_file_path_unique ON " + kVideos +
              "(file_path);");
    logger_->info("[DB] Dedup migration complete — unique index created");
  } catch (const CatalogError& error) {
    logger_->error([&] {
      return "[DB] Dedup migration FAILED: " + std::string(error.what()) +
             " — catalog will still open but duplicates remain";
    });
  }
}

void CatalogStore::dedupFilePaths() {
  // Counts the clip rows with a path. A count that cannot be read throws: deciding "empty" or
  // "all deleted" from a busy or damaged read would be wrong.
  auto countWithPath = [this]() -> std::int64_t {
    SQLiteStatement count =
        db_->prepare("SELECT COUNT(*) FROM " + kVideos + " WHERE file_path != '';");
    const int rc = count.step();
    if (rc != SQLITE_ROW) {
      SQLiteError error = db_->makeError(rc, "dedup count");
      count.finalize();
      throw error;
    }
    return sqlite3_column_int64(count.get(), 0);
  };

  const std::int64_t before = countWithPath();
  logger_->info([&] {
    return "[DB] Dedup migration starting: " + std::to_string(before) +
           " rows with non-empty file_path";
  });
  if (before < 1) {
    logger_->info("[DB] Dedup migration skipped: table empty");
    return;
  }

  std::int64_t after = 0;
  db_->transaction([&] {
    // An undescribed row never survives beside a described row of the same file.
    db_->exec("DELETE FROM " + kVideos +
              " WHERE file_path != '' AND TRIM(summary) = '' AND file_path IN (SELECT file_path "
              "FROM " + kVideos + " WHERE file_path != '' AND TRIM(summary) != '');");
    // One row per file: the most recently indexed, and among equals the one inserted last.
    db_->exec("DELETE FROM " + kVideos +
              " WHERE file_path != '' AND EXISTS (SELECT 1 FROM " + kVideos +
              " AS other WHERE other.file_path = " + kVideos +
              ".file_path AND (other.last_indexed > " + kVideos +
              ".last_indexed OR (other.last_indexed = " + kVideos +
              ".last_indexed AND other.rowid > " + kVideos + ".rowid)));");
    after = countWithPath();
    if (after == 0) {
      throw CatalogStoreError("CatalogStore.dedup", -1,
                              "Dedup migration would delete all " + std::to_string(before) +
                                  " rows — rolled back. " +
                                  "Check for rows with unexpected file_path values before "
                                  "retrying.");
    }
  });
  logger_->info([&] {
    return "[DB] Dedup migration: " + std::to_string(before) + " → " + std::to_string(after) +
           " rows (" + std::to_string(before - after) + " duplicates removed)";
  });
}

}  // namespace vantorel::catalogkit
