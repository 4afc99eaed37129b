/*
 * Builds the clips and scenes the chat tests match against, exposing only the values those tests
 * vary and filling the rest with fixed or empty ones.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/section_search_result.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app::testing {

// The uuid text must parse, because the result is dereferenced at once. Without a duration the
// clip's length is unknown, not zero.
inline catalogkit::VideoAsset clip(std::string_view path, std::string_view uuid,
                                   std::optional<double> duration = std::nullopt) {
  catalogkit::VideoAsset::MediaMetadata metadata;
  metadata.duration = duration;
  return catalogkit::VideoAsset(*Uuid::fromString(uuid), "file://" + std::string(path), std::string(path),
                                std::nullopt, metadata, catalogkit::VideoAsset::AIInsights::empty(),
                                catalogkit::VideoAsset::Category::bRoll, {});
}

// The segment is filled before the key is made, since the key derives from it and the clip's id.
// The bounds pass through unchecked, so tests can hand in NaN or infinity.
inline catalogkit::SectionSearchResult scene(const catalogkit::VideoAsset& asset, double start, double end,
                                             std::string title = "scene") {
  catalogkit::VideoAsset::AIInsights::SceneSegment segment;
  segment.start = start;
  segment.end = end;
  segment.title = std::move(title);
  return catalogkit::SectionSearchResult(catalogkit::SectionSearchResult::makeKey(asset.id(), segment), asset,
                                         segment, 0.5);
}

}  // namespace vantorel::app::testing
