#pragma once

#include <array>
#include <exception>
#include <filesystem>
#include <string>

namespace vantorel::sync_core {

// The file steps the swapper needs, replaceable for tests.
class SwapFileManager {
 public:
  virtual ~SwapFileManager() = default;
  virtual bool fileExists(const std::filesystem::path& path) = 0;
  // Throws when the item cannot be removed or does not exist.
  virtual void removeItem(const std::filesystem::path& path) = 0;
  // Throws when the copy fails, also when `to` exists.
  virtual void copyItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Creates or replaces the file; false when it cannot be written.
  virtual bool createFile(const std::filesystem::path& path, const std::string& contents) = 0;
};

// std::filesystem on the local disk.
class LocalSwapFileManager final : public SwapFileManager {
 public:
  bool fileExists(const std::filesystem::path& path) override;
  void removeItem(const std::filesystem::path& path) override;
  void copyItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool createFile(const std::filesystem::path& path, const std::string& contents) override;
};

// Guards an operation that rewrites a database file in place: a copy of the file is kept while
// the operation runs, with an empty lock file beside it as the mark of an unfinished swap, and is
// put back when the operation fails or, after a crash, by recoverIfNeeded.
//
// A SQLite database in WAL (or rollback-journal) mode is the main file together with its "-wal",
// "-shm" and "-journal" files: restoring the main file alone next to a newer log would replay the
// failed change or corrupt the database. The side files that exist are copied and restored with
// the main file, and side files the operation created are removed. Callers close every
// connection to the database before a swap or a recovery and keep users away while one runs.
namespace BackupSwapper {

inline constexpr std::array<const char*, 3> kSideSuffixes = {"-wal", "-shm", "-journal"};

struct Paths {
  std::filesystem::path db;
  std::filesystem::path backup;  // db + ".sync-backup"
  std::filesystem::path lock;    // db + ".sync-lock"
  explicit Paths(const std::filesystem::path& database);
};

// Puts the backup (and its side files) back. Without a backup, a database that did not exist
// before is removed. False when a copy failed: the backup then stays for a later recovery.
bool restore(const Paths& paths, bool databaseExisted, SwapFileManager& files);

// Step before the operation: the copies and the lock. Throws the copy error (no lock is made).
// Returns whether the database existed.
bool begin(const Paths& paths, SwapFileManager& files);
// Success: the lock goes first, so an interruption never leaves a lock without its backup.
void finish(const Paths& paths, SwapFileManager& files);
// Failure: restores; the lock stays only when the restore failed, so recovery tries again.
void rollBack(const Paths& paths, bool databaseExisted, SwapFileManager& files);

// Runs the operation under the guard; its result, or the copy error, or the operation's error
// after the restore.
template <typename Operation>
auto swap(const std::filesystem::path& db, SwapFileManager& files, Operation&& operation)
    -> decltype(operation()) {
  const Paths paths(db);
  const bool databaseExisted = begin(paths, files);
  try {
    if constexpr (std::is_void_v<decltype(operation())>) {
      operation();
      finish(paths, files);
    } else {
      auto result = operation();
      finish(paths, files);
      return result;
    }
  } catch (...) {
    rollBack(paths, databaseExisted, files);
    throw;
  }
}

// Completes an interrupted swap: true when a backup was found and put back. Never fails; with no
// lock nothing is touched.
bool recoverIfNeeded(const std::filesystem::path& db, SwapFileManager& files);

}  // namespace BackupSwapper
}  // namespace vantorel::sync_core
