/*
 * Reads ExportConfiguration back from a fresh UserDefaults file and checks what stored values turn
 * into. Most tests share one path: setValue puts a raw QVariant under a key, current() builds a
 * new record from the store, and the record's fields and derived values are compared. A value that
 * is unknown, out of range or of the wrong type has to give that field's default, not an error.
 * The last test needs no store and pins the raw texts, order and hashes of the cases.
 */
#include "app/export/export_configuration.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "app/shell/user_defaults.h"

namespace vantorel::app {
namespace {

using Codec = ExportConfiguration::Codec;
using Resolution = ExportConfiguration::Resolution;

class ExportConfigurationTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Must stay declared after dir: members are built in order, and this initializer takes its path
  // from dir.
  UserDefaults defaults{dir.filePath("Vantorel.json")};
};

TEST_F(ExportConfigurationTest, NothingStoredGivesTheDefaults) {
  const ExportConfiguration c = ExportConfiguration::current(defaults);
  EXPECT_EQ(c.codec, Codec::h264);
  EXPECT_EQ(c.bitrateKbps, 20000);
  EXPECT_EQ(c.resolution, Resolution::original);
  EXPECT_EQ(c.customMaxDimension, 1920);
  EXPECT_TRUE(c.includeAudio);
  // customMaxDimension already holds 1920 at this point, yet no limit applies, because the
  // resolution is original.
  EXPECT_EQ(c.maxDimension(), std::nullopt);
}

// A stored text has to equal a raw text exactly. Different letter case, a trailing blank or a
// shortened name falls back to h264, and so does a number.
TEST_F(ExportConfigurationTest, CodecTextsMatchExactly) {
  const struct {
    QVariant stored;
    Codec codec;
    const char* extension;
  } cases[] = {
      {QString("prores_4444"), Codec::prores4444, "mov"},
      {QString("prores_422hq"), Codec::prores422HQ, "mov"},
      {QString("prores_422"), Codec::prores422, "mov"},
      {QString("h265"), Codec::h265, "mp4"},
      {QString("av1"), Codec::av1, "mp4"},
      {QString("prores_4444 "), Codec::h264, "mp4"},  // a trailing blank is no match
      {QString("H265"), Codec::h264, "mp4"},
      {QString("prores"), Codec::h264, "mp4"},
      {QVariant(3), Codec::h264, "mp4"},  // not a text
  };
  for (const auto& k : cases) {
    defaults.setValue(ExportConfiguration::kCodecKey, k.stored);
    const ExportConfiguration c = ExportConfiguration::current(defaults);
    EXPECT_EQ(c.codec.rawValue(), k.codec.rawValue()) << k.stored.toString().toStdString();
    EXPECT_EQ(c.codec.fileExtension(), k.extension) << k.stored.toString().toStdString();
  }
}

// The check for above zero comes before truncation, so 15000.9 gives 15000 and 0.5 gives 0, while
// 0 and -500 give 20000. A value too large for std::int64_t, such as 1e300, must be caught before
// the conversion, which would be undefined. The qint64 maximum rounds up to 2^63, one past the
// range; 4000000000000000000 is exact as a double and comes back unchanged.
TEST_F(ExportConfigurationTest, NumbersAreTruncatedWhenAboveZeroElseTheDefault) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    QVariant stored;
    std::int64_t bitrate;
  } cases[] = {
      {QVariant(0), 20000},
      {QVariant(-500), 20000},
      {QVariant(0.5), 0},  // above 0 before truncation: kept as the Part says
      {QVariant(15000.9), 15000},
      {QVariant(inf), 20000},
      {QVariant(-inf), 20000},
      {QVariant(std::nan("")), 20000},
      {QVariant(1e300), 20000},
      {QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max()), 20000},  // 2^63 as a double
      {QVariant::fromValue<qint64>(4000000000000000000LL), 4000000000000000000LL},
      {QVariant(QString("30000")), 20000},
  };
  for (const auto& k : cases) {
    defaults.setValue(ExportConfiguration::kBitrateKey, k.stored);
    EXPECT_EQ(ExportConfiguration::current(defaults).bitrateKbps, k.bitrate) << k.stored.toString().toStdString();
  }
}

// The field keeps the truncated number, and maxDimension() rounds it down to even with a floor of
// two. So 1001.7 is kept as 1001 and gives 1000, while 1 would round down to 0 and gives 2.
TEST_F(ExportConfigurationTest, CustomLimitIsEvenAndAtLeastTwo) {
  defaults.setValue(ExportConfiguration::kResolutionKey, QString("custom"));
  const struct {
    QVariant stored;
    std::int64_t field;
    std::int64_t limit;
  } cases[] = {
      {QVariant(1081), 1081, 1080},
      {QVariant(1), 1, 2},
      {QVariant(0), 1920, 1920},
      {QVariant(1001.7), 1001, 1000},
      {QVariant(std::numeric_limits<double>::infinity()), 1920, 1920},
  };
  for (const auto& k : cases) {
    defaults.setValue(ExportConfiguration::kCustomMaxDimensionKey, k.stored);
    const ExportConfiguration c = ExportConfiguration::current(defaults);
    EXPECT_EQ(c.resolution, Resolution::custom);
    EXPECT_EQ(c.customMaxDimension, k.field) << k.stored.toString().toStdString();
    EXPECT_EQ(c.maxDimension(), k.limit) << k.stored.toString().toStdString();
  }
  const struct {
    const char* stored;
    Resolution resolution;
    std::optional<std::int64_t> limit;
  } named[] = {{"cap1080p", Resolution::cap1080p, 1920},
               {"cap720p", Resolution::cap720p, 1280},
               {"original", Resolution::original, std::nullopt},
               {"Cap720p", Resolution::original, std::nullopt}};
  // The last custom limit is still stored during these rows; the named resolutions have to ignore
  // it and give their own limit or none.
  for (const auto& k : named) {
    defaults.setValue(ExportConfiguration::kResolutionKey, QString(k.stored));
    const ExportConfiguration c = ExportConfiguration::current(defaults);
    EXPECT_EQ(c.resolution, k.resolution) << k.stored;
    EXPECT_EQ(c.maxDimension(), k.limit) << k.stored;
  }
}

// QVariant's own toBool() would turn 0 and the text "false" into false, so the stored type has to
// be checked before the value.
TEST_F(ExportConfigurationTest, OnlyAStoredBooleanTurnsAudioOff) {
  const struct {
    QVariant stored;
    bool on;
  } cases[] = {
      {QVariant(false), false},
      {QVariant(true), true},
      {QVariant(QString("false")), true},
      {QVariant(0), true},
      {QVariant(QDateTime::fromSecsSinceEpoch(0)), true},
  };
  for (const auto& k : cases) {
    defaults.setValue(ExportConfiguration::kIncludeAudioKey, k.stored);
    EXPECT_EQ(ExportConfiguration::current(defaults).includeAudio, k.on) << k.stored.toString().toStdString();
  }
}

TEST_F(ExportConfigurationTest, ARecordReadEarlierKeepsItsValuesAndNothingIsWrittenBack) {
  defaults.setValue(ExportConfiguration::kCodecKey, QString("h265"));
  const ExportConfiguration first = ExportConfiguration::current(defaults);
  defaults.setValue(ExportConfiguration::kCodecKey, QString("prores_422"));
  defaults.setValue(ExportConfiguration::kBitrateKey, QVariant(-1));
  const ExportConfiguration second = ExportConfiguration::current(defaults);
  EXPECT_EQ(first.codec, Codec::h265);
  EXPECT_EQ(second.codec, Codec::prores422);
  // The record replaces -1 with the default bitrate, but the store still holds -1: current() only
  // reads.
  EXPECT_EQ(defaults.value(ExportConfiguration::kBitrateKey).toInt(), -1);
}

// Stored settings are matched against these raw texts, so renaming one would turn a setting saved
// earlier into the default.
TEST(ExportConfigurationCases, CasesKeepTheirOrderRawTextsAndHashes) {
  std::vector<std::string> raws;
  for (Codec c : Codec::allCases()) {
    raws.push_back(c.rawValue());
    EXPECT_EQ(Codec::fromRaw(c.rawValue()), c);
    EXPECT_EQ(c.id(), c.rawValue());
  }
  EXPECT_EQ(raws, (std::vector<std::string>{"h264", "h265", "av1", "prores_422", "prores_422hq", "prores_4444"}));
  std::vector<std::string> resolutions;
  for (Resolution r : Resolution::allCases()) resolutions.push_back(r.rawValue());
  EXPECT_EQ(resolutions, (std::vector<std::string>{"original", "cap1080p", "cap720p", "custom"}));
  EXPECT_EQ(Resolution::fromRaw("custom "), std::nullopt);
  // Six entries survive only if equality tells the cases apart; a clash of hashes alone would not
  // drop one.
  const std::unordered_set<Codec> set(Codec::allCases().begin(), Codec::allCases().end());
  EXPECT_EQ(set.size(), 6u);
  EXPECT_EQ(std::hash<Codec>()(Codec::av1), std::hash<std::string>()("av1"));
}

}  // namespace
}  // namespace vantorel::app
