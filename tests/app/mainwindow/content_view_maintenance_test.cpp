#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/library/library_view_model.h"
#include "app/mainwindow/catalog_maintenance.h"
#include "catalogkit/data/file_url.h"
#include "main_window_fixture.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::MainWindow;

catalogkit::VideoAsset clip(const std::string& path) {
  return catalogkit::VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/" + path), path, path, {}, {},
                                catalogkit::VideoAsset::Category::bRoll, std::chrono::system_clock::now());
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// The settings page's reset as a person starts it, to its end.
std::optional<QString> resetFromSettings(MainWindow& w) {
  SettingsViewModel& settings = w.view->settingsViewModel();
  settings.performReset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !settings.isResetting(); }, 10'000));
  return settings.resetError();
}

TEST(MainWindowMaintenance, TheSettingsResetClearsTheWindowAndRemovesTheCatalog) {
  MainWindow w;
  const fs::path database = w.folder / "catalog.sqlite3";
  touch(database);
  touch(w.folder / "Previews" / "a.jpg");
  w.view->setSelectedAsset(clip("Trip/a.mov"));
  w.view->libraryViewModel().setCurrentPage(2);
  w.state.setCurrentView(ViewType::settings);

  EXPECT_EQ(resetFromSettings(w), std::nullopt);
  EXPECT_FALSE(fs::exists(database));
  EXPECT_FALSE(fs::exists(w.folder / "Previews"));
  EXPECT_EQ(w.view->selectedAsset(), std::nullopt);
  EXPECT_EQ(w.view->libraryViewModel().currentPage(), 0);
  EXPECT_EQ(w.state.currentView(), ViewType::scanner);
}

TEST(MainWindowMaintenance, TheWindowsOwnAndTheApplicationsHoldersRefuseTheReset) {
  bool syncing = false;
  int closes = 0;
  MainWindow w(true, true, {}, [&](ContentView::Environment& e) {
    e.catalogHolders = [&](CatalogLifecycle& lifecycle) {
      std::vector<CatalogLifecycle::Registration> out;
      out.push_back(lifecycle.add({"sync", [&] { return syncing; }, [&] { ++closes; }, nullptr}));
      return out;
    };
  });
  const fs::path database = w.folder / "catalog.sqlite3";
  touch(database);

  w.view->setProcessingTask(std::make_shared<ProcessingTask>(nullptr));
  EXPECT_EQ(resetFromSettings(w), QString::fromLatin1(CatalogMaintenance::kResetBusyMessage)) << "a stored run";
  EXPECT_EQ(w.view->catalogLifecycle().busyHolder(), "processing");
  w.view->setProcessingTask(nullptr);

  syncing = true;
  EXPECT_EQ(resetFromSettings(w), QString::fromLatin1(CatalogMaintenance::kResetBusyMessage)) << "a sync pass";
  EXPECT_TRUE(fs::exists(database));
  EXPECT_EQ(closes, 0);

  syncing = false;
  EXPECT_EQ(resetFromSettings(w), std::nullopt);
  EXPECT_EQ(closes, 1) << "closed before the files went";
  EXPECT_FALSE(fs::exists(database));
}

}  // namespace
}  // namespace vantorel::app
