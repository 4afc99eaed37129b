#pragma once

// A real catalog of generated clips for the library's tests and benchmarks: varied summaries,
// tags, categories, catalog paths, durations, dates and a first preview path per clip.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/dates.h"

namespace vantorel::app::testing {

inline catalogkit::VideoAsset generatedClip(int i) {
  using catalogkit::VideoAsset;
  static const char* const kWords[] = {"harbour", "market", "sunrise", "drone", "interview", "street",
                                       "forest", "crowd", "boats", "kitchen", "rain", "skyline"};
  const auto word = [](int k) { return std::string(kWords[static_cast<std::size_t>(k) % 12]); };
  VideoAsset::MediaMetadata metadata;
  if (i % 17 != 0) metadata.duration = 3.0 + (i * 37) % 600;
  if (i % 13 != 0) metadata.creationDate = dates::fromMillis(1600000000000LL + static_cast<std::int64_t>(i) * 86'400'000LL % 200'000'000'000LL);
  metadata.codec = "hvc1";
  metadata.resolution = catalogkit::Size{3840, 2160};
  VideoAsset::AIInsights insights;
  insights.summary = "Clip " + std::to_string(i) + ": " + word(i) + " at " + word(i / 12) + " with " + word(i / 144);
  insights.tags = {word(i + 3), word(i / 7), "take " + std::to_string(i % 40)};
  insights.previewImagePaths = {"clip" + std::to_string(i) + "/0.jpg", "clip" + std::to_string(i) + "/1.jpg"};
  if (i % 5 == 0) insights.suggestedFolderComponents = std::vector<std::string>{word(i), "selects"};
  insights.scenes = {{0, 2, "Opening", "The " + word(i) + " opens", {}, {}}};
  std::optional<std::string> catalogPath;
  if (i % 5 != 0 && i % 11 != 0) catalogPath = "Trip " + std::to_string(i % 10) + "/Day " + std::to_string(i % 7);
  const std::string file = "/footage/day" + std::to_string(i % 50) + "/clip" + std::to_string(i) + ".mov";
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file), "day" + std::to_string(i % 50) + "/clip" + std::to_string(i) + ".mov",
                    catalogPath, metadata, insights, catalogkit::allCategories()[static_cast<std::size_t>(i) % 6],
                    dates::fromMillis(1700000000000LL + i));
}

// Adds `count` generated clips to the catalog file, created when missing. The file is never deleted
// first: a window's stores may already hold it open, and a catalog deleted under an open
// connection fails with disk I/O errors once its old journal meets the new file.
inline void writeGeneratedCatalog(const std::filesystem::path& file, int count) {
  catalogkit::CatalogStore store(file);
  store.database()->exec("PRAGMA synchronous=OFF;");  // a fixture: speed over durability
  for (int i = 0; i < count; ++i) store.upsert(generatedClip(i));
}

// The shared 10,000-clip catalog, written once per process under the temporary folder and
// removed at exit.
inline const std::filesystem::path& libraryCatalogFixture() {
  struct Fixture {
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("vantorel_library_" + std::to_string(::getpid()) + ".sqlite");
    Fixture() {
      remove();
      writeGeneratedCatalog(file, 10000);
    }
    ~Fixture() { remove(); }
    void remove() const {
      std::error_code ec;
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
    }
  };
  static const Fixture fixture;
  return fixture.file;
}

}  // namespace vantorel::app::testing
