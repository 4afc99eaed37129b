/*
 * Shared support for the queue tests: it generates footage, reduces observer output to a list of
 * stages, and runs a processing queue against a real catalog file in a temporary folder.
 * QueueBench owns the catalog, the pipeline and the main executor, and a test may put a pipeline
 * of its own in place before calling run(). run() starts the queue and pumps the main executor on
 * the calling thread until the result arrives. Tests then read the outcome through `store` or
 * through raw SQL on the same file. A queue made from runners() takes its descriptions from
 * `answer` and leaves a record of its batches in `calls`.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/pipeline/processing_task_queue.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/store_test_support.h"
#include "media_fixtures.h"
#include "pipeline_fakes.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel::catalogkit::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Options = VideoProcessingPipeline::Options;
using Rows = std::vector<std::vector<std::string>>;

// The folder of the whole-run tests: H.264 .mp4, HEVC .mov, MPEG-4 .avi and MJPEG .mkv clips, a
// pattern clip of `longSeconds` (longer than one chunk), a black clip and a truncated file.
inline void makeWholeRunFootage(const fs::path& f, double longSeconds) {
  namespace mt = media::testing;
  // This clip has to be written first, because truncated.mp4 is cut from it at the end. The folder
  // ends up with seven files, a number the callers assert after discovery.
  mt::makePatternClip(f / "h264.mp4", 3);
  // testsrc is FFmpeg's generated test picture, so no input file is needed. The hvc1 tag is the
  // HEVC label that QuickTime expects in a .mov file.
  mt::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx265", "-preset",
              "ultrafast", "-tag:v", "hvc1", (f / "hevc.mov").string()});
  mt::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-c:v", "mpeg4", (f / "mpeg4.avi").string()});
  mt::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v", "mjpeg", (f / "mjpeg.mkv").string()});
  mt::makePatternClip(f / "long.mp4", longSeconds);
  mt::makeBlackClip(f / "black.mp4", 3);
  mt::truncateCopy(f / "h264.mp4", f / "truncated.mp4", 2000);
}

// The run's stage texts by their leading words, each once per stretch, in the order seen.
inline std::vector<std::string> stageSequence(const RecordingObserver& observer) {
  std::vector<std::string> stages;
  for (const std::string& line : observer.lines()) {
    // The counted prefixes stop at "(0/", so a stage is recognised by its opening lines, and later
    // progress such as "AI description (1/5)" matches nothing.
    for (const char* prefix : {"Preparing", "Pre-generating chunk frames (0/", "AI description (0/",
                               "Scene extraction + folder planning (0/", "Folder planning (0/", "Indexing (0/",
                               "Complete"}) {
      // Comparing with the last entry folds repeated opening lines into one, while a stage that
      // comes back after a different one is listed again.
      if (line.starts_with(prefix) && (stages.empty() || stages.back() != prefix)) stages.push_back(prefix);
    }
  }
  return stages;
}

// One description batch as the fake runner saw it.
struct BatchCall {
  std::vector<std::string> names;
  // runners() fills this struct by position from the runner's arguments, so the order of the
  // fields must stay the same as there.
  std::int64_t totalClips, doneBefore, totalFrames, framesDone;
};

// A real catalog file, a pipeline over a scripted describer and a queue whose description runner
// stores what `answer` gives for each clip (as the real runner does) and counts its calls.
struct QueueBench {
  // Declared first because `catalog` and `footage` are built from it, and so that it is destroyed
  // last, after the store and the pipeline that work inside the folder.
  TempFolder folder;
  fs::path catalog = folder.file("catalog.sqlite");
  fs::path footage = folder.path() / "Footage";
  std::shared_ptr<CapturingLogger> log = std::make_shared<CapturingLogger>();
  std::shared_ptr<ChunkFrameDescriber> describer = std::make_shared<ChunkFrameDescriber>();
  // The pipeline receives a plain pointer to this executor, so it is declared ahead of `pipeline`
  // and outlives the bench's hold on it.
  ManualMainExecutor main;
  std::shared_ptr<VideoProcessingPipeline> pipeline;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::unique_ptr<CatalogStore> store;

  std::mutex mutex;
  std::vector<BatchCall> calls;  // guarded by mutex
  // What the runner makes of a clip; by default a described clip.
  std::function<VideoAsset(VideoAsset)> answer = [](VideoAsset clip) {
    clip.insights.summary = "described " + urlLastPathComponent(clip.url);
    clip.insights.rawDescription = "raw";
    return clip;
  };
  std::function<void(const BatchCall&)> onCall;

  // With `onDevice` false the pipeline gets a null insight service; `describer` still exists but
  // is not connected to it.
  explicit QueueBench(bool onDevice = true) {
    fs::create_directories(footage);
    fs::create_directories(folder.path() / "Previews");
    VideoProcessingPipeline::Services services;
    services.insightService = onDevice ? std::shared_ptr<InsightGenerating>(describer) : nullptr;
    services.classifier = std::make_shared<VideoClassifier>();
    services.logger = log;
    services.mainExecutor = &main;
    pipeline = std::make_shared<VideoProcessingPipeline>(std::move(services));
    store = std::make_unique<CatalogStore>(catalog, log);
    describer->settings.enableChunking = true;
    // Clips from stored() last 12.5 s unless told otherwise, which is less than one chunk of this
    // length.
    describer->settings.chunkDuration = 30;
  }

  QueueStageRunners runners() {
    QueueStageRunners r;
    // The lambda captures the bench itself, so the bench must outlive any queue made from these
    // runners. The other stage runners are left as QueueStageRunners sets them.
    r.describeBatch = [this](QueueRun& run, const std::vector<VideoAsset>& clips, const fs::path&, std::int64_t n,
                             std::int64_t before, std::int64_t frames, std::int64_t framesDone) {
      BatchCall call{{}, n, before, frames, framesDone};
      for (const VideoAsset& c : clips) call.names.push_back(urlLastPathComponent(c.url));
      {
        std::lock_guard lock(mutex);
        calls.push_back(call);
      }
      // The lock is already released here, so the hook may call batchCalls(). No clip of this
      // batch has been answered or stored yet.
      if (onCall) onCall(call);
      VideoProcessingPipeline::DescriptionStageResult result;
      for (const VideoAsset& clip : clips) {
        result.assets.push_back(answer(clip));
        run.store.upsert(result.assets.back());
      }
      return result;
    };
    return r;
  }

  std::string path(const std::string& name) const { return (footage / name).string(); }

  Options options(bool combined = true) {
    Options o = Options::make(std::nullopt, folder.path() / "Previews", 0, 640, 120, 2, std::nullopt, false, false,
                              false, false, std::nullopt, nullptr, nullptr);
    o.useCombinedDescriptionPass = combined;
    return o;
  }

  // Runs the queue while this thread plays the main thread.
  QueueResult run(ProcessingTaskQueue& queue, const Options& o, std::chrono::seconds timeout = 30s) {
    // The completion callback is handed to `main`, which this same thread pumps below, so plain
    // locals are enough and need no lock.
    std::optional<QueueResult> result;
    std::exception_ptr error;
    bool done = false;
    queue.start(pipeline, catalog, o, observer).onReady(main, [&](Future<QueueResult> f) {
      try {
        result = f.get();
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    });
    EXPECT_TRUE(main.runUntil([&] { return done; }, timeout));
    // An exception from the queue is carried out of the callback and thrown here, so the test sees
    // it at its call of run().
    if (error) std::rethrow_exception(error);
    return *result;
  }

  // Gives four columns per task: the end of the id, path, status and error text, with a null error
  // read as empty. substr counts from 1, so 38 drops the first 37 characters of the id. `where`
  // enters the SQL verbatim and must arrive quoted. The fixed order lets two results be compared
  // with ==.
  Rows rows(const std::string& where = "1") const {
    return RawConnection(catalog).rows(
        "SELECT substr(task_id, 38), file_path, status, IFNULL(error_msg, '') FROM processing_tasks WHERE " + where +
        " ORDER BY file_path, task_type;");
  }
  // Answers "none" when the clip has no such task, the bare status when there is no error text,
  // and otherwise both, as in "failed: reason".
  std::string status(const std::string& name, const std::string& type) const {
    std::string quoted;
    // A single quote is doubled for the SQL literal: it's.mp4 becomes it''s.mp4.
    for (char c : path(name)) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    const Rows r = rows("file_path = '" + quoted + "' AND task_type = '" + type + "'");
    return r.empty() ? "none" : r[0][2] + (r[0][3].empty() ? "" : ": " + r[0][3]);
  }

  // A stored clip of the footage folder.
  VideoAsset stored(const std::string& name, const std::string& summary, std::optional<double> duration = 12.5) {
    VideoAsset clip = makeClip(path(name), summary);
    // Set before the write so that it reaches the catalog; std::nullopt stores a clip whose
    // duration is unknown.
    clip.metadata.duration = duration;
    store->upsert(clip);
    return clip;
  }
  // Builds paths and creates nothing on disk, so these names suit runners that never open the
  // clip.
  std::vector<fs::path> files(std::initializer_list<const char*> names) const {
    std::vector<fs::path> out;
    for (const char* n : names) out.push_back(footage / n);
    return out;
  }
  // Returns a copy taken under the lock, which stays valid while the queue goes on adding batches.
  std::vector<BatchCall> batchCalls() {
    std::lock_guard lock(mutex);
    return calls;
  }
};


}  // namespace vantorel::catalogkit::testing
