#include "catalogkit/describe/metadata_extractor.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_media.h"
#include "media_fixtures.h"
#include "platform/media/metadata_keys.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using media::MediaTime;
using media::MetadataItem;
using media::testing::TempDir;
using testing::CaptureCall;
using testing::FakeAsset;
using testing::FakeOpener;

long long epochSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

MetadataItem item(std::string keySpace, std::string key, std::optional<std::string> value,
                  std::optional<std::string> common = std::nullopt) {
  MetadataItem i;
  i.keySpace = std::move(keySpace);
  i.identifier = i.keySpace + "/" + key;
  i.key = std::move(key);
  i.stringValue = std::move(value);
  i.commonKey = std::move(common);
  return i;
}

TEST(MetadataExtractor, TaggedQuickTimeClip) {
  TempDir dir;
  const auto plain = media::testing::makePatternClip(dir / "plain.mov", 2.0);
  const auto tagged = dir / "tagged.mov";
  media::testing::ffmpeg({"-i", plain.string(), "-c", "copy", "-metadata", "make=Acme", "-metadata", "model=X100",
                          "-metadata", "location=+48.8584+002.2945+035.000/", "-metadata",
                          "date=2024-03-01T10:20:30Z", tagged.string()});
  const auto meta = MetadataExtractor().extractMetadata(tagged);
  EXPECT_NEAR(meta.duration.value(), 2.0, 1e-3);
  EXPECT_EQ(meta.cameraModel, "Acme X100");
  ASSERT_TRUE(meta.location.has_value());
  EXPECT_DOUBLE_EQ(meta.location->latitude, 48.8584);
  EXPECT_DOUBLE_EQ(meta.location->longitude, 2.2945);
  EXPECT_EQ(epochSeconds(meta.creationDate.value()), 1709288430);
  EXPECT_EQ(meta.frameRate, 25.0);
  EXPECT_EQ(meta.resolution, (Size{320, 240}));
  EXPECT_EQ(meta.codec, "avc1");
  EXPECT_EQ(meta.rawMetadata.at("\xC2\xA9mak"), "Acme");
  EXPECT_EQ(meta.rawMetadata.at("\xC2\xA9xyz"), "+48.8584+002.2945+035.000/");
  EXPECT_EQ(meta.rawMetadata.count("major_brand"), 0u);
}

// A transport stream's duration and its duration probe run on the clip's own timeline: the
// probe's answers are those for the MP4 of the same pictures (2 s), wherever the stream's clock
// starts.
TEST(MetadataExtractor, TransportStreamsOnTheClipTimeline) {
  TempDir dir;
  const auto mp4 = media::testing::makePatternClip(dir / "clip.mp4", 2.0, "320x240", "medium", true);
  const auto reference = media::openAsset(mp4);
  for (const auto& clip : {media::testing::remuxCopy(mp4, dir / "default.ts"),
                           media::testing::remuxCopy(mp4, dir / "disc.m2ts"),
                           media::testing::remuxCopy(mp4, dir / "offset.ts", {"-output_ts_offset", "600"})}) {
    SCOPED_TRACE(clip.filename().string());
    EXPECT_NEAR(MetadataExtractor().extractMetadata(clip).duration.value(), 2.0, 0.05);
    const auto asset = media::openAsset(clip);
    // A 5 s or 10 s claim for the 2 s clip is not confirmed; a 1.9 s claim is, by a frame at 1 s.
    const struct {
      double shorter, longer;
      bool confirmed;
    } rows[] = {{1.0, 5.0, false}, {0.2, 10.0, false}, {0.5, 1.9, true}};
    for (const auto& r : rows) {
      SCOPED_TRACE(r.longer);
      EXPECT_EQ(MetadataExtractor::confirmsLongerDuration(*reference, r.shorter, r.longer), r.confirmed);
      EXPECT_EQ(MetadataExtractor::confirmsLongerDuration(*asset, r.shorter, r.longer), r.confirmed);
    }
  }
}

TEST(MetadataExtractor, RotatedClipReportsTheShownSize) {
  TempDir dir;
  const auto meta = MetadataExtractor().extractMetadata(media::testing::makeRotatedClip(dir / "r.mov", 90));
  EXPECT_EQ(meta.resolution, (Size{240, 320}));
}

TEST(MetadataExtractor, AudioOnlyFileKeepsItsTags) {
  TempDir dir;
  const auto sine = media::testing::makeAudioOnly(dir / "sine.m4a");
  const auto tagged = dir / "voice.mov";
  media::testing::ffmpeg({"-i", sine.string(), "-c", "copy", "-metadata", "model=Recorder 2", "-metadata",
                          "location=-33.8568+151.2153/", tagged.string()});
  const auto meta = MetadataExtractor().extractMetadata(tagged);
  EXPECT_FALSE(meta.resolution.has_value());
  EXPECT_FALSE(meta.frameRate.has_value());
  EXPECT_FALSE(meta.codec.has_value());
  EXPECT_NEAR(meta.duration.value(), 2.0, 0.05);
  EXPECT_EQ(meta.cameraModel, "Recorder 2");
  ASSERT_TRUE(meta.location.has_value());
  EXPECT_DOUBLE_EQ(meta.location->latitude, -33.8568);
  EXPECT_FALSE(meta.rawMetadata.empty());
}

TEST(MetadataExtractor, FileTimeWhenNoCreationDateItem) {
  TempDir dir;
  const auto clip = media::testing::makePatternClip(dir / "plain.mp4", 1.0, "64x48");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(clip, when);
  const auto meta = MetadataExtractor().extractMetadata(clip);
  ASSERT_TRUE(meta.creationDate.has_value());
  const auto expected = std::chrono::file_clock::to_sys(when);
  EXPECT_EQ(epochSeconds(*meta.creationDate), epochSeconds(std::chrono::time_point_cast<TimePoint::duration>(expected)));
}

TEST(MetadataExtractor, UnreadableFilesFail) {
  TempDir dir;
  std::ofstream(dir / "notes.mov") << "plain text\n";
  const auto full = media::testing::makePatternClip(dir / "full.mp4", 2.0);
  const auto cut = media::testing::truncateCopy(full, dir / "cut.mp4", fs::file_size(full) / 2);
  for (const fs::path& p : {dir / "notes.mov", cut}) {
    try {
      MetadataExtractor().extractMetadata(p);
      ADD_FAILURE() << p;
    } catch (const MetadataExtractor::MetadataError& e) {
      EXPECT_EQ(e.kind(), MetadataExtractor::MetadataError::Kind::assetUnavailable);
      EXPECT_EQ(std::string(e.what()), "Unable to load media asset for " + p.string());
    }
  }
  // A missing file is the media layer's own error.
  try {
    MetadataExtractor().extractMetadata(dir / "gone.mov");
    ADD_FAILURE();
  } catch (const media::MediaError& e) {
    EXPECT_EQ(e.code(), media::MediaError::Code::noSuchFile);
  }
  // Opened, but nothing in it can be decoded.
  media::AssetInfo info;
  info.readable = false;
  auto asset = std::make_shared<FakeAsset>("/footage/odd.mov", info);
  try {
    MetadataExtractor(std::make_shared<FakeOpener>(asset)).extractMetadata("/footage/odd.mov");
    ADD_FAILURE();
  } catch (const MetadataExtractor::MetadataError& e) {
    EXPECT_STREQ(e.what(), "Unable to load media asset for /footage/odd.mov");
  }
}

TEST(MetadataExtractor, CameraModelRules) {
  using Items = std::vector<MetadataItem>;
  struct Row {
    const char* name;
    Items items;
    std::optional<std::string> expected;
  } rows[] = {
      {"make and model", {item("udta", "\xC2\xA9mak", "Acme"), item("udta", "\xC2\xA9mod", "X100")}, "Acme X100"},
      {"model names the make",
       {item("udta", "\xC2\xA9mak", "Acme"), item("udta", "\xC2\xA9mod", "ACME X100")},
       "ACME X100"},
      {"blank make ignored", {item("udta", "\xC2\xA9mak", "  \n "), item("udta", "\xC2\xA9mod", " X100 ")}, "X100"},
      {"software alone", {item("mdta", "com.apple.quicktime.software", "17.2.1", "software")}, "17.2.1"},
      // What wrote the file is no camera.
      {"FFmpeg's muxer tag", {item("udta", "\xC2\xA9swr", "Lavf59.27.100", "software")}, std::nullopt},
      {"FFmpeg's encoder tag", {item("itsk", "\xC2\xA9too", "Lavc60.3.100 libx264", "software")}, std::nullopt},
      {"a transcoder", {item("udta", "\xC2\xA9swr", "HandBrake 1.6.1 2023012300", "software")}, std::nullopt},
      {"an encoder tag then the phone's software",
       {item("udta", "\xC2\xA9swr", "Lavf60.16.100", "software"),
        item("mdta", "com.apple.quicktime.software", "17.2.1", "software")},
       "17.2.1"},
      {"manufacturer", {item("mdta", "com.android.manufacturer", "Google"), item("mdta", "com.android.model", "Pixel 8")},
       "Google Pixel 8"},
      {"first make wins",
       {item("mdta", "com.apple.quicktime.make", "Apple"), item("udta", "\xC2\xA9mak", "Other"),
        item("mdta", "com.apple.quicktime.model", "iPhone 12")},
       "Apple iPhone 12"},
      {"nothing", {item("udta", "\xC2\xA9nam", "Holiday")}, std::nullopt},
      {"no items", {}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(MetadataExtractor::extractCameraModel(r.items), r.expected) << r.name;
}

// The items libavformat makes of real phone files, through the whole extraction rules.
TEST(MetadataExtractor, RealPhoneHeaders) {
  const auto iphone = media::metadataItemsFromFfmpeg(
      {{"major_brand", "qt  "},
       {"creation_time", "2020-05-14T20:12:55.000000Z"},
       {"com.apple.quicktime.make", "Apple"},
       {"com.apple.quicktime.model", "iPhone 8"},
       {"com.apple.quicktime.software", "13.4.1"},
       {"com.apple.quicktime.creationdate", "2020-05-14T15:12:01-0500"}},
      media::ContainerFamily::quickTime);
  EXPECT_EQ(MetadataExtractor::extractCameraModel(iphone), "Apple iPhone 8");
  const auto pixel = media::metadataItemsFromFfmpeg({{"location", "+9.2504-83.7465/"},
                                                     {"location-eng", "+9.2504-83.7465/"},
                                                     {"com.android.model", "Pixel 8"},
                                                     {"com.android.manufacturer", "Google"}},
                                                    media::ContainerFamily::mp4);
  EXPECT_EQ(MetadataExtractor::extractCameraModel(pixel), "Google Pixel 8");
  const auto where = MetadataExtractor::extractLocation(pixel);
  ASSERT_TRUE(where.has_value());
  EXPECT_DOUBLE_EQ(where->latitude, 9.2504);
  EXPECT_DOUBLE_EQ(where->longitude, -83.7465);
}

TEST(MetadataExtractor, LocationSearchOrder) {
  const auto qtLocation = [](std::optional<std::string> v) {
    return item("mdta", "com.apple.quicktime.location.ISO6709", std::move(v), "location");
  };
  using Items = std::vector<MetadataItem>;
  struct Row {
    const char* name;
    Items items;
    std::optional<double> latitude;
  } rows[] = {
      {"QuickTime metadata first", {item("udta", "\xC2\xA9xyz", "+10+20/"), qtLocation("+1+2/")}, 1},
      {"unparsable QuickTime text falls through", {qtLocation("somewhere"), item("udta", "\xC2\xA9xyz", "+10+20/")}, 10},
      {"only the first match of each search", {item("udta", "\xC2\xA9xyz", "bad"), item("udta", "\xC2\xA9xyz", "+3+4/")},
       std::nullopt},
      {"common key elsewhere", {item("itsk", "loc", "+5-6/", "location")}, 5},
      {"none", {item("udta", "\xC2\xA9nam", "+7+8/")}, std::nullopt},
  };
  for (const auto& r : rows) {
    const auto c = MetadataExtractor::extractLocation(r.items);
    EXPECT_EQ(c.has_value(), r.latitude.has_value()) << r.name;
    if (c && r.latitude) {
      EXPECT_DOUBLE_EQ(c->latitude, *r.latitude) << r.name;
    }
  }
}

TEST(MetadataExtractor, RawDictionary) {
  MetadataItem data;
  data.keySpace = "mdta";
  data.key = std::string("com.example.blob");
  data.dataValue = std::vector<std::uint8_t>{0x00, 0xFF, 0x10, 0x41};
  MetadataItem number;
  number.keySpace = "mdta";
  number.key = std::int64_t{1};
  number.numberValue = 29.97;
  MetadataItem whole;
  whole.keySpace = "mdta";
  whole.identifier = "mdta/com.example.count";
  whole.numberValue = 3.0;
  MetadataItem keyless;
  keyless.keySpace = "mdta";
  keyless.stringValue = "lost";
  MetadataItem valueless = item("udta", "\xC2\xA9nam", std::nullopt);
  const std::vector<MetadataItem> items = {item("udta", "\xC2\xA9mak", "First"), data,     number, whole,
                                           keyless, valueless, item("udta", "\xC2\xA9mak", "Second")};
  const auto raw = MetadataExtractor::rawMetadata(items);
  EXPECT_EQ(raw, (std::map<std::string, std::string>{{"\xC2\xA9mak", "Second"},
                                                     {"com.example.blob", "AP8QQQ=="},
                                                     {"1", "29.97"},
                                                     {"mdta/com.example.count", "3"}}));
}

TEST(MetadataExtractor, FourCharCodes) {
  EXPECT_EQ(MetadataExtractor::fourCharCodeString(0x61766331), "avc1");
  EXPECT_EQ(MetadataExtractor::fourCharCodeString(0x68766331), "hvc1");
  EXPECT_EQ(MetadataExtractor::fourCharCodeString(0x61760000), "av");
  EXPECT_EQ(MetadataExtractor::fourCharCodeString(0x61007631), "a");
  EXPECT_EQ(MetadataExtractor::fourCharCodeString(0), "");
  EXPECT_EQ(MetadataExtractor::fourCharCodeString(0xA978797A), "\xC2\xA9xyz");
}

struct DurationRow {
  const char* name;
  std::optional<double> assetSeconds;  // none: not numeric
  double trackSeconds;
  std::optional<double> probeActual;  // the frame time the probe gets; none: the probe fails
  std::optional<double> expected;
  std::size_t probes;
};

TEST(MetadataExtractor, DurationRules) {
  const DurationRow rows[] = {
      {"agreeing", 10.0, 10.0, std::nullopt, 10.0, 0},
      {"exactly three times: no probe", 30.0, 10.0, std::nullopt, 30.0, 0},
      {"probe confirms the longer", 600.0, 100.0, 125.0, 600.0, 1},
      {"probe lands early", 600.0, 100.0, 110.0, 100.0, 1},
      {"probe fails", 600.0, 100.0, std::nullopt, 100.0, 1},
      {"track longer than container", 5.0, 60.0, 30.0, 60.0, 1},
      {"container not numeric", std::nullopt, 12.5, std::nullopt, 12.5, 0},
      {"neither", std::nullopt, 0.0, std::nullopt, std::nullopt, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    media::AssetInfo info;
    info.readable = true;
    if (r.assetSeconds) info.duration = MediaTime::fromSeconds(*r.assetSeconds, 600);
    info.tracks = {testing::videoTrack(1920, 1080, 29.97f, 0, r.trackSeconds)};
    auto asset = std::make_shared<FakeAsset>("/footage/clip.mov", info, [&](const CaptureCall&) {
      if (!r.probeActual) throw media::MediaError(media::MediaError::Code::frameUnavailable, "none");
      return media::ImageGenerator::Capture{media::RgbaImage::filled(8, 8, 0, 0, 0),
                                            MediaTime::fromSeconds(*r.probeActual, 600)};
    });
    const auto meta = MetadataExtractor(std::make_shared<FakeOpener>(asset)).extractMetadata("/footage/clip.mov");
    EXPECT_EQ(meta.duration, r.expected);
    const auto& calls = asset->captures()->calls;
    ASSERT_EQ(calls.size(), r.probes);
    if (!calls.empty()) {
      const double shorter = std::min(*r.assetSeconds, r.trackSeconds);
      const double longer = std::max(*r.assetSeconds, r.trackSeconds);
      EXPECT_NEAR(calls[0].requested, std::min((shorter + longer) / 2, shorter + 30), 1e-3);
      EXPECT_EQ(calls[0].before, 2.0);
      EXPECT_EQ(calls[0].after, 2.0);
      EXPECT_FALSE(calls[0].appliesTransform);
    }
    EXPECT_EQ(meta.frameRate, 29.969999313354492);
  }
}

TEST(MetadataExtractor, FrameRateZeroAndQuarterTurnFromFakes) {
  media::AssetInfo info;
  info.readable = true;
  info.duration = MediaTime::fromSeconds(4, 600);
  auto track = testing::videoTrack(1920, 1080, 0.0f, 0, 4);
  track.preferredTransform = {0, 1, -1, 0, 1080, 0};
  track.formatDescriptions.clear();
  info.tracks = {track};
  auto asset = std::make_shared<FakeAsset>("/footage/clip.mov", info);
  const auto meta = MetadataExtractor(std::make_shared<FakeOpener>(asset)).extractMetadata("/footage/clip.mov");
  EXPECT_FALSE(meta.frameRate.has_value());
  EXPECT_EQ(meta.resolution, (Size{1080, 1920}));
  EXPECT_FALSE(meta.codec.has_value());
}

}  // namespace
}  // namespace vantorel::catalogkit
