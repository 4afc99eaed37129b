/*
 * Callers format a line and queue it under the mutex; one background thread takes lines off in
 * order and writes them, so logging does not wait for the disk. write() raises queued_ and the
 * thread raises written_, and flush() compares the two. A line that cannot be written is dropped
 * but still counted, so flush() does not hang on it. The descriptor belongs to the writer thread
 * until the destructor has joined it.
 */
#include "app/shell/file_log_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/foundation/dates.h"
#include "platform/foundation/user_folders.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

const char* label(Logger::Level level) {
  switch (level) {
    case Logger::Level::info:
      return "INFO";
    case Logger::Level::warning:
      return "WARN";
    case Logger::Level::error:
      return "ERROR";
    default:
      return "----";
  }
}

}  // namespace

FileLogSink& FileLogSink::shared() {
  static FileLogSink sink(logsFolder());
  return sink;
}

// Falls back to a private work folder when either directory cannot be made private. An empty
// result turns the file off: fileURL_ stays empty and open() refuses.
fs::path FileLogSink::logsFolder() {
  std::error_code ec;
  const fs::path data = userDataFolder();
  fs::create_directories(data, ec);
  const fs::path support = data / "Vantorel";
  if (ensurePrivateDirectory(support)) {
    const fs::path logs = support / "logs";
    if (ensurePrivateDirectory(logs)) return logs;
  }
  try {
    const fs::path logs = privateWorkFolder("logs");
    return logs;
  } catch (const std::exception&) {
    return {};
  }
}

FileLogSink::FileLogSink(fs::path folder, Clock clock)
    : fileURL_(folder.empty() ? fs::path() : folder / "vantorel.log"),
      rotatedURL_(folder.empty() ? fs::path() : folder / "vantorel.1.log"),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  // Started last, once the paths and the folder that run() relies on are ready.
  writer_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

FileLogSink::~FileLogSink() {
  // Stopping does not discard the queue: run() returns only when it is empty, and the join must
  // finish before the descriptor is closed.
  writer_.request_stop();
  writer_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string FileLogSink::formatLine(std::chrono::system_clock::time_point time, Logger::Level level,
                                    std::string_view message) {
  std::string line;
  line.reserve(message.size() + 40);
  line += '[';
  line += dates::iso8601Millis(time);
  line += "] [";
  line += label(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void FileLogSink::write(Logger::Level level, std::string_view message) {
  std::string line = formatLine(clock_(), level, message);
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  ++queued_;
  // The writer and flush() wait on the same condition, so waking just one could pick the wrong
  // waiter.
  changed_.notify_all();
}

void FileLogSink::flush() {
  std::unique_lock lock(mutex_);
  // Fixed at entry: with 5 lines queued and 3 written it waits for 5, even if a sixth arrives
  // meanwhile.
  const std::uint64_t target = queued_;
  changed_.wait(lock, [&] { return written_ >= target; });
}

void FileLogSink::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, stop, [&] { return !lines_.empty(); });
    if (lines_.empty()) return;  // stopped with nothing left
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    // Unlocked during the disk write so that write() can go on queueing.
    lock.unlock();
    append(line);
    lock.lock();
    ++written_;
    changed_.notify_all();
  }
}

bool FileLogSink::open() {
  if (fd_ >= 0) return true;
  if (fileURL_.empty()) return false;
  // O_NOFOLLOW: a link planted in place of the log does not redirect it.
  fd_ = ::open(fileURL_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  ::lseek(fd_, 0, SEEK_END);
  return true;
}

void FileLogSink::append(const std::string& line) {
  if (!open()) return;
  // The offset stands at the end of the file, thanks to the seek in open() and the appending
  // writes. It is checked before the write, so the file may pass kMaxBytes by one line.
  const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
  if (offset >= 0 && offset > kMaxBytes) {
    ::close(fd_);
    // Without the reset open() would return early and no new file would be created.
    fd_ = -1;
    ::unlink(rotatedURL_.c_str());
    ::rename(fileURL_.c_str(), rotatedURL_.c_str());
    if (!open()) return;
  }
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    // An interrupted write is retried, and a short one continues: with 60 of 100 bytes written,
    // the next call sends the other 40.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace vantorel::app
