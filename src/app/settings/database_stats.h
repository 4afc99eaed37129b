#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"

namespace vantorel::app {

// What the database card shows of the catalog.
struct DatabaseStats {
  std::int64_t videos = 0;
  std::int64_t categories = 0;       // distinct categories among the clips
  std::string databaseSize = "0 MB";  // ready for display
  friend bool operator==(const DatabaseStats&, const DatabaseStats&) = default;
};

// The clip count and the number of distinct categories.
DatabaseStats clipStats(const std::vector<catalogkit::VideoAsset>& assets);

// The bytes the catalog holds on disk: the database file, its "-wal" and "-shm" files and the
// regular files of the "Previews" folder beside it, walked recursively without hidden entries.
// No link is followed (a link, or a loop of them, adds nothing); what cannot be read adds 0.
// Reads the file system: call it off the main thread.
std::int64_t catalogBytesOnDisk(const std::filesystem::path& databaseURL);

// "0 MB" below one byte, otherwise the app's byte-count text ("12.3 MB", "1.2 GB").
std::string databaseSizeText(std::int64_t bytes);

}  // namespace vantorel::app
