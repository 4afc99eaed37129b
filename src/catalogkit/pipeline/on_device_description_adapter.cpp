/*
 * Forwards the pipeline's calls to one shared MLXDescriptionService and translates where the two
 * interfaces differ. The differences are the settings struct, the memory and preparation flags,
 * the readiness result and a few arguments that the pipeline does not supply. No results are
 * cached here: settings and models are read from and changed in the service itself. Errors from
 * the service pass through to the caller, except in the embedder warm-up, which logs them.
 */
#include "catalogkit/pipeline/on_device_description_adapter.h"

#include <stdexcept>
#include <utility>

#include "catalogkit/describe/prepared_vision_input.h"

namespace vantorel::catalogkit {

// The member is tested, not the parameter, which has been moved from by then. Refusing null here
// lets the other methods use service_ without a check.
OnDeviceDescriptionAdapter::OnDeviceDescriptionAdapter(std::shared_ptr<MLXDescriptionService> service)
    : service_(std::move(service)) {
  if (!service_) throw std::invalid_argument("The on-device description adapter needs a description service");
}

void OnDeviceDescriptionAdapter::warmUp() { service_->warmUp(); }

// The stop token is a by-value copy, so it can be moved into its last use; the forwarding methods
// below do the same.
VideoAsset::AIInsights OnDeviceDescriptionAdapter::generateInsights(const std::filesystem::path& url,
                                                                    const VideoAsset::MediaMetadata& metadata,
                                                                    std::stop_token stop) {
  return service_->generateInsights(url, metadata, std::move(stop));
}

// Copies the fields on each call, so the returned struct is a snapshot that does not follow later
// changes to the configuration.
OnDeviceDescribing::Settings OnDeviceDescriptionAdapter::descriptionSettings() const {
  const MLXDescriptionService::Configuration& c = service_->configuration();
  Settings settings;
  settings.enableChunking = c.enableChunking;
  settings.chunkDuration = c.chunkDuration;
  settings.videoFPS = c.videoFPS;
  settings.minVideoFPS = c.minVideoFPS;
  settings.maxVideoFPS = c.maxVideoFPS;
  return settings;
}

const std::string& OnDeviceDescriptionAdapter::vlmModelId() const { return service_->vlmModelId(); }
// The mode is kept in the service, so a change made through this adapter also reaches other
// holders of the same service.
bool OnDeviceDescriptionAdapter::visionOnlyMode() const { return service_->visionOnlyMode(); }
void OnDeviceDescriptionAdapter::setVisionOnlyMode(bool on) { service_->setVisionOnlyMode(on); }

std::optional<std::filesystem::path> OnDeviceDescriptionAdapter::previewsRootOverride() const {
  return service_->previewsRootOverride();
}
void OnDeviceDescriptionAdapter::setPreviewsRootOverride(std::optional<std::filesystem::path> folder) {
  service_->setPreviewsRootOverride(std::move(folder));
}
std::optional<double> OnDeviceDescriptionAdapter::videoFPSOverride() const { return service_->videoFPSOverride(); }
void OnDeviceDescriptionAdapter::setVideoFPSOverride(std::optional<double> fps) { service_->setVideoFPSOverride(fps); }
// Only a weak reference is passed on: the caller has to keep the reporter alive for as long as it
// wants reports.
void OnDeviceDescriptionAdapter::setChunkProgressReporter(std::weak_ptr<ChunkProgressReporting> reporter) {
  service_->setChunkProgressReporter(std::move(reporter));
}

std::map<std::string, std::vector<std::string>> OnDeviceDescriptionAdapter::extractFrames(
    const std::filesystem::path& clip, const VideoAsset::MediaMetadata& metadata,
    const std::filesystem::path& destination) const {
  return service_->extractFrames(clip, metadata, destination);
}

// Turns the pipeline's flag into the service's own enum, so that OnDeviceDescribing need not know
// that type. Used by describeClip and prepareVisionInput.
MLXDescriptionService::MemoryMode OnDeviceDescriptionAdapter::memoryMode(bool lowMemory) {
  return lowMemory ? MLXDescriptionService::MemoryMode::low : MLXDescriptionService::MemoryMode::normal;
}

VideoAsset::AIInsights OnDeviceDescriptionAdapter::describeClip(
    const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata, bool lowMemory,
    const std::optional<std::map<std::string, std::vector<std::filesystem::path>>>& existingChunkFrames,
    std::stop_token stop) {
  return service_->describeClip(url, metadata, memoryMode(lowMemory), existingChunkFrames, std::move(stop));
}

std::optional<PreparedVisionInput> OnDeviceDescriptionAdapter::prepareVisionInput(
    const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata, bool lowMemory,
    const std::optional<ChunkContext>& chunk, const std::optional<std::string>& prompt,
    const std::optional<std::vector<std::filesystem::path>>& preExtractedFrames, std::stop_token stop) const {
  return service_->prepareVisionInput(url, metadata, memoryMode(lowMemory), chunk, prompt, preExtractedFrames,
                                      std::move(stop));
}

VisionPassOutput OnDeviceDescriptionAdapter::runVisionPass(const PreparedVisionInput& input, std::stop_token stop) {
  return service_->runVisionPass(input, std::move(stop));
}

VideoAsset::AIInsights OnDeviceDescriptionAdapter::describePreparedInput(const PreparedVisionInput& input,
                                                                         std::stop_token stop) {
  return service_->describePreparedInput(input, std::move(stop));
}

// The formatter shares the vision model's container, the same one that warmUpVisionModel asks for,
// so no separate formatter model is requested here.
std::shared_ptr<lm::ModelContainer> OnDeviceDescriptionAdapter::formatterContainer(std::stop_token stop) {
  return service_->visionContainer(std::move(stop));
}

// Fills in two arguments that the interface does not offer: an empty optional in second place and
// the fixed label "[Scenes]".
std::optional<FormattedInsights> OnDeviceDescriptionAdapter::runFormatterPass(
    const std::string& source, const std::filesystem::path& url, const std::shared_ptr<lm::ModelContainer>& container,
    double duration, std::stop_token stop) {
  return service_->runFormatterPass(source, std::nullopt, "[Scenes]", url, container, duration, std::move(stop));
}

// The third argument is passed as an empty optional, since callers of this interface have nothing
// to give for it.
FormattedInsights OnDeviceDescriptionAdapter::makeInsights(const LLMStructuredResponse& response,
                                                           const std::string& rawText, double duration) const {
  return service_->makeInsights(response, rawText, std::nullopt, duration);
}

// Goes to assembleInsights under a different name, with the arguments in the same order.
VideoAsset::AIInsights OnDeviceDescriptionAdapter::formatDescription(
    const std::string& text, const std::vector<std::string>& previewImagePaths, const VideoAsset::MediaMetadata& metadata,
    const std::optional<ChunkContext>& chunk, const std::string& label, const std::shared_ptr<lm::ModelContainer>& container,
    const std::filesystem::path& url, std::stop_token stop) {
  return service_->assembleInsights(text, previewImagePaths, metadata, chunk, label, container, url, std::move(stop));
}

// Called for its effect alone: the container is dropped at once, while a load error still reaches
// the caller.
void OnDeviceDescriptionAdapter::warmUpVisionModel(std::stop_token stop) { (void)service_->visionContainer(std::move(stop)); }

OnDeviceDescribing::ModelReadiness OnDeviceDescriptionAdapter::prepareModels(bool downloadOnly, const Progress& progress,
                                                                            std::stop_token stop) {
  const MLXDescriptionService::ModelReadiness readiness = service_->prepareModels(
      downloadOnly ? MLXDescriptionService::Preparation::downloadOnly : MLXDescriptionService::Preparation::load,
      progress, std::move(stop));
  // Filled by position: vision first, then embedding. Both are bool, so swapping them, or
  // reordering the struct's fields, would compile and report the wrong model as ready.
  return {readiness.visionModel, readiness.embeddingModel};
}

void OnDeviceDescriptionAdapter::warmUpFormatter() { service_->warmUpFormatter(); }
void OnDeviceDescriptionAdapter::unloadVisionModel() { service_->unloadVisionModel(); }

// An exception stops here, so the embedding stage goes on to its clips even when the early load
// fails.
void OnDeviceDescriptionAdapter::warmUpEmbedder() {
  try {
    (void)service_->loadEmbeddingContainer();
  } catch (const std::exception& error) {
    service_->logger()->warning([&] { return std::string("Embedding model warm-up failed: ") + error.what(); });
  }
}

void OnDeviceDescriptionAdapter::unloadEmbedder() { service_->unloadEmbeddingModel(); }

// Unlike the warm-up, this does not catch: an error thrown by the service reaches the embedding
// stage. That stage takes an empty vector to mean that nothing was gained.
std::vector<float> OnDeviceDescriptionAdapter::embedDocument(const std::string& text, std::stop_token stop) {
  return service_->embedDocument(text, std::move(stop));
}

}  // namespace vantorel::catalogkit
