#include <gtest/gtest.h>

#include <QSignalSpy>

#include "account/account_view_fixture.h"
#include "app/pipeline/catalog_database_url.h"
#include "catalogkit/data/catalog_configuration.h"
#include "settings_fixtures.h"
#include "settings_model_fixture.h"
#include "sync_core/sync/file_sync_state_store.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sync_core::FileSyncStateStore;
using testing::FakeReset;
using testing::readFile;
using testing::SettingsPage;
using testing::writeFile;

// Both counters and the id are set, so a rewind shows in each of them. There is no pushedId, which
// lets a rewound file compare equal to a default State.
constexpr const char* kOldCursors = R"({"hwm":9000,"pushed":42,"hwmId":"row-9"})";

// Text that does not decode becomes -1 in both counters, so a broken file cannot pass for a
// rewound one, whose counters are 0.
FileSyncStateStore::State stateOf(const fs::path& file) {
  return FileSyncStateStore::decode(readFile(file)).value_or(FileSyncStateStore::State{-1, -1, std::nullopt, std::nullopt});
}

TEST(SettingsReset, ASuccessShowsTheNoticeForThreeSecondsAndWithoutAUserTouchesNoStateFile) {
  SettingsPage page;
  // No userId is set on this page, so the file belongs to nobody who is signed in. It is compared
  // as raw text at the end, so even a rewrite with the same values in another layout would fail.
  writeFile(syncStateFileURL("abc", page.folder), kOldCursors);
  page.model->setShowConfirmation(true);

  page.model->performReset();
  // Read before settle(): the busy flag and the closed confirmation must already be in place when
  // performReset() returns.
  EXPECT_TRUE(page.model->isResetting());
  EXPECT_FALSE(page.model->showConfirmation()) << "the confirmation closes as the reset starts";
  ASSERT_TRUE(page.settle());
  EXPECT_TRUE(page.model->resetComplete());
  EXPECT_EQ(page.model->resetError(), std::nullopt);
  EXPECT_EQ(readFile(syncStateFileURL("abc", page.folder)), kOldCursors);

  // 2999 ms and then 1 ms more make exactly 3 s, which pins the end of the notice from both sides.
  page.timers.advance(2999ms);
  EXPECT_TRUE(page.model->resetComplete());
  page.timers.advance(1ms);
  EXPECT_FALSE(page.model->resetComplete()) << "idle again 3 s after";
  EXPECT_FALSE(page.model->isResetting());
  EXPECT_EQ(page.reset.calls, 1);
}

TEST(SettingsReset, ASignedInUsersCursorsAreRewoundUnderTheLowerCasedId) {
  SettingsPage page;
  // The id is in upper case while the files below are named in lower case, so they are rewound
  // only if the id is lower-cased before the file name is built.
  page.userId = QString("ABC-123-DEF");
  // Unlike kOldCursors this text has a pushedId. The rewind zeroes hwm and pushed and drops hwmId,
  // but pushedId must survive it.
  writeFile(syncStateFileURL("abc-123-def", page.folder), R"({"hwm":9000,"pushed":42,"hwmId":"row-9","pushedId":"p"})");
  writeFile(memorySyncStateFileURL("abc-123-def", page.folder), kOldCursors);
  // Another user's file in the same folder catches a rewind that would touch every state file it
  // finds.
  writeFile(syncStateFileURL("someone-else", page.folder), kOldCursors);

  page.model->performReset();
  ASSERT_TRUE(page.settle());
  EXPECT_TRUE(page.model->resetComplete());
  const auto catalog = stateOf(syncStateFileURL("abc-123-def", page.folder));
  EXPECT_EQ(catalog.pushed, 0);
  EXPECT_EQ(catalog.hwm, 0);
  EXPECT_EQ(catalog.hwmId, std::nullopt);
  EXPECT_EQ(catalog.pushedId, std::optional<std::string>("p"));
  EXPECT_EQ(stateOf(memorySyncStateFileURL("abc-123-def", page.folder)), (FileSyncStateStore::State{}));
  EXPECT_EQ(readFile(syncStateFileURL("someone-else", page.folder)), kOldCursors);
  EXPECT_FALSE(fs::exists(syncStateFileURL("ABC-123-DEF", page.folder)));
}

TEST(SettingsReset, ACursorFileThatCannotBeWrittenIsReportedNotHiddenBehindTheSuccessNotice) {
  SettingsPage page;
  page.userId = QString("ABC");
  // Writing a file beneath the state file's path turns that path into a directory, so opening it
  // for writing fails whatever the permissions are.
  writeFile(syncStateFileURL("abc", page.folder) / "keep", "x");

  page.model->performReset();
  ASSERT_TRUE(page.settle());
  EXPECT_FALSE(page.model->resetComplete());
  EXPECT_EQ(page.model->resetError(),
            std::optional<QString>("The catalog was reset, but its sync state could not be reset: "
                                   "sync_state_abc.json: Is a directory"));
}

TEST(SettingsReset, AFailureShowsItsTextAndLeavesTheButtonUsableUntilTheNextConfirmClearsIt) {
  SettingsPage page;
  page.reset.failWith = "The catalog file is locked.";
  page.model->performReset();
  ASSERT_TRUE(page.settle());
  EXPECT_EQ(page.model->resetError(), std::optional<QString>("The catalog file is locked."));
  EXPECT_FALSE(page.model->resetComplete());
  EXPECT_FALSE(page.model->isResetting());
  // Unlike the success notice, an error is not ended by a timer; it stays until the next reset
  // starts.
  EXPECT_EQ(page.timers.pendingCount(), 0u);

  // Confirming and cancelling keep the old error; confirming a new reset clears it at once.
  page.model->setShowConfirmation(true);
  page.model->setShowConfirmation(false);
  page.model->setShowConfirmation(true);
  EXPECT_TRUE(page.model->resetError());
  // This empties the failure text, so that the next run succeeds. Holding that run keeps it
  // unfinished, which shows that the error is cleared by the start and not by the later success.
  page.reset.failWith.reset();
  page.reset.hold();
  page.model->performReset();
  EXPECT_EQ(page.model->resetError(), std::nullopt);
  page.reset.release();
  ASSERT_TRUE(page.settle());
  EXPECT_TRUE(page.model->resetComplete());
}

TEST(SettingsReset, ASecondConfirmWhileResettingStartsNothing) {
  SettingsPage page;
  // Held so that the first run is still going when the other two calls arrive; a finished run
  // would rightly let a new one start.
  page.reset.hold();
  page.model->performReset();
  page.model->performReset();
  page.model->performReset();
  EXPECT_EQ(page.reset.calls, 1);
  page.reset.release();
  ASSERT_TRUE(page.settle());
  EXPECT_TRUE(page.model->resetComplete());
}

TEST(SettingsReset, ARunThatStartsWhileConfirmingMakesThePageBusyAtOnceAndTheResetFailsWithTheBusyText) {
  SettingsPage page;
  QSignalSpy busy(page.model.get(), &SettingsViewModel::isBusyChanged);
  page.model->setShowConfirmation(true);
  EXPECT_FALSE(page.model->isBusy());
  page.state.setIsScanning(true);
  EXPECT_TRUE(page.model->isBusy());
  EXPECT_EQ(busy.count(), 1);

  page.model->performReset();  // the confirmation's button is never disabled
  ASSERT_TRUE(page.settle());
  EXPECT_EQ(page.model->resetError(), std::optional<QString>(FakeReset::kBusyText));
  EXPECT_FALSE(page.model->resetComplete());
}

TEST(SettingsReset, LeavingThePageNeitherStopsTheCursorRewindNorShowsAnError) {
  {
    SettingsPage page;
    page.userId = QString("GONE");
    writeFile(syncStateFileURL("gone", page.folder), kOldCursors);
    page.reset.hold();
    page.model->performReset();
    page.model.reset();  // the page is left while the reset runs
    page.reset.release();
    // Both cursors, written one after the other on the pool.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          // With the model gone, the test polls the file itself. A read that meets text it cannot
          // decode gives -1 and is simply tried again.
          const auto state = stateOf(syncStateFileURL("gone", page.folder));
          return state.pushed == 0 && state.hwm == 0 && !state.hwmId;
        },
        10'000));
  }
  {
    SettingsPage page;
    page.model->performReset();
    ASSERT_TRUE(page.settle());
    ASSERT_TRUE(page.model->resetComplete());
    page.model.reset();  // left during the notice: its end finds no page and reports nothing
    page.timers.advance(3s);
  }
}

TEST(SettingsReset, TheSignedInAccountOfTheAccountManagerIsTheOneRewound) {
  testing::Account account;
  account.signIn("editor@example.com", "correct horse");
  // The manager keeps the id as UUID text in upper case; the state file is named in lower case.
  const std::string id = account.manager->userId()->toLower().toStdString();
  // Guards the premise of the test: with an id already in lower case, the rewind would pass
  // without any lower-casing.
  EXPECT_NE(*account.manager->userId(), account.manager->userId()->toLower());

  QTemporaryDir home;
  const fs::path folder = fs::path(home.path().toStdString());
  // The state file sits beside the catalog.sqlite3 path given to the model, which is where the
  // model looks for it.
  writeFile(syncStateFileURL(id, folder), kOldCursors);
  AppState state;
  UserDefaults defaults(home.filePath("Vantorel.json"));
  SettingsViewModel::Actions actions;
  // The reset itself is an empty job on the shared pool, so the test is about the rewind that
  // follows it.
  actions.onReset = [] { return WorkerPool::shared().submit([] {}); };
  SettingsViewModel::Dependencies deps;
  deps.defaults = &defaults;
  SettingsViewModel model(state, account.manager.get(), folder / "catalog.sqlite3", std::move(actions),
                          std::move(deps));
  EXPECT_EQ(model.authManagerObject(), account.manager.get());
  model.performReset();
  // The files are read right after this wait, which relies on isResetting() staying true until the
  // rewind is done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isResetting(); }, 10'000));
  EXPECT_TRUE(model.resetComplete());
  EXPECT_EQ(stateOf(syncStateFileURL(id, folder)).pushed, 0);
  EXPECT_EQ(stateOf(syncStateFileURL(id, folder)).hwm, 0);
}

TEST(SettingsStatsModel, TheCountsFollowTheClipsAndTheSizeIsMeasuredOffTheMainThread) {
  SettingsPage page;
  QSignalSpy changed(page.model.get(), &SettingsViewModel::statsChanged);
  page.model->refreshStats();
  // One signal is not enough to wait for, since the counts are set at once and the measured size
  // arrives later.
  ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 2; }, 10'000));
  EXPECT_EQ(page.model->stats(), (DatabaseStats{0, 0, "0 MB"}));

  // 2,000,000 and 500,000 bytes add up to "2.5 MB" with a megabyte of 1,000,000 bytes; one of 1024
  // x 1024 would give about 2.4. The nested preview file must be counted too.
  testing::sizedFile(page.folder / "catalog.sqlite3", 2'000'000);
  testing::sizedFile(page.folder / "Previews" / "x" / "1.jpg", 500'000);
  using C = catalogkit::VideoAsset::Category;
  changed.clear();
  // Setting the assets is enough: refreshStats() is not called again. Three clips in two distinct
  // categories give 3 and 2.
  page.state.setAssets({testing::clipOf(C::aRoll), testing::clipOf(C::aRoll), testing::clipOf(C::misc)});
  EXPECT_EQ(page.model->statVideos(), 2 + 1) << "the counts at once";
  EXPECT_EQ(page.model->statCategories(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.model->statDatabaseSize() == "2.5 MB"; }, 10'000))
      << page.model->statDatabaseSize().toStdString();
}

TEST(SettingsPageModel, TheContainersBindingsUseTheirKeysAndDefaults) {
  SettingsPage page;
  SettingsViewModel& m = *page.model;
  using T = SettingsBinding::ValueType;
  struct Row {
    SettingsBinding* binding;
    const char* key;
    T type;
    QVariant value;
  };
  // Stored settings are found by these keys, so changing one would cut users off from the values
  // they saved.
  const Row rows[] = {
      {m.frameIntervalSeconds(), "settings.frameIntervalSeconds", T::Double, 1.0},
      {m.exportCodec(), "settings.export.codec", T::Text, QString("h264")},
      {m.exportBitrateKbps(), "settings.export.bitrateKbps", T::Double, 20000.0},
      {m.exportResolution(), "settings.export.resolution", T::Text, QString("original")},
      {m.exportCustomMaxDimension(), "settings.export.customMaxDimension", T::Double, 1920.0},
      {m.exportIncludeAudio(), "settings.export.includeAudio", T::Bool, true},
      {m.sceneExportFolderBookmark(), "settings.sceneExport.folderBookmark", T::Bytes, QByteArray()},
      {m.excludedFolderNames(), "settings.filters.excludedFolderNames", T::Text,
       QString("Proxy, Proxies, Cache, Backup, Archive")},
      {m.excludedFilePatterns(), "settings.filters.excludedFilePatterns", T::Text, QString("_proxy, _lowres, _offline")},
      {m.minFileSizeMB(), "settings.filters.minFileSizeMB", T::Double, 0.0},
      {m.descriptionBackend(), "settings.cloud.descriptionBackend", T::Text, QString("local")},
      {m.embeddingBackend(), "settings.cloud.embeddingBackend", T::Text, QString("local")},
      {m.folderPlannerBackend(), "settings.cloud.folderPlannerBackend", T::Text, QString("local")},
      {m.searchBackend(), "settings.cloud.searchBackend", T::Text, QString("local")},
      {m.embeddingMode(), "settings.cloud.embeddingMode", T::Text, QString("local")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.binding->key(), row.key);
    // The type is checked on its own because QVariant finds numbers of different types equal when
    // their values match.
    EXPECT_EQ(row.binding->type(), row.type) << row.key;
    EXPECT_EQ(row.binding->value(), row.value) << row.key;
  }
  EXPECT_TRUE(page.defaults->allKeys().isEmpty()) << "reading writes nothing";
}

TEST(SettingsPageModel, TheUpdaterAndTheBackendChangeAreOptional) {
  SettingsPage without;
  EXPECT_FALSE(without.model->hasUpdater());
  EXPECT_FALSE(without.model->canCheckForUpdates());
  // There is nothing to compare here; the call only has to return without an updater.
  without.model->checkForUpdates();

  auto updater = std::make_shared<testing::FakeUpdater>();
  updater->canCheck = false;
  SettingsPage with(updater);
  EXPECT_TRUE(with.model->hasUpdater());
  EXPECT_FALSE(with.model->canCheckForUpdates());
  // The flag changes without any signal, so the model has to ask the updater each time and not
  // keep a copy.
  updater->canCheck = true;
  EXPECT_TRUE(with.model->canCheckForUpdates());
  with.model->checkForUpdates();
  EXPECT_EQ(updater->checks, 1);

  with.model->backendChanged(catalogkit::CatalogConfiguration{});
  EXPECT_EQ(with.backendChanges, 1);
  SettingsViewModel bare(with.state, nullptr, with.folder / "catalog.sqlite3", {});
  bare.backendChanged(catalogkit::CatalogConfiguration{});  // no action: ignored
  // rfind() with position 0 can match only at the start, so this tests the prefix and leaves the
  // version itself open.
  EXPECT_EQ(bare.versionLine().toStdString().rfind("Vantorel v", 0), 0u);
}

}  // namespace
}  // namespace vantorel::app
