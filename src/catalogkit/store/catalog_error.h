#pragma once

#include <stdexcept>
#include <string>

namespace vantorel::catalogkit {

// A failure of the catalog store. Callers see three parts: a fixed domain naming the component,
// a code (for SQLite failures the result code exactly as SQLite returned it) and the description,
// which what() returns.
class CatalogError : public std::runtime_error {
 public:
  CatalogError(std::string domain, int code, const std::string& description)
      : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}
  ~CatalogError() override;

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  std::string description() const { return what(); }

 private:
  std::string domain_;
  int code_;
};

// Domain "SQLiteDatabase": opening, running SQL text, preparing or stepping a statement.
class SQLiteError : public CatalogError {
 public:
  SQLiteError(int code, const std::string& description)
      : CatalogError("SQLiteDatabase", code, description) {}
  ~SQLiteError() override;
};

// Domain "CatalogStore" (encoding failures) or "CatalogStore.dedup" (the file-path
// de-duplication that would have removed every row).
class CatalogStoreError : public CatalogError {
 public:
  using CatalogError::CatalogError;
  ~CatalogStoreError() override;

  static constexpr int kEmptyEmbedding = 200;
  static constexpr int kJsonEncoding = 201;
};

// Domain "SQLiteVectorIndex".
class SQLiteVectorIndexError : public CatalogError {
 public:
  SQLiteVectorIndexError(int code, const std::string& description)
      : CatalogError("SQLiteVectorIndex", code, description) {}
  ~SQLiteVectorIndexError() override;
};

}  // namespace vantorel::catalogkit
