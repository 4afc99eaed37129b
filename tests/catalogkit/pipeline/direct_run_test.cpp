#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/data/video_scanner.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/media_resources.h"
#include "catalogkit/describe/memory_budget.h"
#include "catalogkit/describe/metadata_extractor.h"
#include "catalogkit/pipeline/progress_indicator.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/store_test_support.h"
#include "media_fixtures.h"
#include "pipeline_fakes.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/main_executor.h"
#include "direct_run_bench.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;

// --- The run

TEST(DirectRunTest, EmptyListPrimesNothingAndAnnouncesPreparing) {
  for (const bool embedder : {false, true}) {
    SCOPED_TRACE(embedder);
    Bench bench(/*onDevice=*/true, embedder);
    EXPECT_TRUE(bench.run({}, bench.options()).empty());
    // No warm-up beside the run: the organisation prepares the planner itself.
    EXPECT_EQ(bench.planner->prepared, 1);
    EXPECT_FALSE(bench.log->contains("Priming vision model"));
    EXPECT_TRUE(bench.log->contains("[Pipeline] Cache partition: 0 from DB, 0 to process, 0 total"));
    const std::vector<std::string> lines = bench.observer->lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "begin 0");
    EXPECT_EQ(lines[1], embedder ? "stage Preparing\u2026 @5.0" : "stage Preparing\u2026 @5.1");
    EXPECT_TRUE(bench.observer->starting("stage Processing descriptions").empty());
    // No bar: the chunk progress goes to the observer, and is cleared at the end.
    EXPECT_EQ(bench.vision->reporters, (std::vector<std::string>{"proxy", "none"}));
    EXPECT_FALSE(bench.vision->visionOnly);
  }
}

TEST(DirectRunTest, CachePartitionServesAnalysedClipsAndDescribesTheRest) {
  Bench bench;
  const fs::path analysed = bench.clip("analysed.mp4"), scenesOnly = bench.clip("scenes.mp4"),
                 redo = bench.clip("redo.mp4"), fresh = bench.clip("fresh.mp4");
  const Uuid analysedId = bench.store(analysed, "a raw text", false);
  bench.store(scenesOnly, "  \n", true);
  const Uuid redoId = bench.store(redo, " ", false);

  int callbacks = 0;
  Options o = bench.options();
  o.onVideoProcessed = [&] { ++callbacks; };
  std::vector<VideoAsset> clips = bench.run({analysed, scenesOnly, redo, fresh}, o);
  ASSERT_EQ(clips.size(), 4u);
  // Served clips first, in input order; then the described ones as they finished.
  if (urlLastPathComponent(clips[2].url) == "fresh.mp4") std::swap(clips[2], clips[3]);
  EXPECT_EQ(names(clips), (std::vector<std::string>{"analysed.mp4", "scenes.mp4", "redo.mp4", "fresh.mp4"}));
  EXPECT_EQ(clips[0].id(), analysedId);
  EXPECT_EQ(clips[0].insights.summary, "stored analysed.mp4");
  EXPECT_EQ(clips[2].insights.summary, "Described redo.mp4");
  // A stored clip described again keeps its id, in the results and in the catalog.
  EXPECT_EQ(clips[2].id(), redoId);
  EXPECT_EQ(bench.stored(redo)->id(), redoId);
  EXPECT_EQ(bench.stored(fresh)->insights.summary, "Described fresh.mp4");
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(bench.insights->primed, 1);
  // The planner warms up beside the run, which does not wait for it.
  for (int i = 0; i < 5000 && bench.planner->prepared == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(bench.planner->prepared, 1);
  EXPECT_TRUE(bench.log->contains("[Cache] Skipping analysed.mp4: already analysed, serving from DB"));
  EXPECT_TRUE(bench.log->contains("[Pipeline] Cache partition: 2 from DB, 2 to process, 4 total"));
  EXPECT_EQ(bench.observer->lines().front(), "begin 2");
  EXPECT_EQ(bench.observer->starting("stage Complete").size(), 1u);
  EXPECT_EQ(bench.observer->lines().back(), "status Complete");

  // Forced: every clip described again, none served.
  Bench forced;
  const fs::path again = forced.clip("again.mp4");
  const Uuid againId = forced.store(again, "raw", true);
  Options f = forced.options();
  f.forceReprocess = true;
  const std::vector<VideoAsset> redone = forced.run({again}, f);
  ASSERT_EQ(redone.size(), 1u);
  EXPECT_EQ(redone[0].insights.summary, "Described again.mp4");
  EXPECT_EQ(redone[0].id(), againId);
  EXPECT_FALSE(forced.log->contains("[Cache] Skipping"));
}

TEST(DirectRunTest, PreviewCacheLeavesOutSeedBatchesAndBackfillsServedClipsOnce) {
  Bench bench;
  const fs::path bare = bench.clip("bare.mp4"), kept = bench.clip("kept.mp4"), seeded = bench.clip("seeded.mp4");
  bench.store(bare, "raw", false);
  bench.store(kept, "raw", false, {"B-Roll/kept_frame1.jpg"});
  bench.store(seeded, "raw", false);
  const std::vector<PreviewBatch> batches = {
      {bare, {bench.previews / "B-Roll/bare_1.jpg", bench.previews / "B-Roll/bare_2.jpg"}},
      {kept, {bench.previews / "B-Roll/other.jpg"}},
      {seeded, {bench.previews / "filmstrip-seed/s1.jpg"}},
      {bench.footage / "nothing.mp4", {}},
  };
  const auto keptBefore = bench.stored(kept)->lastIndexed;
  bench.run({bare, kept, seeded}, bench.options(2), batches);
  EXPECT_TRUE(bench.log->contains("[Previews] Loaded 2 pre-generated preview batch(es) into cache"));
  EXPECT_EQ(bench.stored(bare)->insights.previewImagePaths,
            (std::vector<std::string>{"B-Roll/bare_1.jpg", "B-Roll/bare_2.jpg"}));
  EXPECT_TRUE(bench.log->contains("[Previews] Backfilled 2 preview path(s) for cached asset bare.mp4"));
  EXPECT_EQ(bench.stored(kept)->insights.previewImagePaths, (std::vector<std::string>{"B-Roll/kept_frame1.jpg"}));
  EXPECT_EQ(bench.stored(kept)->lastIndexed, keptBefore);
  EXPECT_TRUE(bench.stored(seeded)->insights.previewImagePaths.empty());
  EXPECT_FALSE(bench.log->contains("for cached asset kept.mp4"));
  // The first non-empty batch is shown first; every clip was served, so no preview step.
  EXPECT_EQ(bench.observer->lines()[1], "frames bare.mp4 2");
  for (const std::string& line : bench.observer->starting("clip")) EXPECT_FALSE(line.ends_with(" Previews ok")) << line;

  // A second run finds the backfilled paths stored: nothing written again.
  bench.run({bare}, bench.options(2), batches);
  std::size_t backfills = 0;
  for (const std::string& t : bench.log->texts()) backfills += t.starts_with("[Previews] Backfilled") ? 1 : 0;
  EXPECT_EQ(backfills, 1u);
}

// Three clips, one served, with the preview step and an embedding service: the served clip's
// step is not reported, the preview step is, then one report per described clip.
TEST(DirectRunTest, ProgressStepsOfAServedClipThePreviewStepAndTwoDescribedClips) {
  Bench bench(false, /*embedder=*/true);
  const fs::path served = bench.clip("served.mp4"), a = bench.clip("a.mp4"), b = bench.clip("b.mp4");
  bench.store(served, "raw", false);
  bench.run({served, a, b}, bench.options(2));
  std::vector<std::string> clips = bench.observer->starting("clip");
  ASSERT_GE(clips.size(), 3u);
  clips.resize(3);  // the later stages' steps follow
  EXPECT_EQ(clips[0], "clip 0/2 Previews ok");
  std::sort(clips.begin() + 1, clips.end());
  EXPECT_EQ(clips[1].substr(0, 9), "clip 1/2 ");
  EXPECT_EQ(clips[2].substr(0, 9), "clip 2/2 ");
  EXPECT_EQ(bench.observer->lines()[1], "stage Preparing\u2026 @0.0");
  EXPECT_EQ(bench.observer->starting("status Generating previews").size(), 1u);
}

// A failed write of a new clip: reported failed, kept in the results, no callback.
TEST(DirectRunTest, NewClipWhoseWriteFailsIsReportedFailedWithoutTheCallback) {
  Bench bench;
  const fs::path good = bench.clip("good.mp4"), refused = bench.clip("refused.mp4");
  CatalogStore(bench.catalog, bench.log);  // creates the schema
  RawConnection(bench.catalog)
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON videos WHEN NEW.file_path LIKE '%refused.mp4' "
            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  std::vector<std::string> called;
  Options o = bench.options();
  o.maxConcurrentSmallVideos = 1;
  o.onVideoProcessed = [&] { called.push_back("x"); };
  const std::vector<VideoAsset> clips = bench.run({good, refused}, o);
  std::vector<std::string> got = names(clips);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"good.mp4", "refused.mp4"}));
  EXPECT_EQ(called.size(), 1u);
  const std::vector<std::string> reports = bench.observer->starting("clip");
  EXPECT_NE(std::find_if(reports.begin(), reports.end(),
                         [](const std::string& r) { return r.ends_with("refused.mp4 failed"); }),
            reports.end());
  EXPECT_TRUE(bench.log->contains("Failed to persist immediate description for refused.mp4: "));
  EXPECT_FALSE(bench.stored(refused));
}

TEST(DirectRunTest, CancelledRunRethrowsAfterTheTeardownAndKeepsTheSamples) {
  Bench bench(/*onDevice=*/true);
  const fs::path a = bench.clip("a.mp4");
  auto control = std::make_shared<ProcessingControl>();
  Options o = bench.options();
  o.control = control;
  MemoryBudgetTracker::shared()->reset();
  MemoryBudgetTracker::shared()->record(MemoryBudgetSample{});
  // The run is stopped while the one clip is in its vision pass.
  bench.vision->duringPass = [&] { control->cancel(); };
  EXPECT_THROW(bench.run({a}, o), CancellationError);
  bench.vision->duringPass = nullptr;
  EXPECT_TRUE(bench.observer->starting("stage Complete").empty());
  EXPECT_EQ(bench.vision->reporters.back(), "none");
  EXPECT_FALSE(bench.vision->visionOnly);
  EXPECT_EQ(MemoryBudgetTracker::shared()->samples().size(), 1u);
  MemoryBudgetTracker::shared()->reset();
  // A run that ends well empties them.
  MemoryBudgetTracker::shared()->record(MemoryBudgetSample{});
  bench.run({a}, bench.options());
  EXPECT_TRUE(MemoryBudgetTracker::shared()->samples().empty());
  EXPECT_EQ(bench.observer->lines().back(), "status Complete");
}

}  // namespace
}  // namespace vantorel::catalogkit
