// The range transcoder checked by ffprobe and ffmpeg: container, stream, length, header
// placement, the picture at the stretch's start, render sizes, rotation and the session's status.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/media/media_error.h"
#include "platform/media/range_export.h"

namespace vantorel::media {
namespace {

using testing::TempDir;
using json = nlohmann::json;

// The second value is a length, not an end: range(3, 3) covers 3 s up to 6 s.
MediaTimeRange range(double start, double duration) {
  return {MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(duration, 600)};
}

// The four-character types of the file's top-level boxes, in file order.
std::vector<std::string> topLevelBoxes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> types;
  // Each turn reads one box header and jumps over the content, so the cost does not grow with the
  // size of the picture data. The loop ends when fewer than 8 bytes are left; a file that cannot
  // be opened gives an empty list.
  for (;;) {
    unsigned char h[16];
    if (!in.read(reinterpret_cast<char*>(h), 8)) break;
    // The size is big-endian and counts the header too: the bytes 00 00 00 20 give 32, so 24 more
    // bytes are skipped after the 8 already read.
    std::uint64_t size = (std::uint64_t{h[0]} << 24) | (std::uint64_t{h[1]} << 16) | (std::uint64_t{h[2]} << 8) | h[3];
    // Stored before the size is judged, so a last box of open length is still listed.
    types.emplace_back(reinterpret_cast<char*>(h + 4), 4);
    std::uint64_t header = 8;
    // A size of 1 says that the real size follows the type as 64 bits, which makes the header 16
    // bytes long.
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(h + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
      header = 16;
    }
    if (size == 0) break;  // to the end of the file
    // A size smaller than its own header would wrap round in the unsigned subtraction below.
    if (size < header) break;
    in.seekg(static_cast<std::streamoff>(size - header), std::ios::cur);
  }
  return types;
}

double meanAbsDiff(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  // Pictures of different sizes, or empty ones, get a huge difference, so that an upper limit
  // cannot pass by accident. For equal sizes, {10, 20} against {12, 26} gives (2 + 6) / 2 = 4.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return sum / static_cast<double>(a.size());
}

json probe(const std::filesystem::path& file) { return json::parse(testing::ffprobeJson(file)); }

// The source clip is made once for the whole suite and shared by its tests. Outputs go into the
// same folder, so a new test needs file names that do not clash with the others.
class RangeExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // A moving pattern with a tone: 25 fps, a key frame every second.
    source_ = testing::makePatternClip(*dir_ / "pattern.mp4", 10.0, "320x240", "medium", true);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static std::filesystem::path source_;
};
TempDir* RangeExportTest::dir_ = nullptr;
std::filesystem::path RangeExportTest::source_;

TEST_F(RangeExportTest, StretchBecomesAFastStartH264MovieWithoutAudio) {
  const auto out = *dir_ / "three-to-six.mp4";
  RangeExportSession session(source_, range(3, 3), {});
  session.exportTo(out);
  EXPECT_EQ(session.status(), RangeExportSession::Status::completed);
  EXPECT_EQ(session.error(), nullptr);

  const json p = probe(out);
  EXPECT_NE(p["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
  // The source has a tone, so a single stream shows that the sound was dropped. The lines below
  // index that stream, hence the assertion.
  ASSERT_EQ(p["streams"].size(), 1u);
  EXPECT_EQ(p["streams"][0]["codec_type"], "video");
  EXPECT_EQ(p["streams"][0]["codec_name"], "h264");
  EXPECT_EQ(p["streams"][0]["width"], 320);
  EXPECT_EQ(p["streams"][0]["height"], 240);
  EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()), 3.0, 0.05);
  const auto boxes = topLevelBoxes(out);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  // A missing mdat would be end(), and the order check below would then pass for any moov.
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);

  // The timeline starts at 0 with the picture shown at 3 s; the last one is the one before 6 s.
  const auto first = testing::ffmpegFrameRgbaAtIndex(out, 0);
  // At 25 fps the picture shown at 3 s has index 3 x 25 = 75.
  EXPECT_LT(meanAbsDiff(first, testing::ffmpegFrameRgbaAtIndex(source_, 75)), 4.0);
  // Neighbouring pictures of the pattern are much alike, so the limit above might let a start one
  // picture early through. Picture 74 has to differ clearly more than picture 75 does.
  EXPECT_GT(meanAbsDiff(first, testing::ffmpegFrameRgbaAtIndex(source_, 74)),
            meanAbsDiff(first, testing::ffmpegFrameRgbaAtIndex(source_, 75)) + 2.0);
  // Three seconds hold 75 pictures, 0 to 74, and the last one is source picture 75 + 74 = 149.
  EXPECT_LT(meanAbsDiff(testing::ffmpegFrameRgbaAtIndex(out, 74), testing::ffmpegFrameRgbaAtIndex(source_, 149)), 4.0);
}

TEST_F(RangeExportTest, RenderSizeRunsAtThirtyFramesPerSecond) {
  const auto out = *dir_ / "render.mp4";
  RangeExportSession::Settings settings;
  settings.renderSize = Size{160, 120};
  RangeExportSession session(source_, range(2, 2), settings);
  session.exportTo(out);
  const json s = probe(out)["streams"][0];
  EXPECT_EQ(s["width"], 160);
  EXPECT_EQ(s["height"], 120);
  EXPECT_EQ(s["r_frame_rate"], "30/1");
  // 2 s at 30 fps make 60 pictures, although the source has only 50 for that stretch. ffprobe
  // gives this count as a string.
  EXPECT_EQ(std::stoi(s["nb_frames"].get<std::string>()), 60);
  EXPECT_NEAR(std::stod(probe(out)["format"]["duration"].get<std::string>()), 2.0, 0.05);
}

TEST_F(RangeExportTest, PortraitClipStaysUpright) {
  const auto rotated = testing::makeRotatedClip(*dir_ / "portrait.mp4", 90);
  // Both ways through the export are tried: without a render size, and with one that is wider than
  // high although the shown picture is higher than wide.
  for (const std::optional<Size>& render : {std::optional<Size>{}, std::optional<Size>{Size{160, 120}}}) {
    SCOPED_TRACE(render ? "scaled" : "own size");
    const auto out = *dir_ / (render ? "portrait-scaled.mp4" : "portrait-own.mp4");
    RangeExportSession::Settings settings;
    settings.renderSize = render;
    RangeExportSession session(rotated, range(0.5, 1), settings);
    session.exportTo(out);
    int w = 0, h = 0, sw = 0, sh = 0;
    // The stretch starts at 0.5 s, so 0.2 s in the output is 0.7 s in the source.
    const auto shown = testing::ffmpegFrameRgba(out, 0.2, w, h);
    const auto reference = testing::ffmpegFrameRgba(rotated, 0.7, sw, sh);
    // Displayed as a portrait picture, as ffmpeg shows the source.
    EXPECT_LT(w, h);
    // Only the unscaled output has the reference's size; meanAbsDiff cannot compare the scaled
    // one.
    if (!render) {
      EXPECT_EQ(w, sw);
      EXPECT_EQ(h, sh);
      EXPECT_LT(meanAbsDiff(shown, reference), 6.0);
    }
  }
}

TEST(RangeExportSize, FitsTheBoxEvenAndNeverEnlarged) {
  struct Case {
    Size stored;
    std::optional<Size> render;
    Size expected;
  };
  const Size box{1920, 1080};
  // The render size, where given, sets the result, and the box limits it: 2666 x 1500 shrinks by
  // 1080 / 1500 = 0.72 to 1919.5 x 1080. A side is never rounded down to nothing, so 7 x 1 becomes
  // 6 x 2.
  for (const Case& c : std::vector<Case>{
           {{3840, 2160}, {}, {1920, 1080}},
           {{2160, 3840}, {}, {1080, 1920}},  // stored portrait: the box turns with it
           {{640, 480}, {}, {640, 480}},
           {{321, 241}, {}, {320, 240}},
           {{3840, 2160}, Size{1066, 600}, {1066, 600}},
           {{3840, 2160}, Size{2666, 1500}, {1918, 1080}},  // 1919.5 floored to even
           {{7, 1}, {}, {6, 2}},
       }) {
    SCOPED_TRACE(std::to_string(c.stored.width) + "x" + std::to_string(c.stored.height));
    EXPECT_EQ(RangeExportSession::outputSize(c.stored, c.render, box), c.expected);
  }
}

TEST_F(RangeExportTest, FailuresAndCancellationEndInTheirStatus) {
  const auto audio = testing::makeAudioOnly(*dir_ / "tone.m4a");
  struct Case {
    std::filesystem::path source;
    bool cancel;
    RangeExportSession::Status status;
  };
  for (const Case& c : std::vector<Case>{{*dir_ / "missing.mp4", false, RangeExportSession::Status::failed},
                                         {audio, false, RangeExportSession::Status::failed},
                                         {source_, true, RangeExportSession::Status::cancelled}}) {
    SCOPED_TRACE(c.source.filename().string());
    RangeExportSession session(c.source, range(0, 1), {});
    EXPECT_EQ(session.status(), RangeExportSession::Status::waiting);
    std::stop_source stop;
    // Stopping before the export starts makes the outcome certain; a stop sent during the export
    // could come after its end.
    if (c.cancel) stop.request_stop();
    if (c.cancel) {
      EXPECT_THROW(session.exportTo(*dir_ / "x.mp4", stop.get_token()), CancellationError);
      // A cancelled session keeps no error, so its status is what tells it from one that failed.
      EXPECT_EQ(session.error(), nullptr);
    } else {
      EXPECT_THROW(session.exportTo(*dir_ / "x.mp4", stop.get_token()), MediaError);
      EXPECT_NE(session.error(), nullptr);
    }
    EXPECT_EQ(session.status(), c.status);
  }
  // Raw values on either side of the valid 1 to 5 must give a word too.
  for (const auto& [raw, word] : std::vector<std::pair<int, std::string>>{
           {0, "unknown"}, {1, "waiting"}, {2, "exporting"}, {3, "completed"}, {4, "failed"}, {5, "cancelled"}, {6, "unknown"}}) {
    EXPECT_EQ(exportStatusWord(raw), word);
  }
}

}  // namespace
}  // namespace vantorel::media
