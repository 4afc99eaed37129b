// Chunk export on the FFmpeg transcoder, checked by ffprobe: the render size, the usable-file
// test, the solid test on real frames, the log lines, the failures, and the exporting producer
// whose chunks are sampled over their own files and never left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "catalogkit/describe/chunk_error.h"
#include "catalogkit/describe/chunk_job.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "media_fixtures.h"
#include "platform/foundation/uuid.h"
#include "platform/media/media_error.h"
#include "scripted_generator.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

media::MediaTimeRange range(double start, double duration) {
  return {media::MediaTime::fromSeconds(start, 600), media::MediaTime::fromSeconds(duration, 600)};
}

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) files.push_back(e.path());
  return files;
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A 4 s clip whose frames at 1, 2 and 3 s (25, 50 and 75 %) are black or white when the
// letter says so ('b', 'w'), else the moving pattern.
fs::path quarterClip(const fs::path& file, const std::string& at1, const std::string& at2, const std::string& at3) {
  // Stretches: [0, 1.5) [1.5, 2.5) [2.5, 4).
  const auto source = [](const std::string& kind, double seconds) {
    const std::string d = std::to_string(seconds);
    if (kind == "b") return "color=c=black:s=160x120:r=25:d=" + d;
    if (kind == "w") return "color=c=white:s=160x120:r=25:d=" + d;
    return "testsrc2=s=160x120:r=25:d=" + d;
  };
  media::testing::ffmpeg({"-f", "lavfi", "-i", source(at1, 1.5), "-f", "lavfi", "-i", source(at2, 1.0), "-f", "lavfi", "-i",
                          source(at3, 1.5), "-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", file.string()});
  return file;
}

class ChunkExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new media::testing::TempDir;
    pattern_ = media::testing::makePatternClip(*dir_ / "pattern.mp4", 10.0, "320x240", "ultrafast", true);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  std::unique_ptr<MLXDescriptionService> service(int videoMaxPixels = 640000) {
    auto c = testing::pipelineSettings();
    c.videoMaxPixels = videoMaxPixels;
    c.chunkExportStrategy = MLXDescriptionService::ChunkExportStrategy::exportClips;
    return f_.make(c);
  }
  std::vector<std::string> lines(Logger::Level level) const { return f_.logger->texts(level); }

  static inline media::testing::TempDir* dir_ = nullptr;
  static inline fs::path pattern_;
  testing::ServiceFixture f_;
};

TEST(ChunkExportRules, RenderSizeByThePixelCap) {
  struct Case {
    media::Size natural;
    std::int64_t maxPixels;
    std::optional<media::Size> expected;
  };
  for (const Case& c : std::vector<Case>{
           {{3840, 2160}, 640000, media::Size{1066, 600}},
           {{1920, 1080}, 640000, media::Size{1066, 600}},
           {{640, 480}, 640000, std::nullopt},
           {{800, 800}, 640000, std::nullopt},   // s = 1 exactly
           {{801, 800}, 640000, std::nullopt},   // s ≈ 0.9994: not worth a scale
           {{1000, 1000}, 640000, media::Size{800, 800}},
           {{1000, 1}, 2, media::Size{44, 2}},   // never below 2
           {{0, 1080}, 640000, std::nullopt},
       }) {
    SCOPED_TRACE(std::to_string(c.natural.width) + "x" + std::to_string(c.natural.height));
    EXPECT_EQ(MLXDescriptionService::downscaleRenderSize(c.natural, c.maxPixels), c.expected);
  }
}

TEST(ChunkExportRules, AUsableFileHasADurationAndMoreThan1024Bytes) {
  struct Case {
    double seconds;
    std::uintmax_t bytes;
    bool usable;
  };
  for (const Case& c : std::vector<Case>{{3, 1024, false},
                                         {3, 1025, true},
                                         {0, 5000, false},
                                         {-1, 5000, false},
                                         {std::nan(""), 5000, false},
                                         {std::numeric_limits<double>::infinity(), 5000, false}}) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s, " + std::to_string(c.bytes) + " bytes");
    EXPECT_EQ(MLXDescriptionService::exportedChunkIsUsable(c.seconds, c.bytes), c.usable);
  }
}

TEST_F(ChunkExportTest, SolidWhenTwoOfTheThreeQuarterFramesAreOneColour) {
  const auto s = service();
  struct Case {
    std::string name, at1, at2, at3;
    bool solid;
  };
  for (const Case& c : std::vector<Case>{{"black white black", "b", "w", "b", true},
                                         {"black pattern black", "b", "p", "b", true},
                                         {"one black", "b", "p", "p", false},
                                         {"no colour", "p", "p", "p", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path clip = quarterClip(*dir_ / (c.at1 + c.at2 + c.at3 + ".mp4"), c.at1, c.at2, c.at3);
    EXPECT_EQ(s->chunkLooksSolid(clip), c.solid);
  }
}

TEST_F(ChunkExportTest, AStretchBecomesAChunkFileOfItsOwn) {
  const auto s = service();
  const ChunkContext context{1, 3, range(3, 3)};
  const auto first = s->exportChunk(pattern_, range(3, 3), context);
  const auto second = s->exportChunk(pattern_, range(3, 3), std::nullopt);
  EXPECT_NE(first.url, second.url);
  for (const auto& exported : {first, second}) {
    EXPECT_FALSE(exported.isSolid);
    EXPECT_EQ(exported.url.parent_path(), s->intermediateRoot() / "Chunks");
    const std::string name = exported.url.filename().string();
    ASSERT_EQ(name.size(), std::string("chunk-").size() + 36 + 4);
    EXPECT_EQ(name.substr(0, 6), "chunk-");
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    EXPECT_EQ(Uuid::fromString(name.substr(6, 36))->toString(), name.substr(6, 36));  // upper-case canonical text
    const json p = json::parse(media::testing::ffprobeJson(exported.url));
    ASSERT_EQ(p["streams"].size(), 1u);  // no audio
    EXPECT_EQ(p["streams"][0]["codec_name"], "h264");
    EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()), 3.0, 0.05);
  }
  const auto info = lines(Logger::Level::info);
  EXPECT_TRUE(contains(info, "[Chunk 2/3 00:03-00:06] Starting export for pattern.mp4\n[Chunk 2/3 00:03-00:06]   range=00:03-00:06 "
                             "preset=1920x1080 output=" + first.url.string() +
                             "\n[Chunk 2/3 00:03-00:06]   natural_size=320x240 fps=25.00 est_bitrate="));
  EXPECT_TRUE(contains(info, "[Chunk ?/? 00:03-00:06] Starting export for pattern.mp4"));
  EXPECT_TRUE(contains(info, "[Chunk 2/3 00:03-00:06] Exported chunk to " + first.url.string() + " in "));
  EXPECT_TRUE(contains(info, "s, size=0.0 MB, solid=false)") || contains(info, "s, size=0.1 MB, solid=false)"));
  EXPECT_TRUE(lines(Logger::Level::error).empty());
}

TEST_F(ChunkExportTest, LargePicturesAreScaledToThePixelCapAtThirtyFramesPerSecond) {
  const fs::path hd = media::testing::makePatternClip(*dir_ / "hd.mp4", 2.0, "1920x1080");
  const auto s = service(640000);
  const auto exported = s->exportChunk(hd, range(0.5, 1), std::nullopt);
  const json stream = json::parse(media::testing::ffprobeJson(exported.url))["streams"][0];
  EXPECT_EQ(stream["width"], 1066);
  EXPECT_EQ(stream["height"], 600);
  EXPECT_EQ(stream["r_frame_rate"], "30/1");
}

TEST_F(ChunkExportTest, ASolidChunkIsKeptAndSaidSo) {
  const fs::path black = media::testing::makeBlackClip(*dir_ / "black.mp4", 6.0);
  const auto s = service();
  const auto exported = s->exportChunk(black, range(1, 4), std::nullopt);
  EXPECT_TRUE(exported.isSolid);
  EXPECT_TRUE(fs::exists(exported.url));
  EXPECT_TRUE(contains(lines(Logger::Level::warning),
                       "[Chunk ?/? 00:01-00:05] [Solid] Exported chunk appears solid/static; keeping for inspection at " +
                           exported.url.string()));
  EXPECT_TRUE(contains(lines(Logger::Level::info), "solid=true)"));
}

TEST_F(ChunkExportTest, FailuresAreLoggedAndLeaveNoFile) {
  const fs::path tone = media::testing::makeAudioOnly(*dir_ / "tone.m4a", 3);
  {
    SCOPED_TRACE("no video track");
    const auto s = service();
    try {
      s->exportChunk(tone, range(0, 2), std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const ChunkError& e) {
      EXPECT_EQ(e.code(), ChunkError::Code::missingVideoTrack);
    }
    EXPECT_TRUE(lines(Logger::Level::error).empty());
  }
  {
    SCOPED_TRACE("a stretch past the end: a movie without pictures, whose duration cannot be read");
    f_.logger = std::make_shared<testing::RecordingLogger>();
    const auto s = service();
    EXPECT_THROW(s->exportChunk(pattern_, range(30, 5), std::nullopt), media::MediaError);
    const auto errors = lines(Logger::Level::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[Chunk ?/? 00:30-00:35] Export failed for pattern.mp4: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("\npreset=1920x1080 output="), std::string::npos);
    EXPECT_NE(errors[0].find(" duration=00:30-00:35 elapsed="), std::string::npos);
    EXPECT_NE(errors[0].find("\nstatus=completed output_exists=true output_size="), std::string::npos);
    EXPECT_NE(errors[0].find("\nsession_error=none (domain=n/a code=0)\nthrown_error_domain=AVFoundationErrorDomain thrown_error_code=-11829"),
              std::string::npos);
    EXPECT_TRUE(filesIn(s->intermediateRoot() / "Chunks").empty());
  }
  {
    SCOPED_TRACE("a source cut short");
    f_.logger = std::make_shared<testing::RecordingLogger>();
    const auto s = service();
    EXPECT_THROW(s->exportChunk(*dir_ / "missing.mp4", range(0, 2), std::nullopt), media::MediaError);
  }
}

// A drafter that fails the first vision pass after a moment, while exports go on.
class FailingVision final : public SpeculativeDrafterSource, public SpeculativeDrafter {
 public:
  std::shared_ptr<SpeculativeDrafter> drafter(const std::string&, const lm::ModelContainer&, std::stop_token) override {
    return std::shared_ptr<SpeculativeDrafter>(std::shared_ptr<SpeculativeDrafter>(), this);
  }
  SpeculativeGeneration generate(lm::ModelContext&, const std::vector<int>&, const lm::GenerateParameters&, int,
                                 std::stop_token) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    throw std::runtime_error("the vision pass failed");
  }
};

class ExportingJobsTest : public testing::TinyVlmTest {
 protected:
  static void SetUpTestSuite() {
    TinyVlmTest::SetUpTestSuite();
    clip_ = media::testing::makePatternClip(folder_->path() / "twelve.mp4", 12.0);
  }
  std::unique_ptr<MLXDescriptionService> service(std::shared_ptr<SpeculativeDrafterSource> drafters) {
    auto c = testing::pipelineSettings();
    c.videoFPS = 1;
    c.minVideoFPS = 0.05;
    c.maxFramesPerBatch = 3;
    c.drafterModelIdentifier = testing::ScriptedVision::kIdentifier;
    c.chunkExportStrategy = MLXDescriptionService::ChunkExportStrategy::exportClips;
    auto e = vlm_->environment();  // the FFmpeg opener
    e.drafters = std::move(drafters);
    return f_.make(c, e);
  }
  static inline fs::path clip_;
};

TEST_F(ExportingJobsTest, EveryExportedChunkIsSampledOverItsOwnFileAndRemoved) {
  auto vision = std::make_shared<testing::ScriptedVision>(std::vector<std::string>{"a chunk"});
  const auto s = service(vision);
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 12;
  const std::vector<media::MediaTimeRange> ranges{range(0, 4), range(4, 4), range(8, 4)};
  std::vector<VisionPassOutput> outputs;
  {
    ChunkJobStream stream = s->exportingChunkJobs(clip_, ranges, metadata, 2);
    outputs = s->runChunkJobs(stream.jobs(), 2);
  }
  ASSERT_EQ(outputs.size(), 3u);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(i);
    // Every chunk had frames: the chunk file is read from its own start, not from the chunk's
    // place on the clip.
    EXPECT_EQ(outputs[i].rawOutput, "a chunk");
    ASSERT_TRUE(outputs[i].context);
    EXPECT_EQ(outputs[i].context->index, static_cast<std::int64_t>(i));
    EXPECT_EQ(outputs[i].context->timeRange.start.seconds(), 4.0 * static_cast<double>(i));
    EXPECT_EQ(outputs[i].metadata.duration, 4);
    EXPECT_EQ(outputs[i].sourceURL.parent_path(), s->intermediateRoot() / "Chunks");
  }
  EXPECT_EQ(vision->passes(), 3u);
  EXPECT_TRUE(filesIn(s->intermediateRoot() / "Chunks").empty());
  const auto info = f_.logger->texts(Logger::Level::info);
  EXPECT_EQ(std::count_if(info.begin(), info.end(), [](const std::string& l) { return l.find("Extracted 3/3 frame(s) from chunk-") == 0; }),
            3);
}

TEST_F(ExportingJobsTest, AFailureOnEitherSideStopsTheExportsAndLeavesNoChunkFile) {
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 12;
  {
    SCOPED_TRACE("a failing export");
    auto vision = std::make_shared<testing::ScriptedVision>(std::vector<std::string>{"a chunk"});
    const auto s = service(vision);
    // The third stretch lies past the clip's end: its file has no pictures.
    const std::vector<media::MediaTimeRange> ranges{range(0, 4), range(4, 4), range(30, 4), range(8, 4)};
    try {
      ChunkJobStream stream = s->exportingChunkJobs(clip_, ranges, metadata, 1);
      s->runChunkJobs(stream.jobs(), 1);
      ADD_FAILURE() << "no error";
    } catch (const media::MediaError& e) {
      EXPECT_EQ(e.code(), media::MediaError::Code::cannotOpen);
    }
    EXPECT_TRUE(filesIn(s->intermediateRoot() / "Chunks").empty());
    // The export after the failed one never started.
    const auto info = f_.logger->texts(Logger::Level::info);
    EXPECT_FALSE(contains(info, "[Chunk 4/4 00:08-00:12] Starting export"));
  }
  {
    SCOPED_TRACE("a failing vision pass while exports go on");
    f_.logger = std::make_shared<testing::RecordingLogger>();
    const auto s = service(std::make_shared<FailingVision>());
    std::vector<media::MediaTimeRange> ranges;
    for (int i = 0; i < 6; ++i) ranges.push_back(range(2.0 * i, 2));
    try {
      ChunkJobStream stream = s->exportingChunkJobs(clip_, ranges, metadata, 2);
      s->runChunkJobs(stream.jobs(), 1);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "the vision pass failed");
    }
    EXPECT_TRUE(filesIn(s->intermediateRoot() / "Chunks").empty());
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
