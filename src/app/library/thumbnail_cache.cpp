/*
 * Keeps the preview file of each clip node and turns those files into pictures on demand. A walk
 * over the tree builds a map from node id to file, which replaces the previous map whole. image()
 * finds a node's file there, asks the image cache, and on a miss starts a load and answers none.
 * Nodes that want the same file share one load, and its success names each of them so that views
 * can ask again.
 */
#include "app/library/thumbnail_cache.h"

#include <QPointer>

#include "app/shell/card_image_cache.h"
#include "app/shell/image_load_service.h"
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

ThumbnailCache::ThumbnailCache(QObject* parent) : ThumbnailCache(Dependencies{}, parent) {}

ThumbnailCache::ThumbnailCache(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  // Only an empty dependency is filled in, so replacing one leaves the other at its default.
  if (!deps_.lookup) deps_.lookup = [](const std::filesystem::path& file) { return CardImageCache::shared().lookup(file); };
  if (!deps_.load) {
    deps_.load = [](const std::filesystem::path& file, std::function<void(std::optional<QImage>)> done) {
      ImageLoadService::shared().load(file, std::move(done));
    };
  }
}

std::map<std::string, std::filesystem::path> ThumbnailCache::previewFiles(const FolderNode& root,
                                                                         const std::filesystem::path& previewsFolder) {
  std::map<std::string, std::filesystem::path> out;
  walk(root, previewsFolder, out);
  return out;
}

void ThumbnailCache::rebuild(const FolderNode& root, const std::filesystem::path& previewsFolder) {
  replacePreviewURLs(previewFiles(root, previewsFolder));
}

std::optional<QImage> ThumbnailCache::image(const std::string& nodeID) {
  const auto entry = previewURLs_.find(nodeID);
  if (entry == previewURLs_.end()) return std::nullopt;
  const std::filesystem::path file = entry->second;
  if (std::optional<QImage> cached = deps_.lookup(file)) return cached;

  // try_emplace keeps an existing entry, so the first request alone starts a load: if nodes a and
  // b share a file, b only joins the set.
  auto [waiting, first] = loading_.try_emplace(file);
  waiting->second.insert(nodeID);
  if (!first) return std::nullopt;  // the decode under way will name this node too
  QPointer<ThumbnailCache> self(this);
  deps_.load(file, [self, file](std::optional<QImage> image) {
    if (!self) return;
    const auto found = self->loading_.find(file);
    if (found == self->loading_.end()) return;
    // The entry goes before the signals, because a slot may call image() again and change loading_
    // during the loop.
    const std::set<std::string> nodes = std::move(found->second);
    self->loading_.erase(found);
    if (!image || image->isNull()) return;
    for (const std::string& node : nodes) emit self->imageLoaded(QString::fromStdString(node));
  });
  return std::nullopt;
}

bool ThumbnailCache::isLoading(const std::string& nodeID) const {
  for (const auto& [file, nodes] : loading_) {
    if (nodes.contains(nodeID)) return true;
  }
  return false;
}

}  // namespace vantorel::app
