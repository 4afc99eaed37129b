#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/cloud/api_client.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/describe/embedding_generating.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/insight_generating.h"
#include "catalogkit/models/folder_planning.h"
#include "catalogkit/pipeline/document_embedding.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

// The clip metadata the processing API is told: duration, "<w>x<h>", frame rate, camera model.
CloudVideoMetadata cloudVideoMetadata(const VideoAsset::MediaMetadata& metadata);

// A folder path from the API as a plan: none when absent or empty; split at "/" with empty pieces
// dropped. A "." or ".." component would lead out of the library, so such a path gives none.
std::optional<FolderPlan> cloudFolderPlan(const std::optional<std::string>& folderPath,
                                          const std::optional<std::string>& explanation);

// The bytes of a frame file; none when it cannot be read.
std::optional<std::string> readFrameFile(const std::filesystem::path& file);

// A "cloud-frames-<UUID>" folder of mode 0700 inside `root` (this user's private working folder
// when empty), removed with everything in it when the value goes.
class CloudWorkFolder {
 public:
  // Throws std::filesystem::filesystem_error (or std::system_error) when it cannot be made.
  explicit CloudWorkFolder(const std::filesystem::path& root = {});
  ~CloudWorkFolder();
  CloudWorkFolder(const CloudWorkFolder&) = delete;
  CloudWorkFolder& operator=(const CloudWorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Describes one clip from 8 frames of at most 512 px, sent in one request.
class CloudInsightService final : public InsightGenerating {
 public:
  static constexpr int kFrameCount = 8;
  static constexpr double kMaxDimension = 512;

  // `workRoot`: where the per-call frame folders go (empty: this user's private working folder).
  CloudInsightService(std::shared_ptr<APIClient> apiClient, std::shared_ptr<const FrameSampling> frameSampler,
                      CatalogConfiguration configuration, std::shared_ptr<const Logging> logger,
                      std::filesystem::path workRoot = {});

  void warmUp() override {}
  // Unreadable frames are skipped; with none left, empty insights and no request. The frames
  // are deleted before this returns, so the insights list no preview paths. Throws the
  // sampler's, the file system's and the request's errors unchanged.
  VideoAsset::AIInsights generateInsights(const std::filesystem::path& clip, const VideoAsset::MediaMetadata& metadata,
                                          std::stop_token stop = {}) override;

 private:
  const std::shared_ptr<APIClient> apiClient_;
  const std::shared_ptr<const FrameSampling> frameSampler_;
  const CatalogConfiguration configuration_;
  const std::shared_ptr<const Logging> logger_;
  const std::filesystem::path workRoot_;
};

// Text embeddings from the API; any failure is an empty vector (no embedding), logged as a
// warning without the text.
class CloudEmbeddingService final : public EmbeddingGenerating, public DocumentEmbedding {
 public:
  CloudEmbeddingService(std::shared_ptr<APIClient> apiClient, CatalogConfiguration configuration,
                        std::shared_ptr<const Logging> logger = std::make_shared<Logger>());

  std::vector<float> embed(const std::string& text, std::stop_token stop = {}) const;
  std::vector<float> embedDocument(const std::string& text, std::stop_token stop) override { return embed(text, stop); }
  std::vector<float> embedQuery(const std::string& text, std::stop_token stop = {}) const { return embed(text, stop); }
  // The API embeds documents and queries alike.
  std::vector<float> generateDocumentEmbedding(const std::string& text, std::stop_token stop = {}) override {
    return embed(text, stop);
  }
  std::vector<float> generateEmbedding(const std::string& text, std::stop_token stop = {}) override {
    return embed(text, stop);
  }
  bool isCloudEmbedding() const override { return true; }

 private:
  const std::shared_ptr<APIClient> apiClient_;
  const CatalogConfiguration configuration_;
  const std::shared_ptr<const Logging> logger_;
};

// Library folders proposed by the API.
class CloudFolderPlanner final : public FolderPlanning {
 public:
  CloudFolderPlanner(std::shared_ptr<APIClient> apiClient, CatalogConfiguration configuration,
                     std::shared_ptr<const Logging> logger);

  void prepare(const Progress&, std::stop_token) override {}
  // An empty summary asks nothing; the request's errors are thrown unchanged.
  std::optional<FolderPlan> plan(const std::string& summary, const VideoAsset::MediaMetadata& metadata,
                                 const std::string& videoName, std::stop_token stop) override;

 private:
  const std::shared_ptr<APIClient> apiClient_;
  const CatalogConfiguration configuration_;
  const std::shared_ptr<const Logging> logger_;
};

}  // namespace vantorel::catalogkit
