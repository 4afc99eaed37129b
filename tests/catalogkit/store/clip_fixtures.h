#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/store_test_support.h"

namespace vantorel::catalogkit::testing {

using Scene = VideoAsset::AIInsights::SceneSegment;

inline TimePoint at(std::int64_t millis) { return dates::fromMillis(millis); }

// A clip at `path` with the given summary; everything else small but present.
inline VideoAsset makeClip(const std::string& path, const std::string& summary,
                           Uuid id = Uuid::random()) {
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 12.5;
  metadata.codec = "hevc";
  metadata.rawMetadata = {{"com.apple.quicktime.make", "Acme"}};
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = summary;
  if (!summary.empty()) {
    insights.tags = {"harbour", "dawn"};
    insights.embedding = {0.25f, -1.0f, 3.5f};
    insights.scenes = {Scene{0, 4.25, "Wide shot", "Boats leave", std::vector<float>{1, 2}, {}},
                       Scene{4.25, 12.5, "Close up", "A gull", {}, std::vector<float>{3}}};
  }
  return VideoAsset(id, fileUrlFromPath(path), std::filesystem::path(path).filename().string(),
                    std::nullopt, metadata, insights, VideoAsset::Category::bRoll,
                    at(1714564800250));
}

// Every row of the clip and section tables, as text, for before/after comparisons.
inline std::vector<std::vector<std::string>> dumpCatalog(const std::filesystem::path& file) {
  RawConnection db(file);
  auto rows = db.rows(
      "SELECT id, file_path, relative_path, catalog_relative_path, category, summary, tags_json, "
      "metadata_json, previews_json, suggested_components_json, folder_rationale, "
      "hex(embedding_blob), last_indexed, raw_description, scenes_json, hex(cloud_embedding_blob), "
      "latitude, longitude, chunk_frames_json, updated_at, deleted, sync_files_json FROM videos "
      "ORDER BY id;");
  auto sections = db.rows(
      "SELECT section_id, video_id, start, end, title, description, hex(embedding_blob), "
      "created_at, updated_at, hex(cloud_embedding_blob) FROM video_sections ORDER BY "
      "section_id;");
  rows.push_back({"--- sections"});
  rows.insert(rows.end(), sections.begin(), sections.end());
  return rows;
}

}  // namespace vantorel::catalogkit::testing
