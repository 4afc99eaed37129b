#pragma once

#include <string>
#include <utility>

#include "catalogkit/data/video_asset.h"

namespace vantorel::catalogkit {

// One scored scene section of a clip; shared by search, the agent tools, the chat views and
// export. Its fields never change after construction.
class SectionSearchResult {
 public:
  SectionSearchResult(std::string key, VideoAsset asset, VideoAsset::AIInsights::SceneSegment segment,
                      double score)
      : key_(std::move(key)), asset_(std::move(asset)), segment_(std::move(segment)), score_(score) {}

  const std::string& key() const { return key_; }
  const VideoAsset& asset() const { return asset_; }
  const VideoAsset::AIInsights::SceneSegment& segment() const { return segment_; }
  double score() const { return score_; }

 private:
  std::string key_;
  VideoAsset asset_;
  VideoAsset::AIInsights::SceneSegment segment_;
  double score_;
};

}  // namespace vantorel::catalogkit
