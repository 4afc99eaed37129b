#include "catalogkit/pipeline/processing_task_queue.h"

#include <chrono>
#include <exception>
#include <utility>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/queue_dispatch.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) {
  const char* space = " \t\n\r\v\f";
  const auto begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

TimePoint now() { return std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now()); }

}  // namespace

// --- QueueRun

void QueueRun::gate() const {
  if (options.control) {
    options.control->gate(stop);
  } else {
    throwIfCancelled(stop);
  }
}

void QueueRun::report(const std::string& stage, const std::optional<std::string>& detail, double percent) const {
  observer.reportProgress(stage, detail, percent, stop);
}

std::optional<VideoAsset> QueueRun::storedClip(const std::string& filePath) const {
  try {
    return store.assetForFilePath(filePath);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool QueueRun::setStatus(const ProcessingTask& task, ProcessingTaskStatus status,
                         const std::optional<std::string>& errorMsg) {
  return setStatus(task, task.taskType(), status, errorMsg);
}

bool QueueRun::setStatus(const ProcessingTask& task, ProcessingTaskType type, ProcessingTaskStatus status,
                         const std::optional<std::string>& errorMsg) {
  const std::string id = ProcessingTask::makeTaskID(task.videoID(), type);
  try {
    store.updateTaskStatus(id, status, errorMsg);
    return true;
  } catch (const std::exception& error) {
    logger().error([&] { return "[Queue] status write failed for " + id + ": " + error.what(); });
    addFailure(task.filePath(), type, std::string("Task status not saved: ") + error.what());
    return false;
  }
}

void QueueRun::addFailure(const std::string& filePath, ProcessingTaskType type, std::string error,
                          FailureSeverity severity) {
  failed.push_back({taskFileName(filePath), filePath, type, std::move(error), severity});
}

std::string taskFileName(const std::string& filePath) { return fs::path(filePath).filename().string(); }

bool hasUsableDescription(const std::optional<VideoAsset>& clip) {
  if (!clip) return false;
  const std::string summary = trimmed(clip->insights.summary);
  if (!summary.empty() && !CatalogStore::isFallbackDescription(summary)) return true;
  if (clip->insights.rawDescription && !trimmed(*clip->insights.rawDescription).empty()) return true;
  return !clip->insights.scenes.empty();
}

bool isDescribed(const std::optional<VideoAsset>& clip) {
  if (!clip || trimmed(clip->insights.summary).empty()) return false;
  return !trimmed(clip->insights.rawDescription.value_or("")).empty() || !clip->insights.scenes.empty();
}

QueueStageRunners QueueStageRunners::withDefaults(QueueStageRunners runners) {
  if (!runners.describeBatch) {
    runners.describeBatch = [](QueueRun& run, const std::vector<VideoAsset>& clips, const fs::path& root,
                               std::int64_t totalClips, std::int64_t doneBefore, std::int64_t totalFrames,
                               std::int64_t framesDone) {
      return run.pipeline.runDescriptionStage(clips, root, run.store, run.options, run.observer, totalClips,
                                              doneBefore, totalFrames, framesDone, run.stop);
    };
  }
  // Until the later stages are wired, their rows stay pending for a later run.
  if (!runners.scenesAndFolderPlans) runners.scenesAndFolderPlans = [](QueueRun&, const auto&, const auto&) {};
  if (!runners.folderPlans) runners.folderPlans = [](QueueRun&, const auto&) {};
  if (!runners.embeddings) runners.embeddings = [](QueueRun&, const auto&) {};
  return runners;
}

// --- ProcessingTaskQueue

ProcessingTaskQueue::ProcessingTaskQueue(QueueStageRunners runners, Launcher launcher)
    : runners_(QueueStageRunners::withDefaults(std::move(runners))), runs_(std::move(launcher)) {}

void ProcessingTaskQueue::enqueue(const std::vector<fs::path>& files, const fs::path& catalog,
                                  const std::shared_ptr<const Logging>& logger) const {
  CatalogStore store(catalog, logger);
  std::vector<ProcessingTask> tasks;
  std::vector<std::string> paths;
  paths.reserve(files.size());
  const TimePoint created = now();
  for (const fs::path& file : files) {
    const std::string path = file.string();
    paths.push_back(path);
    std::optional<VideoAsset> clip;
    try {
      clip = store.assetForFilePath(path);
    } catch (const std::exception&) {
    }
    // A file queued before and not yet described keeps the id of its rows: a second set of
    // rows would describe it twice.
    std::optional<Uuid> id;
    if (clip) {
      id = clip->id();
    } else {
      try {
        id = store.pendingDescriptionVideoID(path);
      } catch (const std::exception&) {
      }
    }
    const Uuid videoID = id.value_or(Uuid::random());
    auto add = [&](ProcessingTaskType type) {
      tasks.emplace_back(videoID, path, type, ProcessingTaskStatus::pending, std::nullopt, created, created);
    };
    if (!hasUsableDescription(clip)) add(ProcessingTaskType::description);
    if (!clip || clip->insights.scenes.empty()) add(ProcessingTaskType::scenes);
    if (!clip || !clip->insights.suggestedFolderComponents) add(ProcessingTaskType::folderPlan);
    if (!clip || (clip->insights.embedding.empty() && clip->insights.cloudEmbedding.empty())) {
      add(ProcessingTaskType::embedding);
    }
  }
  store.createTasksIfAbsent(tasks);
  store.requeueEmptyDescriptions(paths);
}

std::int64_t ProcessingTaskQueue::undescribedCount(const std::vector<fs::path>& files, const fs::path& catalog,
                                                   const std::shared_ptr<const Logging>& logger) {
  CatalogStore store(catalog, logger);
  std::int64_t count = 0;
  for (const fs::path& file : files) {
    std::optional<VideoAsset> clip;
    try {
      clip = store.assetForFilePath(file.string());
    } catch (const std::exception&) {
    }
    if (!hasUsableDescription(clip)) ++count;
  }
  return count;
}

std::int64_t ProcessingTaskQueue::pendingVideoCount(const fs::path& catalog,
                                                    const std::shared_ptr<const Logging>& logger) {
  return CatalogStore(catalog, logger).pendingVideoCount();
}

Future<QueueResult> ProcessingTaskQueue::start(std::shared_ptr<const VideoProcessingPipeline> pipeline,
                                               fs::path catalog, VideoProcessingPipeline::Options options,
                                               std::weak_ptr<PipelineProgressReporting> observer) {
  return runs_.start([weak = weak_from_this(), pipeline = std::move(pipeline), catalog = std::move(catalog),
                      options = std::move(options), observer = std::move(observer)](std::stop_token stop) {
    const std::shared_ptr<ProcessingTaskQueue> self = weak.lock();
    if (!self) throw CancellationError();
    return self->processPending(*pipeline, catalog, options, observer, stop);
  });
}

QueueResult ProcessingTaskQueue::processPending(const VideoProcessingPipeline& pipeline, const fs::path& catalog,
                                                const VideoProcessingPipeline::Options& options,
                                                const std::weak_ptr<PipelineProgressReporting>& observer,
                                                std::stop_token stop) const {
  CatalogStore store(catalog, pipeline.sharedLogger());
  QueueRun run{pipeline,
               store,
               options,
               ProgressObserverAdapter(observer, pipeline.mainExecutor()),
               VideoProcessingPipeline::previewsFolder(options, store),
               stop,
               0,
               {}};

  std::vector<ProcessingTask> descriptions;
  try {
    descriptions = store.pendingTasks(ProcessingTaskType::description);
  } catch (const std::exception&) {
  }
  prepareQueueFrames(run, descriptions);

  const bool combined = options.useCombinedDescriptionPass;
  QueueStage from = QueueStage::description;
  while (true) {
    // Each stage reads its rows as the dispatch reaches it; a read error ends the run.
    QueuePendingCounts counts;
    std::vector<ProcessingTask> rows[4];
    if (from <= QueueStage::description) {
      rows[0] = settleDescribedRows(run, store.pendingTasks(ProcessingTaskType::description));
      counts.description = static_cast<std::int64_t>(rows[0].size());
    }
    if (from <= QueueStage::folderPlans) {
      rows[1] = store.pendingTasks(ProcessingTaskType::scenes);
      rows[2] = store.pendingTasks(ProcessingTaskType::folderPlan);
      counts.scenes = static_cast<std::int64_t>(rows[1].size());
      counts.folderPlans = static_cast<std::int64_t>(rows[2].size());
    }
    if (from <= QueueStage::embedding) {
      rows[3] = store.pendingTasks(ProcessingTaskType::embedding);
      counts.embedding = static_cast<std::int64_t>(rows[3].size());
    }
    const QueueStageSelection next = selectQueueStage(counts, combined, from);
    if (next.stage == QueueStage::complete) {
      run.report(next.text, std::nullopt, next.percent);
      break;
    }
    run.gate();
    run.report(next.text, std::nullopt, next.percent);
    switch (next.stage) {
      case QueueStage::description:
        runQueueDescriptionStage(run, rows[0], runners_);
        from = QueueStage::scenesAndFolderPlans;
        break;
      case QueueStage::scenesAndFolderPlans:
        runners_.scenesAndFolderPlans(run, rows[1], rows[2]);
        from = QueueStage::embedding;
        break;
      case QueueStage::folderPlans:
        runners_.folderPlans(run, rows[2]);
        from = QueueStage::embedding;
        break;
      case QueueStage::embedding:
        runners_.embeddings(run, rows[3]);
        from = QueueStage::complete;
        break;
      case QueueStage::complete:
        break;
    }
  }
  return QueueResult{run.completed, std::move(run.failed)};
}

}  // namespace vantorel::catalogkit
