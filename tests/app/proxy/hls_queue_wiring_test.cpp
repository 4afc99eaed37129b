// The queue's catalog-side helpers and its real references over a real SQLite catalog.

#include "app/proxy/hls_queue_wiring.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/proxy/mac_proxy_worker.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/clip_fixtures.h"
#include "proxy_test_probes.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SyncFileRefs;

// Runs the queue's catalog helpers and its reference services against a real SQLite catalog in a
// temporary directory. Clips are added through the fixture's own store, while the services under
// test are given the database path and options, so a value written on one side must be visible on
// the other. The members build on one another in the order they stand: dir, root, database. SetUp
// creates the parent folder before it opens the store.
struct WiringFixture : ::testing::Test {
  QTemporaryDir dir;
  fs::path root{dir.path().toStdString()};
  fs::path database = root / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
  catalogkit::CatalogStore::Options options = [] {
    catalogkit::CatalogStore::Options o;
    o.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
    return o;
  }();
  std::unique_ptr<catalogkit::CatalogStore> store;

  void SetUp() override {
    fs::create_directories(database.parent_path());
    store = std::make_unique<catalogkit::CatalogStore>(database, std::make_shared<Logger>(), options);
  }

  // Adds a catalog row without touching the disk, so a test decides for itself whether the
  // original file exists.
  Uuid addClip(const fs::path& file, std::vector<std::string> previews = {}) {
    auto clip = catalogkit::testing::makeClip(file.string(), "summary");
    clip.insights.previewImagePaths = std::move(previews);
    store->upsert(clip);
    return clip.id();
  }
};

TEST_F(WiringFixture, ThumbnailIsTheFirstPreviewBesideTheCatalog) {
  const Uuid with = addClip(root / "a.mov", {"p1.jpg", "p2.jpg"});
  const Uuid without = addClip(root / "b.mov");
  // The stored name "p1.jpg" is relative. It resolves to the "Previews" folder next to the
  // database file, and "p2.jpg" is ignored.
  EXPECT_EQ(localThumbnailURL(*store, database, with), database.parent_path() / "Previews" / "p1.jpg");
  EXPECT_EQ(localThumbnailURL(*store, database, without), std::nullopt);
  // An id with no row is answered like a clip with no previews, not with an error.
  EXPECT_EQ(localThumbnailURL(*store, database, Uuid::random()), std::nullopt);
}

TEST_F(WiringFixture, MigrationPicksPlayableICloudProxiesOfGoneOriginals) {
  const fs::path present = root / "present.mov";
  // This is the only original that gets a file on disk. The row for "gone.mov" points at nothing,
  // which is what makes its clip a candidate.
  std::ofstream(present) << "movie";
  const Uuid here = addClip(present);
  const Uuid gone = addClip(root / "gone.mov");
  const SyncFileRefs::FileRef icloud{"Proxies/u/c.mov", "ab", 10, "icloud", "hevc", "fp", {}};
  const SyncFileRefs::FileRef stream{"streams/u/c/up", "", 0, "tigris", "hls-aes128", {}, {}};
  const auto refsOf = [](std::optional<SyncFileRefs::FileRef> proxy, std::optional<SyncFileRefs::FileRef> hls) {
    SyncFileRefs r;
    r.proxy = std::move(proxy);
    r.hlsProxy = std::move(hls);
    return r;
  };
  auto prores = icloud;
  prores.profile = "prores";
  auto tigrisProxy = icloud;
  tigrisProxy.backend = "tigris";
  struct Case {
    const char* name;
    Uuid id;
    SyncFileRefs refs;
    bool migrate;
  };
  // Each row expected to be false differs from "original gone" in one fact, so a failure names the
  // condition that broke. A clip with no row counts as having lost its original.
  const std::vector<Case> cases = {
      {"original gone", gone, refsOf(icloud, std::nullopt), true},
      {"clip not in the catalog", Uuid::random(), refsOf(icloud, std::nullopt), true},
      {"original present", here, refsOf(icloud, std::nullopt), false},
      {"already a stream", gone, refsOf(icloud, stream), false},
      {"no proxy", gone, refsOf(std::nullopt, std::nullopt), false},
      {"unplayable profile", gone, refsOf(prores, std::nullopt), false},
      {"not in iCloud", gone, refsOf(tigrisProxy, std::nullopt), false},
  };
  for (const auto& c : cases) EXPECT_EQ(needsHLSMigration(*store, c.id, c.refs), c.migrate) << c.name;
}

TEST_F(WiringFixture, ReferencesGoThroughTheCatalogAndHopsReachTheWorker) {
  QTemporaryDir defaultsDir;
  UserDefaults defaults{defaultsDir.filePath("Vantorel.json")};
  testing::FakeMachine machine;
  MacProxyWorker::Services ws;
  ws.defaults = &defaults;
  ws.probes = machine.probes();
  MacProxyWorker worker(std::move(ws));
  // Transport and engine stay unset, since nothing below uploads or asks for a key.
  HLSQueueWiring wiring;
  wiring.catalogDatabaseFile = database;
  wiring.catalogOptions = options;
  wiring.deviceId = "device-1";
  wiring.temporaryFolder = root;
  const auto s = makeHLSQueueServices(worker, wiring);

  const Uuid clip = addClip(root / "c.mov");
  SyncFileRefs refs;
  refs.thumbnail = SyncFileRefs::FileRef{"thumbs/c.jpg", "ab", 3, "icloud", {}, {}, {}};
  // Seeded through the store but read through the service, which shows that both work on the same
  // database.
  store->updateSyncFiles(clip, *refs.jsonString());
  auto read = s.readRefs(clip);
  ASSERT_TRUE(read);
  read->hlsProxy = SyncFileRefs::FileRef{"streams/u/c/up", "", 0, "tigris", "hls-aes128", {}, "device-1"};
  s.writeRefs(clip, *read);
  // The whole set is compared, so the thumbnail reference must have survived the addition of the
  // stream.
  EXPECT_EQ(store->syncFileRefs(clip), *read);
  // No collection rows to ask: the replaced upload is kept.
  EXPECT_TRUE(s.heldBySharedCollection(clip));
  ASSERT_TRUE(s.freeSpace());

  // A hop from another thread runs on the worker's thread.
  std::atomic<bool> done{false};
  Qt::HANDLE ranOn = nullptr;
  // The flag is set after onMain returns, so the check on ranOn relies on onMain waiting until its
  // work has run. This thread must handle events meanwhile, or the two would wait for each other.
  std::thread other([&] {
    s.onMain([&] { ranOn = QThread::currentThreadId(); });
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  other.join();
  EXPECT_EQ(ranOn, QThread::currentThreadId());

  relayClipProgress(worker, 0.5);
  EXPECT_EQ(worker.currentClipProgress(), std::nullopt);  // the caller does not wait
  // The progress value was queued for the worker's thread, and handling events here is what
  // delivers it.
  QCoreApplication::processEvents();
  EXPECT_EQ(worker.currentClipProgress(), 0.5);
}

}  // namespace
}  // namespace vantorel::app
