#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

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
  QQuickItem* card(int index) {
    const Uuid& id = w.view->libraryPage().pageIDs()[static_cast<std::size_t>(index)];
    QQuickItem* item = nullptr;
    EXPECT_TRUE(waitFor([&] { return (item = screen->item(QString("libraryCard_") + QString::fromStdString(id.toString()))) != nullptr; }));
    return item;
  }
  void clickCard(int index, Qt::KeyboardModifiers modifiers) {
    QQuickItem* item = card(index);
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(screen->window(), Qt::LeftButton, modifiers, centre.toPoint());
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

}  // namespace
}  // namespace vantorel::app::testing
