#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/log/logger.h"

namespace vantorel::app {

// A plain-text log of the catalog kit's lines: "[<UTC time with milliseconds>] [<LEVEL>] <text>"
// in "vantorel.log", moved to "vantorel.1.log" once it is above 10 MiB. Callers never wait for
// the disk: lines go to one writer thread, which appends each with write(2) as soon as it is
// taken, so a crash loses at most the lines still queued. The file is the user's own (0600):
// it holds paths. Failures only cost lines; nothing is reported.
class FileLogSink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::int64_t kMaxBytes = 10485760;

  // The process-wide sink over logsFolder(), created on first use.
  static FileLogSink& shared();
  // $XDG_DATA_HOME/Vantorel/logs; when that folder cannot be made, "logs" in this user's private
  // work folder (0700), never a shared temporary path. Empty when neither can be made.
  static std::filesystem::path logsFolder();

  // A sink writing into `folder` (created when missing; failure ignored). Opens no file.
  explicit FileLogSink(std::filesystem::path folder, Clock clock = {});
  // Writes what is queued, then stops the writer.
  ~FileLogSink();
  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  // Takes the time now, on the caller's thread, and queues the line.
  void write(Logger::Level level, std::string_view message);
  // Returns once every line queued before the call has been written (or dropped).
  void flush();

  const std::filesystem::path& fileURL() const { return fileURL_; }
  const std::filesystem::path& rotatedURL() const { return rotatedURL_; }

  static std::string formatLine(std::chrono::system_clock::time_point time, Logger::Level level,
                                std::string_view message);

 private:
  void run(std::stop_token stop);
  void append(const std::string& line);  // writer thread only
  bool open();                           // writer thread only

  const std::filesystem::path fileURL_;
  const std::filesystem::path rotatedURL_;
  const Clock clock_;

  // --- guarded by mutex_
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::string> lines_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;

  int fd_ = -1;  // writer thread only
  std::jthread writer_;
};

}  // namespace vantorel::app
