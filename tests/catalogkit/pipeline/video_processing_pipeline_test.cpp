/*
 * Pins down the edges of the video pipeline without processing a video. The options tests pass raw
 * values through Options::make and read back what it clamps and what it keeps. The construction
 * tests hand over a minimal set of services built by a helper and observe what the pipeline
 * derives from them. The last test pauses a control, fills the pipeline's own workers with waiting
 * children, then shows that the shared pool still answers before the control is resumed.
 */
#include "catalogkit/pipeline/video_processing_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "catalogkit/pipeline/processing_control.h"
#include "pipeline_fakes.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/task_group.h"

namespace vantorel::catalogkit {
namespace {

using namespace std::chrono_literals;
using Options = VideoProcessingPipeline::Options;

// Varies just the three values that the clamp test needs. The rest are fixed, with no paths, no
// control and no callback.
Options makeOptions(double threshold, std::int64_t maxSmall, std::optional<double> target) {
  return Options::make(std::nullopt, std::nullopt, 6, 640, threshold, maxSmall, target, false, false, false, false,
                       std::nullopt, nullptr, nullptr);
}

// At least one small video may run at a time, so 0 and -3 become 1. With no target given, the
// batch target is 2.5 times the threshold, as in 450 * 2.5 = 1125. A given target is raised to the
// threshold when below it (100 becomes 120) and kept when above it (450). NaN also ends at the
// threshold, so it can't leak into later comparisons.
TEST(PipelineOptionsTest, ClampsOfTheInitialiser) {
  struct Row {
    double threshold;
    std::int64_t maxSmall;
    std::optional<double> target;
    std::int64_t expectedMaxSmall;
    double expectedTarget;
  };
  const Row rows[] = {
      {120, 0, std::nullopt, 1, 300},  {120, -3, std::nullopt, 1, 300}, {120, 1, std::nullopt, 1, 300},
      {120, 4, std::nullopt, 4, 300},  {120, 1, 100.0, 1, 120},          {120, 1, 450.0, 1, 450},
      {120, 1, 0.0, 1, 120},           {120, 1, std::nan(""), 1, 120},   {100, 1, std::nullopt, 1, 250},
      {450, 1, std::nullopt, 1, 1125}, {0, 1, std::nullopt, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.threshold) + " " + std::to_string(row.maxSmall) + " " +
                 (row.target ? std::to_string(*row.target) : "none"));
    const Options options = makeOptions(row.threshold, row.maxSmall, row.target);
    EXPECT_EQ(options.maxConcurrentSmallVideos, row.expectedMaxSmall);
    EXPECT_EQ(options.smallBatchTargetDuration, row.expectedTarget);
    EXPECT_EQ(options.smallVideoThreshold, row.threshold);
    // These two aren't arguments of make, so their defaults are checked here.
    EXPECT_TRUE(options.previewBatchesByPath.empty());
    EXPECT_TRUE(options.useCombinedDescriptionPass);
  }
}

// The odd values -2, 0.5 and -1.0 must survive as given: unlike the fields above, these aren't
// clamped on the way in.
TEST(PipelineOptionsTest, OtherFieldsAreStoredUnchanged) {
  auto control = std::make_shared<ProcessingControl>();
  int calls = 0;
  const Options options = Options::make("/dest", "/previews", -2, 0.5, 30, 2, 90.0, true, true, true, true, -1.0,
                                        control, [&] { ++calls; });
  EXPECT_EQ(options.destinationRoot, std::filesystem::path("/dest"));
  EXPECT_EQ(options.previewsRoot, std::filesystem::path("/previews"));
  EXPECT_EQ(options.previewFrameCount, -2);
  EXPECT_EQ(options.previewMaxDimension, 0.5);
  EXPECT_TRUE(options.forceReprocess && options.logAssetMetadataJSON && options.lowMemoryMode &&
              options.previewsPreGenerated);
  EXPECT_EQ(options.frameSampleInterval, -1.0);
  EXPECT_EQ(options.control, control);
  options.onVideoProcessed();
  EXPECT_EQ(calls, 1);
}

// Matching is exact: a different case, an underscore or an empty text gives nullopt. Known names
// must also convert back to the same text.
TEST(ModelPrefetchStageTest, RawValues) {
  using Stage = VideoProcessingPipeline::ModelPrefetchStage;
  const std::pair<const char*, std::optional<Stage>> rows[] = {
      {"vision", Stage::vision},       {"formatter", Stage::formatter}, {"embedding", Stage::embedding},
      {"folderPlanner", Stage::folderPlanner}, {"Vision", std::nullopt}, {"folder_planner", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [raw, stage] : rows) {
    EXPECT_EQ(modelPrefetchStageFromRaw(raw), stage) << raw;
    if (stage) {
      EXPECT_EQ(toRaw(*stage), raw);
    }
  }
}

// Implements no on-device describer, so a pipeline built on it has none to report.
class PlainInsights final : public InsightGenerating {
 public:
  void warmUp() override {}
  VideoAsset::AIInsights generateInsights(const std::filesystem::path&, const VideoAsset::MediaMetadata&,
                                          std::stop_token) override {
    return {};
  }
};

class NoJobs final : public CloudJobProcessing {
 public:
  std::vector<VideoResult> processVideos(const std::vector<Video>&, bool, const std::optional<std::filesystem::path>&,
                                         const SeedFrames&, const VideoFinished&, std::stop_token) override {
    return {};
  }
};

VideoProcessingPipeline::Services servicesWith(std::shared_ptr<InsightGenerating> insights) {
  VideoProcessingPipeline::Services services;
  services.insightService = std::move(insights);
  services.logger = std::make_shared<Logger>();
  return services;
}

// The on-device describer isn't a service of its own: it is the insight service itself, seen
// through another interface, hence the comparison with describer.get(). An insight service of
// another kind gives null.
TEST(VideoProcessingPipelineTest, ANewPipelineHasNoSummaryNoJobServiceAndKnowsItsDescriber) {
  auto describer = std::make_shared<testing::QuietOnDeviceDescriber>();
  VideoProcessingPipeline onDevice(servicesWith(describer));
  EXPECT_EQ(onDevice.lastPerformanceSummary(), std::nullopt);
  EXPECT_EQ(onDevice.jobService(), nullptr);
  EXPECT_EQ(onDevice.onDeviceDescription(), describer.get());
  auto jobs = std::make_shared<NoJobs>();
  onDevice.setJobService(jobs);
  EXPECT_EQ(onDevice.jobService(), jobs);

  VideoProcessingPipeline elsewhere(servicesWith(std::make_shared<PlainInsights>()));
  EXPECT_EQ(elsewhere.onDeviceDescription(), nullptr);
}

// Clip children parked by a pause hold the pipeline's own threads: search and model loading on
// the shared pool go on meanwhile.
TEST(VideoProcessingPipelineTest, TheSharedPoolServesWorkWhileTwentyChildrenAreParked) {
  VideoProcessingPipeline pipeline(servicesWith(std::make_shared<PlainInsights>()));
  ProcessingControl control;
  // Pausing comes before the first spawn, otherwise early children could pass the gate and finish.
  control.pause();
  std::atomic<int> finished{0};
  {
    TaskGroup<void> children({}, pipeline.workers());
    for (int i = 0; i < 20; ++i) {
      children.spawn([&](std::stop_token stop) {
        control.gate(stop);
        ++finished;
      });
    }
    // A parked child keeps its thread, so the held count stops at the thread count while the
    // remaining children wait in the queue: with 4 threads, 4 are held and 16 queued. The equality
    // needs a pool of at most twenty threads.
    for (int i = 0; i < 2000 && control.heldCount() < pipeline.workers().threadCount(); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(control.heldCount(), pipeline.workers().threadCount());

    auto shared = WorkerPool::shared().submit([] { return 42; });
    // The deadline turns a stalled pool into a failed assertion rather than a get() that blocks
    // forever.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!shared.isReady() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(shared.isReady()) << "the shared pool stalled behind a paused run";
    EXPECT_EQ(shared.get(), 42);
    // Zero shows that the shared task ended while the children were still parked, not after they
    // had moved on.
    EXPECT_EQ(finished.load(), 0);

    // Must come before waitAll, which would otherwise wait for children that are still held at the
    // gate.
    control.resume();
    children.waitAll();
  }
  EXPECT_EQ(finished.load(), 20);
}

}  // namespace
}  // namespace vantorel::catalogkit
