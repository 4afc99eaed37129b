#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "catalogkit/describe/chunk_error.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/uuid.h"
#include "platform/media/image_generator.h"
#include "platform/media/image_ops.h"
#include "platform/media/media_asset.h"
#include "platform/media/media_error.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;
using media::MediaTime;

namespace {

constexpr std::int32_t kTimescale = 600;

// The whole square root of a pixel cap, at least 1.
std::int64_t capSide(std::int64_t maxPixels) {
  if (maxPixels <= 1) return 1;
  auto side = static_cast<std::int64_t>(std::sqrt(static_cast<double>(maxPixels)));
  while (side > 1 && side * side > maxPixels) --side;
  while ((side + 1) * (side + 1) <= maxPixels) ++side;
  return side;
}

}  // namespace

SamplingPlan MLXDescriptionService::samplingPlan() const {
  const Configuration& c = configuration_;
  double fps = videoFPSOverride().value_or(c.videoFPS);
  std::int64_t maxPixels = c.videoMaxPixels;
  if (c.patchMultiple && *c.patchMultiple >= 1) {
    const std::int64_t patchArea = static_cast<std::int64_t>(*c.patchMultiple) * *c.patchMultiple;
    const std::int64_t m = std::max(maxPixels, patchArea);
    maxPixels = std::max(m / patchArea * patchArea, patchArea);
  }
  if (c.temporalStrideFPS) fps = std::max(c.minVideoFPS, std::min(fps, *c.temporalStrideFPS));
  if (!(fps > 0)) fps = c.minVideoFPS;
  const double load = fps * static_cast<double>(maxPixels);
  return SamplingPlan{fps, maxPixels, load, load, {}};
}

std::vector<SavedFrame> MLXDescriptionService::extractModelFrames(const fs::path& clip,
                                                                  const VideoAsset::MediaMetadata& metadata,
                                                                  const SamplingPlan& plan,
                                                                  const std::optional<ChunkContext>& chunk) const {
  const auto started = std::chrono::steady_clock::now();
  const std::shared_ptr<const media::AssetOpener> opener =
      environment_.opener ? environment_.opener : media::ffmpegAssetOpener();
  const std::shared_ptr<media::MediaAsset> asset = opener->open(clip);
  const double assetSeconds = asset->duration().seconds();
  const std::string fileName = clip.filename().string();

  double offset = 0;
  double effective = 0;
  if (chunk) {
    offset = chunk->mediaHoldsOnlyChunk ? 0.0 : chunk->timeRange.start.seconds();
    double available = assetSeconds - offset;
    if (!(available >= 0)) available = 0;
    const double chunkSeconds = chunk->timeRange.duration.seconds();
    effective = chunkSeconds < available ? chunkSeconds : available;
  } else {
    effective = metadata.duration.value_or(assetSeconds);
    if (!(effective > 0)) effective = 0;
    if (metadata.duration && *metadata.duration > 0 && assetSeconds > 0) {
      const double ratio = *metadata.duration / assetSeconds;
      if (ratio > 3 || ratio < 0.33) {
        logger_->warning([&] {
          return text::formatPrintf(
              "[FrameExtract] %s duration mismatch: metadata=%.2fs asset=%.2fs (ratio=%.1fx) \u2014 sampling FPS may be mistuned",
              fileName.c_str(), *metadata.duration, assetSeconds, ratio);
        });
      }
    }
    if (!(assetSeconds >= 0)) return {};
    if (!(effective < assetSeconds)) effective = assetSeconds;
  }
  if (!(effective > 0)) return {};

  const int most = configuration_.maxFramesPerBatch;
  const double raw = std::ceil(effective * plan.fps);
  const int rawTarget = std::max(1, raw >= most ? most : (raw >= 1 ? static_cast<int>(raw) : 1));
  const int minFloor = effective >= 2 ? std::min(most, 3) : 1;
  const int target = std::max(minFloor, rawTarget);

  logger_->info([&] {
    std::string line = "[FrameExtract]";
    if (chunk) line += text::formatPrintf(" chunk[%.1fs]", offset);
    const std::string metadataText =
        metadata.duration ? text::formatPrintf("%.2fs", *metadata.duration) : std::string("nil");
    return line + text::formatPrintf(
                      " %s effectiveDuration=%.2fs samplingFPS=%.3f rawTarget=%d minFloor=%d targetFrames=%d "
                      "metadataDuration=%s",
                      fileName.c_str(), effective, plan.fps, rawTarget, minFloor, target, metadataText.c_str());
  });

  const std::unique_ptr<media::ImageGenerator> generator = asset->makeImageGenerator();
  generator->setAppliesPreferredTrackTransform(true);
  const double side = static_cast<double>(capSide(std::max<std::int64_t>(plan.maxPixels, 1)));
  generator->setMaximumSize({side, side});
  const double tolerance = std::min(std::max(effective / target * 0.25, 0.02), 0.5);
  generator->setRequestedTimeToleranceBefore(MediaTime::fromSeconds(tolerance, kTimescale));
  generator->setRequestedTimeToleranceAfter(MediaTime::fromSeconds(tolerance, kTimescale));

  std::vector<MediaTime> times;
  times.reserve(static_cast<std::size_t>(target));
  for (int i = 0; i < target; ++i) {
    const double within = std::clamp(effective * i / target, 0.0, effective);
    times.push_back(MediaTime::fromSeconds(offset + within, kTimescale));
  }
  std::vector<SavedFrame> frames = generateFrames(*generator, times, plan.maxPixels);

  logger_->info([&] {
    const double elapsed =
        std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return "Extracted " + std::to_string(frames.size()) + "/" + std::to_string(target) + " frame(s) from " + fileName +
           " in " + text::formatPrintf("%.2fs", elapsed);
  });
  return frames;
}

std::vector<SavedFrame> MLXDescriptionService::generateFrames(media::ImageGenerator& generator,
                                                              std::span<const MediaTime> times,
                                                              std::int64_t maxPixels) const {
  if (times.empty()) return {};
  std::map<TimeKey, std::size_t> positions;
  for (std::size_t i = 0; i < times.size(); ++i) positions[{times[i].value, times[i].timescale}] = i;
  // The generator calls back on this thread, once per time.
  std::vector<std::optional<SavedFrame>> slots(times.size());
  generator.generateImages(times, [&](MediaTime requested, const media::ImageGenerator::Capture* capture,
                                      std::exception_ptr error) {
    if (!capture || error) return;
    const auto it = positions.find({requested.value, requested.timescale});
    if (it == positions.end()) return;
    try {
      slots[it->second] = saveFrame(capture->image, maxPixels);
    } catch (const std::exception&) {
      // A frame that cannot be saved is left out; the "Extracted" line counts what arrived.
    }
  });
  std::vector<SavedFrame> frames;
  for (auto& slot : slots) {
    if (slot) frames.push_back(std::move(*slot));
  }
  return frames;
}

SavedFrame MLXDescriptionService::saveFrame(const media::RgbaImage& image, std::int64_t maxPixels) const {
  const double side = static_cast<double>(capSide(maxPixels));
  const double longer = std::max(image.width, image.height);
  const double scale = longer > 0 ? std::min(1.0, side / longer) : 1.0;
  const int width = std::max(1, static_cast<int>(scale * image.width));
  const int height = std::max(1, static_cast<int>(scale * image.height));

  media::RgbaImage scaled;
  const media::RgbaImage* frame = &image;
  if (width != image.width || height != image.height) {
    try {
      scaled = media::scaleRgba(image, width, height);
    } catch (const media::MediaError&) {
      throw ChunkError(ChunkError::Code::exportFailed);
    }
    frame = &scaled;
  }
  const bool solid = isSolidColorFrame(*frame, 12, 6.0);
  const std::vector<std::uint8_t> data = encodeJPEG(*frame, 0.85);
  const fs::path file = intermediateDirectory("Frames") / ("frame-" + Uuid::random().toString() + ".jpg");
  media::writeFileAtomically(file, data);
  return SavedFrame{file, static_cast<std::int64_t>(data.size()), solid};
}

bool MLXDescriptionService::isSolidColorFrame(const media::RgbaImage& image, std::uint8_t rangeThreshold,
                                              double varianceThreshold) {
  // Frames here are packed RGBA rows, so the lanes are red, green, blue and alpha.
  return media::isSolidColor(image.pixels, rangeThreshold, varianceThreshold);
}

std::vector<std::uint8_t> MLXDescriptionService::encodeJPEG(const media::RgbaImage& image, double quality) {
  try {
    return media::encodeJpeg(image, quality);
  } catch (const media::MediaError&) {
    throw ChunkError(ChunkError::Code::frameEncodingFailed);
  }
}

}  // namespace vantorel::catalogkit
