#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/director/chat_history_manager.h"
#include "app/mainwindow/catalog_holders.h"
#include "app/mainwindow/catalog_lifecycle.h"
#include "app/mainwindow/catalog_maintenance.h"
#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/dates.h"
#include "player/wait_for.h"

#include "open_descriptors.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::CatalogStore;
using catalogkit::VideoAsset;

VideoAsset clip(const std::string& name, std::optional<std::string> summary = "A described clip") {
  VideoAsset::AIInsights insights;
  if (summary) {
    insights.summary = *summary;
    insights.rawDescription = *summary;
  }
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/" + name), name, std::nullopt, {},
                    insights, VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
}

void touch(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The outcome of a handler's future, waited for on the GUI thread's loop.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
Outcome<T> await(Future<T> future) {
  auto out = std::make_shared<Outcome<T>>();
  auto done = std::make_shared<bool>(false);
  std::move(future).onReady(QtMainExecutor::shared(), [out, done](Future<T> f) {
    try {
      out->value = f.get();
    } catch (...) {
      out->error = std::current_exception();
    }
    *done = true;
  });
  EXPECT_TRUE(testing::waitFor([&] { return *done; }));
  // What the handler posted before its future was ready (reopen, reload) has run by now; a
  // reload's own read is waited for by the caller.
  testing::waitFor([] { return false; }, 50);
  return *out;
}

Outcome<bool> await(Future<void> future) {
  auto out = std::make_shared<Outcome<bool>>();
  auto done = std::make_shared<bool>(false);
  std::move(future).onReady(QtMainExecutor::shared(), [out, done](Future<void> f) {
    try {
      f.get();
      out->value = true;
    } catch (...) {
      out->error = std::current_exception();
    }
    *done = true;
  });
  EXPECT_TRUE(testing::waitFor([&] { return *done; }));
  testing::waitFor([] { return false; }, 50);
  return *out;
}

std::string message(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

using testing::deletedDescriptorsUnder;

struct Maintenance {
  explicit Maintenance(LibraryCatalogReader::Read read = {}) {
    EXPECT_TRUE(home.isValid());
    folder = fs::path(home.path().toStdString()) / "Vantorel" / "VideoCatalog";
    fs::create_directories(folder);
    database = folder / "catalog.sqlite3";
    CatalogMaintenance::Window window;
    window.state = &state;
    window.clearForReset = [this] { ++windowClears; };
    window.hasProcessingTask = [this] { return hasTask; };
    window.resumeIncompleteProcessing = [this] { ++resumes; };
    CatalogMaintenance::Dependencies deps;
    deps.databaseURL = database;
    deps.lifecycle = &lifecycle;
    deps.purge = [this](const fs::path& db) {
      ++purges;
      if (purgeResult) return *purgeResult;
      return PipelineService::openCatalogAndNotify(db);
    };
    deps.read = read ? std::move(read) : LibraryCatalogReader::catalogRead(database);
    maintenance = std::make_unique<CatalogMaintenance>(std::move(window), std::move(deps));
  }
  ~Maintenance() {
    // A reload still on the pool answers into a reader that is gone; let it end first.
    testing::waitFor([] { return false; }, 100);
  }

  // A window in the middle of things, so that a reset has something to clear.
  void fillState() {
    state.setAssets({clip("a.mov"), clip("b.mov")});
    state.setSearchQuery("beach");
    state.setPerformanceLine(QStringLiteral("12 tok/s"));
    state.setErrorMessage(QStringLiteral("Something failed"));
    state.setWarningMessage(QStringLiteral("2 clips failed"));
    state.setFailedTasks({catalogkit::FailedTask{"a.mov", "/footage/a.mov", catalogkit::ProcessingTaskType::description,
                                                 "boom", catalogkit::FailureSeverity::failed}});
    state.setTotalToScan(5);
    state.setCompletedCount(3);
    state.setScanProgress(0.6);
    state.setScanStatus(QStringLiteral("Done"));
    state.setCurrentView(ViewType::descriptions);
  }

  QTemporaryDir home;
  fs::path folder;
  fs::path database;
  AppState state;
  CatalogLifecycle lifecycle;
  bool hasTask = false;
  int windowClears = 0;
  int resumes = 0;
  int purges = 0;
  std::optional<std::int64_t> purgeResult;
  std::unique_ptr<CatalogMaintenance> maintenance;
};

void expectCleared(const Maintenance& m) {
  EXPECT_EQ(m.windowClears, 1);
  EXPECT_TRUE(m.state.assets().empty());
  EXPECT_EQ(m.state.searchQuery(), "");
  EXPECT_EQ(m.state.performanceLine(), std::nullopt);
  EXPECT_EQ(m.state.errorMessage(), std::nullopt);
  EXPECT_EQ(m.state.totalToScan(), 0);
  EXPECT_EQ(m.state.completedCount(), 0);
  EXPECT_EQ(m.state.scanProgress(), 0.0);
  EXPECT_EQ(m.state.scanStatus(), "Idle");
  EXPECT_EQ(m.state.currentView(), ViewType::scanner);
  // Not the reset's to clear.
  EXPECT_EQ(m.state.warningMessage(), QStringLiteral("2 clips failed"));
  EXPECT_EQ(m.state.failedTasks().size(), 1u);
}

TEST(CatalogReset, RemovesOnlyTheCatalogsFilesThatExistAndClearsTheWindow) {
  struct Row {
    const char* name;
    std::vector<const char*> present;  // of Previews/x.jpg, db, -wal, -shm, -journal
  };
  const Row rows[] = {
      {"nothing on disk", {}},
      {"only the database and its -wal", {"db", "-wal"}},
      {"everything", {"Previews/x.jpg", "db", "-wal", "-shm", "-journal"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Maintenance m;
    m.fillState();
    for (const std::string item : row.present) {
      touch(item == "db" ? m.database
            : item[0] == '-' ? fs::path(m.database.string() + item)
                             : m.folder / item);
    }
    touch(m.folder / "notes.txt");
    const auto outcome = await(m.maintenance->resetDatabase());
    EXPECT_FALSE(outcome.error) << message(outcome.error);
    expectCleared(m);
    for (const char* left : {"Previews", "catalog.sqlite3", "catalog.sqlite3-wal", "catalog.sqlite3-shm",
                             "catalog.sqlite3-journal"}) {
      EXPECT_FALSE(fs::exists(m.folder / left)) << left;
    }
    EXPECT_TRUE(fs::exists(m.folder / "notes.txt")) << "other files of the folder stay";
  }
}

TEST(CatalogReset, EachBusyCauseRefusesBeforeAnythingChangesAndIsNamed) {
  const std::pair<std::string, const char*> causes[] = {
      {"scan", "Please wait for the current scan to finish before resetting the database."},
      {"processing", "Please wait for the current processing to finish before resetting the database."},
      {"sync", "Please wait for the current sync to finish before resetting the database."},
      {"director", "Please wait for the director's reply to finish before resetting the database."},
      {"proxy", "Please wait for the current proxy pass to finish before resetting the database."},
      {"export", "Please wait for the current export to finish before resetting the database."},
      {"chat history", "Please wait for the chat history's save to finish before resetting the database."},
  };
  for (const auto& [cause, sentence] : causes) {
    SCOPED_TRACE(cause);
    Maintenance m;
    m.fillState();
    touch(m.database);
    bool busy = false;
    int closes = 0;
    std::vector<CatalogLifecycle::Registration> holders;
    for (const char* name : {"processing", "sync", "director", "proxy", "export", "chat history"}) {
      holders.push_back(m.lifecycle.add({name, [&busy, name, &cause] { return busy && cause == name; },
                                         [&closes] { ++closes; }, nullptr}));
    }
    busy = true;
    if (cause == "scan") m.state.setIsScanning(true);
    try {
      (void)m.maintenance->resetDatabase();
      ADD_FAILURE() << "not refused";
    } catch (const CatalogBusyError& e) {
      EXPECT_STREQ(e.what(), sentence);
      EXPECT_EQ(e.cause, cause);
    }
    EXPECT_EQ(m.state.assets().size(), 2u) << "the clip list stays";
    EXPECT_EQ(m.state.currentView(), ViewType::descriptions) << "the page stays";
    EXPECT_EQ(m.windowClears, 0);
    EXPECT_EQ(closes, 0) << "no holder was closed";
    EXPECT_TRUE(fs::exists(m.database));
  }
}

TEST(CatalogReset, AnUnremovableItemThrowsAfterTheEarlierOnesAreGoneAndTheHoldersReopen) {
  Maintenance m;
  m.fillState();
  touch(m.folder / "Previews" / "a" / "frame.jpg");
  touch(m.database);
  touch(fs::path(m.database.string() + "-wal"));
  // A non-empty folder where "-shm" should be: a file's removal cannot take it.
  touch(fs::path(m.database.string() + "-shm") / "keep");
  touch(fs::path(m.database.string() + "-journal"));
  std::vector<std::string> calls;
  auto holder = m.lifecycle.add({"chat", nullptr, [&] { calls.push_back("close"); }, [&] { calls.push_back("reopen"); }});

  const auto outcome = await(m.maintenance->resetDatabase());
  ASSERT_TRUE(outcome.error);
  EXPECT_NE(message(outcome.error).find("catalog.sqlite3-shm"), std::string::npos) << message(outcome.error);
  EXPECT_FALSE(fs::exists(m.folder / "Previews"));
  EXPECT_FALSE(fs::exists(m.database));
  EXPECT_FALSE(fs::exists(m.database.string() + "-wal"));
  EXPECT_TRUE(fs::exists(m.database.string() + "-shm"));
  EXPECT_TRUE(fs::exists(m.database.string() + "-journal")) << "what comes after the failure stays";
  expectCleared(m);
  EXPECT_EQ(calls, (std::vector<std::string>{"close", "reopen"}));
  EXPECT_FALSE(m.lifecycle.isClosed());
}

// A holder of a catalog connection as the chat and agent stores are: open while it lives, closed
// and reopened (lazily, at its next write) through the lifecycle.
struct ConnectionHolder {
  explicit ConnectionHolder(fs::path database) : database(std::move(database)) {}
  CatalogStore& store() {
    if (!open) open = std::make_unique<CatalogStore>(database);
    return *open;
  }
  fs::path database;
  std::unique_ptr<CatalogStore> open;
};

TEST(CatalogReset, NoConnectionStaysOnTheDeletedFilesAndTheNextRowsLandInTheNewCatalog) {
  Maintenance m;
  ConnectionHolder chat(m.database);
  chat.store().upsert(clip("old.mov"));
  ASSERT_EQ(chat.store().allAssetsLightweight().size(), 1u);
  auto registration = m.lifecycle.add({"chat", nullptr, [&chat] { chat.open.reset(); }, nullptr});

  // The probe sees a connection left behind: one that is not registered.
  {
    Maintenance unguarded;
    ConnectionHolder stray(unguarded.database);
    stray.store().upsert(clip("stray.mov"));
    ASSERT_FALSE(await(unguarded.maintenance->resetDatabase()).error);
    EXPECT_FALSE(deletedDescriptorsUnder(unguarded.folder).empty()) << "the probe finds an unlinked catalog";
  }

  ASSERT_FALSE(await(m.maintenance->resetDatabase()).error);
  EXPECT_FALSE(fs::exists(m.database));
  EXPECT_EQ(deletedDescriptorsUnder(m.folder), std::vector<std::string>{});

  chat.store().upsert(clip("new.mov"));
  ASSERT_TRUE(fs::exists(m.database)) << "the holder opened a new catalog";
  CatalogStore reader(m.database);
  const auto clips = reader.allAssetsLightweight();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips.front().relativePath, "new.mov");
}

TEST(CatalogReset, TheSavedChatsStoreClosesAndItsNextConversationLandsInTheNewCatalog) {
  Maintenance m;
  UserDefaults defaults(m.home.filePath("chat.json"));
  ChatHistoryManager history(defaults);
  history.configure(m.database);
  ASSERT_TRUE(history.hasStore());
  ChatConversation before{Uuid::random(), "Before", {}, std::chrono::system_clock::now(), "old"};
  ASSERT_TRUE(history.persist(before));
  auto registration = m.lifecycle.add(chatHistoryHolder(history, m.database));

  ASSERT_FALSE(await(m.maintenance->resetDatabase()).error);
  EXPECT_EQ(deletedDescriptorsUnder(m.folder), std::vector<std::string>{});
  ASSERT_TRUE(history.hasStore()) << "opened again on the new catalog";
  ChatConversation after{Uuid::random(), "After", {}, std::chrono::system_clock::now(), "new"};
  ASSERT_TRUE(history.persist(after));
  history.reloadFromStore();
  ASSERT_EQ(history.conversations().size(), 1u);
  EXPECT_EQ(history.conversations().front().title, "After");
}

TEST(CatalogMaintenanceActions, AFailedReloadAfterAnOperationStaysSilent) {
  bool readFails = true;
  Maintenance m([&]() -> std::vector<VideoAsset> {
    if (readFails) throw std::runtime_error("unreadable");
    return {clip("x.mov"), clip("y.mov"), clip("z.mov")};
  });
  m.state.setAssets({clip("a.mov")});
  int operations = 0;
  auto outcome = await(m.maintenance->runCatalogMaintenance([&](CatalogStore& store) {
    ++operations;
    store.regenerateScenes();
  }));
  EXPECT_FALSE(outcome.error) << message(outcome.error);
  EXPECT_EQ(operations, 1);
  testing::waitFor([] { return false; }, 200);
  EXPECT_EQ(m.state.assets().size(), 1u) << "the list keeps its content";
  EXPECT_EQ(m.state.errorMessage(), std::nullopt);

  readFails = false;
  outcome = await(m.maintenance->runCatalogMaintenance([](CatalogStore& store) { store.resetScenes(); }));
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(testing::waitFor([&] { return m.state.assets().size() == 3; }));

  // A failing operation reaches the page and changes nothing.
  outcome = await(m.maintenance->runCatalogMaintenance([](CatalogStore&) { throw std::runtime_error("disk full"); }));
  EXPECT_EQ(message(outcome.error), "disk full");
}

TEST(CatalogMaintenanceActions, APurgeOfNothingStillReloadsAndClearsTheFailures) {
  Maintenance m;
  m.fillState();
  m.purgeResult = 0;
  const auto outcome = await(m.maintenance->purgeUndescribed());
  ASSERT_FALSE(outcome.error) << message(outcome.error);
  EXPECT_EQ(outcome.value, 0);
  EXPECT_TRUE(testing::waitFor([&] { return m.state.failedTasks().empty(); }));
  EXPECT_EQ(m.state.warningMessage(), std::nullopt);
  EXPECT_TRUE(m.state.assets().empty()) << "reloaded from the (empty) catalog";
}

TEST(CatalogMaintenanceActions, APurgeWhoseReloadFailsChangesNothingInTheWindow) {
  Maintenance m([]() -> std::vector<VideoAsset> { throw std::runtime_error("unreadable"); });
  m.fillState();
  m.purgeResult = 4;
  const auto outcome = await(m.maintenance->purgeUndescribed());
  EXPECT_EQ(outcome.value, 4);
  testing::waitFor([] { return false; }, 200);
  EXPECT_EQ(m.state.failedTasks().size(), 1u);
  EXPECT_EQ(m.state.warningMessage(), QStringLiteral("2 clips failed"));
  EXPECT_EQ(m.state.assets().size(), 2u);
}

TEST(CatalogMaintenanceActions, ReprocessResumesOnlyWithClipsAndRefusesWhileATaskExists) {
  Maintenance m;
  m.state.setCurrentView(ViewType::descriptions);
  {
    CatalogStore store(m.database);
    store.upsert(clip("fine.mov"));
  }
  auto outcome = await(m.maintenance->reprocessUndescribed());
  EXPECT_EQ(outcome.value, 0);
  EXPECT_EQ(m.state.currentView(), ViewType::descriptions) << "0 leaves the page";
  EXPECT_EQ(m.resumes, 0);

  const VideoAsset blank = clip("blank.mov", std::nullopt);
  {
    CatalogStore store(m.database);
    store.upsert(blank);
    const auto now = std::chrono::system_clock::now();
    store.createTasksIfAbsent({catalogkit::ProcessingTask(blank.id(), "/footage/blank.mov",
                                                          catalogkit::ProcessingTaskType::description,
                                                          catalogkit::ProcessingTaskStatus::completed, std::nullopt,
                                                          now, now)});
  }
  m.hasTask = true;
  EXPECT_THROW((void)m.maintenance->reprocessUndescribed(), CatalogBusyError);
  EXPECT_TRUE(CatalogStore(m.database).allPendingTasks().empty()) << "refused before anything was reset";
  EXPECT_EQ(m.resumes, 0);

  m.hasTask = false;
  outcome = await(m.maintenance->reprocessUndescribed());
  EXPECT_EQ(outcome.value, 1);
  EXPECT_EQ(m.state.currentView(), ViewType::scanner);
  EXPECT_EQ(m.resumes, 1);
  EXPECT_FALSE(CatalogStore(m.database).allPendingTasks().empty());
}

TEST(CatalogMaintenanceActions, TheSettingsCallbacksReachTheHandlers) {
  Maintenance m;
  SettingsViewModel::Actions actions = m.maintenance->actions();
  for (auto* action : {&actions.onResetScenes, &actions.onResetEmbeddings, &actions.onResetAllDescriptions,
                       &actions.onRegenerateScenes}) {
    const auto outcome = await((*action)());
    EXPECT_FALSE(outcome.error) << message(outcome.error);
  }
  EXPECT_TRUE(fs::exists(m.database)) << "each opened the catalog";
  m.purgeResult = 2;
  EXPECT_EQ(await(actions.onPurgeUndescribed()).value, 2);
  EXPECT_EQ(await(actions.onReprocessUndescribed()).value, 0);
  EXPECT_FALSE(await(actions.onReset()).error);
  EXPECT_FALSE(fs::exists(m.database));
}

}  // namespace
}  // namespace vantorel::app
