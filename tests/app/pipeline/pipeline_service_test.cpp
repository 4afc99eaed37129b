/*
 * Exercises PipelineService with a fake task queue, a fake service builder and a fake model
 * unloader, so no video is processed and no model is loaded. Fixture gathers these into the
 * environment given to the service, which builds its services once on construction and again on
 * each configure(). The fakes write to one shared list of calls, and comparing that list shows the
 * order of steps across threads. Runs finish on worker threads, so tests turn the event loop with
 * pumpUntil() until the completion arrives. The remaining tests cover the catalog path, the filter
 * rules and the folders the scanner leaves out.
 */
#include "app/pipeline/pipeline_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "app/shell/notification_hub.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_file_sync_manager.h"
#include "catalogkit/data/video_scanner.h"
#include "platform/clouddrive/cloud_drive_container.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::CatalogConfiguration;
using catalogkit::ModelTier;
using catalogkit::QueueResult;

// Runs the event loop until `done` holds (10 s at most).
template <typename F>
bool pumpUntil(F done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) {
    // Completions that are delivered through the event loop arrive here, so blocking the thread
    // instead would keep them from coming. The short sleep saves the loop from spinning.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Asked once more after the loop, so a timeout gives false while a condition met during the last
  // pass still counts.
  return done();
}

// Records every call in one list, in order, from any thread.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> list;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so a test can compare it while a worker is still adding
  // entries.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return list;
  }
};

// Takes the place of the real queue: it logs what the service asks for and runs the bodies a test
// has set. Set runBody before the run begins, since start() copies it.
struct FakeQueue final : PipelineService::TaskQueue {
  explicit FakeQueue(Calls& c) : calls(c) {}
  Calls& calls;
  std::function<QueueResult()> runBody = [] { return QueueResult{}; };
  std::function<void()> enqueueBody = [] {};
  std::chrono::milliseconds runLength{0};
  std::shared_ptr<catalogkit::ProcessingControl> control;  // the control of the started run

  Future<QueueResult> start(std::shared_ptr<const catalogkit::VideoProcessingPipeline>, fs::path,
                            catalogkit::VideoProcessingPipeline::Options options,
                            std::weak_ptr<catalogkit::PipelineProgressReporting>) override {
    calls.add("start");
    control = options.control;
    // The body runs on a worker with its own copy, and what it throws travels in the future, as it
    // would from a real run.
    return WorkerPool::shared().submit([body = runBody] { return body(); });
  }
  void enqueue(const std::vector<fs::path>& files, const fs::path& folder, const fs::path&) override {
    calls.add("enqueue " + std::to_string(files.size()) + " from " + folder.string());
    enqueueBody();
  }
  void cancel() override { calls.add("cancel"); }
  Future<void> cancelAndWait() override {
    // Notes the state of the control at the moment of the call, which shows whether the service
    // cancelled the run before it asked the queue to wait. "none" means that start() was never
    // called with a control.
    calls.add(std::string("cancelAndWait, control ") +
              (control ? (control->isCancelled() ? "cancelled" : "live") : "none"));
    // The task uses the queue through a bare `this`, so the fixture must stay alive until the task
    // ends. The shutdown tests ensure this by waiting for the completion.
    return WorkerPool::shared().submit([this] {
      std::this_thread::sleep_for(runLength);
      calls.add("run ended");
    });
  }
};

// The order of the members matters: `queue` keeps a reference to `calls`, and `defaults` has its
// file in `dir`. The environment points back into the fixture, so declare the fixture before the
// service and let it be destroyed last.
struct Fixture {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("defaults.json")};
  Calls calls;
  std::shared_ptr<FakeQueue> queue = std::make_shared<FakeQueue>(calls);
  // One entry for each time the service built its services, oldest first, so back() is the
  // configuration now in use.
  std::vector<CatalogConfiguration> built;

  PipelineService::Environment environment() {
    PipelineService::Environment e;
    e.queue = queue;
    e.defaults = &defaults;
    e.makeServices = [this](const CatalogConfiguration& c, std::shared_ptr<catalogkit::APIClient>,
                            std::shared_ptr<catalogkit::JobStatusProviding> provider) {
      built.push_back(c);
      // The bundle is left empty; the log entry only tells apart builds with and without a job
      // status provider.
      calls.add(provider ? "services with a job status provider" : "services");
      return catalogkit::ServiceBundle{};
    };
    e.unloadAllModels = [this] { calls.add("unloadAllModels"); };
    return e;
  }
};

TEST(PipelineService, TiersComeFromTheUserDefaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QVariant>> stored;
    ModelTier processing, director;
  } cases[] = {
      {"no keys", {}, ModelTier::medium, ModelTier::medium},
      {"only the general tier", {{"settings.model.tier", QString("quality")}}, ModelTier::quality, ModelTier::quality},
      {"a tier in another case", {{"settings.model.processingTier", QString("Fast")}}, ModelTier::medium,
       ModelTier::medium},
      {"each its own",
       {{"settings.model.tier", QString("quality")}, {"settings.model.processingTier", QString("fast")},
        {"settings.model.directorTier", QString("medium")}},
       ModelTier::fast, ModelTier::medium},
      {"a general tier that is no text", {{"settings.model.tier", true}}, ModelTier::medium, ModelTier::medium},
      {"an unknown general tier", {{"settings.model.tier", QString("turbo")}, {"settings.model.directorTier", QString("fast")}},
       ModelTier::medium, ModelTier::fast},
  };
  // The stored values go in before the service is made, because this test looks at the
  // configuration built by the constructor. A specific tier wins over the general one, and medium
  // is the last resort. In "each its own" the general quality is therefore unused and the result
  // is fast and medium. Names are matched by exact case, so "Fast" counts as unknown.
  for (const auto& c : cases) {
    Fixture f;
    for (const auto& [key, value] : c.stored) f.defaults.setValue(key, value);
    PipelineService service(f.environment());
    ASSERT_EQ(f.built.size(), 1u) << c.name;
    EXPECT_EQ(f.built[0], CatalogConfiguration::defaults().applyingModelTiers(c.processing, c.director)) << c.name;
    EXPECT_EQ(f.calls.get(), std::vector<std::string>{"services"}) << c.name;
  }
}

TEST(PipelineService, ActiveModelsNameTheDescriptionAndFolderPlannerModels) {
  Fixture f;
  PipelineService service(f.environment());
  CatalogConfiguration same = CatalogConfiguration::defaults();
  // Giving both roles the same model makes the set collapse to one identifier. The second
  // configuration separates them and expects two.
  same.folderPlanner.modelIdentifier = same.vlm.modelIdentifier;
  service.configure(same, nullptr, nullptr, nullptr);
  EXPECT_EQ(service.activeVLMModelIDs(), std::set<std::string>{same.vlm.modelIdentifier});
  CatalogConfiguration two = same;
  two.folderPlanner.modelIdentifier = "planner";
  service.configure(two, nullptr, nullptr, nullptr);
  EXPECT_EQ(service.activeVLMModelIDs(), (std::set<std::string>{two.vlm.modelIdentifier, "planner"}));
  EXPECT_EQ(f.built.back(), two);
}

TEST(PipelineService, AHostedBackendGivesTheJobsARealtimeStatusProvider) {
  Fixture f;
  PipelineService service(f.environment());
  auto rest = std::make_shared<backend::RestClient>("http://127.0.0.1:9", "key",
                                                    [] { return std::optional<std::string>(); });
  // The services are built but not run, so a source without channels is enough: what counts is
  // that a client and a channel source were passed.
  struct NoRealtime final : backend::RealtimeChannels {
    std::shared_ptr<backend::RealtimeChannel> channel(const std::string&) override { return nullptr; }
  };
  service.configure(CatalogConfiguration::defaults(), nullptr, rest, std::make_shared<NoRealtime>());
  // Configured again without the client, the service must drop the provider and not carry it over
  // from the call before.
  service.configure(CatalogConfiguration::defaults(), nullptr, nullptr, nullptr);
  EXPECT_EQ(f.calls.get(),
            (std::vector<std::string>{"services", "services with a job status provider", "services"}));
}

TEST(PipelineService, TheCurrentServiceIsAWeakReference) {
  Fixture f;
  {
    PipelineService service(f.environment());
    EXPECT_EQ(PipelineService::current(), &service);
  }
  // Destroying the service clears the pointer, so code that asks for the current service has to
  // expect null.
  EXPECT_EQ(PipelineService::current(), nullptr);
}

TEST(PipelineService, ASuccessfulRunPostsOnceAndAFailedOneNothing) {
  struct Case {
    const char* name;
    std::function<QueueResult()> body;
    int posts;
    bool succeeds;
  } cases[] = {
      {"completed with failed tasks",
       [] {
         // Failed tasks do not make a failed run: two completed and one failed still arrive as a
         // result and post one change. An exception is what makes the run itself fail.
         QueueResult r;
         r.completed = 2;
         r.failed.push_back({"a.mov", "/a.mov", catalogkit::ProcessingTaskType::description, "no frames",
                             catalogkit::FailureSeverity::failed});
         return r;
       },
       1, true},
      {"throws", []() -> QueueResult { throw std::runtime_error("catalog is locked"); }, 0, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.queue->runBody = c.body;
    PipelineService service(f.environment());
    int posts = 0;
    auto connection = QObject::connect(&NotificationHub::shared(), &NotificationHub::VantorelCatalogDidChange,
                                       [&] { ++posts; });
    bool finished = false;
    bool succeeded = false;
    std::string error;
    auto options = catalogkit::VideoProcessingPipeline::Options{};
    options.control = std::make_shared<catalogkit::ProcessingControl>();
    service.runWithOptions(f.dir.filePath("catalog.sqlite3").toStdString(), options, nullptr,
                           [&](const QueueResult* result, std::exception_ptr e) {
                             finished = true;
                             // The callback gets a result or an exception. A null result is how
                             // the caller learns that the run failed.
                             succeeded = result != nullptr;
                             if (result) {
                               EXPECT_EQ(result->failed.size(), 1u);
                             }
                             if (e) {
                               try {
                                 std::rethrow_exception(e);
                               } catch (const std::exception& x) {
                                 error = x.what();
                               }
                             }
                             // Checked inside the callback because the order matters: listeners
                             // have already heard of the changed catalog when the caller learns
                             // that the run is over. A check after the loop could not show this.
                             EXPECT_EQ(posts, c.posts) << "posted before the caller hears of the end";
                           });
    ASSERT_TRUE(pumpUntil([&] { return finished; })) << c.name;
    // The hub outlives this pass of the loop, while the lambda refers to the local `posts`, so the
    // connection has to end here.
    QObject::disconnect(connection);
    EXPECT_EQ(posts, c.posts) << c.name;
    EXPECT_EQ(succeeded, c.succeeds) << c.name;
    if (!c.succeeds) {
      EXPECT_EQ(error, "catalog is locked");
    }
  }
}

TEST(PipelineService, ShutdownCancelsWaitsForTheRunThenUnloadsTheModels) {
  Fixture f;
  // Long enough for the wait to be visible: a shutdown that did not wait would log
  // "unloadAllModels" ahead of "run ended".
  f.queue->runLength = std::chrono::milliseconds(200);
  PipelineService service(f.environment());
  auto options = catalogkit::VideoProcessingPipeline::Options{};
  auto control = std::make_shared<catalogkit::ProcessingControl>();
  options.control = control;
  service.runWithOptions(f.dir.filePath("catalog.sqlite3").toStdString(), options, nullptr, {});
  bool done = false;
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  // A tick every 10 ms during a wait of 200 ms makes about 20. Asking for more than 5 leaves room
  // for a slow machine, while a shutdown that blocked this thread would allow almost none.
  ticker.start(10);
  service.shutdown([&] {
    f.calls.add("done");
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  // The order is the contract: the control is cancelled first, the run ends, the models are
  // unloaded after that, and the caller hears last. Unloading earlier could take a model away from
  // a run still using it.
  EXPECT_EQ(f.calls.get(), (std::vector<std::string>{"services", "start", "cancelAndWait, control cancelled",
                                                     "run ended", "unloadAllModels", "done"}));
  EXPECT_GT(ticks, 5) << "the event loop ran while the shutdown waited";
}

TEST(PipelineService, ShutdownWithoutARunStillUnloads) {
  Fixture f;
  PipelineService service(f.environment());
  bool done = false;
  service.shutdown([&] { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  // The same path is taken without a run: the queue is still asked to wait, there is no control to
  // cancel, and the models are unloaded all the same.
  EXPECT_EQ(f.calls.get(),
            (std::vector<std::string>{"services", "cancelAndWait, control none", "run ended", "unloadAllModels"}));
}

TEST(PipelineService, EnqueueingHandsTheQueuesErrorBack) {
  Fixture f;
  f.queue->enqueueBody = [] { throw std::runtime_error("unable to open the catalog"); };
  PipelineService service(f.environment());
  std::optional<std::string> error;
  // The callback is given a null pointer on success and the queue's exception otherwise. The
  // optional stays unset until the callback has run, which is what the loop below waits for.
  service.enqueueClips({"/v/a.mov", "/v/b.mov"}, "/v", "/nowhere/catalog.sqlite3", [&](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
      error = "";
    } catch (const std::exception& x) {
      error = x.what();
    }
  });
  ASSERT_TRUE(pumpUntil([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "unable to open the catalog");
  EXPECT_EQ(f.calls.get(), (std::vector<std::string>{"services", "enqueue 2 from /v"}));
}

TEST(PipelineService, APurgeThatRemovesNothingPostsNothing) {
  QTemporaryDir dir;
  int posts = 0;
  auto connection = QObject::connect(&NotificationHub::shared(), &NotificationHub::VantorelCatalogDidChange,
                                     [&] { ++posts; });
  EXPECT_EQ(PipelineService::openCatalogAndNotify(dir.filePath("catalog.sqlite3").toStdString()), 0);
  QObject::disconnect(connection);
  EXPECT_EQ(posts, 0);
}

TEST(PipelineService, FilterRulesFromTheSettingsTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    QString folders, patterns;
    double megabytes;
    // Folder names are trimmed, lowercased and kept once: "  Renders ,,RENDERS, renders  " becomes
    // the single entry "renders". Lowercasing goes beyond ASCII, as the case with "Ä,ä" shows.
    std::set<std::string> folderSet;
    // Patterns are trimmed and lowercased too, but their order and duplicates stay, so three
    // spellings of "_tmp" give three entries. Empty parts between commas are dropped.
    std::vector<std::string> patternList;
    // A megabyte is 1048576 bytes, so 1.5 gives 1572864. Negative and NaN sizes become 0, and
    // 0.0000001 MB is about a tenth of a byte, also 0. What does not fit is held at the largest
    // 64-bit value: 2^43 MB is 2^63 bytes, just one more than the type can hold.
    std::int64_t bytes;
  } cases[] = {
      {"Proxy, Proxies, Cache, Backup, Archive", "_proxy, _lowres", 1.5,
       {"proxy", "proxies", "cache", "backup", "archive"}, {"_proxy", "_lowres"}, 1572864},
      {"  Renders ,,RENDERS, renders  ", "_tmp,, _TMP ,_tmp", 0, {"renders"}, {"_tmp", "_tmp", "_tmp"}, 0},
      {"", "", -3, {}, {}, 0},
      {"Ä,ä", "", nan, {"ä"}, {}, 0},
      {"", "", 1e300, {}, {}, std::numeric_limits<std::int64_t>::max()},
      {"", "", inf, {}, {}, std::numeric_limits<std::int64_t>::max()},
      {"", "", 8796093022208.0, {}, {}, std::numeric_limits<std::int64_t>::max()},  // 2^43 MB = 2^63 bytes
      {"", "", 0.0000001, {}, {}, 0},
  };
  for (const auto& c : cases) {
    const auto rules = PipelineService::makeFilterRules(c.folders, c.patterns, c.megabytes);
    EXPECT_EQ(rules.excludedFolderNames, c.folderSet) << c.folders.toStdString();
    EXPECT_EQ(rules.excludedFilePatterns, c.patternList) << c.patterns.toStdString();
    EXPECT_EQ(rules.minimumFileSizeBytes, c.bytes) << c.megabytes;
  }
}

// The cloud-drive container holds synced proxies and previews: a scan never lists them, wherever
// the user keeps the container.
TEST(PipelineService, TheScannerLeavesOutTheCloudDriveContainer) {
  const std::vector<std::string> standard = catalogkit::VideoScanner::defaultExcludedRoots();
  ASSERT_EQ(standard, (std::vector<std::string>{clouddrive::CloudDriveContainer::defaultRoot().lexically_normal().string()}));
  // A chosen folder is added to the standard root and does not replace it. It loses its trailing
  // slash, and a relative path is ignored.
  const std::pair<std::optional<QString>, std::vector<std::string>> cases[] = {
      {std::nullopt, standard},
      {QString("/srv/Drive/"), {standard[0], "/srv/Drive"}},
      {QString("relative/Drive"), standard},
  };
  for (const auto& [chosen, roots] : cases) {
    Fixture f;
    // Stored before the service is constructed, as the scanner examined below comes from the
    // pipeline built there.
    if (chosen) f.defaults.setValue(MacFileSyncManager::kContainerFolderKey, *chosen);
    PipelineService service(f.environment());
    // The scanner's excluded roots are read through the concrete type, so the cast also checks
    // that the service uses the real VideoScanner.
    const auto* scanner = dynamic_cast<const catalogkit::VideoScanner*>(&service.pipeline()->scanner());
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(scanner->excludedRoots(), roots) << chosen.value_or("none").toStdString();
  }
}

TEST(PipelineService, TheCatalogLivesUnderTheHomeFolder) {
  // The expected path is put together from HOME at run time, so the test does not depend on the
  // account it runs under.
  EXPECT_EQ(PipelineService::catalogDatabaseURL(),
            fs::path(qEnvironmentVariable("HOME").toStdString()) / "Vantorel" / "VideoCatalog" / "catalog.sqlite3");
}

}  // namespace
}  // namespace vantorel::app
