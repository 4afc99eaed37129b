/*
 * Declares one object that answers for three interfaces, so a single installed insight service can
 * also describe clips and embed text. The pipeline holds it as one interface and reaches another
 * by dynamic_cast, as the embedding stage does when no separate embedding service is found. That
 * lookup depends on the public inheritance from each interface. The adapter's only field is the
 * shared service, so everything that lasts between calls lives there.
 */
#pragma once

#include <memory>

#include "catalogkit/describe/insight_generating.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/pipeline/document_embedding.h"
#include "catalogkit/pipeline/on_device_describing.h"

namespace vantorel::catalogkit {

// The on-device description service as the pipeline sees it: its description routes, frames,
// model residency and document embeddings, each handed to the service. Installed as the
// pipeline's insight service so that its stages find the on-device describer and embedder.
class OnDeviceDescriptionAdapter : public InsightGenerating, public OnDeviceDescribing, public DocumentEmbedding {
 public:
  // Throws std::invalid_argument when the service is null. Explicit, so a service pointer does not
  // turn into an adapter unnoticed.
  explicit OnDeviceDescriptionAdapter(std::shared_ptr<MLXDescriptionService> service);

  // Gives a mutable service even from a const adapter, because constness covers the pointer and
  // not the object behind it. The reference does not extend the service's life: keep the adapter,
  // or another owner, while using it.
  MLXDescriptionService& service() const { return *service_; }

  // --- InsightGenerating
  void warmUp() override;
  VideoAsset::AIInsights generateInsights(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                                          std::stop_token stop) override;

  // --- OnDeviceDescribing
  Settings descriptionSettings() const override;
  const std::string& vlmModelId() const override;
  bool visionOnlyMode() const override;
  // Changes the shared service and not a copy, so the setting outlasts the call. A caller that
  // wants it for one run has to read the old value first and put it back.
  void setVisionOnlyMode(bool on) override;
  std::optional<std::filesystem::path> previewsRootOverride() const override;
  void setPreviewsRootOverride(std::optional<std::filesystem::path> folder) override;
  std::optional<double> videoFPSOverride() const override;
  void setVideoFPSOverride(std::optional<double> fps) override;
  void setChunkProgressReporter(std::weak_ptr<ChunkProgressReporting> reporter) override;
  std::map<std::string, std::vector<std::string>> extractFrames(const std::filesystem::path& clip,
                                                                const VideoAsset::MediaMetadata& metadata,
                                                                const std::filesystem::path& destination) const override;
  VideoAsset::AIInsights describeClip(
      const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata, bool lowMemory,
      const std::optional<std::map<std::string, std::vector<std::filesystem::path>>>& existingChunkFrames,
      std::stop_token stop) override;
  // Const for the adapter only; the call still goes to the mutable service.
  std::optional<PreparedVisionInput> prepareVisionInput(
      const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata, bool lowMemory,
      const std::optional<ChunkContext>& chunk, const std::optional<std::string>& prompt,
      const std::optional<std::vector<std::filesystem::path>>& preExtractedFrames, std::stop_token stop) const override;
  VisionPassOutput runVisionPass(const PreparedVisionInput& input, std::stop_token stop) override;
  VideoAsset::AIInsights describePreparedInput(const PreparedVisionInput& input, std::stop_token stop) override;
  // Returns shared ownership: a caller that keeps the pointer keeps the container object alive,
  // even after unloadVisionModel.
  std::shared_ptr<lm::ModelContainer> formatterContainer(std::stop_token stop) override;
  std::optional<FormattedInsights> runFormatterPass(const std::string& source, const std::filesystem::path& url,
                                                    const std::shared_ptr<lm::ModelContainer>& container,
                                                    double duration, std::stop_token stop) override;
  FormattedInsights makeInsights(const LLMStructuredResponse& response, const std::string& rawText,
                                 double duration) const override;
  void warmUpVisionModel(std::stop_token stop) override;
  // Readiness is reported per model, and ready() holds only when both are in place.
  ModelReadiness prepareModels(bool downloadOnly, const Progress& progress, std::stop_token stop) override;
  VideoAsset::AIInsights formatDescription(const std::string& text, const std::vector<std::string>& previewImagePaths,
                                           const VideoAsset::MediaMetadata& metadata,
                                           const std::optional<ChunkContext>& chunk, const std::string& label,
                                           const std::shared_ptr<lm::ModelContainer>& container,
                                           const std::filesystem::path& url, std::stop_token stop) override;
  void warmUpFormatter() override;
  void unloadVisionModel() override;
  // Loads the embedding model; a failure is logged, as the embeddings then take the fallback.
  void warmUpEmbedder() override;
  void unloadEmbedder() override;

  // --- DocumentEmbedding
  std::vector<float> embedDocument(const std::string& text, std::stop_token stop) override;

 private:
  // Static, as the mapping depends on the flag alone: true gives low, false gives normal.
  static MLXDescriptionService::MemoryMode memoryMode(bool lowMemory);

  // Never null once the constructor has returned. Being const, it cannot be pointed at another
  // service later, which also rules out assigning one adapter to another.
  const std::shared_ptr<MLXDescriptionService> service_;
};

}  // namespace vantorel::catalogkit
