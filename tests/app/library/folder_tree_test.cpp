/*
 * Builds folder trees from small clip specs and compares them as text, so one string pins the
 * nesting, order, titles and counts together. The same specs then check the folder path of a
 * single clip and the predicate that filters clips by a selected folder. Path rules shown by the
 * tree rows reappear in the path test, because a clip must be filed and filtered under the same
 * name.
 */
#include "app/library/folder_tree.h"

#include <gtest/gtest.h>

#include <sstream>

#include "library_fixtures.h"

namespace vantorel::app {
namespace {

using testing::clip;
using testing::ClipSpec;
using Category = catalogkit::VideoAsset::Category;

// The tree as "id(count)" lines, depth-first, clip nodes marked with "*".
std::string dump(const FolderNode& node, int depth = 0) {
  // Each level adds two spaces, and a line reads id, title in brackets, then count. Clip nodes are
  // told apart by their asset, since a clip and a folder can have the same title, as in the "Trip"
  // row.
  std::ostringstream out;
  out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << (node.asset ? "*" : "") << node.id << " ["
      << node.title << "] " << node.assetCount << "\n";
  for (const FolderNode& child : node.children) out << dump(child, depth + 1);
  return out.str();
}

TEST(FolderTree, PlacesClipsByCatalogPathSuggestionsOrCategory) {
  const struct {
    const char* name;
    std::vector<ClipSpec> clips;
    // Children are compared in the order they were built, so a row fails if folders are sorted: B
    // stays before A when its clip came first.
    std::string tree;
  } rows[] = {
      {"no clips", {}, "root [root] 0\n"},
      {"blanks and doubled slashes", {{.file = "/f/a.mov", .catalogPath = " a//b/ c "}},
       "root [root] 1\n  A [A] 1\n    A/B [B] 1\n      A/B/C [C] 1\n        */f/a.mov [a.mov] 1\n"},
      {"a lone slash is final and yields nothing",
       {{.file = "/f/a.mov", .catalogPath = "/", .suggested = std::vector<std::string>{"X"}}},
       "root [root] 1\n  */f/a.mov [a.mov] 1\n"},
      {"blank suggestions are final too",
       {{.file = "/f/a.mov", .suggested = std::vector<std::string>{" ", ""}, .category = Category::interview}},
       "root [root] 1\n  */f/a.mov [a.mov] 1\n"},
      {"no path and no suggestions: the category",
       {{.file = "/f/a.mov", .category = Category::bts}},
       "root [root] 1\n  Behindthescenes [Behindthescenes] 1\n    */f/a.mov [a.mov] 1\n"},
      {"suggestions, capitalized",
       {{.file = "/f/a.mov", .suggested = std::vector<std::string>{"travel", "b-roll SHOTS"}}},
       "root [root] 1\n  Travel [Travel] 1\n    Travel/B-Roll Shots [B-Roll Shots] 1\n      */f/a.mov [a.mov] 1\n"},
      {"case variants merge under the first",
       {{.file = "/f/a.mov", .catalogPath = "trip"}, {.file = "/f/b.mov", .catalogPath = "TRIP/day"}},
       "root [root] 2\n  Trip [Trip] 2\n    */f/a.mov [a.mov] 1\n    Trip/Day [Day] 1\n      */f/b.mov [b.mov] 1\n"},
      {"creation order B, A",
       {{.file = "/f/1.mov", .catalogPath = "B"}, {.file = "/f/2.mov", .catalogPath = "A"}, {.file = "/f/3.mov", .catalogPath = "B"}},
       "root [root] 3\n  B [B] 2\n    */f/1.mov [1.mov] 1\n    */f/3.mov [3.mov] 1\n  A [A] 1\n    */f/2.mov [2.mov] 1\n"},
      {"a clip node never takes a folder's clips",
       {{.file = "/f/Trip", .catalogPath = "/"}, {.file = "/f/x.mov", .catalogPath = "Trip"}},
       "root [root] 2\n  */f/Trip [Trip] 1\n  Trip [Trip] 1\n    */f/x.mov [x.mov] 1\n"},
      {"relative path is the clip node's id",
       {{.file = "/f/x.mov", .catalogPath = "A", .relativePath = "day1/x.mov"}},
       "root [root] 1\n  A [A] 1\n    *day1/x.mov [x.mov] 1\n"},
  };
  for (const auto& row : rows) {
    std::vector<catalogkit::VideoAsset> clips;
    // Every clip gets a random Uuid, yet the expected text can be fixed because a clip node's id
    // is its relative path, or its file path when that is empty.
    for (const ClipSpec& spec : row.clips) clips.push_back(clip(spec));
    EXPECT_EQ(dump(buildFolderTree(clips)), row.tree) << row.name;
  }
}

TEST(FolderTree, OneClipGivenTwiceGivesTwoNodes) {
  const auto one = clip({.file = "/f/a.mov", .catalogPath = "A"});
  // Both entries carry the same Uuid and path, so this shows that the tree does not merge repeats:
  // folder A holds two nodes and the root counts 2.
  const FolderNode root = buildFolderTree({one, one});
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].children.size(), 2u);
  EXPECT_EQ(root.assetCount, 2);
}

TEST(FolderTree, FolderPathJoinsComponents) {
  // Splitting at slashes gives " a", an empty part, "b" and " c ". Blank parts drop out, the rest
  // are trimmed and capitalized, and the result is A/B/C.
  EXPECT_EQ(libraryFolderPath(clip({.catalogPath = " a//b/ c "})), "A/B/C");
  // A path that is present but has no usable parts gives an empty folder path. It does not fall
  // back to the spec's default category, which is used only when the path and the suggestions are
  // both absent.
  EXPECT_EQ(libraryFolderPath(clip({.catalogPath = "/"})), "");
  EXPECT_EQ(libraryFolderPath(clip({.category = Category::aRoll})), "A-Roll");
}

TEST(FolderTree, PrefixPredicateKeepsToFolderBoundaries) {
  const std::vector<catalogkit::VideoAsset> clips{
      clip({.file = "/f/1.mov", .catalogPath = "Trip"}),
      clip({.file = "/f/2.mov", .catalogPath = "Trips"}),
      clip({.file = "/f/3.mov", .catalogPath = "Trip/Day 1"}),
      clip({.file = "/f/4.mov", .catalogPath = "Trip/Day 1/Harbour"}),
      clip({.file = "/f/5.mov", .catalogPath = "Tripod"}),
  };
  const FolderNode root = buildFolderTree(clips);
  // The node has an id but no children and a zero count, so the predicate has to decide from the
  // id alone.
  const auto folder = [](std::string id) { return FolderNode{std::move(id), "", {}, std::nullopt, 0}; };
  const struct {
    std::string folderID;
    std::vector<bool> passes;
  } rows[] = {
      {"Trip", {true, false, true, true, false}},
      {"Trips", {false, true, false, false, false}},
      {"Trip/Day 1", {false, false, true, true, false}},
      {"Trip/Day", {false, false, false, false, false}},
      {"root", {false, false, false, false, false}},
  };
  for (const auto& row : rows) {
    // "Trip" must accept "Trip" itself and "Trip/Day 1" but not "Trips" or "Tripod", so a bare
    // text prefix is not enough. The root passes no clip here, as its id "root" is not part of any
    // clip's folder path.
    const auto passes = folderPrefixPredicate(row.folderID == "root" ? root : folder(row.folderID));
    for (std::size_t i = 0; i < clips.size(); ++i) {
      EXPECT_EQ(passes(clips[i]), row.passes[i]) << row.folderID << " clip " << i + 1;
    }
  }
}

}  // namespace
}  // namespace vantorel::app
