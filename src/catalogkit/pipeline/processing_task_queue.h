#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <vector>

#include "catalogkit/data/processing_task.h"
#include "catalogkit/pipeline/pipeline_progress_reporting.h"
#include "catalogkit/pipeline/queue_run.h"
#include "catalogkit/pipeline/serial_runs.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "platform/concurrency/future.h"

namespace vantorel::catalogkit {

// The persistent work list of processing: one row per clip and stage in the catalog's
// processing_tasks table. Enqueueing adds the rows that are missing; a run works off every
// pending row of the catalog, stage by stage, so that an interrupted run resumes where it
// stopped. Every call opens a catalog connection of its own.
//
// Runs go one at a time on threads of their own (SerialRuns): a new run stops the old one and
// begins once it has ended. A run holds the queue weakly, so a released queue ends its run.
class ProcessingTaskQueue : public std::enable_shared_from_this<ProcessingTaskQueue> {
 public:
  using Launcher = SerialRuns<QueueResult>::Launcher;

  static std::shared_ptr<ProcessingTaskQueue> create(QueueStageRunners runners = {}, Launcher launcher = {}) {
    return std::shared_ptr<ProcessingTaskQueue>(new ProcessingTaskQueue(std::move(runners), std::move(launcher)));
  }
  ProcessingTaskQueue(const ProcessingTaskQueue&) = delete;
  ProcessingTaskQueue& operator=(const ProcessingTaskQueue&) = delete;

  // Adds the missing stage rows of these video files (absolute paths) and puts description
  // rows of clips without a usable description back to pending. Throws when the catalog cannot
  // be opened or a row cannot be inserted (rows inserted before stay).
  void enqueue(const std::vector<std::filesystem::path>& files, const std::filesystem::path& catalog,
               const std::shared_ptr<const Logging>& logger = std::make_shared<Logger>()) const;
  // The same for files found in `scannedFolder`: the clips' relative paths are taken from it
  // (a clip in "Trip/" of the folder keeps "Trip/"), as a direct run of that folder takes them.
  void enqueue(const std::vector<std::filesystem::path>& files, const std::filesystem::path& scannedFolder,
               const std::filesystem::path& catalog,
               const std::shared_ptr<const Logging>& logger = std::make_shared<Logger>()) const;

  // How many of these files still need processing: a file counts unless its live clip is
  // described by the catalog's rule (description_state.h: a summary or raw description that is
  // no failure text, or scenes). A file without a clip (or whose look-up fails) counts. Throws
  // when the catalog cannot be opened.
  static std::int64_t countUnprocessed(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& catalog,
                                       const std::shared_ptr<const Logging>& logger = std::make_shared<Logger>());
  // Files without a usable description (the same rule); throws when the catalog cannot be opened.
  static std::int64_t undescribedCount(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& catalog,
                                       const std::shared_ptr<const Logging>& logger = std::make_shared<Logger>());
  // Clips with at least one pending row.
  static std::int64_t pendingVideoCount(const std::filesystem::path& catalog,
                                        const std::shared_ptr<const Logging>& logger = std::make_shared<Logger>());

  // Starts a run over every pending row of the catalog (the run in progress is stopped first).
  // The future holds the run's result, or CancellationError when it was stopped.
  Future<QueueResult> start(std::shared_ptr<const VideoProcessingPipeline> pipeline, std::filesystem::path catalog,
                            VideoProcessingPipeline::Options options,
                            std::weak_ptr<PipelineProgressReporting> observer);
  // start(...) and wait for it; not on the main thread.
  QueueResult run(std::shared_ptr<const VideoProcessingPipeline> pipeline, std::filesystem::path catalog,
                  VideoProcessingPipeline::Options options, std::weak_ptr<PipelineProgressReporting> observer) {
    return start(std::move(pipeline), std::move(catalog), std::move(options), std::move(observer)).get();
  }
  // Stops the current run and forgets it; returns at once.
  void cancel() { runs_.cancel(); }
  // Stops the current run; the future is ready once it has ended. For a quit that keeps its
  // event loop running.
  Future<void> cancelAndWait() { return runs_.cancelAndWait(); }

  // The body of a run, on the run's thread.
  QueueResult processPending(const VideoProcessingPipeline& pipeline, const std::filesystem::path& catalog,
                             const VideoProcessingPipeline::Options& options,
                             const std::weak_ptr<PipelineProgressReporting>& observer, std::stop_token stop) const;

 private:
  ProcessingTaskQueue(QueueStageRunners runners, Launcher launcher);

  const QueueStageRunners runners_;
  // The folder each enqueued file was scanned in, by file path; kept for the runs of this queue.
  mutable std::mutex foldersMutex_;
  mutable std::map<std::string, std::filesystem::path> scannedFolders_;
  SerialRuns<QueueResult> runs_;
};

}  // namespace vantorel::catalogkit
