#pragma once

#include <filesystem>
#include <stop_token>

#include "catalogkit/data/video_asset.h"

namespace vantorel::catalogkit {

// The service-set seam that describes clips (on the device or in the cloud).
class InsightGenerating {
 public:
  virtual ~InsightGenerating() = default;
  // Makes the describing model ready; a load failure is thrown.
  virtual void warmUp() = 0;
  // The finished insights of one clip; throws when the clip cannot be described.
  virtual VideoAsset::AIInsights generateInsights(const std::filesystem::path& url,
                                                  const VideoAsset::MediaMetadata& metadata, std::stop_token stop) = 0;
};

}  // namespace vantorel::catalogkit
