/*
 * Drives the database reset of the settings page on a real main window and checks what remains on
 * disk and in the window. Each test seeds a catalog file through a store that is closed again,
 * runs the reset to its end with resetFromSettings and reads the error it returns: none for a
 * finished reset, a busy text for a refused one. Refusals come from a stored processing task, a
 * holder registered with the catalog lifecycle, or a running export. A refused reset has to leave
 * the seeded row in place, and the same reset must pass once the holder is idle.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/director/director_view_model.h"
#include "app/export/scene_export_service.h"
#include "app/library/library_view_model.h"
#include "app/mainwindow/catalog_maintenance.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "main_window_fixture.h"
#include "open_descriptors.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::MainWindow;

catalogkit::VideoAsset clip(const std::string& path) {
  return catalogkit::VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/" + path), path, path, {}, {},
                                catalogkit::VideoAsset::Category::bRoll, std::chrono::system_clock::now());
}

// Creates the parent folders first, because an ofstream does not make them. The temporary stream
// is closed at the end of the statement, so the file is complete on return.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// A catalog with one clip in it.
void seedCatalog(const fs::path& database) {
  // The store is destroyed on return, so the test itself holds no open catalog when the reset
  // starts.
  catalogkit::CatalogStore store(database);
  store.upsert(clip("Old/a.mov"));
}

// What the window's own readers may do right after a reset (the clip count opens the catalog on
// the pool) leaves at most a new, empty catalog; none of the old rows survive.
bool oldCatalogGone(const fs::path& database) {
  // Asked before opening, since constructing a store creates a missing file (seedCatalog relies on
  // that) and the check would itself bring the catalog back.
  if (!fs::exists(database)) return true;
  return catalogkit::CatalogStore(database).allAssetsLightweight().empty();
}

// The settings page's reset as a person starts it, to its end.
std::optional<QString> resetFromSettings(MainWindow& w) {
  // The reset is still under way when performReset returns, so the wait turns the event loop until
  // it reports its end. Running out of the 10 seconds is a test failure, but the error known so
  // far is still returned.
  SettingsViewModel& settings = w.view->settingsViewModel();
  settings.performReset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !settings.isResetting(); }, 10'000));
  return settings.resetError();
}

TEST(MainWindowMaintenance, TheSettingsResetClearsTheWindowAndRemovesTheCatalog) {
  MainWindow w;
  const fs::path database = w.folder / "catalog.sqlite3";
  seedCatalog(database);
  touch(w.folder / "Previews" / "a.jpg");
  // The selection, the page and the view are set to something other than what is expected after
  // the reset (none, page 0, scanner), so a reset that left the window alone would not pass.
  w.view->setSelectedAsset(clip("Trip/a.mov"));
  w.view->libraryViewModel().setCurrentPage(2);
  w.state.setCurrentView(ViewType::settings);

  EXPECT_EQ(resetFromSettings(w), std::nullopt);
  EXPECT_TRUE(oldCatalogGone(database));
  EXPECT_FALSE(fs::exists(w.folder / "Previews"));
  EXPECT_EQ(w.view->selectedAsset(), std::nullopt);
  EXPECT_EQ(w.view->libraryViewModel().currentPage(), 0);
  EXPECT_EQ(w.state.currentView(), ViewType::scanner);
}

// The director's session keeps the catalog open for its events: a reset must not leave it
// writing into the deleted files, and the chat starts over on the new catalog.
TEST(MainWindowMaintenance, TheDirectorLetsGoOfTheOldCatalogAndStartsOverOnTheNewOne) {
  MainWindow w;
  const fs::path database = w.folder / "catalog.sqlite3";
  seedCatalog(database);
  ASSERT_TRUE(w.view->director().hasSession());
  // Kept only to compare addresses with the session after the reset; it must not be dereferenced
  // from then on.
  const auto* before = w.view->director().agentSession();

  EXPECT_EQ(resetFromSettings(w), std::nullopt);
  EXPECT_TRUE(oldCatalogGone(database));
  // A deleted file that is still open lives on until its last descriptor closes. The path check
  // above cannot see that, so the process's open descriptors are searched as well.
  EXPECT_EQ(testing::deletedDescriptorsUnder(w.folder), std::vector<std::string>{});
  EXPECT_TRUE(w.view->director().hasSession());
  EXPECT_NE(w.view->director().agentSession(), before);
}

TEST(MainWindowMaintenance, TheWindowsOwnAndTheApplicationsHoldersRefuseTheReset) {
  // Declared before the window because the holder's functions refer to both; locals go in reverse
  // order, so these outlive the window.
  bool syncing = false;
  int closes = 0;
  MainWindow w(true, true, {}, [&](ContentView::Environment& e) {
    e.catalogHolders = [&](CatalogLifecycle& lifecycle) {
      std::vector<CatalogLifecycle::Registration> out;
      // The first function says whether the holder is busy, the second counts how often it is told
      // to close.
      out.push_back(lifecycle.add({"sync", [&] { return syncing; }, [&] { ++closes; }, nullptr}));
      return out;
    };
  });
  const fs::path database = w.folder / "catalog.sqlite3";
  seedCatalog(database);

  // Storing a task is enough to make the window's own "processing" holder busy. No run is started,
  // so the task needs no control, and taking it away again frees the holder.
  w.view->setProcessingTask(std::make_shared<ProcessingTask>(nullptr));
  EXPECT_EQ(resetFromSettings(w),
            QString::fromStdString(CatalogMaintenance::resetBusyMessage("processing"))) << "a stored run";
  EXPECT_EQ(w.view->catalogLifecycle().busyHolder(), "processing");
  w.view->setProcessingTask(nullptr);

  syncing = true;
  EXPECT_EQ(resetFromSettings(w),
            QString("Please wait for the current sync to finish before resetting the database.")) << "a sync pass";
  EXPECT_FALSE(oldCatalogGone(database)) << "nothing was removed";
  // The refusal has to come before a holder is closed; otherwise the sync would lose its catalog
  // to a reset that did not happen.
  EXPECT_EQ(closes, 0);

  syncing = false;
  EXPECT_EQ(resetFromSettings(w), std::nullopt);
  EXPECT_EQ(closes, 1) << "closed before the files went";
  EXPECT_TRUE(oldCatalogGone(database));
}

TEST(MainWindowMaintenance, AnExportUnderWayRefusesTheReset) {
  MainWindow w;
  const fs::path database = w.folder / "catalog.sqlite3";
  seedCatalog(database);
  // Read by the cutter while the test goes on, hence atomic. Shared ownership keeps the flag valid
  // for as long as the service keeps the cutter.
  auto gate = std::make_shared<std::atomic<bool>>(true);
  SceneExportService& exports = w.view->exportService();
  exports.setCutter([gate](const catalogkit::VideoAsset&, const catalogkit::VideoAsset::AIInsights::SceneSegment&,
                           const fs::path& destination, const ExportConfiguration&, const std::optional<fs::path>&) {
    while (gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ofstream(destination) << "movie";
  });
  QTemporaryDir out;
  bool ended = false;
  catalogkit::VideoAsset::AIInsights::SceneSegment scene;
  scene.end = 2;
  exports.exportItems({{clip("Trip/a.mov"), scene}}, out.path().toStdString(), ExportConfiguration{},
                      SceneExportService::Overwrite::replace, [&](std::exception_ptr) { ended = true; });
  ASSERT_TRUE(exports.isExporting());
  EXPECT_EQ(resetFromSettings(w),
            QString("Please wait for the current export to finish before resetting the database."));
  EXPECT_FALSE(oldCatalogGone(database)) << "nothing was removed";
  // Opened before the wait, as the cutter loops until then and the export could not end. The
  // second reset is tried only after the end is reported, because until then the export still
  // counts as busy.
  gate->store(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 30'000));
  EXPECT_EQ(resetFromSettings(w), std::nullopt);
  EXPECT_TRUE(oldCatalogGone(database));
}

}  // namespace
}  // namespace vantorel::app
