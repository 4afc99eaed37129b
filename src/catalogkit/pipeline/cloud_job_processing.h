#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

// The cloud batch-processing service: one job for many clips, processed with bounded
// parallelism. The pipeline takes this path when its service set has one.
class CloudJobProcessing {
 public:
  struct VideoResult {
    std::string videoName;
    std::optional<VideoAsset::AIInsights> insights;  // present on success
    std::optional<FolderPlan> folderPlan;
    std::optional<std::string> error;  // the clip's failure message
    std::vector<std::filesystem::path> seedFrameURLs;
  };
  struct Video {
    Video(std::filesystem::path url, VideoAsset::MediaMetadata metadata, std::optional<Uuid> clipId = std::nullopt)
        : url(std::move(url)), metadata(std::move(metadata)), clipId(std::move(clipId)) {}
    std::filesystem::path url;
    VideoAsset::MediaMetadata metadata;
    // Names the clip's seed-frame folder: file names repeat across folders, ids do not. None
    // only for a clip the catalog does not hold, whose folder is then named by the file's stem.
    std::optional<Uuid> clipId;
  };
  // (clip name, seed frames) while a clip is processed.
  using SeedFrames = std::function<void(const std::string&, const std::vector<std::filesystem::path>&)>;
  // (completed, total, the clip's position in the input, its name, its result) once per clip, as
  // soon as it has its result, from the clip's own thread: the caller may store the result at once.
  using VideoFinished = std::function<void(std::int64_t completed, std::int64_t total, std::size_t index,
                                           const std::string& name, const VideoResult&)>;

  virtual ~CloudJobProcessing() = default;

  // One result per clip, in input order; an empty list at once for no clips. Throws when the
  // batch as a whole fails (results already handed to `onVideoFinished` stay handed over).
  virtual std::vector<VideoResult> processVideos(const std::vector<Video>& videos, bool includeFolderPlan,
                                                 const std::optional<std::filesystem::path>& seedFrameDirectory,
                                                 const SeedFrames& onSeedFrames, const VideoFinished& onVideoFinished,
                                                 std::stop_token stop) = 0;
};

}  // namespace vantorel::catalogkit
