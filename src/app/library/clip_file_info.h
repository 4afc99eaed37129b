#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "catalogkit/data/video_asset.h"

namespace vantorel::app {

// The clip's date as "yyyy-MM-dd" in the local time zone: its creation date, else the file's
// modification time, else when it was last indexed.
std::string displayDateText(const catalogkit::VideoAsset& clip);

// The clip file's size through the shared file-size cache: a cached text, else the size read
// now (then cached); "—" when it cannot be read, not cached, so that a later call tries again.
std::string formattedFileSizeText(const catalogkit::VideoAsset& clip);
// Reads and caches the size when the cache has none; a warm-up step.
void warmFileSize(const catalogkit::VideoAsset& clip);

// The local path of the clip's file; none when its URL is no file URL.
std::optional<std::filesystem::path> clipFilePath(const catalogkit::VideoAsset& clip);

}  // namespace vantorel::app
