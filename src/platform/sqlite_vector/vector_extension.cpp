// The vector-search SQLite extension: vector_init(table, column, options) declares which column of
// which table holds vectors of which length, and the table function
// vector_full_scan(table, column, query, k) yields the k rows of that table nearest to the query
// by cosine distance, nearest first, as (rowid, distance).
//
// It is a loadable module: it talks to SQLite only through the routine table handed to its entry
// point, and its first load registers it for every connection the process opens afterwards.

#include <sqlite3ext.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite_vector/cosine_kernel.h"
#include "platform/sqlite_vector/top_k.h"

SQLITE_EXTENSION_INIT1

namespace vantorel::sqlite_vector {
namespace {

constexpr int kMaxDimension = 1 << 16;

// One vector_init declaration of this connection.
struct VectorSpace {
  std::string table;
  std::string column;
  int dimension = 0;
};

// What one connection knows; owned jointly by the vector_init function and the
// vector_full_scan module, freed when SQLite drops the second of them.
struct ConnectionState {
  std::vector<VectorSpace> spaces;
  int owners = 2;

  const VectorSpace* find(const char* table, const char* column) const {
    for (const VectorSpace& s : spaces) {
      if (sqlite3_stricmp(s.table.c_str(), table) == 0 &&
          sqlite3_stricmp(s.column.c_str(), column) == 0) {
        return &s;
      }
    }
    return nullptr;
  }
};

void releaseState(void* p) {
  auto* state = static_cast<ConnectionState*>(p);
  if (--state->owners == 0) delete state;
}

// Owned message for SQLite (sqlite3_free releases it).
char* messageFor(const std::string& text) { return sqlite3_mprintf("%s", text.c_str()); }

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Parses "dimension=N,type=FLOAT32,distance=COSINE" (keys in any order and case, the two
// named values are the only ones this extension computes). Returns the dimension, or 0 with
// `error` set.
int parseOptions(std::string_view options, std::string& error) {
  int dimension = 0;
  while (!options.empty()) {
    const std::size_t comma = options.find(',');
    const std::string_view item = options.substr(0, comma);
    options = comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
    if (trim(item).empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      error = "vector_init: option \"" + trim(item) + "\" has no value";
      return 0;
    }
    const std::string key = trim(item.substr(0, eq));
    const std::string value = trim(item.substr(eq + 1));
    if (equalsNoCase(key, "dimension")) {
      int parsed = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (ec != std::errc{} || end != value.data() + value.size() || parsed < 1 ||
          parsed > kMaxDimension) {
        error = "vector_init: dimension must be a whole number from 1 to " +
                std::to_string(kMaxDimension) + ", got \"" + value + "\"";
        return 0;
      }
      dimension = parsed;
    } else if (equalsNoCase(key, "type")) {
      if (!equalsNoCase(value, "FLOAT32")) {
        error = "vector_init: unsupported type \"" + value + "\" (only FLOAT32)";
        return 0;
      }
    } else if (equalsNoCase(key, "distance")) {
      if (!equalsNoCase(value, "COSINE")) {
        error = "vector_init: unsupported distance \"" + value + "\" (only COSINE)";
        return 0;
      }
    } else {
      error = "vector_init: unknown option \"" + key + "\"";
      return 0;
    }
  }
  if (dimension == 0) error = "vector_init: options must name a dimension";
  return dimension;
}

// Text argument of a function, or nullptr when it is not non-empty text.
const char* textArgument(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return nullptr;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return text != nullptr && *text != '\0' ? text : nullptr;
}

// Prepares a read of the column over the whole table. Names go in as quoted identifiers (%w
// doubles embedded quotes), so a name can never add SQL of its own; checkColumn first makes
// sure they name a real table and column.
int prepareColumnRead(sqlite3* db, const char* table, const char* column, sqlite3_stmt** statement) {
  char* sql = sqlite3_mprintf("SELECT rowid, \"%w\" FROM \"%w\"", column, table);
  if (sql == nullptr) return SQLITE_NOMEM;
  const int rc = sqlite3_prepare_v2(db, sql, -1, statement, nullptr);
  sqlite3_free(sql);
  return rc;
}

// Whether the table has the column, asked with bound names. A quoted identifier alone cannot
// tell: SQLite reads a double-quoted name that matches no column as a text literal. Sets
// `missing` to the reason when it is absent; returns an error code only when the check failed.
int checkColumn(sqlite3* db, const char* table, const char* column, std::string& missing) {
  sqlite3_stmt* probe = nullptr;
  int rc = sqlite3_prepare_v2(db,
                              "SELECT max(name = ?2 COLLATE NOCASE) FROM pragma_table_xinfo(?1)",
                              -1, &probe, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_text(probe, 1, table, -1, SQLITE_STATIC);
  sqlite3_bind_text(probe, 2, column, -1, SQLITE_STATIC);
  rc = sqlite3_step(probe);
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(probe, 0) == SQLITE_NULL) {
      missing = std::string("no such table: ") + table;
    } else if (sqlite3_column_int(probe, 0) == 0) {
      missing = std::string("no such column: ") + table + "." + column;
    }
    rc = SQLITE_OK;
  }
  sqlite3_finalize(probe);
  return rc;
}

void vectorInit(sqlite3_context* context, int, sqlite3_value** argv) {
  auto* state = static_cast<ConnectionState*>(sqlite3_user_data(context));
  const char* table = textArgument(argv[0]);
  const char* column = textArgument(argv[1]);
  if (table == nullptr || column == nullptr) {
    sqlite3_result_error(context, "vector_init: table and column must be non-empty text", -1);
    return;
  }
  const char* options = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
  try {
    std::string error;
    const int dimension = parseOptions(options != nullptr ? options : "", error);
    if (dimension == 0) {
      sqlite3_result_error(context, error.c_str(), -1);
      return;
    }
    // The table and column must exist now; a typo should fail here, not at the first search.
    sqlite3* db = sqlite3_context_db_handle(context);
    std::string missing;
    if (const int rc = checkColumn(db, table, column, missing); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
    if (!missing.empty()) {
      sqlite3_result_error(context, ("vector_init: " + missing).c_str(), -1);
      return;
    }
    for (VectorSpace& s : state->spaces) {
      if (sqlite3_stricmp(s.table.c_str(), table) == 0 &&
          sqlite3_stricmp(s.column.c_str(), column) == 0) {
        s.dimension = dimension;
        sqlite3_result_int(context, dimension);
        return;
      }
    }
    state->spaces.push_back({table, column, dimension});
    sqlite3_result_int(context, dimension);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

// --- vector_full_scan, an eponymous table-valued function

enum Column { kDistance = 0, kTableArg, kColumnArg, kQueryArg, kKArg, kArgCount = 4 };

struct ScanTable {
  sqlite3_vtab base{};
  sqlite3* db = nullptr;
  ConnectionState* state = nullptr;
};

struct ScanCursor {
  sqlite3_vtab_cursor base{};
  std::vector<Neighbour> rows;
  std::size_t next = 0;
};

void setError(sqlite3_vtab* vtab, const std::string& text) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = messageFor(text);
}

int scanConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc = sqlite3_declare_vtab(
      db, "CREATE TABLE x(distance REAL, table_name HIDDEN, column_name HIDDEN, "
          "vector HIDDEN, k HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  auto* table = new (std::nothrow) ScanTable;
  if (table == nullptr) return SQLITE_NOMEM;
  table->db = db;
  table->state = static_cast<ConnectionState*>(aux);
  *out = &table->base;
  return SQLITE_OK;
}

int scanDisconnect(sqlite3_vtab* vtab) {
  delete reinterpret_cast<ScanTable*>(vtab);
  return SQLITE_OK;
}

// All four arguments are needed as equality constraints; idxNum records which came, so that a
// call with too few fails with a clear message rather than scanning with defaults.
int scanBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  int argPosition[kArgCount] = {-1, -1, -1, -1};
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn < kTableArg || c.iColumn > kKArg || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (!c.usable) return SQLITE_CONSTRAINT;  // this plan cannot supply the argument
    argPosition[c.iColumn - kTableArg] = i;
  }
  int mask = 0;
  int nextArg = 1;
  for (int a = 0; a < kArgCount; ++a) {
    if (argPosition[a] < 0) continue;
    mask |= 1 << a;
    info->aConstraintUsage[argPosition[a]].argvIndex = nextArg++;
    info->aConstraintUsage[argPosition[a]].omit = 1;
  }
  info->idxNum = mask;
  // Rows come out nearest first, so an ORDER BY distance costs nothing more.
  if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == kDistance && !info->aOrderBy[0].desc) {
    info->orderByConsumed = 1;
  }
  // A full scan is expensive and yields few rows: the planner should run it once, as the outer
  // loop, and look its rows up in the indexed table, never once per row of that table.
  info->estimatedCost = 1e9;
  info->estimatedRows = 16;
  return SQLITE_OK;
}

int scanOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = new (std::nothrow) ScanCursor;
  if (cursor == nullptr) return SQLITE_NOMEM;
  *out = &cursor->base;
  return SQLITE_OK;
}

int scanClose(sqlite3_vtab_cursor* base) {
  delete reinterpret_cast<ScanCursor*>(base);
  return SQLITE_OK;
}

int runScan(ScanTable* vtab, ScanCursor* cursor, sqlite3_value** argv) {
  const char* table = textArgument(argv[0]);
  const char* column = textArgument(argv[1]);
  if (table == nullptr || column == nullptr) {
    setError(&vtab->base, "vector_full_scan: table and column must be non-empty text");
    return SQLITE_ERROR;
  }
  const VectorSpace* space = vtab->state->find(table, column);
  if (space == nullptr) {
    setError(&vtab->base, std::string("vector_full_scan: ") + table + "." + column +
                              " has no vector_init on this connection");
    return SQLITE_ERROR;
  }
  const int queryType = sqlite3_value_type(argv[2]);
  const std::int64_t k = sqlite3_value_int64(argv[3]);
  if (queryType == SQLITE_NULL || sqlite3_value_bytes(argv[2]) == 0 || k <= 0) return SQLITE_OK;
  if (queryType != SQLITE_BLOB) {
    setError(&vtab->base, "vector_full_scan: the query vector must be a BLOB of float32");
    return SQLITE_ERROR;
  }
  const std::size_t dimension = static_cast<std::size_t>(space->dimension);
  const std::size_t vectorBytes = dimension * sizeof(float);
  const int queryBytes = sqlite3_value_bytes(argv[2]);
  if (static_cast<std::size_t>(queryBytes) != vectorBytes) {
    setError(&vtab->base, "vector_full_scan: the query vector has " + std::to_string(queryBytes) +
                              " bytes, the column's dimension " + std::to_string(dimension) +
                              " needs " + std::to_string(vectorBytes));
    return SQLITE_ERROR;
  }
  std::vector<float> query(dimension);
  std::memcpy(query.data(), sqlite3_value_blob(argv[2]), vectorBytes);
  float querySquares = 0;
  for (float x : query) querySquares += x * x;

  // The read below runs SQL of its own; keep copies rather than a pointer into `spaces`.
  const std::string tableName = space->table;
  const std::string columnName = space->column;
  std::string missing;
  if (const int rc = checkColumn(vtab->db, tableName.c_str(), columnName.c_str(), missing);
      rc != SQLITE_OK || !missing.empty()) {
    setError(&vtab->base, "vector_full_scan: " + (missing.empty() ? std::string(sqlite3_errmsg(vtab->db)) : missing));
    return rc != SQLITE_OK ? rc : SQLITE_ERROR;
  }
  sqlite3_stmt* read = nullptr;
  if (prepareColumnRead(vtab->db, tableName.c_str(), columnName.c_str(), &read) != SQLITE_OK) {
    setError(&vtab->base, std::string("vector_full_scan: ") + sqlite3_errmsg(vtab->db));
    sqlite3_finalize(read);
    return SQLITE_ERROR;
  }
  const CosineKernel kernel = bestCosineKernel();
  TopK best(static_cast<std::size_t>(std::min<std::int64_t>(k, std::numeric_limits<int>::max())));
  int rc;
  while ((rc = sqlite3_step(read)) == SQLITE_ROW) {
    // Rows whose blob has another length (another model's vectors, NULL, text) are not
    // comparable with the query and are passed over.
    if (sqlite3_column_type(read, 1) != SQLITE_BLOB) continue;
    const void* blob = sqlite3_column_blob(read, 1);
    if (static_cast<std::size_t>(sqlite3_column_bytes(read, 1)) != vectorBytes || blob == nullptr) {
      continue;
    }
    const DotAndNorm sums = kernel(query.data(), static_cast<const unsigned char*>(blob), dimension);
    best.offer({cosineDistance(sums, querySquares), sqlite3_column_int64(read, 0)});
  }
  if (rc != SQLITE_DONE) {
    setError(&vtab->base, std::string("vector_full_scan: ") + sqlite3_errmsg(vtab->db));
    sqlite3_finalize(read);
    return rc;
  }
  sqlite3_finalize(read);
  cursor->rows = best.takeSorted();
  return SQLITE_OK;
}

int scanFilter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<ScanCursor*>(base);
  auto* vtab = reinterpret_cast<ScanTable*>(base->pVtab);
  cursor->rows.clear();
  cursor->next = 0;
  if (idxNum != (1 << kArgCount) - 1 || argc != kArgCount) {
    setError(&vtab->base, "vector_full_scan: expects (table, column, query vector, k)");
    return SQLITE_ERROR;
  }
  try {
    return runScan(vtab, cursor, argv);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

int scanNext(sqlite3_vtab_cursor* base) {
  ++reinterpret_cast<ScanCursor*>(base)->next;
  return SQLITE_OK;
}

int scanEof(sqlite3_vtab_cursor* base) {
  const auto* cursor = reinterpret_cast<ScanCursor*>(base);
  return cursor->next >= cursor->rows.size();
}

int scanColumn(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  const auto* cursor = reinterpret_cast<ScanCursor*>(base);
  if (column == kDistance) sqlite3_result_double(context, cursor->rows[cursor->next].distance);
  return SQLITE_OK;  // the hidden argument columns read as NULL
}

int scanRowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  const auto* cursor = reinterpret_cast<ScanCursor*>(base);
  *rowid = cursor->rows[cursor->next].rowid;
  return SQLITE_OK;
}

sqlite3_module makeScanModule() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only: usable as vector_full_scan(...), never CREATE VIRTUAL TABLE
  m.xConnect = scanConnect;
  m.xBestIndex = scanBestIndex;
  m.xDisconnect = scanDisconnect;
  m.xDestroy = scanDisconnect;
  m.xOpen = scanOpen;
  m.xClose = scanClose;
  m.xFilter = scanFilter;
  m.xNext = scanNext;
  m.xEof = scanEof;
  m.xColumn = scanColumn;
  m.xRowid = scanRowid;
  return m;
}

const sqlite3_module kScanModule = makeScanModule();

std::atomic<bool> loadedOnce{false};

}  // namespace
}  // namespace vantorel::sqlite_vector

// The entry point SQLite derives from the file name "libsqlite_vector.so" when none is named.
extern "C" __attribute__((visibility("default"))) int sqlite3_sqlitevector_init(
    sqlite3* db, char** errorMessage, const sqlite3_api_routines* api) {
  using namespace vantorel::sqlite_vector;
  SQLITE_EXTENSION_INIT2(api);
  auto* state = new (std::nothrow) ConnectionState;
  if (state == nullptr) return SQLITE_NOMEM;
  int rc = sqlite3_create_function_v2(db, "vector_init", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, state,
                                      vectorInit, nullptr, nullptr, releaseState);
  if (rc != SQLITE_OK) {
    // SQLite calls the destructor when registration fails, dropping that owner.
    releaseState(state);
    return rc;
  }
  rc = sqlite3_create_module_v2(db, "vector_full_scan", &kScanModule, state, releaseState);
  if (rc != SQLITE_OK) {
    if (errorMessage != nullptr) *errorMessage = sqlite3_mprintf("vector_full_scan: %s", sqlite3_errmsg(db));
    return rc;
  }
  // Loading into one connection would leave every later connection without the functions:
  // register for all connections opened from now on (a no-op when already registered) ...
  rc = sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&sqlite3_sqlitevector_init));
  if (rc != SQLITE_OK) return rc;
  // ... and keep the library mapped for the process, since that registration outlives the
  // connection that loaded it. Only the first call comes through sqlite3_load_extension for
  // sure; a call as an automatic extension must answer plain SQLITE_OK.
  if (!loadedOnce.exchange(true)) return SQLITE_OK_LOAD_PERMANENTLY;
  return SQLITE_OK;
}
