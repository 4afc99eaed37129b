// The worker's own pass end to end in iCloud mode: the real transcoder on a generated 2 s clip,
// the pass on its thread reaching the worker through its hops, the folder container whose agent
// then reports the upload, and the next pass recording the proxy and reporting the change.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/proxy/folder_proxy_container.h"
#include "app/proxy/hls_publishing.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/proxy/proxy_pass.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/clip_fixtures.h"
#include "media_fixtures.h"
#include "platform/concurrency/cancellation_error.h"
#include "proxy_test_probes.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Two passes are needed: the first transcodes and leaves a pending record, and the second, after
// the upload flag is set, turns that record into the reference and evicts the local copy.
TEST(ProxyPassWorker, AClipIsTranscodedIntoTheFolderAndRecordedOnceUploaded) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const fs::path database = root / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
  fs::create_directories(database.parent_path());
  fs::create_directories(root / "tmp");
  catalogkit::CatalogStore::Options options;
  options.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
  catalogkit::CatalogStore store(database, std::make_shared<Logger>(), options);
  const fs::path movie = media::testing::makePatternClip(root / "clip.mp4", 2.0);
  const auto clip = catalogkit::testing::makeClip(movie.string(), "summary");
  store.upsert(clip);

  // The settings, the machine and the clock value are handed over by pointer or reference, so they
  // are declared before the worker and are destroyed after it.
  UserDefaults defaults{dir.filePath("Vantorel.json")};
  testing::FakeMachine machine;
  auto container = std::make_shared<FolderProxyContainer>(root / "iCloud");
  fs::create_directories(container->root());
  // The clock stands still at 20,000 days after the epoch, so nothing in the pass depends on the
  // real time or on how long the encode takes.
  Clock::time_point now = Clock::time_point(std::chrono::hours(24 * 20000));
  MacProxyWorker::Services s;
  s.defaults = &defaults;
  s.probes = machine.probes();
  s.clock = [&] { return now; };
  s.printLine = [](const std::string&) {};
  s.catalogDatabaseFile = database;
  s.catalogOptions = options;
  s.pass.deviceId = [] { return std::optional<std::string>("device-1"); };
  // No transcode function is set, so the worker falls back to the real transcoder, and the
  // original must be a playable movie.
  s.pass.temporaryFolder = root / "tmp";
  MacProxyWorker worker(std::move(s));
  int didChange = 0;
  worker.setOnDidChange([&] { ++didChange; });

  ProxyPassAccount account;
  account.userId = "USER-1";
  sync_core::ProxyEncodingConfiguration config;
  config.enabled = true;
  config.resolutionTier = sync_core::ProxyEncodingConfiguration::ResolutionTier::p480;
  config.preserveGradingLatitude = false;
  // The account says "USER-1" but the folder is expected under "user-1": the user id is lowercased
  // on its way into the path.
  const std::string path = proxyRelativePath("user-1", clip.id());

  worker.runPass(account, std::nullopt, ProxyFileSync{container}, config, true);
  // The running state must already be set when runPass returns. If it were set later, the wait
  // below would end at once and the checks would look at a pass that had not begun.
  ASSERT_TRUE(worker.isRunning());
  // The wait turns the event loop, which the pass thread's hops to the worker need; a plain sleep
  // here would leave them undelivered. The limit is five minutes because a real encode runs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !worker.isRunning(); }, 300'000));
  // Moved in and waiting for its upload; the pass that followed at once found it uploading.
  ASSERT_EQ(worker.pendingRefs().count(clip.id().toLowerString()), 1u);
  // This is a copy on purpose: the second pass removes the record, and its hash and size are
  // compared with the stored reference afterwards.
  const PendingMeta pending = worker.pendingRefs().at(clip.id().toLowerString());
  EXPECT_EQ(pending.profile, "hevc");
  EXPECT_EQ(pending.fingerprint, config.fingerprint());
  EXPECT_EQ(pending.sha256, MacProxyWorker::fileSHA256Hex(container->root() / path));
  EXPECT_GT(pending.size, 0);
  EXPECT_EQ(worker.pendingUpload(), 1);
  EXPECT_EQ(worker.backlog(), 0);
  EXPECT_FALSE(store.syncFileRefs(clip.id()).proxy);
  EXPECT_EQ(didChange, 0);
  EXPECT_TRUE(fs::is_empty(root / "tmp"));

  // The agent reports the upload; the next pass records the proxy and reports the change.
  container->setUploaded(path, true);
  worker.runPass(account, std::nullopt, ProxyFileSync{container}, config, true);
  // One minute is enough here, since the second pass finds the proxy uploaded and has nothing to
  // transcode.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !worker.isRunning(); }, 60'000));
  const auto ref = store.syncFileRefs(clip.id()).proxy;
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, (catalogkit::SyncFileRefs::FileRef{path, pending.sha256, pending.size, "icloud", "hevc",
                                                     config.fingerprint(), "device-1"}));
  EXPECT_TRUE(worker.pendingRefs().empty());
  EXPECT_EQ(worker.pendingUpload(), 0);
  EXPECT_EQ(worker.proxiesReady(), 1);
  EXPECT_FALSE(fs::exists(container->root() / path));  // evicted: only the placeholder is left
  EXPECT_TRUE(container->fileExists(path));
  EXPECT_EQ(didChange, 1);
}

// The worker is destroyed while its pass thread is held inside the transcode. The thread must then
// finish without touching the worker, drop its output and still give back the folder access.
TEST(ProxyPassWorker, AWorkerReleasedMidPassEndsItsPassQuietly) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const fs::path database = root / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
  fs::create_directories(database.parent_path());
  fs::create_directories(root / "tmp");
  catalogkit::CatalogStore::Options options;
  options.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
  catalogkit::CatalogStore store(database, std::make_shared<Logger>(), options);
  // The content is no movie, which is fine here because the replaced transcode does not read it.
  std::ofstream(root / "clip.mov") << "original";
  const auto clip = catalogkit::testing::makeClip((root / "clip.mov").string(), "summary");
  store.upsert(clip);
  auto container = std::make_shared<FolderProxyContainer>(root / "iCloud");
  fs::create_directories(container->root());

  UserDefaults defaults{dir.filePath("Vantorel.json")};
  testing::FakeMachine machine;
  // The flags are atomic because they pass between the pass thread and the test's thread: encoding
  // says the transcode has begun, release lets it return, and ended says the pass has reached its
  // close.
  std::atomic<bool> encoding{false}, release{false}, ended{false};
  MacProxyWorker::Services s;
  s.defaults = &defaults;
  s.probes = machine.probes();
  s.printLine = [](const std::string&) {};
  s.catalogDatabaseFile = database;
  s.catalogOptions = options;
  s.pass.deviceId = [] { return std::optional<std::string>("device-1"); };
  s.pass.temporaryFolder = root / "tmp";
  // This transcode ignores its stop token and returns a normal result once released, so the pass
  // gets a finished movie for a worker that is already gone.
  s.pass.transcode = [&](const fs::path&, const fs::path& output, const sync_core::ProxyEncodingConfiguration&,
                         const std::function<bool()>&, const std::function<void(double)>&, std::stop_token) {
    encoding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ofstream(output) << "proxy";
    sync_core::ProxyTranscodeService::Result r;
    r.outputURL = output;
    return r;
  };
  // With the worker destroyed, isRunning can no longer be asked. Giving back the folder access is
  // the sign that the pass is over.
  s.pass.stopOriginFolderAccess = [&](const QStringList&) { ended = true; };
  auto worker = std::make_unique<MacProxyWorker>(std::move(s));
  ProxyPassAccount account;
  account.userId = "user-1";
  sync_core::ProxyEncodingConfiguration config;
  config.enabled = true;
  worker->runPass(account, std::nullopt, ProxyFileSync{container}, config, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return encoding.load(); }, 30'000));
  // The transcode is still blocked at this point and is released only on the next line, so
  // destroying the worker must not wait for the thread; a join here would hang the test.
  worker.reset();
  release = true;
  // The wait also protects the test's own locals: the pass thread uses them by reference and has
  // to be done with them before they go out of scope.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended.load(); }, 30'000));
  // Nothing was recorded or moved for a worker that is gone, and nothing is left behind.
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
  EXPECT_TRUE(container->listProxyFiles("user-1").empty());
  EXPECT_TRUE(MacProxyWorker::loadPendingRefs(defaults).empty());
}

// The quit's stop while a transcode runs: the transcode is told to stop, its partial movie goes,
// and the quit learns the pass thread has ended.
TEST(ProxyPassWorker, TheQuitsStopEndsATranscodeUnderWayAndLeavesNoPartialMovie) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const fs::path database = root / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
  fs::create_directories(database.parent_path());
  fs::create_directories(root / "tmp");
  catalogkit::CatalogStore::Options options;
  options.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
  catalogkit::CatalogStore store(database, std::make_shared<Logger>(), options);
  std::ofstream(root / "clip.mov") << "original";
  const auto clip = catalogkit::testing::makeClip((root / "clip.mov").string(), "summary");
  store.upsert(clip);
  auto container = std::make_shared<FolderProxyContainer>(root / "iCloud");
  fs::create_directories(container->root());

  UserDefaults defaults{dir.filePath("Vantorel.json")};
  testing::FakeMachine machine;
  std::atomic<bool> encoding{false};
  MacProxyWorker::Services s;
  s.defaults = &defaults;
  s.probes = machine.probes();
  s.printLine = [](const std::string&) {};
  s.catalogDatabaseFile = database;
  s.catalogOptions = options;
  s.pass.deviceId = [] { return std::optional<std::string>("device-1"); };
  s.pass.temporaryFolder = root / "tmp";
  // A transcode that writes part of its movie, then runs until it is told to stop.
  s.pass.transcode = [&](const fs::path&, const fs::path& output, const sync_core::ProxyEncodingConfiguration&,
                         const std::function<bool()>&, const std::function<void(double)>&,
                         std::stop_token stop) -> sync_core::ProxyTranscodeService::Result {
    // The partial movie is written and closed before the flag is raised, so once the wait below
    // sees the flag, the file is certain to be there.
    std::ofstream(output) << "half a movie";
    encoding = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Ending with a cancellation rather than another error keeps the stop from being treated as a
    // failed transcode.
    throw CancellationError();
  };
  MacProxyWorker worker(std::move(s));
  ProxyPassAccount account;
  account.userId = "user-1";
  sync_core::ProxyEncodingConfiguration config;
  config.enabled = true;
  worker.runPass(account, std::nullopt, ProxyFileSync{container}, config, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return encoding.load(); }, 30'000));
  // This shows that there is something to clean up; without it, the later check for an empty
  // folder could pass without proving anything.
  EXPECT_FALSE(fs::is_empty(root / "tmp"));

  bool stopped = false;
  // The call returns while the thread is still winding down and the callback follows later. The
  // flag is a plain bool, so the callback has to come on this thread, through the event loop that
  // the wait turns.
  worker.stopForQuit([&] { stopped = true; });
  EXPECT_FALSE(stopped) << "the pass thread is still running";
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 30'000));
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
  EXPECT_TRUE(container->listProxyFiles("user-1").empty());
  // The callback tells that the thread has ended; the worker's own running state may clear a
  // little later, so it gets a wait of its own.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !worker.isRunning(); }, 30'000));

  bool again = false;
  // With nothing running, the callback comes from inside the call, so a quit that asks twice does
  // not wait for an event.
  worker.stopForQuit([&] { again = true; });
  EXPECT_TRUE(again) << "no pass thread: the stop is at once";
}

// A start removes the half-written proxy and HLS source movies an earlier run left behind, and
// nothing else of the work folder.
TEST(ProxyPassWorker, TheStartsSweepRemovesOnlyLeftoverMovies) {
  QTemporaryDir dir;
  const fs::path work = dir.path().toStdString();
  struct Entry {
    std::string name;
    bool leftover;
  };
  // A leftover has the prefix "proxy-" or "hls-src-" at the start of its name and the extension
  // .mov. The others each miss something: the .mp4 has the wrong extension, and
  // "my-proxy-notes.mov" has the prefix in the middle.
  const std::vector<Entry> entries = {
      {"proxy-0F8E2C4A-1B3D-4E5F-8A9B-C0D1E2F3A4B5.mov", true},
      {"hls-src-7A1B2C3D-0000-4E5F-8A9B-C0D1E2F3A4B5.mov", true},
      {"proxy-0F8E2C4A-1B3D-4E5F-8A9B-C0D1E2F3A4B5.mp4", false},
      {"frame-0001.jpg", false},
      {"my-proxy-notes.mov", false},
  };
  for (const Entry& entry : entries) std::ofstream(work / entry.name) << "bytes";
  // This folder has the prefix and the extension of a leftover movie, yet it must stay and must
  // not be counted.
  fs::create_directories(work / "proxy-folder.mov");
  EXPECT_EQ(MacProxyWorker::sweepLeftoverMovies(work), 2);
  for (const Entry& entry : entries) EXPECT_EQ(fs::exists(work / entry.name), !entry.leftover) << entry.name;
  EXPECT_TRUE(fs::is_directory(work / "proxy-folder.mov"));
  // A work folder that does not exist gives 0 and no exception, so the sweep can run before the
  // folder has been created.
  EXPECT_EQ(MacProxyWorker::sweepLeftoverMovies(work / "missing"), 0);
}

TEST(ProxyPassWorker, TheRealPipelineIsTheQueueOverTheWorkersCatalogAndFolders) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  UserDefaults defaults{dir.filePath("Vantorel.json")};
  testing::FakeMachine machine;
  MacProxyWorker::Services s;
  s.defaults = &defaults;
  s.probes = machine.probes();
  s.catalogDatabaseFile = root / "catalog.sqlite3";
  s.pass.deviceId = [] { return std::optional<std::string>("device-1"); };
  s.pass.temporaryFolder = root / "tmp";
  std::vector<std::string> reports;
  s.pass.captureWarning = [&](const std::string& text) { reports.push_back(text); };
  MacProxyWorker worker(std::move(s));
  const auto made = makeHLSPipelineFactory(worker)(StreamingClientSpec{"https://127.0.0.1:9", [](std::stop_token) {
                                                     return std::string("token");
                                                   }},
                                                   nullptr, MacProxyWorker::kSegmentDurationSeconds);
  // The factory returns the general interface, and the cast gives null for a different class, so
  // the assertion checks which pipeline was built before its services are read.
  const auto pipeline = std::dynamic_pointer_cast<QueueHLSPublishing>(made);
  ASSERT_TRUE(pipeline);
  EXPECT_EQ(pipeline->services().temporaryFolder, root / "tmp");
  EXPECT_EQ(pipeline->services().deviceId, "device-1");
  // Two functions cannot be compared for equality, so the hook is called through the pipeline, and
  // the text arriving in the worker's own list shows that it was passed on.
  pipeline->services().captureWarning("redacted text");
  EXPECT_EQ(reports, (std::vector<std::string>{"redacted text"}));
  // A clip that failed twice is not published again; nothing is asked of the network.
  const Uuid clip = Uuid::random();
  // Two failures are the limit. The count is kept on the worker under the Uuid, and publishProxy
  // is given the worker to look it up.
  worker.hlsFailCounts()[clip] = 2;
  EXPECT_FALSE(pipeline->publishProxy(worker, clip, root / "proxy.mov", std::nullopt, {}));
}

}  // namespace
}  // namespace vantorel::app
