#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/logger.h"

namespace vantorel::catalogkit::testing {

// A private temporary folder (mode 0700 from mkdtemp), removed with its contents at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "catalogkit-store-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Collects the lines a store logs, with their levels.
class CapturingLogger : public Logging {
 public:
  struct Line {
    Logger::Level level;
    std::string text;
  };
  void info(LogMessage m) const override { add(Logger::Level::info, m.text()); }
  void warning(LogMessage m) const override { add(Logger::Level::warning, m.text()); }
  void error(LogMessage m) const override { add(Logger::Level::error, m.text()); }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Line& l : lines()) out.push_back(l.text);
    return out;
  }
  bool contains(const std::string& text) const {
    for (const Line& l : lines()) {
      if (l.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  void add(Logger::Level level, std::string text) const {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::move(text)});
  }
  mutable std::mutex mutex_;
  mutable std::vector<Line> lines_;
};

// A second, independent connection to a file, for fixtures and for checking what is on disk.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      throw std::runtime_error("open failed");
    }
  }
  ~RawConnection() { sqlite3_close(db_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  sqlite3* get() const { return db_; }

  void exec(const std::string& sql) const {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(sql + ": " + text);
    }
  }

  // Every row of a query, each column as text ("NULL" for a NULL value).
  std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                          ? "NULL"
                          : std::string(reinterpret_cast<const char*>(t)));
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": step " + std::to_string(rc));
    return out;
  }

  std::string scalar(const std::string& sql) const {
    auto r = rows(sql);
    if (r.empty() || r[0].empty()) throw std::runtime_error(sql + ": no row");
    return r[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace vantorel::catalogkit::testing
