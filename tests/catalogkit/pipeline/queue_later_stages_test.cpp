/*
 * Runs the queue stages that follow description: scenes, folder plans and embeddings, then the
 * closing summary. Tests swap the stage runners for small functions that change clips and may or
 * may not store them, then read the task rows, the observer's lines and the log. A runner's
 * returned clips alone do not complete a row; the queue looks at the stored clip. Clips are
 * therefore put into the bench's store first, then enqueued, then run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "platform/concurrency/cancellation_error.h"
#include "queue_test_bench.h"

namespace vantorel::catalogkit {
namespace {

using testing::QueueBench;
using Options = VideoProcessingPipeline::Options;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;
using Scene = VideoAsset::AIInsights::SceneSegment;

// A described clip with no scenes, components or vectors, stored under the footage folder.
VideoAsset described(QueueBench& bench, const std::string& name, bool placed = false) {
  VideoAsset clip = testing::makeClip(bench.path(name), "");
  clip.insights.summary = "Boats at dawn";
  clip.insights.rawDescription = "Boats leave the harbour";
  // A clip that already has components needs no folder plan, so this flag controls how many plan
  // rows a test gets.
  if (placed) clip.insights.suggestedFolderComponents = std::vector<std::string>{"Harbour"};
  bench.store->upsert(clip);
  return clip;
}

// One call of a stage runner: the size of its batch, the total for the stage, how many clips
// earlier batches held, and the percent range it was given.
struct RunnerCall {
  std::string stage;
  std::size_t clips;
  std::int64_t total, before;
  double start, end;
};

TEST(QueueLaterStagesTest, BatchesOfTwentyWithTheirPercentRanges) {
  for (const bool combined : {true, false}) {
    SCOPED_TRACE(combined ? "combined" : "separate");
    QueueBench bench;
    std::vector<fs::path> files;
    for (int i = 0; i < 25; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "c%02d.mov", i);
      // The first three clips have no components, so 25 clips give 25 scene rows but only 3 folder
      // plan rows.
      described(bench, name, i >= 3);
      files.push_back(bench.footage / name);
    }
    std::vector<RunnerCall> calls;
    QueueStageRunners runners = bench.runners();
    auto fill = [&](const char* stage, std::function<void(VideoAsset&)> change) {
      // Stage and change are copied because the returned runner outlives this call's parameters;
      // calls is a reference to the list that outlives the queue run.
      return [&calls, stage, change](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t total,
                                     std::int64_t before, double start, double end) {
        calls.push_back({stage, clips.size(), total, before, start, end});
        std::vector<VideoAsset> out;
        for (VideoAsset c : clips) {
          change(c);
          // Without this write the rows would not complete, because the result is checked in the
          // store.
          run.store.upsert(c);
          out.push_back(c);
        }
        return out;
      };
    };
    runners.sceneBatch = fill("scenes", [](VideoAsset& c) { c.insights.scenes = {Scene{0, 5, "A", "B", {}, {}}}; });
    // An empty but present component list counts as placed.
    runners.folderPlanBatch =
        fill("plans", [](VideoAsset& c) { c.insights.suggestedFolderComponents = std::vector<std::string>{}; });
    // This runner leaves no entry in calls, so the three expected entries are two scene batches
    // and one plan batch.
    runners.embeddingBatch = [](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double, double) {
      std::vector<VideoAsset> out;
      for (VideoAsset c : clips) {
        c.insights.embedding = {1.0f};
        run.store.upsert(c);
        out.push_back(c);
      }
      return out;
    };
    auto queue = ProcessingTaskQueue::create(runners);
    queue->enqueue(files, bench.catalog);
    bench.run(*queue, bench.options(combined));
    ASSERT_EQ(calls.size(), 3u);
    // Scenes and folder plans split one span of the bar: 70 to 83 with the combined pass, 33 to 66
    // without it, divided at 76 or 50.
    const double sceneStart = combined ? 70 : 33, sceneEnd = combined ? 76 : 50;
    const double planStart = combined ? 76 : 50, planEnd = combined ? 83 : 66;
    EXPECT_EQ(calls[0].stage, "scenes");
    EXPECT_EQ(calls[0].clips, 20u);
    EXPECT_EQ(calls[0].total, 25);
    EXPECT_EQ(calls[0].before, 0);
    // 25 clips are cut into 20 and 5. The second batch learns that 20 came before it but receives
    // the percent range of the whole scene stage, not a slice of it.
    EXPECT_EQ(calls[1].clips, 5u);
    EXPECT_EQ(calls[1].before, 20);
    EXPECT_EQ(calls[1].start, sceneStart);
    EXPECT_EQ(calls[1].end, sceneEnd);
    EXPECT_EQ(calls[2].stage, "plans");
    EXPECT_EQ(calls[2].clips, 3u);
    EXPECT_EQ(calls[2].total, 3);
    EXPECT_EQ(calls[2].start, planStart);
    EXPECT_EQ(calls[2].end, planEnd);
    EXPECT_TRUE(bench.rows("status != 'completed'").empty());
    // The first status counts both kinds of row together, 25 scenes plus 3 plans, although they
    // run as separate batches.
    EXPECT_EQ(bench.observer->lines().front(),
              std::string("Scene extraction + folder planning (0/28) @") + (combined ? "70.0" : "33.0"));
  }
}

TEST(QueueLaterStagesTest, RowsAreJudgedOnTheClipAsStored) {
  QueueBench bench;
  described(bench, "good.mov");
  described(bench, "unsaved.mov");
  described(bench, "empty.mov");
  QueueStageRunners runners = bench.runners();
  runners.sceneBatch = [](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double,
                          double) {
    std::vector<VideoAsset> out;
    for (VideoAsset c : clips) {
      const std::string name = urlLastPathComponent(c.url);
      // The three clips cover the three outcomes: scenes made and stored, scenes made but not
      // stored, and no scenes at all.
      if (name != "empty.mov") c.insights.scenes = {Scene{0, 5, "A", "B", {}, {}}};
      if (name == "good.mov") run.store.upsert(c);  // the write of unsaved.mov failed
      out.push_back(c);
    }
    return out;
  };
  // Returning the clips unchanged gives good.mov no components, which makes its folder plan row
  // fail further down.
  runners.folderPlanBatch = [](QueueRun&, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double,
                               double) { return clips; };
  runners.embeddingBatch = [](QueueRun&, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double, double) {
    return clips;
  };
  auto queue = ProcessingTaskQueue::create(runners);
  queue->enqueue(bench.files({"good.mov", "unsaved.mov", "empty.mov"}), bench.catalog);
  // A scene row of a clip that has left the catalog.
  bench.store->createTasksIfAbsent({ProcessingTask(Uuid::random(), bench.path("gone.mov"), ProcessingTaskType::scenes,
                                                   ProcessingTaskStatus::pending, std::nullopt, {}, {})});
  const QueueResult result = bench.run(*queue, bench.options(false));
  EXPECT_EQ(bench.status("good.mov", "scenes"), "completed");
  // The row stays pending, so the work can be taken up again, while the result of this run still
  // lists the clip as a failure.
  EXPECT_EQ(bench.status("unsaved.mov", "scenes"), "pending");
  EXPECT_EQ(bench.status("empty.mov", "scenes"), "failed: Scene extraction produced no scenes");
  EXPECT_EQ(bench.status("gone.mov", "scenes"), "failed: Scene extraction produced no scenes");
  EXPECT_EQ(bench.status("good.mov", "folder_plan"), "failed: Folder planning produced no components");
  // Folder plan failures are in the same list, so only scene failures are kept. The map orders
  // them by file name, which makes the check independent of the order in which they were recorded.
  std::map<std::string, std::string> sceneFailures;
  for (const FailedTask& f : result.failed) {
    if (f.taskType == ProcessingTaskType::scenes) sceneFailures[f.fileName] = f.error;
  }
  EXPECT_EQ(sceneFailures, (std::map<std::string, std::string>{{"empty.mov", "Scene extraction produced no scenes"},
                                                                {"gone.mov", "Scene extraction produced no scenes"},
                                                                {"unsaved.mov", "Scenes not saved to the catalog"}}));
}

TEST(QueueLaterStagesTest, ACancelledSceneBatchLeavesItsRowsPending) {
  QueueBench bench;
  described(bench, "a.mov");
  described(bench, "b.mov");
  // Shared by the options and the runner, so the batch can cancel the very run it belongs to.
  auto control = std::make_shared<ProcessingControl>();
  QueueStageRunners runners = bench.runners();
  runners.sceneBatch = [&](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double,
                           double) {
    // The first clip is done, then the run is stopped: the runner starts no further clip.
    std::vector<VideoAsset> out = clips;
    out[0].insights.scenes = {Scene{0, 5, "A", "B", {}, {}}};
    run.store.upsert(out[0]);
    control->cancel();
    return out;
  };
  auto queue = ProcessingTaskQueue::create(runners);
  queue->enqueue(bench.files({"a.mov", "b.mov"}), bench.catalog);
  Options options = bench.options(false);
  options.control = control;
  // The cancellation reaches the caller, but only after the returned batch has been settled: a.mov
  // is marked completed even though the run was cancelled before its runner returned.
  EXPECT_THROW(bench.run(*queue, options), CancellationError);
  EXPECT_EQ(bench.status("a.mov", "scenes"), "completed");
  EXPECT_EQ(bench.status("b.mov", "scenes"), "pending");
  // The folder plan stage never began, so its row is untouched and not marked as failed.
  EXPECT_EQ(bench.status("b.mov", "folder_plan"), "pending");
}

TEST(QueueLaterStagesTest, EmbeddingRowsTellAMissingDescriptionFromAnEmptyVector) {
  QueueBench bench;
  for (const char* name : {"vector.mov", "cloud.mov", "empty.mov", "blank.mov"}) {
    VideoAsset clip = testing::makeClip(bench.path(name), "A quay");
    // Clearing the vector makes sure that a clip can complete its embedding row only through the
    // runner below.
    clip.insights.embedding.clear();
    clip.insights.suggestedFolderComponents = std::vector<std::string>{"Quay"};
    // A summary of only spaces and line breaks counts as no description, and the raw text set next
    // does not make up for it.
    if (std::string(name) == "blank.mov") clip.insights.summary = "  \n";
    if (std::string(name) == "blank.mov") clip.insights.rawDescription = "raw";
    bench.store->upsert(clip);
  }
  QueueStageRunners runners = bench.runners();
  runners.embeddingBatch = [](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double, double) {
    std::vector<VideoAsset> out;
    for (VideoAsset c : clips) {
      const std::string name = urlLastPathComponent(c.url);
      // Either kind of vector is enough to complete the row; the other two clips get neither.
      if (name == "vector.mov") c.insights.embedding = {1.0f};
      if (name == "cloud.mov") c.insights.cloudEmbedding = {1.0f};
      // All four clips are stored, so the two failures come from what the clips contain and not
      // from a missing write.
      run.store.upsert(c);
      out.push_back(c);
    }
    return out;
  };
  auto queue = ProcessingTaskQueue::create(runners);
  queue->enqueue(bench.files({"vector.mov", "cloud.mov", "empty.mov", "blank.mov"}), bench.catalog);
  bench.run(*queue, bench.options());
  EXPECT_EQ(bench.status("vector.mov", "embedding"), "completed");
  EXPECT_EQ(bench.status("cloud.mov", "embedding"), "completed");
  EXPECT_EQ(bench.status("empty.mov", "embedding"), "failed: Embedding generation returned empty vector");
  EXPECT_EQ(bench.status("blank.mov", "embedding"), "failed: No description found \u2014 run description stage first");
  // Complete at 100 means that no stage is left to run, not that every row succeeded: two of the
  // four failed here.
  EXPECT_EQ(bench.observer->lines().back(), "Complete @100.0");
}

TEST(QueueLaterStagesTest, ScanSummaryLines) {
  struct Row {
    std::int64_t completed;
    std::vector<FailedTask> failed;
    std::vector<std::string> lines;
  };
  const FailedTask plan{"a.mov", "/f/a.mov", ProcessingTaskType::folderPlan, "no plan", FailureSeverity::failed};
  const FailedTask emb{"b.mov", "/f/b.mov", ProcessingTaskType::embedding, "empty", FailureSeverity::failed};
  // A degraded task still gave a result, so it is listed and counted apart from the failures.
  const FailedTask degraded{"c.mov", "/f/c.mov", ProcessingTaskType::description, "fallback",
                            FailureSeverity::degraded};
  // The clip total is completed plus failed, 12 + 2 = 14. Degraded clips are not added, since they
  // are already among the completed. The total and the degraded count appear only when something
  // was degraded, and a clean scan writes a single line.
  const Row rows[] = {
      {5, {}, {"[Queue] scan finished: 5 completed, 0 failed"}},
      {12,
       {plan, emb, degraded},
       {"[Queue] failed [folderPlan] a.mov: no plan", "[Queue] failed [embedding] b.mov: empty",
        "[Queue] degraded [description] c.mov: fallback",
        "[Queue] scan finished: 12 completed, 2 failed, 1 degraded (of 14 clips)"}},
      {3, {degraded}, {"[Queue] degraded [description] c.mov: fallback",
                       "[Queue] scan finished: 3 completed, 0 failed, 1 degraded (of 3 clips)"}},
  };
  for (const Row& row : rows) {
    // A new bench per row starts with an empty log, so lines from one scan cannot show up in the
    // next.
    QueueBench bench;
    // Initialised by position, with the completed count seventh and the failures eighth. Adding or
    // moving a field in QueueRun means changing this list too.
    QueueRun run{*bench.pipeline, *bench.store, bench.options(), {}, bench.folder.path(), {}, row.completed,
                 row.failed, {}, {}, {}};
    const QueueResult result = scanSummary(run);
    std::vector<std::string> lines;
    for (const std::string& t : bench.log->texts()) {
      if (t.starts_with("[Queue]")) lines.push_back(t);
    }
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(result.completed, row.completed);
    EXPECT_EQ(result.failed.size(), row.failed.size());
    // A degraded task alone is enough to raise the closing line to a warning, as the last row
    // shows.
    if (!row.failed.empty()) {
      EXPECT_EQ(bench.log->lines().back().level, Logger::Level::warning);
    }
  }
}

TEST(QueueLaterStagesTest, ARunLeavesItsPerformanceSummary) {
  QueueBench bench;
  // Already described and placed, so this clip counts as cached, while new.mov is not in the store
  // and counts as new.
  described(bench, "old.mov", true);
  auto queue = ProcessingTaskQueue::create(bench.runners());
  queue->enqueue(bench.files({"old.mov", "new.mov"}), bench.catalog);
  // No summary exists until a run has finished, so the value read later must come from this run.
  EXPECT_FALSE(bench.pipeline->lastPerformanceSummary().has_value());
  bench.run(*queue, bench.options());
  const std::optional<PerformanceSummary> summary = bench.pipeline->lastPerformanceSummary();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->totalDiscovered, 2);
  EXPECT_EQ(summary->processedCount, 2);  // new.mov described; old.mov got its scenes
  EXPECT_EQ(summary->newCount, 1);
  EXPECT_GT(summary->elapsed, 0);
  // Cached is the remainder, 2 processed less 1 new. The text is checked only up to the duration,
  // which differs from run to run.
  EXPECT_TRUE(bench.log->contains("[Performance] Processed 2/2 clip(s) (new 1, cached 1) in "));
}

}  // namespace
}  // namespace vantorel::catalogkit
