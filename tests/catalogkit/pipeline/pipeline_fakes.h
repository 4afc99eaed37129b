#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/describe/insight_generating.h"
#include "catalogkit/pipeline/on_device_describing.h"

namespace vantorel::catalogkit::testing {

// An on-device describer that describes nothing: settings only. Tests override what they script.
class QuietOnDeviceDescriber : public InsightGenerating, public OnDeviceDescribing {
 public:
  void warmUp() override {}
  Settings descriptionSettings() const override { return settings; }
  const std::string& vlmModelId() const override { return modelId; }
  bool visionOnlyMode() const override { return visionOnly; }
  void setVisionOnlyMode(bool on) override { visionOnly = on; }
  std::optional<std::filesystem::path> previewsRootOverride() const override { return previewsOverride; }
  void setPreviewsRootOverride(std::optional<std::filesystem::path> folder) override { previewsOverride = folder; }
  std::optional<double> videoFPSOverride() const override { return fpsOverride; }
  void setVideoFPSOverride(std::optional<double> fps) override { fpsOverride = fps; }
  void setChunkProgressReporter(std::weak_ptr<ChunkProgressReporting> reporter) override {
    chunkReporter = std::move(reporter);
  }
  std::map<std::string, std::vector<std::string>> extractFrames(const std::filesystem::path&,
                                                                const VideoAsset::MediaMetadata&,
                                                                const std::filesystem::path&) const override {
    return {};
  }
  VideoAsset::AIInsights describeClip(const std::filesystem::path&, const VideoAsset::MediaMetadata&, bool,
                                      const std::optional<std::map<std::string, std::vector<std::filesystem::path>>>&,
                                      std::stop_token) override {
    return {};
  }
  std::optional<PreparedVisionInput> prepareVisionInput(const std::filesystem::path&, const VideoAsset::MediaMetadata&,
                                                        bool, const std::optional<ChunkContext>&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::vector<std::filesystem::path>>&,
                                                        std::stop_token) const override {
    return std::nullopt;
  }
  VisionPassOutput runVisionPass(const PreparedVisionInput& input, std::stop_token) override {
    VisionPassOutput output;
    output.sourceURL = input.url;
    output.metadata = input.metadata;
    return output;
  }
  VideoAsset::AIInsights describePreparedInput(const PreparedVisionInput&, std::stop_token) override { return {}; }
  void warmUpVisionModel(std::stop_token) override {}
  void prepareModels(bool, const Progress&, std::stop_token) override {}
  void warmUpFormatter() override {}
  void unloadVisionModel() override {}
  void warmUpEmbedder() override {}
  void unloadEmbedder() override {}

  Settings settings;
  std::string modelId = "test/vlm";
  bool visionOnly = false;
  std::optional<std::filesystem::path> previewsOverride;
  std::optional<double> fpsOverride;
  std::weak_ptr<ChunkProgressReporting> chunkReporter;
};

}  // namespace vantorel::catalogkit::testing
