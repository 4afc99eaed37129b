// Chunk jobs of a long clip: the concurrency figures by free memory, the frames-only producer,
// the bounded processing with its progress reports, outputs in chunk order and the release of
// every chunk file.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "catalogkit/describe/chunk_error.h"
#include "catalogkit/describe/chunk_job.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "scripted_generator.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kThreshold = 8ull << 30;

media::MediaTimeRange range(double start, double duration) {
  return {media::MediaTime::fromSeconds(start, 600), media::MediaTime::fromSeconds(duration, 600)};
}

class RecordingProgress final : public ChunkProgressReporting {
 public:
  void reportChunkActivity(std::int64_t active, std::int64_t limit) override {
    std::lock_guard lock(mutex_);
    active_.push_back(active);
    limits_.push_back(limit);
  }
  std::vector<std::int64_t> active() const {
    std::lock_guard lock(mutex_);
    return active_;
  }
  std::vector<std::int64_t> limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::int64_t> active_, limits_;
};

class ChunkJobsTest : public testing::TinyVlmTest {
 protected:
  std::unique_ptr<MLXDescriptionService> service(std::shared_ptr<media::MediaAsset> asset,
                                                 std::function<void(MLXDescriptionService::Configuration&)> edit = {}) {
    auto c = testing::pipelineSettings();
    c.videoFPS = 0.25;
    c.minVideoFPS = 0.05;
    c.maxFramesPerBatch = 3;
    c.drafterModelIdentifier = testing::ScriptedVision::kIdentifier;
    c.minSystemFreeMemoryForParallelProcessing = kThreshold;
    if (edit) edit(c);
    auto e = vlm_->environment(std::move(asset));
    e.drafters = vision_;
    e.memorySampler = [this]() -> std::optional<SystemMemorySnapshot> {
      ++samples_;
      if (!free_) return std::nullopt;
      SystemMemorySnapshot s;
      s.systemFreeBytes = *free_;
      return s;
    };
    return f_.make(c, e);
  }
  ChunkJob job(std::int64_t i, std::int64_t n, fs::path url, bool cleanup = false, bool solid = false) {
    ChunkJob j;
    j.index = i;
    j.url = std::move(url);
    j.metadata.duration = 10;
    j.context = ChunkContext{i, n, range(10.0 * static_cast<double>(i), 10)};
    j.cleanupAfterUse = cleanup;
    j.isSolid = solid;
    return j;
  }
  fs::path chunkFile(const std::string& name) {
    const fs::path p = f_.cacheHome.root() / name;
    std::ofstream(p) << "chunk";
    return p;
  }
  std::vector<std::string> lines(Logger::Level level) const { return f_.logger->texts(level); }

  std::shared_ptr<testing::ScriptedVision> vision_ =
      std::make_shared<testing::ScriptedVision>(std::vector<std::string>{"a chunk"});
  std::optional<std::uint64_t> free_ = kThreshold;
  std::atomic<int> samples_{0};
};

TEST_F(ChunkJobsTest, ParallelismOnlyWithEnoughFreeMemory) {
  using Strategy = MLXDescriptionService::ChunkExportStrategy;
  struct Case {
    std::string name;
    int processors, exports;
    Strategy strategy;
    std::optional<std::uint64_t> free;
    int processing, exporting;
    int lines, samples;
  };
  const std::vector<Case> cases{
      {"at the threshold", 4, 3, Strategy::exportClips, kThreshold, 4, 3, 0, 2},
      {"one byte below", 4, 3, Strategy::exportClips, kThreshold - 1, 1, 1, 2, 2},
      {"no snapshot", 4, 3, Strategy::exportClips, std::nullopt, 1, 1, 0, 2},
      {"one of each asks for no snapshot", 1, 1, Strategy::exportClips, kThreshold - 1, 1, 1, 0, 0},
      {"frames only never exports in parallel", 4, 3, Strategy::framesOnly, kThreshold, 4, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f_.logger = std::make_shared<testing::RecordingLogger>();
    samples_ = 0;
    free_ = c.free;
    auto s = service(testing::scriptedClip(20), [&](auto& config) {
      config.maxConcurrentChunkProcessors = c.processors;
      config.maxConcurrentChunkExports = c.exports;
      config.chunkExportStrategy = c.strategy;
    });
    EXPECT_EQ(s->chunkProcessingConcurrency(), c.processing);
    EXPECT_EQ(s->chunkExportConcurrency(), c.exporting);
    EXPECT_EQ(samples_, c.samples);
    const auto info = lines(Logger::Level::info);
    EXPECT_EQ(static_cast<int>(std::count_if(info.begin(), info.end(),
                                             [](const std::string& l) { return l.rfind("[Chunk] Parallel chunk ", 0) == 0; })),
              c.lines);
    if (c.lines == 2) {
      EXPECT_EQ(info[0], "[Chunk] Parallel chunk processing disabled (free memory " + byteCountDescription(kThreshold - 1) +
                             " < required " + byteCountDescription(kThreshold) + ")");
    }
  }
}

TEST_F(ChunkJobsTest, FramesOnlyJobsPointAtTheClipWithEachChunksStretch) {
  auto s = service(testing::scriptedClip(25));
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 25;
  metadata.frameRate = 30;
  const std::vector<media::MediaTimeRange> ranges{range(0, 10), range(8, 10), range(15, 10)};
  auto jobs = s->frameOnlyChunkJobs("/clips/clip.mov", ranges, metadata);
  for (std::int64_t i = 0; i < 3; ++i) {
    const std::optional<ChunkJob> j = jobs->pull();
    ASSERT_TRUE(j);
    EXPECT_EQ(j->index, i);
    EXPECT_EQ(j->url, "/clips/clip.mov");
    EXPECT_EQ(j->metadata.duration, 10);
    EXPECT_EQ(j->metadata.frameRate, 30);
    EXPECT_EQ(j->context.total, 3);
    EXPECT_EQ(j->context.timeRange.start.seconds(), ranges[static_cast<std::size_t>(i)].start.seconds());
    EXPECT_FALSE(j->isSolid);
    EXPECT_FALSE(j->cleanupAfterUse);
  }
  EXPECT_FALSE(jobs->pull());
  auto none = s->frameOnlyChunkJobs("", ranges, metadata);
  EXPECT_THROW(none->pull(), ChunkError);
}

TEST_F(ChunkJobsTest, TwoAtATimeReportsEveryChangeInOrder) {
  auto s = service(testing::scriptedClip(50));
  auto progress = std::make_shared<RecordingProgress>();
  s->setChunkProgressReporter(progress);
  auto jobs = std::make_shared<Channel<ChunkJob>>();
  for (std::int64_t i = 0; i < 5; ++i) jobs->push(job(i, 5, "/clips/clip.mov"));
  jobs->close();
  const std::vector<VisionPassOutput> outputs = s->runChunkJobs(*jobs, 2);
  ASSERT_EQ(outputs.size(), 5u);
  EXPECT_EQ(progress->active(), (std::vector<std::int64_t>{1, 2, 1, 2, 1, 2, 1, 2, 1, 0}));
  EXPECT_EQ(progress->limits(), std::vector<std::int64_t>(10, 2));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    ASSERT_TRUE(outputs[i].context);
    EXPECT_EQ(outputs[i].context->index, static_cast<std::int64_t>(i));
    EXPECT_EQ(outputs[i].rawOutput, "a chunk");
  }
}

TEST_F(ChunkJobsTest, OutputsComeBackInChunkOrderWhateverFinishesFirst) {
  vision_ = std::make_shared<testing::ScriptedVision>(std::vector<std::string>{"third", "first", "second"});
  auto s = service(testing::scriptedClip(30));
  auto jobs = std::make_shared<Channel<ChunkJob>>();
  // Chunk 2 arrives (and, one at a time, finishes) first, as an export that ends first would.
  for (const std::int64_t i : {2, 0, 1}) jobs->push(job(i, 3, "/clips/clip.mov"));
  jobs->close();
  const std::vector<VisionPassOutput> outputs = s->runChunkJobs(*jobs, 1);
  std::vector<std::string> texts;
  for (const auto& o : outputs) texts.push_back(o.rawOutput);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(ChunkJobsTest, EveryChunkFileIsReleasedExceptASolidOne) {
  // Frames that are all one colour: preparation refuses the chunk.
  auto s = service(testing::scriptedClip(30, [](int) { return true; }));
  const fs::path refused = chunkFile("chunk-refused.mp4");
  const fs::path solid = chunkFile("chunk-solid.mp4");
  auto jobs = std::make_shared<Channel<ChunkJob>>();
  jobs->push(job(0, 2, refused, /*cleanup=*/true));
  jobs->push(job(1, 2, solid, /*cleanup=*/false, /*solid=*/true));
  jobs->close();
  const std::vector<VisionPassOutput> outputs = s->runChunkJobs(*jobs, 2);
  ASSERT_EQ(outputs.size(), 2u);
  for (const auto& o : outputs) {
    EXPECT_EQ(o.rawOutput, "");
    EXPECT_TRUE(o.previewImagePaths.empty());
    EXPECT_EQ(o.metadata.duration, 10);
  }
  EXPECT_EQ(outputs[0].sourceURL, refused);
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_TRUE(fs::exists(solid));
  const auto info = lines(Logger::Level::info);
  EXPECT_NE(std::find(info.begin(), info.end(),
                      "[Chunk 2/2 00:10-00:20] [Solid] Preserving exported solid chunk at " + solid.string()),
            info.end());
  EXPECT_EQ(vision_->passes(), 0u);

  // The clip's own file is never removed.
  const fs::path clip = chunkFile("clip.mov");
  s->releaseChunkJob(job(0, 1, clip));
  EXPECT_TRUE(fs::exists(clip));
}

TEST_F(ChunkJobsTest, AFailingStreamEndsTheProcessingWithItsError) {
  auto s = service(testing::scriptedClip(30));
  const fs::path done = chunkFile("chunk-done.mp4");
  auto jobs = std::make_shared<Channel<ChunkJob>>();
  jobs->push(job(0, 3, done, true));
  jobs->close(std::make_exception_ptr(ChunkError(ChunkError::Code::exportFailed)));
  EXPECT_THROW(s->runChunkJobs(*jobs, 1), ChunkError);
  EXPECT_FALSE(fs::exists(done));  // the processed chunk was released before the failure arrived
}

}  // namespace
}  // namespace vantorel::catalogkit
