#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/describe/insight_generating.h"
#include "catalogkit/pipeline/on_device_describing.h"
#include "catalogkit/pipeline/pipeline_progress_reporting.h"

namespace vantorel::catalogkit::testing {

// An on-device describer that describes nothing: settings only. Tests override what they script.
class QuietOnDeviceDescriber : public InsightGenerating, public OnDeviceDescribing {
 public:
  void warmUp() override {}
  VideoAsset::AIInsights generateInsights(const std::filesystem::path&, const VideoAsset::MediaMetadata&,
                                          std::stop_token) override {
    return {};
  }
  // Returned by value, so a change to the public field shows from the next call on, not in
  // settings already handed out.
  Settings descriptionSettings() const override { return settings; }
  const std::string& vlmModelId() const override { return modelId; }
  bool visionOnlyMode() const override { return visionOnly; }
  void setVisionOnlyMode(bool on) override { visionOnly = on; }
  std::optional<std::filesystem::path> previewsRootOverride() const override { return previewsOverride; }
  void setPreviewsRootOverride(std::optional<std::filesystem::path> folder) override { previewsOverride = folder; }
  std::optional<double> videoFPSOverride() const override { return fpsOverride; }
  void setVideoFPSOverride(std::optional<double> fps) override { fpsOverride = fps; }
  void setChunkProgressReporter(std::weak_ptr<ChunkProgressReporting> reporter) override {
    // Held weakly: the fake does not keep the reporter alive, and a test must lock the pointer
    // before using it.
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
    // Source and metadata are carried over from the input so the output can still be tied to its
    // clip; the other fields keep their defaults.
    output.sourceURL = input.url;
    output.metadata = input.metadata;
    return output;
  }
  VideoAsset::AIInsights describePreparedInput(const PreparedVisionInput&, std::stop_token) override { return {}; }
  std::shared_ptr<lm::ModelContainer> formatterContainer(std::stop_token) override { return nullptr; }
  std::optional<FormattedInsights> runFormatterPass(const std::string&, const std::filesystem::path&,
                                                    const std::shared_ptr<lm::ModelContainer>&, double,
                                                    std::stop_token) override {
    return std::nullopt;
  }
  FormattedInsights makeInsights(const LLMStructuredResponse& response, const std::string& rawText,
                                 double duration) const override {
    FormattedInsights out;
    // Falls back in order: summary, then description, then the raw text. With no summary and the
    // description "Street", the result is "Street".
    out.summary = response.summary.value_or(response.description.value_or(rawText));
    if (response.segments) {
      for (const LLMSegment& segment : *response.segments) {
        // Missing times widen the scene to the clip's edges: in a 12 second clip, a segment with
        // only a start of 3 runs from 3 to 12.
        out.scenes.push_back({segment.startSeconds.value_or(0), segment.endSeconds.value_or(duration),
                              segment.title.value_or(""), segment.description.value_or(""), std::nullopt,
                              std::nullopt});
      }
    }
    return out;
  }
  // The text as summary with one scene over the clip.
  VideoAsset::AIInsights formatDescription(const std::string& text, const std::vector<std::string>& previewImagePaths,
                                           const VideoAsset::MediaMetadata& metadata, const std::optional<ChunkContext>&,
                                           const std::string&, const std::shared_ptr<lm::ModelContainer>&,
                                           const std::filesystem::path&, std::stop_token) override {
    VideoAsset::AIInsights out;
    // The prefix shows that a text went through this method: "raw" becomes "Formatted raw", while
    // the scene below keeps the plain "raw".
    out.summary = "Formatted " + text;
    out.tags = {"formatted"};
    out.previewImagePaths = previewImagePaths;
    // Without a known duration the scene runs from 0 to 1, so it never has zero length for that
    // reason.
    out.scenes.push_back({0, metadata.duration.value_or(1), "Scene", text, std::nullopt, std::nullopt});
    return out;
  }
  void warmUpVisionModel(std::stop_token) override {}
  // Reports both models ready at once and never calls the progress callback.
  ModelReadiness prepareModels(bool, const Progress&, std::stop_token) override { return {true, true}; }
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

// Chunk frames by clip; counts the extractions.
class ChunkFrameDescriber final : public QuietOnDeviceDescriber {
 public:
  std::map<std::string, std::vector<std::string>> extractFrames(const std::filesystem::path& clip, const VideoAsset::MediaMetadata&,
                                                                const std::filesystem::path& destination) const override {
    std::lock_guard lock(mutex_);
    // Recorded before the name check, so a clip that yields no frames still counts as an
    // extraction, and repeated calls add repeated entries.
    extracted.push_back(clip.filename().string());
    if (clip.filename().string().find("noframes") != std::string::npos) return {};
    // Two chunks of two frames each, written where the stage asked.
    std::map<std::string, std::vector<std::string>> frames;
    for (int chunk = 0; chunk < 2; ++chunk) {
      for (int f = 0; f < 2; ++f) {
        // For "street.mp4" this gives street-c0-0.jpg, street-c0-1.jpg, street-c1-0.jpg and
        // street-c1-1.jpg.
        const std::string name = clip.stem().string() + "-c" + std::to_string(chunk) + "-" + std::to_string(f) + ".jpg";
        // The content is just the word "jpeg", not a decodable image. The stream creates no
        // folders, so the destination must already exist.
        std::ofstream(destination / name) << "jpeg";
        // Keys are the chunk numbers "0" and "1"; values are bare file names, to be resolved
        // against the destination.
        frames[std::to_string(chunk)].push_back(name);
      }
    }
    return frames;
  }
  // Mutable because the extraction method is const yet has to lock and record.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> extracted;
};

// Stage reports as "label [detail] @percent", current files and frames as lines.
class RecordingObserver final : public PipelineProgressReporting {
 public:
  // These four reports are dropped, so they never appear among the recorded lines.
  void begin(std::int64_t) override {}
  void clipFinished(std::int64_t, std::int64_t, const std::optional<std::string>&, bool) override {}
  void chunkActivity(std::int64_t, std::int64_t) override {}
  void tokenRate(std::optional<double>) override {}
  void status(const std::string& text) override { add("status " + text); }
  void currentFile(const std::optional<std::string>& name) override { add("file " + name.value_or("-")); }
  void stage(const std::string& label, const std::optional<std::string>& detail, double percent) override {
    char text[32];
    std::snprintf(text, sizeof text, " @%.1f", percent);
    // Label "Preparing" with detail "a.mp4" at 5 percent becomes "Preparing [a.mp4] @5.0"; without
    // a detail the brackets are left out.
    add(label + (detail ? " [" + *detail + "]" : std::string()) + text);
  }
  void currentFrames(const std::string& name, const std::vector<std::filesystem::path>& frames) override {
    // Only the number of frames is kept, not their paths.
    add("frames " + name + " " + std::to_string(frames.size()));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so a test can walk through it while reports still arrive.
    return lines_;
  }
  bool contains(const std::string& line) const {
    std::lock_guard lock(mutex_);
    // Matches a whole line, not a part of one, so the percentage has to be included when looking
    // for a stage.
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  void add(std::string line) {
    // The mutex is not recursive, so callers must not hold it when they get here.
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vantorel::catalogkit::testing
