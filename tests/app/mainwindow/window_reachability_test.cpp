// The window's developer section reached by clicks: its maintenance runs from its card.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "app/mainwindow/catalog_maintenance.h"
#include "app/mainwindow/main_window_runs.h"
#include "app/settings/settings_section.h"
#include "library/library_catalog_fixture.h"
#include "main_window_fixture.h"
#include "player/wait_for.h"
#include "window_screen.h"

namespace vantorel::app::testing {
namespace {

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
