#include <functional>
#include <system_error>

#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "catalogkit/models/prompts.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"
#include "platform/media/media_asset.h"

namespace vantorel::catalogkit {

namespace {

// What the library shows for a clip that was not described, so that the user sees why.
VideoAsset::AIInsights skipInsights(MediaPrepSkip::Code code) {
  VideoAsset::AIInsights insights;
  switch (code) {
    case MediaPrepSkip::Code::noVideoTrack:
      insights.summary = "No video track found — file may be corrupted or in an unsupported format.";
      break;
    case MediaPrepSkip::Code::solidOrStaticFrames:
      insights.summary = "Blank or static video — no visual content detected. Consider removing this clip.";
      break;
  }
  return insights;
}

}  // namespace

VideoAsset::AIInsights MLXDescriptionService::describeClip(
    const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata, MemoryMode memoryMode,
    const std::optional<std::map<std::string, std::vector<std::filesystem::path>>>& chunkFrames, std::stop_token stop) {
  const std::shared_ptr<const media::AssetOpener> opener =
      environment_.opener ? environment_.opener : media::ffmpegAssetOpener();
  const media::MediaTime duration = opener->open(url)->duration();
  // The combined route chunks by the plan alone: enableChunking is the two-pass route's switch.
  const std::vector<media::MediaTimeRange> ranges = planChunkRanges(duration);
  if (ranges.size() >= 2) return describeCombinedChunks(url, metadata, memoryMode, chunkFrames, ranges, stop);

  try {
    std::optional<PreparedVisionInput> input =
        prepareVisionInput(url, metadata, memoryMode, std::nullopt, Prompts::vlmStructuredPrompt(), std::nullopt, stop);
    if (!input) return noMediaInsights(url, metadata);
    return describePreparedInput(*input, stop);
  } catch (const MediaPrepSkip& skip) {
    return skipInsights(skip.code());
  }
}

VideoAsset::AIInsights MLXDescriptionService::describeCombinedChunks(
    const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata, MemoryMode memoryMode,
    const std::optional<std::map<std::string, std::vector<std::filesystem::path>>>& chunkFrames,
    const std::vector<media::MediaTimeRange>& ranges, std::stop_token stop) {
  const std::string fileName = url.filename().string();
  const std::string n = std::to_string(ranges.size());
  logger_->info([&] { return "[CombinedChunk] " + fileName + ": " + n + " chunks"; });

  // Chunks are described from the frames the pipeline stored for them, one after the other.
  std::vector<VideoAsset::AIInsights> described;
  std::vector<media::MediaTimeRange> describedRanges;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    throwIfCancelled(stop);
    const std::string which = std::to_string(i + 1) + "/" + n;
    const ChunkContext chunk{static_cast<std::int64_t>(i), static_cast<std::int64_t>(ranges.size()), ranges[i]};
    VideoAsset::MediaMetadata chunkMetadata = metadata;
    chunkMetadata.duration = ranges[i].duration.seconds();

    // With exportClips the chunk is read from a file of its own, removed once the chunk is done
    // unless it looked solid.
    std::filesystem::path mediaFile = url;
    ChunkContext mediaChunk = chunk;
    std::optional<std::filesystem::path> removeAfter;
    if (configuration_.chunkExportStrategy == ChunkExportStrategy::exportClips) {
      const ChunkExportResult exported = exportChunk(url, ranges[i], chunk, stop);
      mediaFile = exported.url;
      mediaChunk.mediaHoldsOnlyChunk = true;
      if (!exported.isSolid) removeAfter = exported.url;
    }
    const auto removeChunkFile = [&] {
      if (!removeAfter) return;
      std::error_code ignored;
      std::filesystem::remove(*removeAfter, ignored);
      removeAfter.reset();
    };
    struct RemoveOnExit {
      const std::function<void()> remove;
      ~RemoveOnExit() { remove(); }
    } removeOnExit{removeChunkFile};

    const std::vector<std::filesystem::path>* frames = nullptr;
    if (chunkFrames) {
      if (const auto it = chunkFrames->find(std::to_string(i)); it != chunkFrames->end() && !it->second.empty()) {
        frames = &it->second;
      }
    }
    if (!frames) {
      removeChunkFile();
      logger_->error([&] {
        return "[CombinedChunk] " + fileName + ": chunk " + which +
               " has no pre-stored frames in DB — skipping (pre-pass should have generated them)";
      });
      continue;
    }
    try {
      std::optional<PreparedVisionInput> input = prepareVisionInput(mediaFile, chunkMetadata, memoryMode, mediaChunk,
                                                                    Prompts::vlmStructuredPrompt(), *frames, stop);
      if (!input) {
        removeChunkFile();
        logger_->warning([&] { return "[CombinedChunk] " + fileName + ": no prepared input for chunk " + which; });
        continue;
      }
      VideoAsset::AIInsights insights = describePreparedInput(*input, stop);
      removeChunkFile();
      logger_->info([&] {
        return "[CombinedChunk] " + fileName + ": chunk " + which + " \u2192 summary " +
               std::to_string(text::graphemeCount(text::trimWhitespaceAndNewlines(insights.summary))) + " chars, " +
               std::to_string(insights.scenes.size()) + " scenes";
      });
      described.push_back(std::move(insights));
      describedRanges.push_back(ranges[i]);
    } catch (const MediaPrepSkip&) {
      // Nothing to describe in this window.
    }
  }

  if (described.empty()) {
    logger_->error([&] {
      return "[CombinedChunk] " + fileName + ": ALL " + n +
             " chunk(s) skipped/failed — no insights to merge (long-clip description produced nothing)";
    });
    return noMediaInsights(url, metadata);
  }
  VideoAsset::AIInsights merged = mergeChunkInsights(described, describedRanges);
  if (text::trimWhitespaceAndNewlines(merged.summary).empty()) {
    logger_->error([&] {
      return "[CombinedChunk] " + fileName + ": merged summary EMPTY from " + std::to_string(described.size()) +
             " chunk(s) — per-chunk inference produced no text";
    });
  }
  return merged;
}

}  // namespace vantorel::catalogkit
