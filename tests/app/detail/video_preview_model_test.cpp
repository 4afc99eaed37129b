// The clip pane's model: the catalog look-up of other sources on a real catalog, the playhead's
// clamp and the scene under it, the scene export against a fake service and chooser, the full
// screen against a fake window, the stream source and share rules, and what a clip change clears.
#include "app/detail/video_preview_model.h"

#include <gtest/gtest.h>

#include "wait_for.h"

#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>

#include "app/shell/user_defaults.h"
#include "catalogkit/store/catalog_store.h"
#include "detail_fixtures.h"
#include "fake_media_player.h"
#include "media_fixtures.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"
#include "proxy/fake_folder_chooser.h"

namespace vantorel::app {
namespace {

using testing::waitFor;

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using testing::clipAt;
using testing::inputsOf;
using testing::scene;
using FileRef = sync_core::CatalogRecord::FileRef;

// A file reference with a made-up hash of 64 characters, the length of a SHA-256 in hex. The tests
// compare these values as text and open no such file, so only path and profile vary.
FileRef ref(std::string path, std::optional<std::string> profile) {
  FileRef r;
  r.path = std::move(path);
  r.sha256 = std::string(64, 'a');
  r.size = 1000;
  r.backend = "icloud";
  r.profile = std::move(profile);
  return r;
}

class PaneTest : public ::testing::Test {
 protected:
  PaneTest() : defaults_(QString::fromStdString((dir_ / "defaults.json").string())) {}

  // The callbacks read the fixture's members when they are called, not when the pane is made, so a
  // test can change signedIn_ or hasKey_ under an open pane. Tests that need a slow look-up or
  // another stream replace single fields of the result.
  VideoPreviewModel::Dependencies deps() {
    VideoPreviewModel::Dependencies d;
    d.defaults = &defaults_;
    d.exporter = &exporter_;
    d.fullScreenWindow = &window_;
    d.pool = &pool_;
    d.lookUp = [this](const Uuid& id) {
      // Runs on a worker of pool_ while the test reads the count, which is why lookUps_ is atomic.
      ++lookUps_;
      return fetchCatalogReferences(catalogFile_, id);
    };
    d.isSignedIn = [this] { return signedIn_; };
    d.hasKey = [this] { return hasKey_; };
    // Notes the length it was given when the provider is made. The provider itself yields a null
    // session, so no stream is played.
    d.streamProvider = [this](const Uuid&, const FileRef&, double seconds) -> HLSProvider {
      streamSeconds_ = seconds;
      return [](std::stop_token) { return std::shared_ptr<StreamSession>(); };
    };
    return d;
  }
  std::unique_ptr<VideoPreviewModel> pane(const VideoAsset& clip) {
    auto p = std::make_unique<VideoPreviewModel>(inputsOf(clip), deps());
    p->setChooser(&chooser_);
    return p;
  }
  // A clip whose file is not on this machine, stored in the catalog.
  VideoAsset storedMissingClip(std::vector<testing::Scene> scenes = {}) {
    // The folder "gone" is not created, so the pane finds no file and turns to the catalog.
    VideoAsset clip = clipAt(dir_ / "gone" / "B001.mov", std::move(scenes));
    catalogkit::CatalogStore(catalogFile_).upsert(clip);
    return clip;
  }

  media::testing::TempDir dir_;
  fs::path catalogFile_ = dir_ / "VideoCatalog" / "catalog.sqlite3";
  // Just a path. A test that wants the clip to be on this machine writes a few bytes there before
  // it makes the pane.
  fs::path present_ = dir_ / "A001.mp4";
  UserDefaults defaults_;
  testing::FakeExporter exporter_;
  testing::FakeWindow window_;
  testing::FakeFolderChooser chooser_;
  std::atomic<int> lookUps_{0};
  bool signedIn_ = false;
  bool hasKey_ = false;
  double streamSeconds_ = 0;
  // Last, so that it goes first: its end runs the look-ups still queued (they use the members
  // above) before anything they touch goes, however soon a test ends after opening a pane.
  WorkerPool pool_{4};
};

// --- The catalog look-up.

TEST_F(PaneTest, AClipWhoseFileIsHereOpensNoCatalog) {
  // The temporary stream closes at the end of the statement, so the file is there when the pane
  // looks for it.
  std::ofstream(present_) << "movie";
  auto p = pane(clipAt(present_));
  // True at once, without a wait: with the file present there is nothing to look up.
  EXPECT_TRUE(p->photoCloudChecked());
  // Nothing may happen: a look-up would start on a worker within milliseconds of the pane's
  // making. The watch is bounded, as the absence of an event has no signal.
  QTest::qWait(50);
  EXPECT_EQ(lookUps_, 0);
  EXPECT_FALSE(p->photoCloudId() || p->proxyRefPath() || p->hlsRef());
}

TEST_F(PaneTest, AClipWithoutACatalogRowEndsCheckedWithNothingFound) {
  { catalogkit::CatalogStore store(catalogFile_); }
  auto p = pane(clipAt(dir_ / "nowhere.mov"));
  // Finding nothing still ends the look-up. Were the flag left down, whoever waits for it would
  // wait for good.
  ASSERT_TRUE(waitFor([&] { return p->photoCloudChecked(); }, 10000));
  EXPECT_EQ(lookUps_, 1);
  EXPECT_FALSE(p->photoCloudId() || p->proxyRefPath() || p->proxyRefSHA() || p->hlsRef());
  // The chain is told there is nothing to play.
  EXPECT_EQ(qobject_cast<VideoPlayerModel*>(p->inlinePlayer())->loadError(),
            "The original file is missing. It was at " + QString::fromStdString((dir_ / "nowhere.mov").string()) + ".");
}

// Stores a proxy and a stream for a missing clip and varies the proxy's profile. A profile that
// does not qualify leaves the proxy out but touches neither the stream nor the photo identifier.
TEST_F(PaneTest, OnlyAPlayableProxyProfileFillsThePairAndTheStreamAndPhotoIdAreTakenAsStored) {
  // The comparison is exact: "HEVC" in capitals is refused, while a reference without a profile is
  // accepted.
  const struct {
    std::optional<std::string> profile;
    bool fills;
  } cases[] = {{std::nullopt, true}, {"hevc", true}, {"hevc-main10", true}, {"h264", false}, {"HEVC", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.value_or("(none)"));
    VideoAsset clip = storedMissingClip();
    catalogkit::SyncFileRefs refs;
    refs.proxy = ref("CatalogFiles/proxies/b001.mov", c.profile);
    refs.hlsProxy = ref("hls/b001/master.m3u8.enc", "hls-aes128-abr");
    {
      catalogkit::CatalogStore store(catalogFile_);
      store.updateSyncFiles(clip.id(), *refs.jsonString());
      // The photo identifier is keyed by the id's lower-case text.
      store.setPhotoCloudId("cloud-" + clip.id().toString(), clip.id().toLowerString());
    }
    auto p = pane(clip);
    ASSERT_TRUE(waitFor([&] { return p->photoCloudChecked(); }, 10000));
    EXPECT_EQ(p->photoCloudId(), std::optional<std::string>("cloud-" + clip.id().toString()));
    EXPECT_EQ(p->proxyRefPath().has_value(), c.fills);
    if (c.fills) {
      EXPECT_EQ(*p->proxyRefPath(), "CatalogFiles/proxies/b001.mov");
      EXPECT_EQ(*p->proxyRefSHA(), std::string(64, 'a'));
    }
    ASSERT_TRUE(p->hlsRef());
    EXPECT_EQ(p->hlsRef()->path, "hls/b001/master.m3u8.enc");
  }
}

// The first clip's look-up is held on a worker while the pane moves on to the second. Its answer,
// released later, must not reach the pane.
TEST_F(PaneTest, ALateAnswerForTheLastClipIsDroppedAndAClipChangeClearsWhatTheCatalogSaid) {
  VideoAsset first = storedMissingClip({scene(0, 5, "Arrival"), scene(5, 20, "Market")});
  VideoAsset second = storedMissingClip();
  catalogkit::SyncFileRefs refs;
  refs.proxy = ref("CatalogFiles/proxies/first.mov", "hevc");
  catalogkit::CatalogStore(catalogFile_).updateSyncFiles(first.id(), *refs.jsonString());

  // The first clip's look-up waits until the test lets it go; the second answers at once.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  VideoPreviewModel::Dependencies d = deps();
  // The look-up runs on a worker, so the first id is copied in, while the lock and the flag are
  // shared with the test by reference.
  d.lookUp = [&, firstId = first.id()](const Uuid& id) {
    if (id == firstId) {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    }
    return fetchCatalogReferences(catalogFile_, id);
  };
  VideoPreviewModel p(inputsOf(first), d);
  // Gives the pane something to lose: a ticked scene, an open list, and scene 1 active, as 6 s
  // lies in the scene from 5 to 20. The checks after setInputs would prove nothing without it.
  p.toggleSceneSelection(1);
  p.toggleSceneList();
  p.updateActiveScene(6);
  p.setInputs(inputsOf(second));
  EXPECT_TRUE(p.selection().empty());
  EXPECT_FALSE(p.sceneListExpanded());
  EXPECT_EQ(p.activeSceneIndex(), -1);
  // The second look-up finishes although the first still blocks its worker, because the pool has
  // four.
  ASSERT_TRUE(waitFor([&] { return p.photoCloudChecked(); }, 10000));
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the waiting worker cannot test the flag and fall asleep between the
    // change and the notification.
    release = true;
  }
  released.notify_all();
  // Nothing may land: the released look-up answers within milliseconds. The watch is bounded, as
  // a dropped answer has no signal.
  QTest::qWait(200);
  // The second clip has no proxy in the catalog, so a path here could only come from the first.
  EXPECT_FALSE(p.proxyRefPath()) << "the first clip's proxy landed on the second";
}

TEST(CatalogReferences, AMissingCatalogIsNotCreatedAndGivesNothing) {
  media::testing::TempDir dir;
  const fs::path file = dir / "VideoCatalog" / "catalog.sqlite3";
  const CatalogReferences found = fetchCatalogReferences(file, Uuid::random());
  EXPECT_FALSE(found.cloudId);
  EXPECT_FALSE(found.refs);
  // Not even the catalog's folder is made by the look-up.
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

// The look-up reads the live catalog and nothing more: a catalog the store would bring up to its
// schema (here one with only the two tables read) comes out of it as it went in.
TEST(CatalogReferences, TheCatalogIsOnlyReadNeverBroughtToTheStoresSchema) {
  media::testing::TempDir dir;
  const fs::path file = dir / "catalog.sqlite3";
  const Uuid id = Uuid::random();
  catalogkit::SyncFileRefs refs;
  refs.proxy = ref("CatalogFiles/proxies/c001.mov", "hevc");
  // This connection stays open over the look-ups, so the same handle compares the schema before
  // and after.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The two tables spell the id differently: videos holds its usual text, photo_cloud_ids the
  // lower-case one. Mixing them up would lose the photo identifier.
  const std::string setUp = "CREATE TABLE videos (id TEXT PRIMARY KEY, sync_files_json TEXT);"
                            "CREATE TABLE photo_cloud_ids (video_id TEXT, cloud_id TEXT);"
                            "INSERT INTO videos VALUES ('" + id.toString() + "', '" + *refs.jsonString() + "');"
                            "INSERT INTO photo_cloud_ids VALUES ('" + id.toLowerString() + "', 'cloud-7');";
  ASSERT_EQ(sqlite3_exec(db, setUp.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Counts the entries of sqlite_master, which lists indexes, views and triggers beside the
  // tables, so an added index would be noticed too.
  const auto tables = [&] {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master;", -1, &count, nullptr);
    sqlite3_step(count);
    const int n = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    return n;
  };
  const int before = tables();

  const CatalogReferences found = fetchCatalogReferences(file, id);
  EXPECT_EQ(found.cloudId, std::optional<std::string>("cloud-7"));
  ASSERT_TRUE(found.refs && found.refs->proxy);
  EXPECT_EQ(found.refs->proxy->path, "CatalogFiles/proxies/c001.mov");
  EXPECT_EQ(tables(), before) << "the look-up changed the catalog's schema";
  const CatalogReferences none = fetchCatalogReferences(file, Uuid::random());
  // The catalog opened but holds no such id: refs is present and empty, whereas a catalog that is
  // missing leaves refs itself unset.
  EXPECT_FALSE(none.cloudId);
  ASSERT_TRUE(none.refs) << "no row is no references, not a failed read";
  EXPECT_FALSE(none.refs->proxy);
  sqlite3_close(db);
}

// --- The playhead and the scene under it.

TEST_F(PaneTest, JumpsAreClampedIntoTheClipAndSeekExactlyWhenThereIsAPlayer) {
  std::ofstream(present_) << "movie";
  auto p = pane(clipAt(present_, {}, 20));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    // Times outside the 20 s clip go to the nearer end. NaN compares false with both ends, so a
    // plain clamp would let it through; it has to become 0.
    double asked, expected;
  } cases[] = {{7.5, 7.5}, {25, 20}, {-3, 0}, {nan, 0}, {std::numeric_limits<double>::infinity(), 20}};
  for (const auto& c : cases) {
    p->jumpTo(c.asked);
    EXPECT_DOUBLE_EQ(p->pane().currentTime(), c.expected) << c.asked;
  }
  auto player = std::make_shared<testing::FakeMediaPlayer>();
  p->pane().setPlayer(player);
  p->jumpTo(12);
  // One seek, for 12 s: the five jumps made before there was a player are not replayed to it.
  ASSERT_EQ(player->seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(player->seeks[0].seconds, 12);
  EXPECT_EQ(player->seeks[0].timescale, 600);
  // Zero tolerance on both sides asks for the exact time and not for a nearby key frame.
  EXPECT_EQ(player->seeks[0].before, 0);
  EXPECT_EQ(player->seeks[0].after, 0);
}

// Scenes A (2 to 8) and B (5 to 12) overlap. At 6 s both are running and B wins, as it started
// later; at 12 s C takes over on its first instant. Before 2 s there is no scene, shown as -1,
// also when the playhead goes back.
TEST_F(PaneTest, TheActiveSceneIsTheLastOneStartedAndIsWrittenOnlyWhenItChanges) {
  std::ofstream(present_) << "movie";
  auto p = pane(clipAt(present_, {scene(2, 8, "A"), scene(5, 12, "B overlaps A"), scene(12, 20, "C")}));
  QSignalSpy changed(p.get(), &VideoPreviewModel::activeSceneIndexChanged);
  const struct {
    double t;
    int index;
  } cases[] = {{1, -1}, {2, 0}, {4.9, 0}, {6, 1}, {12, 2}, {19, 2}, {0, -1}};
  // Counts the expected changes from the table: -1, 0, 0, 1, 2, 2, -1 makes four. A signal sent
  // for an unchanged index would push the spy's count above that.
  int changes = 0, last = -1;
  for (const auto& c : cases) {
    p->updateActiveScene(c.t);
    EXPECT_EQ(p->activeSceneIndex(), c.index) << c.t;
    changes += c.index != last ? 1 : 0;
    last = c.index;
  }
  EXPECT_EQ(changed.count(), changes);
}

TEST_F(PaneTest, TheFirstDisplayKeepsNoActiveSceneUntilThePlayheadMoves) {
  std::ofstream(present_) << "movie";
  VideoPreviewInputs inputs = inputsOf(clipAt(present_, {scene(0, 10, "A"), scene(10, 20, "B")}));
  // Lies inside scene B, so an index worked out on opening would be 1 and not -1.
  inputs.initialSeekTime = 12;
  VideoPreviewModel p(inputs, deps());
  EXPECT_EQ(p.activeSceneIndex(), -1);
  EXPECT_DOUBLE_EQ(p.pane().currentTime(), 12);
  // A move of the playhead reaches the scene index through the pane's own time, without a call to
  // updateActiveScene.
  p.pane().setCurrentTime(13);
  EXPECT_EQ(p.activeSceneIndex(), 1);
}

// --- The scene export.

class PaneExportTest : public PaneTest {
 protected:
  // Six scenes of 3 s each, at positions 0 to 5; position 6 is the first one outside.
  PaneExportTest() {
    std::ofstream(present_) << "movie";
    std::vector<testing::Scene> scenes;
    for (int i = 0; i < 6; ++i) scenes.push_back(scene(i * 3, i * 3 + 3, "Scene " + std::to_string(i)));
    pane_ = pane(clipAt(present_, scenes));
  }
  // Ticks the positions, starts the export and answers the chooser. The check expects the first
  // chooser of the test, so call this once; a second export has to be driven by hand. A failed
  // assertion leaves just this helper, not the test.
  void selectAndChoose(std::initializer_list<int> positions) {
    for (const int i : positions) pane_->toggleSceneSelection(i);
    pane_->exportSelectedScenes();
    ASSERT_EQ(chooser_.opened, 1);
    EXPECT_EQ(chooser_.prompt, QString("Export Here"));
    EXPECT_EQ(chooser_.message, QString("Choose a folder for the exported scene clips"));
    chooser_.choose({QString::fromStdString((dir_ / "out").string())});
  }
  std::unique_ptr<VideoPreviewModel> pane_;
};

TEST_F(PaneExportTest, SelectedPositionsInsideTheScenesExportInOrderAndSuccessClearsTheSelection) {
  defaults_.setValue("settings.export.bitrateKbps", 0.0);  // unusable: the default
  // Position 9 is past the last scene and is dropped; 5 and 1 are exported in scene order, not in
  // the order they were ticked.
  selectAndChoose({5, 1, 9});
  ASSERT_EQ(exporter_.runs.size(), 1u);
  const auto& run = exporter_.runs[0];
  ASSERT_EQ(run.items.size(), 2u);
  EXPECT_EQ(run.items[0].segment.title, "Scene 1");
  EXPECT_EQ(run.items[1].segment.title, "Scene 5");
  EXPECT_EQ(run.folder, dir_ / "out");
  EXPECT_EQ(run.configuration.bitrateKbps, 20000);
  EXPECT_EQ(pane_->sheetState(), QString("exporting"));

  // Without an exception the fake reports success.
  exporter_.finish();
  EXPECT_EQ(pane_->sheetState(), QString("done"));
  EXPECT_EQ(pane_->sheetCount(), 2);
  EXPECT_EQ(pane_->sheetOutputDir(), QString::fromStdString((dir_ / "out").string()));
  EXPECT_TRUE(pane_->selection().empty());
  pane_->dismissSheet();
  EXPECT_EQ(pane_->sheetState(), QString());
}

TEST_F(PaneExportTest, AFailureShowsItsTextAndACancellationClosesTheSheetBothKeepingTheSelection) {
  selectAndChoose({0, 2});
  // The sheet's state joins "failed_" and the exception's own text.
  exporter_.finish(std::make_exception_ptr(std::runtime_error("The disk is full.")));
  EXPECT_EQ(pane_->sheetState(), QString("failed_The disk is full."));
  EXPECT_EQ(pane_->selectedCount(), 2);

  pane_->dismissSheet();
  // The same ticks serve the second attempt, which is what keeping the selection is for.
  pane_->exportSelectedScenes();
  chooser_.choose({QString::fromStdString((dir_ / "out").string())});
  // A cancellation arrives as an exception as well and is told apart by its type: it closes the
  // sheet without a message.
  exporter_.finish(std::make_exception_ptr(CancellationError()));
  EXPECT_EQ(pane_->sheetState(), QString());
  EXPECT_EQ(pane_->selectedCount(), 2);
}

TEST_F(PaneExportTest, NothingStartsWithoutAFolderAnInsideScenePositionOrWhileAnExportRuns) {
  // A cancelled chooser: no sheet, no run.
  pane_->toggleSceneSelection(3);
  pane_->exportSelectedScenes();
  chooser_.cancel();
  EXPECT_EQ(pane_->sheetState(), QString());
  EXPECT_TRUE(exporter_.runs.empty());
  // Only positions past the scenes: no chooser.
  pane_->clearSceneSelection();
  pane_->toggleSceneSelection(6);
  pane_->exportSelectedScenes();
  // Still the one chooser that was cancelled above.
  EXPECT_EQ(chooser_.opened, 1);
  // An export already running: no chooser either.
  pane_->toggleSceneSelection(0);
  exporter_.setRunning(true);
  pane_->exportSelectedScenes();
  EXPECT_EQ(chooser_.opened, 1);
  EXPECT_TRUE(exporter_.runs.empty());
}

TEST_F(PaneTest, AClipGoneFromTheLibraryRefusesExportAndSharing) {
  // Account, key, file and a ticked scene are all in place, so a refusal can come from clipGone
  // alone.
  signedIn_ = hasKey_ = true;
  std::ofstream(present_) << "movie";
  VideoPreviewInputs inputs = inputsOf(clipAt(present_, {scene(0, 5, "A")}));
  inputs.clipGone = true;
  VideoPreviewModel p(inputs, deps());
  p.setChooser(&chooser_);
  EXPECT_EQ(p.notice(), QString("This clip is no longer in the library."));
  p.toggleSceneSelection(0);
  p.exportSelectedScenes();
  EXPECT_EQ(chooser_.opened, 0);
  EXPECT_FALSE(p.canShareToCollection());
}

// The notice says why a clip failed; its stored text, the same error, is not its description.
TEST_F(PaneTest, AFailedClipSaysItsErrorOnceInTheNotice) {
  // The same stored description is tried twice. With a failure reason set it is left out, since
  // the notice already gives the error; with the reason taken away it is shown as ordinary text.
  VideoPreviewInputs inputs = inputsOf(clipAt(present_, {}));
  inputs.video.description = "Description failed: decoder gave up";
  inputs.failureReason = QStringLiteral("decoder gave up");
  VideoPreviewModel p(inputs, deps());
  EXPECT_EQ(p.notice(), QString("This clip could not be analyzed: decoder gave up"));
  EXPECT_TRUE(p.description().isEmpty());
  inputs.failureReason.reset();
  VideoPreviewModel described(inputs, deps());
  EXPECT_EQ(described.description(), QString("Description failed: decoder gave up"));
}

// --- Stream source and sharing.

TEST_F(PaneTest, AStreamSourceAndTheShareActionNeedTheAccountAndTheKeyReadEachTime) {
  VideoAsset clip = storedMissingClip();
  catalogkit::SyncFileRefs refs;
  refs.hlsProxy = ref("hls/b001/master.m3u8.enc", "hls-aes128-abr");
  catalogkit::CatalogStore(catalogFile_).updateSyncFiles(clip.id(), *refs.jsonString());
  auto p = pane(clip);
  // The stream's reference must have arrived first, or the rows would find no provider for lack of
  // a stream and not for lack of access.
  ASSERT_TRUE(waitFor([&] { return p->hlsRef().has_value(); }, 10000));
  const struct {
    bool signedIn, key, provider;
  } cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    // The pane stays the same through the table; a value remembered from the first row would fail
    // the last.
    signedIn_ = c.signedIn;
    hasKey_ = c.key;
    EXPECT_EQ(static_cast<bool>(p->makeHLSProvider()), c.provider) << c.signedIn << c.key;
    EXPECT_EQ(p->canShareToCollection(), c.provider);
  }
  // Starts at 0, so 20 shows that the provider was asked for and was given the clip's length.
  EXPECT_DOUBLE_EQ(streamSeconds_, 20);
}

// The pane opens signed out, with a stream in the catalog it may not use. When the access changes,
// it has to tell both its views and its source chain, which then tries again on its own.
TEST_F(PaneTest, SigningInWhileThePaneIsOpenGivesThePlayersTheStream) {
  VideoAsset clip = storedMissingClip();
  catalogkit::SyncFileRefs refs;
  refs.hlsProxy = ref("hls/b001/master.m3u8.enc", "hls-aes128-abr");
  catalogkit::CatalogStore(catalogFile_).updateSyncFiles(clip.id(), *refs.jsonString());
  // Declared, like opened below, before the pane, so both outlive the callbacks that refer to
  // them.
  QObject account;  // its name's change stands for the account's
  VideoPreviewModel::Dependencies d = deps();
  d.accessWatches.push_back([&account](QObject* context, std::function<void()> changed) {
    return QObject::connect(&account, &QObject::objectNameChanged, context, std::move(changed));
  });
  int opened = 0;
  d.streamProvider = [&opened](const Uuid&, const FileRef&, double) -> HLSProvider {
    // Counted when the chain runs the provider, not when the provider is made.
    return [&opened](std::stop_token) {
      ++opened;
      return std::shared_ptr<StreamSession>();
    };
  };
  VideoPreviewModel p(inputsOf(clip), d);
  p.chain().viewAppeared();
  ASSERT_TRUE(waitFor([&] { return p.hlsRef().has_value(); }, 10000));
  QSignalSpy access(&p, &VideoPreviewModel::accessChanged);
  // Set before the signal goes out, because the pane reads both again when it hears of a change.
  signedIn_ = hasKey_ = true;
  account.setObjectName("signed in");
  EXPECT_EQ(access.count(), 1);
  EXPECT_TRUE(p.canShareToCollection());
  // The chain, still without a player, tries the stream it now has.
  ASSERT_TRUE(waitFor([&] { return opened == 1; }, 10000));
  p.chain().viewDisappeared();
}

// --- Full screen.

TEST_F(PaneTest, EnteringFullScreenHidesTheControlsAndAWindowExitClearsOnlyTheFlag) {
  std::ofstream(present_) << "movie";
  auto p = pane(clipAt(present_));
  p->setFullscreen(true, false);
  EXPECT_TRUE(p->isFullscreen());
  EXPECT_FALSE(p->pane().showControls());
  EXPECT_EQ(window_.requests, (std::vector<bool>{true}));

  // The person leaves by the window's own control; the controls were shown meanwhile.
  p->pane().setShowControls(true);
  // The fake is changed by hand, as a window that left by itself would be, and so without a
  // request in its list.
  window_.fullScreen = false;
  p->handleWindowDidExitFullScreen();
  EXPECT_FALSE(p->isFullscreen());
  EXPECT_TRUE(p->pane().showControls());
  EXPECT_EQ(window_.requests, (std::vector<bool>{true})) << "the window was asked again";

  // The pane's own exit takes the window out and shows the controls.
  p->setFullscreen(true, false);
  p->setFullscreen(false, true);
  EXPECT_TRUE(p->pane().showControls());
  // Two entries and one exit. The exit by the window added no request, as a second one would act
  // on a window already out.
  EXPECT_EQ(window_.requests, (std::vector<bool>{true, true, false}));
}

// A null window is allowed: there is nothing to ask, but the flag that the layer follows works
// both ways.
TEST_F(PaneTest, WithoutAWindowTheLayerStillFollowsTheFlag) {
  std::ofstream(present_) << "movie";
  VideoPreviewModel::Dependencies d = deps();
  d.fullScreenWindow = nullptr;
  VideoPreviewModel p(inputsOf(clipAt(present_)), d);
  p.setFullscreen(true, false);
  EXPECT_TRUE(p.isFullscreen());
  p.handleWindowDidExitFullScreen();
  EXPECT_FALSE(p.isFullscreen());
}

// Sets player, playback, mute and position, then changes the clip and expects the defaults back.
// Both clips name the same file, so the reset cannot hang on a different path.
TEST_F(PaneTest, AClipChangeStopsPlaybackAndStartsAfresh) {
  std::ofstream(present_) << "movie";
  auto p = pane(clipAt(present_, {scene(0, 10, "A")}));
  auto player = std::make_shared<testing::FakeMediaPlayer>();
  p->pane().setPlayer(player);
  p->pane().setPlaying(true);
  p->pane().setMuted(true);
  p->jumpTo(5);
  p->setInputs(inputsOf(clipAt(present_, {scene(0, 10, "B")})));
  // The test's own pointer keeps the player alive after the pane lets go of it, so its last call
  // can still be read: it was paused, not just dropped while playing.
  EXPECT_EQ(player->calls.back(), "pause");
  EXPECT_FALSE(p->pane().hasPlayer());
  EXPECT_FALSE(p->pane().isPlaying());
  EXPECT_FALSE(p->pane().isMuted());
  EXPECT_DOUBLE_EQ(p->pane().currentTime(), 0);
  EXPECT_TRUE(p->pane().showControls());
}

}  // namespace
}  // namespace vantorel::app
