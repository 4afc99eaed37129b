/*
 * Pins down the on-disk format of the SQLite catalog and how CatalogStore behaves when it opens
 * one. The usual pattern is to build a file through a RawConnection, let a CatalogStore open and
 * migrate it, then read the result back over a raw connection, so the checks do not depend on the
 * store's own queries. Golden maps describe the expected tables and indexes, and a hand-written
 * old schema feeds the migration and de-duplication tests. Other cases cover lock waiting, memory
 * sizing and loading of the vector module. Tests that touch process-wide extension state run in
 * child processes and report through their exit code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/store_test_support.h"

namespace vantorel::catalogkit {
namespace {

using testing::CapturingLogger;
using testing::RawConnection;
using testing::TempFolder;
using Rows = std::vector<std::vector<std::string>>;

// The texts a store logged at one level.
std::vector<std::string> linesAt(const CapturingLogger& logger, Logger::Level level) {
  // Logging order is kept, so callers can compare the result with a whole expected sequence and
  // not just look for single lines.
  std::vector<std::string> out;
  for (const CapturingLogger::Line& line : logger.lines()) {
    if (line.level == level) out.push_back(line.text);
  }
  return out;
}
std::vector<std::string> warnings(const CapturingLogger& logger) {
  return linesAt(logger, Logger::Level::warning);
}

// One column as PRAGMA table_info reports it: name, type, notnull, default, pk.
struct Column {
  // Everything is held as text because the raw connection returns rows as strings. A missing
  // default therefore reads "NULL", and a text default keeps its SQL quotes, as in "'[]'".
  std::string name, type, notNull, defaultValue, pk;
  bool operator==(const Column&) const = default;
};
// GoogleTest picks up this operator when a comparison fails, so a schema mismatch prints readable
// columns and not raw bytes.
std::ostream& operator<<(std::ostream& os, const Column& c) {
  return os << c.name << " " << c.type << " nn=" << c.notNull << " dflt=" << c.defaultValue
            << " pk=" << c.pk;
}

// Each row starts with the column's position, r[0], which is skipped here because the order of the
// vector already carries it. SQLite returns no rows for an unknown table, so a missing table gives
// an empty vector and fails the comparison with its golden entry instead of throwing.
std::vector<Column> tableInfo(const RawConnection& db, const std::string& table) {
  std::vector<Column> out;
  for (const auto& r : db.rows("PRAGMA table_info(" + table + ");")) {
    out.push_back({r[1], r[2], r[3], r[4], r[5]});
  }
  return out;
}

// The catalog file format, written out column by column (name, type, NOT NULL, default, pk).
const std::map<std::string, std::vector<Column>>& goldenTables() {
  // The last value is the column's 1-based place in the primary key, or 0 outside it: agent_events
  // has thread_id at 1 and seq at 2. Single-column keys such as videos.id show NOT NULL as 0
  // because SQLite reports only a declared NOT NULL, and a plain PRIMARY KEY does not set it.
  // Column order matters too, since the new-file test compares whole vectors.
  static const std::map<std::string, std::vector<Column>> tables = {
      {"videos",
       {{"id", "TEXT", "0", "NULL", "1"},
        {"file_path", "TEXT", "1", "NULL", "0"},
        {"relative_path", "TEXT", "1", "NULL", "0"},
        {"catalog_relative_path", "TEXT", "0", "NULL", "0"},
        {"category", "TEXT", "1", "NULL", "0"},
        {"summary", "TEXT", "1", "NULL", "0"},
        {"tags_json", "TEXT", "1", "NULL", "0"},
        {"metadata_json", "TEXT", "1", "NULL", "0"},
        {"previews_json", "TEXT", "1", "'[]'", "0"},
        {"suggested_components_json", "TEXT", "1", "'[]'", "0"},
        {"folder_rationale", "TEXT", "0", "NULL", "0"},
        {"embedding_blob", "BLOB", "0", "NULL", "0"},
        {"last_indexed", "TEXT", "1", "NULL", "0"},
        {"raw_description", "TEXT", "1", "''", "0"},
        {"scenes_json", "TEXT", "1", "'[]'", "0"},
        {"cloud_embedding_blob", "BLOB", "0", "NULL", "0"},
        {"latitude", "REAL", "0", "NULL", "0"},
        {"longitude", "REAL", "0", "NULL", "0"},
        {"chunk_frames_json", "TEXT", "1", "'{}'", "0"},
        {"updated_at", "INTEGER", "1", "0", "0"},
        {"deleted", "INTEGER", "1", "0", "0"},
        {"sync_files_json", "TEXT", "1", "'{}'", "0"},
        {"sync_origin", "TEXT", "1", "'local'", "0"}}},
      {"photo_cloud_ids",
       {{"video_id", "TEXT", "0", "NULL", "1"}, {"cloud_id", "TEXT", "1", "NULL", "0"}}},
      {"video_sections",
       {{"section_id", "TEXT", "0", "NULL", "1"},
        {"video_id", "TEXT", "1", "NULL", "0"},
        {"start", "REAL", "1", "NULL", "0"},
        {"end", "REAL", "1", "NULL", "0"},
        {"title", "TEXT", "1", "NULL", "0"},
        {"description", "TEXT", "1", "NULL", "0"},
        {"embedding_blob", "BLOB", "0", "NULL", "0"},
        {"created_at", "TEXT", "1", "NULL", "0"},
        {"updated_at", "TEXT", "1", "NULL", "0"},
        {"cloud_embedding_blob", "BLOB", "0", "NULL", "0"}}},
      {"processing_tasks",
       {{"task_id", "TEXT", "0", "NULL", "1"},
        {"video_id", "TEXT", "1", "NULL", "0"},
        {"file_path", "TEXT", "1", "NULL", "0"},
        {"task_type", "TEXT", "1", "NULL", "0"},
        {"status", "TEXT", "1", "'pending'", "0"},
        {"error_msg", "TEXT", "0", "NULL", "0"},
        {"created_at", "TEXT", "1", "NULL", "0"},
        {"updated_at", "TEXT", "1", "NULL", "0"}}},
      {"chat_conversations",
       {{"id", "TEXT", "0", "NULL", "1"},
        {"title", "TEXT", "1", "''", "0"},
        {"preview", "TEXT", "1", "''", "0"},
        {"created_at", "TEXT", "1", "NULL", "0"},
        {"updated_at", "TEXT", "1", "NULL", "0"}}},
      {"chat_messages",
       {{"id", "TEXT", "0", "NULL", "1"},
        {"conversation_id", "TEXT", "1", "NULL", "0"},
        {"role", "TEXT", "1", "NULL", "0"},
        {"content", "TEXT", "1", "''", "0"},
        {"asset_ids_json", "TEXT", "1", "'[]'", "0"},
        {"sections_json", "TEXT", "1", "'[]'", "0"},
        {"beat_refs_json", "TEXT", "1", "'[]'", "0"},
        {"created_at", "TEXT", "1", "NULL", "0"}}},
      {"agent_threads",
       {{"thread_id", "TEXT", "0", "NULL", "1"},
        {"title", "TEXT", "1", "''", "0"},
        {"created_at_ms", "INTEGER", "1", "NULL", "0"},
        {"updated_at_ms", "INTEGER", "1", "NULL", "0"},
        {"last_event_seq", "INTEGER", "1", "0", "0"}}},
      {"agent_events",
       {{"thread_id", "TEXT", "1", "NULL", "1"},
        {"seq", "INTEGER", "1", "NULL", "2"},
        {"schema_version", "INTEGER", "1", "NULL", "0"},
        {"payload_json", "TEXT", "1", "NULL", "0"},
        {"created_at_ms", "INTEGER", "1", "NULL", "0"}}},
      {"agent_migrations",
       {{"name", "TEXT", "0", "NULL", "1"}, {"completed_at_ms", "INTEGER", "1", "NULL", "0"}}},
      {"memory_blocks",
       {{"thread_id", "TEXT", "1", "''", "1"},
        {"label", "TEXT", "1", "NULL", "2"},
        {"content", "TEXT", "1", "NULL", "0"},
        {"version", "INTEGER", "1", "1", "0"},
        {"updated_at_ms", "INTEGER", "1", "NULL", "0"},
        {"origin", "TEXT", "1", "'local'", "0"},
        {"deleted", "INTEGER", "1", "0", "0"}}},
      {"creator_profile_proposals",
       {{"id", "INTEGER", "0", "NULL", "1"},
        {"thread_id", "TEXT", "1", "NULL", "0"},
        {"content", "TEXT", "1", "NULL", "0"},
        {"created_at_ms", "INTEGER", "1", "NULL", "0"},
        {"consumed_at_ms", "INTEGER", "0", "NULL", "0"}}},
  };
  return tables;
}

// Index name -> (table, unique, columns).
const std::map<std::string, std::tuple<std::string, std::string, std::string>>& goldenIndexes() {
  // videos.file_path carries both a plain and a unique index. The unique one does double duty:
  // besides forbidding duplicates, its presence tells a later opening that the de-duplication is
  // done, so its name is part of the file format.
  static const std::map<std::string, std::tuple<std::string, std::string, std::string>> indexes = {
      {"idx_videos_updated_at", {"videos", "0", "updated_at"}},
      {"idx_video_sections_video_id", {"video_sections", "0", "video_id"}},
      {"idx_videos_file_path", {"videos", "0", "file_path"}},
      {"idx_videos_summary", {"videos", "0", "summary"}},
      {"idx_videos_category", {"videos", "0", "category"}},
      {"idx_videos_raw_description", {"videos", "0", "raw_description"}},
      {"idx_videos_file_path_unique", {"videos", "1", "file_path"}},
      {"idx_processing_tasks_status", {"processing_tasks", "0", "status,task_type"}},
      {"idx_chat_messages_conv", {"chat_messages", "0", "conversation_id,created_at"}},
      {"idx_agent_threads_updated", {"agent_threads", "0", "updated_at_ms"}},
  };
  return indexes;
}

// Joins the column names in index order, for example "status,task_type". Order is significant
// because SQLite can seek on a leading column but not on a later one alone. An index that does not
// exist yields an empty string.
std::string indexColumns(const RawConnection& db, const std::string& index) {
  std::string out;
  for (const auto& r : db.rows("PRAGMA index_info(" + index + ");")) {
    out += (out.empty() ? "" : ",") + r[2];
  }
  return out;
}

// Returns SQLite's own "0" or "1" for the unique flag. The word "missing" matches neither, so an
// absent index, or one that sits on another table, fails the comparison with a readable value.
std::string isUnique(const RawConnection& db, const std::string& table, const std::string& index) {
  for (const auto& r : db.rows("PRAGMA index_list(" + table + ");")) {
    if (r[1] == index) return r[2];
  }
  return "missing";
}

bool hasIndex(const RawConnection& db, const std::string& name) {
  return !db.rows("SELECT 1 FROM sqlite_master WHERE type='index' AND name='" + name + "';")
              .empty();
}

TEST(CatalogSchemaTest, NewFileHasExactlyTheCatalogTablesColumnsKeysAndIndexes) {
  TempFolder tmp;
  const auto path = tmp.file("nested/deeper/catalog.sqlite3");  // folders are created
  auto logger = std::make_shared<CapturingLogger>();
  { CatalogStore store(path, logger); }
  // The store above has already been destroyed by its enclosing scope, so this connection sees
  // what was left in the file and not the state of a live store.
  RawConnection db(path);

  std::set<std::string> tables;
  for (const auto& r : db.rows("SELECT name FROM sqlite_master WHERE type='table';")) {
    tables.insert(r[0]);
  }
  // SQLite creates this bookkeeping table itself as soon as a table uses AUTOINCREMENT, so it
  // appears in sqlite_master without being in the golden map.
  std::set<std::string> expectedTables = {"sqlite_sequence"};  // from AUTOINCREMENT
  for (const auto& [name, columns] : goldenTables()) expectedTables.insert(name);
  EXPECT_EQ(tables, expectedTables) << "the vector index table is made on the first embedding";

  for (const auto& [name, columns] : goldenTables()) {
    // Comparing whole vectors checks the column order as well as the types, defaults and keys.
    // Only a new file can be held to this, because a migrated file has its later columns appended
    // at the end.
    EXPECT_EQ(tableInfo(db, name), columns) << name;
  }

  std::set<std::string> namedIndexes;
  // The indexes SQLite makes by itself for PRIMARY KEY constraints have a NULL sql column.
  // Filtering on it leaves only those made by CREATE INDEX, which are the ones the golden map
  // names.
  for (const auto& r : db.rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS "
                               "NOT NULL;")) {
    namedIndexes.insert(r[0]);
  }
  std::set<std::string> expectedIndexes;
  for (const auto& [name, index] : goldenIndexes()) {
    expectedIndexes.insert(name);
    const auto& [table, unique, columns] = index;
    EXPECT_EQ(indexColumns(db, name), columns) << name;
    EXPECT_EQ(isUnique(db, table, name), unique) << name;
  }
  // The loop above only proves that the expected indexes are right; comparing the two sets also
  // catches an extra index that nobody listed.
  EXPECT_EQ(namedIndexes, expectedIndexes);

  // In a foreign_key_list row, fields 2, 3, 4 and 6 are the parent table, the child column, the
  // parent column and the ON DELETE action. Field 5, the ON UPDATE action, is not checked.
  const Rows sectionKeys = db.rows("PRAGMA foreign_key_list(video_sections);");
  // This must be an ASSERT because the next statement indexes row 0, which would be out of bounds
  // if the key were missing.
  ASSERT_EQ(sectionKeys.size(), 1u);
  EXPECT_EQ((std::vector<std::string>{sectionKeys[0][2], sectionKeys[0][3], sectionKeys[0][4],
                                      sectionKeys[0][6]}),
            (std::vector<std::string>{"videos", "video_id", "id", "CASCADE"}));
  const Rows messageKeys = db.rows("PRAGMA foreign_key_list(chat_messages);");
  ASSERT_EQ(messageKeys.size(), 1u);
  EXPECT_EQ((std::vector<std::string>{messageKeys[0][2], messageKeys[0][3], messageKeys[0][4],
                                      messageKeys[0][6]}),
            (std::vector<std::string>{"chat_conversations", "conversation_id", "id", "CASCADE"}));
  // These tables are expected to have no foreign keys, so deleting a clip does not cascade into
  // processing_tasks, for example. Adding a key to one of them would change what a delete removes
  // and has to be a deliberate change here.
  for (const char* table : {"processing_tasks", "agent_events", "videos", "memory_blocks"}) {
    EXPECT_TRUE(db.rows(std::string("PRAGMA foreign_key_list(") + table + ");").empty()) << table;
  }

  // (The first store of a process may warn that this program has no vector module beside it.)
  EXPECT_EQ(linesAt(*logger, Logger::Level::info), (std::vector<std::string>{
                                 "[DB] Running one-time file_path dedup migration",
                                 "[DB] Dedup migration starting: 0 rows with non-empty file_path",
                                 "[DB] Dedup migration skipped: table empty",
                                 "[DB] Dedup migration complete — unique index created"}));
}

TEST(CatalogSchemaTest, ReopeningIsIdempotentAndEnforcesForeignKeys) {
  TempFolder tmp;
  const auto path = tmp.file("catalog.sqlite3");
  { CatalogStore first(path); }
  // Only the second store gets this logger. The migration lines of the first opening, and any
  // once-per-process warning about the vector module, cannot reach it, so an empty log really
  // describes the reopening.
  auto logger = std::make_shared<CapturingLogger>();
  CatalogStore second(path, logger);
  EXPECT_TRUE(logger->texts().empty()) << "the de-duplication runs until its index exists";
  EXPECT_TRUE(second.hasColumn("sync_files_json"));
  EXPECT_FALSE(second.hasColumn("no_such_column"));

  // The store's own connection enforces the cascade from clips to their sections.
  second.database()->exec(
      "INSERT INTO videos (id, file_path, relative_path, category, summary, tags_json, "
      "metadata_json, last_indexed) VALUES ('A', '/a.mov', 'a.mov', 'B-Roll', 's', '[]', '{}', "
      "'2024-01-01T00:00:00.000');"
      "INSERT INTO video_sections VALUES ('A|0', 'A', 0, 1, 't', 'd', NULL, 'x', 'x', NULL);"
      "DELETE FROM videos WHERE id = 'A';");
  // SQLite enforces foreign keys per connection and leaves them off by default. The delete
  // therefore has to run through the store's connection to prove anything; the raw connection is
  // used just to count what is left.
  RawConnection db(path);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM video_sections;"), "0");
  // The cascade check covers deletes; this covers inserts. No clip 'B' exists, so the section has
  // no parent and the statement must be refused.
  EXPECT_THROW(second.database()->exec("INSERT INTO video_sections VALUES ('B|0', 'B', 0, 1, "
                                       "'t', 'd', NULL, 'x', 'x', NULL);"),
               SQLiteError);
}

// The oldest shape: the clips table before any migration, the tables whose later columns are
// added by the tolerant steps, and no unique file-path index.
void writeOldShape(const std::filesystem::path& path) {
  // Tables left out here, such as processing_tasks and the agent tables, must be created by the
  // store on opening, while the five written here must be altered in place. Compared with the
  // golden shape, video_sections lacks cloud_embedding_blob, chat_messages lacks beat_refs_json,
  // and memory_blocks lacks origin and deleted. Keep this schema frozen when the current format
  // grows, or the migration steps lose their coverage.
  RawConnection db(path);
  db.exec(R"(
    CREATE TABLE videos (id TEXT PRIMARY KEY, file_path TEXT NOT NULL, relative_path TEXT NOT NULL,
      category TEXT NOT NULL, summary TEXT NOT NULL, tags_json TEXT NOT NULL,
      metadata_json TEXT NOT NULL, embedding_blob BLOB, last_indexed TEXT NOT NULL);
    CREATE TABLE video_sections (section_id TEXT PRIMARY KEY, video_id TEXT NOT NULL,
      start REAL NOT NULL, end REAL NOT NULL, title TEXT NOT NULL, description TEXT NOT NULL,
      embedding_blob BLOB, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
      FOREIGN KEY(video_id) REFERENCES videos(id) ON DELETE CASCADE);
    CREATE TABLE chat_conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '',
      preview TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
    CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL,
      role TEXT NOT NULL, content TEXT NOT NULL DEFAULT '',
      asset_ids_json TEXT NOT NULL DEFAULT '[]', sections_json TEXT NOT NULL DEFAULT '[]',
      created_at TEXT NOT NULL,
      FOREIGN KEY(conversation_id) REFERENCES chat_conversations(id) ON DELETE CASCADE);
    CREATE TABLE memory_blocks (thread_id TEXT NOT NULL DEFAULT '', label TEXT NOT NULL,
      content TEXT NOT NULL, version INTEGER NOT NULL DEFAULT 1, updated_at_ms INTEGER NOT NULL,
      PRIMARY KEY(thread_id, label));
  )");
}

// The path fills both file_path and relative_path. Category, tags, metadata and the embedding are
// fixed, because the tests vary only what the de-duplication and the updated_at backfill depend
// on.
void insertOldClip(const RawConnection& db, const std::string& id, const std::string& path,
                   const std::string& summary, const std::string& lastIndexed) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.get(),
                     "INSERT INTO videos (id, file_path, relative_path, category, summary, "
                     "tags_json, metadata_json, embedding_blob, last_indexed) VALUES (?, ?, ?, "
                     "'B-Roll', ?, '[\"t\"]', '{\"rawMetadata\":{}}', x'0000803f', ?);",
                     -1, &st, nullptr);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and the length of -1 means it
  // reads up to the terminating zero. An empty argument is stored as an empty string and not as
  // NULL, which the NOT NULL columns would reject.
  sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, path.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, path.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 4, summary.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 5, lastIndexed.c_str(), -1, SQLITE_TRANSIENT);
  // This check also covers a failed prepare: st then stays null, and sqlite3_step answers
  // SQLITE_MISUSE for a null statement. A broken fixture thus stops the test here instead of
  // giving a puzzling result later.
  if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
  sqlite3_finalize(st);
}

TEST(CatalogSchemaTest, OldShapeFileMigratesKeepsItsRowsAndBackfillsUpdatedAt) {
  TempFolder tmp;
  const auto path = tmp.file("catalog.sqlite3");
  writeOldShape(path);
  {
    RawConnection db(path);
    insertOldClip(db, "A", "/m/a.mov", "harbour at dawn", "2024-05-01T12:00:00.250");
    // An empty last_indexed exercises the fallback of the backfill, where there is no time to
    // parse.
    insertOldClip(db, "B", "/m/b.mov", "", "");
    // The section insert is positional with nine values, which fits only the old table. It has to
    // run before the store opens the file, since the migrated table has ten columns.
    db.exec("INSERT INTO video_sections VALUES ('A|s', 'A', 0, 2.5, 'Wide', 'd', NULL, 'c', 'u');"
            "INSERT INTO chat_conversations (id, created_at, updated_at) VALUES ('c', 'x', 'x');"
            "INSERT INTO chat_messages (id, conversation_id, role, created_at) VALUES ('m', 'c', "
            "'user', 'x');"
            "INSERT INTO memory_blocks (label, content, updated_at_ms) VALUES ('l', 'c', 5);");
  }
  { CatalogStore store(path); }

  RawConnection db(path);
  // Every column of the new shape is there (the migrated order differs from a new file's).
  for (const auto& [table, golden] : goldenTables()) {
    std::vector<Column> have = tableInfo(db, table);
    // Reduces the key position to "in the key" or "not in the key" on both sides. For
    // memory_blocks, positions 1 and 2 both become "pk"; the exact positions are checked only on a
    // new file.
    for (Column& c : have) c.pk = c.pk == "0" ? "0" : "pk";
    for (const Column& want : golden) {
      Column w = want;
      w.pk = want.pk == "0" ? "0" : "pk";
      EXPECT_NE(std::find(have.begin(), have.end(), w), have.end()) << table << ": " << want;
    }
    // Column names are unique within a table, so finding every golden column and having the same
    // count together rule out leftovers and extras.
    EXPECT_EQ(have.size(), golden.size()) << table;
  }
  // SQLite appends added columns at the end, so the nine old columns come first and the rest
  // follow in the order of the migration steps. embedding_blob is eighth here but twelfth in a new
  // file, which is why a positional INSERT or SELECT * on videos cannot serve both kinds of file.
  std::vector<std::string> order;
  for (const Column& c : tableInfo(db, "videos")) order.push_back(c.name);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "id", "file_path", "relative_path", "category", "summary", "tags_json",
                       "metadata_json", "embedding_blob", "last_indexed", "previews_json",
                       "suggested_components_json", "folder_rationale", "catalog_relative_path",
                       "raw_description", "scenes_json", "cloud_embedding_blob", "latitude",
                       "longitude", "chunk_frames_json", "updated_at", "deleted",
                       "sync_files_json", "sync_origin"}));

  // updated_at is filled from last_indexed in milliseconds since the Unix epoch, read as UTC with
  // the fraction dropped: 2024-05-01T12:00:00.250 becomes 1714564800000, not 1714564800250. The
  // empty timestamp of B becomes 0. The hex value shows that the embedding bytes survive
  // unchanged.
  EXPECT_EQ(db.rows("SELECT id, summary, hex(embedding_blob), updated_at, deleted, previews_json, "
                    "sync_files_json, raw_description FROM videos ORDER BY id;"),
            (Rows{{"A", "harbour at dawn", "0000803F", "1714564800000", "0", "[]", "{}", ""},
                  {"B", "", "0000803F", "0", "0", "[]", "{}", ""}}));
  EXPECT_EQ(db.rows("SELECT section_id, cloud_embedding_blob FROM video_sections;"),
            (Rows{{"A|s", "NULL"}}));
  EXPECT_EQ(db.scalar("SELECT beat_refs_json FROM chat_messages;"), "[]");
  EXPECT_EQ(db.rows("SELECT origin, deleted FROM memory_blocks;"), (Rows{{"local", "0"}}));
  EXPECT_TRUE(hasIndex(db, "idx_videos_file_path_unique"));
}

// One de-duplication scenario: the rows as an old file holds them and what must remain after a
// single opening.
struct DedupCase {
  const char* name;
  // id, file_path, summary, last_indexed, in insertion (rowid) order.
  std::vector<std::array<const char*, 4>> rows;
  // id, file_path, deleted of every row after opening.
  Rows expected;
};

// GoogleTest finds this through argument-dependent lookup and uses it to print the parameter, so
// output shows the case name and not a dump of the struct's bytes.
void PrintTo(const DedupCase& c, std::ostream* os) { *os << c.name; }

class DedupCaseTest : public ::testing::TestWithParam<DedupCase> {};

// Builds an old file from the case, opens it once and checks the remaining rows. Opening is the
// only trigger needed, because the old shape has no unique file-path index and so the
// de-duplication is due.
TEST_P(DedupCaseTest, KeepsOneRowPerFileByTheRules) {
  const DedupCase& c = GetParam();
  TempFolder tmp;
  const auto path = tmp.file("catalog.sqlite3");
  writeOldShape(path);
  {
    RawConnection db(path);
    for (const auto& r : c.rows) insertOldClip(db, r[0], r[1], r[2], r[3]);
    // Every clip gets exactly one section, with an id derived from its own. The number of sections
    // left must then equal the number of clips left, tombstones included, since those rows are
    // kept and not deleted.
    for (const auto& r : c.rows) {
      db.exec(std::string("INSERT INTO video_sections (section_id, video_id, start, end, title, "
                          "description, created_at, updated_at) VALUES ('") +
              r[0] + "|s', '" + r[0] + "', 0, 1, 't', 'd', 'c', 'u');");
    }
  }
  auto logger = std::make_shared<CapturingLogger>();
  { CatalogStore store(path, logger); }
  RawConnection db(path);
  EXPECT_EQ(db.rows("SELECT id, file_path, deleted FROM videos ORDER BY id;"), c.expected);
  // Sections of the removed rows went with them; the survivors keep theirs.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM video_sections;"),
            std::to_string(c.expected.size()));
  // A matching count alone could hide a wrong pairing, such as a removed clip's section staying
  // while a survivor's is lost. The outer join looks for sections whose clip is gone.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM video_sections s LEFT JOIN videos v ON v.id = "
                      "s.video_id WHERE v.id IS NULL;"),
            "0");
  EXPECT_TRUE(hasIndex(db, "idx_videos_file_path_unique"));
  EXPECT_TRUE(logger->contains("[DB] Dedup migration complete — unique index created"));
  EXPECT_FALSE(logger->contains("FAILED"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DedupCaseTest,
    ::testing::Values(
        DedupCase{"EmptySummaryLosesEvenWhenNewer",
                  {{"A", "/a.mov", "described", "2024-01-01T00:00:00.000"},
                   {"B", "/a.mov", "", "2024-06-01T00:00:00.000"},
                   {"C", "/a.mov", "   ", "2024-07-01T00:00:00.000"}},
                  {{"A", "/a.mov", "0"}}},
        DedupCase{"LaterLastIndexedSurvives",
                  {{"A", "/a.mov", "new", "2024-03-01T00:00:00.000"},
                   {"B", "/a.mov", "old", "2024-01-01T00:00:00.000"}},
                  {{"A", "/a.mov", "0"}}},
        DedupCase{"EqualLastIndexedHigherRowidSurvives",
                  {{"B", "/a.mov", "one", "2024-01-01T00:00:00.000"},
                   {"A", "/a.mov", "two", "2024-01-01T00:00:00.000"}},
                  {{"A", "/a.mov", "0"}}},
        DedupCase{"TwoUndescribedRowsKeepTheLater",
                  {{"A", "/a.mov", "", "2024-01-02T00:00:00.000"},
                   {"B", "/a.mov", "", "2024-01-01T00:00:00.000"}},
                  {{"A", "/a.mov", "0"}}},
        DedupCase{"DistinctFilesAreUntouched",
                  {{"A", "/a.mov", "", "2024-01-01T00:00:00.000"},
                   {"B", "/b.mov", "x", "2024-01-01T00:00:00.000"}},
                  {{"A", "/a.mov", "0"}, {"B", "/b.mov", "0"}}},
        DedupCase{"RowsWithoutAPathBecomeTombstones",
                  {{"A", "", "x", "2024-01-01T00:00:00.000"},
                   {"B", "", "", "2024-01-01T00:00:00.000"}},
                  {{"A", "deleted://A", "1"}, {"B", "deleted://B", "1"}}},
        DedupCase{"MixedPathlessAndDuplicates",
                  {{"A", "", "x", "2024-01-01T00:00:00.000"},
                   {"B", "/b.mov", "x", "2024-01-01T00:00:00.000"},
                   {"C", "/b.mov", "y", "2024-02-01T00:00:00.000"}},
                  {{"A", "deleted://A", "1"}, {"C", "/b.mov", "0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The trigger must be named sabotage, because the test drops it by that name before the retry.
// failedLine is compared with the whole log line, so any change to the store's wording must be
// made here as well.
struct DedupFailure {
  const char* name;
  const char* trigger;
  const char* failedLine;
};

void PrintTo(const DedupFailure& c, std::ostream* os) { *os << c.name; }

class DedupFailureTest : public ::testing::TestWithParam<DedupFailure> {};

// A de-duplication that fails inside its transaction leaves every row as it was, logs the
// failure, and the catalog still opens; the next opening tries again.
TEST_P(DedupFailureTest, RollsBackAndTheNextOpeningRetries) {
  const DedupFailure& c = GetParam();
  TempFolder tmp;
  const auto path = tmp.file("catalog.sqlite3");
  writeOldShape(path);
  {
    RawConnection db(path);
    // A and B share a path, so B has to be deleted and its deletion fires the trigger. C has no
    // path and would turn into a tombstone, which makes any partly kept work visible in the rows
    // afterwards.
    insertOldClip(db, "A", "/a.mov", "described", "2024-01-01T00:00:00.000");
    insertOldClip(db, "B", "/a.mov", "", "2024-01-02T00:00:00.000");
    insertOldClip(db, "C", "", "x", "2024-01-01T00:00:00.000");
    db.exec(c.trigger);
  }
  auto logger = std::make_shared<CapturingLogger>();
  { CatalogStore store(path, logger); }
  {
    RawConnection db(path);
    EXPECT_EQ(db.rows("SELECT id, file_path, deleted FROM videos ORDER BY id;"),
              (Rows{{"A", "/a.mov", "0"}, {"B", "/a.mov", "0"}, {"C", "", "0"}}));
    // If the unique index were left behind after a failure, the next opening would take the work
    // as done and never retry.
    EXPECT_FALSE(hasIndex(db, "idx_videos_file_path_unique"));
    // The trigger is stored in the file, so without this the second opening would fail in the same
    // way as the first.
    db.exec("DROP TRIGGER sabotage;");
  }
  // Looks for the exact line and also checks its level, because the failure is not thrown to the
  // caller and the error entry is how it becomes known.
  bool sawFailure = false;
  for (const auto& line : logger->lines()) {
    if (line.text == c.failedLine) {
      sawFailure = true;
      EXPECT_EQ(line.level, Logger::Level::error);
    }
  }
  EXPECT_TRUE(sawFailure) << ::testing::PrintToString(logger->texts());
  EXPECT_FALSE(logger->contains("Dedup migration complete"));

  { CatalogStore again(path); }
  RawConnection db(path);
  // The retry applies the normal rules: B goes although it is a day newer, because its summary is
  // empty, and C becomes a tombstone.
  EXPECT_EQ(db.rows("SELECT id, file_path, deleted FROM videos ORDER BY id;"),
            (Rows{{"A", "/a.mov", "0"}, {"C", "deleted://C", "1"}}));
  EXPECT_TRUE(hasIndex(db, "idx_videos_file_path_unique"));
}

// In the first case, deleting B makes the trigger delete all other rows too. The message counts 2
// rows and not 3 because C has no path. In the second case, RAISE(ABORT) undoes only the current
// statement and leaves the transaction open, so the original rows return only if the store rolls
// the transaction back itself. The trigger's text 'disk trouble' must also come through in the log
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, DedupFailureTest,
    ::testing::Values(
        DedupFailure{"WouldDeleteEveryRow",
                     "CREATE TRIGGER sabotage AFTER DELETE ON videos BEGIN DELETE FROM videos; END;",
                     "[DB] Dedup migration FAILED: Dedup migration would delete all 2 rows — "
                     "rolled back. Check for rows with unexpected file_path values before "
                     "retrying. — catalog will still open but duplicates remain"},
        DedupFailure{"StatementFailsHalfWay",
                     "CREATE TRIGGER sabotage AFTER DELETE ON videos BEGIN SELECT RAISE(ABORT, "
                     "'disk trouble'); END;",
                     "[DB] Dedup migration FAILED: disk trouble — catalog will still open but "
                     "duplicates remain"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogSchemaTest, OpeningWaitsOutAnotherConnectionsWriteLock) {
  TempFolder tmp;
  const auto path = tmp.file("catalog.sqlite3");
  { CatalogStore first(path); }
  // The schema is already complete at this point, so the delay measured below comes from the lock
  // and not from a migration.
  RawConnection holder(path);
  holder.exec("BEGIN EXCLUSIVE;");
  // The main thread does not touch holder again until the join, so the connection is never used by
  // two threads at once.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("COMMIT;");
  });
  // The clock starts after the thread was launched, so part of the 300 ms may already have passed.
  // The lower bound of 250 ms allows for that.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(CatalogStore second(path));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  // A thread that is still joinable when destroyed ends the process. The checks above are
  // therefore EXPECT and not ASSERT, which would return from the test before this line.
  release.join();
}

// Two components opening an older file at once both see a column missing; the one that adds it
// second must find it there and open, not fail on the duplicate column.
TEST(CatalogSchemaTest, AColumnAddedByAnotherOpeningMeanwhileIsNoFailure) {
  TempFolder tmp;
  const auto path = tmp.file("catalog.sqlite3");
  { CatalogStore first(path); }
  RawConnection other(path);
  // sync_origin is the last column of a new file and belongs to no index. SQLite can therefore
  // drop it, and adding it again puts it back in the same place.
  other.exec("ALTER TABLE videos DROP COLUMN sync_origin;");
  // The other opening has added the column but not committed yet: this store still reads the
  // old shape, then waits for the write lock until the other commits.
  other.exec("BEGIN IMMEDIATE;");
  other.exec("ALTER TABLE videos ADD COLUMN sync_origin TEXT NOT NULL DEFAULT 'local';");
  // Long enough for a slow (sanitized, loaded) opening to reach its probe first.
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    other.exec("COMMIT;");
  });
  EXPECT_NO_THROW(CatalogStore second(path));
  commit.join();
  // Demands the exact golden order, so it also shows that the column exists once and with the
  // right default, whichever opening added it.
  EXPECT_EQ(tableInfo(RawConnection(path), "videos"), goldenTables().at("videos"));
}

// The extension flags are process-wide and one-way, so each case runs in a fresh process.
class VectorExtensionTest : public ::testing::Test {
 protected:
  // In this style GoogleTest starts the test binary anew for each death test. The default style
  // forks, and the child would inherit extension flags that earlier tests in this process had
  // already set.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(VectorExtensionTest, AbsentModuleOpensWithOneWarningAndTheIndexNeverBecomesReady) {
  EXPECT_EXIT(
      {
        // std::exit skips destructors: the folder goes at the end of this scope first.
        const bool passed = [&] {
          TempFolder tmp;
          auto logger = std::make_shared<CapturingLogger>();
          ::testing::internal::CaptureStdout();
          // Points the store at an empty folder, so the lookup is certain to fail whatever is
          // installed on the machine.
          CatalogStore store(tmp.file("catalog.sqlite3"), logger,
                             {.vectorExtensionFolder = tmp.path()});
          // Sharing the logger with a second store shows that the warning is given once per
          // process and not once per store.
          CatalogStore second(tmp.file("other.sqlite3"), logger);
          // When a logger is supplied, the warning must go there and nothing may appear on stdout.
          const bool silent = ::testing::internal::GetCapturedStdout().empty();
          store.vectorIndex()->ensureReady(4);
          const std::string expected = "libsqlite_vector.so not found in " + tmp.path().string();
          const bool warnedOnce = warnings(*logger).size() == 1 &&
                                  warnings(*logger)[0].find(expected) != std::string::npos;
          // The index still records the requested dimension of 4 although it cannot become ready.
          // A failed EXPECT inside the child would not reach the parent, so all conditions are
          // folded into one result that becomes the exit code.
          const bool ok = silent && warnedOnce && !CatalogStore::vectorExtensionLoaded() &&
                          !store.vectorIndex()->isReady() && store.vectorIndex()->dimension() == 4;
          return ok;
        }();
        std::exit(passed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(VectorExtensionTest, AStoreWithDefaultOptionsFindsTheModuleInTheProcessLibraryFolder) {
  EXPECT_EXIT(
      {
        // std::exit skips destructors: the folder goes at the end of this scope first.
        const bool passed = [&] {
          TempFolder tmp;
          auto logger = std::make_shared<CapturingLogger>();
          // Must come before the first store is built, since that store is the one that looks for
          // the module. The second call returns false and must leave the first folder in force,
          // which the libraryFolder() comparison below confirms.
          const bool set = CatalogStore::setLibraryFolder(VANTOREL_SQLITE_VECTOR_FOLDER);
          const bool setAgain = CatalogStore::setLibraryFolder(tmp.path());  // once per process
          CatalogStore store(tmp.file("catalog.sqlite3"), logger);
          store.vectorIndex()->ensureReady(3);
          const bool ok = set && !setAgain && CatalogStore::vectorExtensionLoaded() &&
                          store.vectorIndex()->isReady() && warnings(*logger).empty() &&
                          CatalogStore::libraryFolder() == VANTOREL_SQLITE_VECTOR_FOLDER;
          return ok;
        }();
        std::exit(passed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Without a folder set, the module is looked for beside the executable: its ../lib folder, then
// a lib folder next to it.
TEST(CatalogLibraryFolderTest, TheModuleIsFoundInTheExecutablesLibFolder) {
  namespace fs = std::filesystem;
  TempFolder tmp;
  // The real module is copied under the exact file name the store looks for.
  const fs::path module = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER) / CatalogStore::kVectorExtensionFileName;
  auto place = [&](const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(module, folder / CatalogStore::kVectorExtensionFileName);
  };
  fs::create_directories(tmp.path() / "installed/bin");
  fs::create_directories(tmp.path() / "portable");
  // The folder exists but no module does yet, so the answer is empty. The executable itself is
  // never created, which shows that only its path is used.
  EXPECT_EQ(CatalogStore::libraryFolderBeside(tmp.path() / "installed/bin/vantorel"), std::nullopt);
  place(tmp.path() / "installed/lib");
  place(tmp.path() / "portable/lib");
  EXPECT_EQ(CatalogStore::libraryFolderBeside(tmp.path() / "installed/bin/vantorel"),
            tmp.path() / "installed/lib");
  // Here ../lib would be a lib folder directly under the temporary folder, which this test does
  // not create, so the search moves on to the folder next to the executable.
  EXPECT_EQ(CatalogStore::libraryFolderBeside(tmp.path() / "portable/vantorel"),
            tmp.path() / "portable/lib");
  place(tmp.path() / "installed/bin/lib");
  EXPECT_EQ(CatalogStore::libraryFolderBeside(tmp.path() / "installed/bin/vantorel"),
            tmp.path() / "installed/lib");  // ../lib first
}

TEST(CatalogStoreMemoryTest, MappingAndPageCacheAreSizedFromTheFileAndBounded) {
  constexpr std::int64_t MiB = 1024 * 1024;
  struct Row {
    std::uintmax_t fileBytes;
    std::int64_t mmapBytes, cacheKiB;
  };
  // The mapping is twice the file size, held between 64 and 2048 MiB, and the cache a quarter of
  // it, held between 2 and 32 MiB. For 10 MiB, twice the size is 20 MiB and rises to 64, while a
  // quarter is 2560 KiB and stays. For 900 MiB, the mapping is 1800 MiB but the cache stops at 32
  // MiB. The UINTMAX_MAX row guards the doubling against wrapping round to a small number.
  const Row rows[] = {
      {0, 64 * MiB, 2 * 1024},
      {4 * MiB, 64 * MiB, 2 * 1024},
      {10 * MiB, 64 * MiB, 2560},
      {100 * MiB, 200 * MiB, 25 * 1024},
      {900 * MiB, 1800 * MiB, 32 * 1024},
      {std::uintmax_t{50} * 1024 * MiB, 2048 * MiB, 32 * 1024},
      {UINTMAX_MAX, 2048 * MiB, 32 * 1024},
  };
  for (const Row& row : rows) {
    const CatalogStore::MemorySettings got = CatalogStore::memorySettings(row.fileBytes);
    EXPECT_EQ(got.mmapBytes, row.mmapBytes) << row.fileBytes;
    EXPECT_EQ(got.cacheKiB, row.cacheKiB) << row.fileBytes;
  }

  // The opened connection runs with them, sized from the file as it was at opening.
  TempFolder tmp;
  const auto file = tmp.file("catalog.sqlite3");
  {
    RawConnection db(file);
    db.exec("CREATE TABLE filler (b BLOB); INSERT INTO filler VALUES (zeroblob(40 * 1024 * 1024));");
  }
  // Read before the store opens the file, because creating the catalog tables makes it grow and
  // the settings are based on the earlier size.
  const std::uintmax_t size = std::filesystem::file_size(file);
  CatalogStore store(file);
  auto pragma = [&](const char* sql) {
    SQLiteStatement statement = store.database()->prepare(sql);
    // An ASSERT cannot be used here, as it returns without a value and this lambda returns one.
    EXPECT_EQ(statement.step(), SQLITE_ROW);
    return sqlite3_column_int64(statement.get(), 0);
  };
  EXPECT_EQ(pragma("PRAGMA mmap_size;"), 2 * static_cast<std::int64_t>(size));
  // SQLite takes a negative cache_size as KiB and a positive one as a number of pages, hence the
  // minus sign.
  EXPECT_EQ(pragma("PRAGMA cache_size;"), -static_cast<std::int64_t>(size / 4 / 1024));
}

TEST_F(VectorExtensionTest, UnloadableModulePrintsOnceAndLaterStoresDoNotRetry) {
  EXPECT_EXIT(
      {
        // std::exit skips destructors: the folder goes at the end of this scope first.
        const bool passed = [&] {
          TempFolder tmp;
          {
            // The inner scope closes the stream, so the text is on disk before the first store
            // tries to load the file.
            std::ofstream bogus(tmp.path() / CatalogStore::kVectorExtensionFileName);
            bogus << "not a shared library";
          }
          ::testing::internal::CaptureStdout();
          // With no logger the message goes to stdout, which is why the output is captured here.
          CatalogStore first(tmp.file("a.sqlite3"), nullptr, {.vectorExtensionFolder = tmp.path()});
          CatalogStore second(tmp.file("b.sqlite3"), nullptr, {.vectorExtensionFolder = tmp.path()});
          const std::string out = ::testing::internal::GetCapturedStdout();
          const std::string prefix = "\"[CatalogStore] Failed to load sqlite-vector extension: ";
          // The first test requires the output to begin with the message, and the second finds no
          // further copy from position 1 on. Together they show that the second store neither
          // retried nor printed again.
          const bool once = out.rfind(prefix, 0) == 0 && out.find(prefix, 1) == std::string::npos;
          // EXPECT_EXIT matches its pattern against the child's stderr only, so the captured
          // stdout is passed on there.
          std::fprintf(stderr, "%s", out.c_str());
          return once && !CatalogStore::vectorExtensionLoaded();
        }();
        std::exit(passed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Failed to load sqlite-vector extension");
}

}  // namespace
}  // namespace vantorel::catalogkit
