// The description stage of a queue run: pending description rows in batches of 20 through the
// description runner, each row then marked by how its clip came back.

#include <algorithm>
#include <cmath>
#include <map>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/queue_run.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBatchSize = 20;
constexpr double kUnknownDuration = 30;  // seconds, for the frame estimate
constexpr const char* kCascaded = "Cascaded from description failure";
constexpr const char* kDegraded =
    "Described, but scene breakdown failed (parse fallback) \u2014 search/Director scene features reduced";

std::int64_t frameEstimate(const std::optional<VideoAsset>& clip, double factor) {
  const double duration = clip && clip->metadata.duration ? *clip->metadata.duration : kUnknownDuration;
  const double frames = std::ceil(factor * duration);
  if (!(frames >= 1)) return 1;  // NaN and short clips
  return frames > 1e15 ? static_cast<std::int64_t>(1e15) : static_cast<std::int64_t>(frames);
}

// A file the catalog does not hold yet, as the runner takes it.
VideoAsset placeholderClip(const ProcessingTask& task) {
  return VideoAsset(task.videoID(), fileUrlFromPath(task.filePath()), taskFileName(task.filePath()), std::nullopt, {},
                    VideoAsset::AIInsights::empty(), VideoAsset::Category::misc,
                    std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now()));
}

std::string failureText(const std::string& summary) {
  if (summary.starts_with("Blank or static video")) {
    return "Blank or static video \u2014 no visual content detected. Check and remove if unwanted.";
  }
  if (summary.starts_with("No video track found")) {
    return "No video track found \u2014 file may be corrupted or in an unsupported format.";
  }
  if (summary.empty() || summary.starts_with("Video file")) return "Vision pass produced no description";
  return summary;
}

void completeDescribed(QueueRun& run, const ProcessingTask& task, const VideoAsset& clip) {
  if (!run.setStatus(task, ProcessingTaskStatus::completed, std::nullopt)) return;
  ++run.completed;
  if (run.options.onVideoProcessed) run.options.onVideoProcessed();
  if (clip.insights.sceneParseFallback.value_or(false)) {
    run.addFailure(task.filePath(), ProcessingTaskType::description, kDegraded, FailureSeverity::degraded);
  }
}

void classify(QueueRun& run, const ProcessingTask& task,
              const VideoProcessingPipeline::DescriptionStageResult& result) {
  const fs::path path(task.filePath());
  for (const PersistFailure& failure : result.persistFailures) {
    if (failure.url == path) {
      // Described but not stored: the row stays pending so that a later run describes it again.
      run.addFailure(task.filePath(), ProcessingTaskType::description,
                     "Description not saved to the catalog: " + failure.error);
      return;
    }
  }
  const VideoAsset* found = nullptr;
  for (const VideoAsset& clip : result.assets) {
    if (pathFromFileUrl(clip.url) == path) {
      found = &clip;
      break;
    }
  }
  if (found && isDescribed(*found)) {
    run.describedClips.insert(task.videoID().toString());
    completeDescribed(run, task, *found);
    return;
  }
  const std::string error = failureText(found ? found->insights.summary : std::string());
  run.setStatus(task, ProcessingTaskStatus::failed, error);
  run.setStatus(task, ProcessingTaskType::scenes, ProcessingTaskStatus::failed, std::string(kCascaded));
  run.setStatus(task, ProcessingTaskType::folderPlan, ProcessingTaskStatus::failed, std::string(kCascaded));
  run.addFailure(task.filePath(), ProcessingTaskType::description, error);
}

// With the combined pass the description made the scenes: scene rows of described clips are
// done, and those of clips without a description text cannot be done.
void settleSceneRows(QueueRun& run) {
  for (const ProcessingTask& task : run.store.pendingTasks(ProcessingTaskType::scenes)) {
    const std::optional<VideoAsset> clip = run.storedClip(task.filePath());
    if (!clip) continue;
    if (!clip->insights.scenes.empty()) {
      if (run.setStatus(task, ProcessingTaskStatus::completed, std::nullopt)) ++run.completed;
      continue;
    }
    std::string text = clip->insights.rawDescription.value_or(clip->insights.summary);
    const auto begin = text.find_first_not_of(" \t\n\r\v\f");
    text = begin == std::string::npos ? std::string() : text.substr(begin);
    if (text.empty() || CatalogStore::isFallbackDescription(text)) {
      run.setStatus(task, ProcessingTaskStatus::failed, std::string(kCascaded));
      run.setStatus(task, ProcessingTaskType::folderPlan, ProcessingTaskStatus::failed, std::string(kCascaded));
    }
  }
}

}  // namespace

std::vector<ProcessingTask> settleDescribedRows(QueueRun& run, std::vector<ProcessingTask> tasks) {
  std::vector<ProcessingTask> left;
  left.reserve(tasks.size());
  for (ProcessingTask& task : tasks) {
    const std::optional<VideoAsset> clip = run.storedClip(task.filePath());
    if (!isDescribed(clip)) {
      left.push_back(std::move(task));
      continue;
    }
    run.logger().info([&] {
      return "[Queue] " + taskFileName(task.filePath()) + " is already described; its description task is completed";
    });
    completeDescribed(run, task, *clip);
  }
  return left;
}

void runQueueDescriptionStage(QueueRun& run, const std::vector<ProcessingTask>& tasks,
                              const QueueStageRunners& runners) {
  const std::int64_t n = static_cast<std::int64_t>(tasks.size());
  if (n == 0) return;
  // Rows of several folders share a batch: each clip's relative path comes from its own folder,
  // whichever row sorts first.
  const fs::path root;
  const std::optional<double>& interval = run.options.frameSampleInterval;
  const double factor = interval && *interval > 0 ? 1.0 / *interval : 1.0;

  std::vector<std::optional<VideoAsset>> stored;
  stored.reserve(tasks.size());
  std::int64_t totalFrames = 0;
  for (const ProcessingTask& task : tasks) {
    stored.push_back(run.storedClip(task.filePath()));
    totalFrames += frameEstimate(stored.back(), factor);
  }

  std::int64_t framesDone = 0;
  for (std::size_t begin = 0; begin < tasks.size(); begin += kBatchSize) {
    run.gate();
    const std::size_t end = std::min(begin + kBatchSize, tasks.size());
    std::vector<VideoAsset> clips;
    std::int64_t batchFrames = 0;
    for (std::size_t i = begin; i < end; ++i) {
      // Read again: the clip may have been written since the estimates (chunk frames, stubs).
      std::optional<VideoAsset> clip = run.storedClip(tasks[i].filePath());
      clips.push_back(clip ? std::move(*clip) : placeholderClip(tasks[i]));
      // The scanned folder the queue was told of decides the clip's relative path.
      if (run.scannedFolders.contains(tasks[i].filePath())) clips.back().relativePath = run.relativePath(tasks[i].filePath());
      batchFrames += frameEstimate(clips.back(), factor);
    }
    std::optional<VideoProcessingPipeline::DescriptionStageResult> result;
    try {
      result = runners.describeBatch(run, clips, root, n, static_cast<std::int64_t>(begin), totalFrames, framesDone);
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& error) {
      // A stopped run leaves its rows pending, whatever the runner threw on its way out.
      throwIfCancelled(run.stop);
      const std::string text = error.what();
      run.logger().error([&] {
        return "[Queue] description batch threw (" + std::to_string(end - begin) + " clips): " + text;
      });
      for (std::size_t i = begin; i < end; ++i) {
        run.setStatus(tasks[i], ProcessingTaskStatus::failed, text);
        run.addFailure(tasks[i].filePath(), ProcessingTaskType::description, text);
      }
    }
    if (result) {
      for (std::size_t i = begin; i < end; ++i) {
        run.gate();
        classify(run, tasks[i], *result);
      }
    }
    framesDone += batchFrames;
  }
  if (run.options.useCombinedDescriptionPass) settleSceneRows(run);
}

}  // namespace vantorel::catalogkit
