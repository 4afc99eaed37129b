#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/describe/chunk_context.h"
#include "catalogkit/describe/chunk_progress_reporting.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "catalogkit/describe/structured_response.h"

namespace vantorel::lm {
class ModelContainer;
}

namespace vantorel::catalogkit {

// What the pipeline uses of the on-device description service: its per-run settings, frames
// and the two description routes, and model residency between stages. The on-device service
// implements it; tests script it. A service set whose describer is not on the device has none
// (VideoProcessingPipeline::onDeviceDescription()).
class OnDeviceDescribing {
 public:
  // The settings of the service's configuration that the pipeline reads.
  struct Settings {
    bool enableChunking = false;
    double chunkDuration = 0;  // seconds; longer clips are described chunk by chunk
    double videoFPS = 0;       // frames per second sampled for the model
    double minVideoFPS = 0;
    double maxVideoFPS = 0;
  };
  using Progress = std::function<void(double fraction)>;

  virtual ~OnDeviceDescribing() = default;

  virtual Settings descriptionSettings() const = 0;
  virtual const std::string& vlmModelId() const = 0;

  // --- Settings the pipeline changes for a run
  virtual bool visionOnlyMode() const = 0;
  virtual void setVisionOnlyMode(bool on) = 0;
  virtual std::optional<std::filesystem::path> previewsRootOverride() const = 0;
  virtual void setPreviewsRootOverride(std::optional<std::filesystem::path> folder) = 0;
  virtual std::optional<double> videoFPSOverride() const = 0;
  // Clamped into [minVideoFPS, maxVideoFPS].
  virtual void setVideoFPSOverride(std::optional<double> fps) = 0;
  virtual void setChunkProgressReporter(std::weak_ptr<ChunkProgressReporting> reporter) = 0;

  // --- Frames
  // The chunk-frame cache of a clip, by chunk index ("0", "1", ...), names relative to
  // `destination`; empty for a clip described whole. Throws when the duration cannot be read.
  virtual std::map<std::string, std::vector<std::string>> extractFrames(
      const std::filesystem::path& clip, const VideoAsset::MediaMetadata& metadata,
      const std::filesystem::path& destination) const = 0;

  // --- Description
  // The whole clip described chunk by chunk, reusing the stored chunk frames when given.
  virtual VideoAsset::AIInsights describeClip(
      const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata, bool lowMemory,
      const std::optional<std::map<std::string, std::vector<std::filesystem::path>>>& existingChunkFrames,
      std::stop_token stop) = 0;
  // The model input of a clip or chunk; none when there is no usable media. Throws
  // MediaPrepSkip for a clip without a video track or with blank frames, other errors when
  // preparation fails.
  virtual std::optional<PreparedVisionInput> prepareVisionInput(
      const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata, bool lowMemory,
      const std::optional<ChunkContext>& chunk, const std::optional<std::string>& prompt,
      const std::optional<std::vector<std::filesystem::path>>& preExtractedFrames, std::stop_token stop) const = 0;
  // The vision pass alone: the model's free text.
  virtual VisionPassOutput runVisionPass(const PreparedVisionInput& input, std::stop_token stop) = 0;
  // The combined pass: description and scenes in one generation. Fails only with
  // CancellationError; other failures end in a fallback result.
  virtual VideoAsset::AIInsights describePreparedInput(const PreparedVisionInput& input, std::stop_token stop) = 0;

  // --- Formatting a stored description into scenes
  // The shared vision-language container the formatter reuses; throws when it cannot be had.
  virtual std::shared_ptr<lm::ModelContainer> formatterContainer(std::stop_token stop) = 0;
  // Structured insights of a free text over `duration` seconds (0 when unknown); none when the
  // pass gives nothing usable. Throws the generation's error.
  virtual std::optional<FormattedInsights> runFormatterPass(const std::string& source, const std::filesystem::path& url,
                                                            const std::shared_ptr<lm::ModelContainer>& container,
                                                            double duration, std::stop_token stop) = 0;
  // A decoded answer as summary and scenes in clip time.
  virtual FormattedInsights makeInsights(const LLMStructuredResponse& response, const std::string& rawText,
                                         double duration) const = 0;
  // A vision text turned into finished insights: the formatter pass, else the text parsed, else
  // the text as summary with one flagged scene. Throws only CancellationError.
  virtual VideoAsset::AIInsights formatDescription(const std::string& text, const std::vector<std::string>& previewImagePaths,
                                                   const VideoAsset::MediaMetadata& metadata,
                                                   const std::optional<ChunkContext>& chunk, const std::string& label,
                                                   const std::shared_ptr<lm::ModelContainer>& container,
                                                   const std::filesystem::path& url, std::stop_token stop) = 0;

  // --- Models between stages
  // Loads the vision-language model once (downloading it when missing); throws the load's error.
  virtual void warmUpVisionModel(std::stop_token stop) = 0;
  // Which models are in place after `prepareModels`.
  struct ModelReadiness {
    bool visionModel = false;
    bool embeddingModel = false;
    bool ready() const { return visionModel && embeddingModel; }
  };
  // Loads the models (or, with `downloadOnly`, only fetches them); failures go to the log.
  virtual ModelReadiness prepareModels(bool downloadOnly, const Progress& progress, std::stop_token stop) = 0;
  virtual void warmUpFormatter() = 0;
  // Drops the shared vision-language container and the GPU cache.
  virtual void unloadVisionModel() = 0;
  virtual void warmUpEmbedder() = 0;
  virtual void unloadEmbedder() = 0;
};

}  // namespace vantorel::catalogkit
