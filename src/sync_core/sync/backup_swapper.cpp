/*
 * Keeps a copy of a database and its side files while an operation rewrites them, and puts the
 * copy back on failure. begin makes the copy and then the lock, finish drops both, and rollBack
 * and recoverIfNeeded share restore. The only memory of a swap that outlives the process is which
 * of these files exist, so the order of the file steps carries the meaning.
 */
#include "sync_core/sync/backup_swapper.h"

#include <fstream>
#include <system_error>

namespace vantorel::sync_core {

namespace fs = std::filesystem;

bool LocalSwapFileManager::fileExists(const fs::path& path) {
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as absent instead of
  // throwing.
  return fs::exists(path, ec);
}

void LocalSwapFileManager::removeItem(const fs::path& path) {
  // fs::remove reports a missing file by returning false, which is turned into the exception the
  // interface promises.
  if (!fs::remove(path)) {
    throw fs::filesystem_error("remove", path, std::make_error_code(std::errc::no_such_file_or_directory));
  }
}

void LocalSwapFileManager::copyItem(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::none);
}

bool LocalSwapFileManager::createFile(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // Closing flushes the buffer, so a write that fails late still shows in the stream state.
  out.close();
  return static_cast<bool>(out);
}

namespace BackupSwapper {

namespace {

fs::path withSuffix(const fs::path& path, const std::string& suffix) {
  fs::path out = path;
  // += appends to the file name itself (app.db becomes app.db-wal), where / would add a path
  // component.
  out += suffix;
  return out;
}

void removeQuietly(SwapFileManager& files, const fs::path& path) {
  try {
    files.removeItem(path);
  } catch (...) {
  }
}

void removeSet(SwapFileManager& files, const fs::path& main) {
  removeQuietly(files, main);
  for (const char* side : kSideSuffixes) removeQuietly(files, withSuffix(main, side));
}

}  // namespace

Paths::Paths(const fs::path& database)
    : db(database), backup(withSuffix(database, ".sync-backup")), lock(withSuffix(database, ".sync-lock")) {}

bool begin(const Paths& paths, SwapFileManager& files) {
  // Leftovers must go first: copyItem refuses an existing target, and restore would take a stale
  // backup for this swap's own.
  removeSet(files, paths.backup);
  const bool databaseExisted = files.fileExists(paths.db);
  if (databaseExisted) {
    try {
      files.copyItem(paths.db, paths.backup);
      for (const char* side : kSideSuffixes) {
        const fs::path from = withSuffix(paths.db, side);
        if (files.fileExists(from)) files.copyItem(from, withSuffix(paths.backup, side));
      }
    } catch (...) {
      // restore looks only for the main backup file, so a partial set must not remain.
      removeSet(files, paths.backup);
      throw;
    }
  }
  // Written last, so a lock means the copying is over; a lock without a backup marks a database
  // that did not exist.
  files.createFile(paths.lock, "");
  return databaseExisted;
}

void finish(const Paths& paths, SwapFileManager& files) {
  removeQuietly(files, paths.lock);
  removeSet(files, paths.backup);
}

bool restore(const Paths& paths, bool databaseExisted, SwapFileManager& files) {
  if (files.fileExists(paths.backup)) {
    // Also clears side files the operation created, which have no counterpart in the backup to
    // replace them.
    removeSet(files, paths.db);
    try {
      files.copyItem(paths.backup, paths.db);
      for (const char* side : kSideSuffixes) {
        const fs::path from = withSuffix(paths.backup, side);
        if (files.fileExists(from)) files.copyItem(from, withSuffix(paths.db, side));
      }
    } catch (...) {
      return false;  // the database may be gone now: the backup must survive
    }
    removeSet(files, paths.backup);
    return true;
  }
  if (!databaseExisted) removeSet(files, paths.db);
  return true;
}

void rollBack(const Paths& paths, bool databaseExisted, SwapFileManager& files) {
  if (restore(paths, databaseExisted, files)) removeQuietly(files, paths.lock);
}

bool recoverIfNeeded(const fs::path& db, SwapFileManager& files) {
  try {
    const Paths paths(db);
    if (!files.fileExists(paths.lock)) return false;
    // Stands in for databaseExisted, which was lost with the interrupted process.
    const bool hadBackup = files.fileExists(paths.backup);
    if (!restore(paths, hadBackup, files)) return false;  // lock and backup stay for the next try
    removeQuietly(files, paths.lock);
    return hadBackup;
  } catch (...) {
    return false;
  }
}

}  // namespace BackupSwapper
}  // namespace vantorel::sync_core
