/*
 * The library view model is driven directly, without a page: clips go in, and the tests read back
 * filtered, sorted and paged lists, selections, category counts, file texts and the state of the
 * preview warm-up. Lists hold pointers into the caller's clips, while selections hold ids and are
 * matched with clips only when asked for. Most tests use a model with no dependencies; the warm-up
 * test supplies a worker pool and a decoder it can hold still. The file size test works on a cache
 * shared by the whole process, so it clears that cache before and after.
 */
#include "app/library/library_view_model.h"

#include <gtest/gtest.h>

#include <QColor>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/app_theme.h"
#include "app/shell/card_image_cache.h"
#include "catalogkit/data/file_url.h"
#include "library_fixtures.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {
namespace {

using testing::clip;
using testing::ClipSpec;
using Clip = catalogkit::VideoAsset;
using Category = Clip::Category;

// Reads through the pointers in the list, so the clips they point to must still be alive and
// unmoved.
std::vector<std::string> names(const LibraryViewModel::ClipList& clips) {
  std::vector<std::string> out;
  for (const Clip* c : clips) out.push_back(catalogkit::urlLastPathComponent(c->url));
  return out;
}

class LibraryViewModelTest : public ::testing::Test {
 protected:
  // The gaps and ties are deliberate inputs for the tables below: interview has no creation date,
  // café has no duration, and harbour and interview both last 20 seconds. Trips begins with the
  // same letters as Trip but is a different folder. Changing a value here shifts the expected
  // order in several tests.
  std::vector<Clip> clips_{
      clip({.file = "/f/harbour.mov", .catalogPath = "Trip", .category = Category::bRoll,
            .summary = "Boats at DAWN", .tags = {"sea"}, .duration = 20, .createdMillis = 3000}),
      clip({.file = "/f/market.MP4", .catalogPath = "Trips", .category = Category::aRoll,
            .summary = "Stalls", .tags = {"Street Food", "crowd"}, .duration = 5, .createdMillis = 1000}),
      clip({.file = "/f/interview.mov", .catalogPath = "Trip/Day 1", .category = Category::interview,
            .summary = "A talk about the dawn boats", .duration = 20}),
      clip({.file = "/f/café.mov", .category = Category::bRoll, .summary = "Coffee",
            .tags = {"Café"}, .createdMillis = 2000}),
  };
  LibraryViewModel model_;
};

TEST_F(LibraryViewModelTest, FiltersInOrder) {
  const Uuid harbour = clips_[0].id(), market = clips_[1].id(), cafe = clips_[3].id();
  // The query is trimmed and matched as one run of text, ignoring case and accents. Harbour holds
  // both words of "dawn boats" but in the other order, so only interview matches. "cafeé" finds
  // nothing because its accent is dropped and the extra e remains. The expected lists also rely on
  // newest first being the order of a model whose sort was never set.
  const struct {
    const char* name;
    QString query;
    std::optional<Category> category;
    bool localOnly;
    std::optional<std::string> folder;
    std::vector<std::string> expected;
  } rows[] = {
      {"nothing set", "", {}, false, {}, {"harbour.mov", "café.mov", "market.MP4", "interview.mov"}},
      {"blank query", "  \n", {}, false, {}, {"harbour.mov", "café.mov", "market.MP4", "interview.mov"}},
      {"case and padding", "  DAWN ", {}, false, {}, {"harbour.mov", "interview.mov"}},
      {"two words as one text", "dawn boats", {}, false, {}, {"interview.mov"}},
      {"a tag", "street f", {}, false, {}, {"market.MP4"}},
      {"an extension", ".mp4", {}, false, {}, {"market.MP4"}},
      {"typed without its accent", "cafe", {}, false, {}, {"café.mov"}},
      {"accented", "CAFÉ", {}, false, {}, {"café.mov"}},
      {"accent as a combining mark", QString::fromUtf8("cafe\xcc\x81 "), {}, false, {}, {"café.mov"}},
      {"accents are not letters", "cafeé", {}, false, {}, {}},
      {"category", "", Category::bRoll, false, {}, {"harbour.mov", "café.mov"}},
      {"on this Mac by original or proxy", "", {}, true, {}, {"harbour.mov", "café.mov", "market.MP4"}},
      {"folder with its sub-folders, not its namesake", "", {}, false, "Trip", {"harbour.mov", "interview.mov"}},
      {"folder and query", "talk", {}, false, "Trip", {"interview.mov"}},
  };
  // Interview is in neither set, so it is the one clip that the local filter removes.
  const LibraryViewModel::IdSet proxies{market}, locals{harbour, cafe};
  // One model serves all the rows, so each pass sets all four filters; one left out would carry
  // over from the row before.
  for (const auto& row : rows) {
    model_.setDebouncedSearchQuery(row.query);
    model_.setFilterCategory(row.category);
    model_.setLocalOnly(row.localOnly);
    // Only the id is filled in, which shows that the folder filter goes by the id and not by the
    // node's title, children or count.
    model_.setSelectedFolderNode(row.folder ? std::optional(FolderNode{*row.folder, "", {}, std::nullopt, 0})
                                            : std::nullopt);
    EXPECT_EQ(names(model_.filteredAssets(clips_, proxies, locals)), row.expected) << row.name;
  }
}

TEST_F(LibraryViewModelTest, SortsStably) {
  // A missing date counts as the oldest and a missing duration as the shortest, so those clips
  // change ends when the order is turned round. Harbour and interview tie at 20 seconds and keep
  // their list order both ways, so shortest first is not simply longest first reversed.
  const struct {
    DescriptionSortOrder order;
    std::vector<std::string> expected;
  } rows[] = {
      {DescriptionSortOrder::dateNewest, {"harbour.mov", "café.mov", "market.MP4", "interview.mov"}},
      {DescriptionSortOrder::dateOldest, {"interview.mov", "market.MP4", "café.mov", "harbour.mov"}},
      {DescriptionSortOrder::durationLongest, {"harbour.mov", "interview.mov", "market.MP4", "café.mov"}},
      {DescriptionSortOrder::durationShortest, {"café.mov", "market.MP4", "harbour.mov", "interview.mov"}},
      {DescriptionSortOrder::nameAZ, {"café.mov", "harbour.mov", "interview.mov", "market.MP4"}},
      {DescriptionSortOrder::nameZA, {"market.MP4", "interview.mov", "harbour.mov", "café.mov"}},
  };
  for (const auto& row : rows) {
    model_.setSortOrder(row.order);
    EXPECT_EQ(names(model_.filteredAssets(clips_, {}, {})), row.expected) << toRaw(row.order);
  }

  // Case ignored, digits as characters.
  const std::vector<Clip> named{clip({.file = "/f/Clip2.mov"}), clip({.file = "/f/clip10.mov"}),
                                clip({.file = "/f/CLIP1.mov"})};
  // Names compare character by character: clip10 comes before Clip2 because 1 sorts before 2,
  // although 10 is the larger number.
  model_.setSortOrder(DescriptionSortOrder::nameAZ);
  EXPECT_EQ(names(model_.filteredAssets(named, {}, {})),
            (std::vector<std::string>{"CLIP1.mov", "clip10.mov", "Clip2.mov"}));
}

TEST_F(LibraryViewModelTest, PagesClampWithoutChangingThePage) {
  std::vector<Clip> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(clip({.file = "/f/" + std::to_string(i) + ".mov"}));
  // The pointers are taken only once the vector is full, since growing it would move the clips and
  // leave them dangling.
  LibraryViewModel::ClipList all;
  for (const Clip& c : thirty) all.push_back(&c);

  // Pages count from zero, and 30 clips at 28 a page make pages 0 and 1. Page 5 is therefore read
  // as page 1, which holds clips 28 and 29, while the stored page stays at 5.
  model_.setCurrentPage(5);
  const auto page = model_.pagedAssets(all, 28);
  EXPECT_EQ(names(page), (std::vector<std::string>{"28.mov", "29.mov"}));
  EXPECT_EQ(model_.currentPage(), 5);

  model_.setCurrentPage(0);
  const LibraryViewModel::ClipList first28(all.begin(), all.begin() + 28);
  EXPECT_EQ(model_.pagedAssets(first28, 28), first28);
  EXPECT_TRUE(model_.pagedAssets({}, 28).empty());
  EXPECT_EQ(LibraryViewModel::pageCount(30, 28), 2);
}

TEST_F(LibraryViewModelTest, SelectionScript) {
  std::vector<Uuid> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(Uuid::random());
  // Both ends are included, so range(2, 6) holds five ids.
  const auto range = [&](int from, int to) { return LibraryViewModel::IdSet(ids.begin() + from, ids.begin() + to + 1); };

  // Shift with no anchor: a plain click.
  model_.selectAsset(ids[4], ids, true, false);
  EXPECT_EQ(model_.librarySelectedIDs(), LibraryViewModel::IdSet{ids[4]});
  EXPECT_EQ(model_.selectionAnchorID(), ids[4]);

  model_.selectAsset(ids[2], ids, false, false);
  model_.selectAsset(ids[6], ids, true, false);
  EXPECT_EQ(model_.librarySelectedIDs(), range(2, 6));
  model_.selectAsset(ids[0], ids, true, true);  // toggle ignored on a range
  // A new range replaces the old one and still starts from the anchor at 2, so 3 to 6 drop out.
  // The anchor stays put, ready for the next range.
  EXPECT_EQ(model_.librarySelectedIDs(), range(0, 2));
  EXPECT_EQ(model_.selectionAnchorID(), ids[2]);

  // Command on a selected clip removes it and anchors there.
  model_.selectAsset(ids[1], ids, false, true);
  EXPECT_EQ(model_.librarySelectedIDs(), (LibraryViewModel::IdSet{ids[0], ids[2]}));
  EXPECT_EQ(model_.selectionAnchorID(), ids[1]);

  // The open action restores what was there before the latest select.
  model_.selectAsset(ids[7], ids, false, false);
  // The snapshot covers the anchor as well as the ids, so a later range starts where it would have
  // before the click.
  model_.restorePreTapSelection();
  EXPECT_EQ(model_.librarySelectedIDs(), (LibraryViewModel::IdSet{ids[0], ids[2]}));
  EXPECT_EQ(model_.selectionAnchorID(), ids[1]);

  // The anchor filtered out of the list: a plain click.
  model_.selectAsset(ids[5], std::vector<Uuid>(ids.begin() + 2, ids.end()), false, false);
  const std::vector<Uuid> withoutAnchor{ids[3], ids[4], ids[6]};
  model_.selectAsset(ids[6], withoutAnchor, true, false);
  EXPECT_EQ(model_.librarySelectedIDs(), LibraryViewModel::IdSet{ids[6]});

  // toggleSelection anchors without touching the snapshot.
  model_.toggleSelection(ids[3]);
  EXPECT_EQ(model_.librarySelectedIDs(), (LibraryViewModel::IdSet{ids[3], ids[6]}));
  model_.restorePreTapSelection();
  // The latest selectAsset call was the click on 6, made while only 5 was selected, so that is
  // what comes back.
  EXPECT_EQ(model_.librarySelectedIDs(), LibraryViewModel::IdSet{ids[5]});
}

// A selection may keep ids whose clips have gone: the third id matches no clip, still counts as
// selected, and is left out when the clips are looked up.
TEST_F(LibraryViewModelTest, ActionsTakeOnlyClipsStillListed) {
  std::vector<Uuid> ids{clips_[0].id(), clips_[1].id(), Uuid::random()};
  model_.selectAsset(ids[0], ids, false, false);
  model_.selectAsset(ids[2], ids, true, false);  // the third is gone from the catalog
  EXPECT_EQ(model_.librarySelectedIDs().size(), 3u);
  const std::vector<Clip> selected = model_.selectedAssets(clips_);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].id(), ids[0]);
  EXPECT_EQ(selected[1].id(), ids[1]);
}

TEST(TopCategoryCounts, LargestFirstWithThemeGradients) {
  EXPECT_TRUE(topCategoryCounts({}).empty());
  std::vector<Clip> clips;
  const std::pair<Category, int> counts[] = {
      {Category::interview, 1}, {Category::bRoll, 4}, {Category::aRoll, 3}, {Category::misc, 2}};
  for (const auto& [category, n] : counts) {
    for (int i = 0; i < n; ++i) clips.push_back(clip({.category = category}));
  }
  const auto top = topCategoryCounts(clips);
  ASSERT_EQ(top.size(), 4u);
  const std::vector<std::pair<std::string, std::int64_t>> expected{
      {"B-Roll", 4}, {"A-Roll", 3}, {"Miscellaneous", 2}, {"Interview", 1}};
  const QVariantList gradients = AppTheme::value(QStringLiteral("categoryGradients")).toList();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(top[i].name, expected[i].first);
    EXPECT_EQ(top[i].count, expected[i].second);
    // Gradients go by rank, not by category, and the third one serves every later rank, so i = 3
    // also reads index 2.
    EXPECT_EQ(top[i].gradient, gradients[static_cast<qsizetype>(std::min<std::size_t>(i, 2))].value<ThemeGradient>()) << i;
  }
  EXPECT_EQ(top[0].gradient.stops.front().second, AppTheme::color(QStringLiteral("amber")));
}

// The decoder blocks until the test lets go, which pins the first warm-up inside one clip while a
// second rebuild arrives. The new list must stop the old run; otherwise the old run would go on
// through its 200 clips and the decode count would show it.
TEST(LibraryViewModelWarmUp, ANewRebuildStopsThePreviousWarmUp) {
  namespace fs = std::filesystem;
  const fs::path previews = fs::temp_directory_path() / ("warmup_" + std::to_string(::getpid()));
  fs::create_directories(previews);
  // Both flags are declared outside the block because the decoder refers to them from pool
  // threads, which are joined when the block ends.
  std::atomic<int> decoded{0};
  std::atomic<bool> hold{true};
  {
    WorkerPool pool(2);  // outlives the model: joined after both warm-ups ended
    LibraryViewModel::Dependencies deps;
    deps.pool = &pool;
    deps.decode = [&](const fs::path&) -> std::optional<QImage> {
      // Counting comes before the wait, so the test can see that a decode has begun while it is
      // still held.
      ++decoded;
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::nullopt;  // nothing stored: without the stop every clip would decode
    };
    LibraryViewModel model(deps);
    std::vector<Clip> many;
    for (int i = 0; i < 200; ++i) {
      many.push_back(clip({.file = "/f/" + std::to_string(i) + ".mov", .previews = {"p/" + std::to_string(i) + ".jpg"}}));
    }
    model.rebuildFolderTree(many, previews);
    while (decoded == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The first warm-up is still blocked here and is released only on the next line, so a rebuild
    // that waited for it to end would hang.
    model.rebuildFolderTree({many[0]}, previews);
    hold = false;
    while (!model.warmUpFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The second list replaces the first list's previews and does not add to them.
    EXPECT_EQ(model.thumbnailCache().previewURLs().size(), 1u);
    EXPECT_EQ(model.folderTree().assetCount, 1);
  }
  // The first run ended after the clip it was decoding; the second decoded its one clip.
  EXPECT_LE(decoded.load(), 3);
  fs::remove_all(previews);
}

}  // namespace
}  // namespace vantorel::app

namespace vantorel::app {
namespace {

TEST(ClipFileInfo, SizeAndDateFallBacks) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("file_info_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "a.mov";
  // The temporary stream closes at the end of the statement, so all 1,500,000 bytes are on disk
  // before the size is read.
  std::ofstream(file) << std::string(1'500'000, 'x');
  FileSizeCache::shared().clear();

  const Clip present = clip({.file = file.string()});
  EXPECT_EQ(LibraryViewModel::formattedFileSize(present), "1.5 MB");
  fs::remove(file);
  EXPECT_EQ(LibraryViewModel::formattedFileSize(present), "1.5 MB");  // from the cache

  // A missing file shows "—" and caches nothing, so the next call reads the file again.
  const Clip later = clip({.file = (folder / "later.mov").string()});
  EXPECT_EQ(LibraryViewModel::formattedFileSize(later), "\u2014");
  std::ofstream(folder / "later.mov") << std::string(2'000'000'000 / 1000, 'x');
  EXPECT_EQ(LibraryViewModel::formattedFileSize(later), "2 MB");

  // Dates at noon UTC read the same day in every usual time zone.
  EXPECT_EQ(LibraryViewModel::displayDate(clip({.file = file.string(), .createdMillis = 1718798400000})), "2024-06-19");
  const fs::path dated = folder / "dated.mov";
  std::ofstream(dated) << "x";
  // The time is set after the write, which would otherwise move it to now, and is converted
  // because last_write_time takes the file clock. With no creation date, the text comes from this
  // time.
  fs::last_write_time(dated, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{2023} / 3 / 4}} + std::chrono::hours{12}));
  EXPECT_EQ(LibraryViewModel::displayDate(clip({.file = dated.string()})), "2023-03-04");
  // The file was removed above and the clip has no creation date, so both earlier sources fail.
  EXPECT_EQ(LibraryViewModel::displayDate(clip({.file = file.string()})), "2024-05-01");  // lastIndexed
  fs::remove_all(folder);
  FileSizeCache::shared().clear();
}

}  // namespace
}  // namespace vantorel::app
