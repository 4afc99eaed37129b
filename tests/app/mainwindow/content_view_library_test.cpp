/*
 * Drives a main window through its launch read, paging, grid selection, toolbar and detail
 * overlay, and checks what the page state and view models report. Tests that need their own
 * answers replace the window's environment functions while it is built, then call the view or
 * change the app state. Launch and detail reads finish later, so those tests poll with waitFor
 * before they check. The fakes are shared with the reading code, so they guard their answers with
 * a mutex and are either declared before the window or held by a shared pointer.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "app/detail/detail_overlay_host.h"
#include "app/library/clip_file_info.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/mainwindow/library_page_state.h"
#include "app/shell/card_image_cache.h"
#include "library/library_catalog_fixture.h"
#include "library/library_fixtures.h"
#include "main_window_fixture.h"
#include "player/wait_for.h"

namespace vantorel::app::testing {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;

// Even indexes become b-roll and odd ones a-roll, so three clips give b, a, b. Each clip is one
// second older than the one before it, which gives the list distinct dates.
std::vector<VideoAsset> clips(int count, const std::string& folder = "/footage/a") {
  std::vector<VideoAsset> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(clip({.file = folder + "/clip" + std::to_string(i) + ".mov",
                        .category = i % 2 ? VideoAsset::Category::aRoll : VideoAsset::Category::bRoll,
                        .createdMillis = 1714564800000 - i * 1000}));
  }
  return out;
}

// What the launch reads, counted; the test sets the answers.
struct LaunchFakes {
  // The counters are atomic so that a test can poll them without the mutex; the answer fields need
  // it once the window may be reading.
  std::atomic<int> reads{0};
  std::atomic<int> pendingReads{0};
  std::mutex mutex;
  std::vector<VideoAsset> answer;
  bool fail = false;
  std::int64_t pending = 0;
  bool pendingFails = false;

  // The installed functions hold a bare pointer to this object, so it has to outlive the window.
  // Tests declare it first, and locals are destroyed in reverse order.
  MainWindow::Customize customize() {
    return [this](ContentView::Environment& e) {
      e.readCatalog = [this]() -> std::vector<VideoAsset> {
        // Counted before the lock and the throw, so a failed read counts too, and a count of 1
        // means only that the read has begun.
        ++reads;
        std::lock_guard lock(mutex);
        if (fail) throw std::runtime_error("unable to open database file");
        return answer;
      };
      e.pendingVideoCount = [this](const fs::path&) -> std::int64_t {
        ++pendingReads;
        std::lock_guard lock(mutex);
        if (pendingFails) throw std::runtime_error("no task table");
        return pending;
      };
    };
  }
};

// --- Launch loading

TEST(LaunchLoading, ASeededCatalogGivesItsClipsTheFirstClipsFolderAndThePendingCount) {
  LaunchFakes fakes;
  fakes.pending = 3;
  MainWindow w(true, true, {}, [&fakes](ContentView::Environment& e) {
    // The fakes go in first and the catalog read is then emptied, so only the pending count of 3
    // is faked here.
    fakes.customize()(e);
    e.readCatalog = {};  // the real key read of the window's catalog
  });
  writeGeneratedCatalog(w.folder / "catalog.sqlite3", 40);
  EXPECT_FALSE(w.view->hasPrewarmedSearchModels());

  w.view->loadCatalogAtLaunch();
  ASSERT_TRUE(waitFor([&] { return w.state.assets().size() == 40 && !w.view->isLoadingCatalog(); }));
  const fs::path firstFolder = clipFilePath(w.state.assets().front())->parent_path();
  EXPECT_EQ(w.view->selectedFolder(), firstFolder) << "the first clip's folder, not a common parent";
  EXPECT_EQ(w.view->selectedFolderPath().toStdString(), firstFolder.string());
  ASSERT_TRUE(waitFor([&] { return w.state.pendingRecoveryCount() == 3; }));
  EXPECT_TRUE(w.view->hasPrewarmedSearchModels());
  EXPECT_EQ(w.view->libraryPage().filteredCount(), 40);
  EXPECT_FALSE(w.view->libraryViewModel().folderTree().children.empty()) << "the folder tree follows the list";
}

TEST(LaunchLoading, ASecondShowingReadsNothingAndARestoredFolderIsKept) {
  LaunchFakes fakes;
  fakes.answer = clips(5);
  MainWindow w(true, true, {}, fakes.customize());
  // A folder set before the launch plays the part of a restored one; the load takes the first
  // clip's folder only when none is set.
  w.view->setSelectedFolder(fs::path("/restored/folder"));

  w.view->loadCatalogAtLaunch();
  ASSERT_TRUE(waitFor([&] { return w.state.assets().size() == 5 && fakes.pendingReads == 1; }));
  EXPECT_EQ(w.view->selectedFolder(), fs::path("/restored/folder"));

  w.view->loadCatalogAtLaunch();
  EXPECT_TRUE(waitFor([&] { return fakes.reads.load() == 1; }));
  EXPECT_EQ(fakes.pendingReads.load(), 1);
}

TEST(LaunchLoading, AnOpenFailureShowsItsTextAndIsTriedAgainOnTheNextShowing) {
  LaunchFakes fakes;
  fakes.fail = true;
  MainWindow w(true, true, {}, fakes.customize());
  w.view->loadCatalogAtLaunch();
  ASSERT_TRUE(waitFor([&] { return w.state.errorMessage().has_value(); }));
  EXPECT_EQ(w.state.errorMessage()->toStdString(), "unable to open database file");
  EXPECT_TRUE(w.state.assets().empty());
  EXPECT_FALSE(w.view->selectedFolder().has_value());
  EXPECT_EQ(fakes.pendingReads.load(), 0) << "nothing after the failed read";

  {
    // The answers change under the lock, and the block frees it before the next load because the
    // reader takes the same mutex. A failed launch does not count as done, so the same call reads
    // again and the count reaches 2.
    std::lock_guard lock(fakes.mutex);
    fakes.fail = false;
    fakes.answer = clips(2);
  }
  w.view->loadCatalogAtLaunch();
  ASSERT_TRUE(waitFor([&] { return w.state.assets().size() == 2; }));
  EXPECT_EQ(fakes.reads.load(), 2);
}

// Starting from 7, an answer of 0 and a thrown error must both leave 7 standing. The first pass
// answers 0 because pending keeps its default; the second throws.
TEST(LaunchLoading, APendingCountOfZeroOrAFailedCountKeepsAPositiveOne) {
  for (const bool failing : {false, true}) {
    LaunchFakes fakes;
    fakes.answer = clips(1);
    fakes.pendingFails = failing;
    MainWindow w(true, true, {}, fakes.customize());
    w.state.setPendingRecoveryCount(7);
    w.view->loadCatalogAtLaunch();
    ASSERT_TRUE(waitFor([&] { return fakes.pendingReads == 1 && !w.view->isLoadingCatalog(); }));
    // The counter rises before the answer is delivered, so the window gets time to apply that
    // answer before the check.
    w.settle();
    EXPECT_EQ(w.state.pendingRecoveryCount(), 7) << (failing ? "failed count" : "count of 0");
  }
}

TEST(LaunchLoading, AnEmptyCatalogChoosesNoFolderAndLeavesThePrewarmFlag) {
  LaunchFakes fakes;
  MainWindow w(true, true, {}, fakes.customize());
  w.view->loadCatalogAtLaunch();
  ASSERT_TRUE(waitFor([&] { return fakes.pendingReads == 1; }));
  EXPECT_FALSE(w.view->selectedFolder().has_value());
  EXPECT_FALSE(w.view->hasPrewarmedSearchModels());
}

TEST(LaunchLoading, ASyncPassRefreshesBothClipSetsWithoutReloadingTheList) {
  LaunchFakes fakes;
  fakes.answer = clips(3);
  MainWindow w(true, true, {}, fakes.customize());
  w.view->loadCatalogAtLaunch();
  ASSERT_TRUE(waitFor([&] { return w.state.assets().size() == 3; }));
  // The launch may send these two signals itself, so its work is allowed to run out before the
  // spies attach.
  w.settle();
  QSignalSpy proxies(&w.state, &AppState::proxyClipIDsChanged);
  QSignalSpy locals(&w.state, &AppState::localOriginalIDsChanged);
  w.view->refreshClipIDsAfterSync();
  ASSERT_TRUE(waitFor([&] { return proxies.count() >= 1 && locals.count() >= 1; }));
  EXPECT_EQ(fakes.reads.load(), 1);
}

TEST(LaunchLoading, TheSizePrefillSkipsCachedAndUnreadableFilesAndStopsWhenAsked) {
  // The size cache is shared by the whole process, so a random folder name keeps entries of other
  // tests from matching these paths.
  const std::string base = "/prefill/" + Uuid::random().toString();
  const std::vector<VideoAsset> list = clips(3, base);
  const fs::path cached = *clipFilePath(list[0]);
  const fs::path missing = *clipFilePath(list[1]);
  const fs::path present = *clipFilePath(list[2]);
  FileSizeCache::shared().store(cached, "9 MB");
  std::vector<fs::path> asked;
  const auto size = [&](const fs::path& file) -> std::optional<std::uintmax_t> {
    asked.push_back(file);
    if (file == missing) return std::nullopt;
    return 3'500'000'000ull;
  };
  std::atomic<bool> stop{false};
  ContentView::prefillFileSizes(list, size, stop);
  EXPECT_EQ(asked, (std::vector<fs::path>{missing, present})) << "a cached size is not read again";
  EXPECT_EQ(FileSizeCache::shared().lookup(cached), "9 MB");
  EXPECT_FALSE(FileSizeCache::shared().lookup(missing).has_value());
  EXPECT_TRUE(FileSizeCache::shared().lookup(present).has_value());

  asked.clear();
  stop = true;
  // This folder has no cached sizes, so an empty list of questions can only come from the stop
  // flag and not from cache hits.
  ContentView::prefillFileSizes(clips(3, base + "/stopped"), size, stop);
  EXPECT_TRUE(asked.empty()) << "a quit stops the fill";
}

// --- Paging

// Sets the window's height (taken on the next turn) and the grid's width.
void measure(MainWindow& w, double width, double height) {
  w.view->windowAppeared(height);
  // The height lands on a later turn, so it is waited for before the width is set. A failed ASSERT
  // leaves only this helper, not the calling test; several callers assert the page size
  // afterwards.
  ASSERT_TRUE(waitFor([&] { return w.view->windowHeight() == height; }));
  w.view->updateGridWidth(width);
}

TEST(LibraryPaging, ThePageSizeFollowsTheGridWidthAndTheWindowHeight) {
  struct Case {
    double width, height;
    int expected;
  };
  // Later tests reuse two of these sizes: 1000 by 900 for 6 clips a page and 1920 by 1200 for 18.
  // Even a 300 by 300 window still pages by 4.
  const Case cases[] = {{1000, 900, 6}, {1920, 1200, 18}, {2560, 1440, 36}, {300, 300, 4}};
  for (const Case& c : cases) {
    MainWindow w;
    measure(w, c.width, c.height);
    EXPECT_EQ(w.view->pageSize(), c.expected) << c.width << " x " << c.height;
    EXPECT_EQ(w.view->libraryPage().pageSize(), c.expected) << "the grid is fed the page size";
  }
  // A width or a height of 200 or below is not used, even when the other side is large, so the
  // page size stays at its first value of 28.
  const Case unchanged[] = {{200, 900, 28}, {1000, 200, 28}, {150, 150, 28}};
  for (const Case& c : unchanged) {
    MainWindow w;
    measure(w, c.width, c.height);
    EXPECT_EQ(w.view->pageSize(), ContentView::kInitialPageSize) << c.width << " x " << c.height;
  }
}

TEST(LibraryPaging, ThePageSizeIsFrozenWhileResizingAndTakenWhenTheResizeEnds) {
  MainWindow w;
  measure(w, 1000, 900);
  ASSERT_EQ(w.view->pageSize(), 6);
  // This call marks the window as being resized, so the new width of 1920 does not change the page
  // size of 6 yet. Once the settle timer has run, the new width and height are applied together
  // and give 18.
  w.view->windowResized(1200);
  w.view->updateGridWidth(1920);
  w.settle();
  EXPECT_EQ(w.view->pageSize(), 6);
  w.runTimers(ContentView::kLiveResizeSettle);
  ASSERT_TRUE(waitFor([&] { return w.view->pageSize() == 18; }));
}

TEST(LibraryPaging, TheBarReadsTheClampedPageAndPreviousStepsDownFromTheRawOne) {
  MainWindow w;
  LibraryPageState& bar = w.view->libraryState();
  LibraryViewModel& library = w.view->libraryViewModel();
  EXPECT_EQ(bar.showingText(), QString::fromUtf8("Showing 0–0 of 0"));
  EXPECT_EQ(bar.pageText(), "Page 1 of 1");
  EXPECT_FALSE(bar.canGoPrevious());
  EXPECT_FALSE(bar.canGoNext());

  w.state.setAssets(clips(29));
  // At 28 a page, 29 clips need two pages. The second holds a single clip, hence a range that
  // starts and ends at 29.
  EXPECT_EQ(bar.showingText(), QString::fromUtf8("Showing 1–28 of 29"));
  bar.nextPage();
  EXPECT_EQ(bar.showingText(), QString::fromUtf8("Showing 29–29 of 29"));
  EXPECT_EQ(bar.pageText(), "Page 2 of 2");
  EXPECT_FALSE(bar.canGoNext());

  w.state.setAssets(clips(36));
  measure(w, 1000, 900);
  ASSERT_EQ(w.view->pageSize(), 6);
  library.setCurrentPage(5);
  EXPECT_EQ(bar.pageText(), "Page 6 of 6");
  w.view->updateGridWidth(1920);
  w.view->windowAppeared(1200);
  ASSERT_TRUE(waitFor([&] { return w.view->pageSize() == 18; }));
  // Index 5 was the last of six pages of 6. With 18 a page only two pages remain, so the bar shows
  // the stored 5 as page 2, clips 19 to 36.
  EXPECT_EQ(library.currentPage(), 5) << "a size change keeps the page";
  EXPECT_EQ(bar.pageText(), "Page 2 of 2");
  EXPECT_EQ(bar.showingText(), QString::fromUtf8("Showing 19–36 of 36"));
  EXPECT_FALSE(bar.canGoNext());
  EXPECT_TRUE(bar.canGoPrevious());
  // Next does nothing on the last shown page and leaves the stored index at 5. Previous takes 5 to
  // 4, which still reads as page 2, and four more steps reach 0.
  bar.nextPage();
  EXPECT_EQ(library.currentPage(), 5);
  bar.previousPage();
  EXPECT_EQ(library.currentPage(), 4);
  EXPECT_EQ(bar.pageText(), "Page 2 of 2");
  for (int i = 0; i < 4; ++i) bar.previousPage();
  EXPECT_EQ(library.currentPage(), 0);
  EXPECT_EQ(bar.pageText(), "Page 1 of 2");
  EXPECT_FALSE(bar.canGoPrevious());
  bar.previousPage();
  EXPECT_EQ(library.currentPage(), 0);
}

TEST(LibraryPaging, DigitsAreWrittenWithoutGrouping) {
  MainWindow w;
  w.state.setAssets(clips(1234));
  EXPECT_EQ(w.view->libraryState().showingText(), QString::fromUtf8("Showing 1–28 of 1234"));
  EXPECT_EQ(w.view->libraryState().subtitle(), "1234 videos analyzed and indexed");
}

// --- Grid

TEST(LibraryGrid, EachObserverReturnsToTheFirstPageAndASameCountReloadDoesNot) {
  MainWindow w;
  LibraryViewModel& library = w.view->libraryViewModel();
  std::vector<VideoAsset> list = clips(100);
  w.state.setAssets(list);
  FolderNode folder;
  folder.id = "footage";
  folder.title = "footage";
  // The changes pile up from one entry to the next, but each starts again at page 2, so each has
  // to bring the page back to 0 by itself. The last one goes from 100 clips to 80, a change in
  // count.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"category", [&] { library.setFilterCategory(VideoAsset::Category::aRoll); }},
      {"sort order", [&] { library.setSortOrder(DescriptionSortOrder::nameAZ); }},
      {"on this Mac", [&] { library.setLocalOnly(true); }},
      {"folder", [&] { library.setSelectedFolderNode(folder); }},
      {"clip count", [&] { w.state.setAssets(clips(80)); }},
  };
  for (const auto& [name, change] : changes) {
    library.setCurrentPage(2);
    change();
    EXPECT_EQ(library.currentPage(), 0) << name;
  }
  // The filters are cleared before page 1 is set, because changing them returns to the first page
  // too.
  library.setFilterCategory(std::nullopt);
  library.setLocalOnly(false);
  library.setSelectedFolderNode(std::nullopt);
  library.setCurrentPage(1);
  w.state.setAssets(clips(80));
  EXPECT_EQ(library.currentPage(), 1) << "a reload of the same count keeps the page";
  measure(w, 1000, 900);
  EXPECT_EQ(library.currentPage(), 1) << "a page size change keeps the page";
}

TEST(LibraryGrid, ShiftClickRangesRunAcrossPagesAndADoubleClickKeepsTheOldSelection) {
  MainWindow w;
  LibraryViewModel& library = w.view->libraryViewModel();
  LibraryPageState& page = w.view->libraryState();
  w.state.setAssets(clips(36));
  measure(w, 1000, 900);
  ASSERT_EQ(w.view->pageSize(), 6);
  // This is a copy, so the order stays fixed for the whole test. At 6 a page, indexes 0 to 5 are
  // page 1 and 12 to 17 are page 3.
  const std::vector<Uuid> order = w.view->libraryPage().filteredIDs();
  const auto text = [](const Uuid& id) { return QString::fromStdString(id.toString()); };

  page.select(text(order[2]), Qt::NoModifier);  // page 1
  library.setCurrentPage(2);
  page.select(text(order[14]), Qt::ShiftModifier);  // page 3
  // The range runs over the whole filtered list from the plain click at 2 to the shift click at
  // 14, both included, which makes 13 clips. The end iterator at 15 is exclusive.
  EXPECT_EQ(library.librarySelectedIDs(), LibraryViewModel::IdSet(order.begin() + 2, order.begin() + 15))
      << "page 2 is taken too";
  page.select(text(order[20]), Qt::ControlModifier);
  EXPECT_EQ(library.librarySelectedIDs().size(), 14u);
  page.select(text(order[20]), Qt::AltModifier | Qt::ControlModifier);
  EXPECT_EQ(library.librarySelectedIDs().size(), 13u) << "the other modifiers are ignored";

  // The first click of a double click replaces the selection with clip 30 alone. Opening the clip
  // then has to bring back the 13 clips selected before, so the replaced selection must be
  // remembered until then.
  const LibraryViewModel::IdSet before = library.librarySelectedIDs();
  page.select(text(order[30]), Qt::NoModifier);  // the double click's first click
  page.open(text(order[30]));
  EXPECT_EQ(library.librarySelectedIDs(), before);
  EXPECT_EQ(w.view->detailHost().selectedAsset(), text(order[30]));
  ASSERT_TRUE(w.view->selectedAsset().has_value());
  EXPECT_EQ(w.view->selectedAsset()->id(), order[30]);
}

TEST(LibraryGrid, ClearFiltersIsOfferedOnlyForACategoryOrAQueryAndClearsOnlyThose) {
  MainWindow w;
  LibraryViewModel& library = w.view->libraryViewModel();
  LibraryPageState& page = w.view->libraryState();
  FolderNode folder;
  folder.id = "elsewhere";
  folder.title = "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> set;
    bool offered;
  };
  // No clips are loaded, so the page is empty in every case and only the kind of filter decides
  // whether the button is offered.
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"on this Mac", [&] { library.setLocalOnly(true); }, false},
      {"folder", [&] { library.setSelectedFolderNode(folder); }, false},
      {"category", [&] { library.setFilterCategory(VideoAsset::Category::interview); }, true},
      {"query", [&] { library.setDebouncedSearchQuery("nothing matches this"); }, true},
  };
  for (const Case& c : cases) {
    library.setLocalOnly(false);
    library.setSelectedFolderNode(std::nullopt);
    library.setFilterCategory(std::nullopt);
    library.setDebouncedSearchQuery("");
    c.set();
    EXPECT_TRUE(page.isEmpty()) << c.name;
    EXPECT_EQ(page.showClearFilters(), c.offered) << c.name;
  }
  library.setSortOrder(DescriptionSortOrder::nameAZ);
  library.setLocalOnly(true);
  library.setSelectedFolderNode(folder);
  library.setFilterCategory(VideoAsset::Category::interview);
  library.setDebouncedSearchQuery("harbour");
  // All five settings are on at this point. Clearing drops the category and the query, and leaves
  // the sort order, the folder and the local switch as they were.
  page.clearFilters();
  EXPECT_FALSE(library.filterCategory().has_value());
  EXPECT_TRUE(library.debouncedSearchQuery().isEmpty());
  EXPECT_TRUE(library.localOnly());
  EXPECT_TRUE(library.selectedFolderNode().has_value());
  EXPECT_EQ(library.sortOrder(), DescriptionSortOrder::nameAZ);
}

// --- Header and toolbar

TEST(LibraryToolbar, ItemsFollowTheSelectionTheSignInAndTheKey) {
  struct Case {
    int selected;
    bool signedIn, key;
    bool drag, share, uncheck;
  };
  // Dragging needs two or more selected clips and no account. Sharing needs at least one selected
  // clip, a sign-in and a key together, so a sign-in without a key does not offer it. Unchecking
  // needs at least one selected clip.
  const Case cases[] = {
      {0, false, false, false, false, false}, {0, true, true, false, false, false},
      {1, false, false, false, false, true},  {1, true, false, false, false, true},
      {1, true, true, false, true, true},     {2, false, false, true, false, true},
      {2, true, false, true, false, true},    {2, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    MainWindow w;
    w.state.setAssets(clips(4));
    if (c.signedIn) w.account.signIn("user-1", c.key);
    LibraryPageState& page = w.view->libraryState();
    const std::vector<Uuid>& order = w.view->libraryPage().filteredIDs();
    for (int i = 0; i < c.selected; ++i) w.view->libraryViewModel().toggleSelection(order[static_cast<std::size_t>(i)]);
    const std::string name = std::to_string(c.selected) + " selected, signed in " + std::to_string(c.signedIn) +
                             ", key " + std::to_string(c.key);
    EXPECT_EQ(page.showDrag(), c.drag) << name;
    EXPECT_EQ(page.showShare(), c.share) << name;
    EXPECT_EQ(page.uncheckAllEnabled(), c.uncheck) << name;
    EXPECT_TRUE(page.selectAllEnabled()) << name;
  }
  MainWindow empty;
  EXPECT_FALSE(empty.view->libraryState().selectAllEnabled()) << "nothing listed";
}

TEST(LibraryToolbar, AHiddenSelectedClipCountsInTheLabelsButIsNeitherDraggedNorShared) {
  MainWindow w;
  w.account.signIn("user-1", true);
  std::vector<VideoAsset> list = clips(3);  // b-roll, a-roll, b-roll
  w.state.setAssets(list);
  LibraryViewModel& library = w.view->libraryViewModel();
  LibraryPageState& page = w.view->libraryState();
  // All three clips are selected first and the a-roll one is hidden afterwards. The labels keep
  // saying 3, while the files and the share sheet hold the two b-roll clips still listed.
  page.selectAllListed();
  library.setFilterCategory(VideoAsset::Category::bRoll);
  EXPECT_EQ(page.dragLabel(), "Drag 3 to NLE");
  EXPECT_EQ(page.shareLabel(), "Share 3");
  const std::vector<Uuid>& listed = w.view->libraryPage().filteredIDs();
  ASSERT_EQ(listed.size(), 2u);
  QList<QUrl> expected;
  for (const Uuid& id : listed) {
    for (const VideoAsset& c : list) {
      if (c.id() == id) expected.push_back(QUrl::fromLocalFile(QString::fromStdString(clipFilePath(c)->string())));
    }
  }
  EXPECT_EQ(page.selectedURLs(), expected) << "the listed clips' files, in list order";
  for (const QUrl& url : page.selectedURLs()) EXPECT_EQ(url.scheme(), "file");

  page.shareSelection();
  ASSERT_TRUE(w.view->shareSheetPayload().has_value());
  const auto& shared = w.view->shareSheetPayload()->assets;
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].id(), listed[0]);
  EXPECT_EQ(shared[1].id(), listed[1]);
  EXPECT_FALSE(w.view->shareSheetPayload()->presetFolder.has_value());

  // "Select all" adds the listed clips and keeps the hidden one.
  library.setLibrarySelectedIDs({list[1].id()});
  // Clip 1 is the hidden a-roll clip, so the selection grows from 1 to 3. Select all is then off
  // because both listed clips are already selected.
  page.selectAllListed();
  EXPECT_EQ(library.librarySelectedIDs().size(), 3u);
  EXPECT_FALSE(page.selectAllEnabled());
  page.uncheckAll();
  EXPECT_TRUE(library.librarySelectedIDs().empty());
}

TEST(LibraryToolbar, TheFolderBadgeTakesTheFoldersOwnEntryElseTheLibrarysCount) {
  MainWindow w;
  w.account.signIn("user-1", true);
  w.view->refreshSharingState();
  // Signing in and the explicit call may leave more than one refresh open. The older ones are
  // finished with empty answers, so the newest carries the counts checked below.
  ASSERT_TRUE(waitFor([&] { return w.sharing && !w.sharing->refreshes.empty(); }));
  while (w.sharing->refreshes.size() > 1) w.sharing->finishOldest({});
  w.sharing->finishOldest({{{"zero", 0}, {"two", 2}}, 5});
  ASSERT_TRUE(waitFor([&] { return w.view->libraryShareCount() == 5; }));
  LibraryPageState& page = w.view->libraryState();
  LibraryViewModel& library = w.view->libraryViewModel();
  EXPECT_FALSE(page.hasFolderFilter());
  struct Case {
    const char* id;
    int count;
    const char* help;
  };
  // The folder called zero has an entry of 0, and that 0 wins over the library's 5. A folder
  // without an entry, such as other, falls back to 5.
  const Case cases[] = {{"zero", 0, "Shared with 0 people"}, {"two", 2, "Shared with 2 people"},
                        {"other", 5, "Shared with 5 people"}};
  for (const Case& c : cases) {
    FolderNode node;
    node.id = c.id;
    node.title = c.id;
    library.setSelectedFolderNode(node);
    EXPECT_TRUE(page.hasFolderFilter());
    EXPECT_EQ(page.folderSharedCount(), c.count) << c.id;
    EXPECT_EQ(page.folderSharedHelp().toStdString(), c.help) << c.id;
  }
  page.clearFolderFilter();
  EXPECT_FALSE(library.selectedFolderNode().has_value());
}

TEST(LibraryToolbar, TheWarningRowOffersDetailsOnlyWithFailedTasksAndClosesItself) {
  MainWindow w;
  LibraryPageState& page = w.view->libraryState();
  w.state.setWarningMessage(QString("2 clips failed"));
  // The warning is set with no failed task behind it, so the row has no details to offer.
  EXPECT_FALSE(page.showWarningDetails());
  QSignalSpy failures(&page, &LibraryPageState::failuresRequested);
  page.showFailures();
  EXPECT_EQ(failures.count(), 1);
  page.dismissWarning();
  EXPECT_FALSE(w.state.warningMessage().has_value());
}

// --- Detail overlay

// Full records by id, each read counted; a read of `held` waits until it is let go.
struct FullReads {
  std::mutex mutex;
  std::condition_variable released;
  std::optional<Uuid> held;
  std::map<std::string, int> reads;
  std::set<Uuid> deleted;

  // The returned function owns its copy of the catalog but keeps a bare pointer to this object, so
  // whoever stores it must also keep the object alive.
  std::function<std::optional<VideoAsset>(const Uuid&)> read(std::vector<VideoAsset> catalog) {
    return [this, catalog = std::move(catalog)](const Uuid& id) -> std::optional<VideoAsset> {
      std::unique_lock lock(mutex);
      // Counted before the wait, so a test can see that a held read has begun.
      ++reads[id.toString()];
      // Waiting gives up the mutex, so count, release and reads of other clips still get through.
      // An empty held differs from any id, so nothing waits by default.
      released.wait(lock, [&] { return held != id; });
      if (deleted.count(id)) return std::nullopt;
      for (VideoAsset c : catalog) {
        if (c.id() != id) continue;
        c.insights.scenes = {{0, 2, "Opening", "The full record", {}, {}}};
        return c;
      }
      return std::nullopt;
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held.reset();
    }
    released.notify_all();
  }
  int count(const Uuid& id) {
    std::lock_guard lock(mutex);
    return reads[id.toString()];
  }
};

TEST(DetailOverlay, TheFullRecordReplacesTheLightOneUnlessTheRowIsGone) {
  const std::vector<VideoAsset> list = clips(3);
  auto reads = std::make_shared<FullReads>();
  reads->deleted.insert(list[1].id());
  // The lambda holds the shared pointer besides the function, since the function alone has only a
  // bare pointer and a late read could outlast the test.
  MainWindow w(true, true, {}, [&](ContentView::Environment& e) { e.readFullAsset = [reads, f = reads->read(list)](const Uuid& id) { return f(id); }; });
  w.state.setAssets(list);
  const auto text = [](const VideoAsset& c) { return QString::fromStdString(c.id().toString()); };

  w.view->openDetail(text(list[0]), 12.5);
  ASSERT_TRUE(waitFor([&] { return w.view->fullDetailAsset().has_value(); }));
  EXPECT_EQ(w.view->fullDetailAsset()->insights.scenes.size(), 1u);
  EXPECT_TRUE(w.view->selectedAsset()->insights.scenes.empty()) << "the selected record stays the light one";
  EXPECT_EQ(w.view->detailSeekTime(), 12.5);

  w.view->showRelatedClip(text(list[1]));  // soft-deleted meanwhile
  EXPECT_EQ(w.view->detailSeekTime(), 0) << "a related clip starts at its beginning";
  // No full record will come for this clip, so the wait is for its read to be counted and the pane
  // to show it. An empty full record then means that the first clip's one was dropped as well.
  ASSERT_TRUE(waitFor([&] { return reads->count(list[1].id()) == 1 && w.view->detailHost().pane() != nullptr &&
                                   w.view->detailHost().pane()->inputs().asset.id() == list[1].id(); }));
  EXPECT_FALSE(w.view->fullDetailAsset().has_value());
  EXPECT_EQ(w.view->selectedAsset()->id(), list[1].id()) << "the light record is shown";

  w.view->closeDetail();
  EXPECT_FALSE(w.view->selectedAsset().has_value());
  EXPECT_FALSE(w.view->fullDetailAsset().has_value());
  EXPECT_EQ(w.view->detailSeekTime(), 0);
  w.view->openDetail(text(list[0]));
  ASSERT_TRUE(waitFor([&] { return w.view->fullDetailAsset().has_value(); }));
  // The first opening and this one make two reads, because the full record is not kept over a
  // close.
  EXPECT_EQ(reads->count(list[0].id()), 2) << "close and reopen reads again";
  w.view->closeDetail();
  ASSERT_TRUE(waitFor([&] { return w.view->detailHost().pane() == nullptr; }));
}

TEST(DetailOverlay, AStaleReadOfAnEarlierClipIsDiscarded) {
  const std::vector<VideoAsset> list = clips(2);
  auto reads = std::make_shared<FullReads>();
  // Holding the first clip's read keeps it unfinished while the second clip is opened and its
  // record arrives.
  reads->held = list[0].id();
  MainWindow w(true, true, {}, [&](ContentView::Environment& e) { e.readFullAsset = [reads, f = reads->read(list)](const Uuid& id) { return f(id); }; });
  w.state.setAssets(list);
  w.view->openDetail(QString::fromStdString(list[0].id().toString()));
  ASSERT_TRUE(waitFor([&] { return reads->count(list[0].id()) == 1; }));
  w.view->openDetail(QString::fromStdString(list[1].id().toString()));
  ASSERT_TRUE(waitFor([&] { return w.view->fullDetailAsset().has_value(); }));
  // The older read is let go only after the newer one has delivered. Its record belongs to a clip
  // that is no longer selected, so it must not replace the second clip's.
  reads->release();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(reads->mutex);
    return !reads->held.has_value();
  }));
  EXPECT_TRUE(waitFor([&] { return w.view->fullDetailAsset() && w.view->fullDetailAsset()->id() == list[1].id(); }));
  EXPECT_EQ(w.view->fullDetailAsset()->id(), list[1].id());
  EXPECT_EQ(w.view->selectedAsset()->id(), list[1].id());
  w.view->closeDetail();
}

}  // namespace
}  // namespace vantorel::app::testing
