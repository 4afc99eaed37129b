/*
 * Tables of inputs and expected results pin down the value helpers of the library: sort order
 * texts, timecodes, sizes, durations, technical details, detail models and related videos. Rows go
 * straight through free functions or static builders, so no fixture is needed. A missing value
 * usually reads as an em dash, while timecodes that cannot be used fall back to 1.
 */
#include "app/library/library_value_types.h"

#include <gtest/gtest.h>

#include "comma_locale.h"
#include "library_fixtures.h"

namespace vantorel::app {
namespace {

using testing::clip;
using Scene = catalogkit::VideoAsset::AIInsights::SceneSegment;

// The match is exact: a trailing space, other letter case or an ASCII arrow gives no order. A text
// that is accepted must also come back unchanged from toRaw.
TEST(DescriptionSortOrder, BuildsOnlyFromItsExactTexts) {
  const std::pair<const char*, std::optional<DescriptionSortOrder>> rows[] = {
      {"Date: Newest", DescriptionSortOrder::dateNewest},
      {"Date: Oldest", DescriptionSortOrder::dateOldest},
      {"Duration: Longest", DescriptionSortOrder::durationLongest},
      {"Duration: Shortest", DescriptionSortOrder::durationShortest},
      {"Name: A \u2192 Z", DescriptionSortOrder::nameAZ},
      {"Name: Z \u2192 A", DescriptionSortOrder::nameZA},
      {"Name: A -> Z", std::nullopt},
      {"name: a \u2192 z", std::nullopt},
      {"Date: Newest ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [raw, order] : rows) {
    EXPECT_EQ(descriptionSortOrderFromRaw(raw), order) << raw;
    if (order) {
      EXPECT_EQ(toRaw(*order), raw);
    }
  }
  EXPECT_EQ(allDescriptionSortOrders().size(), 6u);
  EXPECT_EQ(allDescriptionSortOrders().front(), DescriptionSortOrder::dateNewest);
}

TEST(ParseTimecodeSeconds, ReadsClockTexts) {
  // Empty fields are skipped and the rest are read in base 60: 1::30 is 1 × 60 + 30 = 90, and
  // 1:00:00:00 is 60 × 60 × 60 = 216000. A field may hold a fraction, so 1.5:00 is 90. The result
  // never drops below 1 in these rows, hence 0.5, -5 and 0:00 all give 1.
  const std::pair<const char*, double> rows[] = {
      {"01:05", 65}, {"1:02:03", 3723}, {"1::30", 90}, {"90", 90},   {"0.5", 1},
      {"abc:10", 10}, {"-5", 1},      {"\u2014", 1},  {"", 1},      {"0:00", 1},
      {"00:01", 1},   {"1.5:00", 90}, {"1:00:00:00", 216000}, {":30:", 30},
  };
  for (const auto& [text, seconds] : rows) EXPECT_DOUBLE_EQ(parseTimecodeSeconds(text), seconds) << text;
}

TEST(Formatters, ByteCountsAndDurations) {
  // The unit is picked before rounding: 999,999,999 bytes are below a billion, so they read as
  // 1000 MB and not as 1 GB. Megabytes show up to one decimal and gigabytes up to two, without
  // trailing zeros.
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 MB"},           {500'000, "0.5 MB"},         {1'000'000, "1 MB"},
      {12'345'678, "12.3 MB"}, {999'999'999, "1000 MB"},   {1'000'000'000, "1 GB"},
      {1'234'567'890, "1.23 GB"}, {-4, "0 MB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(formatByteCount(bytes), text) << bytes;

  EXPECT_EQ(clipDurationText(65), "01:05");
  EXPECT_EQ(clipDurationText(3723), "01:02:03");
  EXPECT_EQ(clipDurationText(3599.4), "59:59");
  EXPECT_EQ(clipDurationText(std::nullopt), "\u2014");
  EXPECT_EQ(clipDurationText(-1), "\u2014");
  EXPECT_EQ(formatPositionalDuration(65, DurationFields::hoursMinutesSeconds), "00:01:05");
}

TEST(TechnicalDetails, Texts) {
  using T = TechnicalDetails;
  // Fractions of a pixel are cut off, so 1920.9 reads as 1920. A size just short of 720p gets no
  // label, and a zero side makes the whole size unknown.
  const std::pair<std::optional<catalogkit::Size>, const char*> resolutions[] = {
      {catalogkit::Size{3840, 2160}, "3840 \u00D7 2160 (4K)"},
      {catalogkit::Size{2560, 1440}, "2560 \u00D7 1440 (2K)"},
      {catalogkit::Size{1920.9, 1080}, "1920 \u00D7 1080 (1080p)"},
      {catalogkit::Size{1280, 720}, "1280 \u00D7 720 (720p)"},
      {catalogkit::Size{1278, 719}, "1278 \u00D7 719"},
      {catalogkit::Size{0, 1080}, "\u2014"},
      {std::nullopt, "\u2014"},
  };
  for (const auto& [size, text] : resolutions) EXPECT_EQ(T::resolutionText(size), text);

  // A rate very near a whole number loses its decimals: 30.02 is 0.02 away and reads as 30, while
  // 29.97 is 0.03 away and keeps them.
  const std::pair<std::optional<double>, const char*> rates[] = {
      {30.02, "30 fps"}, {29.97, "29.97 fps"}, {24, "24 fps"}, {0, "\u2014"}, {std::nullopt, "\u2014"}};
  for (const auto& [rate, text] : rates) EXPECT_EQ(T::frameRateText(rate), text);

  const std::pair<std::optional<std::string>, const char*> codecs[] = {
      {" HVC1 ", "H.265/HEVC"}, {"avc1", "H.264"}, {"apch", "Apple ProRes 422 HQ"},
      {"mp4v", "mp4v"},         {std::nullopt, "\u2014"}};
  for (const auto& [codec, text] : codecs) EXPECT_EQ(T::codecText(codec), text);

  const T details = T::of(clip({.file = "/footage/day 1/a.mov"}));
  EXPECT_EQ(details.bitrate, "\u2014");
  EXPECT_EQ(details.audio, "\u2014");
  EXPECT_EQ(details.filePath, "/footage/day 1");
  EXPECT_EQ(details.cameraModel, "\u2014");
}

// A desktop under de_DE puts a comma in printf's decimals; the texts keep their point.
TEST(Formatters, NumbersIgnoreTheDesktopLocale) {
  testing::CommaDecimalLocale german;
  if (!german.active()) GTEST_SKIP() << "no comma-decimal locale can be had here";
  // The texts are made while this array is filled, so it has to come after the locale object to be
  // formatted under it.
  const std::pair<std::string, const char*> rows[] = {
      {formatByteCount(1'000'000'000), "1 GB"},
      {formatByteCount(1'234'567'890), "1.23 GB"},
      {formatByteCount(12'345'678), "12.3 MB"},
      {TechnicalDetails::frameRateText(29.97), "29.97 fps"},
      {TechnicalDetails::frameRateText(23.976), "23.98 fps"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(text, expected);
}

TEST(VideoDetailModel, KeepsScenesInsideTheClip) {
  // Against a length of 60, an end at 60.4 is tolerated and one at 60.6 is not. A scene whose
  // start equals its end is dropped.
  const std::vector<Scene> scenes{{55, 60.4, "in", "", {}, {}},
                                  {55, 60.6, "past the end", "", {}, {}},
                                  {30, 30, "empty", "", {}, {}},
                                  {0, 1.5, "short", "", {}, {}}};
  const auto titles = [](const std::vector<VideoDetailModel::SceneSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.title);
    return out;
  };
  EXPECT_EQ(titles(VideoDetailModel::segmentsWithin(scenes, 60)), (std::vector<std::string>{"in", "short"}));
  // Without a duration only the scene ending at 1.5 survives, in line with the total of 1 second
  // that the model reports below.
  EXPECT_EQ(titles(VideoDetailModel::segmentsWithin(scenes, std::nullopt)), (std::vector<std::string>{"short"}));

  auto noDuration = clip({.summary = ""});
  const VideoDetailModel model = VideoDetailModel::of(noDuration);
  EXPECT_EQ(model.duration, "\u2014");
  EXPECT_DOUBLE_EQ(model.totalDurationSeconds, 1);
  EXPECT_EQ(model.description, "No description available yet.");
  EXPECT_EQ(model.size, "\u2014");  // no such file
  EXPECT_EQ(VideoDetailModel::of(clip({.summary = " "})).description, " ");
}

TEST(RelatedVideos, MostSharedThenLongestAtMostSix) {
  auto self = clip({.file = "/f/self.mov", .tags = {"Harbour", "dawn", "boats"}, .duration = 5});
  std::vector<catalogkit::VideoAsset> all{self};
  // Shared tags are compared without case and count first, so three.mov leads although it has no
  // duration. With one shared tag, 30, 10 and 3 seconds follow in that order, then the clips
  // without a duration. one-none and one-tie are equal, so list order decides and the limit of six
  // cuts off one-tie.
  const struct {
    const char* file;
    std::vector<std::string> tags;
    std::optional<double> duration;
  } others[] = {
      {"/f/one-short.mov", {"harbour"}, 3},
      {"/f/one-long.mov", {"HARBOUR"}, 30},
      {"/f/two.mov", {"dawn", "boats"}, 1},
      {"/f/three.mov", {"boats", "dawn", "harbour"}, std::nullopt},
      {"/f/none.mov", {"city"}, 100},
      {"/f/padded.mov", {" harbour"}, 100},  // tags match whole, untrimmed
      {"/f/one-mid.mov", {"dawn"}, 10},
      {"/f/one-none.mov", {"boats"}, std::nullopt},
      {"/f/one-tie.mov", {"boats"}, std::nullopt},
  };
  for (const auto& o : others) all.push_back(clip({.file = o.file, .tags = o.tags, .duration = o.duration}));
  std::vector<std::string> names;
  for (const RelatedVideo& r : relatedVideos(self, all)) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"three.mov", "two.mov", "one-long.mov", "one-mid.mov",
                                             "one-short.mov", "one-none.mov"}));
  const auto related = relatedVideos(self, all);
  // A missing duration reads as zero here, not as the em dash of clipDurationText.
  EXPECT_EQ(related[0].duration, "00:00:00");
  EXPECT_EQ(related[2].duration, "00:00:30");
  EXPECT_TRUE(relatedVideos(clip({}), all).empty());
}

}  // namespace
}  // namespace vantorel::app
