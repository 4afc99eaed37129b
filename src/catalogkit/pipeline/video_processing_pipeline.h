#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/data/video_classifier.h"
#include "catalogkit/data/video_scanner.h"
#include "catalogkit/describe/embedding_generating.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/insight_generating.h"
#include "catalogkit/describe/metadata_extractor.h"
#include "catalogkit/models/folder_planning.h"
#include "catalogkit/pipeline/batch_logger.h"
#include "catalogkit/pipeline/cloud_job_processing.h"
#include "catalogkit/pipeline/document_embedding.h"
#include "catalogkit/pipeline/on_device_describing.h"
#include "catalogkit/pipeline/pipeline_records.h"
#include "catalogkit/pipeline/processing_control.h"
#include "catalogkit/pipeline/progress_observer.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/log/logger.h"

namespace vantorel {
class MainExecutor;
}

namespace vantorel::catalogkit {

class CatalogStore;

// What a run did, for the line the main window shows after it.
struct PerformanceSummary {
  std::int64_t totalDiscovered = 0;
  std::int64_t processedCount = 0;
  std::int64_t newCount = 0;
  double elapsed = 0;  // seconds

  // "[Performance] Processed 3/8 clip(s) (new 2, cached 1) in 01m 05s — 2.77 clip(s)/min.",
  // or "[Performance] Finished scan (discovered 8 clip(s)) in 05s." when nothing was processed.
  std::string logLine() const;
  // "05s", "01m 00s", "01h 00m 00s" (whole seconds, halves away from zero); "--" when not finite.
  static std::string durationText(double seconds);
};

// The catalog kit's processing engine: the collaborators processing needs and the operations
// over clips that runs and the task queue call. Its collaborators are fixed at construction
// (a new configuration means a new pipeline); only the job service may be set afterwards.
//
// Runs and their per-clip children use the pipeline's own worker pool: a paused or parked clip
// holds one of its threads, never one of the shared pool's, so a pause cannot stall search or
// model loading.
class VideoProcessingPipeline {
 public:
  using PreviewBatch = catalogkit::PreviewBatch;

  // The model groups the prefetch warms up, in order.
  enum class ModelPrefetchStage { vision, formatter, embedding, folderPlanner };

  // What a caller hands to a run, the queue or preview preparation. A value; copied into
  // each run. `control` is shared.
  struct Options {
    std::optional<std::filesystem::path> destinationRoot;
    std::optional<std::filesystem::path> previewsRoot;
    std::int64_t previewFrameCount = 0;
    double previewMaxDimension = 0;     // pixels
    double smallVideoThreshold = 0;     // seconds
    std::int64_t maxConcurrentSmallVideos = 1;
    double smallBatchTargetDuration = 0;  // seconds
    bool forceReprocess = false;
    bool logAssetMetadataJSON = false;
    bool lowMemoryMode = false;
    bool previewsPreGenerated = false;
    std::optional<double> frameSampleInterval;  // seconds
    std::shared_ptr<ProcessingControl> control;
    std::function<void()> onVideoProcessed;  // callable from any thread
    std::map<std::string, std::vector<std::filesystem::path>> previewBatchesByPath;
    bool useCombinedDescriptionPass = true;

    // The initialiser's rules: at least 1 small clip at once; the small-batch target 2.5 ×
    // the threshold when absent, and never below the threshold (NaN gives the threshold).
    // Batches start empty and the combined pass on.
    static Options make(std::optional<std::filesystem::path> destinationRoot,
                        std::optional<std::filesystem::path> previewsRoot, std::int64_t previewFrameCount,
                        double previewMaxDimension, double smallVideoThreshold,
                        std::int64_t maxConcurrentSmallVideos, std::optional<double> smallBatchTargetDuration,
                        bool forceReprocess, bool logAssetMetadataJSON, bool lowMemoryMode,
                        bool previewsPreGenerated, std::optional<double> frameSampleInterval,
                        std::shared_ptr<ProcessingControl> control, std::function<void()> onVideoProcessed);
  };

  // The collaborators, in the initialiser's order, and where runs post progress and run.
  struct Services {
    std::shared_ptr<const VideoScanning> scanner;
    std::shared_ptr<const MetadataExtracting> metadataExtractor;
    std::shared_ptr<InsightGenerating> insightService;
    std::shared_ptr<EmbeddingGenerating> embeddingService;           // may be null
    std::shared_ptr<EmbeddingGenerating> secondaryEmbeddingService;  // may be null
    std::shared_ptr<FolderPlanning> folderPlanner;
    std::shared_ptr<const VideoClassifying> classifier;
    std::shared_ptr<FrameSampling> frameSampler;
    std::shared_ptr<const Logging> logger;
    MainExecutor* mainExecutor = nullptr;  // where progress reports run; outlives the pipeline
  };

  // Threads of the pipeline's own pool: enough for three clips preparing and several parked.
  static constexpr std::size_t kWorkerCount = 8;

  explicit VideoProcessingPipeline(Services services, std::size_t workerCount = kWorkerCount);
  VideoProcessingPipeline(const VideoProcessingPipeline&) = delete;
  VideoProcessingPipeline& operator=(const VideoProcessingPipeline&) = delete;

  const VideoScanning& scanner() const { return *services_.scanner; }
  const MetadataExtracting& metadataExtractor() const { return *services_.metadataExtractor; }
  const std::shared_ptr<InsightGenerating>& insightService() const { return services_.insightService; }
  const std::shared_ptr<EmbeddingGenerating>& embeddingService() const { return services_.embeddingService; }
  const std::shared_ptr<EmbeddingGenerating>& secondaryEmbeddingService() const {
    return services_.secondaryEmbeddingService;
  }
  const std::shared_ptr<FolderPlanning>& folderPlanner() const { return services_.folderPlanner; }
  const VideoClassifying& classifier() const { return *services_.classifier; }
  FrameSampling& frameSampler() const { return *services_.frameSampler; }
  const Logging& logger() const { return *services_.logger; }
  const std::shared_ptr<const Logging>& sharedLogger() const { return services_.logger; }
  MainExecutor* mainExecutor() const { return services_.mainExecutor; }
  BatchLogger& batchLogger() const { return *batchLogger_; }
  WorkerPool& workers() const { return *workers_; }

  // The on-device face of the insight service; null when clips are described elsewhere.
  OnDeviceDescribing* onDeviceDescription() const { return onDeviceDescription_; }

  std::optional<PerformanceSummary> lastPerformanceSummary() const;
  void setLastPerformanceSummary(PerformanceSummary summary) const;
  // The line of the last run's summary; none before a run has ended.
  std::optional<std::string> performanceSummaryText() const;

  // The clip's tags, trimmed, joined with ", " while the line stays within 80 characters (a
  // first tag longer than that cut to 80); none without tags.
  static std::optional<std::string> tagLine(const VideoAsset& asset);
  // The report of a processed clip for the log: its file path, category, metadata, insights
  // and tag line as pretty-printed JSON with sorted keys; none when a number in it is not
  // finite (JSON has no form for it).
  static std::optional<std::string> processedAssetReport(const VideoAsset& asset);

  // --- The content tree

  // The clip's catalog path once it is placed under `components`: a stored path keeps its
  // folders (a last part with exactly the clip file's extension is the file name and goes),
  // else the components joined with "/". Components that cannot be a folder name are left out.
  static std::string placedCatalogPath(const std::optional<std::string>& stored,
                                       const std::vector<std::string>& components,
                                       const std::filesystem::path& clipFile);
  // Places every clip of a run in the content tree, one after the other: the planner's
  // components for clips without any (after the warm-up, awaited, or the planner prepared here),
  // else the clip's category; the catalog path; each clip written, and for a new clip the
  // "Indexed" line and, when asked, its report. Never throws: failures are logged.
  void planFolder(std::vector<VideoAsset>& clips, CatalogStore& store, const std::set<Uuid>& newClipIds,
                  bool logAssetMetadataJSON, const std::optional<std::shared_future<void>>& plannerWarmUp,
                  std::stop_token stop = {}) const;
  // One catalogued clip placed the same way over a connection of its own, its category kept.
  // Throws when the catalog cannot be opened or written.
  VideoAsset backfillContentTree(const VideoAsset& clip, const std::filesystem::path& catalog,
                                 std::stop_token stop = {}) const;

  std::shared_ptr<CloudJobProcessing> jobService() const;
  void setJobService(std::shared_ptr<CloudJobProcessing> service);

  struct DescriptionStageResult {
    std::vector<VideoAsset> assets;  // in finishing order
    std::vector<PersistFailure> persistFailures;
  };
  // Describes one batch of the queue: in the cloud when there is a job service, else on the
  // machine (the batch unchanged when the describer is elsewhere), each new clip written at once.
  // The describer's vision-only flag is set back on every exit. Relative paths are taken from
  // `libraryRoot`, or from each clip's own folder when it is empty.
  DescriptionStageResult runDescriptionStage(const std::vector<VideoAsset>& assets,
                                             const std::filesystem::path& libraryRoot, CatalogStore& store,
                                             const Options& options, const ProgressObserverAdapter& observer,
                                             std::int64_t totalClips, std::int64_t clipsDoneBefore,
                                             std::int64_t totalFrames, std::int64_t framesDoneBefore,
                                             std::stop_token stop) const;
  // The queue's cloud hand-off: the batch through processCloudBatch.
  DescriptionStageResult describeBatchInCloud(const std::vector<VideoAsset>& assets, CatalogStore& store,
                                              const Options& options, const ProgressObserverAdapter& observer,
                                              std::int64_t totalClips, std::int64_t clipsDoneBefore,
                                              CloudJobProcessing& jobService, std::stop_token stop) const;
  // The previews folder of a run: the options' root, else "Previews" beside the catalog.
  static std::filesystem::path previewsFolder(const Options& options, const CatalogStore& store);

  // --- Stage runners of the queue. None throws; each writes every changed clip at once and
  // returns the batch in its order, as it now stands in memory.

  // Folder components for each clip that has none: the planner's, else the clip's category;
  // the catalog path from them when the clip has none. Components that cannot be a folder name
  // ("", ".", "..", or holding "/") are dropped.
  std::vector<VideoAsset> runFolderPlanStage(const std::vector<VideoAsset>& assets, CatalogStore& store,
                                             const ProgressObserverAdapter& observer, std::int64_t totalClips,
                                             std::int64_t clipsDoneBefore, double startPercent, double endPercent,
                                             std::stop_token stop) const;

  // Timed scenes, a summary and tags for each clip with a stored description and no scenes,
  // from the on-device formatter (else the text parsed, else fixed fallbacks); the batch
  // unchanged when the describer is elsewhere. Once the run is cancelled no further clip starts.
  std::vector<VideoAsset> runSceneStage(const std::vector<VideoAsset>& assets, CatalogStore& store,
                                        const Options& options, const ProgressObserverAdapter& observer,
                                        std::int64_t totalClips, std::int64_t clipsDoneBefore, double startPercent,
                                        double endPercent, std::stop_token stop) const;
  // The summary's and each scene's missing vectors (the cloud fields for cloud vectors, with the
  // on-device secondary for the clip); on the device the vision model is let go first.
  // Each clip's report lies between the two percentages, so a run's bar never goes back.
  std::vector<VideoAsset> runEmbeddingStage(const std::vector<VideoAsset>& assets, CatalogStore& store,
                                            const Options& options, const ProgressObserverAdapter& observer,
                                            std::int64_t totalClips, std::int64_t clipsDoneBefore,
                                            double startPercent, double endPercent, std::stop_token stop) const;
  // The embedding seams of the service set: the embedding service, else the insight service.
  DocumentEmbedding* primaryEmbedding() const;
  DocumentEmbedding* secondaryEmbedding() const;

  // --- The direct run: one call over a list of clips, outside the queue

  // Clip path -> its preview paths relative to the previews root.
  using PreviewCache = std::map<std::string, std::vector<std::string>>;

  // Describes the clips the catalog does not already hold described (all of them with
  // forceReprocess), each written to the catalog as it arrives, and returns every clip, served
  // or new, in result order. Throws what preparation, the store and a stopped run throw.
  std::vector<VideoAsset> run(const std::vector<std::filesystem::path>& videoFiles,
                              const std::filesystem::path& libraryRoot, const std::filesystem::path& catalog,
                              const std::optional<std::filesystem::path>& previewsRoot, const Options& options,
                              const std::vector<PreviewBatch>& previewBatches,
                              const std::weak_ptr<PipelineProgressReporting>& observer,
                              std::stop_token stop = {}) const;
  // The run over a picked path: its clips found (nothing excluded) and previewed first.
  std::vector<VideoAsset> processInput(const std::filesystem::path& path, const std::filesystem::path& catalog,
                                       const Options& options,
                                       const std::weak_ptr<PipelineProgressReporting>& observer,
                                       std::stop_token stop = {}) const;
  // The run over clips found already, with the caller's previews and options unchanged.
  std::vector<VideoAsset> processVideos(const std::vector<std::filesystem::path>& videoFiles,
                                        const std::filesystem::path& libraryRoot,
                                        const std::filesystem::path& catalog, const Options& options,
                                        const std::vector<PreviewBatch>& previewBatches,
                                        const std::weak_ptr<PipelineProgressReporting>& observer,
                                        std::stop_token stop = {}) const;

  // One new clip through the insight service: metadata, insights, category (the service's,
  // else the classifier's), previews in the category's folder. Nothing is written to the
  // catalog. None after a logged failure line; throws only CancellationError.
  std::optional<ProcessingResult> processClip(const std::filesystem::path& url, const std::filesystem::path& libraryRoot,
                                              const std::optional<std::filesystem::path>& previewsRoot,
                                              const Options& options, BatchLogger* batchLogger,
                                              std::optional<BatchLogger::SizeClass> sizeClass,
                                              std::stop_token stop = {}) const;
  // One new clip by the on-device vision pass alone: its raw text as description and summary,
  // the classifier's category; previews from the cache, the pass, or fresh (a failure of these
  // is only a warning). A clip the describer skips is described with an empty text.
  std::optional<ProcessingResult> processClipVisionOnly(
      const std::filesystem::path& url, const std::filesystem::path& libraryRoot,
      const std::optional<std::filesystem::path>& previewsRoot, const Options& options, BatchLogger* batchLogger,
      std::optional<BatchLogger::SizeClass> sizeClass, OnDeviceDescribing& describer, const PreviewCache& previewCache,
      std::stop_token stop = {}) const;

  // "Failed to process clip.mov: … [duration=12.0 fps=25.0 resolution=1920.0x1080.0]", or
  // "[metadata=unavailable]" without metadata.
  static std::string clipFailureLine(std::string_view description, const std::filesystem::path& url,
                                     const std::optional<VideoAsset::MediaMetadata>& metadata);
  // No permission to read the file (NSCocoaErrorDomain 257), or a description that says so.
  static bool isPermissionFailure(const std::exception& error);
  // The failure line, at warning level for a permission failure, else at error level.
  void logClipFailure(const std::exception& error, const std::filesystem::path& url,
                      const std::optional<VideoAsset::MediaMetadata>& metadata) const;
  static std::string emptySummaryText(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                                      const std::vector<std::string>& previewsUsed,
                                      const std::vector<std::string>& tags);
  static std::string absolutePreviewPath(const std::string& stored, const std::filesystem::path& previewsRoot);
  static std::optional<PreviewBatch> firstNonEmptyPreviewBatch(const std::vector<PreviewBatch>& batches);

  // --- Before a run

  struct Discovery {
    std::filesystem::path root;  // the library root: the folder, or a single file's folder
    std::vector<std::filesystem::path> files;
    std::int64_t excludedCount = 0;
  };
  // The video files of a picked folder (through the scanner and its rules) or a single file.
  // Throws VideoProcessingError (inputNotFound) when nothing is there, and the scanner's error.
  Discovery discoverVideos(const std::filesystem::path& path, const VideoFilterRules& rules) const;

  // One batch per clip, in order: the stored previews of clips that still have them; for the
  // others, the chunk frames of long catalogued clips extracted and stored, and a few seed
  // frames of the first one for the progress view. New clips' filmstrips are left to their
  // description. Throws when the previews folder or the catalog cannot be opened, and
  // CancellationError at the gate before a clip.
  std::vector<PreviewBatch> generatePreviews(const std::vector<std::filesystem::path>& clips,
                                             const std::filesystem::path& catalog, const Options& options,
                                             const std::weak_ptr<PipelineProgressReporting>& observer,
                                             std::stop_token stop = {}) const;

  // (stage, completed) as each model group starts and ends.
  using PrefetchStageHandler = std::function<void(ModelPrefetchStage, bool completed)>;
  // What a prefetch left undone: one sentence per model that is not ready, also logged.
  struct PrefetchOutcome {
    std::vector<std::string> warnings;
  };
  // Makes sure the models are there (downloadOnly) or loaded, and the folder planner ready, in
  // the order vision, formatter, embedding, folder planner. Never throws: failures are logged.
  PrefetchOutcome prefetchModels(const PrefetchStageHandler& onStage,
                                 const OnDeviceDescribing::Progress& descriptionProgress,
                                 const FolderPlanning::Progress& plannerProgress, bool downloadOnly,
                                 std::stop_token stop = {}) const;

 private:
  VideoAsset newClip(const std::filesystem::path& url, const std::filesystem::path& libraryRoot,
                     VideoAsset::MediaMetadata metadata, VideoAsset::AIInsights insights) const;
  // The clip's frames in the folder of its category, as paths relative to the previews root.
  std::vector<std::string> writePreviews(const VideoAsset& clip, const std::filesystem::path& url,
                                         const std::filesystem::path& previewsRoot, const Options& options,
                                         std::stop_token stop) const;

  const Services services_;
  OnDeviceDescribing* const onDeviceDescription_;
  const std::unique_ptr<BatchLogger> batchLogger_;
  const std::unique_ptr<WorkerPool> workers_;

  mutable std::mutex mutex_;
  std::shared_ptr<CloudJobProcessing> jobService_;  // guarded by mutex_
  mutable std::optional<PerformanceSummary> lastPerformanceSummary_;  // guarded by mutex_
};

// "vision", "formatter", "embedding", "folderPlanner"; any other text gives none.
std::string_view toRaw(VideoProcessingPipeline::ModelPrefetchStage stage);
std::optional<VideoProcessingPipeline::ModelPrefetchStage> modelPrefetchStageFromRaw(std::string_view raw);

}  // namespace vantorel::catalogkit
