#include <algorithm>

#include "catalogkit/describe/format_timecode.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"
#include "platform/media/media_asset.h"

namespace vantorel::catalogkit {

namespace {

VisionPassOutput emptyOutput(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                             const std::optional<ChunkContext>& chunk) {
  VisionPassOutput out;
  out.context = chunk;
  out.metadata = metadata;
  out.sourceURL = url;
  return out;
}

}  // namespace

VideoAsset::AIInsights MLXDescriptionService::rawInsights(const VisionPassOutput& output) {
  VideoAsset::AIInsights insights;
  insights.rawDescription = output.rawOutput;
  insights.summary = output.rawOutput;
  insights.previewImagePaths = output.previewImagePaths;
  return insights;
}

VideoAsset::AIInsights MLXDescriptionService::generateInsights(const std::filesystem::path& url,
                                                               const VideoAsset::MediaMetadata& metadata,
                                                               std::stop_token stop) {
  if (configuration_.enableChunking && metadata.duration && *metadata.duration > configuration_.chunkDuration) {
    return describeLongClip(url, metadata, stop);
  }
  return describeSingleClip(url, metadata, stop);
}

VisionPassOutput MLXDescriptionService::visionOutput(const std::filesystem::path& url,
                                                     const VideoAsset::MediaMetadata& metadata,
                                                     const std::optional<ChunkContext>& chunk, std::stop_token stop) {
  std::optional<PreparedVisionInput> input;
  try {
    input = prepareVisionInput(url, metadata, MemoryMode::normal, chunk, std::nullopt, std::nullopt, stop);
  } catch (const MediaPrepSkip&) {
    // Nothing visual to describe: the assembly's fallbacks describe the clip.
  }
  if (!input) return emptyOutput(url, metadata, chunk);
  return runVisionPass(*input, stop);
}

VideoAsset::AIInsights MLXDescriptionService::describeSingleClip(const std::filesystem::path& url,
                                                                 const VideoAsset::MediaMetadata& metadata,
                                                                 std::stop_token stop) {
  const VisionPassOutput output = visionOutput(url, metadata, std::nullopt, stop);
  if (visionOnlyMode()) return rawInsights(output);
  const std::shared_ptr<lm::ModelContainer> container = visionContainer(stop);
  return assembleInsights(output.rawOutput, output.previewImagePaths, output.metadata, output.context, "", container,
                          output.sourceURL, stop);
}

std::vector<VideoAsset::AIInsights> MLXDescriptionService::formatChunkOutputs(
    const std::vector<VisionPassOutput>& outputs, const std::shared_ptr<lm::ModelContainer>& container,
    std::stop_token stop) {
  std::vector<VideoAsset::AIInsights> out;
  for (const VisionPassOutput& output : outputs) {
    if (visionOnlyMode()) {
      out.push_back(rawInsights(output));
      continue;
    }
    out.push_back(assembleInsights(output.rawOutput, output.previewImagePaths, output.metadata, output.context,
                                   output.context ? output.context->label() : "", container, output.sourceURL, stop));
  }
  return out;
}

VideoAsset::AIInsights MLXDescriptionService::describeLongClip(const std::filesystem::path& url,
                                                               const VideoAsset::MediaMetadata& metadata,
                                                               std::stop_token stop) {
  const std::shared_ptr<const media::AssetOpener> opener =
      environment_.opener ? environment_.opener : media::ffmpegAssetOpener();
  const media::MediaTime duration = opener->open(url)->duration();
  const std::vector<media::MediaTimeRange> ranges = planChunkRanges(duration);
  if (ranges.size() < 2) return describeSingleClip(url, metadata, stop);
  const std::string fileName = url.filename().string();
  logger_->info([&] { return "[Chunk] Chunking " + fileName + " into " + std::to_string(ranges.size()) + " segment(s)"; });
  if (configuration_.chunkExportStrategy == ChunkExportStrategy::framesOnly) {
    logger_->info("[Chunk] Using frames-only chunking (no export)");
  }
  const int processing = chunkProcessingConcurrency();
  const int exporting = chunkExportConcurrency();
  if (processing >= 2) logger_->info([&] { return "[Chunk] Processing chunks with concurrency=" + std::to_string(processing); });
  if (exporting >= 2) logger_->info([&] { return "[Chunk] Exporting chunks with concurrency=" + std::to_string(exporting); });

  std::vector<VisionPassOutput> outputs;
  try {
    // Leaving this scope on any path stops the producer and releases the chunks it made that
    // were never processed.
    ChunkJobStream stream =
        configuration_.chunkExportStrategy == ChunkExportStrategy::exportClips
            ? exportingChunkJobs(url, ranges, metadata,
                                 std::min(std::max(exporting, 1), static_cast<int>(ranges.size())), stop)
            : ChunkJobStream(frameOnlyChunkJobs(url, ranges, metadata), {});
    outputs = runChunkJobs(stream.jobs(), processing, stop);
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    logger_->error([&, what = std::string(e.what())] {
      std::string list;
      for (const auto& r : ranges) {
        list += (list.empty() ? "[" : ", [") + formatTimecode(r.start.seconds()) + "-" + formatTimecode(r.endSeconds()) + "]";
      }
      return "[Chunk] Chunk export failed for " + url.string() + ": " + what + "\n[Chunk] chunks=" +
             std::to_string(ranges.size()) + " ranges=" + list + " concurrency=" + std::to_string(processing) +
             " exportConcurrency=" + std::to_string(exporting);
    });
    throw;
  }
  const std::shared_ptr<lm::ModelContainer> container = visionContainer(stop);
  std::vector<media::MediaTimeRange> described;
  for (const VisionPassOutput& output : outputs) {
    // A chunk with nothing to describe leaves its window out.
    if (output.context && !text::trimWhitespaceAndNewlines(output.rawOutput).empty()) {
      described.push_back(output.context->timeRange);
    }
  }
  return mergeChunkInsights(formatChunkOutputs(outputs, container, stop), described);
}

}  // namespace vantorel::catalogkit
