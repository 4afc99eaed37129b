/*
 * Keeps per-clip work as task rows in the catalogue and carries it out stage by stage. enqueue
 * adds pending rows for what a clip still lacks; start launches processPending, which reads the
 * rows, lets selectQueueStage choose the next stage and passes the rows to that stage's runner
 * until the queue is complete. A QueueRun carries the store, options, observer, stop token and
 * collected failures through all stages of one run. The scanned folders are shared between enqueue
 * and the runs, under foldersMutex_.
 */
#include "catalogkit/pipeline/processing_task_queue.h"

#include <chrono>
#include <exception>
#include <set>
#include <utility>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/pipeline_records.h"
#include "catalogkit/pipeline/queue_dispatch.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

// Strips both ends and keeps inner blanks: "  a b\n" has its first character at 2 and its last at
// 4, so 3 characters from 2 give "a b". Text of blanks only has no such position and returns early
// as empty.
std::string trimmed(const std::string& text) {
  const char* space = " \t\n\r\v\f";
  const auto begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// The system clock may tick finer than TimePoint, which does not convert implicitly, hence the
// cast.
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

// A read error is treated like a clip that is not stored.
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

// Builds the row id from the clip and the given type, so a stage can update another row of the
// same clip than the one it holds. A failed write does not throw: it is logged, added to the run's
// failures and returned as false. The clip enters processedClips only after a completed status was
// really written.
bool QueueRun::setStatus(const ProcessingTask& task, ProcessingTaskType type, ProcessingTaskStatus status,
                         const std::optional<std::string>& errorMsg) {
  const std::string id = ProcessingTask::makeTaskID(task.videoID(), type);
  try {
    store.updateTaskStatus(id, status, errorMsg);
    if (status == ProcessingTaskStatus::completed) processedClips.insert(task.videoID().toString());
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

// The folder is known only for files enqueued with one. For others "/a/b/c.mov" becomes "c.mov".
std::string QueueRun::relativePath(const std::string& filePath) const {
  const auto found = scannedFolders.find(filePath);
  if (found == scannedFolders.end()) return taskFileName(filePath);
  return relativeCatalogPath(filePath, found->second);
}

std::string taskFileName(const std::string& filePath) { return fs::path(filePath).filename().string(); }

bool hasUsableDescription(const std::optional<VideoAsset>& clip) {
  return clip && descriptionState(*clip) == DescriptionState::described;
}

// Asks for more than a summary: a raw description or at least one scene must back it. A summary
// "Beach" with neither is not described, and blanks count as empty.
bool isDescribed(const std::optional<VideoAsset>& clip) {
  if (!clip || trimmed(clip->insights.summary).empty()) return false;
  return !trimmed(clip->insights.rawDescription.value_or("")).empty() || !clip->insights.scenes.empty();
}

// Fills only the empty slots, so a caller can replace a single stage and keep the pipeline's own
// method for the others. After this every runner can be called without a check.
QueueStageRunners QueueStageRunners::withDefaults(QueueStageRunners runners) {
  if (!runners.describeBatch) {
    runners.describeBatch = [](QueueRun& run, const std::vector<VideoAsset>& clips, const fs::path& root,
                               std::int64_t totalClips, std::int64_t doneBefore, std::int64_t totalFrames,
                               std::int64_t framesDone) {
      return run.pipeline.runDescriptionStage(clips, root, run.store, run.options, run.observer, totalClips,
                                              doneBefore, totalFrames, framesDone, run.stop);
    };
  }
  if (!runners.sceneBatch) {
    runners.sceneBatch = [](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t total,
                            std::int64_t before, double start, double end) {
      return run.pipeline.runSceneStage(clips, run.store, run.options, run.observer, total, before, start, end,
                                        run.stop);
    };
  }
  if (!runners.folderPlanBatch) {
    runners.folderPlanBatch = [](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t total,
                                 std::int64_t before, double start, double end) {
      return run.pipeline.runFolderPlanStage(clips, run.store, run.observer, total, before, start, end, run.stop);
    };
  }
  if (!runners.embeddingBatch) {
    runners.embeddingBatch = [](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t total,
                                std::int64_t before, double start, double end) {
      return run.pipeline.runEmbeddingStage(clips, run.store, run.options, run.observer, total, before, start, end,
                                            run.stop);
    };
  }
  return runners;
}

// --- ProcessingTaskQueue

ProcessingTaskQueue::ProcessingTaskQueue(QueueStageRunners runners, Launcher launcher)
    : runners_(QueueStageRunners::withDefaults(std::move(runners))), runs_(std::move(launcher)) {}

// Collects the rows of all files first and writes them in one call at the end. A file that fails
// to read is handled as new. A new clip gets four rows; one with a usable description and scenes
// but nothing else gets the folder plan and embedding rows.
void ProcessingTaskQueue::enqueue(const std::vector<fs::path>& files, const fs::path& catalog,
                                  const std::shared_ptr<const Logging>& logger) const {
  CatalogStore store(catalog, logger);
  std::vector<ProcessingTask> tasks;
  std::vector<std::string> paths;
  paths.reserve(files.size());
  // Taken once, so all rows of this call share the same creation and update time.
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
      // If this read fails too, the id stays empty and a random one is used below.
      try {
        id = store.pendingDescriptionVideoID(path);
      } catch (const std::exception&) {
      }
    }
    const Uuid videoID = id.value_or(Uuid::random());
    // All rows of one file share videoID, which ties its stages together when a run holds back
    // clips with a pending description.
    auto add = [&](ProcessingTaskType type) {
      tasks.emplace_back(videoID, path, type, ProcessingTaskStatus::pending, std::nullopt, created, created);
    };
    if (!hasUsableDescription(clip)) add(ProcessingTaskType::description);
    if (!clip || clip->insights.scenes.empty()) add(ProcessingTaskType::scenes);
    if (!clip || !clip->insights.suggestedFolderComponents) add(ProcessingTaskType::folderPlan);
    // An embedding of either kind is enough; the row is added only when both are empty.
    if (!clip || (clip->insights.embedding.empty() && clip->insights.cloudEmbedding.empty())) {
      add(ProcessingTaskType::embedding);
    }
  }
  store.createTasksIfAbsent(tasks);
  // Gets the path of every file given, including those for which no row was built above.
  store.requeueEmptyDescriptions(paths);
}

// Remembers the folder before the rows are written, so a run that finds the rows can also find the
// folder. Enqueuing a file again with another folder replaces the earlier one. The lock is
// released before the catalogue is opened.
void ProcessingTaskQueue::enqueue(const std::vector<fs::path>& files, const fs::path& scannedFolder,
                                  const fs::path& catalog, const std::shared_ptr<const Logging>& logger) const {
  if (!scannedFolder.empty()) {
    std::lock_guard lock(foldersMutex_);
    for (const fs::path& file : files) scannedFolders_[file.string()] = scannedFolder;
  }
  enqueue(files, catalog, logger);
}

// A clip that is missing or cannot be read counts as unprocessed. A path listed twice is counted
// twice.
std::int64_t ProcessingTaskQueue::countUnprocessed(const std::vector<fs::path>& files, const fs::path& catalog,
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

std::int64_t ProcessingTaskQueue::undescribedCount(const std::vector<fs::path>& files, const fs::path& catalog,
                                                   const std::shared_ptr<const Logging>& logger) {
  return countUnprocessed(files, catalog, logger);
}

std::int64_t ProcessingTaskQueue::pendingVideoCount(const fs::path& catalog,
                                                    const std::shared_ptr<const Logging>& logger) {
  return CatalogStore(catalog, logger).pendingVideoCount();
}

// The queue must be owned by a shared_ptr, since weak_from_this is empty otherwise and the run
// would end as cancelled. The launched work keeps the pipeline alive but holds the queue weakly,
// so a run that has not begun does not prolong the queue's life.
Future<QueueResult> ProcessingTaskQueue::start(std::shared_ptr<const VideoProcessingPipeline> pipeline,
                                               fs::path catalog, VideoProcessingPipeline::Options options,
                                               std::weak_ptr<PipelineProgressReporting> observer) {
  return runs_.start([weak = weak_from_this(), pipeline = std::move(pipeline), catalog = std::move(catalog),
                      options = std::move(options), observer = std::move(observer)](std::stop_token stop) {
    // Once locked, the queue stays alive until processPending returns.
    const std::shared_ptr<ProcessingTaskQueue> self = weak.lock();
    if (!self) throw CancellationError();
    return self->processPending(*pipeline, catalog, options, observer, stop);
  });
}

// Runs the pending rows of the catalogue to the end on the calling thread. Setting up and the
// first counts tolerate read errors, but a read error inside the loop leaves through an exception,
// and then no performance summary is set.
QueueResult ProcessingTaskQueue::processPending(const VideoProcessingPipeline& pipeline, const fs::path& catalog,
                                                const VideoProcessingPipeline::Options& options,
                                                const std::weak_ptr<PipelineProgressReporting>& observer,
                                                std::stop_token stop) const {
  const auto started = std::chrono::steady_clock::now();
  CatalogStore store(catalog, pipeline.sharedLogger());
  // Counted before any stage runs, because finished rows are no longer pending afterwards. A
  // failed read leaves 0, which affects only the performance summary.
  std::int64_t discovered = 0;
  try {
    discovered = store.pendingVideoCount();
  } catch (const std::exception&) {
  }
  QueueRun run{pipeline,
               store,
               options,
               ProgressObserverAdapter(observer, pipeline.mainExecutor()),
               VideoProcessingPipeline::previewsFolder(options, store),
               stop,
               0,
               {},
               {},
               {},
               {}};
  {
    // The run works on its own copy, so files may be enqueued meanwhile without the stages taking
    // the lock.
    std::lock_guard lock(foldersMutex_);
    run.scannedFolders = scannedFolders_;
  }

  std::vector<ProcessingTask> descriptions;
  try {
    descriptions = store.pendingTasks(ProcessingTaskType::description);
  } catch (const std::exception&) {
  }
  prepareQueueFrames(run, descriptions);

  const bool combined = options.useCombinedDescriptionPass;
  // Moves only forward, so each round of the loop starts a later stage and the loop ends even if
  // some rows stay pending. Those rows wait for another run.
  QueueStage from = QueueStage::description;
  while (true) {
    // Each stage reads its rows as the dispatch reaches it; a read error ends the run.
    QueuePendingCounts counts;
    // Slots: 0 description, 1 scenes, 2 folder plans, 3 embedding.
    std::vector<ProcessingTask> rows[4];
    // These comparisons need QueueStage to be declared in running order.
    if (from <= QueueStage::description) {
      // Counted after settling, so the dispatch sees only rows that still need the description
      // stage.
      rows[0] = settleDescribedRows(run, store.pendingTasks(ProcessingTaskType::description));
      counts.description = static_cast<std::int64_t>(rows[0].size());
    }
    // A clip whose description is still pending (its write failed, or it was left for the
    // next run) waits with its later stages: they work on its description.
    std::set<std::string> undescribed;
    // Skipped in the first round, where clips still to be described keep their later rows in the
    // counts.
    if (from > QueueStage::description) {
      for (const ProcessingTask& t : store.pendingTasks(ProcessingTaskType::description)) {
        undescribed.insert(t.videoID().toString());
      }
    }
    auto pendingRows = [&](ProcessingTaskType type) {
      std::vector<ProcessingTask> out;
      for (ProcessingTask& t : store.pendingTasks(type)) {
        if (!undescribed.count(t.videoID().toString())) out.push_back(std::move(t));
      }
      return out;
    };
    if (from <= QueueStage::folderPlans) {
      rows[1] = pendingRows(ProcessingTaskType::scenes);
      rows[2] = pendingRows(ProcessingTaskType::folderPlan);
      counts.scenes = static_cast<std::int64_t>(rows[1].size());
      counts.folderPlans = static_cast<std::int64_t>(rows[2].size());
    }
    if (from <= QueueStage::embedding) {
      rows[3] = pendingRows(ProcessingTaskType::embedding);
      counts.embedding = static_cast<std::int64_t>(rows[3].size());
    }
    const QueueStageSelection next = selectQueueStage(counts, combined, from);
    // Leaves before the gate, so a pause does not hold a queue with nothing left to do.
    if (next.stage == QueueStage::complete) {
      run.report(next.text, std::nullopt, next.percent);
      break;
    }
    // Comes before the report, so a paused or cancelled run does not announce a stage it is not
    // starting.
    run.gate();
    run.report(next.text, std::nullopt, next.percent);
    switch (next.stage) {
      case QueueStage::description:
        runQueueDescriptionStage(run, rows[0], runners_);
        from = QueueStage::scenesAndFolderPlans;
        break;
      // Both selections run the same function with both row lists, after which the dispatch goes
      // straight to embedding.
      case QueueStage::scenesAndFolderPlans:
      case QueueStage::folderPlans:
        runQueueSceneAndFolderStages(run, rows[1], rows[2], runners_);
        from = QueueStage::embedding;
        break;
      case QueueStage::embedding:
        runQueueEmbeddingStage(run, rows[3], runners_, next.percent);
        from = QueueStage::complete;
        break;
      case QueueStage::complete:
        break;
    }
  }
  const QueueResult result = scanSummary(run);
  PerformanceSummary performance;
  performance.totalDiscovered = discovered;
  // processedCount covers clips with any row completed in this run, while newCount takes its
  // number from describedClips.
  performance.processedCount = static_cast<std::int64_t>(run.processedClips.size());
  performance.newCount = static_cast<std::int64_t>(run.describedClips.size());
  performance.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  pipeline.setLastPerformanceSummary(performance);
  pipeline.logger().info([&] { return performance.logLine(); });
  return result;
}

}  // namespace vantorel::catalogkit
