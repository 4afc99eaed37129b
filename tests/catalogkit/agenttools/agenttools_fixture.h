#pragma once

// A real catalog file for the director's catalog tools: six clips written through the store.
//   0 /footage/A/C0001.MP4   stem shared with 1; sections; shot 2026-07-04 23:30 UTC
//   1 /footage/B/C0001.MP4   stem shared with 0; shot 2026-07-05 00:30 UTC (past midnight)
//   2 /footage/gopro/GX010286.MP4  scenes only in its stored record, no section rows
//   3 /footage/phone/IMG_0042.MOV  no embedding; iPhone camera
//   4 /footage/DSC0007.MP4   no duration; no scenes
//   5 /footage/LongTake.mov  62m5s; a 141-character scene description

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogkit/agenttools/catalog_tool_services.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/dates.h"
#include "catalogkit/store/store_test_support.h"

namespace vantorel::catalogkit::testing {

using Scene = VideoAsset::AIInsights::SceneSegment;

struct ToolClip {
  std::string path = {};
  std::string summary = {};
  VideoAsset::Category category = VideoAsset::Category::bRoll;
  std::optional<double> duration = {};
  std::optional<std::string> created = {};  // ISO 8601
  std::optional<std::string> camera = {};
  std::vector<float> embedding = {};
  std::vector<Scene> scenes = {};
  std::string id = {};
};

inline VideoAsset toolClip(const ToolClip& c) {
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = c.summary;
  insights.embedding = c.embedding;
  insights.scenes = c.scenes;
  VideoAsset::MediaMetadata metadata;
  metadata.duration = c.duration;
  if (c.created) metadata.creationDate = *dates::parseIso8601(*c.created);
  metadata.cameraModel = c.camera;
  const Uuid id = c.id.empty() ? Uuid::random() : *Uuid::fromString(c.id);
  return VideoAsset(id, fileUrlFromPath(c.path), c.path, std::nullopt, metadata, insights, c.category,
                    *dates::parseIso8601("2025-03-10T12:00:00Z"));
}

inline std::string longDescription(std::size_t characters) {
  std::string s;
  for (std::size_t i = 0; i < characters; ++i) s += (i % 10 == 9) ? " " : "\xC3\xA9";  // é or a space
  return s;
}

inline std::vector<ToolClip> sixClips() {
  return {
      {"/footage/A/C0001.MP4", "Surfer riding a big wave at sunset", VideoAsset::Category::aRoll, 45.0,
       "2026-07-04T23:30:00Z", "ILCE-7SM3", {1, 0, 0, 0},
       {{12, 31, "Ride", "The surfer drops in", std::nullopt, std::nullopt},
        {0, 12, "Paddle", "Paddling out\nthrough foam", std::nullopt, std::nullopt}},
       "9F1C22AB-0000-4000-8000-000000000001"},
      {"/footage/B/C0001.MP4", "Wide beach at dawn with surfers", VideoAsset::Category::establishing, 125.0,
       "2026-07-05T00:30:00Z", std::nullopt, {0.9F, 0.1F, 0, 0}, {}, "3B7E0C11-0000-4000-8000-000000000002"},
      {"/footage/gopro/GX010286.MP4", "Helmet view of a mountain bike descent", VideoAsset::Category::bRoll, 48.0,
       "2026-06-01T10:00:00Z", std::nullopt, {0, 1, 0, 0},
       {{5, 9, "Jump", "Bike in the air", std::nullopt, std::nullopt},
        {0, 5, "Start", "Rolling in", std::nullopt, std::nullopt}},
       "11111111-0000-4000-8000-000000000003"},
      {"/footage/phone/IMG_0042.MOV", "Interview with the shaper about surfboards", VideoAsset::Category::interview,
       59.9, "2026-05-20T08:00:00Z", "iPhone 15 Pro", {}, {}, "22222222-0000-4000-8000-000000000004"},
      {"/footage/DSC0007.MP4", "Crew setting up lights", VideoAsset::Category::bts, std::nullopt, std::nullopt,
       std::nullopt, {0, 0, 1, 0}, {}, "33333333-0000-4000-8000-000000000005"},
      {"/footage/LongTake.mov", "Long take of the harbour", VideoAsset::Category::establishing, 3725.0,
       "2026-01-02T09:00:00Z", std::nullopt, {0, 0, 0, 1},
       {{3723, 3850, "Boats", longDescription(141), std::nullopt, std::nullopt}},
       "44444444-0000-4000-8000-000000000006"},
  };
}

// Counts embedder calls; answers a fixed vector.
struct CountingEmbedder {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::vector<float> answer{1, 0, 0, 0};
  CatalogToolServices::QueryEmbedder function() const {
    return [calls = calls, answer = answer](const std::string&, std::stop_token) {
      ++*calls;
      return answer;
    };
  }
};

inline const CatalogStore::Options kToolStoreOptions{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER};

// The catalog file with the six clips; clip 2's section rows removed so its scenes live only in
// its stored record.
struct ToolCatalog {
  TempFolder tmp;
  std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
  std::shared_ptr<CatalogStore> store;
  std::vector<VideoAsset> clips;

  explicit ToolCatalog(std::vector<ToolClip> specs = sixClips()) {
    store = std::make_shared<CatalogStore>(tmp.file("catalog.sqlite3"), logger, kToolStoreOptions);
    for (const ToolClip& spec : specs) {
      clips.push_back(toolClip(spec));
      store->upsert(clips.back());
    }
    for (const VideoAsset& clip : clips) {
      if (clip.url.find("GX010286") != std::string::npos) {
        VideoAsset bare = clip;
        bare.insights.scenes.clear();
        store->replaceSections(bare);
      }
    }
  }

  // Tools over the store's own full clips, in file order.
  std::shared_ptr<CatalogToolServices> services(CatalogToolServices::QueryEmbedder embedder = {},
                                                bool lightweight = false) const {
    auto provided = std::make_shared<std::vector<VideoAsset>>(
        inOrder(lightweight ? store->allAssetsLightweight() : store->allAssets()));
    return std::make_shared<CatalogToolServices>(
        store, [provided] { return *provided; }, std::move(embedder), 0.15, 0.65, logger);
  }

  // The store's rows in the order the clips were written (the provider's order decides ties).
  std::vector<VideoAsset> inOrder(std::vector<VideoAsset> stored) const {
    std::vector<VideoAsset> out;
    for (const VideoAsset& c : clips) {
      for (const VideoAsset& s : stored) {
        if (s.id() == c.id()) out.push_back(s);
      }
    }
    return out;
  }
};

}  // namespace vantorel::catalogkit::testing
