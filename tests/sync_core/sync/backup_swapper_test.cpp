/*
 * Exercises BackupSwapper, which runs an operation on a database file and puts the old files back
 * if the operation throws. Each test that touches files works in its own temporary folder and
 * compares the complete folder contents afterwards, so a leftover lock, backup or log fails it as
 * surely as wrong bytes do. During a swap a lock and a backup lie beside the database;
 * recoverIfNeeded uses these two marks to finish an interrupted one. Real SQLite files are used
 * where the write-ahead log matters, and plain text files elsewhere.
 */
#include "sync_core/sync/backup_swapper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "backup-swapper-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  fs::path file(const std::string& name) const { return path_ / name; }
  // Every file in the folder with its bytes.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      out[entry.path().filename().string()] = bytes.str();
    }
    return out;
  }

 private:
  fs::path path_;
};

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on. An existing file is truncated.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Db {
  explicit Db(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) const {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
  }
  std::string scalar(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    // The text belongs to the statement, so it is copied before sqlite3_finalize frees it. No row
    // gives an empty string.
    std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* db = nullptr;
};

// A WAL database left as a crashed writer leaves it: committed rows partly only in "-wal".
void makeWalDatabaseWithLiveLog(const Folder& folder, const fs::path& db) {
  const fs::path scratch = folder.file("scratch.sqlite3");
  {
    Db writer(scratch);
    // Without automatic checkpoints, SQLite moves log content into the main file only when told
    // to. The TRUNCATE checkpoint below puts 'one' into the main file and empties the log, so
    // 'two' and 'three' then exist only in "-wal".
    writer.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    writer.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('one');");
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    writer.exec("INSERT INTO t VALUES ('two'); INSERT INTO t VALUES ('three');");
    // Copy while the writer still holds the log, as a crash would leave the files.
    fs::copy_file(scratch, db);
    // The copies have to be made before writer goes out of scope: closing the last connection
    // checkpoints the log and deletes it.
    fs::copy_file(fs::path(scratch) += "-wal", fs::path(db) += "-wal");
    fs::copy_file(fs::path(scratch) += "-shm", fs::path(db) += "-shm");
  }
  // The side files may already be gone after the close; fs::remove does not treat a missing file
  // as an error.
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(fs::path(scratch) += s);
}

TEST(BackupSwapper, PathsAppendTheExtensionsToTheFullName) {
  const BackupSwapper::Paths p("/a/catalog.sqlite3");
  EXPECT_EQ(p.db, "/a/catalog.sqlite3");
  EXPECT_EQ(p.backup, "/a/catalog.sqlite3.sync-backup");
  EXPECT_EQ(p.lock, "/a/catalog.sqlite3.sync-lock");
}

TEST(BackupSwapper, FailingOperationOnAWalDatabaseLeavesItByteIdentical) {
  Folder folder;
  const fs::path db = folder.file("catalog.sqlite3");
  makeWalDatabaseWithLiveLog(folder, db);
  ASSERT_GT(fs::file_size(fs::path(db) += "-wal"), 0u);
  // Taken before the stale backup is written, so the final comparison also demands that this
  // backup is gone and that its bytes were not restored.
  const auto before = folder.contents();
  write(folder.file("catalog.sqlite3.sync-backup"), "stale");  // an earlier interruption's copy

  LocalSwapFileManager files;
  EXPECT_THROW(BackupSwapper::swap(db, files,
                                   [&] {
                                     // The passive checkpoint pushes 'failed change' into the main
                                     // file, and the next insert goes to the log, so both files
                                     // differ from the backup. The exception destroys this
                                     // connection as it leaves the lambda, so the database is
                                     // closed before swap restores the files.
                                     Db op(db);
                                     op.exec("PRAGMA wal_autocheckpoint=0;");
                                     op.exec("INSERT INTO t VALUES ('failed change');");
                                     op.exec("PRAGMA wal_checkpoint(PASSIVE);");
                                     op.exec("INSERT INTO t VALUES ('only in the log');");
                                     throw std::runtime_error("rewrite failed");
                                   }),
               std::runtime_error);

  // Compared before the check below opens the database, because opening a WAL database can itself
  // change the side files.
  EXPECT_EQ(folder.contents(), before) << "main file and side files as before, no lock or backup";
  Db check(db);
  EXPECT_EQ(check.scalar("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(check.scalar("SELECT group_concat(v, ',') FROM t;"), "one,two,three");
}

TEST(BackupSwapper, SuccessfulOperationKeepsItsResultAndLeavesNoMarks) {
  Folder folder;
  const fs::path db = folder.file("catalog.sqlite3");
  write(db, "old");
  LocalSwapFileManager files;
  const int result = BackupSwapper::swap(db, files, [&] {
    // Both marks must exist while the operation runs, since an interruption at this point could
    // otherwise not be recovered.
    EXPECT_TRUE(fs::exists(folder.file("catalog.sqlite3.sync-lock")));
    EXPECT_TRUE(fs::exists(folder.file("catalog.sqlite3.sync-backup")));
    write(db, "new");
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(folder.contents(), (std::map<std::string, std::string>{{"catalog.sqlite3", "new"}}));
}

TEST(BackupSwapper, MissingDatabase) {
  struct Case {
    const char* name;
    bool fail;
    std::map<std::string, std::string> after;
  };
  for (const Case& c : {Case{"failure removes what the operation created", true, {}},
                        Case{"success keeps the new file", false, {{"catalog.sqlite3", "created"}}}}) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const fs::path db = folder.file("catalog.sqlite3");
    LocalSwapFileManager files;
    // With no database there is nothing to back up, so undoing a failure means deleting the new
    // file and its log. On success the operation removes its own log, leaving just the main file.
    auto op = [&] {
      write(db, "created");
      write(fs::path(db) += "-wal", "log");
      if (c.fail) throw std::runtime_error("x");
      fs::remove(fs::path(db) += "-wal");
    };
    if (c.fail) {
      EXPECT_THROW(BackupSwapper::swap(db, files, op), std::runtime_error);
    } else {
      BackupSwapper::swap(db, files, op);
    }
    EXPECT_EQ(folder.contents(), c.after);
  }
}

// Fails the copies whose destination matches.
class FailingCopies final : public SwapFileManager {
 public:
  explicit FailingCopies(std::string failTo) : failTo_(std::move(failTo)) {}
  bool fileExists(const fs::path& p) override { return real_.fileExists(p); }
  void removeItem(const fs::path& p) override { real_.removeItem(p); }
  void copyItem(const fs::path& from, const fs::path& to) override {
    // Throws before the real copy starts, so the destination is left untouched. Only the file name
    // is compared, not the folder.
    if (to.filename().string() == failTo_) throw std::runtime_error("disk full");
    real_.copyItem(from, to);
  }
  bool createFile(const fs::path& p, const std::string& c) override { return real_.createFile(p, c); }
  std::string failTo_;

 private:
  LocalSwapFileManager real_;
};

TEST(BackupSwapper, FailedBackupCopyRunsNothingAndLeavesNoLock) {
  Folder folder;
  const fs::path db = folder.file("catalog.sqlite3");
  write(db, "old");
  write(fs::path(db) += "-wal", "log");
  // The copy of the log fails, not that of the main file, so a partial backup has to be cleaned up
  // too.
  FailingCopies files("catalog.sqlite3.sync-backup-wal");
  bool ran = false;
  EXPECT_THROW(BackupSwapper::swap(db, files, [&] { ran = true; }), std::runtime_error);
  EXPECT_FALSE(ran);
  EXPECT_EQ(folder.contents(),
            (std::map<std::string, std::string>{{"catalog.sqlite3", "old"}, {"catalog.sqlite3-wal", "log"}}));
}

TEST(BackupSwapper, FailedRestoreKeepsTheBackupAndTheLockForRecovery) {
  Folder folder;
  const fs::path db = folder.file("catalog.sqlite3");
  write(db, "old");
  FailingCopies files("none");
  EXPECT_THROW(BackupSwapper::swap(db, files,
                                   [&] {
                                     write(db, "half-written");
                                     // Set only now, so that making the backup succeeds and
                                     // copying it back over the database fails. The backup is then
                                     // the only intact copy, which is why it must stay together
                                     // with its lock.
                                     files.failTo_ = "catalog.sqlite3";
                                     throw std::runtime_error("x");
                                   }),
               std::runtime_error);
  auto after = folder.contents();
  EXPECT_EQ(after["catalog.sqlite3.sync-backup"], "old");
  EXPECT_TRUE(after.count("catalog.sqlite3.sync-lock"));

  files.failTo_ = "none";
  EXPECT_TRUE(BackupSwapper::recoverIfNeeded(db, files));
  EXPECT_EQ(folder.contents(), (std::map<std::string, std::string>{{"catalog.sqlite3", "old"}}));
}

TEST(BackupSwapper, RecoveryTable) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Files before;
    bool result;
    Files after;
  };
  // The lock decides whether anything happens, and the result is true only when a backup went
  // back. With a lock but no backup the files are deleted and the result is still false. A backup
  // without a lock is left alone.
  const std::vector<Case> cases = {
      {"lock and backup: the backup with its log goes back",
       {{"catalog.sqlite3", "broken"}, {"catalog.sqlite3-wal", "new log"}, {"catalog.sqlite3.sync-backup", "old"},
        {"catalog.sqlite3.sync-backup-wal", "old log"}, {"catalog.sqlite3.sync-lock", ""}},
       true,
       {{"catalog.sqlite3", "old"}, {"catalog.sqlite3-wal", "old log"}}},
      {"lock only: there was no database",
       {{"catalog.sqlite3", "made from nothing"}, {"catalog.sqlite3-shm", "s"}, {"catalog.sqlite3.sync-lock", ""}},
       false,
       {}},
      {"no lock: nothing changes even with a backup",
       {{"catalog.sqlite3", "current"}, {"catalog.sqlite3.sync-backup", "stale"}},
       false,
       {{"catalog.sqlite3", "current"}, {"catalog.sqlite3.sync-backup", "stale"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    for (const auto& [name, bytes] : c.before) write(folder.file(name), bytes);
    LocalSwapFileManager files;
    EXPECT_EQ(BackupSwapper::recoverIfNeeded(folder.file("catalog.sqlite3"), files), c.result);
    EXPECT_EQ(folder.contents(), c.after);
  }
}

}  // namespace
}  // namespace vantorel::sync_core
