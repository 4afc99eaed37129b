#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "catalogkit/cloud/api_client.h"
#include "catalogkit/cloud/job_status_provider.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/pipeline/cloud_job_processing.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

class BackgroundWork;

// Describes a batch of clips through the processing API: per clip, frames sampled here and sent
// in chunks of four as jobs of their own, the joined text formatted and, on request, placed in a
// folder. Rate-limited clips are retried with jittered, doubling waits. Holds nothing mutable:
// one instance may run several batches at once. Every clip and every chunk wait runs on a thread
// of its own, never on the shared worker pool.
class CloudJobService final : public CloudJobProcessing {
 public:
  // Waits `seconds`; throws CancellationError when `stop` is requested first.
  using Sleep = std::function<void(double seconds, const std::stop_token& stop)>;
  // A factor drawn uniformly from [0.75, 1.25].
  using RandomFactor = std::function<double()>;
  struct Environment {
    Sleep sleep;                  // null: a real, interruptible sleep
    RandomFactor randomFactor;    // null: a uniform draw
    std::filesystem::path workRoot;  // where frame folders go; empty: this user's private folder
  };

  static constexpr int kMaxAttempts = 5;
  static constexpr int kMaxFormatAttempts = 4;
  static constexpr int kFramesPerChunk = 4;
  static constexpr double kFrameDimension = 384;

  // A null provider polls the job every 2 s through the same client. `maxConcurrentVideos` below
  // 1 would leave every clip waiting: it counts as 1.
  CloudJobService(std::shared_ptr<APIClient> apiClient, std::shared_ptr<JobStatusProviding> jobStatusProvider,
                  std::shared_ptr<const FrameSampling> frameSampler, CatalogConfiguration configuration,
                  std::shared_ptr<const Logging> logger, int maxConcurrentVideos, Environment environment = {});

  // One result per clip in input order. Throws notConfigured or notAuthenticated of any clip
  // (the other clips are stopped), and CancellationError when stopped while a clip waits for its
  // turn or between two attempts; a clip stopped mid-request ends as a failed result.
  std::vector<VideoResult> processVideos(const std::vector<Video>& videos, bool includeFolderPlan,
                                         const std::optional<std::filesystem::path>& seedFrameDirectory,
                                         const SeedFrames& onSeedFrames, const VideoFinished& onVideoFinished,
                                         std::stop_token stop) override;

  // One clip with its attempt loop.
  VideoResult processVideo(const std::filesystem::path& clip, const VideoAsset::MediaMetadata& metadata,
                           bool includeFolderPlan, const std::optional<std::filesystem::path>& seedFrameDirectory,
                           const std::optional<Uuid>& clipId, const SeedFrames& onSeedFrames,
                           std::stop_token stop) const;

  // 4 without a positive duration, else ceil(videoFPS × duration) within [4, 30].
  int frameCount(std::optional<double> duration) const;

  struct ExtractedFrames {
    std::vector<std::string> frames;  // JPEG bytes in frame order
    std::vector<std::filesystem::path> seedFrameURLs;
  };
  // Seed frames "0.jpg".."2.jpg" go to seedFrameDirectory/<clip id in lower case>/ (without an
  // id, /<stem>/), replacing earlier copies. A folder of the clip's stem, as kept before folders
  // were named by id, becomes the clip's own folder the first time, so its frames are not lost.
  ExtractedFrames extractFrames(const std::filesystem::path& clip, const VideoAsset::MediaMetadata& metadata,
                                const std::optional<std::filesystem::path>& seedFrameDirectory,
                                const std::optional<Uuid>& clipId, std::stop_token stop) const;
  static std::filesystem::path seedFolder(const std::filesystem::path& seedFrameDirectory,
                                          const std::filesystem::path& clip, const std::optional<Uuid>& clipId);

  static std::string chunkTimeHint(int index, int count, std::optional<double> duration);
  static std::string mergeChunkDescriptions(std::vector<std::pair<int, std::string>> descriptions,
                                            std::optional<double> duration);

  // (chunk index, job id) sorted by index; all submitted at once.
  std::vector<std::pair<int, std::string>> submitChunkJobs(const std::vector<std::vector<CloudImageContent>>& chunks,
                                                           std::optional<double> duration, const std::string& name,
                                                           const CloudVideoMetadata& metadata,
                                                           std::stop_token stop) const;
  // (chunk index, text) sorted by index; all awaited at once; completed jobs deleted best-effort.
  std::vector<std::pair<int, std::string>> awaitChunkJobs(const std::vector<std::pair<int, std::string>>& submitted,
                                                          const std::string& name, int chunkCount,
                                                          std::stop_token stop) const;

  std::pair<VideoAsset::AIInsights, std::optional<FolderPlan>> formatAndPlan(const std::string& name,
                                                                             const std::string& merged,
                                                                             const CloudVideoMetadata& metadata,
                                                                             bool includeFolderPlan,
                                                                             std::stop_token stop) const;

  int maxConcurrentVideos() const { return maxConcurrentVideos_; }
  const std::shared_ptr<JobStatusProviding>& jobStatusProvider() const { return jobStatusProvider_; }

 private:
  VideoResult processVideo(const std::filesystem::path& clip, const VideoAsset::MediaMetadata& metadata,
                           bool includeFolderPlan, const std::optional<std::filesystem::path>& seedFrameDirectory,
                           const std::optional<Uuid>& clipId, const SeedFrames& onSeedFrames, std::stop_token stop,
                           BackgroundWork& background) const;
  std::vector<std::pair<int, std::string>> awaitChunkJobs(const std::vector<std::pair<int, std::string>>& submitted,
                                                          const std::string& name, int chunkCount,
                                                          std::stop_token stop, BackgroundWork& background) const;
  void sleep(double seconds, const std::stop_token& stop) const;
  double randomFactor() const;

  const std::shared_ptr<APIClient> apiClient_;
  const std::shared_ptr<JobStatusProviding> jobStatusProvider_;
  const std::shared_ptr<const FrameSampling> frameSampler_;
  const CatalogConfiguration configuration_;
  const std::shared_ptr<const Logging> logger_;
  const int maxConcurrentVideos_;
  const Environment environment_;
};

}  // namespace vantorel::catalogkit
