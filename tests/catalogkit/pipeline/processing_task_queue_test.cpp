/*
 * Runs ProcessingTaskQueue against a catalog in a scratch folder and checks the task rows, the
 * run's result, the observer's lines and the log. Enqueueing writes rows to processing_tasks; a
 * run takes the pending rows through description, scenes, folder plan and embedding, calling a
 * QueueStageRunners callback for the model work of a stage. Tests replace those callbacks, or set
 * the bench's answer and onCall hooks, before the run starts, so that results, errors and
 * cancellation come at a known point. The catalog is the state shared between steps: clips and
 * rows are put there first, the run changes them, and the checks read them back. Each test builds
 * its own QueueBench, so rows do not leak from one test to another.
 */
#include "catalogkit/pipeline/processing_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/describe/description_test_support.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/store_test_support.h"
#include "media_fixtures.h"
#include "pipeline_fakes.h"
#include "queue_test_bench.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Options = VideoProcessingPipeline::Options;
using Rows = std::vector<std::vector<std::string>>;
using testing::BatchCall;
using testing::QueueBench;

// --- Enqueueing and counting

TEST(ProcessingTaskQueueTest, EnqueueAddsTheMissingStagesOfEachFile) {
  QueueBench bench;
  auto queue = ProcessingTaskQueue::create();
  // An empty file list is accepted and adds no rows.
  queue->enqueue({}, bench.catalog);
  EXPECT_TRUE(bench.rows().empty());

  {
    // The text given to makeClip leaves only the folder plan open. With that set here, the clip
    // lacks nothing in any of the four stages and must get no row.
    VideoAsset done = testing::makeClip(bench.path("done.mov"), "A harbour at dawn");
    done.insights.suggestedFolderComponents = std::vector<std::string>{"Travel"};
    bench.store->upsert(done);
  }
  {
    VideoAsset cloudOnly = testing::makeClip(bench.path("cloud.mov"), "A quay");
    // A cloud embedding alone counts as an embedding: the other one is emptied, and the clip still
    // gets no embedding row.
    cloudOnly.insights.embedding.clear();
    cloudOnly.insights.cloudEmbedding = {0.5f};
    cloudOnly.insights.suggestedFolderComponents = std::vector<std::string>{"Boats"};
    bench.store->upsert(cloudOnly);
  }
  {
    VideoAsset failed = testing::makeClip(bench.path("failed.mov"), "");
    // The summary is not empty, but it is a failure text, so it does not count as a description.
    // Folder plan and embedding are filled in, which leaves description and scenes as the two
    // missing stages.
    failed.insights.summary = "Vision pass produced no description for this clip";
    failed.insights.suggestedFolderComponents = std::vector<std::string>{"Misc"};
    failed.insights.embedding = {1.0f};
    bench.store->upsert(failed);
  }
  // Expected are 4 rows for the unknown file, 0 for done.mov, 0 for cloud.mov and 2 for
  // failed.mov, six in all.
  queue->enqueue(bench.files({"new.mov", "done.mov", "cloud.mov", "failed.mov"}), bench.catalog);
  const Rows rows = bench.rows();
  std::vector<std::string> summary;
  // The columns of a bench row used here are the task type (0), the file path (1) and the status
  // (2). Only the file name is kept, since the folder differs from run to run.
  for (const auto& r : rows) summary.push_back(fs::path(r[1]).filename().string() + " " + r[0] + " " + r[2]);
  EXPECT_EQ(summary, (std::vector<std::string>{"failed.mov description pending",
                                               "failed.mov scenes pending", "new.mov description pending",
                                               "new.mov embedding pending", "new.mov folder_plan pending",
                                               "new.mov scenes pending"}));
  // The four rows of a new file share one new id.
  const Rows ids = testing::RawConnection(bench.catalog)
                       .rows("SELECT DISTINCT substr(task_id, 1, 36), video_id FROM processing_tasks WHERE file_path = '" +
                             bench.path("new.mov") + "';");
  // A row with an id of its own would give a second distinct pair. The first 36 characters of the
  // task id, the length of a UUID in text form, must also be the video id itself.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0][0], ids[0][1]);
}

TEST(ProcessingTaskQueueTest, EnqueueingAgainChangesNothingAndRequeuesFailedDescriptions) {
  QueueBench bench;
  auto queue = ProcessingTaskQueue::create();
  // A file queued twice before it is described keeps one set of rows.
  queue->enqueue(bench.files({"new.mov"}), bench.catalog);
  // The whole rows are compared, not just their number. No clip is stored for the file yet, so the
  // second call has only the path to recognise it by; rows added under another new id would make
  // eight instead of four.
  const Rows first = bench.rows();
  queue->enqueue(bench.files({"new.mov"}), bench.catalog);
  EXPECT_EQ(bench.rows(), first);
  ASSERT_EQ(first.size(), 4u);

  // A clip whose description failed, with either kind of fallback text, is described on the next run.
  const std::pair<const char*, const char*> failures[] = {
      {"again.mov", "Vision pass produced no description"},
      {"described-fail.mov", "Video file described-fail.mov could not be described automatically. Duration approximately 01:15."},
  };
  for (const auto& [name, summary] : failures) {
    // The clip is stored first and then given its failure text, so that the file has a catalog
    // entry with a known id before it is queued.
    VideoAsset clip = bench.stored(name, "");
    clip.insights.summary = summary;
    bench.store->upsert(clip);
    queue->enqueue(bench.files({name}), bench.catalog);
    // The task id is built from the clip's id and the task type. The row is put to failed so that
    // the next enqueue has something to requeue; its error text is the same fallback text as in
    // the summary.
    bench.store->updateTaskStatus(ProcessingTask::makeTaskID(clip.id(), ProcessingTaskType::description),
                                  ProcessingTaskStatus::failed, summary);
    queue->enqueue(bench.files({name}), bench.catalog);
    EXPECT_EQ(bench.status(name, "description"), "pending") << name;
  }
}

TEST(ProcessingTaskQueueTest, PathsWithQuotesWildcardsAndLineBreaksAreStoredAsGiven) {
  QueueBench bench;
  auto queue = ProcessingTaskQueue::create();
  // The name holds a quote, which ends an SQL literal, the LIKE wildcards % and _, and a line
  // break. Each must reach the table and come back unchanged.
  const std::string odd = "it's 100% my_clip\nsecond line.mov";
  bench.stored(odd, "");
  queue->enqueue({bench.footage / odd, bench.footage / "other.mov"}, bench.catalog);
  EXPECT_EQ(bench.status(odd, "description"), "pending");
  // Both files count: the odd one is stored without a description, and x_y.mov is not stored at
  // all.
  EXPECT_EQ(ProcessingTaskQueue::undescribedCount({bench.footage / odd, bench.footage / "x_y.mov"}, bench.catalog), 2);
  // The doubled quote is how SQL writes one quote inside a literal, so this compares with the
  // single quote in the real name. The count of 4 excludes the rows of other.mov.
  const Rows rows = testing::RawConnection(bench.catalog)
                        .rows("SELECT COUNT(*) FROM processing_tasks WHERE file_path = '" + bench.path("it''s 100% my_clip\nsecond line.mov") + "';");
  EXPECT_EQ(rows[0][0], "4");
}

TEST(ProcessingTaskQueueTest, Counts) {
  QueueBench bench;
  auto queue = ProcessingTaskQueue::create();
  EXPECT_EQ(ProcessingTaskQueue::pendingVideoCount(bench.catalog), 0);
  bench.stored("described.mov", "A harbour at dawn");
  {
    VideoAsset rawOnly = testing::makeClip(bench.path("raw.mov"), "");
    // A raw description is enough to count as described, even with no summary.
    rawOnly.insights.rawDescription = "Boats";
    bench.store->upsert(rawOnly);
  }
  {
    VideoAsset fallback = testing::makeClip(bench.path("fallback.mov"), "");
    // The leading spaces must not hide the failure text: this clip still counts as undescribed.
    fallback.insights.summary = "  Cannot access video: permissions";
    bench.store->upsert(fallback);
  }
  // Of the four, fallback.mov and new.mov are undescribed; the other two have a summary or a raw
  // description.
  EXPECT_EQ(ProcessingTaskQueue::undescribedCount(
                bench.files({"described.mov", "raw.mov", "fallback.mov", "new.mov"}), bench.catalog),
            2);
  queue->enqueue(bench.files({"new.mov", "fallback.mov"}), bench.catalog);
  EXPECT_EQ(ProcessingTaskQueue::pendingVideoCount(bench.catalog), 2);  // four rows of one clip count once
  // A regular file stands where the catalog's folder should be, so the catalog cannot be opened.
  // The error must reach the caller instead of passing for a count of zero.
  std::ofstream(bench.folder.file("plain")) << "a file, not a folder";
  EXPECT_THROW(ProcessingTaskQueue::pendingVideoCount(bench.folder.file("plain") / "catalog.sqlite"), std::exception);
}

// Each row is one stored clip (or none) and whether the file still needs processing.
TEST(ProcessingTaskQueueTest, CountUnprocessedNeedsAllThreeMissing) {
  struct Row {
    const char* name;
    std::optional<std::string> summary;  // none: no clip stored
    std::string raw;
    bool scenes;
    // True only when the clip has no usable summary, no raw description and no scenes. White space
    // counts as empty, and so does a summary that begins with a failure text, after any leading
    // spaces. For example, "Unable to load video" with a raw description "Boats" gives false,
    // because the raw text alone is enough.
    bool counts;
  };
  const std::vector<Row> rows = {
      {"new.mov", std::nullopt, "", false, true},
      {"blank.mov", "", "", false, true},
      {"spaces.mov", " \n\t ", " \n ", false, true},
      {"fallback.mov", "  Cloud processing failed: 503", "", false, true},
      {"fallback-mid.mov", "Note: Cloud processing failed", "", false, false},  // only a leading text is one
      {"not-described.mov", "Video file not-described.mov could not be described automatically.", "", false, true},
      {"summary.mov", "A harbour at dawn", "", false, false},
      {"raw.mov", "", "Boats at the quay", false, false},
      {"raw-with-fallback.mov", "Unable to load video", "Boats", false, false},
      {"scenes.mov", "", "", true, false},
      {"scenes-with-fallback.mov", "Video codec not supported", "", true, false},
  };
  QueueBench bench;
  std::vector<fs::path> files;
  std::int64_t expected = 0;
  for (const Row& row : rows) {
    files.push_back(bench.footage / row.name);
    // Five of the eleven rows count, so the call with the whole list must return 5.
    expected += row.counts ? 1 : 0;
    // The file stays in the list without a clip, which is the case of a file the catalog does not
    // know.
    if (!row.summary) continue;
    VideoAsset clip = testing::makeClip(bench.path(row.name), "");
    clip.insights.summary = *row.summary;
    if (!row.raw.empty()) clip.insights.rawDescription = row.raw;
    if (row.scenes) clip.insights.scenes = {VideoAsset::AIInsights::SceneSegment{0, 2, "Wide", "Boats", {}, {}}};
    bench.store->upsert(clip);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each file is counted alone first, so a wrong rule shows up under its own name; the call with
    // the full list then checks that the single results add up.
    EXPECT_EQ(ProcessingTaskQueue::countUnprocessed({files[i]}, bench.catalog), rows[i].counts ? 1 : 0) << rows[i].name;
  }
  EXPECT_EQ(ProcessingTaskQueue::countUnprocessed(files, bench.catalog), expected);
  EXPECT_EQ(ProcessingTaskQueue::countUnprocessed({}, bench.catalog), 0);

  std::ofstream(bench.folder.file("plain")) << "a file, not a folder";
  EXPECT_THROW(ProcessingTaskQueue::countUnprocessed(files, bench.folder.file("plain") / "catalog.sqlite"),
               std::exception);
}

// --- Runs

TEST(ProcessingTaskQueueTest, NothingPendingEndsWithCompleteAtOneHundred) {
  QueueBench bench;
  auto queue = ProcessingTaskQueue::create(bench.runners());
  // Nothing was enqueued. The run must still report its end, so an observer waiting for the last
  // line is not left hanging, and it must not call the description runner.
  const QueueResult result = bench.run(*queue, bench.options());
  EXPECT_EQ(result.completed, 0);
  EXPECT_TRUE(result.failed.empty());
  EXPECT_EQ(bench.observer->lines(), (std::vector<std::string>{"Complete @100.0"}));
  EXPECT_TRUE(bench.batchCalls().empty());
}

TEST(ProcessingTaskQueueTest, ARunPassesThroughEveryStageInOrder) {
  // In combined mode the description pass also delivers the scenes; in separate mode the scenes
  // have a stage of their own. Both must end with every row completed.
  for (const bool combined : {true, false}) {
    SCOPED_TRACE(combined ? "combined" : "separate");
    QueueBench bench;
    QueueStageRunners runners = bench.runners();
    std::vector<std::string> stages;
    // Builds a runner that notes its call, fills in one part of each clip, saves the clip and
    // returns it. The trailing auto pack takes the two progress values that the scene and
    // folder-plan runners also receive. Name and fill are captured by value because the runner
    // outlives this call, while stages is shared by reference and collects the order.
    auto stage = [&](const char* name, std::function<void(VideoAsset&)> fill) {
      return [&stages, name, fill](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t total,
                                   std::int64_t, auto...) {
        // The clip total is joined to the name, so "plans2" says both which stage ran and that it
        // was given two clips.
        stages.push_back(name + std::to_string(total));
        std::vector<VideoAsset> out;
        for (VideoAsset clip : clips) {
          fill(clip);
          // The clip is written to the run's own store, so that its filled part is in the catalog
          // when later stages look at it.
          run.store.upsert(clip);
          out.push_back(clip);
        }
        return out;
      };
    };
    runners.sceneBatch = stage("scenes", [](VideoAsset& c) {
      c.insights.scenes = {VideoAsset::AIInsights::SceneSegment{0, 5, "Scene", "Boats", {}, {}}};
    });
    runners.folderPlanBatch = stage("plans", [](VideoAsset& c) {
      c.insights.suggestedFolderComponents = std::vector<std::string>{"Harbour"};
    });
    runners.embeddingBatch = [&](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t total,
                                 std::int64_t before, double, double) {
      return stage("embeddings", [](VideoAsset& c) { c.insights.embedding = {1.0f}; })(run, clips, total, before);
    };
    // The combined pass makes scenes with the description.
    bench.answer = [combined](VideoAsset clip) {
      clip.insights.summary = "described";
      clip.insights.rawDescription = "raw";
      if (combined) clip.insights.scenes = {VideoAsset::AIInsights::SceneSegment{0, 5, "Scene", "Boats", {}, {}}};
      return clip;
    };
    // The callbacks have to be in place before this point, since the queue is given the runners
    // here.
    auto queue = ProcessingTaskQueue::create(runners);
    queue->enqueue(bench.files({"a.mov", "b.mov"}), bench.catalog);
    const QueueResult result = bench.run(*queue, bench.options(combined));
    if (combined) {
      // No "scenes2" here: the described clips already have scenes, so their scene rows are
      // settled without a call to the scene runner.
      EXPECT_EQ(stages, (std::vector<std::string>{"plans2", "embeddings2"}));
      EXPECT_EQ(bench.observer->lines(),
                (std::vector<std::string>{"AI description (0/2) @2.0", "Folder planning (0/2) @70.0",
                                          "Indexing (0/2) @83.0", "Complete @100.0"}));
      EXPECT_EQ(result.completed, 8);  // the settling pass completed the scenes
    } else {
      // Scenes and folder planning share one progress line in this mode. Its total of 4 is two
      // scene rows plus two folder-plan rows, while the other lines count the two clips.
      EXPECT_EQ(stages, (std::vector<std::string>{"scenes2", "plans2", "embeddings2"}));
      EXPECT_EQ(bench.observer->lines(),
                (std::vector<std::string>{"AI description (0/2) @2.0", "Scene extraction + folder planning (0/4) @33.0",
                                          "Indexing (0/2) @66.0", "Complete @100.0"}));
      // Two clips with four rows each give eight completed rows, the same number as in combined
      // mode.
      EXPECT_EQ(result.completed, 8);
    }
    EXPECT_TRUE(bench.rows("status != 'completed'").empty());
  }
}

TEST(ProcessingTaskQueueTest, BatchesOfTwentyWithFrameEstimates) {
  QueueBench bench;
  auto queue = ProcessingTaskQueue::create(bench.runners());
  std::vector<fs::path> files;
  for (int i = 0; i < 45; ++i) {
    char name[16];
    // The padded number makes the order by path the same as the order by number, so c02 does not
    // land after c10.
    std::snprintf(name, sizeof name, "c%02d.mov", i);
    files.push_back(bench.footage / name);
  }
  queue->enqueue(files, bench.catalog);
  bench.run(*queue, bench.options());
  const std::vector<BatchCall> calls = bench.batchCalls();
  ASSERT_EQ(calls.size(), 3u);
  const std::int64_t begins[] = {0, 20, 40};
  const std::size_t sizes[] = {20, 20, 5};
  for (int i = 0; i < 3; ++i) {
    // The 45 files split into batches of 20, 20 and 5. Each call is told how many clips came
    // before it, and the totals stay those of the whole run.
    EXPECT_EQ(calls[i].doneBefore, begins[i]);
    EXPECT_EQ(calls[i].names.size(), sizes[i]);
    EXPECT_EQ(calls[i].totalClips, 45);
    EXPECT_EQ(calls[i].totalFrames, 45 * 30);  // no stored durations: 30 s each
    // The frames already done follow from the clips before the batch: 0, 600 and 1200 out of 1350.
    EXPECT_EQ(calls[i].framesDone, begins[i] * 30);
  }

  struct Row {
    std::optional<double> interval;
    std::optional<double> duration;  // none: not stored
    std::int64_t frames;
  };
  // Frames are the duration divided by the interval, rounded up: 10.2 / 0.5 = 20.4 gives 21, and
  // 0.3 / 0.5 = 0.6 gives 1. An unknown duration counts as 30 s, so 30 / 0.5 = 60. A missing
  // interval, or one of zero, is taken as 1 s, so 10.2 gives 11 and nothing is divided by zero.
  const Row rows[] = {{0.5, 10.2, 21}, {0.5, std::nullopt, 60}, {0.5, 0.3, 1}, {std::nullopt, 10.2, 11}, {0.0, 10.2, 11}};
  for (const Row& row : rows) {
    // A new bench for each row, since the total covers all pending clips and an earlier one would
    // add to it.
    QueueBench one;
    auto q = ProcessingTaskQueue::create(one.runners());
    if (row.duration) one.stored("a.mov", "", row.duration);
    q->enqueue(one.files({"a.mov"}), one.catalog);
    Options o = one.options();
    o.frameSampleInterval = row.interval;
    one.run(*q, o);
    ASSERT_EQ(one.batchCalls().size(), 1u);
    EXPECT_EQ(one.batchCalls()[0].totalFrames, row.frames);
  }
}

TEST(ProcessingTaskQueueTest, EachClipIsClassifiedAndAFailedDescriptionCascades) {
  struct Row {
    const char* name;
    // Fills in the clip as the description stage would. A null function means that the runner
    // returns nothing for this clip.
    std::function<void(VideoAsset&)> answer;
    const char* description;  // stored status of the description row
    bool cascaded;
    const char* failure;  // the run's failure entry, "" for none
    const char* severity;
  };
  using Scene = VideoAsset::AIInsights::SceneSegment;
  // A clip counts as described when it has a raw description or scenes; a summary alone is a
  // failure. The summary then becomes the error: "Just a summary" is kept as it is, a text
  // starting with "Video file" gives way to the general message, and the blank and no-track texts
  // are replaced by fixed wording. A clip absent from the result gets the general message too.
  const Row rows[] = {
      {"good.mov", [](VideoAsset& c) { c.insights.summary = "Boats"; c.insights.rawDescription = "raw"; },
       "completed", false, "", ""},
      {"scenes.mov", [](VideoAsset& c) { c.insights.summary = "Boats"; c.insights.scenes = {Scene{0, 5, "A", "B", {}, {}}}; },
       "completed", false, "", ""},
      {"fallback.mov",
       [](VideoAsset& c) {
         c.insights.summary = "Boats";
         c.insights.rawDescription = "raw";
         // This is the one case that is both completed and listed among the failures. The
         // description holds, so nothing cascades, and the entry has the severity "degraded"
         // instead of "failed".
         c.insights.sceneParseFallback = true;
       },
       "completed", false,
       "Described, but scene breakdown failed (parse fallback) \u2014 search/Director scene features reduced",
       "degraded"},
      {"summaryonly.mov", [](VideoAsset& c) { c.insights.summary = "Just a summary"; }, "failed: Just a summary", true,
       "Just a summary", "failed"},
      {"videofile.mov", [](VideoAsset& c) { c.insights.summary = "Video file could not be read"; },
       "failed: Vision pass produced no description", true, "Vision pass produced no description", "failed"},
      {"blank.mov", [](VideoAsset& c) { c.insights.summary = "Blank or static video \u2014 no visual content detected."; },
       "failed: Blank or static video \u2014 no visual content detected. Check and remove if unwanted.", true,
       "Blank or static video \u2014 no visual content detected. Check and remove if unwanted.", "failed"},
      {"notrack.mov", [](VideoAsset& c) { c.insights.summary = "No video track found \u2014 whatever"; },
       "failed: No video track found \u2014 file may be corrupted or in an unsupported format.", true,
       "No video track found \u2014 file may be corrupted or in an unsupported format.", "failed"},
      {"missing.mov", nullptr, "failed: Vision pass produced no description", true,
       "Vision pass produced no description", "failed"},
  };
  QueueBench bench;
  std::map<std::string, const Row*> byName;
  // The map points into rows, which stays alive and unchanged for the whole test.
  for (const Row& row : rows) byName[row.name] = &row;
  QueueStageRunners runners = bench.runners();
  runners.describeBatch = [&](QueueRun&, const std::vector<VideoAsset>& clips, const fs::path&, std::int64_t,
                              std::int64_t, std::int64_t, std::int64_t) {
    VideoProcessingPipeline::DescriptionStageResult result;
    for (VideoAsset clip : clips) {
      const Row* row = byName.at(urlLastPathComponent(clip.url));
      if (!row->answer) continue;  // absent from the runner's result
      row->answer(clip);
      result.assets.push_back(clip);
    }
    return result;
  };
  // Atomic, so that the count holds whichever thread the callback is called on.
  std::atomic<int> processed{0};
  auto queue = ProcessingTaskQueue::create(runners);
  std::vector<fs::path> files;
  for (const Row& row : rows) files.push_back(bench.footage / row.name);
  queue->enqueue(files, bench.catalog);
  Options options = bench.options(false);
  options.onVideoProcessed = [&] { ++processed; };
  const QueueResult result = bench.run(*queue, options);
  std::map<std::string, std::string> failures;
  for (const FailedTask& f : result.failed) {
    if (f.taskType != ProcessingTaskType::description) continue;  // the later stages' own
    EXPECT_EQ(f.filePath, bench.path(f.fileName));
    failures[f.fileName] = f.error + " | " + std::string(toRaw(f.severity));
  }
  const std::string cascaded = "failed: Cascaded from description failure";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bench.status(row.name, "description"), row.description);
    for (const char* later : {"scenes", "folder_plan"}) {
      if (row.cascaded) {
        EXPECT_EQ(bench.status(row.name, later), cascaded);
      } else {
        // The later stages use the bench's own runners, whose outcome is not the subject here.
        // Only the cascade text is ruled out.
        EXPECT_NE(bench.status(row.name, later), cascaded);
      }
    }
    // A failed description takes the scene and folder-plan rows with it, but not the embedding
    // row.
    EXPECT_NE(bench.status(row.name, "embedding"), cascaded);
    if (*row.failure) {
      // A missing entry would read as an empty string here and so fail the comparison.
      EXPECT_EQ(failures[row.name], std::string(row.failure) + " | " + row.severity);
    } else {
      EXPECT_EQ(failures.count(row.name), 0u);
    }
  }
  EXPECT_EQ(bench.rows("task_type = 'description' AND status = 'completed'").size(), 3u);
  // The callback fires once for each clip whose description was completed: good, scenes and
  // fallback, the degraded one included.
  EXPECT_EQ(processed.load(), 3);
}

TEST(ProcessingTaskQueueTest, ABatchThatThrowsFailsItsRowsWithoutCascade) {
  QueueBench bench;
  QueueStageRunners runners = bench.runners();
  // The return type has to be written out: the body only throws, so it would be deduced as void
  // and the lambda would not fit the runner's type.
  runners.describeBatch = [](QueueRun&, const std::vector<VideoAsset>&, const fs::path&, std::int64_t, std::int64_t,
                             std::int64_t, std::int64_t) -> VideoProcessingPipeline::DescriptionStageResult {
    throw std::runtime_error("The network connection was lost.");
  };
  auto queue = ProcessingTaskQueue::create(runners);
  queue->enqueue(bench.files({"a.mov", "b.mov"}), bench.catalog);
  const QueueResult result = bench.run(*queue, bench.options(false));
  for (const char* name : {"a.mov", "b.mov"}) {
    // The exception's text becomes the error of every description row in the batch.
    EXPECT_EQ(bench.status(name, "description"), "failed: The network connection was lost.");
    // An exception says nothing about the single clips, unlike a clip that came back without a
    // description, so the later rows are not failed along with it.
    EXPECT_NE(bench.status(name, "scenes"), "failed: Cascaded from description failure");
    EXPECT_NE(bench.status(name, "folder_plan"), "failed: Cascaded from description failure");
  }
  // A lower bound, because later stages may add entries of their own. The two description failures
  // come first.
  ASSERT_GE(result.failed.size(), 2u);
  EXPECT_EQ(result.failed[0].error, "The network connection was lost.");
  EXPECT_EQ(result.failed[1].error, "The network connection was lost.");
  EXPECT_TRUE(bench.log->contains("[Queue] description batch threw (2 clips): The network connection was lost."));
}

TEST(ProcessingTaskQueueTest, CancelBetweenBatchesLeavesTheLaterRowsPending) {
  QueueBench bench;
  auto control = std::make_shared<ProcessingControl>();
  // The cancel comes during the first batch. With 25 files a second batch of 5 would follow, so a
  // single recorded call shows that the run stopped in between.
  bench.onCall = [&](const BatchCall&) { control->cancel(); };
  auto queue = ProcessingTaskQueue::create(bench.runners());
  std::vector<fs::path> files;
  for (int i = 0; i < 25; ++i) files.push_back(bench.footage / ("c" + std::to_string(100 + i) + ".mov"));
  queue->enqueue(files, bench.catalog);
  Options options = bench.options();
  options.control = control;
  EXPECT_THROW(bench.run(*queue, options), CancellationError);
  EXPECT_EQ(bench.batchCalls().size(), 1u);
  // The first batch came back but its rows were not classified: the run stopped first.
  EXPECT_EQ(bench.rows("task_type = 'description' AND status = 'pending'").size(), 25u);
  // Cancellation is not a failure: no row is marked, and the next run can take all of them up
  // again.
  EXPECT_TRUE(bench.rows("status = 'failed'").empty());
}

TEST(ProcessingTaskQueueTest, CancellingTheQueueStopsARunWithoutAControl) {
  QueueBench bench;
  std::atomic<bool> entered{false};
  QueueStageRunners runners = bench.runners();
  runners.describeBatch = [&](QueueRun& run, const std::vector<VideoAsset>&, const fs::path&, std::int64_t,
                              std::int64_t, std::int64_t, std::int64_t) -> VideoProcessingPipeline::DescriptionStageResult {
    entered = true;
    // Stands for a long model call that ends only when the run's stop signal is set. Cancelling
    // the queue must reach that signal, or this loop would go on.
    while (true) {
      throwIfCancelled(run.stop);
      std::this_thread::sleep_for(1ms);
    }
  };
  auto queue = ProcessingTaskQueue::create(runners);
  queue->enqueue(bench.files({"a.mov"}), bench.catalog);
  // The other thread waits until the runner has been entered, so the cancel meets a run in
  // progress and not one that has yet to begin.
  std::thread stopper([&] {
    while (!entered) std::this_thread::sleep_for(1ms);
    queue->cancel();
  });
  EXPECT_THROW(bench.run(*queue, bench.options()), CancellationError);
  // The thread uses the queue and the flag by reference and must be joined before they go out of
  // scope; a std::thread destroyed while still joinable ends the program.
  stopper.join();
  EXPECT_EQ(bench.status("a.mov", "description"), "pending");
}

TEST(ProcessingTaskQueueTest, AQueueReleasedBeforeItsRunStartsEndsItWithCancellation) {
  QueueBench bench;
  std::vector<std::function<void()>> launched;
  // The second argument decides how a run's body is launched. Here it is only kept, so the test
  // can release the queue between start and the body's first step.
  auto queue = ProcessingTaskQueue::create(bench.runners(), [&](std::function<void()> body) {
    launched.push_back(std::move(body));
  });
  queue->enqueue(bench.files({"a.mov"}), bench.catalog);
  Future<QueueResult> run = queue->start(bench.pipeline, bench.catalog, bench.options(), bench.observer);
  // This drops the test's only handle to the queue. The kept body must cope with the queue being
  // gone when it is called.
  queue.reset();
  // Calling the body here, on the test's own thread, settles the future before get is reached. The
  // caller receives a CancellationError and does not wait for a result that cannot come.
  launched.front()();
  EXPECT_THROW(run.get(), CancellationError);
  EXPECT_TRUE(bench.batchCalls().empty());
}

TEST(ProcessingTaskQueueTest, TheSettlingPassOfTheCombinedMode) {
  QueueBench bench;
  auto queue = ProcessingTaskQueue::create(bench.runners());
  queue->enqueue(bench.files({"withscenes.mov", "undescribable.mov", "plain.mov"}), bench.catalog);
  // Rows of clips described elsewhere: their description rows are done, their scene rows not.
  testing::RawConnection(bench.catalog)
      .exec("UPDATE processing_tasks SET status = 'completed' WHERE task_type = 'description';");
  bench.stored("withscenes.mov", "A harbour at dawn");  // has scenes
  {
    VideoAsset c = testing::makeClip(bench.path("undescribable.mov"), "");
    // A failure text in the clip itself outweighs the description row marked completed above: the
    // clip has no description to make scenes or a folder plan from, so both rows fail by cascade.
    c.insights.summary = "This clip could not be described automatically.";
    bench.store->upsert(c);
  }
  {
    VideoAsset c = testing::makeClip(bench.path("plain.mov"), "");
    // A real summary without scenes is neither settled nor failed. Its scene row has to stay
    // pending.
    c.insights.summary = "A described clip without scenes";
    bench.store->upsert(c);
  }
  // One pending description elsewhere, so that the description stage (and its settling) runs.
  queue->enqueue(bench.files({"new.mov"}), bench.catalog);
  std::vector<std::string> toSceneStage;
  // The first queue is replaced by one with a recording scene runner. This loses no work, because
  // the pending rows are in the catalog and not in the queue object.
  queue = ProcessingTaskQueue::create([&] {
    QueueStageRunners r = bench.runners();
    r.sceneBatch = [&](QueueRun&, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double, double) {
      for (const VideoAsset& c : clips) toSceneStage.push_back(urlLastPathComponent(c.url));
      return clips;
    };
    return r;
  }());
  bench.run(*queue, bench.options(true));
  // The clip already has scenes, so its row is completed without the clip going to the scene
  // runner.
  EXPECT_EQ(bench.status("withscenes.mov", "scenes"), "completed");
  EXPECT_EQ(bench.status("undescribable.mov", "scenes"), "failed: Cascaded from description failure");
  EXPECT_EQ(bench.status("undescribable.mov", "folder_plan"), "failed: Cascaded from description failure");
  // Left pending for the scene stage, with the new clip.
  EXPECT_EQ(toSceneStage, (std::vector<std::string>{"new.mov", "plain.mov"}));
}

TEST(ProcessingTaskQueueTest, AFailedStatusWriteLeavesTheRowPendingAndUncounted) {
  QueueBench bench;
  auto queue = ProcessingTaskQueue::create(bench.runners());
  queue->enqueue(bench.files({"a.mov", "locked.mov"}), bench.catalog);
  testing::RawConnection(bench.catalog)
      .exec("CREATE TRIGGER refuse BEFORE UPDATE ON processing_tasks WHEN OLD.file_path LIKE '%locked.mov' "
            "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
  // The trigger aborts each update of a task row whose path ends in locked.mov. The rows were
  // inserted beforehand, so what fails during the run is the change of status.
  const QueueResult result = bench.run(*queue, bench.options(false));
  EXPECT_EQ(bench.status("a.mov", "description"), "completed");
  EXPECT_EQ(bench.status("locked.mov", "description"), "pending");
  std::vector<FailedTask> locked;
  for (const FailedTask& f : result.failed) {
    if (f.fileName == "locked.mov") locked.push_back(f);
  }
  ASSERT_EQ(locked.size(), 1u);  // its later rows wait for its description
  // SQLite's own message is carried into the failure entry, so the reason for the missing write
  // can be seen in the result.
  EXPECT_NE(locked[0].error.find("database is locked"), std::string::npos);
  EXPECT_EQ(bench.status("locked.mov", "scenes"), "pending");
  // The count must match the rows in the table. Work whose status could not be written is not
  // counted as completed.
  EXPECT_EQ(result.completed, static_cast<std::int64_t>(bench.rows("status = 'completed'").size()));
  EXPECT_TRUE(bench.log->contains("[Queue] status write failed for"));
}

TEST(ProcessingTaskQueueTest, AClipWhoseWriteFailedKeepsItsRowsPending) {
  QueueBench bench;
  QueueStageRunners runners = bench.runners();
  runners.describeBatch = [&](QueueRun&, const std::vector<VideoAsset>& clips, const fs::path&, std::int64_t,
                              std::int64_t, std::int64_t, std::int64_t) {
    VideoProcessingPipeline::DescriptionStageResult result;
    // The runner reports that the clip could not be saved and returns no asset for it. Without the
    // persist failure, the absent clip would be taken for one that got no description, and its
    // later rows would cascade.
    result.persistFailures.push_back({*pathFromFileUrl(clips[0].url), "disk I/O error"});
    return result;
  };
  auto queue = ProcessingTaskQueue::create(runners);
  queue->enqueue(bench.files({"a.mov"}), bench.catalog);
  const QueueResult result = bench.run(*queue, bench.options(false));
  // Pending and not failed: the description was not refused by the model but lost on the way to
  // the catalog, so the work remains to be done.
  for (const char* type : {"description", "scenes", "folder_plan"}) EXPECT_EQ(bench.status("a.mov", type), "pending");
  ASSERT_EQ(result.failed.size(), 1u);
  // The prefix tells a saving problem from a description problem; the store's own text follows it.
  EXPECT_EQ(result.failed[0].error, "Description not saved to the catalog: disk I/O error");
}

TEST(ProcessingTaskQueueTest, ADescribedClipWhoseRowWasNotMarkedNeedsNoModelWork) {
  QueueBench bench;
  auto queue = ProcessingTaskQueue::create(bench.runners());
  queue->enqueue(bench.files({"a.mov"}), bench.catalog);
  bench.stored("a.mov", "A harbour at dawn");  // stored, then the run was killed before the row was marked
  // The stored clip got a new id: rows are found by path.
  const QueueResult result = bench.run(*queue, bench.options(true));
  // The catalog already holds the description, so the row is completed from there without asking
  // the runner again.
  EXPECT_TRUE(bench.batchCalls().empty());
  EXPECT_EQ(bench.status("a.mov", "description"), "completed");
  // Only the description row is certain here; later stages may add to the count.
  EXPECT_GE(result.completed, 1);
}

// --- Frames before the stages

TEST(ProcessingTaskQueueTest, FramesWhoseFilesHaveGoneAreDropped) {
  QueueBench bench;
  const fs::path previews = bench.folder.path() / "Previews";
  // The file p3.jpg is left out on purpose. It is named by the first clip below but does not
  // exist.
  for (const char* f : {"p1.jpg", "p2.jpg", "c0.jpg"}) std::ofstream(previews / f) << "x";
  // At 10 s the clip is too short for chunk frames, so the lists emptied by the run are not filled
  // again before the checks.
  VideoAsset clip = bench.stored("a.mov", "", 10);
  clip.insights.previewImagePaths = {"p1.jpg", "p2.jpg", "p3.jpg"};
  // The frame of chunk 0 exists, while chunk 1 names a path that leads out of the previews folder.
  // One unusable entry empties the whole map, chunk 0 included.
  clip.insights.chunkFramePaths = {{"0", {"c0.jpg"}}, {"1", {"../escape.jpg"}}};
  bench.store->upsert(clip);
  VideoAsset kept = bench.stored("b.mov", "", 10);
  kept.insights.previewImagePaths = {"p1.jpg", "p2.jpg"};
  bench.store->upsert(kept);
  auto queue = ProcessingTaskQueue::create(bench.runners());
  queue->enqueue(bench.files({"a.mov", "b.mov"}), bench.catalog);
  bench.answer = [](VideoAsset c) { return c; };  // the runner leaves the clip as it is
  bench.run(*queue, bench.options());
  const std::optional<VideoAsset> a = bench.store->assetForFilePath(bench.path("a.mov"));
  // One missing file out of three drops the whole list, and the two that exist do not stay behind
  // as a partial set.
  EXPECT_TRUE(a->insights.previewImagePaths.empty());
  EXPECT_TRUE(a->insights.chunkFramePaths.empty());
  // Both files of this clip exist, so its list is left alone.
  EXPECT_EQ(bench.store->assetForFilePath(bench.path("b.mov"))->insights.previewImagePaths.size(), 2u);
}

TEST(ProcessingTaskQueueTest, ChunkFramesOfLongClipsAreExtractedBeforeTheStages) {
  QueueBench bench;
  bench.stored("a30.mov", "", 30);
  bench.stored("b30_5.mov", "", 30.5);
  bench.stored("c40.mov", "", 40);
  bench.stored("d90.mov", "", 90);
  bench.stored("nodur.mov", "", std::nullopt);
  auto queue = ProcessingTaskQueue::create(bench.runners());
  queue->enqueue(bench.files({"a30.mov", "b30_5.mov", "c40.mov", "d90.mov", "nodur.mov"}), bench.catalog);
  bench.answer = [](VideoAsset c) { return c; };
  bench.run(*queue, bench.options());
  // The length must exceed the chunk duration: 30 s gets no chunk frames and 30.5 s does. A clip
  // without a known duration is skipped as well.
  EXPECT_EQ(bench.describer->extracted, (std::vector<std::string>{"b30_5.mov", "c40.mov", "d90.mov"}));
  const std::vector<std::string> lines = bench.observer->lines();
  ASSERT_GE(lines.size(), 4u);
  // The first line opens the phase at 1.0. The next ones give the clips finished before the named
  // one, as a share of three: 0/3 is 0.0, 1/3 is 33.3 and 2/3 is 66.7.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"Pre-generating chunk frames (0/3) @1.0",
                                      "Pre-generating chunk frames (0/3) [b30_5.mov] @0.0",
                                      "Pre-generating chunk frames (1/3) [c40.mov] @33.3",
                                      "Pre-generating chunk frames (2/3) [d90.mov] @66.7"}));
  // Rows are handed over by file path: a30.mov comes first and has no chunk frames.
  for (const std::string& line : lines) EXPECT_EQ(line.find("frames a30"), std::string::npos);
  EXPECT_EQ(bench.store->assetForFilePath(bench.path("c40.mov"))->insights.chunkFramePaths.size(), 2u);

  // Chunking off: nothing, whatever the length.
  QueueBench off;
  // The same kind of bench with the setting turned off, and a clip far over the limit, so that
  // only the setting can be the reason for no extraction.
  off.describer->settings.enableChunking = false;
  off.stored("long.mov", "", 600);
  auto q = ProcessingTaskQueue::create(off.runners());
  q->enqueue(off.files({"long.mov"}), off.catalog);
  off.run(*q, off.options());
  EXPECT_TRUE(off.describer->extracted.empty());
}

TEST(ProcessingTaskQueueTest, NewFilesAreProbedAndALongOneGetsAStub) {
  QueueBench bench;
  // With chunks of 10 s the 25 s clip counts as long and the 2 s clip as short. Neither is stored,
  // so their lengths have to come from the files.
  bench.describer->settings.chunkDuration = 10;
  media::testing::makePatternClip(bench.footage / "long.mp4", 25);
  media::testing::makePatternClip(bench.footage / "short.mp4", 2);
  std::ofstream(bench.footage / "empty.mp4");  // 0 bytes: cannot be opened
  auto queue = ProcessingTaskQueue::create(bench.runners());
  queue->enqueue(bench.files({"long.mp4", "short.mp4", "empty.mp4"}), bench.catalog);
  bench.answer = [](VideoAsset c) { return c; };
  std::optional<VideoAsset> stub;
  // Read at the moment the description batch is called, after the frames were made and before any
  // description is stored.
  bench.onCall = [&](const BatchCall&) { stub = bench.store->assetForFilePath(bench.path("long.mp4")); };
  bench.run(*queue, bench.options());
  EXPECT_EQ(bench.describer->extracted, (std::vector<std::string>{"long.mp4"}));
  ASSERT_TRUE(stub.has_value());
  const Rows ids = bench.rows("file_path = '" + bench.path("long.mp4") + "' AND task_type = 'description'");
  // The stub takes the id that enqueueing gave to the file's rows, so that rows, frames and the
  // later description belong to one clip.
  EXPECT_EQ(stub->id().toString(), testing::RawConnection(bench.catalog).scalar(
                                       "SELECT video_id FROM processing_tasks WHERE file_path = '" +
                                       bench.path("long.mp4") + "' LIMIT 1;"));
  // The summary stays empty, so the stub does not pass for a described clip.
  EXPECT_EQ(stub->insights.summary, "");
  EXPECT_EQ(stub->category, VideoAsset::Category::misc);
  // The duration comes from probing the file. The tolerance allows for an encoded clip not being
  // exactly 25 s long.
  EXPECT_NEAR(stub->metadata.duration.value_or(0), 25, 0.1);
  EXPECT_EQ(stub->insights.chunkFramePaths.size(), 2u);
  EXPECT_FALSE(bench.store->assetForFilePath(bench.path("empty.mp4")).has_value() &&
               !bench.store->assetForFilePath(bench.path("empty.mp4"))->insights.chunkFramePaths.empty());
  // The first row by path (empty.mp4) has no frames: nothing is handed to the observer.
  for (const std::string& line : bench.observer->lines()) EXPECT_NE(line.rfind("frames ", 0), 0u);
}

TEST(ProcessingTaskQueueTest, TheFirstClipsFramesAreShownAndADescriberElsewhereSkipsExtraction) {
  QueueBench bench;
  bench.stored("a.mov", "", 45);
  auto queue = ProcessingTaskQueue::create(bench.runners());
  queue->enqueue(bench.files({"a.mov"}), bench.catalog);
  bench.answer = [](VideoAsset c) { return c; };
  bench.run(*queue, bench.options());
  const std::vector<std::string> lines = bench.observer->lines();
  // The observer's line holds the clip's name and the number of frames it was handed.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "frames a.mov 2"), lines.end());

  // The clip and its length are the same as above; only the describer's place differs, so that
  // alone must prevent the extraction.
  QueueBench cloud(false);
  cloud.stored("a.mov", "", 45);
  auto q = ProcessingTaskQueue::create(cloud.runners());
  q->enqueue(cloud.files({"a.mov"}), cloud.catalog);
  cloud.answer = [](VideoAsset c) { return c; };
  cloud.run(*q, cloud.options());
  EXPECT_TRUE(cloud.describer->extracted.empty());
}

// The chunk frames of the on-device service itself, on a clip made by the ffmpeg program.
class ServiceFrames final : public testing::QuietOnDeviceDescriber {
 public:
  explicit ServiceFrames(const MLXDescriptionService& service) : service_(service) {}
  // Only the frame extraction goes to the real service. Everything else stays with the quiet base
  // class, so no model is needed for the run.
  std::map<std::string, std::vector<std::string>> extractFrames(const fs::path& clip,
                                                                const VideoAsset::MediaMetadata& metadata,
                                                                const fs::path& destination) const override {
    return service_.extractFrames(clip, metadata, destination);
  }

 private:
  // Not owned: the service must outlive this object. In the test below it is declared before the
  // bench, whose pipeline shares ownership of this object, and so it is destroyed after it.
  const MLXDescriptionService& service_;
};

TEST(ProcessingTaskQueueTest, TheServicesOwnChunkFramesAreStoredForALongNewFile) {
  testing::ServiceFixture fixture;
  MLXDescriptionService::Configuration c = testing::pipelineSettings();
  c.enableChunking = true;
  c.chunkDuration = 10;
  c.videoFPS = 1;
  c.maxFramesPerBatch = 3;
  const auto service = fixture.make(c);
  QueueBench bench;
  auto frames = std::make_shared<ServiceFrames>(*service);
  // Chunking is set on the wrapper as well as on the service: the queue asks the describer it was
  // given for these settings, while the service cuts the frames by its own. The 10 s must agree in
  // both.
  frames->settings.enableChunking = true;
  frames->settings.chunkDuration = 10;
  VideoProcessingPipeline::Services services;
  services.insightService = frames;
  services.classifier = std::make_shared<VideoClassifier>();
  services.logger = bench.log;
  services.mainExecutor = &bench.main;
  // The bench's pipeline is replaced before the run, so that the run finds the wrapper as its
  // insight service.
  bench.pipeline = std::make_shared<VideoProcessingPipeline>(std::move(services));
  media::testing::makePatternClip(bench.footage / "long.mp4", 25);
  auto queue = ProcessingTaskQueue::create(bench.runners());
  queue->enqueue(bench.files({"long.mp4"}), bench.catalog);
  bench.answer = [](VideoAsset clip) { return clip; };
  std::optional<VideoAsset> stub;
  // Taken during the description call, when the chunk frames should already be stored with the new
  // clip.
  bench.onCall = [&](const BatchCall&) { stub = bench.store->assetForFilePath(bench.path("long.mp4")); };
  bench.run(*queue, bench.options());
  ASSERT_TRUE(stub.has_value());
  const auto& chunks = stub->insights.chunkFramePaths;
  EXPECT_GE(chunks.size(), 2u);
  for (const auto& [index, files] : chunks) {
    EXPECT_FALSE(files.empty()) << index;
    for (const std::string& file : files) {
      // The stored names are relative to the Previews folder, so they are joined to it before
      // looking for the files.
      EXPECT_TRUE(fs::is_regular_file(bench.folder.path() / "Previews" / file)) << file;
    }
  }
  // The first clip's first chunk is shown before the stages.
  const auto lines = bench.observer->lines();
  // The number in the line is the size of chunk "0" and not the total over all chunks. It is read
  // from the stub, because how many frames the service makes is not fixed here.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "frames long.mp4 " + std::to_string(chunks.at("0").size())),
            lines.end());
}

}  // namespace
}  // namespace vantorel::catalogkit
