// What happens before a run: finding the clips of a picked path and fetching the models.

#include <exception>
#include <system_error>

#include "catalogkit/pipeline/processing_errors.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

// Gives back the folder, the clips and the number left out by the rules. A picked file skips the
// scanner, so the rules are not applied to it: "a/b.mov" yields folder "a", that one file and an
// excluded count of 0.
VideoProcessingPipeline::Discovery VideoProcessingPipeline::discoverVideos(const fs::path& path,
                                                                           const VideoFilterRules& rules) const {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // The error_code overload of status does not throw, so a path whose status cannot be read ends
  // in the same inputNotFound as one that does not exist.
  if (error || !fs::exists(status)) throw VideoProcessingError::inputNotFound(path.string());
  if (!fs::is_directory(status)) {
    logger().info([&] { return "Processing single video " + path.filename().string(); });
    return {path.parent_path(), {path}, 0};
  }
  logger().info([&] { return "Starting scan for videos in " + path.string(); });
  // The scanner takes a folder in its directory form, with the trailing separator.
  ScanResult scan = scanner().scan(path.has_filename() ? path / "" : path, rules);
  const auto excluded = static_cast<std::int64_t>(scan.skippedCount);
  logger().info([&] {
    std::string line = "Discovered " + std::to_string(scan.files.size()) + " video file(s)";
    if (excluded > 0) line += "; " + std::to_string(excluded) + " excluded by filter rules";
    return line;
  });
  // The list is moved out last, because the log line above still reads its size.
  return {path, std::move(scan.files), excluded};
}

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators points at a stage
// added without a text. Such a stage would fall through to the empty text.
std::string_view prefetchText(VideoProcessingPipeline::ModelPrefetchStage stage) {
  using Stage = VideoProcessingPipeline::ModelPrefetchStage;
  switch (stage) {
    case Stage::vision: return "Prefetching vision model";
    case Stage::formatter: return "Prefetching formatter model";
    case Stage::embedding: return "Prefetching embedding model";
    case Stage::folderPlanner: return "Prefetching folder planner";
  }
  return {};
}

}  // namespace

// Runs the describer's models first, then the folder planner, one after the other on the calling
// thread. A standard exception from either does not reach the caller. Describer trouble comes back
// as sentences in the outcome's warnings, so a caller must read those to learn of it.
VideoProcessingPipeline::PrefetchOutcome VideoProcessingPipeline::prefetchModels(
    const PrefetchStageHandler& onStage, const OnDeviceDescribing::Progress& descriptionProgress,
    const FolderPlanning::Progress& plannerProgress, bool downloadOnly, std::stop_token stop) const {
  // Each line goes out before its handler call.
  auto mark = [&](ModelPrefetchStage stage, bool completed) {
    logger().info([&] {
      return std::string("[Prefetch] ") + (completed ? "Completed" : "Starting") + " " +
             std::string(prefetchText(stage));
    });
    if (onStage) onStage(stage, completed);
  };
  PrefetchOutcome outcome;
  // Logs the sentence before moving it into the outcome; the other way round the log would read a
  // moved-from string.
  auto warn = [&](std::string sentence) {
    logger().warning([&] { return "[Prefetch] " + sentence; });
    outcome.warnings.push_back(std::move(sentence));
  };
  // Without a describer the handler hears nothing about the vision, formatter and embedding
  // stages, only about the folder planner.
  if (OnDeviceDescribing* describer = onDeviceDescription()) {
    mark(ModelPrefetchStage::vision, false);
    try {
      const OnDeviceDescribing::ModelReadiness readiness =
          describer->prepareModels(downloadOnly, descriptionProgress, stop);
      const std::string state = downloadOnly ? "is not downloaded" : "is not loaded";
      if (!readiness.visionModel) warn("The vision model " + state + "; clips cannot be described yet.");
      if (!readiness.embeddingModel) {
        warn("The embedding model " + state + "; clips cannot be indexed for search yet.");
      }
    } catch (const std::exception& error) {
      warn(std::string("Model prefetch failed: ") + error.what());
    }
    // Placed after the catch, so the vision stage is closed even when preparation threw. The
    // formatter and embedding stages get no start call, so a handler must accept a completion on
    // its own.
    mark(ModelPrefetchStage::vision, true);
    mark(ModelPrefetchStage::formatter, true);
    mark(ModelPrefetchStage::embedding, true);
  }
  // Both planner marks go out even when there is no planner to prepare.
  mark(ModelPrefetchStage::folderPlanner, false);
  try {
    if (folderPlanner()) folderPlanner()->prepare(plannerProgress, stop);
  } catch (const std::exception& error) {
    // A planner failure goes to the log only; it is not added to the outcome's warnings.
    logger().warning([&] { return std::string("[Prefetch] Folder planner warm-up failed: ") + error.what(); });
  }
  mark(ModelPrefetchStage::folderPlanner, true);
  return outcome;
}

}  // namespace vantorel::catalogkit
