// The scene export's cut entry: which file it reads, the texts it throws, the AV1 notice and the
// scrubbed report of a writer that cannot start.
#include "app/export/scene_export_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalogkit/data/file_url.h"
#include "media_fixtures.h"
#include "platform/foundation/dates.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using media::testing::TempDir;

// Nothing is opened here, so the path may point to a file that does not exist.
VideoAsset clipAt(const fs::path& file) {
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file), file.filename().string(), std::nullopt, {}, {},
                    VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
}

VideoAsset::AIInsights::SceneSegment scene(double start, double end) {
  VideoAsset::AIInsights::SceneSegment s;
  s.start = start;
  s.end = end;
  return s;
}

// Keeps what would have been sent. A report without a level is kept as an empty string, so the two
// lists stay the same length.
struct RecordingReporter : ExportMessageReporting {
  void captureMessage(const std::string& message, const CrashScope& scope) override {
    messages.push_back(message);
    levels.push_back(scope.level.value_or(""));
    contexts += scope.contexts.size();
  }
  std::vector<std::string> messages;
  std::vector<std::string> levels;
  std::size_t contexts = 0;
};

// Reads the codec from the written file itself, so the tests do not rely on what the service says
// it wrote. A file without a video stream gives an empty string.
std::string codecOf(const fs::path& file) {
  const auto j = nlohmann::json::parse(media::testing::ffprobeJson(file));
  for (const auto& s : j["streams"])
    if (s["codec_type"] == "video") return s["codec_name"];
  return {};
}

// The source clips are encoded once for the whole suite and are just read by the tests; the output
// and work folders are new for each test.
class SceneExportServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    clip_ = media::testing::makePatternClip(*dir_ / "Beach Day.mp4", 2.0, "320x240", "ultrafast", true);
    soundOnly_ = media::testing::makeAudioOnly(*dir_ / "sound.m4a");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { fs::create_directories(work_); }

  static TempDir* dir_;
  static fs::path clip_, soundOnly_;
  TempDir out_;
  // Built from out_, so it has to be declared after it.
  fs::path work_ = out_ / "work";
  RecordingReporter reporter_;
};
TempDir* SceneExportServiceTest::dir_ = nullptr;
fs::path SceneExportServiceTest::clip_, SceneExportServiceTest::soundOnly_;

// Runs the call and returns the text of the ExportError it must throw. An exception of another
// type is not caught here and fails the test, and so does a call that throws nothing.
std::string failure(const std::function<void()>& run) {
  try {
    run();
  } catch (const SceneExportService::ExportError& e) {
    EXPECT_EQ(e.message, e.what());
    return e.message;
  }
  ADD_FAILURE() << "no ExportError";
  return {};
}

TEST_F(SceneExportServiceTest, ReadsTheGivenSourceElseTheClipsOwnFile) {
  SceneExportService service(&reporter_, work_);
  const ExportConfiguration config;
  // The clip's own file.
  service.exportClip(clipAt(clip_), scene(0.5, 1.5), out_ / "own.mp4", config, std::nullopt);
  EXPECT_EQ(codecOf(out_ / "own.mp4"), "h264");
  // A clip whose file is gone, with a copy given as the source.
  service.exportClip(clipAt(out_ / "gone.mp4"), scene(0, 1), out_ / "copy.mp4", config, clip_);
  EXPECT_TRUE(fs::exists(out_ / "copy.mp4"));
  // Neither.
  EXPECT_EQ(failure([&] { service.exportClip(clipAt(out_ / "gone.mp4"), scene(0, 1), out_ / "x.mp4", config, {}); }),
            "The original file is missing (it was at " + (out_ / "gone.mp4").string() +
                ") and no proxy of it is available.");
  // A source without pictures is named by the clip's own file.
  EXPECT_EQ(failure([&] { service.exportClip(clipAt(clip_), scene(0, 1), out_ / "y.mp4", config, soundOnly_); }),
            "No video track found in Beach Day.mp4");
  EXPECT_TRUE(reporter_.messages.empty());
  // Neither the finished cuts nor the refused ones leave anything in the work folder.
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(SceneExportServiceTest, AV1FallbackLeavesOneNoticePerCut) {
  SceneExportService service(&reporter_, work_);
  media::SceneCutHooks noAV1;
  // Hides each encoder with "av1" in its name and leaves the others, so the fallback is taken on
  // machines that do have AV1.
  noAV1.encoderAvailable = [](const std::string& name) { return name.find("av1") == std::string::npos; };
  service.setCutHooks(noAV1);
  ExportConfiguration config;
  config.codec = ExportConfiguration::Codec::av1;
  config.bitrateKbps = 800;
  service.exportClip(clipAt(clip_), scene(0, 1), out_ / "scene_00m00s-00m01s.mp4", config, std::nullopt);
  // The configuration still says AV1; what the file holds is H.265, which ffprobe calls hevc.
  EXPECT_EQ(codecOf(out_ / "scene_00m00s-00m01s.mp4"), "hevc");
  EXPECT_EQ(service.fallbackNotices(),
            std::vector<std::string>{
                "scene_00m00s-00m01s.mp4: AV1 not available on this device — exported as H.265 instead."});
  // The notice stays when the cut fails afterwards.
  EXPECT_THAT(failure([&] { service.exportClip(clipAt(clip_), scene(1, 1), out_ / "b.mp4", config, std::nullopt); }),
              ::testing::HasSubstr("ends before it starts"));
  service.clearFallbackNotices();
  EXPECT_TRUE(service.fallbackNotices().empty());

  // Where AV1 is there, it is written.
  SceneExportService plain(&reporter_, work_);
  plain.exportClip(clipAt(clip_), scene(0, 0.5), out_ / "av1.mp4", config, std::nullopt);
  EXPECT_EQ(codecOf(out_ / "av1.mp4"), "av1");
  EXPECT_TRUE(plain.fallbackNotices().empty());
}

TEST_F(SceneExportServiceTest, AWriterThatCannotStartIsReportedScrubbed) {
  // SetUp creates the folder "work" but not this one, so the writer has no place to start in.
  SceneExportService service(&reporter_, out_ / "missing");
  const std::string text = failure(
      [&] { service.exportClip(clipAt(clip_), scene(0, 1), out_ / "c.mp4", ExportConfiguration{}, std::nullopt); });
  EXPECT_THAT(text, ::testing::HasSubstr("couldn't be saved"));
  ASSERT_EQ(reporter_.messages.size(), 1u);
  // The report carries the error's domain and code, while the destination is replaced by a fixed
  // word: no folder or file name of the user is sent.
  EXPECT_EQ(reporter_.messages[0], "startWriting failed dst=<path> err=NSCocoaErrorDomain/512");
  EXPECT_EQ(reporter_.levels[0], "warning");
  EXPECT_EQ(reporter_.contexts, 0u);  // no extras, no context
  // A cut that could not start leaves no file behind at the destination.
  EXPECT_FALSE(fs::exists(out_ / "c.mp4"));
}

TEST(SceneExportSettings, TheConfigurationBecomesTheCutsSettings) {
  ExportConfiguration c;
  c.codec = ExportConfiguration::Codec::prores422HQ;
  c.bitrateKbps = 1234;
  c.resolution = ExportConfiguration::Resolution::custom;
  // An odd limit on purpose: 1001 goes in and 1000 comes out below, while the bitrate is passed on
  // as it is.
  c.customMaxDimension = 1001;
  c.includeAudio = false;
  const media::SceneCutSettings s = SceneExportService::cutSettings(c);
  EXPECT_EQ(s.codec, media::SceneCodec::prores422HQ);
  EXPECT_EQ(s.bitrateKbps, 1234);
  EXPECT_EQ(s.maxDimension, 1000);
  EXPECT_FALSE(s.includeAudio);
}

}  // namespace
}  // namespace vantorel::app
