#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_asset.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit::testing {

// A described clip with just what the search reads.
struct ClipSpec {
  std::string path = "/footage/clip.mov";
  std::string summary = {};
  std::vector<std::string> tags = {};
  VideoAsset::Category category = VideoAsset::Category::misc;
  std::vector<float> embedding = {};
  std::vector<float> cloudEmbedding = {};
  std::vector<VideoAsset::AIInsights::SceneSegment> scenes = {};
  std::optional<double> duration = {};
  TimePoint lastIndexed = dates::fromMillis(1714564800000);
};

inline VideoAsset searchClip(ClipSpec spec, Uuid id = Uuid::random()) {
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = std::move(spec.summary);
  insights.tags = std::move(spec.tags);
  insights.embedding = std::move(spec.embedding);
  insights.cloudEmbedding = std::move(spec.cloudEmbedding);
  insights.scenes = std::move(spec.scenes);
  VideoAsset::MediaMetadata metadata;
  metadata.duration = spec.duration;
  return VideoAsset(id, fileUrlFromPath(spec.path), spec.path, std::nullopt, metadata, insights,
                    spec.category, spec.lastIndexed);
}

inline Uuid fixedId(std::uint8_t last) {
  Uuid::Bytes bytes{};
  bytes[15] = last;
  return Uuid(bytes);
}

}  // namespace vantorel::catalogkit::testing
