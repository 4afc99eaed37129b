// The vector-search extension loaded into the distribution's SQLite from the build output, used
// through SQL exactly as the catalog uses it.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Db openMemory() {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  return Db(raw);
}

// Loads the module the way the store does: default entry point, loading enabled only around
// the call.
void loadModule(sqlite3* db) {
  ASSERT_EQ(sqlite3_enable_load_extension(db, 1), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_load_extension(db, VANTOREL_SQLITE_VECTOR_MODULE, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_enable_load_extension(db, 0);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

Db openLoaded() {
  Db db = openMemory();
  loadModule(db.get());
  return db;
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

std::string quoted(const std::string& identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string blobOf(const std::vector<float>& v) {
  std::string bytes(v.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

// Outcome of one statement: the error text, or the rows it gave.
struct Result {
  int rc = SQLITE_OK;
  std::string error;
  std::vector<std::int64_t> rowids;
  std::vector<double> distances;
};

// Binds blobs from `std::string` values, NULL for std::nullopt, integers as given.
struct Arg {
  enum Kind { kNull, kBlob, kText, kInt } kind = kNull;
  std::string bytes;
  std::int64_t integer = 0;
  static Arg null() { return {}; }
  static Arg blob(std::string b) { return {kBlob, std::move(b), 0}; }
  static Arg text(std::string t) { return {kText, std::move(t), 0}; }
  static Arg integral(std::int64_t i) { return {kInt, {}, i}; }
};

Result query(sqlite3* db, const std::string& sql, const std::vector<Arg>& args) {
  Result result;
  sqlite3_stmt* statement = nullptr;
  result.rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (result.rc != SQLITE_OK) {
    result.error = sqlite3_errmsg(db);
    return result;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const Arg& a = args[i];
    switch (a.kind) {
      case Arg::kNull: sqlite3_bind_null(statement, index); break;
      case Arg::kBlob:
        sqlite3_bind_blob(statement, index, a.bytes.data(), static_cast<int>(a.bytes.size()),
                          SQLITE_TRANSIENT);
        break;
      case Arg::kText:
        sqlite3_bind_text(statement, index, a.bytes.c_str(), -1, SQLITE_TRANSIENT);
        break;
      case Arg::kInt: sqlite3_bind_int64(statement, index, a.integer); break;
    }
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    result.rowids.push_back(sqlite3_column_int64(statement, 0));
    if (sqlite3_column_count(statement) > 1) result.distances.push_back(sqlite3_column_double(statement, 1));
  }
  if (rc != SQLITE_DONE) {
    result.rc = rc;
    result.error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  return result;
}

// The catalog's nearest-neighbour statement, with the distance beside the rowid.
std::string searchSql(const std::string& table, const std::string& column) {
  auto literal = [](const std::string& s) {
    std::string out = "'";
    for (char c : s) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  };
  return "SELECT i.rowid, v.distance\nFROM " + quoted(table) + " AS i\nJOIN vector_full_scan(" +
         literal(table) + ", " + literal(column) + ", ?, ?) AS v\nON i.rowid = v.rowid\n" +
         "ORDER BY v.distance";
}

Result search(sqlite3* db, const std::vector<float>& q, std::int64_t k,
              const std::string& table = "items", const std::string& column = "embedding") {
  return query(db, searchSql(table, column), {Arg::blob(blobOf(q)), Arg::integral(k)});
}

Result vectorInit(sqlite3* db, const std::string& table, const std::string& column,
                  const std::string& options) {
  return query(db, "SELECT vector_init(?, ?, ?);",
               {Arg::text(table), Arg::text(column), Arg::text(options)});
}

std::string optionsFor(int dimension) {
  return "dimension=" + std::to_string(dimension) + ",type=FLOAT32,distance=COSINE";
}

void createTable(sqlite3* db, const std::string& table = "items",
                 const std::string& column = "embedding") {
  exec(db, "CREATE TABLE " + quoted(table) + " (video_id TEXT PRIMARY KEY, " + quoted(column) +
               " BLOB);");
}

std::int64_t insert(sqlite3* db, const Arg& embedding, const std::string& table = "items",
                    const std::string& column = "embedding") {
  static int counter = 0;
  const Result r = query(db, "INSERT INTO " + quoted(table) + " (video_id, " + quoted(column) +
                                 ") VALUES (?, ?);",
                         {Arg::text("id-" + std::to_string(++counter)), embedding});
  EXPECT_EQ(r.rc, SQLITE_OK) << r.error;
  return sqlite3_last_insert_rowid(db);
}

unsigned testSeed() {
  const char* fixed = std::getenv("VANTOREL_TEST_SEED");
  const unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10))
                                         : std::random_device{}();
  std::cout << "seed " << seed << " (set VANTOREL_TEST_SEED to repeat)\n";
  return seed;
}

double referenceDistance(const std::vector<float>& q, const std::vector<float>& v) {
  double dot = 0, qq = 0, vv = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    dot += double(q[i]) * v[i];
    qq += double(q[i]) * q[i];
    vv += double(v[i]) * v[i];
  }
  return 1.0 - dot / (std::sqrt(qq) * std::sqrt(vv));
}

TEST(VectorFullScan, NearestFirstAgreesWithBruteForce) {
  const unsigned seed = testSeed();
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);

  // Dimensions around the kernel's 8- and 32-lane steps, and catalog-sized ones.
  for (const int dimension : {1, 7, 8, 33, 100, 1024, 1031}) {
    SCOPED_TRACE("dimension " + std::to_string(dimension) + ", seed " + std::to_string(seed));
    Db db = openLoaded();
    createTable(db.get());
    ASSERT_EQ(vectorInit(db.get(), "items", "embedding", optionsFor(dimension)).rc, SQLITE_OK);
    const int count = 300;
    std::vector<std::vector<float>> rows(count, std::vector<float>(dimension));
    std::vector<std::int64_t> rowids;
    exec(db.get(), "BEGIN");
    for (auto& row : rows) {
      for (float& x : row) x = normal(rng);
      rowids.push_back(insert(db.get(), Arg::blob(blobOf(row))));
    }
    exec(db.get(), "COMMIT");
    std::vector<float> q(dimension);
    for (float& x : q) x = normal(rng);

    std::vector<double> reference(count);
    for (int i = 0; i < count; ++i) reference[i] = referenceDistance(q, rows[i]);
    std::vector<double> sorted = reference;
    std::sort(sorted.begin(), sorted.end());

    for (const std::int64_t k : {1, 10, count, count + 50}) {
      const Result r = search(db.get(), q, k);
      ASSERT_EQ(r.rc, SQLITE_OK) << r.error;
      const std::size_t expected = static_cast<std::size_t>(std::min<std::int64_t>(k, count));
      ASSERT_EQ(r.rowids.size(), expected) << "k " << k;
      // Float sums differ from the double reference only in the last bits: every distance is
      // the row's own, and the i-th distance is the i-th smallest of all rows.
      const double tolerance = 1e-5;
      for (std::size_t i = 0; i < expected; ++i) {
        const auto at = std::find(rowids.begin(), rowids.end(), r.rowids[i]) - rowids.begin();
        ASSERT_LT(at, count);
        EXPECT_NEAR(r.distances[i], reference[at], tolerance) << "rank " << i;
        EXPECT_NEAR(r.distances[i], sorted[i], tolerance) << "rank " << i;
        if (i > 0) {
          EXPECT_LE(r.distances[i - 1], r.distances[i]);
        }
      }
    }
  }
}

TEST(VectorFullScan, PassesOverRowsThatCannotBeCompared) {
  Db db = openLoaded();
  createTable(db.get());
  ASSERT_EQ(vectorInit(db.get(), "items", "embedding", optionsFor(4)).rc, SQLITE_OK);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::int64_t same = insert(db.get(), Arg::blob(blobOf({1, 0, 0, 0})));
  insert(db.get(), Arg::blob(blobOf({1, 0, 0})));           // 12 bytes: another dimension
  insert(db.get(), Arg::blob(blobOf({1, 0, 0, 0, 0})));     // 20 bytes
  insert(db.get(), Arg::blob(blobOf({1, 0, 0, 0}) + "x"));  // 17 bytes
  insert(db.get(), Arg::null());
  insert(db.get(), Arg::text(std::string(16, 'a')));  // text of the right byte length
  insert(db.get(), Arg::blob(""));
  const std::int64_t opposite = insert(db.get(), Arg::blob(blobOf({-2, 0, 0, 0})));
  const std::int64_t zero = insert(db.get(), Arg::blob(blobOf({0, 0, 0, 0})));
  const std::int64_t withNan = insert(db.get(), Arg::blob(blobOf({nan, 1, 0, 0})));
  const std::int64_t orthogonal = insert(db.get(), Arg::blob(blobOf({0, 3, 0, 0})));
  const std::int64_t sameAgain = insert(db.get(), Arg::blob(blobOf({5, 0, 0, 0})));

  const Result r = search(db.get(), {2, 0, 0, 0}, 100);
  ASSERT_EQ(r.rc, SQLITE_OK) << r.error;
  // Equal distances come in rowid order; vectors without a direction rank with the opposite one.
  EXPECT_EQ(r.rowids, (std::vector<std::int64_t>{same, sameAgain, orthogonal, opposite, zero, withNan}));
  ASSERT_EQ(r.distances.size(), 6u);
  EXPECT_DOUBLE_EQ(r.distances[0], 0.0);
  EXPECT_DOUBLE_EQ(r.distances[2], 1.0);
  EXPECT_DOUBLE_EQ(r.distances[3], 2.0);
  EXPECT_DOUBLE_EQ(r.distances[4], 2.0);
  EXPECT_DOUBLE_EQ(r.distances[5], 2.0);

  // Re-declaring the column with another dimension makes the other rows the comparable ones.
  ASSERT_EQ(vectorInit(db.get(), "items", "embedding", optionsFor(3)).rc, SQLITE_OK);
  EXPECT_EQ(search(db.get(), {1, 0, 0}, 10).rowids.size(), 1u);
}

TEST(VectorFullScan, QueriesThatYieldNothingOrFail) {
  Db db = openLoaded();
  createTable(db.get());
  ASSERT_EQ(vectorInit(db.get(), "items", "embedding", optionsFor(2)).rc, SQLITE_OK);
  insert(db.get(), Arg::blob(blobOf({1, 2})));
  const std::string sql = searchSql("items", "embedding");
  struct Case {
    const char* name;
    Arg vector;
    std::int64_t k;
    bool fails;
    const char* message;
  };
  const Case cases[] = {
      {"NULL query", Arg::null(), 5, false, ""},
      {"empty query", Arg::blob(""), 5, false, ""},
      {"k of 0", Arg::blob(blobOf({1, 0})), 0, false, ""},
      {"negative k", Arg::blob(blobOf({1, 0})), -3, false, ""},
      {"query of another dimension", Arg::blob(blobOf({1, 0, 0})), 5, true, "has 12 bytes"},
      {"text query", Arg::text("abcdefgh"), 5, true, "must be a BLOB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = query(db.get(), sql, {c.vector, Arg::integral(c.k)});
    if (c.fails) {
      EXPECT_NE(r.rc, SQLITE_OK);
      EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    } else {
      EXPECT_EQ(r.rc, SQLITE_OK) << r.error;
      EXPECT_TRUE(r.rowids.empty());
    }
  }
  // A k beyond 32 bits is capped, not wrapped to a negative count.
  EXPECT_EQ(query(db.get(), sql, {Arg::blob(blobOf({1, 0})), Arg::integral(std::int64_t{1} << 40)})
                .rowids.size(),
            1u);
}

TEST(VectorFullScan, FailsCleanlyWithoutVectorInitOnTheConnection) {
  Db db = openLoaded();
  createTable(db.get());
  insert(db.get(), Arg::blob(blobOf({1, 2})));
  const Result r = search(db.get(), {1, 2}, 5);
  EXPECT_NE(r.rc, SQLITE_OK);
  EXPECT_NE(r.error.find("has no vector_init on this connection"), std::string::npos) << r.error;
  const Result missingArgs = query(db.get(), "SELECT rowid FROM vector_full_scan('items', 'embedding')", {});
  EXPECT_NE(missingArgs.rc, SQLITE_OK);
  EXPECT_NE(missingArgs.error.find("expects (table, column, query vector, k)"), std::string::npos)
      << missingArgs.error;
  // A column dropped after its declaration is an error, not a text literal read for every row.
  ASSERT_EQ(vectorInit(db.get(), "items", "embedding", optionsFor(2)).rc, SQLITE_OK);
  exec(db.get(), "ALTER TABLE items DROP COLUMN embedding;");
  const Result dropped = search(db.get(), {1, 2}, 5);
  EXPECT_NE(dropped.error.find("no such column: items.embedding"), std::string::npos) << dropped.error;
}

TEST(VectorInit, AcceptsTheCatalogOptionsAndRejectsOthers) {
  Db db = openLoaded();
  createTable(db.get());
  struct Case {
    const char* table;
    const char* column;
    const char* options;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"items", "embedding", "dimension=1024,type=FLOAT32,distance=COSINE", nullptr},
      {"ITEMS", "Embedding", " distance = cosine , dimension=3 ,type=float32", nullptr},
      {"items", "embedding", "dimension=8", nullptr},
      {"items", "embedding", "dimension=0,type=FLOAT32,distance=COSINE", "dimension must be"},
      {"items", "embedding", "dimension=12abc", "dimension must be"},
      {"items", "embedding", "dimension=99999999999", "dimension must be"},
      {"items", "embedding", "type=FLOAT32,distance=COSINE", "must name a dimension"},
      {"items", "embedding", "dimension=4,type=INT8", "unsupported type"},
      {"items", "embedding", "dimension=4,distance=L2", "unsupported distance"},
      {"items", "embedding", "dimension=4,quantize=yes", "unknown option"},
      {"items", "embedding", "dimension", "has no value"},
      {"missing", "embedding", "dimension=4", "no such table"},
      {"items", "missing", "dimension=4", "no such column"},
      {"", "embedding", "dimension=4", "non-empty text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column + " " + c.options);
    const Result r = vectorInit(db.get(), c.table, c.column, c.options);
    if (c.error == nullptr) {
      EXPECT_EQ(r.rc, SQLITE_OK) << r.error;
    } else {
      EXPECT_NE(r.rc, SQLITE_OK);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
  }
}

TEST(VectorFullScan, HostileNamesAreIdentifiersNotSql) {
  Db db = openLoaded();
  exec(db.get(), "CREATE TABLE victims (x INTEGER); INSERT INTO victims VALUES (1);");
  const std::vector<std::pair<std::string, std::string>> names = {
      {"t\"; DROP TABLE victims; --", "e\"; DROP TABLE victims; --"},
      {"it's; DELETE FROM victims", "col'); DROP TABLE victims; --"},
      {"sp ace\"\"", "[bracket]"},
  };
  for (const auto& [table, column] : names) {
    SCOPED_TRACE(table + " / " + column);
    createTable(db.get(), table, column);
    ASSERT_EQ(vectorInit(db.get(), table, column, optionsFor(2)).rc, SQLITE_OK);
    const std::int64_t near = insert(db.get(), Arg::blob(blobOf({1, 1})), table, column);
    const std::int64_t far = insert(db.get(), Arg::blob(blobOf({-1, 0})), table, column);
    const Result r = search(db.get(), {1, 0.9f}, 10, table, column);
    ASSERT_EQ(r.rc, SQLITE_OK) << r.error;
    EXPECT_EQ(r.rowids, (std::vector<std::int64_t>{near, far}));
  }
  // A name that is SQL names nothing.
  EXPECT_NE(vectorInit(db.get(), "victims; DROP TABLE victims", "x", optionsFor(2)).rc, SQLITE_OK);
  EXPECT_EQ(query(db.get(), "SELECT x FROM victims", {}).rowids, (std::vector<std::int64_t>{1}));
}

TEST(VectorExtension, EveryLaterConnectionHasTheFunctions) {
  const std::string path =
      ::testing::TempDir() + "vector_connections_" + std::to_string(::getpid()) + ".db";
  std::remove(path.c_str());
  auto openFile = [&] {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    return Db(raw);
  };
  {
    // The one load of the process, on a connection that is closed before the others open:
    // closing it must not take the module away from them.
    Db first = openFile();
    loadModule(first.get());
    createTable(first.get());
    insert(first.get(), Arg::blob(blobOf({1, 0})));
    insert(first.get(), Arg::blob(blobOf({0, 1})));
    ASSERT_EQ(vectorInit(first.get(), "items", "embedding", optionsFor(2)).rc, SQLITE_OK);
    ASSERT_EQ(search(first.get(), {1, 0}, 1).rowids, (std::vector<std::int64_t>{1}));
  }
  for (int n = 0; n < 2; ++n) {
    Db later = openFile();
    // Readiness is per connection: declared there, not inherited from the first.
    const Result before = search(later.get(), {0, 1}, 1);
    EXPECT_NE(before.error.find("has no vector_init on this connection"), std::string::npos)
        << before.error;
    ASSERT_EQ(vectorInit(later.get(), "items", "embedding", optionsFor(2)).rc, SQLITE_OK);
    const Result after = search(later.get(), {0, 1}, 1);
    ASSERT_EQ(after.rc, SQLITE_OK) << after.error;
    EXPECT_EQ(after.rowids, (std::vector<std::int64_t>{2}));
  }
  std::remove(path.c_str());
}

TEST(VectorExtension, AbsentModuleFailsCleanly) {
  // Another test of this process may have registered the module for new connections.
  sqlite3_reset_auto_extension();
  Db db = openMemory();
  createTable(db.get());
  const Result init = vectorInit(db.get(), "items", "embedding", optionsFor(2));
  EXPECT_NE(init.rc, SQLITE_OK);
  EXPECT_NE(init.error.find("no such function: vector_init"), std::string::npos) << init.error;
  const Result scan = search(db.get(), {1, 0}, 1);
  EXPECT_NE(scan.rc, SQLITE_OK);
  EXPECT_NE(scan.error.find("no such table: vector_full_scan"), std::string::npos) << scan.error;
  // Loading it again afterwards restores it for later connections.
  loadModule(db.get());
  Db later = openMemory();
  createTable(later.get());
  EXPECT_EQ(vectorInit(later.get(), "items", "embedding", optionsFor(2)).rc, SQLITE_OK);
}

}  // namespace
