#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/data/processing_task.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/pipeline/progress_observer.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"

namespace vantorel::catalogkit {

class CatalogStore;

// What the stages of one queue run share: the run's own catalog connection, its options and
// observer, the tasks it completed and the failures it met. Used on the run's thread only.
struct QueueRun {
  const VideoProcessingPipeline& pipeline;
  CatalogStore& store;
  VideoProcessingPipeline::Options options;
  ProgressObserverAdapter observer;
  std::filesystem::path previewsFolder;
  std::stop_token stop;

  std::int64_t completed = 0;      // tasks this run marked completed, over all stages
  std::vector<FailedTask> failed;  // in the order met
  std::set<std::string> processedClips;  // ids of clips with a stage completed by this run
  std::set<std::string> describedClips;  // ids of clips this run described
  std::map<std::string, std::filesystem::path> scannedFolders;  // by file path, as enqueued

  // A file's path below the folder it was scanned in; its file name when the queue was not told.
  std::string relativePath(const std::string& filePath) const;

  bool cancelled() const { return stop.stop_requested() || (options.control && options.control->isCancelled()); }

  const Logging& logger() const { return pipeline.logger(); }

  // The safe point before a stage or clip: the options' control when there is one; the run's
  // own token in every case, so that cancelling the queue stops a run without a control.
  void gate() const;
  void report(const std::string& stage, const std::optional<std::string>& detail, double percent) const;

  // The stored clip of a file; a read error counts as none.
  std::optional<VideoAsset> storedClip(const std::string& filePath) const;

  // Writes a row's new status. A failed write is logged at error level and listed as a failure
  // of the row's clip naming the write error; the row then stays as it was. False then.
  bool setStatus(const ProcessingTask& task, ProcessingTaskStatus status,
                 const std::optional<std::string>& errorMsg);
  // The same for another stage of the task's clip (its id formed from the clip's id).
  bool setStatus(const ProcessingTask& task, ProcessingTaskType type, ProcessingTaskStatus status,
                 const std::optional<std::string>& errorMsg);

  void addFailure(const std::string& filePath, ProcessingTaskType type, std::string error,
                  FailureSeverity severity = FailureSeverity::failed);
};

// The file name a queue row is shown by: the last component of its path.
std::string taskFileName(const std::string& filePath);

// A clip with a description worth keeping decides whether enqueueing adds a description row: one
// the catalog's rule calls described (description_state.h). A file without a clip has none.
bool hasUsableDescription(const std::optional<VideoAsset>& clip);
// The stricter test of a finished description: a summary (trimmed) and either a raw
// description or scenes.
bool isDescribed(const std::optional<VideoAsset>& clip);

// The pieces of a run that call model work, replaceable so that tests count their calls.
struct QueueStageRunners {
  // One batch of the description stage; by default the pipeline's description runner.
  std::function<VideoProcessingPipeline::DescriptionStageResult(
      QueueRun& run, const std::vector<VideoAsset>& clips, const std::filesystem::path& libraryRoot,
      std::int64_t totalClips, std::int64_t clipsDoneBefore, std::int64_t totalFrames, std::int64_t framesDoneBefore)>
      describeBatch;
  // One batch of the later stages (the stored clips of its rows); by default the pipeline's
  // runners.
  std::function<std::vector<VideoAsset>(QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t totalClips,
                                        std::int64_t clipsDoneBefore, double startPercent, double endPercent)>
      sceneBatch;
  std::function<std::vector<VideoAsset>(QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t totalClips,
                                        std::int64_t clipsDoneBefore, double startPercent, double endPercent)>
      folderPlanBatch;
  std::function<std::vector<VideoAsset>(QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t totalClips,
                                        std::int64_t clipsDoneBefore, double startPercent, double endPercent)>
      embeddingBatch;

  // Fills the runners left empty with the pipeline's.
  static QueueStageRunners withDefaults(QueueStageRunners runners);
};

// The queue's stages before and after dispatch (each in its own file).
void prepareQueueFrames(QueueRun& run, const std::vector<ProcessingTask>& pendingDescriptions);
// Completes, without model work, the pending description rows whose clip is already described
// (a run stopped between storing a clip and marking its row); returns the rows left.
std::vector<ProcessingTask> settleDescribedRows(QueueRun& run, std::vector<ProcessingTask> tasks);
void runQueueDescriptionStage(QueueRun& run, const std::vector<ProcessingTask>& tasks,
                              const QueueStageRunners& runners);
// Scene rows, then folder-plan rows, each in batches of 20.
void runQueueSceneAndFolderStages(QueueRun& run, const std::vector<ProcessingTask>& scenes,
                                  const std::vector<ProcessingTask>& folderPlans, const QueueStageRunners& runners);
// Its clips' reports run from `startPercent`, where the stage's opening report stood, to 100.
void runQueueEmbeddingStage(QueueRun& run, const std::vector<ProcessingTask>& embeddings,
                            const QueueStageRunners& runners, double startPercent);
// The run's end: the failure lines and the summary line, and the result.
QueueResult scanSummary(QueueRun& run);

}  // namespace vantorel::catalogkit
