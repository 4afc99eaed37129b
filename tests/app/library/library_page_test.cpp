/*
 * Runs the library page, its view model and the grid model together over the shared 10,000-clip
 * catalog. Setting the assets or changing the page, query or folder makes the page pick its clip
 * ids; the grid then reads those records and emits pageShown, which the tests wait for before
 * checking anything. A counting wrapper around the read shows how many rows each step costs. The
 * last two tests use the grid model alone, for deleted clips and for preview paths.
 */
#include "app/library/library_page.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

#include "app/library/card_loader.h"
#include "app/library/library_grid_model.h"
#include "app/shell/app_state.h"
#include "catalogkit/store/catalog_store.h"
#include "library_catalog_fixture.h"
#include "library_fixtures.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using catalogkit::VideoAsset;

// The 10,000-clip catalog behind a page read that counts its calls and the rows asked for.
struct CountingCatalog {
  std::filesystem::path file = testing::libraryCatalogFixture();
  // These are atomic so that the test can read them whichever thread runs the page read.
  std::atomic<int> reads{0};
  std::atomic<std::size_t> lastIds{0};
  std::atomic<std::size_t> rowsAsked{0};

  LibraryGridModel::Dependencies dependencies(const std::filesystem::path& previews) {
    LibraryGridModel::Dependencies deps;
    // The callback keeps a pointer to this struct, so the struct must outlive the grid that holds
    // the callback. The real page read is made once and kept inside it.
    deps.read = [this, read = LibraryGridModel::catalogPageRead(file)](const std::vector<Uuid>& ids) {
      ++reads;
      lastIds = ids.size();
      // lastIds holds the size of the latest read alone, while this total grows over all reads and
      // would reveal extra rows.
      rowsAsked += ids.size();
      return read(ids);
    };
    deps.readOne = LibraryGridModel::catalogClipRead(file);
    deps.previewsFolder = previews;
    return deps;
  }
};

class LibraryPageTest : public ::testing::Test {
 protected:
  LibraryPageTest()
      : grid_(catalog_.dependencies(previews())),
        page_(state_, viewModel_, grid_, previews()) {
    catalogkit::CatalogStore store(catalog_.file);
    // The spy must exist before setAssets, which sets off the first page read. The checks are
    // EXPECT because ASSERT returns from the function, which a constructor does not allow.
    QSignalSpy shown(&grid_, &LibraryGridModel::pageShown);
    state_.setAssets(store.allAssetsForLibrary());
    EXPECT_TRUE(shown.wait(60000));
    // A list this long gets its folder tree from the worker pool.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !viewModel_.folderTreePending(); }, 60000));
  }

  std::filesystem::path previews() const { return std::filesystem::path(dir_.path().toStdString()) / "Previews"; }

  void waitForPage() {
    // The spy starts after the caller's change, so call this straight after that change. If events
    // were processed in between, pageShown could pass unseen and the wait would time out.
    QSignalSpy shown(&grid_, &LibraryGridModel::pageShown);
    ASSERT_TRUE(shown.wait(60000));
  }

  // The order of these members matters. The grid's initializer uses the folder and the catalog,
  // the page refers to the state, view model and grid, and destruction runs in reverse, so the
  // page goes first.
  QTemporaryDir dir_;
  CountingCatalog catalog_;
  AppState state_;
  LibraryViewModel viewModel_;
  LibraryGridModel grid_;
  LibraryPage page_;
};

TEST_F(LibraryPageTest, PagesOfTheTenThousandClipCatalogReadOnlyTheirOwnRows) {
  EXPECT_EQ(page_.filteredCount(), 10000);
  // At 28 clips a page, 357 full pages hold 9,996 clips and the last 4 need one more.
  EXPECT_EQ(page_.pageCount(), 358);
  EXPECT_EQ(grid_.count(), 28);
  EXPECT_EQ(catalog_.reads.load(), 1);
  // The grid's records are the page's clips, in the page's order, with all their previews.
  for (int row = 0; row < grid_.count(); ++row) {
    EXPECT_EQ(grid_.records()[static_cast<std::size_t>(row)].id(), page_.pageIDs()[static_cast<std::size_t>(row)]);
    // The list given to AppState carries one preview per clip, so two paths here prove that the
    // record came from the page's own read.
    EXPECT_EQ(grid_.data(grid_.index(row), LibraryGridModel::FramePathsRole).toStringList().size(), 2);
  }

  // Pages count from 0, so 357 is the last one.
  viewModel_.setCurrentPage(357);
  waitForPage();
  EXPECT_EQ(catalog_.reads.load(), 2);
  EXPECT_EQ(catalog_.lastIds.load(), 10000u % 28u);
  EXPECT_EQ(grid_.count(), 4);
  EXPECT_EQ(catalog_.rowsAsked.load(), 28u + 4u);
  page_.nextPage();  // past the end: nothing to read
  // Gives a wrongly started read the chance to show before the count is checked again.
  QCoreApplication::processEvents();
  EXPECT_EQ(catalog_.reads.load(), 2);
}

TEST_F(LibraryPageTest, AQueryAndAFolderNarrowTheGridAndStartAtPageOne) {
  // Starting away from the first page makes the later check for page 0 meaningful.
  viewModel_.setCurrentPage(3);
  waitForPage();
  viewModel_.setDebouncedSearchQuery("harbour");
  waitForPage();
  const int narrowed = page_.filteredCount();
  EXPECT_GT(narrowed, 0);
  EXPECT_LT(narrowed, 10000);
  EXPECT_EQ(page_.shownPage(), 0);
  for (const VideoAsset& clip : grid_.records()) {
    // A match may come from a tag alone: clip 9 has "harbour" as a tag through word(12), but not
    // in its summary.
    const bool inTags = std::any_of(clip.insights.tags.begin(), clip.insights.tags.end(),
                                    [](const std::string& t) { return t.find("harbour") != std::string::npos; });
    EXPECT_TRUE(clip.insights.summary.find("harbour") != std::string::npos || inTags) << clip.insights.summary;
  }

  viewModel_.setDebouncedSearchQuery("");
  waitForPage();
  // This points into the view model's tree and is used again after the selection, so it is good
  // only while that tree stays in place.
  const FolderNode* trip = nullptr;
  for (const FolderNode& child : viewModel_.folderTree().children) {
    if (child.id == "Trip 3") trip = &child;
  }
  ASSERT_TRUE(trip);
  viewModel_.setSelectedFolderNode(*trip);
  waitForPage();
  // The folder's count includes the clips in its "Day" subfolders, and selecting it must filter to
  // the same number.
  EXPECT_EQ(page_.filteredCount(), trip->assetCount);
  for (const VideoAsset& clip : grid_.records()) EXPECT_TRUE(clip.catalogRelativePath->starts_with("Trip 3/"));
}

TEST_F(LibraryPageTest, SelectionAndProxyFlagsFollowTheState) {
  const QString first = QString::fromStdString(page_.pageIDs()[0].toString());
  const QString third = QString::fromStdString(page_.pageIDs()[2].toString());
  page_.select(first, Qt::NoModifier);
  page_.select(third, Qt::ShiftModifier);
  EXPECT_EQ(viewModel_.librarySelectedIDs().size(), 3u);
  // Row 3 is included to show that the Shift range stops at the third clip.
  for (int row = 0; row < 4; ++row) EXPECT_EQ(grid_.data(grid_.index(row), LibraryGridModel::IsSelectedRole).toBool(), row < 3);
  // Clip 1 has just a proxy, clip 2 has a proxy and its original, and clip 0 has neither. Only
  // clip 1 may show the flag, since a local original overrides the proxy.
  state_.setProxyClipIDs({page_.pageIDs()[1], page_.pageIDs()[2]});
  state_.setLocalOriginalIDs({page_.pageIDs()[2]});
  EXPECT_FALSE(grid_.data(grid_.index(0), LibraryGridModel::HasProxyRole).toBool());
  EXPECT_TRUE(grid_.data(grid_.index(1), LibraryGridModel::HasProxyRole).toBool());
  EXPECT_FALSE(grid_.data(grid_.index(2), LibraryGridModel::HasProxyRole).toBool()) << "the original is here";
}

// Clips deleted by sync after the clip list was read.
TEST(LibraryGridModel, APageReadDropsGoneClipsAndOpeningAGoneClipSaysSo) {
  QTemporaryDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "catalog.sqlite";
  testing::writeGeneratedCatalog(file, 6);
  catalogkit::CatalogStore store(file);
  // The ids are collected before the deletions, so the grid is asked for six clips of which two
  // are gone.
  std::vector<VideoAsset> clips = store.allAssetsForLibrary();
  std::vector<Uuid> ids;
  for (const VideoAsset& clip : clips) ids.push_back(clip.id());
  store.softDeleteAsset(ids[1], 100);
  store.softDeleteAsset(ids[4], 100);

  LibraryGridModel::Dependencies deps;
  deps.read = LibraryGridModel::catalogPageRead(file);
  deps.readOne = LibraryGridModel::catalogClipRead(file);
  deps.previewsFolder = std::filesystem::path(dir.path().toStdString()) / "Previews";
  LibraryGridModel grid(deps);
  QSignalSpy shown(&grid, &LibraryGridModel::pageShown);
  grid.showPage(ids);
  ASSERT_TRUE(shown.wait(10000));
  ASSERT_EQ(grid.count(), 4);
  EXPECT_EQ(grid.records()[0].id(), ids[0]);
  EXPECT_EQ(grid.records()[1].id(), ids[2]);
  // Ids 0, 2, 3 and 5 remain in the order asked for, so the fourth record is the sixth id.
  EXPECT_EQ(grid.records()[3].id(), ids[5]);

  QSignalSpy missing(&grid, &LibraryGridModel::clipMissing);
  QSignalSpy opened(&grid, &LibraryGridModel::clipOpened);
  grid.openClip(QString::fromStdString(ids[0].toString()));
  ASSERT_TRUE(opened.wait(10000));
  grid.openClip(QString::fromStdString(ids[4].toString()));
  ASSERT_TRUE(missing.wait(10000));
  EXPECT_EQ(missing[0][0].toString(), QString("This clip is no longer in the library."));
}

TEST(LibraryGridModel, FramePathsStayInsideThePreviewsFolder) {
  // The entry that climbs out with ".." and the absolute one are both left out, without leaving
  // gaps in the result. The flag in the second call cuts the result to the first path.
  VideoAsset clip = testing::clip({.previews = {"a/0.jpg", "../outside.jpg", "/etc/passwd", "a/1.jpg", "a/2.jpg", "a/3.jpg"}});
  const QStringList paths = LibraryGridModel::framePaths(clip, "/lib/Previews", false);
  EXPECT_EQ(paths, (QStringList{"/lib/Previews/a/0.jpg", "/lib/Previews/a/1.jpg"}));
  EXPECT_EQ(LibraryGridModel::framePaths(clip, "/lib/Previews", true), QStringList{"/lib/Previews/a/0.jpg"});
}

}  // namespace
}  // namespace vantorel::app
