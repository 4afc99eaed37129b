#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/pipeline/pipeline_records.h"
#include "catalogkit/pipeline/progress_observer.h"
#include "catalogkit/pipeline/run_progress.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"

namespace vantorel::catalogkit {

// The state of one direct run, shared by its stages. Lives for one call of
// VideoProcessingPipeline::run; only the run's own thread changes it.
struct DirectRun {
  DirectRun(const VideoProcessingPipeline& pipeline_, std::filesystem::path libraryRoot_,
            std::optional<std::filesystem::path> previewsRoot_, VideoProcessingPipeline::Options options_,
            std::stop_token stop_)
      : pipeline(pipeline_),
        libraryRoot(std::move(libraryRoot_)),
        previewsRoot(std::move(previewsRoot_)),
        options(std::move(options_)),
        stop(std::move(stop_)) {}

  const VideoProcessingPipeline& pipeline;
  const std::filesystem::path libraryRoot;
  const std::optional<std::filesystem::path> previewsRoot;
  const VideoProcessingPipeline::Options options;
  const std::stop_token stop;

  std::vector<VideoJob> jobs;
  std::unique_ptr<CatalogStore> store;
  DocumentEmbedding* primaryEmbedding = nullptr;
  OnDeviceDescribing* describer = nullptr;  // the on-device describer, when the clips go through it
  VideoProcessingPipeline::PreviewCache previewCache;
  std::vector<ProcessingResult> results;  // served clips first, then the described ones
  std::vector<VideoJob> toProcess;
  // The folder planner's warm-up, started once the vision model is ready; none without clips.
  // It holds the planner itself, so it may outlive the run.
  std::optional<std::shared_future<void>> plannerWarmUp;
  RunProgress progress;
  std::shared_ptr<ChunkProgressReporting> chunkReporter;  // kept alive until the run ends
  // The cloud job's closing words for the user when some clips failed there.
  std::optional<std::string> cloudFailureSummary;
  // Clips the cloud failed: in the results, never in the catalog, so no later stage works on them.
  std::set<Uuid> placeholders;

  // The safe point of a stage or clip: the control's gate with one, else the token alone.
  void safePoint(const std::stop_token& token) const;
};

// --- The stages after the cache partition, in run order; each throws only what a stopped run throws.

// Every clip to process through the cloud job in one call: frames first, each success stored as
// it arrives, failures as uncatalogued placeholders. Throws what the job throws.
void describeInCloud(DirectRun& run, CloudJobProcessing& jobs);
// The planner's warm-up joined; its failure is only logged.
void awaitPlannerWarmUp(DirectRun& run);
// Raw descriptions turned into summaries, tags and scenes by the on-device formatter.
void formatClips(DirectRun& run, std::vector<VideoAsset>& clips);
void organiseLibrary(DirectRun& run, std::vector<VideoAsset>& clips, const std::set<Uuid>& newClipIds);
// The missing vectors of the clips and their scenes, one request at a time.
void embedClips(DirectRun& run, std::vector<VideoAsset>& clips);

}  // namespace vantorel::catalogkit
