/*
 * Sets an account's sync cursors back to zero and checks on disk that they took. The id is tested
 * first because it becomes part of both file names; each file is then written through the store,
 * read back and decoded. Only when that check fails do probes of the file and its folder look for
 * a reason to report.
 */
#include "app/settings/sync_cursor_reset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/pipeline/catalog_database_url.h"
#include "sync_core/sync/file_sync_state_store.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using sync_core::FileSyncStateStore;

namespace {

// Rejects ids such as "a/b" or "..", which could lead out of the folder, and an embedded NUL,
// where system calls would cut the path short.
bool isPlainFileNamePart(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

bool holdsRewoundCursors(const fs::path& file) {
  std::error_code ec;
  // The status is that of the entry itself, so a symbolic link fails the regular-file test below
  // instead of being followed.
  const fs::file_status status = fs::symlink_status(file, ec);
  if (ec) return false;
  if (status.type() == fs::file_type::not_found) return true;
  if (!fs::is_regular_file(status)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  const auto state = FileSyncStateStore::decode(text.str());
  return state && state->pushed == 0 && state->hwm == 0 && !state->hwmId;
}

// Why the file could not be written, as the system tells it.
std::string writeFailure(const fs::path& file) {
  int error = 0;
  // Opened without O_TRUNC or O_CREAT, the probe leaves the contents alone and creates nothing;
  // O_NOFOLLOW turns a symbolic link into an error.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    ::close(fd);
    const std::string folder = (file.parent_path() / ".sync-probe-XXXXXX").string();
    std::string pattern = folder;
    // A writable file can still sit in a folder that takes no new entries, so a temporary file is
    // tried too; mkstemp writes the chosen name into the pattern, which unlink then needs.
    const int probe = ::mkstemp(pattern.data());
    if (probe >= 0) {
      ::close(probe);
      ::unlink(pattern.c_str());
    } else {
      error = errno;
    }
  } else {
    error = errno;
  }
  const std::string name = file.filename().string();
  if (error == 0) return name + " could not be replaced";
  return name + ": " + std::generic_category().message(error);
}

std::optional<std::string> rewind(const fs::path& file) {
  FileSyncStateStore store(file);
  store.setPushed(0);
  store.setHwm(0, std::nullopt);
  if (holdsRewoundCursors(file)) return std::nullopt;
  return writeFailure(file);
}

}  // namespace

std::optional<std::string> rewindSyncCursors(const fs::path& databaseFolder, std::string_view accountId) {
  // The id comes from the hosted backend; it must name a file in this folder and nothing else.
  if (!isPlainFileNamePart(accountId)) return std::string("the account id is not a valid file name");
  const fs::path files[] = {syncStateFileURL(accountId, databaseFolder),
                            memorySyncStateFileURL(accountId, databaseFolder)};
  std::optional<std::string> failure;
  for (const fs::path& file : files) {
    // A failure does not end the loop: the second file is rewound as well, and the first reason is
    // the one returned.
    if (auto reason = rewind(file); reason && !failure) failure = std::move(reason);
  }
  return failure;
}

}  // namespace vantorel::app
