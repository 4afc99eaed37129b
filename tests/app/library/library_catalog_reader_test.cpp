/*
 * Covers the path from the catalog file to the clip list in AppState. The first test compares the
 * light library read with the full read of each row, including rows with damaged JSON. The others
 * run LibraryCatalogReader with a real or scripted read function, start it with reload or
 * catalogDidChange, and wait on its signals while the event loop runs. They pin that loading
 * leaves the GUI thread free, that a late older answer is dropped, and that a failed read leaves
 * the list alone.
 */
#include "app/library/library_catalog_reader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/store/catalog_store.h"
#include "library_catalog_fixture.h"
#include "platform/concurrency/worker_pool.h"
#include "posted_work.h"

namespace vantorel::app {
namespace {

using catalogkit::VideoAsset;

TEST(LibraryKeyRead, CarriesWhatTheLibraryFiltersAndSortsBy) {
  const auto file = std::filesystem::temp_directory_path() / ("key_read_" + std::to_string(::getpid()) + ".sqlite");
  // writeGeneratedCatalog adds to an existing file, so leftover rows would break the count of 60.
  std::filesystem::remove(file);  // a file left by an earlier process of the same id
  testing::writeGeneratedCatalog(file, 60);
  {
    // The inner block destroys the store before the file is removed at the end.
    catalogkit::CatalogStore store(file);
    // The slash in the pattern keeps clip19, clip29 and the like out of the match. Clip 9 is
    // generated with three tags, so an empty list below can only come from the damage.
    store.database()->exec("UPDATE videos SET tags_json = 'not json' WHERE file_path LIKE '%/clip9.mov';");
    const std::vector<VideoAsset> keys = store.allAssetsForLibrary();
    ASSERT_EQ(keys.size(), 60u);
    for (const VideoAsset& key : keys) {
      if (key.url.ends_with("/clip9.mov")) {  // the full read of this row reports its damage
        EXPECT_TRUE(key.insights.tags.empty());
        EXPECT_FALSE(key.insights.summary.empty());
        continue;
      }
      const std::optional<VideoAsset> whole = store.asset(key.id());
      ASSERT_TRUE(whole);
      EXPECT_EQ(key.url, whole->url);
      EXPECT_EQ(key.relativePath, whole->relativePath);
      EXPECT_EQ(key.catalogRelativePath, whole->catalogRelativePath);
      EXPECT_EQ(key.category, whole->category);
      EXPECT_EQ(key.insights.summary, whole->insights.summary);
      EXPECT_EQ(key.insights.suggestedFolderComponents, whole->insights.suggestedFolderComponents);
      // Clips 0, 17, 34 and 51 are generated without a duration, and every 13th clip without a
      // creation date, so these two lines also compare absent values.
      EXPECT_EQ(key.metadata.duration, whole->metadata.duration);
      EXPECT_EQ(key.metadata.creationDate, whole->metadata.creationDate);
      EXPECT_EQ(key.lastIndexed, whole->lastIndexed);
      // Each generated clip has two previews and one scene. The library read carries just the
      // first preview and no scenes, which keeps a long list light.
      ASSERT_EQ(key.insights.previewImagePaths.size(), 1u);
      EXPECT_EQ(key.insights.previewImagePaths[0], whole->insights.previewImagePaths[0]);
      EXPECT_EQ(key.insights.tags, whole->insights.tags);
      EXPECT_TRUE(key.insights.scenes.empty());
    }
    // A damaged metadata text reads as no duration rather than failing every row.
    store.database()->exec("UPDATE videos SET metadata_json = '{broken' WHERE file_path LIKE '%/clip7.mov';");
    // Without this flag the test would pass even if the damaged row had vanished from the result.
    // Clip 7 is generated with a duration of 262, so its absence comes from the broken text.
    bool seen = false;
    for (const VideoAsset& key : store.allAssetsForLibrary()) {
      if (key.url.ends_with("/clip7.mov")) {
        seen = true;
        EXPECT_FALSE(key.metadata.duration);
      }
    }
    EXPECT_TRUE(seen);
  }
  std::filesystem::remove(file);
}

TEST(LibraryCatalogReader, LoadsTenThousandClipsWhileTheGuiThreadServesWork) {
  // The first use in a process writes all 10,000 clips, so the catalog is fetched here, before the
  // timer and the load start.
  const std::filesystem::path& catalog = testing::libraryCatalogFixture();
  AppState state;
  LibraryCatalogReader reader(state, {nullptr, nullptr, LibraryCatalogReader::catalogRead(catalog), {}});
  QSignalSpy loaded(&reader, &LibraryCatalogReader::loaded);
  // Posted work keeps running while the read is under way.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  int ticksAtLoad = -1;
  // The ticks are copied at the moment of loading, because the timer goes on firing afterwards. A
  // read that blocked this thread would leave the copy at 0.
  QObject::connect(&reader, &LibraryCatalogReader::loaded, [&] { ticksAtLoad = ticks; });
  reader.reload();
  ASSERT_TRUE(loaded.wait(60000));
  EXPECT_EQ(loaded.takeFirst().at(0).toInt(), 10000);
  EXPECT_EQ(state.assets().size(), 10000u);
  EXPECT_GT(ticksAtLoad, 0);
}

TEST(LibraryCatalogReader, AChangeReloadsAndTheNewestReadWins) {
  std::atomic<int> version{1};
  std::atomic<bool> holdFirst{true};
  std::atomic<int> reads{0};
  AppState state;
  LibraryCatalogReader reader(state, {nullptr, nullptr, [&] {
                                        // The version is taken before the read count rises. Once
                                        // the test sees a count of 2, the held read is therefore
                                        // sure to return 2 clips, even though version becomes 3
                                        // while it sleeps.
                                        const int n = version.load();
                                        const int read = ++reads;
                                        // Read 1 is the plain initial load, so read 2 is the older
                                        // of the overlapping pair. Read 3 must finish while this
                                        // one still sleeps.
                                        if (read == 2) {
                                          while (holdFirst) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        }
                                        std::vector<VideoAsset> clips;
                                        for (int i = 0; i < n; ++i) clips.push_back(testing::generatedClip(i));
                                        return clips;
                                      }, {}});
  QSignalSpy loaded(&reader, &LibraryCatalogReader::loaded);
  reader.reload();
  ASSERT_TRUE(loaded.wait(10000));
  EXPECT_EQ(state.assets().size(), 1u);

  // Two overlapping reloads: the older (held) one answers last and is dropped.
  version = 2;
  reader.catalogDidChange();
  ASSERT_TRUE(QTest::qWaitFor([&] { return reads.load() >= 2; }, 10000)) << "the first reload is held in its read";
  version = 3;
  reader.catalogDidChange();
  ASSERT_TRUE(loaded.wait(10000));
  EXPECT_EQ(state.assets().size(), 3u);
  holdFirst = false;
  // Draining also lets the held read end while the atomics it captured by reference still exist.
  ASSERT_TRUE(testing::drainPostedWork()) << "the held read did not end";  // its late answer has run
  EXPECT_EQ(state.assets().size(), 3u);
  // The initial load and the third read each signalled once; the dropped answer must not signal at
  // all.
  EXPECT_EQ(loaded.size(), 2);
}

TEST(LibraryCatalogReader, AFailedReadKeepsTheList) {
  AppState state;
  int calls = 0;
  // The return type is spelled out because a braced return value cannot be deduced. The plain
  // counter is enough, as the second reload starts only after the first has loaded.
  LibraryCatalogReader reader(state, {nullptr, nullptr, [&]() -> std::vector<VideoAsset> {
                                        if (++calls == 1) return {testing::generatedClip(1)};
                                        throw std::runtime_error("database disk image is malformed");
                                      }, {}});
  QSignalSpy loaded(&reader, &LibraryCatalogReader::loaded);
  QSignalSpy failed(&reader, &LibraryCatalogReader::loadFailed);
  reader.reload();
  ASSERT_TRUE(loaded.wait(10000));
  reader.reload();
  ASSERT_TRUE(failed.wait(10000));
  EXPECT_EQ(failed.takeFirst().at(0).toString(), QStringLiteral("database disk image is malformed"));
  EXPECT_EQ(state.assets().size(), 1u);
}

}  // namespace
}  // namespace vantorel::app
