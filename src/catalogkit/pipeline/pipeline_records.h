#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogkit/data/video_asset.h"

namespace vantorel::media {
class AssetOpener;
}

namespace vantorel::catalogkit {

// One clip as a description batch admits it to model work.
struct VideoJob {
  std::filesystem::path url;
  std::optional<double> duration;  // seconds; absent when unreadable
};

// The outcome of one clip in a run.
struct ProcessingResult {
  VideoAsset asset;  // the clip as it now stands in the catalog
  bool isNew = false;  // described in this run
};

// The preview images made for one clip before the run, in frame order.
struct PreviewBatch {
  std::filesystem::path source;
  std::vector<std::filesystem::path> previews;
};

// A described clip whose catalog write failed: it is not among the run's clips.
struct PersistFailure {
  std::filesystem::path url;
  std::string error;
};

// The clip's duration from the media layer; none when the file cannot be opened as a movie or
// its duration is not numeric. Never throws.
std::optional<double> clipDuration(const std::filesystem::path& url);
std::optional<double> clipDuration(const std::filesystem::path& url, const media::AssetOpener& opener);

// The clip's path below `root`, without "/" at either end; a clip outside the root gives its
// whole path less the leading "/". Both are standardised first ("." and ".." resolved). Whole
// components are compared: "/FootageOld/a.mov" is outside "/Footage". Also turns a preview file
// path into a path relative to the previews root.
std::string relativeCatalogPath(const std::filesystem::path& file, const std::filesystem::path& root);

// Folder components from a planner (model or cloud output) that may become catalog folders:
// "", ".", "..", and components holding "/" or NUL are dropped.
std::vector<std::string> folderNames(const std::vector<std::string>& components);

// The results described in this run, in order.
std::vector<ProcessingResult> newResults(const std::vector<ProcessingResult>& results);

// The pairs added to `into`; the first pair of a clip wins.
std::map<std::filesystem::path, std::int64_t> mergeChunkFrames(
    const std::vector<std::pair<std::filesystem::path, std::int64_t>>& pairs,
    std::map<std::filesystem::path, std::int64_t> into = {});
// The pairs added to `into`; the last pair of a clip wins.
std::map<std::filesystem::path, VideoAsset> mergeSceneResults(
    const std::vector<std::pair<std::filesystem::path, VideoAsset>>& pairs,
    std::map<std::filesystem::path, VideoAsset> into = {});

}  // namespace vantorel::catalogkit
