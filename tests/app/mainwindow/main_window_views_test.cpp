/*
 * Exercises the main window's QML views by changing state in C++ or clicking named items, then
 * reading item properties, geometry and pixels back. Each test builds a fresh MainWindow, which
 * carries the app state, the view object and the fakes for account, chats and proxy access. A
 * Screen laid over it loads the QML; the test of the settings binding loads a tiny host document
 * instead. Changes made directly on the state need a settle call before the items are read, while
 * Screen's click settles by itself. Expectations go both ways: a click must change the state, and
 * a state change must show on screen.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QQmlProperty>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>

#include "app/chat/chat_page_rules.h"
#include "app/library/library_page.h"
#include "app/settings/settings_binding.h"
#include "app/settings/settings_view_model.h"
#include "catalogkit/data/file_url.h"
#include "main_window_fixture.h"
#include "player/wait_for.h"
#include "qml_screen.h"
#include "window_screen.h"

namespace vantorel::app {
namespace {

using testing::MainWindow;
using testing::QmlScreen;
using testing::waitFor;


// Builds an asset without touching the disk: clip("Trip/a.mov") gets the file URL of
// /footage/Trip/a.mov and carries "Trip/a.mov" in both text arguments. The random id keeps two
// clips of the same path distinct.
catalogkit::VideoAsset clip(const std::string& path) {
  return catalogkit::VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/" + path), path, path, {},
                                {}, catalogkit::VideoAsset::Category::bRoll, std::chrono::system_clock::now());
}

// Borrows the state and the view of a MainWindow without owning them, so it has to be declared
// after that window and destroyed before it.
struct Screen : testing::WindowScreen {
  explicit Screen(MainWindow& w) : WindowScreen(&w.state, w.view.get()) {}
  // Settling here lets an expectation follow a click directly, without a wait of its own.
  void click(const QString& name) {
    screen.click(name);
    settle();
  }
  // Reads the QML text property, so it suits only items that have one; an item without it would
  // give an empty string rather than an error.
  QString text(const QString& name) const { return screen.require(name)->property("text").toString(); }
};

TEST(MainWindowViews, TheSharedPageGetsAFreshStateOnEveryVisit) {
  MainWindow w;
  Screen s(w);
  w.state.setCurrentView(ViewType::shared);
  s.settle();
  // The list gains an entry per page created, and an entry turns null once its page is gone. The
  // size therefore counts creations, while the entry itself tells whether that page still lives.
  ASSERT_EQ(w.sharedPages.size(), 1u);
  ASSERT_TRUE(w.sharedPages[0]);
  EXPECT_EQ(s.screen.require("sharedWithMeView")->property("page").value<QObject*>(), w.sharedPages[0].data());
  // Not signed in: the page says what is missing.
  EXPECT_TRUE(s.shows("sharedSignIn"));
  w.state.setCurrentView(ViewType::settings);
  s.settle();
  EXPECT_FALSE(w.sharedPages[0]) << "leaving the page releases its state";
  w.state.setCurrentView(ViewType::shared);
  s.settle();
  ASSERT_EQ(w.sharedPages.size(), 2u);
  EXPECT_TRUE(w.sharedPages[1]);
  EXPECT_EQ(w.view->sharedPage(), w.sharedPages[1].data());
}

TEST(MainWindowViews, TheSidebarsFolderShareShowsTheSheetOverTheWindowUntilItCloses) {
  MainWindow w;
  w.account.signIn("U1", true);
  w.state.setAssets({clip("Trip/a.mov")});
  Screen s(w);
  EXPECT_FALSE(s.shows("shareSheet"));
  // The share starts from the sidebar's own call with a folder name, which matches the first part
  // of the clip's path, "Trip/a.mov".
  w.view->libraryPage().sidebar()->shareFolder(QStringLiteral("Trip"));
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("shareSheet"); }));
  EXPECT_EQ(s.screen.require("shareSheet")->property("sheet").value<QObject*>(), w.view->shareSheet());
  s.screen.screenshot("main_window_share_sheet");
  s.screen.clickWhenStill("shareSheetClose");
  s.settle();
  // Closing has two stages: the payload and the sheet on screen are gone at once, but the sheet
  // object may be destroyed later, hence the wait of up to ten seconds at the end.
  EXPECT_FALSE(w.view->shareSheetPayload());
  EXPECT_FALSE(s.shows("shareSheet"));
  ASSERT_EQ(w.shareSheets.size(), 1u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.shareSheets[0].isNull(); }, 10'000)) << "the closed sheet is released";
}

TEST(MainWindowViews, EachPageShowsInThePageArea) {
  MainWindow w;
  Screen s(w);
  for (ViewType view : kAllViewTypes) {
    w.state.setCurrentView(view);
    s.settle();
    const QString page = QString("page_") + QString::fromUtf8(toRaw(view));
    // Page items are named after the raw view value. The lookup by item() can come back null,
    // which is what the inner loop needs to prove that no other page is present at the same time.
    QQuickItem* shown = s.screen.item(page);
    ASSERT_TRUE(shown) << page.toStdString();
    for (ViewType other : kAllViewTypes) {
      if (other != view) {
        EXPECT_FALSE(s.screen.item(QString("page_") + QString::fromUtf8(toRaw(other))));
      }
    }
    // The tree page is inset; every other page fills the page area below its header.
    QQuickItem* area = s.screen.require("pageArea");
    // Maps the page's top left corner into the page area, so the numbers don't depend on the
    // sidebar's width. With a header 50 high, the tree page would have to start at (32, 75) and
    // the others at (0, 50).
    const QPointF at = shown->mapToItem(area, QPointF(0, 0));
    const double header = s.screen.require("pageHeader")->height();
    EXPECT_EQ(at.x(), view == ViewType::tree ? 32 : 0) << page.toStdString();
    EXPECT_EQ(at.y(), header + (view == ViewType::tree ? 25 : 0)) << page.toStdString();
  }
  // The loop has only proved that an item with the page's name exists, so the content of the
  // settings page is checked separately.
  w.state.setCurrentView(ViewType::settings);
  s.settle();
  EXPECT_TRUE(s.screen.item("settingsView")) << "the settings page is the settings view";
}

TEST(MainWindowViews, TheErrorRowShowsTheMessageAndItsCloseButtonClearsIt) {
  MainWindow w;
  Screen s(w);
  EXPECT_FALSE(s.shows("errorRow"));
  w.state.setErrorMessage(QStringLiteral("The source folder could not be read."));
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("errorRow"); }));
  EXPECT_EQ(s.text("errorRowText"), "The source folder could not be read.");
  s.screen.screenshot("main_window_error_row");
  s.click("errorRowClose");
  // The button must clear the message in the state, not just hide the row; otherwise the row and
  // the state would disagree.
  EXPECT_FALSE(w.state.errorMessage());
  EXPECT_FALSE(s.shows("errorRow"));
}

TEST(MainWindowViews, TheProxyBannerShowsWhileTheWorkerNeedsFolders) {
  MainWindow w;
  // Set before the screen is loaded, so the first evaluation of the bindings already sees the
  // folder and no signal is needed.
  w.proxy.access.folders = {QStringLiteral("/Volumes/Footage/2024")};
  Screen s(w);
  ASSERT_TRUE(s.shows("proxyAccessBanner"));
  EXPECT_GT(s.screen.require("proxyAccessBanner")->height(), 0);
  s.screen.screenshot("main_window_proxy_banner");
  // Writing the field directly notifies nobody. The signal on the next line makes the bindings
  // read the list again; without it the banner would stay.
  w.proxy.access.folders.clear();
  emit w.proxy.access.needsAccessFoldersChanged();
  s.settle();
  EXPECT_FALSE(s.shows("proxyAccessBanner"));
}

// The saved-chat sidebar beside the window's sidebar: six rows to a page, the paging bar only
// from two pages on, each row with its message count and the time since it was written.
TEST(MainWindowViews, TheSavedChatSidebarPagesByClicks) {
  // The counts sit on the edges of the page size: nothing at all, exactly one full page, and one
  // conversation more than a page holds.
  struct Case {
    int conversations;
    bool paging;
  } cases[] = {{0, false}, {6, false}, {7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conversations);
    MainWindow w;
    w.chats.fill(c.conversations);
    // Times and messages are filled in before the screen loads, so the rows are built from their
    // final values. The time is taken relative to now because the row shows an age, here "10m
    // ago".
    for (ChatConversation& conversation : w.chats.list) {
      conversation.timestamp = std::chrono::system_clock::now() - std::chrono::minutes(10);
      conversation.messages.resize(3);
    }
    w.chats.setShowHistory(true);
    Screen s(w);
    ASSERT_TRUE(s.shows("chatHistorySidebar"));
    EXPECT_EQ(s.shows("chatHistorySidebarEmpty"), c.conversations == 0);
    // Row names count from zero, so conversationRow_5 is the sixth row and conversationRow_6 would
    // be a seventh.
    EXPECT_EQ(s.shows("conversationRow_5"), c.conversations >= 6);
    EXPECT_FALSE(s.shows("conversationRow_6")) << "six to a page";
    EXPECT_EQ(s.shows("chatHistoryPaging"), c.paging);
    if (c.conversations > 0) {
      QQuickItem* row = s.screen.require("conversationRow_0");
      EXPECT_EQ(row->findChild<QQuickItem*>("conversationTime")->property("text").toString(), "10m ago");
      EXPECT_EQ(row->findChild<QQuickItem*>("conversationCount")->property("text").toString(),
                QString::fromStdString(conversationMessageCountText(3)));
    }
    // The empty and six-conversation cases end here, as they have no paging bar to click.
    if (!c.paging) continue;
    EXPECT_EQ(s.text("chatHistoryPageText"), "Page 1 of 2");
    s.click("chatHistoryNextPage");
    EXPECT_EQ(s.text("chatHistoryPageText"), "Page 2 of 2");
    // Row names start again at zero on the second page, so the seventh conversation is
    // conversationRow_0 there.
    EXPECT_TRUE(s.shows("conversationRow_0"));
    EXPECT_FALSE(s.shows("conversationRow_1")) << "the seventh alone";
    s.click("chatHistoryNextPage");
    // The stored page counts from zero while the text counts from one: page 1 is "Page 2 of 2".
    // The second click on next must leave it at 1.
    EXPECT_EQ(w.chats.page, 1) << "clamped at the end";
    s.click("chatHistoryPreviousPage");
    // From page 1 the first click reaches 0, and the second has to stay there.
    s.click("chatHistoryPreviousPage");
    EXPECT_EQ(w.chats.page, 0) << "clamped at the start";
  }
}

TEST(MainWindowViews, ClicksInTheSavedChatSidebarOpenDeleteOnHoverAndClose) {
  MainWindow w;
  w.chats.fill(7);
  w.chats.setShowHistory(true);
  w.state.setSearchQuery(QStringLiteral("harbour at dawn"));
  Screen s(w);
  // Every row has a trash item of the same name, so the search goes through the row. It is
  // repeated on each call because a deletion changes which conversation a row shows.
  const auto deleteOf = [&](const QString& row) {
    return s.screen.require(row)->findChild<QQuickItem*>("conversationDelete");
  };
  s.click("conversationRow_1");
  EXPECT_EQ(w.chats.selected, std::vector<std::string>{"Chat 2"});
  EXPECT_EQ(s.screen.require("conversationRow_1")->property("isSelected").toBool(), true);
  EXPECT_EQ(deleteOf("conversationRow_0")->opacity(), 0) << "the trash shows only under the pointer";
  QQuickItem* first = s.screen.require("conversationRow_0");
  // Hover needs a real pointer move in window coordinates, so the row's centre is mapped to the
  // scene first.
  QTest::mouseMove(s.screen.window(), first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint());
  s.settle();
  ASSERT_EQ(deleteOf("conversationRow_0")->opacity(), 1);
  s.screen.screenshot("main_window_chat_history");
  // Moves the pointer onto the row before clicking, since the trash is opaque only while hovered.
  // A failed ASSERT in here leaves just the lambda; the test itself goes on.
  const auto clickDelete = [&](const QString& row) {
    QQuickItem* item = s.screen.require(row);
    QTest::mouseMove(s.screen.window(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    s.settle();
    QQuickItem* trash = deleteOf(row);
    ASSERT_EQ(trash->opacity(), 1);
    QTest::mouseClick(s.screen.window(), Qt::LeftButton, {},
                      trash->mapToScene(QPointF(trash->width() / 2, trash->height() / 2)).toPoint());
    s.settle();
  };
  clickDelete("conversationRow_0");
  EXPECT_EQ(w.state.searchQuery(), "harbour at dawn") << "another conversation: the text stays";
  EXPECT_EQ(w.chats.list.size(), 6u);
  // "Chat 2" is now the first row and the open one.
  clickDelete("conversationRow_0");
  EXPECT_EQ(w.state.searchQuery(), "") << "deleting the open conversation empties the text";
  EXPECT_FALSE(w.chats.current);
  s.click("chatHistorySidebarClose");
  EXPECT_FALSE(w.chats.show);
  EXPECT_FALSE(s.shows("chatHistorySidebar"));
}

TEST(MainWindowViews, TheSectionMenuOpensWithTheSettingsPageAndClosesWhenItIsLeft) {
  MainWindow w;
  Screen s(w);
  EXPECT_FALSE(s.shows("settingsSectionMenu"));
  s.click("sidebarEntry_settings");
  EXPECT_EQ(w.state.currentView(), ViewType::settings);
  ASSERT_TRUE(s.shows("settingsSectionMenu"));
  s.screen.screenshot("main_window_settings_sections");
  s.click("settingsMenuBack");
  EXPECT_FALSE(w.state.showSettingsSectionMenu());
  EXPECT_FALSE(s.shows("settingsSectionMenu"));
  EXPECT_EQ(w.state.currentView(), ViewType::settings) << "the page stays open";
  // The page is left through the state and entered again through the sidebar entry, because the
  // click is what has to bring the closed menu back.
  w.state.setCurrentView(ViewType::scanner);
  s.settle();
  s.click("sidebarEntry_settings");
  EXPECT_TRUE(s.shows("settingsSectionMenu")) << "returning opens it again";
}

TEST(MainWindowViews, TheWindowsStateOutlivesReloadsOfItsViews) {
  MainWindow w;
  // Both addresses are taken before any QML is loaded. Finding the same addresses in each reload
  // proves that the views use the window's objects rather than making new ones.
  QObject* library = &w.view->libraryPage();
  QObject* settings = &w.view->settingsViewModel();
  w.view->updateTitlebarHeight(30);
  // Each pass destroys its Screen at the closing brace, so the next one loads the QML anew against
  // the same window. The title bar height was set once, before the loop, and has to reach every
  // new root.
  for (int reload = 0; reload < 3; ++reload) {
    Screen s(w);
    QObject* root = s.screen.root();
    EXPECT_EQ(root->property("library").value<QObject*>(), library);
    EXPECT_EQ(QQmlProperty::read(s.screen.require("settingsSectionSlot"), "visible").toBool(), false);
    EXPECT_EQ(root->property("titlebarHeight").toDouble(), 30);
    w.state.setCurrentView(ViewType::settings);
    s.settle();
    QQuickItem* page = s.screen.require("settingsView");
    EXPECT_EQ(page->property("model").value<QObject*>(), settings);
    // Puts the window back on a page without the section column; the next pass expects that slot
    // to be hidden right after loading.
    w.state.setCurrentView(ViewType::scanner);
  }
  EXPECT_EQ(&w.view->libraryPage(), library);
}

TEST(MainWindowViews, ASettingWrittenByTheSettingsPageReachesTheViews) {
  MainWindow w;
  QTemporaryDir dir;
  QFile host(dir.filePath("Host.qml"));
  ASSERT_TRUE(host.open(QIODevice::WriteOnly));
  // The smallest possible document with a binding on the window's property. The file has to be
  // closed before loading, so that its buffered text is on disk.
  host.write("import QtQuick\nText { objectName: \"backend\"; text: mainWindow.descriptionBackend }\n");
  host.close();
  QmlScreen screen(QUrl::fromLocalFile(host.fileName()).toString(), &w.state,
                   QmlScreen::ContextObjects{{"mainWindow", w.view.get()}}, QSize(200, 60));
  EXPECT_EQ(screen.require("backend")->property("text").toString(), "local");
  w.view->settingsViewModel().descriptionBackend()->setValue(QStringLiteral("cloud"));
  // No settle comes between the write and this read, so the change has to travel through the
  // notify signal and the binding synchronously.
  EXPECT_EQ(screen.require("backend")->property("text").toString(), "cloud");
  EXPECT_EQ(w.view->descriptionBackend(), "cloud");
}

// Screenshot tests run twice: off screen in software, and on an X server with OpenGL.
TEST(MainWindowScreenshot, EachPageAndColumn) {
  MainWindow w;
  w.state.setAssets({clip("Trip/a.mov"), clip("Trip/b.mov"), clip("Harbour/c.mov")});
  Screen s(w);
  for (ViewType view : kAllViewTypes) {
    w.state.setCurrentView(view);
    s.settle();
    const QImage shot = s.screen.screenshot(QString("main_window_page_") + QString::fromUtf8(toRaw(view)));
    // The page area's far corner shows the dark backdrop.
    EXPECT_LT(shot.pixelColor(shot.width() - 8, shot.height() - 8).lightness(), 60);
  }
  w.state.setCurrentView(ViewType::search);
  w.chats.fill(7);
  w.chats.setShowHistory(true);
  s.settle();
  const QImage chats = s.screen.screenshot("main_window_column_saved_chats");
  // The column covers the sidebar: nothing of the logo's red shows through it.
  QQuickItem* logo = s.screen.require("sidebarLogo");
  // A point inside the logo near its left edge. Item positions are in logical pixels but the image
  // is in device pixels, hence the scaling: at a ratio of 2, the logical point (200, 30) is read
  // at (400, 60).
  const QPointF onLogo = logo->mapToScene(QPointF(4, logo->height() / 2));
  const QColor under = chats.pixelColor((onLogo * chats.devicePixelRatio()).toPoint());
  const QColor beside = chats.pixelColor((QPointF(200, onLogo.y()) * chats.devicePixelRatio()).toPoint());
  // Compares the covered logo with a spot at the same height, adding up the red and green
  // differences. Differences of 5 and 6 make 11 and pass; 6 and 6 make 12 and fail.
  EXPECT_LT(std::abs(under.red() - beside.red()) + std::abs(under.green() - beside.green()), 12)
      << "the logo shows through the saved chats: " << under.name().toStdString() << " beside "
      << beside.name().toStdString();
  w.chats.setShowHistory(false);
  w.state.setCurrentView(ViewType::settings);
  s.settle();
  s.screen.screenshot("main_window_column_settings_sections");
}

}  // namespace
}  // namespace vantorel::app
