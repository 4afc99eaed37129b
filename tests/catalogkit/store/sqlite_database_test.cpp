#include "catalogkit/store/sqlite_database.h"

#include <gtest/gtest.h>

#include "catalogkit/store/store_test_support.h"

namespace vantorel::catalogkit {
namespace {

using testing::TempFolder;

TEST(SQLiteDatabaseTest, OpeningCreatesTheFileOrFailsWithTheEnginesCodeAndMessage) {
  TempFolder tmp;
  {
    SQLiteDatabase db(tmp.file("new.sqlite3"));
    EXPECT_TRUE(std::filesystem::exists(tmp.file("new.sqlite3")));
  }
  try {
    SQLiteDatabase db(tmp.file("missing-folder/catalog.sqlite3"));
    FAIL() << "opened a file in a folder that does not exist";
  } catch (const SQLiteError& e) {
    EXPECT_EQ(e.domain(), "SQLiteDatabase");
    EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    EXPECT_STREQ(e.what(), "unable to open database file");
  }
}

TEST(SQLiteDatabaseTest, ExecFailureCarriesTheEnginesMessageWithoutALabel) {
  TempFolder tmp;
  SQLiteDatabase db(tmp.file("db.sqlite3"));
  try {
    db.exec("CREATE TABLE t (x); CREATE TABLE t (x);");
    FAIL();
  } catch (const SQLiteError& e) {
    EXPECT_EQ(e.code(), SQLITE_ERROR);
    EXPECT_STREQ(e.what(), "table t already exists");
  }
  // The first statement of the text ran.
  db.exec("INSERT INTO t VALUES (1);");
}

TEST(SQLiteDatabaseTest, PrepareFailureIsLabelledPrepareAndEmptyTextGivesNoStatement) {
  TempFolder tmp;
  SQLiteDatabase db(tmp.file("db.sqlite3"));
  try {
    db.prepare("SELECT * FROM nowhere;");
    FAIL();
  } catch (const SQLiteError& e) {
    EXPECT_EQ(e.code(), SQLITE_ERROR);
    EXPECT_STREQ(e.what(), "prepare: no such table: nowhere");
  }
  SQLiteStatement empty = db.prepare("  -- nothing here\n");
  EXPECT_FALSE(empty);
  EXPECT_NE(empty.step(), SQLITE_ROW);
}

TEST(SQLiteDatabaseTest, ConstraintViolationOnALabelledWriteStartsWithTheLabel) {
  TempFolder tmp;
  SQLiteDatabase db(tmp.file("db.sqlite3"));
  db.exec("CREATE TABLE t (id TEXT PRIMARY KEY);");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SQLiteStatement insert = db.prepare("INSERT INTO t (id) VALUES (?);");
    sqliteBindText(insert.get(), 1, "A");
    if (attempt == 0) {
      db.stepDone(insert, "agent-event-insert");
      continue;
    }
    try {
      db.stepDone(insert, "agent-event-insert");
      FAIL();
    } catch (const SQLiteError& e) {
      EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);  // the primary code, as step returned it
      EXPECT_STREQ(e.what(), "agent-event-insert: UNIQUE constraint failed: t.id");
    }
  }
}

TEST(SQLiteDatabaseTest, EmptyTextIsTextAndBlobsDistinguishNullFromEmpty) {
  TempFolder tmp;
  SQLiteDatabase db(tmp.file("db.sqlite3"));
  db.exec("CREATE TABLE t (k INTEGER, s TEXT, b BLOB);");
  {
    SQLiteStatement insert = db.prepare("INSERT INTO t VALUES (1, ?, ?);");
    sqliteBindText(insert.get(), 1, std::string_view());
    sqliteBindBlob(insert.get(), 2, std::vector<std::uint8_t>{});  // empty binds NULL
    db.stepDone(insert, "insert");
  }
  db.exec("INSERT INTO t VALUES (2, NULL, zeroblob(0)), (3, 'x', x'0102');");

  SQLiteStatement read = db.prepare("SELECT typeof(s), s, b FROM t ORDER BY k;");
  ASSERT_EQ(read.step(), SQLITE_ROW);
  EXPECT_EQ(*sqliteColumnText(read.get(), 0), "text");
  EXPECT_EQ(sqliteColumnText(read.get(), 1), std::optional<std::string>(""));
  EXPECT_EQ(sqliteColumnData(read.get(), 2), std::nullopt);
  ASSERT_EQ(read.step(), SQLITE_ROW);
  EXPECT_EQ(sqliteColumnText(read.get(), 1), std::nullopt);
  EXPECT_EQ(sqliteColumnData(read.get(), 2), std::make_optional(std::vector<std::uint8_t>{}));
  ASSERT_EQ(read.step(), SQLITE_ROW);
  EXPECT_EQ(sqliteColumnData(read.get(), 2),
            std::optional<std::vector<std::uint8_t>>({0x01, 0x02}));
  EXPECT_EQ(read.step(), SQLITE_DONE);
}

TEST(SQLiteDatabaseTest, TransactionRollsBackOnFailureAndRethrowsTheFirstError) {
  TempFolder tmp;
  SQLiteDatabase db(tmp.file("db.sqlite3"));
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);");
  EXPECT_THROW(db.transaction([&] {
    db.exec("INSERT INTO t VALUES (2);");
    db.exec("INSERT INTO t VALUES (1);");
  }),
               SQLiteError);
  SQLiteStatement count = db.prepare("SELECT COUNT(*) FROM t;");
  ASSERT_EQ(count.step(), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count.get(), 0), 1);
  count.finalize();
  // The connection is out of the transaction: a new one can begin.
  db.transaction([&] { db.exec("INSERT INTO t VALUES (3);"); });
}

}  // namespace
}  // namespace vantorel::catalogkit
