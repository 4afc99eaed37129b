/*
 * Turns a short spec into a complete VideoAsset, so that a test names just the fields it depends
 * on and the rest get fixed defaults.
 */
#pragma once

// Clip specs are written with designated initializers that name only what a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <optional>
#include <string>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_asset.h"
#include "platform/foundation/dates.h"

namespace vantorel::app::testing {

using catalogkit::VideoAsset;

// Designated initializers must follow the order of declaration, so moving a field breaks the specs
// that name it.
struct ClipSpec {
  std::string file = "/footage/clip.mov";
  // An absent path differs from one that is present but blank: the folder tests expect only the
  // absent one to fall through to suggestions or category.
  std::optional<std::string> catalogPath;
  std::optional<std::vector<std::string>> suggested;
  VideoAsset::Category category = VideoAsset::Category::bRoll;
  std::string summary;
  std::vector<std::string> tags;
  std::optional<double> duration;
  std::optional<std::int64_t> createdMillis;
  std::vector<std::string> previews;
  std::string relativePath;
};

// Each call draws a new Uuid, so equal specs give different clips; copy the result to repeat one
// clip.
inline VideoAsset clip(const ClipSpec& s) {
  VideoAsset::MediaMetadata metadata;
  metadata.duration = s.duration;
  if (s.createdMillis) metadata.creationDate = dates::fromMillis(*s.createdMillis);
  VideoAsset::AIInsights insights;
  insights.summary = s.summary;
  insights.tags = s.tags;
  insights.previewImagePaths = s.previews;
  insights.suggestedFolderComponents = s.suggested;
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(s.file), s.relativePath, s.catalogPath,
                    metadata, insights, s.category, dates::fromMillis(1714564800000));
}

}  // namespace vantorel::app::testing
