#include "app/library/folder_tree.h"

#include "catalogkit/data/file_url.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

using catalogkit::VideoAsset;

FolderNode FolderNode::root() { return FolderNode{"root", "root", {}, std::nullopt, 0}; }

std::vector<std::string> libraryFolderComponents(const VideoAsset& clip) {
  std::vector<std::string> raw;
  if (clip.catalogRelativePath && !clip.catalogRelativePath->empty()) {
    std::string_view path = *clip.catalogRelativePath;
    while (true) {
      const std::size_t slash = path.find('/');
      raw.emplace_back(path.substr(0, slash));
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  } else if (const auto& suggested = clip.insights.suggestedFolderComponents;
             suggested && !suggested->empty()) {
    raw = *suggested;
  } else {
    raw.emplace_back(catalogkit::toRaw(clip.category));
  }
  std::vector<std::string> components;
  for (const std::string& piece : raw) {
    std::string trimmed = text::trimWhitespaceAndNewlines(piece);
    if (!trimmed.empty()) components.push_back(text::capitalized(trimmed));
  }
  return components;
}

std::string libraryFolderPath(const VideoAsset& clip) {
  std::string path;
  for (const std::string& component : libraryFolderComponents(clip)) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

namespace {

FolderNode clipNode(const VideoAsset& clip) {
  std::string id = clip.relativePath;
  if (id.empty()) {
    const std::optional<std::filesystem::path> path = catalogkit::pathFromFileUrl(clip.url);
    id = path ? path->string() : clip.url;
  }
  std::string title = catalogkit::urlLastPathComponent(clip.url);
  return FolderNode{std::move(id), std::move(title), {}, clip, 0};
}

}  // namespace

void insertIntoFolderTree(const VideoAsset& clip, std::span<const std::string> components,
                          FolderNode& node, const std::string& parentID) {
  if (components.empty()) {
    node.children.push_back(clipNode(clip));
    return;
  }
  const std::string& head = components.front();
  const std::string childID = parentID == "root" ? head : parentID + "/" + head;
  const std::string headLower = text::toLower(head);
  for (FolderNode& child : node.children) {
    if (!child.asset && text::toLower(child.title) == headLower) {
      insertIntoFolderTree(clip, components.subspan(1), child, childID);
      return;
    }
  }
  FolderNode folder{childID, head, {}, std::nullopt, 0};
  insertIntoFolderTree(clip, components.subspan(1), folder, childID);
  node.children.push_back(std::move(folder));
}

void computeFolderAssetCounts(FolderNode& node) {
  if (node.asset) {
    node.assetCount = 1;
    return;
  }
  std::int64_t sum = 0;
  for (FolderNode& child : node.children) {
    computeFolderAssetCounts(child);
    sum += child.assetCount;
  }
  node.assetCount = sum;
}

FolderNode buildFolderTree(const std::vector<VideoAsset>& clips) {
  FolderNode root = FolderNode::root();
  for (const VideoAsset& clip : clips) {
    const std::vector<std::string> components = libraryFolderComponents(clip);
    insertIntoFolderTree(clip, components, root, "root");
  }
  computeFolderAssetCounts(root);
  return root;
}

bool folderContainsPath(std::string_view folderID, std::string_view folderPath) {
  if (!folderPath.starts_with(folderID)) return false;
  return folderPath.size() == folderID.size() || folderPath[folderID.size()] == '/';
}

std::function<bool(const VideoAsset&)> folderPrefixPredicate(const FolderNode& node) {
  return [id = node.id](const VideoAsset& clip) {
    return folderContainsPath(id, libraryFolderPath(clip));
  };
}

}  // namespace vantorel::app
