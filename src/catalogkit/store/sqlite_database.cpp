#include "catalogkit/store/sqlite_database.h"

namespace vantorel::catalogkit {

SQLiteDatabase::SQLiteDatabase(const std::filesystem::path& path) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  if (rc != SQLITE_OK || handle == nullptr) {
    std::string message = handle ? sqlite3_errmsg(handle) : "Unable to open database";
    // SQLite hands back a connection object even for most failures; it must be closed too.
    if (handle) sqlite3_close(handle);
    throw SQLiteError(rc, message);
  }
  handle_ = handle;
}

SQLiteDatabase::~SQLiteDatabase() {
  // Every statement is finalized by its owner, so the plain close succeeds.
  if (handle_) sqlite3_close(handle_);
}

void SQLiteDatabase::exec(const std::string& sql) const {
  char* message = nullptr;
  const int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(handle_);
    sqlite3_free(message);
    throw SQLiteError(rc, text);
  }
  sqlite3_free(message);
}

SQLiteStatement SQLiteDatabase::prepare(const std::string& sql) const {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw makeError(rc, "prepare");
  }
  return SQLiteStatement(statement);
}

SQLiteError SQLiteDatabase::makeError(int code, std::string_view label) const {
  std::string description(label);
  description += ": ";
  description += sqlite3_errmsg(handle_);
  return SQLiteError(code, description);
}

void SQLiteDatabase::stepDone(SQLiteStatement& statement, std::string_view label) const {
  const int rc = statement.step();
  if (rc != SQLITE_DONE) {
    // The message is taken before the statement is finalized by its owner.
    SQLiteError error = makeError(rc, label);
    statement.finalize();
    throw error;
  }
}

int sqliteBindText(sqlite3_stmt* statement, int index, std::string_view text) {
  // A null data pointer would bind NULL; an empty text must stay an empty TEXT value.
  const char* data = text.data() ? text.data() : "";
  return sqlite3_bind_text64(statement, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int sqliteBindBlob(sqlite3_stmt* statement, int index,
                   const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes || bytes->empty()) return sqlite3_bind_null(statement, index);
  return sqlite3_bind_blob64(statement, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
}

int sqliteBindOptionalText(sqlite3_stmt* statement, int index,
                           const std::optional<std::string>& text) {
  if (!text) return sqlite3_bind_null(statement, index);
  return sqliteBindText(statement, index, *text);
}

std::optional<std::vector<std::uint8_t>> sqliteColumnData(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr || size <= 0) return std::vector<std::uint8_t>{};
  const auto* begin = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(begin, begin + size);
}

std::optional<std::string> sqliteColumnText(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

}  // namespace vantorel::catalogkit
