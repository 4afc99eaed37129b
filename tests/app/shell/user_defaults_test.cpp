/*
 * Checks that UserDefaults gives values back with the type they were stored as, and answers
 * nullopt, or the caller's fallback, when a key is missing or holds another type. The first two
 * tests write through one object, call sync() and read a copy of the file through a second object;
 * the last one reads broken files directly.
 */
#include "app/shell/user_defaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>

namespace vantorel::app {
namespace {

TEST(UserDefaults, ValuesReadBackWithTheirTypesAfterARestart) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Vantorel.json");
  {
    UserDefaults defaults(file);
    defaults.setValue("flag", true);
    // This is 2^53 + 1. As a double it would round to 9007199254740992, so reading it back exactly
    // shows that it stayed an integer.
    defaults.setValue("count", QVariant::fromValue<qint64>(9007199254740993LL));  // beyond a double's integers
    // Has no fraction on purpose: the file must still tell it from the integer 1, since the reads
    // below expect a double and no integer.
    defaults.setValue("ratio", 1.0);
    defaults.setValue("name", QString("medium"));
    // The length is given because the first byte is zero, where a C string would end. The 0xff
    // byte is not valid UTF-8, so the bytes cannot be kept as plain text.
    defaults.setValue("blob", QByteArray("\x00\xff{\"$bytes\"}", 12));
    defaults.setValue("list", QVariantList{true, 3, QString("x"), QVariantList{1.5}});
    defaults.setValue("NSWindow Frame main", QString("0 0 800 600 0 0 2560 1440"));
    defaults.sync();
  }
  // QSettings shares what it read of a file within the process; a copy is read from disk.
  const QString copy = dir.filePath("copy.json");
  ASSERT_TRUE(QFile::copy(file, copy));
  UserDefaults defaults(copy);
  EXPECT_EQ(defaults.boolValue("flag"), std::optional<bool>(true));
  EXPECT_EQ(defaults.integerValue("count"), std::optional<std::int64_t>(9007199254740993LL));
  EXPECT_EQ(defaults.doubleValue("ratio"), std::optional<double>(1.0));
  EXPECT_EQ(defaults.integerValue("ratio"), std::nullopt);
  EXPECT_EQ(defaults.stringValue("name"), std::optional<QString>("medium"));
  EXPECT_EQ(defaults.dataValue("blob"), std::optional<QByteArray>(QByteArray("\x00\xff{\"$bytes\"}", 12)));
  const auto list = defaults.arrayValue("list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4);
  EXPECT_EQ((*list)[0].metaType().id(), QMetaType::Bool);
  // The 3 went in as an int and comes back as a 64-bit integer.
  EXPECT_EQ((*list)[1].metaType().id(), QMetaType::LongLong);
  EXPECT_EQ((*list)[2].toString(), "x");
  EXPECT_EQ((*list)[3].toList().value(0).metaType().id(), QMetaType::Double);
  EXPECT_EQ(defaults.stringValue("NSWindow Frame main"), std::optional<QString>("0 0 800 600 0 0 2560 1440"));
  EXPECT_EQ(defaults.allKeys().size(), 7);
}

TEST(UserDefaults, AValueOfAnotherTypeIsNotTheAskedOne) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Vantorel.json");
  {
    UserDefaults defaults(file);
    defaults.setValue("text", QString("true"));
    defaults.setValue("number", 1);
    defaults.setValue("flag", false);
    defaults.setValue("mixed", QVariantList{QString("a"), 2});
    defaults.sync();
  }
  const QString copy = dir.filePath("copy.json");
  ASSERT_TRUE(QFile::copy(file, copy));
  UserDefaults defaults(copy);
  EXPECT_EQ(defaults.boolValue("text"), std::nullopt);
  // The fallback answers here, not the text "true": strings are not converted.
  EXPECT_TRUE(defaults.boolValue("text", true));
  EXPECT_EQ(defaults.boolValue("number"), std::nullopt);
  EXPECT_EQ(defaults.integerValue("flag"), std::nullopt);
  EXPECT_EQ(defaults.stringValue("number"), std::nullopt);
  // A stored integer may be read as a double, but a stored double is not read as an integer, as
  // the ratio above shows.
  EXPECT_EQ(defaults.doubleValue("number"), std::optional<double>(1.0));
  EXPECT_EQ(defaults.dataValue("text"), std::nullopt);
  // One element that is not a string makes the whole array nullopt, not a shorter list.
  EXPECT_EQ(defaults.stringArrayValue("mixed"), std::nullopt);
  EXPECT_EQ(defaults.boolValue("missing"), std::nullopt);
  EXPECT_EQ(defaults.integerValue("missing", 7), 7);
}

TEST(UserDefaults, AFileThatIsNoJsonObjectReadsAsEmpty) {
  QTemporaryDir dir;
  int n = 0;
  // In turn: no JSON at all, valid JSON that is an array, an empty file, and an object with a
  // value left out.
  for (const char* content : {"not json", "[1,2]", "", "{\"a\": }"}) {
    // Each content gets a new name, bad0.json to bad3.json, because QSettings may answer from what
    // it read earlier under the same name.
    const QString file = dir.filePath(QString("bad%1.json").arg(n++));
    std::ofstream(file.toStdString()) << content;
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.allKeys().isEmpty()) << content;
  }
}

}  // namespace
}  // namespace vantorel::app
