/*
 * Turns clips and texts into requests to the processing API and maps the answers back to catalog
 * types. The insight service samples frames into a temporary folder, loads them into memory as
 * base64, sends them and converts the answer; the folder lives exactly as long as the call, so it
 * goes on errors too. Insights and folder plans let failures out as exceptions, while embeddings
 * turn them into an empty vector. The free functions for metadata, folder paths and frame files
 * also serve the batch job service, so a change there affects both routes.
 */
#include "catalogkit/cloud/cloud_clip_services.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/foundation/base64.h"
#include "platform/foundation/user_folders.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {
namespace fs = std::filesystem;

// A file that opens but holds nothing gives an empty string, not none; the callers here skip a
// frame only on none.
std::optional<std::string> readFrameFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

CloudVideoMetadata cloudVideoMetadata(const VideoAsset::MediaMetadata& metadata) {
  CloudVideoMetadata out;
  out.duration = metadata.duration;
  if (metadata.resolution) out.resolution = VideoAsset::MediaMetadata::resolutionText(*metadata.resolution);
  out.frameRate = metadata.frameRate;
  out.cameraModel = metadata.cameraModel;
  return out;
}

std::optional<FolderPlan> cloudFolderPlan(const std::optional<std::string>& folderPath,
                                          const std::optional<std::string>& explanation) {
  if (!folderPath || folderPath->empty()) return std::nullopt;
  FolderPlan plan;
  plan.explanation = explanation;
  std::size_t begin = 0;
  // The bound includes size() so that a path ending in "/" still gets its last, empty piece, which
  // is then dropped. "Travel//Japan/" gives the components Travel and Japan; "/" alone gives a
  // plan without components.
  while (begin <= folderPath->size()) {
    std::size_t end = folderPath->find('/', begin);
    if (end == std::string::npos) end = folderPath->size();
    std::string piece = folderPath->substr(begin, end - begin);
    // One bad piece rejects the whole path instead of being skipped. A NUL counts as bad because
    // system calls end a name there, so ".." followed by NUL and more text would be read as "..".
    if (piece == "." || piece == ".." || piece.find('\0') != std::string::npos) return std::nullopt;
    if (!piece.empty()) plan.components.push_back(std::move(piece));
    begin = end + 1;
  }
  return plan;
}

CloudWorkFolder::CloudWorkFolder(const fs::path& root) {
  const fs::path base = root.empty() ? privateWorkFolder() : root;
  fs::create_directories(base);
  path_ = base / ("cloud-frames-" + Uuid::random().toString());
  // mkdir sets the mode at the moment of creation, leaving no time in which others could open the
  // folder, and fails if the name already exists rather than adopting a folder someone else made.
  if (::mkdir(path_.c_str(), 0700) != 0) {
    throw fs::filesystem_error("cannot create the frame folder", path_,
                               std::error_code(errno, std::generic_category()));
  }
}

CloudWorkFolder::~CloudWorkFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program when another exception is already under way.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

CloudInsightService::CloudInsightService(std::shared_ptr<APIClient> apiClient,
                                         std::shared_ptr<const FrameSampling> frameSampler,
                                         CatalogConfiguration configuration, std::shared_ptr<const Logging> logger,
                                         fs::path workRoot)
    : apiClient_(std::move(apiClient)),
      frameSampler_(std::move(frameSampler)),
      configuration_(std::move(configuration)),
      logger_(std::move(logger)),
      workRoot_(std::move(workRoot)) {}

VideoAsset::AIInsights CloudInsightService::generateInsights(const fs::path& clip,
                                                             const VideoAsset::MediaMetadata& metadata,
                                                             std::stop_token stop) {
  const std::string name = clip.filename().string();
  // Declared before the frames are sampled and destroyed on every way out, so the paths in
  // `frames` are valid only inside this call.
  const CloudWorkFolder work(workRoot_);
  const std::vector<fs::path> frames =
      frameSampler_->sampleFrames(clip, name, kFrameCount, work.path(), kMaxDimension, stop);

  CloudDescribeRequest request;
  for (const fs::path& frame : frames) {
    const std::optional<std::string> bytes = readFrameFile(frame);
    if (!bytes) continue;
    request.frames.push_back(CloudImageContent{base64Encode(*bytes), "image/jpeg"});
  }
  if (request.frames.empty()) {
    logger_->warning([&] { return "No frames extracted for " + name + ", returning empty insights"; });
    return VideoAsset::AIInsights::empty();
  }
  request.metadata = cloudVideoMetadata(metadata);
  // The server formats this single request itself, so summary, tags and scenes come back ready to
  // use. The chunk jobs of the batch service set this to true and format once after merging.
  request.skipFormatter = false;
  const auto response = apiClient_->post<CloudDescribeResponse>("api/v1/describe", request, std::nullopt, stop);

  VideoAsset::AIInsights insights;
  insights.rawDescription = response.rawDescription;
  insights.summary = response.summary;
  insights.tags = response.tags;
  for (const CloudSceneSegment& s : response.scenes) {
    insights.scenes.push_back({s.start, s.end, s.title, s.description, std::nullopt, std::nullopt});
  }
  // Without a category in the answer, the insights keep their default one.
  if (response.category) insights.category = categoryFromFreeText(*response.category);
  return insights;
}

CloudEmbeddingService::CloudEmbeddingService(std::shared_ptr<APIClient> apiClient,
                                             CatalogConfiguration configuration,
                                             std::shared_ptr<const Logging> logger)
    : apiClient_(std::move(apiClient)), configuration_(std::move(configuration)), logger_(std::move(logger)) {}

// Every exception ends here, a cancelled request included, so a caller that must tell a stop from
// a failure has to look at its own stop token.
std::vector<float> CloudEmbeddingService::embed(const std::string& text, std::stop_token stop) const {
  try {
    return apiClient_->post<CloudEmbedResponse>("api/v1/embed", CloudEmbedRequest{text}, std::nullopt, stop)
        .embedding;
  } catch (const std::exception& e) {
    // The error texts of the client carry neither the request body nor the token.
    const std::string reason = e.what();
    logger_->warning([&] { return "Cloud embedding failed: " + reason; });
    return {};
  } catch (...) {
    logger_->warning("Cloud embedding failed");
    return {};
  }
}

CloudFolderPlanner::CloudFolderPlanner(std::shared_ptr<APIClient> apiClient, CatalogConfiguration configuration,
                                       std::shared_ptr<const Logging> logger)
    : apiClient_(std::move(apiClient)), configuration_(std::move(configuration)), logger_(std::move(logger)) {}

std::optional<FolderPlan> CloudFolderPlanner::plan(const std::string& summary,
                                                   const VideoAsset::MediaMetadata& metadata,
                                                   const std::string& videoName, std::stop_token stop) {
  if (summary.empty()) return std::nullopt;
  CloudFolderPlanRequest request;
  request.summary = summary;
  request.metadata = cloudVideoMetadata(metadata);
  request.videoName = videoName;
  const auto response = apiClient_->post<CloudFolderPlanResponse>("api/v1/folder-plan", request, std::nullopt, stop);
  return cloudFolderPlan(response.folderPath, response.explanation);
}

}  // namespace vantorel::catalogkit
