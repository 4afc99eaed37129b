/*
 * Drives the main window's content view through a fixture whose settings, account, chats, sharing
 * service and proxy the tests control. Most tests change the shared state, a stored setting or the
 * account, then read what the view, its sidebar or its library model made of it. Some effects are
 * immediate, while others arrive through the event loop, a timer or a worker, so tests settle the
 * window, advance its timers or wait before they check. Several tests complete work late or out of
 * order, because an outdated answer must not replace newer state.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/collections/collections_service.h"
#include "app/export/scene_export_service.h"
#include "app/library/folder_tree.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/library/sidebar_model.h"
#include "app/settings/settings_binding.h"
#include "app/settings/settings_view_model.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "main_window_fixture.h"

namespace vantorel::app {
namespace {

using catalogkit::CatalogConfiguration;
using catalogkit::EmbeddingMode;
using catalogkit::ModelTier;
using catalogkit::ProcessingBackend;
using catalogkit::VideoAsset;
using testing::MainWindow;

// Without a description text the clip looks like the lightweight record the window holds. The same
// path goes into the file address and both path fields, so its first part, such as "Trip", decides
// which folder the clip belongs to.
VideoAsset clip(const std::string& catalogPath, std::optional<std::string> raw = std::nullopt) {
  VideoAsset::AIInsights insights;
  insights.rawDescription = std::move(raw);
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/" + catalogPath), catalogPath, catalogPath,
                    {}, insights, VideoAsset::Category::bRoll, std::chrono::system_clock::now());
}

// A clip as the pipeline leaves it after every stage.
VideoAsset processedClip(const std::string& path) {
  // Each value set here meets one condition of isFullyProcessed(): description, scenes, folder
  // suggestion and embedding. If that check gains a condition, this clip must gain the matching
  // value, or the statistics tests lose their baseline.
  VideoAsset c = clip(path, "Boats leave the harbour at dawn.");
  c.insights.scenes = {VideoAsset::AIInsights::SceneSegment{0, 4, "Wide", "Boats", std::nullopt, std::nullopt}};
  c.insights.suggestedFolderComponents = std::vector<std::string>{"Harbour"};
  c.insights.embedding = {0.5f, 1.0f};
  return c;
}

TEST(MainWindowState, StartsWithTheDefaultsOfAnEmptySettingsFile) {
  MainWindow w;
  ContentView& v = *w.view;
  // This comes before the getters are used, so it covers what building the window has already
  // read: a default must be returned without being stored.
  EXPECT_TRUE(w.defaults->allKeys().isEmpty()) << "reading writes nothing";
  for (const QString& backend :
       {v.descriptionBackend(), v.embeddingBackend(), v.folderPlannerBackend(), v.searchBackend(), v.embeddingMode()}) {
    EXPECT_EQ(backend, "local");
  }
  EXPECT_EQ(v.processingTier(), "medium");
  EXPECT_EQ(v.directorTier(), "medium");
  EXPECT_FALSE(v.tierMigrated());
  EXPECT_EQ(v.frameIntervalSeconds(), 1.0);
  EXPECT_EQ(v.excludedFolderNames(), "Proxy, Proxies, Cache, Backup, Archive");
  EXPECT_EQ(v.excludedFilePatterns(), "_proxy, _lowres, _offline");
  EXPECT_EQ(v.minFileSizeMB(), 0);
  EXPECT_EQ(v.exportCodec(), "h264");
  EXPECT_EQ(v.exportBitrateKbps(), 20000);
  EXPECT_EQ(v.exportResolution(), "original");
  EXPECT_EQ(v.exportCustomMaxDimension(), 1920);
  EXPECT_TRUE(v.exportIncludeAudio());
  EXPECT_FALSE(v.lastSourceBookmarkData());
  EXPECT_EQ(v.pageSize(), 28);
  // Both heights are 0 until the window reports its measurements.
  EXPECT_EQ(v.titlebarHeight(), 0);
  EXPECT_EQ(v.windowHeight(), 0);
  EXPECT_FALSE(v.isLiveResizing());
  EXPECT_FALSE(v.selectedAsset());
  EXPECT_FALSE(v.shareSheetPayload());
  EXPECT_EQ(v.databaseURL(), w.folder / "catalog.sqlite3");
  EXPECT_EQ(v.previewsRoot(), w.folder / "Previews");
}

TEST(MainWindowState, SeesAKeyWrittenElsewhereOnItsNextRead) {
  MainWindow w;
  // The spy has to exist before the binding writes, since it records only signals emitted after
  // its creation.
  QSignalSpy changed(w.view.get(), &ContentView::settingsChanged);
  // The settings page's own binding of the key, over the same store.
  SettingsBinding binding(QStringLiteral("settings.cloud.descriptionBackend"), SettingsBinding::ValueType::Text,
                          QStringLiteral("local"), *w.defaults);
  binding.setValue(QStringLiteral("cloud"));
  EXPECT_EQ(w.view->descriptionBackend(), "cloud");
  // At least one signal is required, not exactly one, so the test does not fix how many
  // notifications a single write produces.
  EXPECT_GE(changed.count(), 1);
  // The value is written as a floating-point number, and the getter must still return it as 8000.
  w.defaults->setValue(QStringLiteral("settings.export.bitrateKbps"), 8000.0);
  EXPECT_EQ(w.view->exportBitrateKbps(), 8000);
  w.view->setExportCodec(QStringLiteral("hevc"));
  // This is the opposite direction: a setter of the view has to reach the shared store, where
  // other readers of the key find it.
  EXPECT_EQ(w.defaults->stringValue(QStringLiteral("settings.export.codec")), "hevc");
}

TEST(MainWindowState, OwnsItsObjectsAndMakesANewShareIdEachTime) {
  MainWindow w;
  EXPECT_EQ(w.view->libraryPage().viewModel(), &w.view->libraryViewModel());
  EXPECT_EQ(w.view->settingsViewModel().databaseURL(), w.folder / "catalog.sqlite3");
  // Sharing needs a signed-in user with the key. Without this line shareFolder() would leave the
  // payload empty and there would be no id to compare.
  w.account.signIn("U1", true);
  w.state.setAssets({clip("Trip/a.mov"), clip("Trip/b.mov")});
  FolderNode trip{"Trip", "Trip", {}, std::nullopt, 2};
  w.view->shareFolder(trip);
  ASSERT_TRUE(w.view->shareSheetPayload());
  // The id is copied because dismissing the sheet empties the payload it came from.
  const Uuid first = w.view->shareSheetPayload()->id;
  w.view->dismissShareSheet();
  w.view->shareFolder(trip);
  ASSERT_TRUE(w.view->shareSheetPayload());
  EXPECT_NE(w.view->shareSheetPayload()->id, first);
  EXPECT_EQ(w.view->shareSheetPayload()->assets.size(), 2u);
}

TEST(MainWindowState, ARefusedResetSaysToWaitForTheScan) {
  MainWindow w;
  // The running scan is the reason for the refusal, so the flag must be set before the reset is
  // asked for.
  w.state.setIsScanning(true);
  SettingsViewModel& settings = w.view->settingsViewModel();
  settings.performReset();
  // The reset finishes later, and the error is read only once it is no longer in progress. The
  // limit is 10 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !settings.isResetting(); }, 10'000));
  ASSERT_TRUE(settings.resetError());
  EXPECT_EQ(*settings.resetError(), ContentView::kResetBusyMessage);
}

// --- The processing configuration

TEST(ProcessingConfiguration, FollowsTheSettingsAndStaysLocalWithoutAnApiClient) {
  // The expected model identifiers are taken from the same tier function and not written out, so a
  // changed model name does not break the test. The first tier is the processing tier, the second
  // the director's.
  const CatalogConfiguration medium =
      CatalogConfiguration::defaults().applyingModelTiers(ModelTier::medium, ModelTier::medium);
  const CatalogConfiguration qualityFast =
      CatalogConfiguration::defaults().applyingModelTiers(ModelTier::quality, ModelTier::fast);
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    // Whether the account has a client. Without one, cloud settings fall back to local, but the
    // chosen tiers stay in force.
    bool client;
    ProcessingBackend vlm, embedding, planner, search;
    EmbeddingMode mode;
    // A reference to one of the two configurations above, which therefore have to outlive the
    // table.
    const CatalogConfiguration& models;
  };
  constexpr ProcessingBackend L = ProcessingBackend::local, C = ProcessingBackend::cloud;
  // Each backend setting affects its own phase only: a cloud description leaves the other three
  // local. The embedding mode is separate from the embedding backend, so "both" with a client
  // changes the mode while each backend stays local. Texts are matched exactly, so "Cloud" and
  // "Quality" give the defaults.
  const Case cases[] = {
      {"defaults", {}, true, L, L, L, L, EmbeddingMode::local, medium},
      {"\"Cloud\" is no cloud", {{"settings.cloud.descriptionBackend", "Cloud"}}, true, L, L, L, L,
       EmbeddingMode::local, medium},
      {"cloud description, client", {{"settings.cloud.descriptionBackend", "cloud"}}, true, C, L, L, L,
       EmbeddingMode::local, medium},
      {"cloud without a client: all local, tiers kept",
       {{"settings.cloud.descriptionBackend", "cloud"},
        {"settings.cloud.searchBackend", "cloud"},
        {"settings.model.processingTier", "quality"},
        {"settings.model.directorTier", "fast"}},
       false, L, L, L, L, EmbeddingMode::local, qualityFast},
      {"every phase in the cloud",
       {{"settings.cloud.descriptionBackend", "cloud"},
        {"settings.cloud.embeddingBackend", "cloud"},
        {"settings.cloud.folderPlannerBackend", "cloud"},
        {"settings.cloud.searchBackend", "cloud"}},
       true, C, C, C, C, EmbeddingMode::local, medium},
      {"both with a client", {{"settings.cloud.embeddingMode", "both"}}, true, L, L, L, L, EmbeddingMode::both,
       medium},
      {"both without a client", {{"settings.cloud.embeddingMode", "both"}}, false, L, L, L, L, EmbeddingMode::local,
       medium},
      {"cloud embedding mode", {{"settings.cloud.embeddingMode", "cloud"}}, true, L, L, L, L, EmbeddingMode::cloud,
       medium},
      {"quality and fast",
       {{"settings.model.processingTier", "quality"}, {"settings.model.directorTier", "fast"}},
       true, L, L, L, L, EmbeddingMode::local, qualityFast},
      {"unknown and empty tiers", {{"settings.model.processingTier", "Quality"}, {"settings.model.directorTier", ""}},
       true, L, L, L, L, EmbeddingMode::local, medium},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new window, so no key stored by an earlier row can affect the next one.
    MainWindow w(false, false);
    w.account.setClient(c.client);
    for (const auto& [key, value] : c.settings) w.defaults->setValue(QString::fromLatin1(key), QString(value));
    const CatalogConfiguration made = w.view->makeCatalogConfiguration();
    EXPECT_EQ(made.vlm.backend, c.vlm);
    EXPECT_EQ(made.embedding.backend, c.embedding);
    EXPECT_EQ(made.folderPlanner.backend, c.planner);
    EXPECT_EQ(made.search.backend, c.search);
    EXPECT_EQ(made.embedding.embeddingMode, c.mode);
    EXPECT_EQ(made.vlm.modelIdentifier, c.models.vlm.modelIdentifier);
    // No combination in the table may bring in a drafter model.
    EXPECT_FALSE(made.vlm.drafterModelIdentifier);
    EXPECT_EQ(made.folderPlanner.modelIdentifier, c.models.folderPlanner.modelIdentifier);
    EXPECT_EQ(made.search.modelIdentifier, c.models.search.modelIdentifier);
    // The reranker follows neither tier, so it is compared with the plain defaults even in the
    // rows that choose quality and fast.
    EXPECT_EQ(made.reranker.modelIdentifier, CatalogConfiguration::defaults().reranker.modelIdentifier);
  }
}

TEST(ProcessingConfiguration, ABackendChangeReconfiguresThePipelineCloudOnlyWithAClient) {
  // The configuration asks for the cloud in three different places: the description backend, the
  // search backend and the embedding mode. All three have to be turned back when no client exists.
  CatalogConfiguration cloud = CatalogConfiguration::defaults();
  cloud.vlm.backend = ProcessingBackend::cloud;
  cloud.search.backend = ProcessingBackend::cloud;
  cloud.embedding.embeddingMode = EmbeddingMode::both;
  {
    MainWindow w(false, false);
    w.account.setClient(true);
    w.view->handleBackendChanged(cloud);
    ASSERT_EQ(w.configured.size(), 1u);
    EXPECT_TRUE(w.configured[0].withClient);
    EXPECT_EQ(w.configured[0].configuration.vlm.backend, ProcessingBackend::cloud);
    EXPECT_EQ(w.service->configuration().search.backend, ProcessingBackend::cloud);
    EXPECT_EQ(w.service->configuration().embedding.embeddingMode, EmbeddingMode::both);
  }
  {
    // Without a client no phase may run in the cloud, whatever the settings page built.
    MainWindow w(false, false);
    w.account.setClient(false);
    w.view->handleBackendChanged(cloud);
    // A missing client does not cancel the change. The pipeline is still configured exactly once,
    // with the cloud parts replaced by local ones.
    ASSERT_EQ(w.configured.size(), 1u);
    EXPECT_FALSE(w.configured[0].withClient);
    EXPECT_FALSE(w.service->configuration().usesCloud());
    EXPECT_EQ(w.service->configuration().embedding.embeddingMode, EmbeddingMode::local);
  }
}

// --- The sidebar's statistics and sharing

TEST(SidebarStatistics, CountsOnlyClipsThroughEveryStage) {
  struct Case {
    const char* name;
    // Applied to a clip that passes, so a false result can only come from the one thing the change
    // took away.
    std::function<void(VideoAsset&)> change;
    bool counted;
  } cases[] = {
      {"every stage", [](VideoAsset&) {}, true},
      {"an empty folder suggestion list", [](VideoAsset& c) { c.insights.suggestedFolderComponents.emplace(); }, true},
      {"only the cloud embedding",
       [](VideoAsset& c) {
         // One embedding of either kind is enough: the local vector is emptied here and the cloud
         // vector alone still lets the clip count.
         c.insights.cloudEmbedding = {1.0f};
         c.insights.embedding.clear();
       },
       true},
      {"no folder suggestion", [](VideoAsset& c) { c.insights.suggestedFolderComponents.reset(); }, false},
      {"no embedding", [](VideoAsset& c) { c.insights.embedding.clear(); }, false},
      {"no scenes", [](VideoAsset& c) { c.insights.scenes.clear(); }, false},
      {"a blank description", [](VideoAsset& c) { c.insights.rawDescription = " \n\t"; }, false},
      {"no description", [](VideoAsset& c) { c.insights.rawDescription.reset(); }, false},
  };
  for (const Case& c : cases) {
    // A new clip for each row, since the change alters it in place. Note the difference between
    // the two folder rows: an empty list means the stage ran and suggested nothing, which counts,
    // while no list at all means it has not run.
    VideoAsset clipRecord = processedClip("Harbour/a.mov");
    c.change(clipRecord);
    EXPECT_EQ(ContentView::isFullyProcessed(clipRecord), c.counted) << c.name;
  }
}

TEST(SidebarStatistics, TheDescriptionsCountComesFromTheCatalogAndFollowsItsChanges) {
  MainWindow w;
  SidebarModel& sidebar = *w.view->libraryPage().sidebar();
  EXPECT_EQ(sidebar.descriptions(), 0) << "no catalog yet";
  {
    // The block closes this store before the window is told about the clips, so all records are
    // written by the time the count reads the catalog.
    catalogkit::CatalogStore store(w.view->databaseURL());
    store.upsert(processedClip("Harbour/a.mov"));
    store.upsert(processedClip("Harbour/b.mov"));
    store.upsert(clip("Harbour/c.mov", "described only"));
  }
  // The window holds lightweight records, without descriptions or embeddings.
  w.state.setAssets({clip("Harbour/a.mov"), clip("Harbour/b.mov"), clip("Harbour/c.mov")});
  // Setting the clips starts a new count, whose answer arrives later. The 2 can only come from the
  // catalog: the window's own records have no descriptions or embeddings and would give 0.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.descriptions() == 2; }, 10'000));
  EXPECT_EQ(w.view->fullyProcessedCount(), 2);
  // The number of videos comes from the window's own list and includes the clip that was only
  // described.
  EXPECT_EQ(sidebar.videos(), 3);
}

TEST(SidebarStatistics, TheNewestCountStaysWhenAnOlderOneEndsLater) {
  // The first count (at launch) waits until the test lets it end; the ones after it answer at
  // once with the catalog's new state.
  struct Gate {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Set by the worker and read by the test's thread without the mutex, hence atomic.
    std::atomic<bool> done{false};
    void open() {
      {
        // The flag changes under the mutex. Otherwise the worker could test it, find it false and
        // miss the notification just before going to sleep.
        std::lock_guard lock(mutex);
        release = true;
      }
      released.notify_all();
    }
    // Whatever happens to the test, the held count ends before the gate goes.
    ~Gate() {
      // Opening comes first, then the wait until the count is done; in the other order a held
      // worker would never finish. Waiting at all keeps the worker from using the mutex and
      // condition after they are destroyed.
      open();
      while (!done) std::this_thread::yield();
    }
  } gate;
  // Atomic because counts run on workers: the increment gives the value 0 to exactly one call,
  // which becomes the held one.
  std::atomic<int> calls{0};
  std::optional<testing::HoldingWorkers> holding(std::in_place, 1);  // the launch count
  MainWindow w(true, true, [&](const std::filesystem::path&) -> std::int64_t {
    if (calls++ == 0) {
      {
        std::unique_lock lock(gate.mutex);
        // The condition is tested again after each wake-up, so a spurious one does not let the
        // count go early.
        gate.released.wait(lock, [&] { return gate.release; });
      }
      gate.done = true;
      // The held count answers 1 and the later ones 5, so the number shown tells which answer won.
      return 1;
    }
    return 5;
  });
  w.state.setAssets({clip("Harbour/a.mov")});
  SidebarModel& sidebar = *w.view->libraryPage().sidebar();
  // The newer count must be shown while the first is still held. Opening the gate before this
  // point would lose the order the test is about.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view->fullyProcessedCount() == 5; }, 10'000));
  gate.open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate.done.load(); }, 10'000));
  // The sequence matters: open the gate, wait for done, drop this hold, then settle. Only after
  // that has the old answer had its chance to replace the 5, and a check made earlier would prove
  // nothing.
  holding.reset();
  w.settle();  // the launch count's job has ended and its late answer has run
  EXPECT_EQ(w.view->fullyProcessedCount(), 5) << "the launch count ended last but is older";
  EXPECT_EQ(sidebar.descriptions(), 5);
}

TEST(SidebarSharing, OffersSharingOnlySignedInWithTheKey) {
  MainWindow w;
  SidebarModel& sidebar = *w.view->libraryPage().sidebar();
  w.state.setAssets({clip("Trip/a.mov")});
  EXPECT_FALSE(sidebar.canShare()) << "signed out";
  // Called on the view directly, past the sidebar and its canShare(), so the view itself has to
  // refuse a signed-out user.
  w.view->shareFolder(QStringLiteral("Trip"));
  EXPECT_FALSE(w.view->shareSheetPayload());
  w.account.signIn("U1", false);
  EXPECT_FALSE(sidebar.canShare()) << "no catalog key";
  w.account.signIn("U1", true);
  EXPECT_TRUE(sidebar.canShare());
  // The request goes through the sidebar this time, which also tests its connection to the view.
  sidebar.shareFolder(QStringLiteral("Trip"));
  ASSERT_TRUE(w.view->shareSheetPayload()) << "the sidebar's share item opens the sheet";
  EXPECT_EQ(w.view->shareSheetPayload()->presetFolder, std::make_pair(std::string("Trip"), std::string("Trip")));
}

TEST(SidebarSharing, AFolderTakesItsOwnClipsOnlyAndAnEmptyOneOpensNoSheet) {
  MainWindow w;
  w.account.signIn("U1", true);
  // "Trips" begins with the same letters as "Trip", so comparing plain text prefixes would wrongly
  // include b. The clip in "Trip/Day 2" must be included although it lies one level deeper.
  const VideoAsset a = clip("Trip/a.mov"), b = clip("Trips/b.mov"), c = clip("Trip/Day 2/c.mov");
  w.state.setAssets({a, b, c});
  w.view->shareFolder(FolderNode{"Trip", "Trip", {}, std::nullopt, 2});
  ASSERT_TRUE(w.view->shareSheetPayload());
  // A reference into the current payload, so it must not be used once dismissShareSheet() has run.
  const auto& shared = w.view->shareSheetPayload()->assets;
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].id(), a.id());
  EXPECT_EQ(shared[1].id(), c.id()) << "a sub-folder's clip belongs, in list order; Trips does not";
  w.view->dismissShareSheet();
  // No clip lies in this folder, so sharing it must leave the payload empty even though the user
  // may share.
  w.view->shareFolder(FolderNode{"Empty", "Empty", {}, std::nullopt, 0});
  EXPECT_FALSE(w.view->shareSheetPayload());
}

TEST(SidebarSharing, EachPayloadGetsItsOwnSheetAndClipsAreOpenedByTheirIds) {
  MainWindow w;
  w.account.signIn("U1", true);
  const VideoAsset a = clip("Trip/a.mov"), b = clip("Other/b.mov");
  w.state.setAssets({a, b});
  // A QPointer turns null when its object is destroyed. The wait runs the event loop, so a sheet
  // that is deleted later, and not within the call that replaced it, is also seen to go.
  const auto released = [](QPointer<ShareToCollectionSheet> sheet) {
    return QTest::qWaitFor([&] { return sheet.isNull(); }, 10'000);
  };

  w.view->shareFolder(QStringLiteral("Trip"));
  ASSERT_EQ(w.shareSheets.size(), 1u);
  ASSERT_TRUE(w.shareSheets[0]);
  EXPECT_EQ(w.view->shareSheet(), w.shareSheets[0].data());
  const auto folderScope = ShareToCollectionSheet::ScopeChoice::ofFolder({"Trip", "Trip"});
  EXPECT_EQ(w.shareSheets[0]->scopeOptions().front(), folderScope) << "the folder comes first";

  // Clips by their ids, as the detail overlay asks: unknown and malformed ids
  // are left out, and the sheet before goes.
  w.view->openShareSheet({QString::fromStdString(Uuid::random().toString()), QStringLiteral("not an id"),
                          QString::fromStdString(b.id().toString())});
  ASSERT_EQ(w.shareSheets.size(), 2u);
  EXPECT_EQ(w.view->shareSheet(), w.shareSheets[1].data());
  // Three ids were passed: a well-formed one that no clip has, a malformed one and b's. Only b is
  // left in the payload.
  ASSERT_EQ(w.view->shareSheetPayload()->assets.size(), 1u);
  EXPECT_EQ(w.view->shareSheetPayload()->assets[0].id(), b.id());
  // No folder was named in this call, so none may remain from the sheet before, and the folder
  // scope no longer leads the options.
  EXPECT_FALSE(w.view->shareSheetPayload()->presetFolder);
  EXPECT_NE(w.shareSheets[1]->scopeOptions().front(), folderScope);
  EXPECT_TRUE(released(w.shareSheets[0]));

  // Nothing known to share: the open sheet stays as it was.
  w.view->openShareSheet({QString::fromStdString(Uuid::random().toString())});
  w.view->openShareSheet({});
  // An unknown id and an empty list are treated alike: no sheet is created, and the one already
  // open is not closed either.
  EXPECT_EQ(w.shareSheets.size(), 2u);
  EXPECT_EQ(w.view->shareSheet(), w.shareSheets[1].data());

  // With a folder given, it is the preset scope.
  w.view->openShareSheet({QString::fromStdString(a.id().toString())}, QStringLiteral("Trip"), QStringLiteral("Trip"));
  ASSERT_EQ(w.shareSheets.size(), 3u);
  EXPECT_EQ(w.shareSheets[2]->scopeOptions().front(), folderScope);

  w.view->dismissShareSheet();
  // The view lets go of its sheet at once, while the object itself may be destroyed a little
  // later, which is why the last check waits.
  EXPECT_EQ(w.view->shareSheet(), nullptr);
  EXPECT_FALSE(w.view->shareSheetPayload());
  EXPECT_TRUE(released(w.shareSheets[2]));
}

TEST(SidebarSharing, OnlyTheNewestRefreshWritesTheMarks) {
  MainWindow w;
  ASSERT_TRUE(w.sharing);
  SidebarModel& sidebar = *w.view->libraryPage().sidebar();
  w.account.signIn("U1", true);  // the account task refreshes for the new user id
  // A request stays in this list until finishOldest() answers it, so the test decides when each
  // answer arrives.
  ASSERT_EQ(w.sharing->refreshes.size(), 1u);
  w.sharing->finishOldest({{{"Trip", 2}}, 1});
  EXPECT_EQ(w.view->sharedFolderIDs(), QStringList{"Trip"});
  EXPECT_TRUE(sidebar.wholeLibraryShared());

  // A refresh still waiting when the user signs out must not bring the marks back.
  w.view->refreshSharingState();
  // The first request has been answered, so the single entry is the one just made. It stays open
  // across the sign-out.
  ASSERT_EQ(w.sharing->refreshes.size(), 1u);
  w.account.signOut();
  EXPECT_TRUE(w.view->sharedFolderIDs().isEmpty()) << "signing out clears at once";
  // The late answer carries the same marks as the first one. If the sign-out had not made its
  // request outdated, "Trip" would appear again for a user who has left.
  w.sharing->finishOldest({{{"Trip", 2}}, 1});
  EXPECT_TRUE(w.view->sharedFolderIDs().isEmpty());
  EXPECT_FALSE(sidebar.wholeLibraryShared());
  EXPECT_TRUE(sidebar.sharedFolderIDs().isEmpty());

  // A refused configuration clears too.
  w.account.signIn("U2", true);
  // The mark is set again so that the clearing below has something to remove.
  w.sharing->finishOldest({{{"Trip", 2}}, 0});
  EXPECT_EQ(sidebar.sharedFolderIDs(), QStringList{"Trip"});
  w.sharing->configureAnswer = false;
  w.view->refreshSharingState();
  // No answer is delivered before this check; the refusal alone clears the marks.
  EXPECT_TRUE(sidebar.sharedFolderIDs().isEmpty());
}

// --- Window and state handlers

TEST(MainWindowHandlers, IgnoresTitleBarChangesOfHalfAPointOrLess) {
  MainWindow w;
  w.view->updateTitlebarHeight(28);
  EXPECT_EQ(w.view->titlebarHeight(), 28);
  // A report is compared with the last accepted height, not the last reported one. 28.4 is 0.4
  // away from 28 and is dropped, while 28.6 is 0.6 away and is taken. Had 28.4 been kept, 28.6
  // would differ by only 0.2 and be ignored.
  w.view->updateTitlebarHeight(28.4);
  EXPECT_EQ(w.view->titlebarHeight(), 28);
  w.view->updateTitlebarHeight(28.6);
  EXPECT_EQ(w.view->titlebarHeight(), 28.6);
  w.view->updateTitlebarHeight(-3);
  EXPECT_EQ(w.view->titlebarHeight(), 0) << "a negative difference counts as none";
}

TEST(MainWindowHandlers, FreezesThePageSizeWhileResizingAndAfterAScreenChange) {
  MainWindow w;
  // Building the window may already have computed the page size, so later counts are compared with
  // this one.
  const int before = w.view->pageSizeRecomputations();
  w.view->windowResized(700);
  EXPECT_TRUE(w.view->isLiveResizing());
  EXPECT_EQ(w.view->windowHeight(), 0) << "the height is written on the next turn";
  w.settle();
  EXPECT_EQ(w.view->windowHeight(), 700);
  w.runTimers(std::chrono::milliseconds(100));
  // The second resize comes 100 ms after the first and starts the quiet period again. At 200 ms in
  // total the window still counts as resizing, and at 300 ms it no longer does.
  w.view->windowResized(720);
  w.settle();
  w.runTimers(std::chrono::milliseconds(100));  // the first resize's quiet period, superseded
  EXPECT_TRUE(w.view->isLiveResizing());
  EXPECT_EQ(w.view->windowHeight(), 720);
  EXPECT_EQ(w.view->pageSizeRecomputations(), before) << "frozen while resizing";
  w.runTimers(std::chrono::milliseconds(100));
  EXPECT_FALSE(w.view->isLiveResizing());
  w.settle();
  EXPECT_EQ(w.view->pageSizeRecomputations(), before + 1) << "recomputed once, after the resize";

  w.view->screenParametersChanged();
  EXPECT_TRUE(w.view->isLiveResizing());
  // These two steps find the exact end of the longer freeze after a screen change: still frozen at
  // 599 ms, released at 600 ms.
  w.runTimers(std::chrono::milliseconds(599));
  EXPECT_TRUE(w.view->isLiveResizing());
  w.runTimers(std::chrono::milliseconds(1));
  EXPECT_FALSE(w.view->isLiveResizing());
  EXPECT_EQ(w.view->pageSizeRecomputations(), before + 2);
}

TEST(MainWindowHandlers, ARunsEndShowsTheLibraryOnlyWithClipsAndNoError) {
  struct Case {
    const char* name;
    bool clips;
    bool error;
    ViewType after;
  } cases[] = {
      {"clips, no error", true, false, ViewType::descriptions},
      {"an error", true, true, ViewType::scanner},
      {"no clips", false, false, ViewType::scanner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow w;
    if (c.clips) w.state.setAssets({clip("Trip/a.mov")});
    w.state.setIsScanning(true);
    w.state.setIsScanning(true);  // the state notifies each write; only changes count
    // The error must be in place before the run ends, because the choice of page is made at that
    // moment.
    if (c.error) w.state.setErrorMessage(QStringLiteral("The folder could not be read."));
    // Created after the clips are set, so it counts only rebuilds caused by the end of the run and
    // not those caused by the new clips.
    QSignalSpy rebuilt(&w.view->libraryViewModel(), &LibraryViewModel::folderTreeChanged);
    w.state.setIsScanning(false);
    EXPECT_EQ(w.state.currentView(), c.after);
    EXPECT_GE(rebuilt.count(), 1) << "the tree is rebuilt at every run's end";
  }
}

TEST(MainWindowHandlers, ASettledSearchShowsTheLibraryAtItsFirstPage) {
  MainWindow w;
  w.state.setAssets({clip("Trip/a.mov")});
  // Page 3 is a starting point from which a return to the first page can be seen.
  w.view->libraryViewModel().setCurrentPage(3);
  w.view->libraryViewModel().setDebouncedSearchQuery(QStringLiteral("   "));
  EXPECT_EQ(w.state.currentView(), ViewType::scanner) << "spaces only switch nothing";
  // The page goes back to 0 even for a query of spaces, although the view does not change; the two
  // effects are independent.
  EXPECT_EQ(w.view->libraryViewModel().currentPage(), 0);
  w.view->libraryViewModel().setDebouncedSearchQuery(QStringLiteral("boats"));
  EXPECT_EQ(w.state.currentView(), ViewType::descriptions);
}

TEST(MainWindowHandlers, TheSearchPageLoadsTheHistoryOnceAndOpensTheLastActiveChat) {
  MainWindow w;
  w.chats.fill(3);
  // The second conversation is chosen because the first is also what a missing id would open, so
  // selecting it would not prove that the id was used.
  w.chats.lastActive = QString::fromStdString(w.chats.list[1].id.toString());
  EXPECT_FALSE(w.view->hasPrewarmedSearchModels());
  w.state.setCurrentView(ViewType::search);
  EXPECT_TRUE(w.view->hasPrewarmedSearchModels());
  EXPECT_EQ(w.chats.refreshes, 1);
  EXPECT_EQ(w.chats.selected, std::vector<std::string>{"Chat 2"});
  EXPECT_EQ(w.chats.previewsRoot, w.folder / "Previews");
  EXPECT_TRUE(w.chats.didLoad);
  // Another conversation marked last active in between: the second visit loads nothing.
  w.chats.lastActive = QString::fromStdString(w.chats.list[2].id.toString());
  w.state.setCurrentView(ViewType::scanner);
  w.state.setCurrentView(ViewType::search);
  // Both counts stay at 1. A second load would have selected "Chat 3", the conversation now marked
  // as last active.
  EXPECT_EQ(w.chats.refreshes, 1);
  EXPECT_EQ(w.chats.selected.size(), 1u);
}

TEST(MainWindowHandlers, AStaleOrMissingLastActiveIdOpensTheFirstConversation) {
  // Three ways for the id to fail: well formed but belonging to no conversation, malformed, and
  // empty. Each ends with the first conversation.
  for (const QString& last : {QString::fromStdString(Uuid::random().toString()), QString("not an id"), QString()}) {
    MainWindow w;
    w.chats.fill(2);
    w.chats.lastActive = last;
    w.state.setCurrentView(ViewType::search);
    EXPECT_EQ(w.chats.selected, std::vector<std::string>{"Chat 1"}) << last.toStdString();
  }
  MainWindow empty;
  empty.state.setCurrentView(ViewType::search);
  EXPECT_TRUE(empty.chats.selected.empty());
  EXPECT_TRUE(empty.chats.didLoad) << "marked loaded with nothing to open";
}

TEST(MainWindowHandlers, TheProxyBannersGrantRunsAForcedPassOnlyWithAStoredAccount) {
  MainWindow w;
  w.view->proxyAccessGranted();
  EXPECT_TRUE(w.proxy.passes.empty());
  w.proxy.stored = true;
  w.view->proxyAccessGranted();
  // The single entry comes from the second call, and its value true marks the pass as forced.
  EXPECT_EQ(w.proxy.passes, std::vector<bool>{true});
}

// --- The side columns' state

TEST(SideColumns, PagesOfSixClampedAtBothEnds) {
  struct Case {
    // With pages of six, 13 conversations fill three pages and leave one row on the last: 6, 6 and
    // 1. No conversations still give one page, an empty one, so the page number 0 stays valid.
    int conversations;
    int pages;
    std::size_t lastPageRows;
  } cases[] = {{0, 1, 0}, {6, 1, 6}, {7, 2, 1}, {13, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conversations);
    MainWindow w;
    w.chats.fill(c.conversations);
    EXPECT_EQ(w.view->historyPageCount(), c.pages);
    // Going back from the first page must leave the number at 0 and not make it negative.
    w.view->previousHistoryPage();
    EXPECT_EQ(w.view->historyPage(), 0);
    // Two steps more than there are pages, so the loop surely runs past the end and the number has
    // to stop at the last page.
    for (int i = 0; i < c.pages + 2; ++i) w.view->nextHistoryPage();
    EXPECT_EQ(w.view->historyPage(), c.pages - 1);
    EXPECT_EQ(w.view->historyPageConversations().size(), c.lastPageRows);
  }
}

TEST(SideColumns, TheSectionMenuFollowsTheSettingsPage) {
  MainWindow w;
  w.state.setCurrentView(ViewType::settings);
  EXPECT_TRUE(w.state.showSettingsSectionMenu());
  w.view->closeSettingsSectionMenu();
  EXPECT_FALSE(w.state.showSettingsSectionMenu());
  w.state.setCurrentView(ViewType::descriptions);
  // The menu is opened by hand away from the settings page, so the next change of page has
  // something to close.
  w.state.setShowSettingsSectionMenu(true);
  w.state.setCurrentView(ViewType::tree);
  EXPECT_FALSE(w.state.showSettingsSectionMenu()) << "any other page closes it";
  w.state.setCurrentView(ViewType::settings);
  EXPECT_TRUE(w.state.showSettingsSectionMenu()) << "returning reopens it";
}

}  // namespace
}  // namespace vantorel::app
