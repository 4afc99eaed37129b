#include "app/shell/file_log_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/foundation/dates.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using Level = Logger::Level;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::chrono::system_clock::time_point golden() { return *dates::parseIso8601Millis("2025-03-07T14:05:09.123Z"); }

TEST(FileLogSink, FormatsEachLevelAndKeepsTheMessageAsItIs) {
  struct Case {
    Level level;
    std::string message;
    std::string line;
  } cases[] = {
      {Level::warning, "Queue stalled", "[2025-03-07T14:05:09.123Z] [WARN] Queue stalled\n"},
      {Level::info, "a", "[2025-03-07T14:05:09.123Z] [INFO] a\n"},
      {Level::error, "b", "[2025-03-07T14:05:09.123Z] [ERROR] b\n"},
      {Level::silent, "c", "[2025-03-07T14:05:09.123Z] [----] c\n"},
      {Level::info, "two\nlines", "[2025-03-07T14:05:09.123Z] [INFO] two\nlines\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileLogSink::formatLine(golden(), c.level, c.message), c.line) << c.message;
  }
}

TEST(FileLogSink, CreatesThePrivateLogOnFirstWriteAndAppendsLater) {
  QTemporaryDir dir;
  const fs::path folder = fs::path(dir.path().toStdString()) / "logs";
  {
    FileLogSink sink(folder, golden);
    EXPECT_FALSE(fs::exists(sink.fileURL()));
    sink.write(Level::warning, "Queue stalled");
    sink.flush();
    struct stat info {};
    ASSERT_EQ(::stat(sink.fileURL().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  FileLogSink again(folder, golden);
  again.write(Level::info, "again");
  again.flush();
  EXPECT_EQ(readAll(folder / "vantorel.log"),
            "[2025-03-07T14:05:09.123Z] [WARN] Queue stalled\n[2025-03-07T14:05:09.123Z] [INFO] again\n");
}

TEST(FileLogSink, RotatesOnlyOnceTheFileIsAboveTenMebibytes) {
  struct Case {
    std::int64_t existingBytes;
    bool rotates;
  } cases[] = {{FileLogSink::kMaxBytes - 1, false}, {FileLogSink::kMaxBytes, false}, {FileLogSink::kMaxBytes + 1, true}};
  const std::string line = FileLogSink::formatLine(golden(), Level::info, "next");
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const fs::path folder(dir.path().toStdString());
    {
      std::ofstream(folder / "vantorel.1.log") << "older generation";
      std::ofstream out(folder / "vantorel.log", std::ios::binary);
      out << std::string(static_cast<std::size_t>(c.existingBytes), 'x');
    }
    FileLogSink sink(folder, golden);
    sink.write(Level::info, "next");
    sink.flush();
    if (c.rotates) {
      EXPECT_EQ(readAll(folder / "vantorel.log"), line);
      EXPECT_EQ(fs::file_size(folder / "vantorel.1.log"), static_cast<std::uintmax_t>(c.existingBytes));
    } else {
      EXPECT_EQ(fs::file_size(folder / "vantorel.log"), static_cast<std::uintmax_t>(c.existingBytes) + line.size())
          << c.existingBytes;
      EXPECT_EQ(readAll(folder / "vantorel.1.log"), "older generation");
    }
  }
}

TEST(FileLogSink, LinesFromManyThreadsStayWhole) {
  QTemporaryDir dir;
  const fs::path folder(dir.path().toStdString());
  constexpr int kThreads = 8, kLines = 500;
  {
    FileLogSink sink(folder);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&sink, t] {
        for (int i = 0; i < kLines; ++i) {
          sink.write(Level::info, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                      std::string(static_cast<std::size_t>(100 + i % 300), 'a' + t));
        }
      });
    }
  }  // the destructor writes what is queued
  std::istringstream in(readAll(folder / "vantorel.log"));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("] [INFO] ") + 9, "thread %d line %d", &t, &i), 2) << line;
    const std::string expected = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                 std::string(static_cast<std::size_t>(100 + i % 300), 'a' + t);
    EXPECT_EQ(line.substr(line.find("] [INFO] ") + 9), expected);
    seen.insert(line.substr(line.find("thread")));
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(FileLogSink, AnUnwritableFolderCostsOnlyTheLines) {
  QTemporaryDir dir;
  const fs::path blocker = fs::path(dir.path().toStdString()) / "not-a-folder";
  std::ofstream(blocker) << "file";
  for (const fs::path& folder : {blocker / "logs", fs::path()}) {
    FileLogSink sink(folder, golden);
    sink.write(Level::error, "dropped");
    sink.flush();
    EXPECT_FALSE(fs::exists(folder / "vantorel.log"));
  }
}

TEST(FileLogSink, LogsFolderIsPrivateAndUnderTheDataFolder) {
  QTemporaryDir dir;
  const fs::path root(dir.path().toStdString());
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string keep = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  const fs::path folder = FileLogSink::logsFolder();
  if (saved) ::setenv("XDG_DATA_HOME", keep.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(folder, root / "data" / "Vantorel" / "logs");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vantorel::app
