#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/library/folder_tree.h"

namespace vantorel::app {

// The thumbnail file of each clip node of the tree, shared by the view model and the tree views.
class ThumbnailCache {
 public:
  // Fresh entries from a depth-first walk: a clip node whose clip has previews gets its first
  // preview inside the previews folder. A preview path that would leave the folder (synced rows
  // are outside input) counts as missing.
  void rebuild(const FolderNode& root, const std::filesystem::path& previewsFolder);

  const std::map<std::string, std::filesystem::path>& previewURLs() const { return previewURLs_; }

 private:
  std::map<std::string, std::filesystem::path> previewURLs_;
};

// The first preview of a clip inside the previews folder; none without previews or when the
// stored path would leave the folder.
std::optional<std::filesystem::path> firstPreviewFile(const catalogkit::VideoAsset& clip,
                                                      const std::filesystem::path& previewsFolder);

}  // namespace vantorel::app
