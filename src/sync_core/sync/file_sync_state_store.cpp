/*
 * Keeps the sync cursors in a JSON file and holds no copy in memory. Getters decode the file
 * afresh; setters go through update, which reads the state, changes it and replaces the file under
 * one lock. Reading falls back to the default state, so a setter that finds an unreadable file
 * starts from zero cursors and writes those out with its own change.
 */
#include "sync_core/sync/file_sync_state_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/foundation/json.h"

namespace vantorel::sync_core {

namespace {

std::function<void()>& beforeRenameHook() {
  static std::function<void()> hook;
  return hook;
}

// The largest state file read; a real one is under 200 bytes.
constexpr std::uintmax_t kMaxStateBytes = 64 * 1024;

// A write may take fewer bytes than asked or be interrupted by a signal, so this goes on from
// where the last one stopped.
bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A complete new file replaces the old one, or nothing changes.
void writeAtomically(const std::filesystem::path& url, const std::string& bytes) {
  // The temporary file sits beside the target because rename replaces a file atomically only
  // within one filesystem. A bare file name has no parent path, hence ".".
  const std::filesystem::path folder = url.has_parent_path() ? url.parent_path() : ".";
  std::string pattern = (folder / ("." + url.filename().string() + ".tmpXXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return;
  // Synced before the rename: otherwise a power loss could leave the final name on a file whose
  // bytes never reached the disk.
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(pattern.c_str());
    return;
  }
  if (auto& hook = beforeRenameHook()) hook();
  if (::rename(pattern.c_str(), url.c_str()) != 0) {
    ::unlink(pattern.c_str());
    return;
  }
  // The rename itself survives a power loss only once the folder is synced.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

void FileSyncStateStore::setBeforeRenameHookForTesting(std::function<void()> hook) {
  beforeRenameHook() = std::move(hook);
}

std::optional<FileSyncStateStore::State> FileSyncStateStore::decode(std::string_view text) {
  const auto value = json::tryParse(text);
  if (!value || !value->is_object()) return std::nullopt;
  try {
    State s;
    s.hwm = json::required<std::int64_t>(*value, "hwm");
    s.pushed = json::required<std::int64_t>(*value, "pushed");
    s.hwmId = json::optional<std::string>(*value, "hwmId");
    s.pushedId = json::optional<std::string>(*value, "pushedId");
    // A pull cursor written before pulls followed the server's order holds a writer's clock,
    // which may stand far ahead of the server's: the next pull starts from the beginning.
    if (json::optional<std::string>(*value, "pullOrder") != std::optional<std::string>(kServerPullOrder)) {
      // The push cursor is kept: a file with hwm 500 and pushed 300 but no "pullOrder" reads as 0
      // and 300.
      s.hwm = 0;
      s.hwmId.reset();
    }
    return s;
  } catch (const json::JsonError&) {
    return std::nullopt;
  }
}

std::string FileSyncStateStore::encode(const State& state) {
  json::Value v = json::Value::object();
  json::put(v, "hwm", state.hwm);
  json::put(v, "pushed", state.pushed);
  json::put(v, "hwmId", state.hwmId);
  json::put(v, "pushedId", state.pushedId);
  // Since update reads through decode, the first write of any cursor to an older file also stores
  // the pull cursor's reset to 0, and later reads then keep what pulls store.
  v["pullOrder"] = kServerPullOrder;
  return json::dump(v);
}

// The caller holds mutex_; it is not recursive, so this must not lock it again.
FileSyncStateStore::State FileSyncStateStore::readLocked() const {
  std::error_code ec;
  const auto size = std::filesystem::file_size(url_, ec);
  if (ec || size > kMaxStateBytes) return {};
  std::ifstream in(url_, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return {};
  return decode(text.str()).value_or(State{});
}

// The lock spans read, change and write, so two setters of different fields cannot undo each
// other. For the same reason `change` must not call back into this store.
void FileSyncStateStore::update(const std::function<void(State&)>& change) {
  std::lock_guard lock(mutex_);
  State state = readLocked();
  change(state);
  writeAtomically(url_, encode(state));
}

FileSyncStateStore::State FileSyncStateStore::read() {
  std::lock_guard lock(mutex_);
  return readLocked();
}

// Two getters in a row read the file twice and may straddle a write; read() gives time and id from
// one state.
std::int64_t FileSyncStateStore::hwm() { return read().hwm; }
std::int64_t FileSyncStateStore::pushed() { return read().pushed; }
std::optional<std::string> FileSyncStateStore::hwmId() { return read().hwmId; }
std::optional<std::string> FileSyncStateStore::pushedId() { return read().pushedId; }

// Leaves the stored id as it was; the form taking both values moves the pair.
void FileSyncStateStore::setHwm(std::int64_t value) {
  update([&](State& s) { s.hwm = value; });
}
void FileSyncStateStore::setPushed(std::int64_t value) {
  update([&](State& s) { s.pushed = value; });
}
void FileSyncStateStore::setHwmId(const std::optional<std::string>& id) {
  update([&](State& s) { s.hwmId = id; });
}
void FileSyncStateStore::setPushedId(const std::optional<std::string>& id) {
  update([&](State& s) { s.pushedId = id; });
}
// Time and id go out in one file replacement, so a crash cannot pair a new time with the id of an
// earlier row.
void FileSyncStateStore::setHwm(std::int64_t value, const std::optional<std::string>& id) {
  update([&](State& s) {
    s.hwm = value;
    s.hwmId = id;
  });
}
void FileSyncStateStore::setPushed(std::int64_t value, const std::optional<std::string>& id) {
  update([&](State& s) {
    s.pushed = value;
    s.pushedId = id;
  });
}

}  // namespace vantorel::sync_core
