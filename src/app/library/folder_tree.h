#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/data/video_asset.h"

namespace vantorel::app {

// One node of the library's folder tree: the root ("root"), a folder (id = the titles from the
// top level down joined with "/") or a clip (a leaf holding a copy of the clip). A plain value.
struct FolderNode {
  std::string id;
  std::string title;
  std::vector<FolderNode> children;  // in the order their first clip arrived
  std::optional<catalogkit::VideoAsset> asset;
  std::int64_t assetCount = 0;

  static FolderNode root();
  bool isRoot() const { return id == "root" && !asset; }
};

// A clip's folder components: its catalog path when it has one (split on "/"), else the
// suggested components, else its category's raw value; each trimmed, empty ones dropped, the
// rest capitalized word by word (text::capitalized).
std::vector<std::string> libraryFolderComponents(const catalogkit::VideoAsset& clip);
// The components joined with "/"; empty when there are none.
std::string libraryFolderPath(const catalogkit::VideoAsset& clip);

// A new tree over the clips, in list order, with every count set. Folders match their
// components without regard to case; the first spelling names the folder.
FolderNode buildFolderTree(const std::vector<catalogkit::VideoAsset>& clips);
void computeFolderAssetCounts(FolderNode& node);

// Whether the folder path lies in the folder with this id: the id itself or below it ("Trip"
// holds "Trip" and "Trip/Day 1", not "Trips"). Every user of folder membership (the folder
// filter, sharing a folder, a collection's folder scope) asks this one function.
bool folderContainsPath(std::string_view folderID, std::string_view folderPath);
// The filter of a selected folder node; holds its own copy of the id.
std::function<bool(const catalogkit::VideoAsset&)> folderPrefixPredicate(const FolderNode& node);

}  // namespace vantorel::app
