/*
 * Builds a run's options under their numeric rules, sets up the pipeline around its services, and
 * converts prefetch stages to and from their names. The job service is the one collaborator
 * replaced here after construction, so its getter and setter share a mutex. Both name conversions
 * read one table and so cannot disagree.
 */
#include "catalogkit/pipeline/video_processing_pipeline.h"

#include <array>
#include <utility>

namespace vantorel::catalogkit {

VideoProcessingPipeline::Options VideoProcessingPipeline::Options::make(
    std::optional<std::filesystem::path> destinationRoot, std::optional<std::filesystem::path> previewsRoot,
    std::int64_t previewFrameCount, double previewMaxDimension, double smallVideoThreshold,
    std::int64_t maxConcurrentSmallVideos, std::optional<double> smallBatchTargetDuration, bool forceReprocess,
    bool logAssetMetadataJSON, bool lowMemoryMode, bool previewsPreGenerated,
    std::optional<double> frameSampleInterval, std::shared_ptr<ProcessingControl> control,
    std::function<void()> onVideoProcessed) {
  Options options;
  options.destinationRoot = std::move(destinationRoot);
  options.previewsRoot = std::move(previewsRoot);
  options.previewFrameCount = previewFrameCount;
  options.previewMaxDimension = previewMaxDimension;
  options.smallVideoThreshold = smallVideoThreshold;
  // Zero and negative counts become 1.
  options.maxConcurrentSmallVideos = maxConcurrentSmallVideos <= 1 ? 1 : maxConcurrentSmallVideos;
  // With a threshold of 30, an absent target gives 75, a target of 20 is raised to 30, and 40
  // stays 40.
  const double target = smallBatchTargetDuration.value_or(2.5 * smallVideoThreshold);
  // The greater of the two; a target that does not compare (NaN) gives the threshold.
  options.smallBatchTargetDuration = target > smallVideoThreshold ? target : smallVideoThreshold;
  options.forceReprocess = forceReprocess;
  options.logAssetMetadataJSON = logAssetMetadataJSON;
  options.lowMemoryMode = lowMemoryMode;
  options.previewsPreGenerated = previewsPreGenerated;
  options.frameSampleInterval = frameSampleInterval;
  options.control = std::move(control);
  options.onVideoProcessed = std::move(onVideoProcessed);
  return options;
}

// The later initialisers read the member, not the moved-from parameter, so services_ must stay
// declared first. The describer pointer is null when the insight service lacks that interface;
// otherwise it borrows from the shared pointer held in services_, which is const and keeps it
// valid.
VideoProcessingPipeline::VideoProcessingPipeline(Services services, std::size_t workerCount)
    : services_(std::move(services)),
      onDeviceDescription_(dynamic_cast<OnDeviceDescribing*>(services_.insightService.get())),
      batchLogger_(std::make_unique<BatchLogger>(services_.logger)),
      workers_(std::make_unique<WorkerPool>(workerCount)) {}

// Returns an owning copy, so a caller can finish with its service even if another is set
// meanwhile.
std::shared_ptr<CloudJobProcessing> VideoProcessingPipeline::jobService() const {
  std::lock_guard lock(mutex_);
  return jobService_;
}

void VideoProcessingPipeline::setJobService(std::shared_ptr<CloudJobProcessing> service) {
  std::lock_guard lock(mutex_);
  jobService_ = std::move(service);
}

namespace {
// A new stage needs an entry here and a larger array size; otherwise it has no name.
constexpr std::array<std::pair<VideoProcessingPipeline::ModelPrefetchStage, std::string_view>, 4> kStageNames{{
    {VideoProcessingPipeline::ModelPrefetchStage::vision, "vision"},
    {VideoProcessingPipeline::ModelPrefetchStage::formatter, "formatter"},
    {VideoProcessingPipeline::ModelPrefetchStage::embedding, "embedding"},
    {VideoProcessingPipeline::ModelPrefetchStage::folderPlanner, "folderPlanner"},
}};
}  // namespace

// The view points at a string literal and never expires; a value outside the table gives an empty
// view.
std::string_view toRaw(VideoProcessingPipeline::ModelPrefetchStage stage) {
  for (const auto& [value, name] : kStageNames) {
    if (value == stage) return name;
  }
  return {};
}

// The match is exact, including case: "formatter" is found, "Formatter" is not.
std::optional<VideoProcessingPipeline::ModelPrefetchStage> modelPrefetchStageFromRaw(std::string_view raw) {
  for (const auto& [value, name] : kStageNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

}  // namespace vantorel::catalogkit
