/*
 * Sorts clips into a folder tree and decides which clips belong to a folder. Each clip is reduced
 * to folder components; buildFolderTree inserts it along them into a draft with fast lookup, turns
 * the draft into plain FolderNode values and then counts the clips. Folder ids and clip folder
 * paths are both those components joined with "/", which is what lets the membership test compare
 * them as text.
 */
#include "app/library/folder_tree.h"

#include "catalogkit/data/file_url.h"
#include "platform/foundation/text.h"

#include <memory>
#include <span>
#include <unordered_map>
#include <variant>

namespace vantorel::app {

using catalogkit::VideoAsset;

FolderNode FolderNode::root() { return FolderNode{"root", "root", {}, std::nullopt, 0}; }

std::vector<std::string> libraryFolderComponents(const VideoAsset& clip) {
  std::vector<std::string> raw;
  if (clip.catalogRelativePath && !clip.catalogRelativePath->empty()) {
    std::string_view path = *clip.catalogRelativePath;
    while (true) {
      const std::size_t slash = path.find('/');
      // Without a further slash the length is npos, so substr takes the whole remainder.
      // "trip//day 1/" splits into "trip", "", "day 1" and ""; the empty pieces are dropped below.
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
  // May be empty, for example for a catalog path of just "/"; buildFolderTree then puts the clip
  // directly under the root.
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
  // The id falls back from the relative path to the local file path, and to the raw URL when that
  // is no file URL.
  std::string id = clip.relativePath;
  if (id.empty()) {
    const std::optional<std::filesystem::path> path = catalogkit::pathFromFileUrl(clip.url);
    id = path ? path->string() : clip.url;
  }
  std::string title = catalogkit::urlLastPathComponent(clip.url);
  return FolderNode{std::move(id), std::move(title), {}, clip, 0};
}

}  // namespace

void computeFolderAssetCounts(FolderNode& node) {
  if (node.asset) {
    node.assetCount = 1;
    return;
  }
  std::int64_t sum = 0;
  for (FolderNode& child : node.children) {
    // Children are counted first, since a folder's count is the sum of theirs; a folder without
    // clips gets 0.
    computeFolderAssetCounts(child);
    sum += child.assetCount;
  }
  node.assetCount = sum;
}

namespace {

// A folder while the tree is built: its sub-folders found by their lower-cased title, so that a
// library of thousands of clips in one folder is not searched clip by clip for every insert.
struct DraftFolder {
  std::string id;
  std::string title;
  std::vector<std::variant<std::unique_ptr<DraftFolder>, const VideoAsset*>> children;  // arrival order
  // These pointers stay valid while children grows, because each folder lives on the heap behind
  // its unique_ptr.
  std::unordered_map<std::string, DraftFolder*> folders;                                // by lower-cased title
};

void insertClip(DraftFolder& folder, const VideoAsset& clip, std::span<const std::string> components) {
  DraftFolder* node = &folder;
  for (const std::string& head : components) {
    std::string lower = text::toLower(head);
    const auto found = node->folders.find(lower);
    if (found != node->folders.end()) {
      node = found->second;
      continue;
    }
    auto child = std::make_unique<DraftFolder>();
    // The root's id is left out of the ids below it: "Trip" then "Day 1" become "Trip" and
    // "Trip/Day 1".
    child->id = node->id == "root" ? head : node->id + "/" + head;
    child->title = head;
    DraftFolder* next = child.get();
    node->folders.emplace(std::move(lower), next);
    node->children.emplace_back(std::move(child));
    node = next;
  }
  // Only the address is kept, so the clip list must stay in place until finish has copied the
  // clips.
  node->children.emplace_back(&clip);
}

FolderNode finish(DraftFolder& draft) {
  // Moves the texts out of the draft, which is not to be used again afterwards.
  FolderNode node{std::move(draft.id), std::move(draft.title), {}, std::nullopt, 0};
  node.children.reserve(draft.children.size());
  for (auto& child : draft.children) {
    if (auto* folder = std::get_if<std::unique_ptr<DraftFolder>>(&child)) {
      node.children.push_back(finish(**folder));
    } else {
      node.children.push_back(clipNode(*std::get<const VideoAsset*>(child)));
    }
  }
  return node;
}

}  // namespace

FolderNode buildFolderTree(const std::vector<VideoAsset>& clips) {
  DraftFolder draft;
  draft.id = "root";
  draft.title = "root";
  for (const VideoAsset& clip : clips) insertClip(draft, clip, libraryFolderComponents(clip));
  FolderNode root = finish(draft);
  computeFolderAssetCounts(root);
  return root;
}

bool folderContainsPath(std::string_view folderID, std::string_view folderPath) {
  if (!folderPath.starts_with(folderID)) return false;
  // The size test comes first so that the index is in range. For "Trip", the path "Trips" passes
  // the prefix test but has "s" at index 4 and is refused.
  return folderPath.size() == folderID.size() || folderPath[folderID.size()] == '/';
}

std::function<bool(const VideoAsset&)> folderPrefixPredicate(const FolderNode& node) {
  return [id = node.id](const VideoAsset& clip) {
    return folderContainsPath(id, libraryFolderPath(clip));
  };
}

}  // namespace vantorel::app
