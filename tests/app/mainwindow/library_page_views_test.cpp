#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTest>
#include <QTimer>

#include <map>

#include "app/detail/detail_overlay_host.h"
#include "app/drag/multi_file_drag_item.h"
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

constexpr const char* kContentView = "qrc:/Vantorel/qml/ContentView.qml";

// The window over a catalog of 40 generated clips, loaded by its launch task, on the library page.
struct LibraryScreen {
  LibraryScreen() {
    writeGeneratedCatalog(w.folder / "catalog.sqlite3", 40);
    w.state.setCurrentView(ViewType::descriptions);
    screen = std::make_unique<QmlScreen>(kContentView, &w.state, QmlScreen::ContextObjects{{"mainWindow", w.view.get()}});
    EXPECT_TRUE(waitFor([&] { return w.state.assets().size() == 40; }));
    EXPECT_TRUE(waitFor([&] { return w.view->libraryPage().grid()->count() == w.view->pageSize() && !w.view->libraryPage().grid()->loading(); }));
    QTest::qWait(50);
  }
  // The window over a catalog of these clips (fewer than a page), loaded by its launch task.
  explicit LibraryScreen(const std::vector<catalogkit::VideoAsset>& clips) {
    {
      catalogkit::CatalogStore store(w.folder / "catalog.sqlite3");
      for (const catalogkit::VideoAsset& c : clips) store.upsert(c);
    }
    w.state.setCurrentView(ViewType::descriptions);
    screen = std::make_unique<QmlScreen>(kContentView, &w.state, QmlScreen::ContextObjects{{"mainWindow", w.view.get()}});
    const int count = static_cast<int>(clips.size());
    EXPECT_TRUE(waitFor([&] { return w.state.assets().size() == clips.size(); }));
    EXPECT_TRUE(waitFor([&] { return w.view->libraryPage().grid()->count() == count && !w.view->libraryPage().grid()->loading(); }));
    QTest::qWait(50);
  }
  QString cardName(int index) const {
    const Uuid& id = w.view->libraryPage().pageIDs()[static_cast<std::size_t>(index)];
    return QString("libraryCard_") + QString::fromStdString(id.toString());
  }
  QQuickItem* card(int index) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(waitFor([&] { return (item = screen->item(cardName(index))) != nullptr; }));
    return item;
  }
  // Clicks land only once the grid stops moving: a card still laid out takes the click elsewhere.
  void clickCard(int index, Qt::KeyboardModifiers modifiers) {
    ASSERT_NE(card(index), nullptr);
    QTest::mouseClick(screen->window(), Qt::LeftButton, modifiers, screen->settledCentreOf(cardName(index)));
    QTest::qWait(400);  // past the double-click interval
  }
  MainWindow w;
  std::unique_ptr<QmlScreen> screen;
};

TEST(LibraryPageViews, ClicksWithModifiersSelectAcrossPagesAndTheToolbarFollows) {
  LibraryScreen s;
  const std::vector<Uuid> order = s.w.view->libraryPage().filteredIDs();
  s.clickCard(1, Qt::NoModifier);
  ASSERT_EQ(s.w.view->libraryViewModel().librarySelectedIDs(), LibraryViewModel::IdSet{order[1]});
  s.screen->click("nextPageButton");
  ASSERT_TRUE(waitFor([&] { return s.w.view->libraryViewModel().currentPage() == 1 && !s.w.view->libraryPage().grid()->loading(); }));
  const int size = s.w.view->pageSize();
  s.clickCard(2, Qt::ShiftModifier);
  EXPECT_EQ(s.w.view->libraryViewModel().librarySelectedIDs().size(), static_cast<std::size_t>(size + 2));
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
  s.w.view->libraryViewModel().setDebouncedSearchQuery("no clip has this text");
  EXPECT_TRUE(waitFor([&] { return s.screen->require("libraryEmptyState")->isVisible(); }));
  EXPECT_TRUE(s.screen->require("clearFiltersButton")->isVisible());
  s.screen->screenshot("library_page_empty_state");
  s.screen->click("clearFiltersButton");
  EXPECT_TRUE(waitFor([&] { return s.w.view->libraryPage().filteredCount() == 40; }));
}

TEST(LibraryPageViews, UncheckAllAndTheShareChipActOnTheSelectionAndClosingTheSheetRereadsTheSharing) {
  LibraryScreen s;
  s.w.account.signIn("user-1", true);
  const std::vector<Uuid> order = s.w.view->libraryPage().filteredIDs();
  LibraryViewModel& library = s.w.view->libraryViewModel();
  library.toggleSelection(order[0]);
  library.toggleSelection(order[2]);
  ASSERT_TRUE(waitFor([&] { return s.screen->require("toolbarShare")->isVisible(); }));
  EXPECT_EQ(s.screen->require("toolbarShare")->property("text").toString(), "Share 2");

  s.screen->clickWhenStill("toolbarShare");
  ASSERT_TRUE(waitFor([&] { return s.screen->item("shareSheet") != nullptr; }));
  ASSERT_TRUE(s.w.view->shareSheetPayload().has_value());
  const auto& shared = s.w.view->shareSheetPayload()->assets;
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].id(), order[0]);
  EXPECT_EQ(shared[1].id(), order[2]);
  ASSERT_TRUE(s.w.sharing);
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
  library.setDebouncedSearchQuery("no clip has this text");
  ASSERT_TRUE(waitFor([&] { return s.screen->require("libraryEmptyState")->isVisible(); }));
  EXPECT_FALSE(s.screen->require("toolbarSelectAll")->property("active").toBool()) << "nothing listed";
}

TEST(LibraryPageViews, OverlaysCoverOnlySelectedCardsOnceTwoAreSelectedAndALocalOriginalHidesTheProxyBadge) {
  LibraryScreen s;
  const std::vector<Uuid> order = s.w.view->libraryPage().pageIDs();
  const auto overlay = [&](int i) {
    return s.screen->item("libraryCardOverlay_" + QString::fromStdString(order[static_cast<std::size_t>(i)].toString()));
  };
  const auto badge = [&](int i) { return s.card(i)->findChild<QQuickItem*>("proxyBadge"); };
  LibraryViewModel& library = s.w.view->libraryViewModel();
  library.toggleSelection(order[0]);
  s.w.settle();
  ASSERT_NE(overlay(0), nullptr);
  EXPECT_FALSE(overlay(0)->isVisible()) << "one selected: the card's own drag";
  library.toggleSelection(order[1]);
  EXPECT_TRUE(waitFor([&] { return overlay(0)->isVisible() && overlay(1)->isVisible(); }));
  EXPECT_FALSE(overlay(2)->isVisible()) << "an unselected card keeps its own drag";

  s.w.state.setProxyClipIDs({order[0], order[1]});
  s.w.state.setLocalOriginalIDs({order[1]});
  ASSERT_NE(badge(0), nullptr);
  EXPECT_TRUE(waitFor([&] { return badge(0)->isVisible(); }));
  EXPECT_FALSE(badge(1)->isVisible()) << "the original is here: no badge";
  EXPECT_FALSE(badge(2)->isVisible()) << "no proxy: no badge";
}

TEST(LibraryPageViews, TheWarningRowsDetailsShowOnlyWithFailuresAndOpenTheFailuresSheet) {
  LibraryScreen s;
  s.w.state.setWarningMessage(QString("1 clip could not be processed."));
  ASSERT_TRUE(waitFor([&] { return s.screen->require("libraryWarningRow")->isVisible(); }));
  EXPECT_FALSE(s.screen->require("libraryWarningDetails")->isVisible()) << "no failures: no details";
  s.w.state.setFailedTasks({task("/footage/day1/clip1.mov", catalogkit::FailureSeverity::failed)});
  ASSERT_TRUE(waitFor([&] { return s.screen->require("libraryWarningDetails")->isVisible(); }));
  s.screen->clickWhenStill("libraryWarningDetails");
  ASSERT_TRUE(waitFor([&] { return s.screen->item("processingFailuresSheet") != nullptr; }));
  s.screen->clickWhenStill("failuresDone");
  EXPECT_TRUE(waitFor([&] { return s.screen->item("processingFailuresSheet") == nullptr; }));
  s.screen->click("libraryWarningClose");
  EXPECT_TRUE(waitFor([&] { return !s.screen->require("libraryWarningRow")->isVisible(); }));
}

TEST(LibraryPageViewsScreenshot, ADoubleClickedCardOpensTheDetailOverlayOverThePage) {
  LibraryScreen s;
  const Uuid first = s.w.view->libraryPage().pageIDs()[0];
  ASSERT_NE(s.card(0), nullptr);
  QTest::mouseDClick(s.screen->window(), Qt::LeftButton, Qt::NoModifier, s.screen->settledCentreOf(s.cardName(0)));
  ASSERT_TRUE(waitFor([&] { return s.w.view->detailHost().pane() != nullptr; }));
  EXPECT_EQ(s.w.view->detailHost().pane()->inputs().asset.id(), first);
  QQuickItem* overlay = nullptr;
  ASSERT_TRUE(waitFor([&] {
    overlay = s.screen->item("detailOverlaySlot");
    return overlay && !overlay->childItems().isEmpty() && overlay->childItems().front()->opacity() == 1.0;
  }));
  EXPECT_EQ(overlay->z(), 1000);
  s.screen->screenshot("library_page_open_overlay");
  s.w.view->closeDetail();
  EXPECT_TRUE(waitFor([&] { return s.w.view->detailHost().pane() == nullptr; }));
}

// A real drag needs a window system: QDrag runs its own loop, fed here by posted mouse events.
TEST(LibraryPageViews, OnAnXServerADragOfTwoSelectedCardsDeliversOnlyTheListedClipsEncodedFileUrls) {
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
  for (const VideoAsset& c : clips) library.toggleSelection(c.id());
  library.setFilterCategory(VideoAsset::Category::aRoll);
  ASSERT_TRUE(waitFor([&] { return s.w.view->libraryPage().filteredCount() == 2 && !s.w.view->libraryPage().grid()->loading(); }));

  QQmlComponent dropComponent(&s.screen->engine());
  dropComponent.setData(R"(import QtQuick
DropArea {
    z: 5000
    property var urls: []
    property string uriList: ""
    onDropped: (drop) => { urls = drop.urls; uriList = drop.getDataAsString("text/uri-list"); drop.accept(Qt.CopyAction) }
})", QUrl());
  std::unique_ptr<QObject> dropObject(dropComponent.create());
  ASSERT_TRUE(dropObject) << dropComponent.errorString().toStdString();
  auto* dropArea = qobject_cast<QQuickItem*>(dropObject.get());
  dropArea->setParentItem(s.screen->window()->contentItem());
  dropArea->setPosition(QPointF(900, 560));
  dropArea->setSize(QSizeF(300, 240));

  const QString firstID = QString::fromStdString(s.w.view->libraryPage().filteredIDs()[0].toString());
  QQuickItem* overlay = nullptr;
  ASSERT_TRUE(waitFor([&] {
    overlay = s.screen->item("libraryCardOverlay_" + firstID);
    return overlay && overlay->isVisible();
  }));
  QTest::qWait(300);  // the grid's first layout settles
  const QPoint from = overlay->mapToScene(QPointF(overlay->width() / 2, overlay->height() / 2)).toPoint();
  const QPoint target(1050, 680);
  QWindow* window = s.screen->window();
  // Fed once the drag's own loop is about to run; a second release ends a drag that missed the first.
  QObject::connect(qobject_cast<MultiFileDragItem*>(overlay), &MultiFileDragItem::dragStart, window, [=] {
    QTimer::singleShot(100, window, [=] { QTest::mouseMove(window, target - QPoint(10, 0)); });
    QTimer::singleShot(200, window, [=] { QTest::mouseMove(window, target); });
    QTimer::singleShot(300, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
    QTimer::singleShot(3000, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
  });
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  QTest::mouseMove(window, from + QPoint(20, 20));

  ASSERT_TRUE(waitFor([&] { return !dropArea->property("urls").toList().isEmpty(); }));
  QStringList got;
  for (const QVariant& u : dropArea->property("urls").toList()) got << u.toUrl().toString(QUrl::FullyEncoded);
  // In list order, whatever the sort puts first.
  const std::map<Uuid, QString> encoded = {{clips[0].id(), "file:///footage/Day%20One/caf%C3%A9%20%231.mov"},
                                           {clips[1].id(), "file:///footage/Day%20One/50%25%20take%3F.mov"}};
  QStringList expected;
  for (const Uuid& id : s.w.view->libraryPage().filteredIDs()) expected << encoded.at(id);
  EXPECT_EQ(got, expected) << got.join(" ").toStdString();
  EXPECT_EQ(dropArea->property("uriList").toString().split("\r\n", Qt::SkipEmptyParts), expected)
      << "the list as the receiving application reads it";
}

}  // namespace
}  // namespace vantorel::app::testing
