#include "app/library/thumbnail_cache.h"

#include "platform/foundation/path_inside.h"

namespace vantorel::app {

std::optional<std::filesystem::path> firstPreviewFile(const catalogkit::VideoAsset& clip,
                                                      const std::filesystem::path& previewsFolder) {
  const auto& previews = clip.insights.previewImagePaths;
  if (previews.empty()) return std::nullopt;
  return paths::joinInsideFolder(previewsFolder, previews.front());
}

namespace {

void walk(const FolderNode& node, const std::filesystem::path& previewsFolder,
          std::map<std::string, std::filesystem::path>& out) {
  if (node.asset) {
    if (auto file = firstPreviewFile(*node.asset, previewsFolder)) out[node.id] = std::move(*file);
  }
  for (const FolderNode& child : node.children) walk(child, previewsFolder, out);
}

}  // namespace

void ThumbnailCache::rebuild(const FolderNode& root, const std::filesystem::path& previewsFolder) {
  std::map<std::string, std::filesystem::path> fresh;
  walk(root, previewsFolder, fresh);
  previewURLs_ = std::move(fresh);
}

}  // namespace vantorel::app
