// Two generated clips through the whole queue: the real transcoder, authoring, streaming client
// and collection keys against the streaming stand-in, the references in a real catalog.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "app/proxy/hls_queue_wiring.h"
#include "app/proxy/hls_work_queue.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/clip_fixtures.h"
#include "engine_fixture.h"
#include "hls_stream_reader.h"
#include "in_memory_collection_store.h"
#include "media_fixtures.h"
#include "proxy_test_probes.h"
#include "streaming_peer.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
namespace st = sync_core::testing;

// Publishes two generated clips from a worker thread, then plays the part of a viewer: it reads
// each clip's reference from the catalog, fetches the stored files, and decrypts them with the
// clip key. The client, the key engine and the peer share one user, and the store and the queue
// share one database file, so what the queue writes can be read back here. The main thread has to
// keep handling events while the queue runs.
TEST(HLSQueueStream, TwoClipsPublishedThroughTheRealPieces) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const std::string user = st::kOwner;
  // The first callback turns a token into a user by dropping its first four characters, which
  // undoes the "tok-" the client puts in front below. The two must change together.
  vantorel::testing::StreamingPeer peer(
      [](const std::string& token) -> std::optional<std::string> { return token.substr(4); },
      [](const std::string&) { return std::nullopt; });
  auto collections = st::InMemoryCollectionStore::create();
  auto client = std::make_shared<sync_core::HLSCloudClient>(peer.baseURL(), [user] { return "tok-" + user; });
  auto engine = std::make_shared<sync_core::CollectionKeyEngine>(collections->account(user),
                                                                 st::masterKeyOf(st::seedOf(user)), user);

  const fs::path database = root / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
  fs::create_directories(database.parent_path());
  catalogkit::CatalogStore::Options options;
  options.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
  catalogkit::CatalogStore store(database, std::make_shared<Logger>(), options);
  std::vector<HLSWorkItem> items;
  for (const char* name : {"one.mp4", "two.mp4"}) {
    const fs::path movie = media::testing::makePatternClip(root / name, 3.0);
    const auto clip = catalogkit::testing::makeClip(movie.string(), "summary");
    store.upsert(clip);
    // The clip is stored before the queue sees its id, so the reference written after the upload
    // has a catalog row to land on.
    items.push_back({clip.id(), movie, std::nullopt});
  }

  UserDefaults defaults{dir.filePath("Vantorel.json")};
  defaults.setValue(kHLSABRKey, false);
  testing::FakeMachine machine;
  MacProxyWorker::Services ws;
  ws.defaults = &defaults;
  ws.probes = machine.probes();
  MacProxyWorker worker(std::move(ws));

  HLSQueueWiring wiring;
  wiring.transport = client;
  wiring.engine = engine;
  wiring.catalogDatabaseFile = database;
  wiring.catalogOptions = options;
  wiring.deviceId = "device-1";
  wiring.workRoot = root / "work";
  wiring.temporaryFolder = root / "tmp";
  fs::create_directories(*wiring.workRoot);
  fs::create_directories(*wiring.temporaryFolder);
  // The services are built from the finished wiring, and single members are then replaced for the
  // test. The replacements must come before the queue starts.
  auto services = makeHLSQueueServices(worker, wiring);
  services.printLine = [](const std::string&) {};
  // The queue waits while the work volume has less than 10 GiB free, as a CI machine may: this
  // test is about the pieces a publish goes through, not about the machine's disk.
  services.freeSpace = [] { return std::optional<std::uint64_t>(kHLSMinFreeBytes); };
  HLSQueueParams params;
  params.config.enabled = true;
  params.config.resolutionTier = sync_core::ProxyEncodingConfiguration::ResolutionTier::p480;
  params.config.preserveGradingLatitude = false;
  // Taken after the settings above, so that it describes the configuration the queue will really
  // use.
  params.fingerprint = params.config.fingerprint();

  // A finished run returns a count of zero or more, so -1 can stand for "still running" in the
  // loop below.
  std::atomic<int> published{-1};
  // The queue hands work back to the thread the worker lives on, which is this one. Joining at
  // once would block that work and the run would never end, so events are pumped until the count
  // arrives.
  std::thread runner([&] { published = runHLSQueue(worker, items, params, services); });
  while (published < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  runner.join();
  ASSERT_EQ(published.load(), 2);

  for (const auto& item : items) {
    const auto refs = store.syncFileRefs(item.id);
    ASSERT_TRUE(refs.hlsProxy) << item.id.toString();
    EXPECT_EQ(refs.hlsProxy->backend, "tigris");
    EXPECT_EQ(refs.hlsProxy->profile, "hls-aes128");
    EXPECT_EQ(refs.hlsProxy->generatorDeviceId, "device-1");
    // The stream opens with the clip key from the self collection and decrypts to media.
    const std::string clip = item.id.toLowerString();
    const auto key = engine->clipKey(clip);
    const st::Bytes keyBytes(key.bytes().begin(), key.bytes().end());
    const std::string prefix = refs.hlsProxy->path;  // "proxies/<user>/<clip>/<upload>/"
    // The catalog path begins with "proxies/", but the peer files its content from the user part
    // on, so "proxies/u/c/up/" becomes "u/c/up/".
    const std::string stored = prefix.substr(std::string("proxies/").size());
    const fs::path folder = root / ("fetched-" + clip);
    fs::create_directories(folder);
    // A failed assertion in here leaves just the lambda, not the test, so a missing file shows up
    // first as this failure and then in the reads that follow.
    const auto fetch = [&](const std::string& name) {
      const auto bytes = peer.storedFile(stored + name);
      ASSERT_TRUE(bytes) << name;
      st::writeFile(folder / name, st::Bytes(bytes->begin(), bytes->end()));
    };
    // The manifest has to come first: the names of the map and the segments are known only once it
    // has been opened with the clip key.
    fetch("manifest.m3u8.enc");
    const auto playlist = st::openPlaylist(folder, "manifest.m3u8.enc", keyBytes, clip);
    fetch(playlist.map.name);
    for (const auto& segment : playlist.media) fetch(segment.name);
    EXPECT_FALSE(playlist.media.empty());
    const auto plain = st::decryptedStream(folder, playlist, keyBytes);
    ASSERT_GT(plain.size(), 8u);
    // An MP4 stream opens with a box of four size bytes followed by four type bytes, so the type
    // is at offsets 4 to 7. Wrongly decrypted data would not show "ftyp" there.
    EXPECT_EQ(std::string(plain.begin() + 4, plain.begin() + 8), "ftyp");
  }
  // A completed run leaves no transcoded movie or package behind, and the buffered byte count is
  // back where it began.
  EXPECT_TRUE(fs::is_empty(*wiring.temporaryFolder));
  EXPECT_TRUE(fs::is_empty(*wiring.workRoot));
  EXPECT_EQ(worker.hlsBufferedBytes, 0);
}

}  // namespace
}  // namespace vantorel::app
