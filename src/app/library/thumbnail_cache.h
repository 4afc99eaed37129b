#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/library/folder_tree.h"

namespace vantorel::app {

// The thumbnail file of each clip node of the tree, shared by the view model and the tree views,
// and the decoded pictures of those files through the shared card image cache. GUI thread only.
class ThumbnailCache final : public QObject {
  Q_OBJECT

 public:
  using Lookup = std::function<std::optional<QImage>(const std::filesystem::path&)>;
  using Load = std::function<void(const std::filesystem::path&, std::function<void(std::optional<QImage>)>)>;

  // What the cache reaches beyond itself; tests replace them.
  struct Dependencies {
    Lookup lookup;  // default: CardImageCache::shared()
    Load load;      // default: ImageLoadService::shared(), answering on the GUI thread
  };

  explicit ThumbnailCache(QObject* parent = nullptr);
  explicit ThumbnailCache(Dependencies dependencies, QObject* parent = nullptr);

  // Fresh entries from a depth-first walk: a clip node whose clip has previews gets its first
  // preview inside the previews folder. A preview path that would leave the folder (synced rows
  // are outside input) counts as missing.
  void rebuild(const FolderNode& root, const std::filesystem::path& previewsFolder);
  // The walk alone, touching no cache: it checks each file on disk, so a large tree is walked
  // on the worker pool and its result handed to `replacePreviewURLs`.
  static std::map<std::string, std::filesystem::path> previewFiles(const FolderNode& root,
                                                                   const std::filesystem::path& previewsFolder);
  // Takes the walk's entries and hands back the old ones (for the caller to free elsewhere).
  std::map<std::string, std::filesystem::path> replacePreviewURLs(std::map<std::string, std::filesystem::path> urls) {
    return std::exchange(previewURLs_, std::move(urls));
  }

  const std::map<std::string, std::filesystem::path>& previewURLs() const { return previewURLs_; }

  // The node's decoded preview when the shared image cache holds it. On a miss this answers none
  // at once and starts one decode off the GUI thread (a row is never held up by a file); once
  // the picture is in the shared cache `imageLoaded` names the node. A file that cannot be
  // decoded stores nothing and announces nothing, so a later call tries again.
  std::optional<QImage> image(const std::string& nodeID);
  bool isLoading(const std::string& nodeID) const;

 signals:
  void imageLoaded(const QString& nodeID);

 private:
  Dependencies deps_;
  std::map<std::string, std::filesystem::path> previewURLs_;
  // The nodes waiting on each decode in flight, by file.
  std::map<std::filesystem::path, std::set<std::string>> loading_;
};

// The first preview of a clip inside the previews folder; none without previews or when the
// stored path would leave the folder.
std::optional<std::filesystem::path> firstPreviewFile(const catalogkit::VideoAsset& clip,
                                                      const std::filesystem::path& previewsFolder);

}  // namespace vantorel::app
