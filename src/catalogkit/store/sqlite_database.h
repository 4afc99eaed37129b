#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/store/catalog_error.h"

namespace vantorel::catalogkit {

// One prepared statement, finalized on every path (failures included) when it goes out of
// scope. Not copyable; movable. A statement compiled from text that holds no statement is
// empty: stepping it gives SQLITE_MISUSE, which every caller treats like any non-row result.
class SQLiteStatement {
 public:
  SQLiteStatement() = default;
  explicit SQLiteStatement(sqlite3_stmt* statement) : statement_(statement) {}
  SQLiteStatement(SQLiteStatement&& other) noexcept : statement_(other.release()) {}
  SQLiteStatement& operator=(SQLiteStatement&& other) noexcept {
    if (this != &other) {
      finalize();
      statement_ = other.release();
    }
    return *this;
  }
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;
  ~SQLiteStatement() { finalize(); }

  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

  int step() { return statement_ ? sqlite3_step(statement_) : SQLITE_MISUSE; }
  // Before the next parameter set of a reused statement.
  void resetAndClearBindings() {
    if (!statement_) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  void finalize() {
    if (statement_) sqlite3_finalize(statement_);
    statement_ = nullptr;
  }

 private:
  sqlite3_stmt* release() {
    sqlite3_stmt* s = statement_;
    statement_ = nullptr;
    return s;
  }
  sqlite3_stmt* statement_ = nullptr;
};

// One connection to a database file. Shared (std::shared_ptr) between the catalog store and its
// vector index; closed with sqlite3_close when the last owner lets go. Not copyable.
//
// The connection is opened without threading flags, so it runs in the library's serialized
// mode: single calls may come from any thread. A transaction belongs to the connection, so
// users that share one must not interleave a transaction with other statements.
class SQLiteDatabase {
 public:
  // Opens `path` (plain file-system path, not a URI) read-write, creating the file if missing.
  // Throws SQLiteError with the open result code and the engine's message, or "Unable to open
  // database" when no connection object came back; no connection stays open.
  explicit SQLiteDatabase(const std::filesystem::path& path);
  ~SQLiteDatabase();
  SQLiteDatabase(const SQLiteDatabase&) = delete;
  SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

  sqlite3* handle() const { return handle_; }

  // Runs every statement of `sql` without a row callback. Throws SQLiteError with the run's
  // result code and the engine's message (no label) on any result other than SQLITE_OK.
  void exec(const std::string& sql) const;

  // Compiles the first statement of `sql`. Throws makeError(code, "prepare") on failure.
  SQLiteStatement prepare(const std::string& sql) const;

  // The statement error: the label, ": ", then the connection's current message.
  SQLiteError makeError(int code, std::string_view label) const;

  // Steps a write statement once; any result other than SQLITE_DONE throws the statement
  // error with `label`.
  void stepDone(SQLiteStatement& statement, std::string_view label) const;

  // Runs `work` between "BEGIN IMMEDIATE;" and "COMMIT;" (never nested). A failing BEGIN is
  // thrown at once; on any later failure, a failed COMMIT included, runs "ROLLBACK;", discards
  // the rollback's own error and rethrows the first failure.
  //
  // The write lock is taken at BEGIN: a deferred transaction that reads first and writes later
  // gets SQLITE_BUSY at once, without the busy timeout, when another connection is writing
  // (SQLite refuses the lock upgrade to avoid a deadlock), so parallel writers would fail.
  template <typename Work>
  void transaction(Work&& work) const {
    exec("BEGIN IMMEDIATE;");
    try {
      work();
      exec("COMMIT;");
    } catch (...) {
      try {
        exec("ROLLBACK;");
      } catch (const CatalogError&) {
      }
      throw;
    }
  }

 private:
  sqlite3* handle_ = nullptr;
};

// Binds UTF-8 text to the 1-based parameter `index`, copied by the engine during the call.
// An empty text binds an empty TEXT value, never NULL. Returns SQLite's result code.
int sqliteBindText(sqlite3_stmt* statement, int index, std::string_view text);

// Binds NULL when `bytes` is absent or empty, else a BLOB copied by the engine during the call.
int sqliteBindBlob(sqlite3_stmt* statement, int index,
                   const std::optional<std::vector<std::uint8_t>>& bytes);

// Binds `text` when present, NULL otherwise.
int sqliteBindOptionalText(sqlite3_stmt* statement, int index,
                           const std::optional<std::string>& text);

// Reads the 0-based result column as bytes: NULL gives no value, a zero-length value present
// but empty bytes.
std::optional<std::vector<std::uint8_t>> sqliteColumnData(sqlite3_stmt* statement, int column);

// Reads the 0-based result column as UTF-8 text after testing its type: NULL gives no value.
std::optional<std::string> sqliteColumnText(sqlite3_stmt* statement, int column);

}  // namespace vantorel::catalogkit
