#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/media/media_asset.h"
#include "platform/media/rgba_image.h"

namespace vantorel::media {

// Resamples to width × height (both at least 1) with swscale's bicubic filter.
// Throws MediaError encodeFailed when swscale cannot set up the conversion.
RgbaImage scaleRgba(const RgbaImage& image, int width, int height);

// Maps the picture through the linear part of `transform` when it is a quarter-turn rotation or
// flip (entries of 0 and ±1); any other transform returns the image unchanged.
RgbaImage applyTransform(const RgbaImage& image, const AffineTransform& transform);

// JPEG (4:2:0) at `quality` in [0, 1] (libjpeg-turbo; quality × 100, rounded, at least 1).
// Throws MediaError encodeFailed.
std::vector<std::uint8_t> encodeJpeg(const RgbaImage& image, double quality);

// Decodes a JPEG into RGBA. Throws MediaError decodeFailed.
RgbaImage decodeJpeg(std::span<const std::uint8_t> jpeg);

// Per-lane statistics of bytes taken four at a time (lanes 0..3), ignoring row structure.
struct LaneStatistics {
  double mean[4] = {0, 0, 0, 0};
  double variance[4] = {0, 0, 0, 0};
  int range[4] = {0, 0, 0, 0};
  std::size_t count = 0;  // number of 4-byte groups
};
// Nothing (count 0) when the span is empty or its length is not a multiple of 4.
LaneStatistics laneStatistics(std::span<const std::uint8_t> bytes);

// One colour throughout, dark or bright: every lane's range within `rangeThreshold` (or every
// lane's variance within `varianceThreshold`), and a Rec. 709 luma of lanes 0-2 of at most 18
// or at least 240. False for bytes laneStatistics cannot read.
bool isSolidColor(std::span<const std::uint8_t> bytes, std::uint8_t rangeThreshold,
                  double varianceThreshold);

// The picture reduced to 8 × 8 by area averaging; the integer mean (sum ÷ 192) of the red,
// green and blue values of those 64 pixels. 0 for an empty image.
int meanChannelValue8x8(const RgbaImage& image);
inline bool isNearBlack(const RgbaImage& image, int threshold) {
  return !image.empty() && meanChannelValue8x8(image) <= threshold;
}

// Writes `bytes` to `path` through a temporary file in the same folder and a rename, so that a
// reader sees the old file or the whole new one, and a failed write leaves the old data.
// Throws MediaError (writeFailed, writePermissionDenied, outOfSpace).
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace vantorel::media
