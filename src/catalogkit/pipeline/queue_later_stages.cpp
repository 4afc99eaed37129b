// The queue's stages after the description: scenes, folder plans and embeddings in batches of
// 20 through the pipeline's runners, each row judged on its clip as the catalog now holds it,
// and the run's closing summary.

#include <algorithm>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/queue_run.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBatchSize = 20;

const VideoAsset* returnedClip(const std::vector<VideoAsset>& clips, const std::string& filePath) {
  const fs::path path(filePath);
  for (const VideoAsset& clip : clips) {
    if (pathFromFileUrl(clip.url) == path) return &clip;
  }
  return nullptr;
}

std::vector<VideoAsset> storedClips(const QueueRun& run, const std::vector<ProcessingTask>& tasks, std::size_t begin,
                                    std::size_t end) {
  std::vector<VideoAsset> clips;
  for (std::size_t i = begin; i < end; ++i) {
    if (std::optional<VideoAsset> clip = run.storedClip(tasks[i].filePath())) clips.push_back(std::move(*clip));
  }
  return clips;
}

// How one row of a later stage ends. A runner's result counts only once it is in the catalog:
// a clip it changed whose write failed keeps its row pending (a later run tries again), and so
// does a clip left without its result because the run was stopped.
struct Judgement {
  bool storedDone;    // the clip as stored has the stage's result
  bool returnedDone;  // the runner's copy has it
};

void settle(QueueRun& run, const ProcessingTask& task, Judgement judgement, const std::string& failure,
            const std::string& notSaved) {
  if (judgement.storedDone) {
    if (run.setStatus(task, ProcessingTaskStatus::completed, std::nullopt)) ++run.completed;
  } else if (judgement.returnedDone) {
    run.addFailure(task.filePath(), task.taskType(), notSaved);
  } else if (!run.cancelled()) {
    run.setStatus(task, ProcessingTaskStatus::failed, failure);
    run.addFailure(task.filePath(), task.taskType(), failure);
  }
}

// Rows a stopped runner left without their result stay pending; the run ends here.
void throwIfStopped(const QueueRun& run) {
  if (run.cancelled()) throw CancellationError();
}

}  // namespace

void runQueueSceneAndFolderStages(QueueRun& run, const std::vector<ProcessingTask>& scenes,
                                  const std::vector<ProcessingTask>& folderPlans, const QueueStageRunners& runners) {
  const bool combined = run.options.useCombinedDescriptionPass;
  if (OnDeviceDescribing* describer = run.pipeline.onDeviceDescription()) describer->warmUpFormatter();

  const auto s = static_cast<std::int64_t>(scenes.size());
  for (std::size_t begin = 0; begin < scenes.size(); begin += kBatchSize) {
    run.gate();
    const std::size_t end = std::min(begin + kBatchSize, scenes.size());
    const std::vector<VideoAsset> returned = runners.sceneBatch(
        run, storedClips(run, scenes, begin, end), s, static_cast<std::int64_t>(begin), combined ? 70 : 33,
        combined ? 76 : 50);
    for (std::size_t i = begin; i < end; ++i) {
      const VideoAsset* clip = returnedClip(returned, scenes[i].filePath());
      const std::optional<VideoAsset> stored = run.storedClip(scenes[i].filePath());
      settle(run, scenes[i],
             {stored && !stored->insights.scenes.empty(), clip && !clip->insights.scenes.empty()},
             "Scene extraction produced no scenes", "Scenes not saved to the catalog");
    }
    throwIfStopped(run);
  }

  const auto p = static_cast<std::int64_t>(folderPlans.size());
  for (std::size_t begin = 0; begin < folderPlans.size(); begin += kBatchSize) {
    run.gate();
    const std::size_t end = std::min(begin + kBatchSize, folderPlans.size());
    const std::vector<VideoAsset> returned = runners.folderPlanBatch(
        run, storedClips(run, folderPlans, begin, end), p, static_cast<std::int64_t>(begin), combined ? 76 : 50,
        combined ? 83 : 66);
    for (std::size_t i = begin; i < end; ++i) {
      const VideoAsset* clip = returnedClip(returned, folderPlans[i].filePath());
      const std::optional<VideoAsset> stored = run.storedClip(folderPlans[i].filePath());
      // The catalog keeps an empty component list as no list, so an empty plan is judged on
      // the runner's copy of a stored clip.
      const bool returnedDone = clip && clip->insights.suggestedFolderComponents;
      const bool storedDone = stored && (stored->insights.suggestedFolderComponents ||
                                         (returnedDone && clip->insights.suggestedFolderComponents->empty()));
      settle(run, folderPlans[i], {storedDone, returnedDone}, "Folder planning produced no components",
             "Folder placement not saved to the catalog");
    }
    throwIfStopped(run);
  }
}

void runQueueEmbeddingStage(QueueRun& run, const std::vector<ProcessingTask>& embeddings,
                            const QueueStageRunners& runners, double startPercent) {
  const auto e = static_cast<std::int64_t>(embeddings.size());
  auto hasVector = [](const VideoAsset& clip) {
    return !clip.insights.embedding.empty() || !clip.insights.cloudEmbedding.empty();
  };
  for (std::size_t begin = 0; begin < embeddings.size(); begin += kBatchSize) {
    run.gate();
    const std::size_t end = std::min(begin + kBatchSize, embeddings.size());
    const std::vector<VideoAsset> returned =
        runners.embeddingBatch(run, storedClips(run, embeddings, begin, end), e, static_cast<std::int64_t>(begin),
                               startPercent, 100);
    for (std::size_t i = begin; i < end; ++i) {
      const VideoAsset* clip = returnedClip(returned, embeddings[i].filePath());
      const std::optional<VideoAsset> stored = run.storedClip(embeddings[i].filePath());
      const bool described = stored && !text::trimWhitespaceAndNewlines(stored->insights.summary).empty();
      settle(run, embeddings[i], {stored && hasVector(*stored), clip && hasVector(*clip)},
             described ? "Embedding generation returned empty vector"
                       : "No description found \u2014 run description stage first",
             "Embedding not saved to the catalog");
    }
    throwIfStopped(run);
  }
}

QueueResult scanSummary(QueueRun& run) {
  if (run.failed.empty()) {
    run.logger().info(
        [&] { return "[Queue] scan finished: " + std::to_string(run.completed) + " completed, 0 failed"; });
    return QueueResult{run.completed, run.failed};
  }
  std::int64_t failedCount = 0;
  for (const FailedTask& entry : run.failed) {
    const bool degraded = entry.severity == FailureSeverity::degraded;
    if (!degraded) ++failedCount;
    run.logger().info([&] {
      static constexpr const char* kCaseNames[] = {"description", "scenes", "folderPlan", "embedding"};
      return std::string("[Queue] ") + (degraded ? "degraded" : "failed") + " [" +
             kCaseNames[static_cast<int>(entry.taskType)] + "] " + entry.fileName + ": " + entry.error;
    });
  }
  const auto degradedCount = static_cast<std::int64_t>(run.failed.size()) - failedCount;
  run.logger().warning([&] {
    return "[Queue] scan finished: " + std::to_string(run.completed) + " completed, " + std::to_string(failedCount) +
           " failed, " + std::to_string(degradedCount) + " degraded (of " + std::to_string(run.completed + failedCount) +
           " clips)";
  });
  return QueueResult{run.completed, run.failed};
}

}  // namespace vantorel::catalogkit
