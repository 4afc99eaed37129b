/*
 * Drives the library page inside the complete window with clicks, keys and a real drag, and checks
 * what the items show against what the view models hold. LibraryScreen writes a catalog file
 * first, then creates the QML screen whose launch task loads it, and goes on once the grid has
 * filled its first page; the order matters because the file is how the clips reach the window.
 * State is then changed through clicks or directly on the view models, and the results are waited
 * for, as loading and animations finish later. The reprocessing test reads the catalog file again
 * at the end to see what was really stored. Two tests depend on the Qt platform plugin and skip
 * themselves on others.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "app/detail/detail_overlay_host.h"
#include "catalogkit/data/file_url.h"
#include "app/drag/multi_file_drag_item.h"
#include "app/shell/desktop_hand_off.h"
#include "library/failures_fixtures.h"
#include "library/library_fixtures.h"

#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/mainwindow/library_page_state.h"
#include "library/library_catalog_fixture.h"
#include "main_window_fixture.h"
#include "player/wait_for.h"
#include "qml_screen.h"

namespace vantorel::app::testing {
namespace {

// The root of the whole window, so the sidebar, sheets, popovers and detail overlay can be reached
// and not just the grid.
constexpr const char* kContentView = "qrc:/Vantorel/qml/ContentView.qml";

// The window over a catalog of 40 generated clips, loaded by its launch task, on the library page.
struct LibraryScreen {
  // Forty clips are more than one page: the grid is expected to hold exactly pageSize() of them,
  // which leaves further pages for the paging test.
  LibraryScreen() {
    // Written before the screen exists, since creating the screen starts the load.
    writeGeneratedCatalog(w.folder / "catalog.sqlite3", 40);
    w.state.setCurrentView(ViewType::descriptions);
    screen = std::make_unique<QmlScreen>(kContentView, &w.state, QmlScreen::ContextObjects{{"mainWindow", w.view.get()}});
    EXPECT_TRUE(waitFor([&] { return w.state.assets().size() == 40; }));
    // The count alone is not enough: the grid could report a full page while still loading, and
    // cards looked up then might be replaced.
    EXPECT_TRUE(waitFor([&] { return w.view->libraryPage().grid()->count() == w.view->pageSize() && !w.view->libraryPage().grid()->loading(); }));
    EXPECT_TRUE(screen->nextFrame());
  }
  // The window over a catalog of these clips (fewer than a page), loaded by its launch task;
  // the description of each clip in `failed` failed with the given reason.
  explicit LibraryScreen(const std::vector<catalogkit::VideoAsset>& clips,
                         const std::map<Uuid, std::string>& failed = {}) {
    {
      // The store lives in its own block so that it is closed before the window opens the same
      // file.
      catalogkit::CatalogStore store(w.folder / "catalog.sqlite3");
      for (const catalogkit::VideoAsset& c : clips) store.upsert(c);
      const auto now = std::chrono::system_clock::now();
      for (const auto& [id, reason] : failed) {
        const catalogkit::VideoAsset* c = nullptr;
        // Walks the whole list to find the clip with this id. An id that belongs to none of the
        // clips leaves `c` null and gives its task an empty path.
        for (const catalogkit::VideoAsset& each : clips) c = each.id() == id ? &each : c;
        const std::string path = c ? catalogkit::pathFromFileUrl(c->url).value_or("").string() : std::string();
        // The task is first created as pending and then moved to failed, because the reason is set
        // by a status update, and an update needs a stored task to act on.
        store.createTasksIfAbsent({catalogkit::ProcessingTask(id, path,
                                                              catalogkit::ProcessingTaskType::description,
                                                              catalogkit::ProcessingTaskStatus::pending, std::nullopt,
                                                              now, now)});
        // The task id is built from the clip id and the task type, so both have to match the task
        // created just above.
        store.updateTaskStatus(catalogkit::ProcessingTask::makeTaskID(id, catalogkit::ProcessingTaskType::description),
                               catalogkit::ProcessingTaskStatus::failed, reason);
      }
    }
    w.state.setCurrentView(ViewType::descriptions);
    screen = std::make_unique<QmlScreen>(kContentView, &w.state, QmlScreen::ContextObjects{{"mainWindow", w.view.get()}});
    const int count = static_cast<int>(clips.size());
    EXPECT_TRUE(waitFor([&] { return w.state.assets().size() == clips.size(); }));
    // Expects all the clips on the first page, which holds only while they fit on one. With no
    // clips the count is zero and the wait is just for the load to end.
    EXPECT_TRUE(waitFor([&] { return w.view->libraryPage().grid()->count() == count && !w.view->libraryPage().grid()->loading(); }));
    EXPECT_TRUE(screen->nextFrame());
  }
  // The index counts within the page now shown, not the whole list: index 0 names another clip
  // after the page is turned.
  QString cardName(int index) const {
    const Uuid& id = w.view->libraryPage().pageIDs()[static_cast<std::size_t>(index)];
    return QString("libraryCard_") + QString::fromStdString(id.toString());
  }
  // The clip must be on the current page. For one that is not, this returns the page's size, which
  // is past the end for cardName().
  int indexOf(const Uuid& id) const {
    const std::vector<Uuid>& ids = w.view->libraryPage().pageIDs();
    return static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
  }
  // Waits for the card to be created. On a timeout it records a failure and returns null, so
  // callers test the result before using it.
  QQuickItem* card(int index) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(waitFor([&] { return (item = screen->item(cardName(index))) != nullptr; }));
    return item;
  }
  // Clicks land only once the grid stops moving: a card still laid out takes the click elsewhere.
  void clickCard(int index, Qt::KeyboardModifiers modifiers) {
    // An ASSERT leaves this helper only, not the test that called it; the test goes on with its
    // selection unchanged.
    ASSERT_NE(card(index), nullptr);
    QTest::mouseClick(screen->window(), Qt::LeftButton, modifiers, screen->settledCentreOf(cardName(index)));
    QTest::qWait(400);  // past the double-click interval
  }
  // Declared before `screen` so that it is destroyed after it: the QML screen keeps pointers to
  // this window's state and view.
  MainWindow w;
  std::unique_ptr<QmlScreen> screen;
};

TEST(LibraryPageViews, ClicksWithModifiersSelectAcrossPagesAndTheToolbarFollows) {
  LibraryScreen s;
  // The ids of the whole filtered list, not just one page, in the order shown.
  const std::vector<Uuid> order = s.w.view->libraryPage().filteredIDs();
  s.clickCard(1, Qt::NoModifier);
  ASSERT_EQ(s.w.view->libraryViewModel().librarySelectedIDs(), LibraryViewModel::IdSet{order[1]});
  s.screen->click("nextPageButton");
  ASSERT_TRUE(waitFor([&] { return s.w.view->libraryViewModel().currentPage() == 1 && !s.w.view->libraryPage().grid()->loading(); }));
  const int size = s.w.view->pageSize();
  // The range starts at the plain click on index 1 of the first page and ends at index 2 of the
  // second. With 20 cards to a page that is list positions 1 to 22, so 22 clips, the page size
  // plus two.
  s.clickCard(2, Qt::ShiftModifier);
  EXPECT_EQ(s.w.view->libraryViewModel().librarySelectedIDs().size(), static_cast<std::size_t>(size + 2));
  // The first card of the second page lies inside that range, so a Ctrl click takes it out: 22
  // becomes 21.
  s.clickCard(0, Qt::ControlModifier);
  EXPECT_EQ(s.w.view->libraryViewModel().librarySelectedIDs().size(), static_cast<std::size_t>(size + 1));
  EXPECT_TRUE(waitFor([&] { return s.screen->require("toolbarDrag")->isVisible(); }));
  s.screen->screenshot("library_page_toolbar_selection");
}

TEST(LibraryPageViewsScreenshot, GridEmptyStateAndWarningRow) {
  LibraryScreen s;
  s.screen->screenshot("library_page_grid");
  s.w.state.setWarningMessage(QString("3 clips could not be processed."));
  EXPECT_TRUE(waitFor([&] { return s.screen->require("libraryWarningRow")->isVisible(); }));
  s.screen->screenshot("library_page_warning_row");
  // Set straight on the view model, past the search field and its typing delay, so the filter
  // applies at once.
  s.w.view->libraryViewModel().setDebouncedSearchQuery("no clip has this text");
  EXPECT_TRUE(waitFor([&] { return s.screen->require("libraryEmptyState")->isVisible(); }));
  EXPECT_TRUE(s.screen->require("clearFiltersButton")->isVisible());
  s.screen->screenshot("library_page_empty_state");
  // Clearing must bring back all forty clips, which shows that the search text is dropped along
  // with the other filters.
  s.screen->click("clearFiltersButton");
  EXPECT_TRUE(waitFor([&] { return s.w.view->libraryPage().filteredCount() == 40; }));
}

TEST(LibraryPageViews, UncheckAllAndTheShareChipActOnTheSelectionAndClosingTheSheetRereadsTheSharing) {
  LibraryScreen s;
  s.w.account.signIn("user-1", true);
  const std::vector<Uuid> order = s.w.view->libraryPage().filteredIDs();
  LibraryViewModel& library = s.w.view->libraryViewModel();
  // Clips 0 and 2 are picked with a gap between them, so a sheet that took a range or the first
  // two would be noticed.
  library.toggleSelection(order[0]);
  library.toggleSelection(order[2]);
  ASSERT_TRUE(waitFor([&] { return s.screen->require("toolbarShare")->isVisible(); }));
  EXPECT_EQ(s.screen->require("toolbarShare")->property("text").toString(), "Share 2");

  s.screen->clickWhenStill("toolbarShare");
  ASSERT_TRUE(waitFor([&] { return s.screen->item("shareSheet") != nullptr; }));
  ASSERT_TRUE(s.w.view->shareSheetPayload().has_value());
  const auto& shared = s.w.view->shareSheetPayload()->assets;
  // The sheet must get exactly the selected clips, in list order. The size is asserted first
  // because the indexes below depend on it.
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].id(), order[0]);
  EXPECT_EQ(shared[1].id(), order[2]);
  ASSERT_TRUE(s.w.sharing);
  // Taken just before the sheet is closed, so that refreshes made by signing in or opening the
  // sheet are not counted as the one expected from closing it.
  const std::size_t refreshesBefore = s.w.sharing->refreshes.size();
  s.screen->clickWhenStill("shareSheetClose");
  ASSERT_TRUE(waitFor([&] { return s.screen->item("shareSheet") == nullptr; }));
  EXPECT_GT(s.w.sharing->refreshes.size(), refreshesBefore) << "the sheet may have shared: the marks are read again";

  s.screen->clickWhenStill("toolbarUncheckAll");
  EXPECT_TRUE(library.librarySelectedIDs().empty());
  EXPECT_TRUE(waitFor([&] { return !s.screen->require("toolbarShare")->isVisible(); }));
  EXPECT_FALSE(s.screen->require("toolbarDrag")->isVisible());
  // With nothing selected the button does nothing and is dimmed.
  EXPECT_LT(s.screen->require("toolbarUncheckAll")->opacity(), 1.0);
  // Empties the list to check the other button: with no clip listed there is nothing to select, so
  // Select All is inactive.
  library.setDebouncedSearchQuery("no clip has this text");
  ASSERT_TRUE(waitFor([&] { return s.screen->require("libraryEmptyState")->isVisible(); }));
  EXPECT_FALSE(s.screen->require("toolbarSelectAll")->property("active").toBool()) << "nothing listed";
}

TEST(LibraryPageViews, OverlaysCoverOnlySelectedCardsOnceTwoAreSelectedAndALocalOriginalHidesTheProxyBadge) {
  LibraryScreen s;
  const std::vector<Uuid> order = s.w.view->libraryPage().pageIDs();
  // Gives null when the overlay has not been created, so the first use below asserts on it before
  // reading its visibility.
  const auto overlay = [&](int i) {
    return s.screen->item("libraryCardOverlay_" + QString::fromStdString(order[static_cast<std::size_t>(i)].toString()));
  };
  // Searched inside one card, because every card uses the same name for its badge.
  const auto badge = [&](int i) { return s.card(i)->findChild<QQuickItem*>("proxyBadge"); };
  LibraryViewModel& library = s.w.view->libraryViewModel();
  library.toggleSelection(order[0]);
  s.w.settle();
  ASSERT_NE(overlay(0), nullptr);
  EXPECT_FALSE(overlay(0)->isVisible()) << "one selected: the card's own drag";
  library.toggleSelection(order[1]);
  // From the second selected clip on, the overlay takes over the drag, so that dragging either
  // card can carry both.
  EXPECT_TRUE(waitFor([&] { return overlay(0)->isVisible() && overlay(1)->isVisible(); }));
  EXPECT_FALSE(overlay(2)->isVisible()) << "an unselected card keeps its own drag";

  // Three cases in one go: card 0 has only a proxy, card 1 a proxy and the original, card 2
  // neither. Only the first may show the badge.
  s.w.state.setProxyClipIDs({order[0], order[1]});
  s.w.state.setLocalOriginalIDs({order[1]});
  ASSERT_NE(badge(0), nullptr);
  // Waited for first, since it shows that the new sets have reached the cards; only then do the
  // two checks for a missing badge mean anything.
  EXPECT_TRUE(waitFor([&] { return badge(0)->isVisible(); }));
  EXPECT_FALSE(badge(1)->isVisible()) << "the original is here: no badge";
  EXPECT_FALSE(badge(2)->isVisible()) << "no proxy: no badge";
}

TEST(LibraryPageViews, TheWarningRowsDetailsShowOnlyWithFailuresAndOpenTheFailuresSheet) {
  LibraryScreen s;
  // A warning can stand without any failed task. The row then shows its text but offers no details
  // to open.
  s.w.state.setWarningMessage(QString("1 clip could not be processed."));
  ASSERT_TRUE(waitFor([&] { return s.screen->require("libraryWarningRow")->isVisible(); }));
  EXPECT_FALSE(s.screen->require("libraryWarningDetails")->isVisible()) << "no failures: no details";
  // Only the list of failures is added and the message stays the same, so the details button has
  // to follow the list and not the warning.
  s.w.state.setFailedTasks({task("/footage/day1/clip1.mov", catalogkit::FailureSeverity::failed)});
  ASSERT_TRUE(waitFor([&] { return s.screen->require("libraryWarningDetails")->isVisible(); }));
  s.screen->clickWhenStill("libraryWarningDetails");
  ASSERT_TRUE(waitFor([&] { return s.screen->item("processingFailuresSheet") != nullptr; }));
  s.screen->clickWhenStill("failuresDone");
  EXPECT_TRUE(waitFor([&] { return s.screen->item("processingFailuresSheet") == nullptr; }));
  // Done on the sheet leaves the warning standing; the row has its own close button.
  s.screen->click("libraryWarningClose");
  EXPECT_TRUE(waitFor([&] { return !s.screen->require("libraryWarningRow")->isVisible(); }));
}

// A file that could not be described is listed, but as failed with its reason: not as a clip
// "analyzed and indexed" whose description is the error, and not counted among those.
TEST(LibraryPageViews, AClipWhoseAnalysisFailedShowsAsFailedWithItsReasonAndIsNotCountedAsIndexed) {
  const std::string reason = "No video track found \u2014 file may be corrupted or in an unsupported format.";
  const catalogkit::VideoAsset good = clip({.file = "/footage/harbour.mov", .summary = "Boats leave the harbour."});
  // The error text is also the stored summary, so the test can tell whether the page shows it as a
  // description or as a failure.
  const catalogkit::VideoAsset broken = clip({.file = "/footage/broken.mov", .summary = reason});
  LibraryScreen s({good, broken}, {{broken.id(), reason}});
  ASSERT_TRUE(waitFor([&] { return s.w.state.clipFailures().size() == 1u; }));
  EXPECT_TRUE(waitFor([&] {
    // The catalog holds two clips but only one counts as indexed; the other is named apart as
    // failed.
    return s.screen->require("librarySubtitle")->property("text").toString() ==
           QStringLiteral("1 video analyzed and indexed \u00b7 1 failed");
  }));

  // Found by id, since the sort decides which of the two comes first on the page.
  QQuickItem* failedCard = s.card(s.indexOf(broken.id()));
  QQuickItem* goodCard = s.card(s.indexOf(good.id()));
  ASSERT_TRUE(failedCard && goodCard);
  const auto child = [](QQuickItem* card, const char* name) { return card->findChild<QQuickItem*>(name); };
  // The failed card's badge is waited for before the good card's is checked, so the second check
  // does not pass just because nothing had updated yet.
  ASSERT_TRUE(waitFor([&] { return child(failedCard, "failedBadge")->isVisible(); }));
  EXPECT_FALSE(child(goodCard, "failedBadge")->isVisible());
  EXPECT_EQ(child(failedCard, "cardSummary")->property("text").toString(),
            QStringLiteral("Analysis failed: ") + QString::fromStdString(reason));
  EXPECT_EQ(child(goodCard, "cardSummary")->property("text").toString(), QStringLiteral("Boats leave the harbour."));
  s.screen->screenshot("library_page_failed_card");

  // Opened, the clip says why it has no description, above the player.
  const QString name = s.cardName(s.indexOf(broken.id()));
  QTest::mouseDClick(s.screen->window(), Qt::LeftButton, Qt::NoModifier, s.screen->settledCentreOf(name));
  ASSERT_TRUE(waitFor([&] { return s.w.view->detailHost().pane() != nullptr; }));
  // The item is looked up again on each try, as it may not exist until the overlay has been built.
  ASSERT_TRUE(waitFor([&] { return s.screen->item("previewNotice") && s.screen->item("previewNotice")->isVisible(); }));
  EXPECT_EQ(s.screen->require("previewNoticeText")->property("text").toString(),
            QStringLiteral("This clip could not be analyzed: ") + QString::fromStdString(reason));
  s.w.view->closeDetail();
  EXPECT_TRUE(waitFor([&] { return s.w.view->detailHost().pane() == nullptr; }));
}

// A clip whose description failed is failed on every page: by its task's reason, or by the text
// the attempt left when no task says so. The tree page counts it apart and does not show its
// error as a description, and the developer section's reprocessing takes it.
TEST(LibraryPageViews, AFailedClipIsFailedOnTheTreePageAndForTheReprocessing) {
  const std::string reason = "No video track found \u2014 file may be corrupted or in an unsupported format.";
  const std::string leftOver = "Video file old.mp4 could not be described automatically. Duration approximately 00:04.";
  std::vector<catalogkit::VideoAsset> clips;
  for (const char* name : {"a", "b", "c", "d"}) {
    // All the clips share the suggested folder "Trip", so on the tree page they end up under one
    // area row that a single click opens.
    clips.push_back(clip({.file = std::string("/footage/") + name + ".mp4", .suggested = std::vector<std::string>{"Trip"},
                          .summary = std::string("Boats leave the harbour ") + name}));
  }
  const catalogkit::VideoAsset broken =
      clip({.file = "/footage/broken.mp4", .suggested = std::vector<std::string>{"Trip"}, .summary = reason});
  // This clip gets no task at all, so its failure can only be recognised from the summary. The two
  // leading spaces check that the text is trimmed first.
  const catalogkit::VideoAsset old =
      clip({.file = "/footage/old.mp4", .suggested = std::vector<std::string>{"Trip"}, .summary = "  " + leftOver});
  clips.push_back(broken);
  clips.push_back(old);
  // Only the broken clip has a failed task, yet two failures are expected below: one from the
  // task's reason and one from the leftover text.
  LibraryScreen s(clips, {{broken.id(), reason}});
  ASSERT_TRUE(waitFor([&] { return s.w.state.clipFailures().size() == 2u; }));
  // The reason reported for the clip without a task is its own summary with the leading spaces
  // gone.
  EXPECT_EQ(s.w.state.clipFailures().at(old.id()), QString::fromStdString(leftOver));
  EXPECT_TRUE(waitFor([&] {
    // Six clips in the catalog less two failed ones leaves four.
    return s.screen->require("librarySubtitle")->property("text").toString() ==
           QStringLiteral("4 videos analyzed and indexed \u00b7 2 failed");
  }));

  s.w.state.setCurrentView(ViewType::tree);
  ASSERT_TRUE(waitFor([&] { return s.screen->item("treeCount") && s.screen->item("treeCount")->isVisible(); }));
  EXPECT_EQ(s.screen->require("treeCount")->property("text").toString(), QStringLiteral("4 videos organized \u00b7 2 failed"));
  // The file rows are created only once the area is open, hence the wait for the broken clip's row
  // after this click.
  s.screen->clickWhenStill("treeRow_Trip_area");
  const QString brokenRow = QStringLiteral("treeRow_/footage/broken.mp4");
  ASSERT_TRUE(waitFor([&] { return s.screen->item(brokenRow) != nullptr; }));
  // The tree row puts the same prefix before the reason as the card on the library page does,
  // while the described clip's row shows its summary as it stands.
  EXPECT_EQ(s.screen->require(brokenRow)->property("summary").toString(),
            QStringLiteral("Analysis failed: ") + QString::fromStdString(reason));
  EXPECT_EQ(s.screen->require("treeRow_/footage/a.mp4")->property("summary").toString(), "Boats leave the harbour a");
  QTest::qWait(300);
  s.screen->screenshot("tree_page_failed_clips");

  // The animations run on the screen's test clock.
  const auto settle = [&] {
    s.w.settle();
    // Moves the test clock on by a second, between two rounds of event handling: the first lets a
    // click start its animation, the second lets its end take effect.
    s.screen->clock().advance(1000);
    s.w.settle();
  };
  const auto shows = [&](const char* name) {
    QQuickItem* item = s.screen->item(name);
    return item && item->isVisible();
  };
  s.screen->clickWhenStill("sidebarEntry_settings");
  settle();
  s.screen->clickWhenStill("settingsMenuRow_developer");
  settle();
  ASSERT_TRUE(waitFor([&] { return shows("catalogMaintenanceCard"); }));
  // Only opens the question. Nothing is reprocessed until the confirm button below is clicked.
  s.screen->clickWhenStill("maintenance_reprocessUndescribed");
  settle();
  ASSERT_TRUE(waitFor([&] { return shows("maintenanceConfirmButton_reprocessUndescribed"); }));
  s.screen->clickWhenStill("maintenanceConfirmButton_reprocessUndescribed");
  // Both failed clips are put back for description, the described ones kept, and the window
  // goes to the scanner, where their processing resumes.
  ASSERT_TRUE(waitFor([&] { return s.w.state.currentView() == ViewType::scanner; }));
  // A separate store on the same file, so the checks see what was written to disk and not what the
  // window holds in memory.
  catalogkit::CatalogStore store(s.w.folder / "catalog.sqlite3");
  for (const catalogkit::VideoAsset& c : clips) {
    const std::optional<catalogkit::VideoAsset> stored = store.asset(c.id());
    ASSERT_TRUE(stored.has_value());
    // Both kinds of failure have to be reset: their summaries are now empty, while the four
    // described clips keep theirs word for word.
    const bool failed = c.id() == broken.id() || c.id() == old.id();
    EXPECT_EQ(stored->insights.summary, failed ? std::string() : c.insights.summary) << c.url;
  }
}

// The empty state blames filters only when there are clips for them to hide.
TEST(LibraryPageViews, AnEmptyLibrarySaysItIsEmptyAndFiltersThatHideEveryClipSaySo) {
  {
    // The empty list is spelled out to reach the constructor that takes clips; without an argument
    // the screen would hold forty. The block closes this window before the next one opens.
    LibraryScreen s(std::vector<catalogkit::VideoAsset>{});
    ASSERT_TRUE(waitFor([&] { return s.screen->require("libraryEmptyState")->isVisible(); }));
    EXPECT_EQ(s.screen->require("libraryEmptyTitle")->property("text").toString(), "Your library is empty");
    EXPECT_EQ(s.screen->require("libraryEmptyHint")->property("text").toString(),
              "Choose a folder in Folder Scanner to analyze your footage.");
    // With no clips there is no filter to blame, so the button that clears filters must not be
    // offered.
    EXPECT_FALSE(s.screen->require("clearFiltersButton")->isVisible());
  }
  LibraryScreen s({clip({.file = "/footage/harbour.mov", .summary = "Boats leave the harbour."})});
  // One clip exists but the search hides it, which is the case where the page speaks of filters
  // instead of an empty library.
  s.w.view->libraryViewModel().setDebouncedSearchQuery("no clip has this text");
  ASSERT_TRUE(waitFor([&] { return s.screen->require("libraryEmptyState")->isVisible(); }));
  EXPECT_EQ(s.screen->require("libraryEmptyTitle")->property("text").toString(), "No videos match");
  EXPECT_EQ(s.screen->require("libraryEmptyHint")->property("text").toString(), "Try adjusting your filters or search query.");
}

// A choice in a header popover is the popover's alone: the card under it is not selected.
TEST(LibraryPageViews, AChoiceInTheFilterPopoverLeavesTheCardUnderItAlone) {
  LibraryScreen s;
  s.screen->clickWhenStill("categoryFilterButton");
  ASSERT_TRUE(waitFor([&] { return s.screen->item("categoryRow_Miscellaneous") != nullptr; }));
  // Taken once the popover has stopped moving, because the same point is used both to look for a
  // card and to click.
  const QPoint at = s.screen->settledCentreOf("categoryRow_Miscellaneous");
  // The row must lie over a card for the click to prove anything.
  bool overCard = false;
  // Looks for one card whose area on screen contains the point and stops at the first. A card that
  // has not been created yields null and is passed over.
  for (int i = 0; i < s.w.view->libraryPage().grid()->count() && !overCard; ++i) {
    QQuickItem* c = s.screen->item(s.cardName(i));
    overCard = c && c->isVisible() && c->mapRectToScene(c->boundingRect()).contains(QPointF(at));
  }
  ASSERT_TRUE(overCard) << "no card under the popover row";
  // Clicked by position and not by name, so the event takes its natural way through whatever lies
  // at that point.
  QTest::mouseClick(s.screen->window(), Qt::LeftButton, Qt::NoModifier, at);
  // The filter change proves that the click reached the row. Without it, an empty selection could
  // also mean that the click missed everything.
  ASSERT_TRUE(waitFor([&] { return s.w.view->libraryViewModel().filterCategory().has_value(); }));
  s.w.settle();
  EXPECT_TRUE(s.w.view->libraryViewModel().librarySelectedIDs().empty());
}

// A desktop with no application for the clip's type: "Play" says so over the open overlay, until
// the notice is closed.
TEST(LibraryPageViews, AClipNoApplicationOpensIsSaidOverTheOverlayUntilClosed) {
  // The test counts on a desktop that opens nothing; on a real one the click could start a player.
  if (QGuiApplication::platformName() != QStringLiteral("offscreen")) GTEST_SKIP() << "needs a desktop without handlers";
  // The hand-off object is shared by the whole process, so a notice left by an earlier test would
  // already be visible when this one expects none.
  DesktopHandOff::shared().dismiss();
  QTemporaryDir footage;
  // The file really exists, so the notice has to come from the missing application and not from a
  // missing file. The folder is declared before the window and is removed after it.
  const std::string file = footage.filePath("harbour.mov").toStdString();
  { std::ofstream(file) << "not really a film"; }
  LibraryScreen s({clip({.file = file, .summary = "Boats leave the harbour."})});
  ASSERT_NE(s.card(0), nullptr);
  QTest::mouseDClick(s.screen->window(), Qt::LeftButton, Qt::NoModifier, s.screen->settledCentreOf(s.cardName(0)));
  ASSERT_TRUE(waitFor([&] { return s.screen->item("quickAction_open") != nullptr; }));
  EXPECT_FALSE(s.screen->require("handOffNotice")->isVisible());
  s.screen->clickWhenStill("quickAction_open");
  ASSERT_TRUE(waitFor([&] { return s.screen->require("handOffNotice")->isVisible(); }));
  // The notice names the file without its folder.
  EXPECT_EQ(s.screen->require("handOffNoticeText")->property("text").toString(),
            QStringLiteral("No application on this computer opens \"harbour.mov\"."));
  // The notice is closed on its own; the detail overlay is closed separately afterwards.
  s.screen->click("handOffNoticeClose");
  EXPECT_TRUE(waitFor([&] { return !s.screen->require("handOffNotice")->isVisible(); }));
  s.w.view->closeDetail();
  EXPECT_TRUE(waitFor([&] { return s.w.view->detailHost().pane() == nullptr; }));
}

TEST(LibraryPageViews, EscapeClosesTheDetailOverlay) {
  LibraryScreen s;
  ASSERT_NE(s.card(0), nullptr);
  QTest::mouseDClick(s.screen->window(), Qt::LeftButton, Qt::NoModifier, s.screen->settledCentreOf(s.cardName(0)));
  ASSERT_TRUE(waitFor([&] { return s.screen->item("videoPreviewView") != nullptr; }));
  s.screen->key(Qt::Key_Escape);
  // Both have to go: the pane in the window's host and the item on screen.
  EXPECT_TRUE(waitFor([&] { return s.w.view->detailHost().pane() == nullptr && !s.screen->item("videoPreviewView"); }));
}

TEST(LibraryPageViewsScreenshot, ADoubleClickedCardOpensTheDetailOverlayOverThePage) {
  LibraryScreen s;
  const Uuid first = s.w.view->libraryPage().pageIDs()[0];
  ASSERT_NE(s.card(0), nullptr);
  QTest::mouseDClick(s.screen->window(), Qt::LeftButton, Qt::NoModifier, s.screen->settledCentreOf(s.cardName(0)));
  ASSERT_TRUE(waitFor([&] { return s.w.view->detailHost().pane() != nullptr; }));
  // The overlay must show the clip that was double-clicked, the first on the page, and not merely
  // some clip.
  EXPECT_EQ(s.w.view->detailHost().pane()->inputs().asset.id(), first);
  QQuickItem* overlay = nullptr;
  ASSERT_TRUE(waitFor([&] {
    overlay = s.screen->item("detailOverlaySlot");
    // Waits for full opacity so that the screenshot does not catch the overlay half faded in. The
    // slot may be missing or empty at first, so both are tested before its child is read.
    return overlay && !overlay->childItems().isEmpty() && overlay->childItems().front()->opacity() == 1.0;
  }));
  EXPECT_EQ(overlay->z(), 1000);
  s.screen->screenshot("library_page_open_overlay");
  s.w.view->closeDetail();
  EXPECT_TRUE(waitFor([&] { return s.w.view->detailHost().pane() == nullptr; }));
}

// A real drag needs a window system: QDrag runs its own loop, fed here by posted mouse events.
TEST(LibraryPageViews, OnAnXServerADragOfTwoSelectedCardsDeliversOnlyTheListedClipsEncodedFileUrls) {
  // The test needs real X11 drag and drop, which the other platform plugins do not go through.
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run on Xvfb)";
  using catalogkit::VideoAsset;
  // Names a file URL must encode; the third clip is selected but filtered out.
  const std::vector<VideoAsset> clips = {
      clip({.file = "/footage/Day One/caf\xc3\xa9 #1.mov", .category = VideoAsset::Category::aRoll, .createdMillis = 1714564800000}),
      clip({.file = "/footage/Day One/50% take?.mov", .category = VideoAsset::Category::aRoll, .createdMillis = 1714564799000}),
      clip({.file = "/footage/b-roll/hidden.mov", .category = VideoAsset::Category::bRoll, .createdMillis = 1714564798000}),
  };
  LibraryScreen s(clips);
  LibraryViewModel& library = s.w.view->libraryViewModel();
  // All three are selected before the filter is set. The filter then takes the third off the list
  // but not out of the selection, which is the case this test is about.
  for (const VideoAsset& c : clips) library.toggleSelection(c.id());
  library.setFilterCategory(VideoAsset::Category::aRoll);
  ASSERT_TRUE(waitFor([&] { return s.w.view->libraryPage().filteredCount() == 2 && !s.w.view->libraryPage().grid()->loading(); }));

  QQmlComponent dropComponent(&s.screen->engine());
  // The drop's data is copied inside the handler, because the event is only valid while it runs.
  // The high z keeps the area above the page so that it receives the drop.
  dropComponent.setData(R"(import QtQuick
DropArea {
    z: 5000
    property var urls: []
    property string uriList: ""
    onDropped: (drop) => { urls = drop.urls; uriList = drop.getDataAsString("text/uri-list"); drop.accept(Qt.CopyAction) }
})", QUrl());
  // Owned here and declared after the screen, so it is destroyed before the window it is placed
  // in.
  std::unique_ptr<QObject> dropObject(dropComponent.create());
  ASSERT_TRUE(dropObject) << dropComponent.errorString().toStdString();
  auto* dropArea = qobject_cast<QQuickItem*>(dropObject.get());
  dropArea->setParentItem(s.screen->window()->contentItem());
  // With the size set below, the area covers x from 900 to 1200 and y from 560 to 800. The release
  // point of 1050, 680 is its centre.
  dropArea->setPosition(QPointF(900, 560));
  dropArea->setSize(QSizeF(300, 240));

  const QString firstID = QString::fromStdString(s.w.view->libraryPage().filteredIDs()[0].toString());
  QQuickItem* overlay = nullptr;
  // With more than one clip selected, the overlay and not the card is where the drag starts, so it
  // has to be visible before the mouse is pressed.
  ASSERT_TRUE(waitFor([&] {
    overlay = s.screen->item("libraryCardOverlay_" + firstID);
    return overlay && overlay->isVisible();
  }));
  s.screen->settledCentreOf("libraryCardOverlay_" + firstID);  // the grid's first layout has settled
  const QPoint from = overlay->mapToScene(QPointF(overlay->width() / 2, overlay->height() / 2)).toPoint();
  const QPoint target(1050, 680);
  QWindow* window = s.screen->window();
  // Fed once the drag's own loop is about to run; a second release ends a drag that missed the first.
  QObject::connect(qobject_cast<MultiFileDragItem*>(overlay), &MultiFileDragItem::dragStart, window, [=] {
    // The pointer first moves to 10 pixels left of the target and then onto it, so the drag sees
    // movement over the drop area before the button is released at 300 ms.
    QTimer::singleShot(100, window, [=] { QTest::mouseMove(window, target - QPoint(10, 0)); });
    QTimer::singleShot(200, window, [=] { QTest::mouseMove(window, target); });
    QTimer::singleShot(300, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
    QTimer::singleShot(3000, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
  });
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  // A move of 20 pixels each way is well past Qt's usual distance for starting a drag, so the
  // press is not taken for a click.
  QTest::mouseMove(window, from + QPoint(20, 20));

  ASSERT_TRUE(waitFor([&] { return !dropArea->property("urls").toList().isEmpty(); }));
  QStringList got;
  // Fully encoded, so that the text can be compared with the expected URLs character by character.
  for (const QVariant& u : dropArea->property("urls").toList()) got << u.toUrl().toString(QUrl::FullyEncoded);
  // In list order, whatever the sort puts first.
  const std::map<Uuid, QString> encoded = {{clips[0].id(), "file:///footage/Day%20One/caf%C3%A9%20%231.mov"},
                                           {clips[1].id(), "file:///footage/Day%20One/50%25%20take%3F.mov"}};
  QStringList expected;
  // at() throws for an id missing from the map, so a list that still held the hidden third clip
  // would fail here and not slip through.
  for (const Uuid& id : s.w.view->libraryPage().filteredIDs()) expected << encoded.at(id);
  EXPECT_EQ(got, expected) << got.join(" ").toStdString();
  // The text/uri-list format ends each line with a carriage return and line feed; the empty piece
  // after the last one is dropped before comparing.
  EXPECT_EQ(dropArea->property("uriList").toString().split("\r\n", Qt::SkipEmptyParts), expected)
      << "the list as the receiving application reads it";
}

}  // namespace
}  // namespace vantorel::app::testing
