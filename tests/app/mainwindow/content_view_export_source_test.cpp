// The window's scene exports of a clip whose original is away: they cut from the proxy's local
// copy that the cloud-drive container hands over, as the player plays it.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/export/scene_export_service.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "main_window_fixture.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::MainWindow;

// One fake records which path and digest the fetch is asked for, the other which source file the
// cutter is given.
TEST(MainWindowExports, AClipWhoseOriginalIsAwayIsCutFromItsProxysLocalCopy) {
  QTemporaryDir copies;
  const fs::path localCopy = fs::path(copies.path().toStdString()) / "proxy.mp4";
  std::ofstream(localCopy) << "proxy";
  struct Fetched {
    std::string path, digest;
  };
  // The fakes hold these through shared pointers copied into them, and the mutex guards both lists
  // because fetching and cutting may run on another thread.
  auto fetched = std::make_shared<std::vector<Fetched>>();
  auto mutex = std::make_shared<std::mutex>();
  MainWindow w(true, true, {}, [&](ContentView::Environment& e) {
    e.detailPane.playerServices.fetchLocalCopy = [=](const std::string& path, const std::optional<std::string>& digest,
                                                     std::stop_token) -> std::optional<fs::path> {
      std::lock_guard lock(*mutex);
      // An absent digest is stored as an empty string, so the check for ab12 at the end also shows
      // that one was passed.
      fetched->push_back({path, digest.value_or("")});
      return localCopy;
    };
  });
  const catalogkit::VideoAsset away(Uuid::random(), catalogkit::fileUrlFromPath("/media/gone/Trip/a.mov"), "a.mov",
                                    "Trip/a.mov", {}, {}, catalogkit::VideoAsset::Category::bRoll,
                                    std::chrono::system_clock::now());
  {
    // The row is inserted before its sync files are written, and the scope closes this store
    // before the export starts.
    catalogkit::CatalogStore store(w.folder / "catalog.sqlite3");
    store.upsert(away);
    // The path and sha256 in this entry are the values that the fetch must be asked for.
    store.updateSyncFiles(away.id(), R"({"proxy":{"path":"proxies/a.mp4","sha256":"ab12","size":5,"backend":"icloud"}})");
  }

  SceneExportService& exports = w.view->exportService();
  auto sources = std::make_shared<std::vector<std::optional<fs::path>>>();
  exports.setCutter([=](const catalogkit::VideoAsset&, const catalogkit::VideoAsset::AIInsights::SceneSegment&,
                        const fs::path& destination, const ExportConfiguration&, const std::optional<fs::path>& source) {
    {
      std::lock_guard lock(*mutex);
      sources->push_back(source);
    }
    std::ofstream(destination) << "movie";
  });
  QTemporaryDir out;
  bool ended = false;
  std::exception_ptr error;
  catalogkit::VideoAsset::AIInsights::SceneSegment scene;
  scene.end = 2;
  exports.exportItems({{away, scene}}, out.path().toStdString(), ExportConfiguration{},
                      SceneExportService::Overwrite::replace, [&](std::exception_ptr e) {
                        ended = true;
                        error = e;
                      });
  // The wait runs the event loop, which a completion handed back to this thread needs in order to
  // arrive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 30'000));
  EXPECT_FALSE(error);
  std::lock_guard lock(*mutex);
  // One clip with one scene gives exactly one cut, and below it exactly one fetch.
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ(sources->front(), localCopy);
  ASSERT_EQ(fetched->size(), 1u);
  EXPECT_EQ(fetched->front().path, "proxies/a.mp4");
  EXPECT_EQ(fetched->front().digest, "ab12");
}

}  // namespace
}  // namespace vantorel::app
