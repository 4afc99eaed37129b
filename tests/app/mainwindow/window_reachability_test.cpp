// Every page, side column, sheet and settings section the window builds is opened by clicks,
// starting from the window a new user first sees: the walk clicks the sidebar's entries (turning
// the wheel over the list when the folders under Library push one down), the controls that open
// the sheets, Start on the scanner page and every row of the settings menu, and fails naming
// whatever the window builds but no control opened. The windows use their own saved chats, so
// that the director's history button opens the column the window shows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QWheelEvent>
#include <QRegularExpression>
#include <QTest>

#include <map>
#include <set>
#include <string>

#include "app/library/library_page.h"
#include "app/mainwindow/catalog_maintenance.h"
#include "app/mainwindow/main_window_runs.h"
#include "app/settings/settings_section.h"
#include "library/failures_fixtures.h"
#include "library/library_catalog_fixture.h"
#include "main_window_fixture.h"
#include "run_window.h"
#include "player/wait_for.h"
#include "window_screen.h"

namespace vantorel::app::testing {
namespace {

// What the walk opened so far, over every window it walked.
struct Reached {
  std::set<QString> pages;
  std::map<QString, bool> openings;  // a slot's name and whether it was seen open
  std::set<QString> sections;
};

// Every item on the window, by the item tree: a Repeater's delegates are no QObject children of
// the root.
void collectItems(QQuickItem* from, std::vector<QQuickItem*>& out) {
  out.push_back(from);
  for (QQuickItem* child : from->childItems()) collectItems(child, out);
}

// One window on screen, noting after every click what is open.
class Walk {
 public:
  Walk(AppState& state, ContentView& view, Reached& reached) : state_(state), reached_(reached), s_(&state, &view) {
    // The window's slots: the loaders and side columns that bring a page, a sheet or a column.
    for (QQuickItem* item : items()) {
      const QString name = item->objectName();
      if (!name.endsWith("Slot")) continue;
      if (item->property("active").isValid() || item->property("shown").isValid()) reached_.openings.try_emplace(name, false);
    }
    for (const QString& page : s_.screen.root()->property("pages").toMap().keys()) pageNames_.push_back(page);
    note();
  }

  QmlScreen& screen() { return s_.screen; }
  std::vector<QQuickItem*> items() const {
    std::vector<QQuickItem*> all;
    collectItems(s_.screen.window()->contentItem(), all);
    return all;
  }
  const std::vector<QString>& pageNames() const { return pageNames_; }

  void note() {
    s_.settle();
    for (auto& [name, seen] : reached_.openings) {
      QQuickItem* item = s_.screen.item(name);
      if (item && (item->property("active").toBool() || item->property("shown").toBool())) seen = true;
    }
    for (const QString& page : pageNames_) {
      QQuickItem* item = s_.screen.item("page_" + page);
      if (item && item->isVisible()) reached_.pages.insert(page);
    }
    if (s_.screen.item("settingsView")) reached_.sections.insert(QString::fromUtf8(toRaw(state_.settingsSection())));
  }
  void click(const QString& name) {
    if (name.startsWith("sidebarEntry_")) scrollIntoView(s_.screen.require(name));
    s_.screen.clickWhenStill(name);
    note();
  }
  // Turns the mouse wheel over the list that holds `item` until the item shows whole inside it,
  // as a person reaches an entry that the folders under Library pushed down.
  void scrollIntoView(QQuickItem* item) {
    if (!item) return;
    QQuickItem* list = item->parentItem();
    while (list && !list->inherits("QQuickFlickable")) list = list->parentItem();
    if (!list) return;
    const auto inside = [&] {
      const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
      return shown.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
    };
    const QPointF over = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    EXPECT_TRUE(waitFor([&] {
      if (inside()) return true;
      const bool below = item->mapToScene(QPointF(0, 0)).y() > over.y();
      QWheelEvent wheel(over, s_.screen.window()->mapToGlobal(over), QPoint(), QPoint(0, below ? -120 : 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(s_.screen.window(), &wheel);
      s_.settle();  // the flick the wheel starts runs on the test's animation clock
      return false;
    })) << item->objectName().toStdString() << " never scrolled into its list";
    s_.settle();
  }
  // The sidebar's page entries as they stand, by page name, with whether each is disabled.
  std::map<QString, bool> sidebarEntries() const {
    static const QRegularExpression entry("^sidebarEntry_([A-Za-z]+)$");
    std::map<QString, bool> entries;
    for (QQuickItem* item : items()) {
      const auto match = entry.match(item->objectName());
      if (match.hasMatch() && item->isVisible()) entries[match.captured(1)] = item->property("isDisabled").toBool();
    }
    return entries;
  }
  // Clicks every enabled entry, Settings last (its section menu then covers the sidebar until
  // its back button closes it); returns the disabled ones.
  std::set<std::string> clickEverySidebarEntry() {
    std::set<std::string> disabled;
    std::map<QString, bool> entries = sidebarEntries();
    EXPECT_TRUE(entries.contains("settings"));
    entries.erase("settings");
    for (const auto& [page, isDisabled] : entries) {
      if (isDisabled) {
        disabled.insert(page.toStdString());
        continue;
      }
      click("sidebarEntry_" + page);
      EXPECT_EQ(std::string(toRaw(state_.currentView())), page.toStdString());
    }
    click("sidebarEntry_settings");
    EXPECT_EQ(state_.currentView(), ViewType::settings);
    click("settingsMenuBack");
    return disabled;
  }
  void clickAt(QQuickItem* item, Qt::MouseButton button) {
    QTest::mouseClick(s_.screen.window(), button, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    note();
  }

 private:
  AppState& state_;
  Reached& reached_;
  WindowScreen s_;
  std::vector<QString> pageNames_;
};

TEST(WindowReachability, EveryPageSheetAndSettingsSectionOpensByClicksFromTheFirstWindow) {
  Reached reached;
  std::vector<QString> pages;

  // A fresh home: the pages that need a scanned library wait for one, the rest open.
  {
    MainWindow w(true, false);  // the window's own saved chats over its director
    Walk walk(w.state, *w.view, reached);
    pages = walk.pageNames();
    EXPECT_EQ(walk.clickEverySidebarEntry(), (std::set<std::string>{"descriptions", "search", "tree"}))
        << "before a scan only these wait for the library";
  }

  // A run: the scanner's chooser names a folder and Start shows the run over the scanner page.
  {
    RunWindow w;
    w.runs->holdQueue = true;
    w.runs->discovery = {w.footage, {w.footage / "a.mov"}, 0};
    Walk walk(w.state(), w.view(), reached);
    FakeChooser chooser;
    w.view().setFolderChooser(&chooser);
    walk.click("analyzeFolderButton");
    ASSERT_EQ(chooser.opened, 1);
    emit chooser.chosen(QVariantList{QString::fromStdString(w.footage.string())});
    walk.note();
    walk.click("startAnalysisButton");
    ASSERT_TRUE(waitFor([&] { return !w.runs->pendingQueue.empty(); }));
    walk.note();
    EXPECT_TRUE(walk.screen().item("scanningView"));
    w.view().setFolderChooser(nullptr);
  }

  // The window over a scanned library, signed in with the sync key.
  MainWindow w(true, false);
  writeGeneratedCatalog(w.folder / "catalog.sqlite3", 40);
  w.account.signIn("U1", true);
  Walk walk(w.state, *w.view, reached);
  ASSERT_TRUE(waitFor([&] { return w.state.assets().size() == 40; }));
  walk.note();
  EXPECT_EQ(walk.clickEverySidebarEntry(), std::set<std::string>{}) << "a scanned library opens every page";

  // The library: a card's double click opens the clip's overlay; the warning's details open the
  // processing issues; a folder's secondary click offers its share sheet.
  walk.click("sidebarEntry_descriptions");
  const QString card = QString("libraryCard_") + QString::fromStdString(w.view->libraryPage().pageIDs().at(0).toString());
  ASSERT_TRUE(waitFor([&] { return walk.screen().item(card) != nullptr; }));
  QTest::mouseDClick(walk.screen().window(), Qt::LeftButton, Qt::NoModifier, walk.screen().settledCentreOf(card));
  ASSERT_TRUE(waitFor([&] { return walk.screen().item("previewClose") != nullptr; }));
  walk.note();
  walk.click("previewClose");
  ASSERT_TRUE(waitFor([&] { return walk.screen().item("previewClose") == nullptr; }));

  w.state.setWarningMessage(QString("1 clip could not be processed."));
  w.state.setFailedTasks({task("/footage/day1/clip1.mov", catalogkit::FailureSeverity::failed)});
  walk.note();
  walk.click("libraryWarningDetails");
  ASSERT_TRUE(walk.screen().item("processingFailuresSheet"));
  walk.click("failuresDone");

  QQuickItem* folder = nullptr;
  ASSERT_TRUE(waitFor([&] { return (folder = walk.screen().item("folderRow_Trip 1_label")) != nullptr; }));
  walk.clickAt(folder, Qt::RightButton);
  QQuickItem* share = nullptr;
  ASSERT_TRUE(waitFor([&] {
    share = walk.screen().item("folderRow_Trip 1_menu_share");
    return share && share->isVisible() && share->width() > 0;
  }));
  walk.clickAt(share, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return walk.screen().item("shareSheetClose") != nullptr; }));
  walk.note();
  walk.click("shareSheetClose");

  // The director's saved chats.
  walk.click("sidebarEntry_search");
  walk.click("directorHistoryButton");
  ASSERT_TRUE(walk.screen().item("chatHistorySidebar"));
  walk.click("chatHistorySidebarClose");

  // Settings: every section of its menu, each with its title over its cards.
  walk.click("sidebarEntry_settings");
  for (SettingsSection section : menuSections()) {
    const QString raw = QString::fromUtf8(toRaw(section));
    walk.click("settingsMenuRow_" + raw);
    EXPECT_EQ(walk.screen().require("settingsSectionTitle")->property("text").toString(),
              QString::fromUtf8(settingsSectionTitle(section)));
    if (section == SettingsSection::developer) {
      EXPECT_TRUE(walk.screen().item("catalogMaintenanceCard"));
    }
  }

  for (const QString& page : pages) EXPECT_TRUE(reached.pages.contains(page)) << "no control opens the page " << page.toStdString();
  for (const auto& [slot, seen] : reached.openings) EXPECT_TRUE(seen) << "no control opens " << slot.toStdString();
  for (SettingsSection section : menuSections()) {
    EXPECT_TRUE(reached.sections.contains(QString::fromUtf8(toRaw(section))))
        << "no control opens the settings section " << toRaw(section);
  }
  EXPECT_GE(reached.openings.size(), 5u) << "the walk found the window's openings";
}

// The developer section's maintenance, run from its card on the window's real catalog: each
// action asks first, and a confirmed one changes the catalog and says so.
TEST(WindowReachability, TheDeveloperSectionsMaintenanceRunsAfterItsConfirmation) {
  MainWindow w;
  writeGeneratedCatalog(w.folder / "catalog.sqlite3", 3);
  WindowScreen s(&w.state, w.view.get());
  ASSERT_TRUE(waitFor([&] { return w.state.assets().size() == 3; }));
  s.screen.clickWhenStill("sidebarEntry_settings");
  s.settle();
  s.screen.clickWhenStill("settingsMenuRow_developer");
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("catalogMaintenanceCard"); }));

  const auto scenesLeft = [&] {
    int scenes = 0;
    for (const catalogkit::VideoAsset& clip : catalogkit::CatalogStore(w.folder / "catalog.sqlite3").allAssets()) {
      scenes += static_cast<int>(clip.insights.scenes.size());
    }
    return scenes;
  };
  ASSERT_EQ(scenesLeft(), 3);

  s.screen.clickWhenStill("maintenance_resetScenes");
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("maintenanceConfirm_resetScenes"); }));
  s.screen.screenshot("settings_developer_confirming");
  s.screen.clickWhenStill("maintenanceCancel_resetScenes");
  s.settle();
  EXPECT_FALSE(s.shows("maintenanceConfirm_resetScenes"));
  EXPECT_EQ(scenesLeft(), 3) << "a cancelled action changes nothing";

  s.screen.clickWhenStill("maintenance_resetScenes");
  s.settle();
  s.screen.clickWhenStill("maintenanceConfirmButton_resetScenes");
  ASSERT_TRUE(waitFor([&] { return s.shows("maintenanceMessage"); }));
  EXPECT_EQ(s.screen.require("maintenanceMessage")->property("text").toString(), "Scenes were reset.");
  EXPECT_EQ(scenesLeft(), 0);
  s.screen.screenshot("settings_developer_done");

  // Every clip is described: the reprocessing finds nothing and says so.
  const auto reprocess = [&] {
    s.screen.clickWhenStill("maintenance_reprocessUndescribed");
    s.settle();
    s.screen.clickWhenStill("maintenanceConfirmButton_reprocessUndescribed");
    s.settle();
  };
  reprocess();
  ASSERT_TRUE(waitFor([&] {
    return s.screen.require("maintenanceMessage")->property("text").toString() == "Every clip has a description.";
  }));

  // A run under way refuses it, and the card says what to wait for.
  w.view->setProcessingTask(std::make_shared<ProcessingTask>(nullptr));
  reprocess();
  ASSERT_TRUE(waitFor([&] {
    return s.screen.require("maintenanceMessage")->property("text").toString() ==
           CatalogMaintenance::kReprocessBusyMessage;
  }));
  w.view->setProcessingTask(nullptr);
}

}  // namespace
}  // namespace vantorel::app::testing
