#include "catalogkit/describe/mlx_description_service.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "catalogkit/describe/chunk_error.h"
#include "catalogkit/describe/embedding_container.h"
#include "catalogkit/describe/format_timecode.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/models/resource_governor.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/user_folders.h"
#include "platform/lm/memory/mlx_memory.h"
#include "platform/lm/vision/user_input.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kServiceIdleCacheLimitBytes = 32 * 1024 * 1024;

const char* chunkErrorText(ChunkError::Code code) {
  switch (code) {
    case ChunkError::Code::missingVideoTrack: return "The clip has no video track.";
    case ChunkError::Code::unableToCreateExporter: return "No exporter could be made for the clip's chunk.";
    case ChunkError::Code::exportFailed: return "The chunk could not be exported.";
    case ChunkError::Code::frameGenerationFailed: return "The chunk's frames could not be made.";
    case ChunkError::Code::frameEncodingFailed: return "A frame could not be encoded as JPEG.";
  }
  return "The chunk could not be made.";
}

// What the vision-model load needs, copied so that a load the shared loader runs on after its
// requester went away touches nothing of the service.
struct VisionLoad {
  std::string modelIdentifier;
  std::shared_ptr<const Logging> logger;
  MLXResourceGovernor* governor;
  std::function<HubClientDownloader()> makeDownloader;
};

std::shared_ptr<lm::ModelContainer> loadVision(const VisionLoad& load, std::stop_token stop) {
  const std::string& id = load.modelIdentifier;
  load.logger->info([&] { return "Loading VLM model (" + id + ")"; });
  // Applied at once unless work holds a lease; otherwise at the next idle transition.
  load.governor->setServiceIdleLimit(kServiceIdleCacheLimitBytes);

  const HubClientDownloader downloader = load.makeDownloader ? load.makeDownloader() : ModelHub::makeHubClient();
  const fs::path cacheRoot = downloader.client().options().cacheRoot;
  std::optional<fs::path> directory;
  if (ModelHub::isModelDownloadedIn(cacheRoot, id)) directory = ModelHub::snapshotDirectoryIn(cacheRoot, id, "main");
  if (!directory) {
    const auto logger = load.logger;
    directory = ModelHub::downloadWith(
        downloader, id,
        [logger](double fraction) {
          const int percent = fraction > 0 ? static_cast<int>(std::min(fraction, 1.0) * 100) : 0;
          logger->info([&] { return "Downloading model assets: " + std::to_string(percent) + "%"; });
        },
        stop);
  }
  auto container = lm::loadVisionLanguageContainer(*directory);
  load.logger->info("Qwen3.5 VLM model ready.");
  return container;
}

}  // namespace

ChunkError::ChunkError(Code code) : std::runtime_error(chunkErrorText(code)), code_(code) {}

std::string ChunkContext::label() const {
  return "[Chunk " + std::to_string(index + 1) + "/" + std::to_string(total) + " " +
         formatTimecode(timeRange.start.seconds()) + "-" + formatTimecode(timeRange.endSeconds()) + "] ";
}

MLXDescriptionService::MLXDescriptionService(Configuration configuration, std::shared_ptr<const Logging> logger,
                                             std::shared_ptr<MemoryBudgetTracking> memoryTracker,
                                             Environment environment)
    : configuration_(std::move(configuration)),
      logger_(logger ? std::move(logger) : std::make_shared<Logger>()),
      memoryTracker_(memoryTracker ? std::move(memoryTracker) : MemoryBudgetTracker::shared()),
      environment_(std::move(environment)),
      intermediateRoot_(intermediateMediaRoot()),
      vlmModelId_(configuration_.modelIdentifier),
      generator_(environment_.generator ? environment_.generator : makeRuntimeDescriptionGenerator()),
      inferenceGate_(configuration_.maxConcurrentInferences),
      embedderLoader_(std::make_unique<EmbeddingModelLoader>()) {}

MLXDescriptionService::~MLXDescriptionService() = default;

fs::path MLXDescriptionService::intermediateMediaRoot() {
  try {
    return privateWorkFolder("IntermediateMedia");
  } catch (const std::system_error&) {
    return temporaryFolder();
  }
}

fs::path MLXDescriptionService::intermediateDirectory(std::string_view name) const {
  const fs::path candidate = intermediateRoot_ / std::string(name);
  if (ensurePrivateDirectory(candidate)) return candidate;
  std::lock_guard lock(mutex_);
  if (auto it = fallbackDirectories_.find(name); it != fallbackDirectories_.end() && ensurePrivateDirectory(it->second)) {
    return it->second;
  }
  fs::path fresh = freshPrivateFolder(name, temporaryFolder());
  fallbackDirectories_[std::string(name)] = fresh;
  return fresh;
}

std::optional<fs::path> MLXDescriptionService::previewsRootOverride() const {
  std::lock_guard lock(mutex_);
  return previewsRootOverride_;
}

void MLXDescriptionService::setPreviewsRootOverride(std::optional<fs::path> folder) {
  std::lock_guard lock(mutex_);
  previewsRootOverride_ = std::move(folder);
}

void MLXDescriptionService::setVideoFPSOverride(std::optional<double> fps) {
  if (!fps) {
    std::lock_guard lock(mutex_);
    videoFPSOverride_.reset();
    return;
  }
  const double lo = configuration_.minVideoFPS, hi = configuration_.maxVideoFPS;
  // std::min(NaN, hi) is NaN; the comparison form keeps a NaN rate at the upper bound.
  const double upper = *fps < hi ? *fps : hi;
  const double clamped = lo > upper ? lo : upper;
  {
    std::lock_guard lock(mutex_);
    videoFPSOverride_ = clamped;
  }
  if (clamped != *fps) {
    logger_->info([&] { return text::formatPrintf("Video FPS override clamped to %.2f fps (min=%.2f max=%.2f)", clamped, lo, hi); });
  }
}

std::optional<double> MLXDescriptionService::videoFPSOverride() const {
  std::lock_guard lock(mutex_);
  return videoFPSOverride_;
}

std::shared_ptr<ChunkProgressReporting> MLXDescriptionService::chunkProgressReporter() const {
  std::lock_guard lock(mutex_);
  return chunkProgressReporter_.lock();
}

void MLXDescriptionService::setChunkProgressReporter(std::weak_ptr<ChunkProgressReporting> reporter) {
  std::lock_guard lock(mutex_);
  chunkProgressReporter_ = std::move(reporter);
}

std::shared_ptr<lm::ModelContainer> MLXDescriptionService::loadVisionContainer(std::stop_token stop) const {
  return loadVision({configuration_.modelIdentifier, logger_,
                     environment_.governor ? environment_.governor : &MLXResourceGovernor::shared(),
                     environment_.makeDownloader},
                    std::move(stop));
}

std::shared_ptr<lm::ModelContainer> MLXDescriptionService::visionContainer(std::stop_token stop) const {
  SharedVLMLoader& loader = environment_.visionLoader ? *environment_.visionLoader : SharedVLMLoader::shared();
  VisionLoad load{configuration_.modelIdentifier, logger_,
                  environment_.governor ? environment_.governor : &MLXResourceGovernor::shared(),
                  environment_.makeDownloader};
  return loader.container(
      vlmModelId_, {}, [load = std::move(load)](std::stop_token s) { return loadVision(load, std::move(s)); },
      std::move(stop));
}

DescriptionGenerating& MLXDescriptionService::generator() const { return *generator_; }

void MLXDescriptionService::countGeneration() {
  // After every pass, so that a clip's activations do not stay resident through the next clips.
  if (environment_.returnFreedHeap) {
    environment_.returnFreedHeap();
  } else {
    lm::MlxMemory::returnFreedHeap();
  }
  if (++inferenceFlushCounter_ % 20 != 0) return;
  if (environment_.clearGPUCache) {
    environment_.clearGPUCache();
  } else {
    lm::MlxMemory::clearCache();
  }
}

void MLXDescriptionService::warmUpVisionModel() { (void)visionContainer(); }

void MLXDescriptionService::warmUpFormatter() {
  logger_->info("[Stage] Formatter model warm-up (reusing VLM container)");
  try {
    (void)visionContainer();
    logger_->info("[Stage] Formatter model warmed-up");
  } catch (const std::exception& e) {
    logger_->warning([&] { return std::string("[Stage] Formatter model warm-up failed: ") + e.what(); });
  }
}

void MLXDescriptionService::unloadVisionModel() {
  SharedVLMLoader& loader = environment_.visionLoader ? *environment_.visionLoader : SharedVLMLoader::shared();
  loader.evict(vlmModelId_);
  lm::MlxMemory::clearCache();
}

std::string MLXDescriptionService::memoryProbeSummary(std::optional<std::uint64_t> peakProcessBytes,
                                                      std::optional<std::uint64_t> lowestFreeBytes,
                                                      const std::vector<SystemMemorySnapshot>* snapshots) {
  constexpr double kGiB = 1073741824.0;
  std::string out;
  if (peakProcessBytes) out += text::formatPrintf(" peakProc=%.1f GB", static_cast<double>(*peakProcessBytes) / kGiB);
  if (lowestFreeBytes) out += text::formatPrintf(" minSysFree=%.1f GB", static_cast<double>(*lowestFreeBytes) / kGiB);
  if (snapshots) out += " samples=" + std::to_string(snapshots->size());
  return out;
}

}  // namespace vantorel::catalogkit
