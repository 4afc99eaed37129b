/*
 * Drives MacProxyWorker through its injected services, with the clock, timers, machine state, pass
 * body and pipeline all replaced by fakes. A call to runPass goes through the skip rules, then a
 * task runs the scripted pass body, which reports a backlog and a count of finished clips, and
 * from these the worker ends, repeats or sleeps. Work moves on only when a test delivers posted
 * events with settle() or lets scheduled work run with advance(). Further tests cover the stored
 * quarantine and pending uploads, removal of proxies, folder access, concurrency limits and
 * hashing.
 */
#include "app/proxy/mac_proxy_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <deque>
#include <fstream>
#include <random>

#include "app/proxy/hls_work_queue.h"
#include "app/proxy/mac_proxy_folder_access.h"
#include "app/proxy/proxy_access_banner_model.h"
#include "fake_folder_chooser.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/clip_fixtures.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/auth_storage.h"
#include "platform/crypto/sha256.h"
#include "proxy_test_probes.h"
#include "sync_core/collections/collection_key_engine.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SyncFileRefs;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// Listing, availability and removal can be set by a test and are recorded; the other calls give
// fixed answers. The recording fields are mutable because const methods write to them.
class FakeContainer final : public ProxyFileContainer {
 public:
  bool isAvailable() const override {
    // The count lets a test tell a call that was refused before the container was asked from one
    // refused after it.
    ++availableAsked;
    return available;
  }
  std::map<Uuid, std::string> listProxyFiles(const std::string& userId) const override {
    listedFor = userId;
    return files;
  }
  void removeItem(const std::string& path) override {
    // Throws before recording, so `removed` holds only the paths whose removal succeeded.
    if (path == unremovable) throw std::runtime_error("Operation not permitted");
    removed.push_back(path);
  }
  bool fileExists(const std::string&) const override { return false; }
  bool isUploaded(const std::string&) const override { return false; }
  std::optional<fs::path> containerURL(const std::string&) const override { return std::nullopt; }
  void evictItem(const std::string&) override {}
  std::optional<fs::path> materialize(const std::string&, const std::string&) override { return std::nullopt; }
  MovedProxyFile moveIntoContainer(const fs::path&, const std::string&) override {
    throw std::runtime_error("The cloud-drive folder is not available.");
  }
  bool available = true;
  mutable int availableAsked = 0;
  std::map<Uuid, std::string> files;
  std::string unremovable;
  mutable std::string listedFor;
  std::vector<std::string> removed;
};

// Publishes nothing. It keeps the arguments the worker gave to makePipeline so that a test can
// look at them after the pass.
struct FakePipeline final : HLSPublishing {
  int runQueue(MacProxyWorker&, const std::vector<HLSWorkItem>&, const HLSQueueParams&) override { return 0; }
  bool publishProxy(MacProxyWorker&, const Uuid&, const fs::path&, const std::optional<fs::path>&,
                    std::stop_token) override {
    return false;
  }
  StreamingClientSpec client;
  std::shared_ptr<sync_core::CollectionKeyEngine> engine;
  double segmentSeconds = 0;
};

// One scripted pass: the backlog the census leaves, the clips completed and whether the local
// cache limit stopped it.
struct ScriptedPass {
  int backlog = 0;
  int done = 0;
  bool hitCap = false;
};

// The service functions capture `this`, so the fixture has to outlive every worker built from
// services(). It does, as the workers are locals of the test bodies. `dir` stands before
// `defaults` because the store's path is made from it.
struct WorkerFixture : ::testing::Test {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("Vantorel.json")};
  testing::FakeMachine machine;
  std::shared_ptr<FakeContainer> container = std::make_shared<FakeContainer>();
  // A fixed starting time. It changes only when a test assigns it; advance() runs timers but
  // leaves it alone.
  Clock::time_point now = Clock::time_point(std::chrono::hours(24 * 20000));
  struct Scheduled {
    std::chrono::milliseconds delay;
    // Becomes null when the object is destroyed, which is how advance() knows to drop the work.
    QPointer<QObject> context;
    std::function<void()> work;
  };
  std::vector<Scheduled> scheduled;
  std::vector<std::string> lines;
  std::deque<ScriptedPass> script;
  std::vector<MacProxyWorker::PassContext> passes;
  bool holdPasses = false;  // the pass body keeps `done` instead of calling it
  std::vector<std::function<void(int)>> held;
  std::vector<std::shared_ptr<FakePipeline>> pipelines;
  std::function<void(MacProxyWorker&)> duringPass;

  MacProxyWorker::Services services() {
    MacProxyWorker::Services s;
    s.defaults = &defaults;
    s.probes = machine.probes();
    // Reads `now` at each call, so a test can move the clock after the worker has been built.
    s.clock = [this] { return now; };
    s.schedule = [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
      scheduled.push_back({delay, context, std::move(work)});
    };
    s.printLine = [this](const std::string& line) { lines.push_back(line); };
    s.catalogDatabaseFile = fs::path(dir.path().toStdString()) / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
    s.catalogOptions.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
    s.makePipeline = [this](const StreamingClientSpec& client, std::shared_ptr<sync_core::CollectionKeyEngine> engine,
                            double segmentSeconds) {
      auto pipeline = std::make_shared<FakePipeline>();
      pipeline->client = client;
      pipeline->engine = std::move(engine);
      pipeline->segmentSeconds = segmentSeconds;
      pipelines.push_back(pipeline);
      return pipeline;
    };
    // The backlog and the limit flag are set before `done` is called, because the worker decides
    // with them whether to go on once the count arrives. The hook runs earlier still, so a backlog
    // set there would be overwritten by the scripted one.
    s.performPass = [this](MacProxyWorker& worker, const MacProxyWorker::PassContext& context,
                           std::function<void(int)> done) {
      passes.push_back(context);
      if (duringPass) duringPass(worker);
      // When the script has run out, the pass reports no backlog and nothing done, which ends the
      // task instead of repeating it for ever.
      const ScriptedPass pass = script.empty() ? ScriptedPass{} : script.front();
      if (!script.empty()) script.pop_front();
      worker.setBacklog(pass.backlog);
      worker.setLastPassHitCap(pass.hitCap);
      if (holdPasses) {
        // The argument is ignored: calling the held function with 0 still reports the scripted
        // count.
        held.push_back([done, pass](int) { done(pass.done); });
      } else {
        done(pass.done);
      }
    };
    return s;
  }

  // The default id is in upper case on purpose for the checks below, which expect the worker to
  // pass it on in lower case.
  ProxyPassAccount account(std::optional<std::string> userId = "0F8E2C4A-1B3D-4E5F-8A9B-C0D1E2F3A4B5") {
    ProxyPassAccount a;
    a.userId = std::move(userId);
    return a;
  }
  ProxyFileSync fileSync() { return ProxyFileSync{container}; }
  static sync_core::ProxyEncodingConfiguration enabledConfig() {
    sync_core::ProxyEncodingConfiguration config;
    config.enabled = true;
    return config;
  }
  // Handling a posted event may post another, so the queue is emptied several times. Eight rounds
  // is a fixed bound, not a wait until nothing is left.
  static void settle() {
    for (int i = 0; i < 8; ++i) QCoreApplication::sendPostedEvents();
  }
  // Runs what is scheduled and due within `elapsed`, as the clock moves on.
  void advance(std::chrono::milliseconds elapsed) {
    // The list is moved out first, so work that an item schedules while running lands in the new
    // list and waits for a later call.
    auto due = std::move(scheduled);
    scheduled.clear();
    for (auto& item : due) {
      if (item.delay > elapsed) {
        // Work not yet due keeps its remaining time. A 15000 ms timer after a step of 14999 ms has
        // 1 ms left, and a further step of 1 ms runs it.
        item.delay -= elapsed;
        scheduled.push_back(std::move(item));
      } else if (item.context) {
        // Reached only while the context object is alive; otherwise the item is dropped without a
        // trace.
        item.work();
      }
    }
    settle();
  }
};

// --- Skip rules.

TEST_F(WorkerFixture, SkipRulesStartNothingAndChangeNothing) {
  // What happened before the call under test: nothing, a pass that has finished, or one that is
  // still under way.
  enum class Pre { none, passAt, running };
  const struct {
    const char* name;
    bool enabled;
    bool available;
    Pre pre;
    int agoSeconds;  // with Pre::passAt: the previous pass this long ago (negative: clock set back)
    bool signedIn;
    bool force;
    bool onBattery;
    bool warm;
    bool starts;
    bool asksContainer;
    bool asksPower;  // checked for unforced rows
  } rows[] = {
      {"proxies disabled", false, true, Pre::none, 0, true, false, false, false, false, false, false},
      {"proxies disabled, forced", false, true, Pre::none, 0, true, true, false, false, false, false, false},
      {"disabled wins over everything", false, false, Pre::running, 0, false, false, true, true, false, false, false},
      {"iCloud unavailable", true, false, Pre::none, 0, true, true, false, false, false, true, false},
      {"a pass running", true, true, Pre::running, 0, true, true, false, false, false, true, false},
      {"not signed in", true, true, Pre::none, 0, false, true, false, false, false, true, false},
      {"first pass", true, true, Pre::none, 0, true, false, false, false, true, true, true},
      {"119 s after the last", true, true, Pre::passAt, 119, true, false, false, false, false, true, false},
      {"120 s after the last", true, true, Pre::passAt, 120, true, false, false, false, true, true, true},
      {"119 s after the last, forced", true, true, Pre::passAt, 119, true, true, false, false, true, true, false},
      {"clock set back", true, true, Pre::passAt, -3600, true, false, false, false, false, true, false},
      {"clock set back, forced", true, true, Pre::passAt, -3600, true, true, false, false, true, true, false},
      {"on battery", true, true, Pre::none, 0, true, false, true, false, false, true, true},
      {"on battery, forced", true, true, Pre::none, 0, true, true, true, false, true, true, false},
      {"warm, forced", true, true, Pre::none, 0, true, true, false, true, false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    scheduled.clear();
    lines.clear();
    passes.clear();
    script.clear();
    // For a running row the pass body keeps its `done`, so the set-up pass stays open and
    // isRunning() remains true.
    holdPasses = row.pre == Pre::running;
    held.clear();
    machine.power->external = true;
    machine.thermal->state = system::ThermalState::nominal;
    container->available = true;
    auto worker = std::make_unique<MacProxyWorker>(services());
    const Clock::time_point start = now;
    if (row.pre != Pre::none) {
      // The set-up pass is made with everything in its favour, on external power, at nominal heat
      // and with the container there, so that it surely starts. The row's own conditions are
      // applied only afterwards.
      worker->runPass(account(), std::nullopt, fileSync(), enabledConfig(), true);
      settle();
      ASSERT_EQ(passes.size(), 1u);
      if (row.pre == Pre::passAt) {
        ASSERT_FALSE(worker->isRunning());
      }
      // Moves the clock relative to the start of the earlier pass. 119 s is still too soon and 120
      // s is enough; -3600 puts the clock an hour before that pass, which also counts as too soon
      // unless the call is forced.
      now = start + seconds(row.agoSeconds);
    }
    // Taken after the set-up, so a skip is measured against the state it found, which may include
    // a running pass.
    const auto lastPassAt = worker->lastPassAt();
    const bool running = worker->isRunning();
    const std::size_t linesBefore = lines.size(), passesBefore = passes.size();
    QSignalSpy working(worker.get(), &MacProxyWorker::isWorkingChanged);
    container->available = row.available;
    // Reset here because the set-up pass has already asked; the counts below then belong to the
    // call under test alone.
    container->availableAsked = 0;
    machine.power->external = !row.onBattery;
    machine.power->asked = 0;
    machine.thermal->state = row.warm ? system::ThermalState::serious : system::ThermalState::nominal;
    sync_core::ProxyEncodingConfiguration config = enabledConfig();
    config.enabled = row.enabled;

    worker->runPass(account(row.signedIn ? std::optional<std::string>("U1") : std::nullopt), std::nullopt, fileSync(),
                    config, row.force);
    settle();
    if (row.starts) {
      EXPECT_EQ(passes.size(), passesBefore + 1);
      // The time is stored when the pass starts, and a forced pass stores it too.
      EXPECT_EQ(worker->lastPassAt(), now);
    } else {
      EXPECT_EQ(passes.size(), passesBefore);
      EXPECT_EQ(lines.size(), linesBefore) << "a skip prints nothing";
      EXPECT_EQ(worker->lastPassAt(), lastPassAt);
      EXPECT_EQ(worker->isRunning(), running);
      EXPECT_EQ(working.count(), 0);
    }
    // Shows the order of the rules. A disabled configuration is refused before the container is
    // asked, while a running pass or an absent user is noticed only after it.
    EXPECT_EQ(container->availableAsked > 0, row.asksContainer);
    if (!row.force) {
      // Power is looked at after the interval: the row at 119 s must not ask, while the rows on
      // battery and at 120 s must.
      EXPECT_EQ(machine.power->asked > 0, row.asksPower);
    }
    // Puts the clock back so that the offsets of the next row count from the same time.
    now = start;
  }
}

// --- The HLS set-up and the START line.

struct StartFixture : WorkerFixture {
  // Keeps its session in memory and does not refresh tokens by itself. No session is ever stored,
  // so asking for a token fails, as one test below expects.
  std::shared_ptr<backend::AuthClient> supabase = [] {
    backend::AuthClientOptions options;
    options.projectURL = "http://127.0.0.1:9";
    options.publishableKey = "sb_publishable_test";
    options.storage = std::make_shared<backend::MemoryAuthStorage>();
    options.autoRefreshToken = false;
    return std::make_shared<backend::AuthClient>(options);
  }();
  std::optional<sync_core::CryptoBox> key = sync_core::CryptoBox(crypto::SymmetricKey::random(256));

  // A streaming API on the backend's host, where the session's token may go.
  static constexpr const char* kOnBackendHost = "http://127.0.0.1:9/api/";

  // Builds a new worker for each call. With one shared worker, the 120 s interval would skip the
  // second unforced pass, since the clock stands still here.
  std::vector<std::string> startLines(bool withKey, bool force, const std::string& baseURL = kOnBackendHost) {
    lines.clear();
    auto s = services();
    s.streamingAPIBaseURL = baseURL;
    MacProxyWorker worker(s);
    ProxyPassAccount a = account();
    a.supabase = supabase;
    worker.runPass(a, withKey ? key : std::nullopt, fileSync(), enabledConfig(), force);
    settle();
    return lines;
  }
};

TEST_F(StartFixture, TheStartLineTellsTheModeOfThePass) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(startLines(false, false), Lines{"[ProxyHLS] pass START force=false hls=false icloudWrites=true"})
      << "no key: no pipeline, files go to iCloud";
  EXPECT_TRUE(pipelines.empty());
  EXPECT_EQ(passes.back().icloudWrites, true);

  // With a key there is a pipeline, and the files then stay out of iCloud unless the setting asks
  // for both, as it does further down.
  EXPECT_EQ(startLines(true, true), Lines{"[ProxyHLS] pass START force=true hls=true icloudWrites=false"});
  ASSERT_EQ(pipelines.size(), 1u);
  EXPECT_EQ(pipelines[0]->segmentSeconds, 6.0);
  EXPECT_EQ(pipelines[0]->client.baseURL, kOnBackendHost);
  // The account holds this id in upper case. Both the key engine and the pass body get it in lower
  // case, so the two agree on one spelling.
  EXPECT_EQ(pipelines[0]->engine->userId(), "0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5");
  EXPECT_EQ(passes.back().userId, "0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5");
  EXPECT_THROW(pipelines[0]->client.tokenProvider({}), std::exception) << "nobody is signed in";

  defaults.setValue(MacProxySettings::kICloudWritesKey, true);
  EXPECT_EQ(startLines(true, false), Lines{"[ProxyHLS] pass START force=false hls=true icloudWrites=true"});
  defaults.setValue(MacProxySettings::kICloudWritesKey, QString("true"));
  EXPECT_EQ(startLines(true, false), Lines{"[ProxyHLS] pass START force=false hls=true icloudWrites=false"})
      << "a text is no Bool";

  defaults.setValue(MacProxySettings::kHLSEnabledKey, QString("no"));
  EXPECT_EQ(startLines(true, false).size(), 1u) << "a text under the switch counts as on";
  defaults.setValue(MacProxySettings::kHLSEnabledKey, false);
  EXPECT_EQ(startLines(true, false), Lines{}) << "HLS off: no line";
  // The pass before this one had a pipeline and icloudWrites=false. The changed values prove that
  // a pass did run, although it printed no line.
  EXPECT_EQ(passes.back().icloudWrites, true);
  EXPECT_FALSE(passes.back().pipeline);
}

TEST_F(StartFixture, TheStreamingBaseURLMustBeHttpsOrThisMachineAndOnTheBackendsHost) {
  // The backend is at 127.0.0.1: the maker's API, like any other host, never gets its token.
  const struct {
    const char* url;
    bool accepted;
    bool publishes;
  } rows[] = {{"https://api.vantorel.app/", true, false}, {"", true, false},
              {"http://127.0.0.1:8080/", true, true},     {"https://127.0.0.2:8080/", true, false},
              {"http://api.vantorel.app/", false, false}, {"http://localhost:8080/", false, false},
              {"ftp://127.0.0.1/", false, false},         {"not a url", false, false}};
  for (const auto& row : rows) {
    if (*row.url) {
      EXPECT_EQ(isAcceptedStreamingBaseURL(row.url), row.accepted) << row.url;
    }
    const auto started = startLines(true, true, row.url);
    // A refused address does not stop the pass; it runs without a pipeline and its line says
    // hls=false.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].find("hls=true") != std::string::npos, row.publishes) << row.url;
  }
  // The list has gathered the pipelines of the whole loop, so this also catches one that was built
  // for a refused address and then not used.
  EXPECT_TRUE(std::all_of(pipelines.begin(), pipelines.end(),
                          [](const auto& p) { return p->client.baseURL == "http://127.0.0.1:8080/"; }));
}

// --- Quarantine and pending uploads.

TEST_F(WorkerFixture, QuarantineCountsFailuresPerFingerprint) {
  // The second failure under the same fingerprint puts the clip in quarantine; one failure is not
  // enough.
  MacProxyWorker worker(services());
  const Uuid clip = Uuid::random();
  EXPECT_EQ(worker.recordTranscodeFailure(clip, "F"), 1);
  EXPECT_FALSE(worker.isQuarantined(clip, "F"));
  EXPECT_EQ(worker.recordTranscodeFailure(clip, "F"), 2);
  EXPECT_TRUE(worker.isQuarantined(clip, "F"));
  EXPECT_FALSE(worker.isQuarantined(clip, "G")) << "new settings give the clip another chance";
  // A failure under another fingerprint replaces the entry and starts again at 1, so the two
  // failures under F are forgotten. There is one entry for a clip, not one for each fingerprint.
  EXPECT_EQ(worker.recordTranscodeFailure(clip, "G"), 1);
  EXPECT_EQ(worker.transcodeQuarantine().at(clip.toLowerString()), (TranscodeQuarantineEntry{1, "G"}));
  EXPECT_EQ(MacProxyWorker::loadQuarantine(defaults), worker.transcodeQuarantine()) << "saved at once";
}

TEST_F(WorkerFixture, TheAmnestyClearsAStoredQuarantineOnce) {
  const TranscodeQuarantine stored = {{"a", {2, "F"}}};
  defaults.setValue(MacProxyWorker::kQuarantineKey, QByteArray::fromStdString(encodeQuarantine(stored)));
  // The first worker on a store without the amnesty flag drops the stored quarantine and sets the
  // flag, all within its constructor.
  EXPECT_TRUE(MacProxyWorker(services()).transcodeQuarantine().empty());
  EXPECT_EQ(defaults.boolValue(MacProxyWorker::kAmnestyKey), std::optional<bool>(true));
  EXPECT_FALSE(defaults.contains(MacProxyWorker::kQuarantineKey));

  defaults.setValue(MacProxyWorker::kQuarantineKey, QByteArray::fromStdString(encodeQuarantine(stored)));
  // The same data survives now, because the flag from the first worker is still in the store.
  EXPECT_EQ(MacProxyWorker(services()).transcodeQuarantine(), stored);
  // One bad entry or a wrong top level gives an empty quarantine and no exception: a count given
  // as text, an entry without a fingerprint, a number in place of an object.
  for (const char* bad : {"not json", "[]", "{\"a\":{\"count\":\"2\",\"fingerprint\":\"F\"}}", "{\"a\":{\"count\":2}}",
                          "{\"a\":3}"}) {
    defaults.setValue(MacProxyWorker::kQuarantineKey, QByteArray(bad));
    EXPECT_TRUE(MacProxyWorker(services()).transcodeQuarantine().empty()) << bad;
  }
}

TEST_F(WorkerFixture, PendingRefsRoundTripAndCountTheirBytes) {
  const PendingRefs pending = {{"a", {std::string(64, 'a'), 1000, "hevc", "F"}},
                               {"b", {std::string(64, 'b'), 2500, "hevc-main10", "F"}}};
  {
    // This worker is gone before the next one is built, so the references read there can only come
    // from the store. Changing them through pendingRefs() is followed by an explicit save.
    MacProxyWorker worker(services());
    worker.pendingRefs() = pending;
    worker.savePendingRefs();
  }
  EXPECT_EQ(MacProxyWorker(services()).pendingRefs(), pending);
  // The 500 bytes given by the caller are added to the waiting ones: 500 + 1000 + 2500 = 4000.
  EXPECT_EQ(MacProxyWorker::pendingBytes(500, pending), 4000);
  // An entry with only some of its fields cannot be read, and the result is no references at all.
  defaults.setValue(MacProxyWorker::kPendingRefsKey, QByteArray("{\"a\":{\"sha256\":\"x\"}}"));
  EXPECT_TRUE(MacProxyWorker(services()).pendingRefs().empty());
}

// --- The pass task.

TEST_F(WorkerFixture, ThePassTaskRepeatsWhileWorkWasDone) {
  // The row names read (backlog, done, limit reached), with a dash where the value does not
  // matter. No backlog ends the task. With a backlog, finished clips lead to another pass at once;
  // with none finished, the task waits if the limit was reached and ends if it was not.
  const struct {
    const char* name;
    std::vector<ScriptedPass> script;
    std::size_t passes;
    bool waits;  // after the first pass
  } rows[] = {
      {"(0,-,-) ends", {{0, 4, false}}, 1, false},
      {"(5,3,-) passes again at once", {{5, 3, false}, {0, 2, false}}, 2, false},
      {"(5,0,false) ends", {{5, 0, false}}, 1, false},
      {"(5,0,true) waits 15 s and passes again", {{5, 0, true}, {0, 1, false}}, 2, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    scheduled.clear();
    passes.clear();
    script.assign(row.script.begin(), row.script.end());
    // A new worker for each row has no earlier pass, so the unforced call is not held back by the
    // interval.
    MacProxyWorker worker(services());
    worker.runPass(account(), std::nullopt, fileSync(), enabledConfig(), false);
    settle();
    EXPECT_EQ(worker.waitingForUploadSpace(), row.waits);
    if (row.waits) {
      ASSERT_EQ(scheduled.size(), 1u);
      EXPECT_EQ(scheduled[0].delay, std::chrono::milliseconds(15000));
      EXPECT_EQ(passes.size(), 1u);
      // One millisecond short of the delay: the timer must not have fired yet.
      advance(std::chrono::milliseconds(14999));
      EXPECT_EQ(passes.size(), 1u);
      advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(passes.size(), row.passes);
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(worker.isWorking());
    EXPECT_FALSE(worker.waitingForUploadSpace());
    EXPECT_EQ(worker.lastPassAt(), now) << "kept from the start";
  }
}

TEST_F(WorkerFixture, TheEndResetsProgressButKeepsTheCensus) {
  // Sets two kinds of values during the pass: the place within the batch, which the end clears,
  // and the census with its mode, which outlives the task so that the totals can still be shown.
  duringPass = [](MacProxyWorker& worker) {
    worker.setBatchSize(12);
    worker.setCurrentClipIndex(3);
    worker.setCurrentClipProgress(0.5);
    worker.setProxiesReady(7);
    worker.setProxyTotal(9);
    worker.setIsHLSMode(true);
  };
  MacProxyWorker worker(services());
  worker.runPass(account(), std::nullopt, fileSync(), enabledConfig(), false);
  // Both flags are up as soon as runPass returns, before any posted event has been delivered.
  EXPECT_TRUE(worker.isRunning());
  EXPECT_TRUE(worker.isWorking());
  settle();
  EXPECT_EQ(worker.batchSize(), 0);
  EXPECT_EQ(worker.currentClipIndex(), 0);
  EXPECT_EQ(worker.currentClipProgress(), std::nullopt);
  EXPECT_EQ(worker.proxiesReady(), 7);
  EXPECT_EQ(worker.proxyTotal(), 9);
  EXPECT_TRUE(worker.isHLSMode());
}

TEST_F(WorkerFixture, TheGateEndsTheTaskWhenTheThrottleRefuses) {
  // The second scripted pass is there to be refused. If the task went on after its sleep, it would
  // be taken and counted.
  script = {{5, 0, true}, {5, 2, false}};
  MacProxyWorker worker(services());
  worker.runPass(account(), std::nullopt, fileSync(), enabledConfig(), false);
  settle();
  ASSERT_TRUE(worker.waitingForUploadSpace());
  // The network goes away while the task sleeps, so the pass due after the 15 s must not start and
  // the task ends.
  machine.deliver({false, false, false});  // offline
  advance(seconds(15));
  EXPECT_EQ(passes.size(), 1u);
  EXPECT_FALSE(worker.isRunning());
}

TEST_F(WorkerFixture, CancellingEndsASleepingTaskAtOnce) {
  script = {{5, 0, true}};
  MacProxyWorker worker(services());
  worker.runPass(account(), std::nullopt, fileSync(), enabledConfig(), false);
  settle();
  ASSERT_TRUE(worker.isRunning());
  worker.cancelPassTask();
  // Checked without settle() in between: cancelling takes effect within the call itself.
  EXPECT_FALSE(worker.isRunning());
  EXPECT_FALSE(worker.waitingForUploadSpace());
  // The timer may still be in the list, and letting its time pass must not bring the cancelled
  // task back.
  advance(seconds(15));
  EXPECT_EQ(passes.size(), 1u);
}

TEST_F(WorkerFixture, AWorkerReleasedMidTaskEndsItWithoutTouchingState) {
  holdPasses = true;
  script = {{5, 3, false}};
  auto worker = std::make_unique<MacProxyWorker>(services());
  worker->runPass(account(), std::nullopt, fileSync(), enabledConfig(), false);
  settle();
  ASSERT_EQ(held.size(), 1u);
  // The context was copied into `passes`, and a stop token shares its state with its source, so it
  // can still be asked after the worker is gone.
  ASSERT_TRUE(passes[0].stop.stop_possible());
  EXPECT_FALSE(passes[0].stop.stop_requested());
  worker.reset();
  EXPECT_TRUE(passes[0].stop.stop_requested()) << "the pass body is told";
  // Reports the scripted 3 clips with a backlog of 5, which would lead straight to another pass if
  // a worker were still there.
  held[0](0);  // the pass body finishes late
  settle();
  EXPECT_EQ(passes.size(), 1u);

  // Released while sleeping: the wake-up is dropped.
  holdPasses = false;
  script = {{5, 0, true}};
  worker = std::make_unique<MacProxyWorker>(services());
  worker->runPass(account(), std::nullopt, fileSync(), enabledConfig(), false);
  settle();
  ASSERT_EQ(scheduled.size(), 1u);
  worker.reset();
  advance(seconds(15));
  // One pass from the first half and one from the second. A third would mean that the timer had
  // run for a destroyed worker.
  EXPECT_EQ(passes.size(), 2u);
}

// --- Opt-out removal.

TEST_F(WorkerFixture, DeletingAllProxiesClearsEveryProxyReference) {
  auto ref = [](const std::string& path, const std::string& backend) {
    SyncFileRefs::FileRef r;
    r.path = path;
    r.sha256 = std::string(64, 'c');
    r.size = 2048;
    r.backend = backend;
    return r;
  };
  // The three clips cover a proxy reference alone, one beside a stream and a thumbnail, and none
  // at all.
  const auto proxyOnly = catalogkit::testing::makeClip("/f/a.mov", "Harbour");
  const auto withStream = catalogkit::testing::makeClip("/f/b.mov", "Gulls");
  const auto thumbnailOnly = catalogkit::testing::makeClip("/f/c.mov", "Boats");
  SyncFileRefs streamRefs;
  streamRefs.proxy = ref("Proxies/u/b.mov", "icloud");
  streamRefs.hlsProxy = ref("proxies/u/b/up/", "tigris");
  streamRefs.thumbnail = ref("Thumbs/b.jpg", "icloud");
  SyncFileRefs thumbRefs;
  thumbRefs.thumbnail = ref("Thumbs/c.jpg", "icloud");
  const auto file = services().catalogDatabaseFile;
  {
    // The block closes this store before the worker opens the same database file.
    catalogkit::CatalogStore store(file, std::make_shared<Logger>(), services().catalogOptions);
    for (const auto& clip : {proxyOnly, withStream, thumbnailOnly}) store.upsert(clip);
    SyncFileRefs proxyRefs;
    proxyRefs.proxy = ref("Proxies/u/a.mov", "icloud");
    store.updateSyncFiles(proxyOnly.id(), *proxyRefs.jsonString());
    store.updateSyncFiles(withStream.id(), *streamRefs.jsonString());
    store.updateSyncFiles(thumbnailOnly.id(), *thumbRefs.jsonString());
  }
  for (const auto& clip : {proxyOnly, withStream, thumbnailOnly}) {
    // The clip with only a thumbnail has a file too: what gets removed follows from the
    // container's listing, not from the references in the catalogue.
    container->files[clip.id()] = "Proxies/u/" + clip.id().toLowerString() + ".mov";
  }
  container->unremovable = container->files[withStream.id()];
  MacProxyWorker worker(services());
  worker.pendingRefs() = {{"a", {std::string(64, 'a'), 1, "hevc", "F"}}};
  worker.savePendingRefs();
  int changes = 0;
  worker.setOnDidChange([&] { ++changes; });

  // The result counts the three listed files, while only two removals succeed. A file that cannot
  // be removed does not stop the others.
  EXPECT_EQ(worker.deleteAllProxies("U-Mixed", fileSync()), 3) << "the unremovable file counts";
  // The id is put in lower case before the container is asked.
  EXPECT_EQ(container->listedFor, "u-mixed");
  EXPECT_EQ(container->removed.size(), 2u);
  EXPECT_TRUE(worker.pendingRefs().empty());
  EXPECT_TRUE(MacProxyWorker::loadPendingRefs(defaults).empty());
  // One report for the whole removal, not one for each clip.
  EXPECT_EQ(changes, 1);

  // Opened anew on the file, so the checks see what the worker has really stored.
  catalogkit::CatalogStore store(file, std::make_shared<Logger>(), services().catalogOptions);
  EXPECT_EQ(store.syncFileRefs(proxyOnly.id()), SyncFileRefs{}) << "no reference to a removed file stays";
  // Only the `proxy` reference goes; the stream and the thumbnail of the same clip stay. It goes
  // even though this is the clip whose file could not be removed.
  SyncFileRefs expected = streamRefs;
  expected.proxy.reset();
  EXPECT_EQ(store.syncFileRefs(withStream.id()), expected);
  EXPECT_EQ(store.syncFileRefs(thumbnailOnly.id()), thumbRefs);
}

TEST_F(WorkerFixture, DeletingWithACatalogThatDoesNotOpenDoesNothing) {
  auto s = services();
  // The unnamed stream closes at the end of the statement. The path below then runs through a
  // plain file, so no database can be opened or created there.
  std::ofstream(fs::path(dir.path().toStdString()) / "blocker") << "a file where a folder should be";
  s.catalogDatabaseFile = fs::path(dir.path().toStdString()) / "blocker" / "catalog.sqlite3";
  // There is a file that could be removed, so the empty list below shows that the container is
  // left alone when the references cannot be cleared.
  container->files[Uuid::random()] = "Proxies/u/x.mov";
  MacProxyWorker worker(s);
  int changes = 0;
  worker.setOnDidChange([&] { ++changes; });
  EXPECT_EQ(worker.deleteAllProxies("u", fileSync()), 0);
  EXPECT_TRUE(container->removed.empty());
  EXPECT_EQ(changes, 0);
}

// --- Folder access, concurrency settings and hashing.

TEST_F(WorkerFixture, TheBannersGrantRecordsTheFoldersThenTellsTheWorkerThenHides) {
  const QString root = dir.filePath("media");
  ASSERT_TRUE(QDir().mkpath(root + "/shoot/a") && QDir().mkpath(root + "/shoot/b") && QDir().mkpath(root + "/other"));
  MacProxyWorker worker(services());
  MacProxyFolderAccess access(&worker, &defaults);
  testing::FakeFolderChooser chooser;
  // Declared after the access object and the chooser whose addresses it is given, so it is
  // destroyed before them.
  ProxyAccessBannerModel banner;
  banner.setAccess(&access);
  banner.setChooser(&chooser);
  QSignalSpy granted(&banner, &ProxyAccessBannerModel::granted);
  // The last of these is never created on disk; the worker's list is made of paths only and takes
  // it as it is.
  const QStringList listed = {root + "/shoot/a", root + "/shoot/b", root + "/elsewhere"};
  worker.setNeedsAccessFolders(listed);
  ASSERT_TRUE(banner.isVisible());

  // A parent of two listed folders, with a folder that cannot be recorded before it.
  banner.grantAccess();
  // The chooser opens at the first folder of the list.
  EXPECT_EQ(chooser.startFolder, root + "/shoot/a");
  // The folder that does not exist is passed over and the next one is still recorded. Granting
  // shoot covers both a and b, which leaves only elsewhere.
  chooser.choose({root + "/gone", root + "/shoot/"});
  EXPECT_EQ(worker.needsAccessFolders(), QStringList{root + "/elsewhere"});
  // Recorded without the trailing slash, and without the folder that does not exist.
  EXPECT_EQ(MacProxySettings::startOriginFolderAccess(&defaults), QStringList{root + "/shoot"});
  EXPECT_FALSE(banner.isVisible());
  EXPECT_EQ(granted.count(), 1);

  // An unrelated folder removes nothing, is still recorded, and the banner stays hidden.
  worker.setNeedsAccessFolders(listed);
  ASSERT_TRUE(banner.isVisible());
  banner.grantAccess();
  chooser.choose({root + "/other"});
  EXPECT_EQ(worker.needsAccessFolders(), listed);
  EXPECT_TRUE(MacProxySettings::startOriginFolderAccess(&defaults).contains(root + "/other"));
  // The list is still full here, so the banner's visibility does not follow from the list alone: a
  // grant hides it until the list changes.
  EXPECT_FALSE(banner.isVisible());
  EXPECT_EQ(granted.count(), 2);
  // The next change of the list brings it back.
  worker.setNeedsAccessFolders(listed.mid(1));
  EXPECT_TRUE(banner.isVisible());
}

TEST_F(WorkerFixture, GrantedFoldersCoverTheirSubfoldersOnly) {
  MacProxyWorker worker(services());
  worker.setNeedsAccessFolders({"/a/b", "/ab", "/c", "/a"});
  worker.noteGrantedFolders({"/a/"});
  // /ab begins with the same letters as /a but is not inside it, so a plain comparison of prefixes
  // would remove it wrongly. The granted folder itself counts as covered, with or without its
  // trailing slash.
  EXPECT_EQ(worker.needsAccessFolders(), (QStringList{"/ab", "/c"}));
}

TEST_F(WorkerFixture, ConcurrencySettingsAreClamped) {
  // The first setting is held within 1 to 12 and is 4 when unset; the second is at most 4 and is 2
  // when unset. So 50 becomes 12, -3 becomes 1 and 9 becomes 4. The text 8 is not converted: it
  // counts as unset and gives 4.
  const struct {
    const char* key;
    QVariant value;
    int expected;
  } rows[] = {
      {MacProxyWorker::kHLSConcurrencyKey, QVariant(), 4},       {MacProxyWorker::kHLSConcurrencyKey, 0, 1},
      {MacProxyWorker::kHLSConcurrencyKey, 1, 1},                {MacProxyWorker::kHLSConcurrencyKey, 50, 12},
      {MacProxyWorker::kHLSConcurrencyKey, -3, 1},               {MacProxyWorker::kHLSConcurrencyKey, QString("8"), 4},
      {MacProxyWorker::kHLSMediaConcurrencyKey, QVariant(), 2},  {MacProxyWorker::kHLSMediaConcurrencyKey, 9, 4},
      {MacProxyWorker::kHLSMediaConcurrencyKey, 3, 3},           {MacProxyWorker::kHLSMediaConcurrencyKey, 2.5, 2},
  };
  for (const auto& row : rows) {
    if (row.value.isValid()) {
      defaults.setValue(row.key, row.value);
    } else {
      // An invalid QVariant marks a row for the unset key. It is removed because the rows share
      // one store and an earlier value could still be there.
      defaults.remove(row.key);
    }
    const int value = QString(row.key) == MacProxyWorker::kHLSConcurrencyKey ? MacProxyWorker::hlsConcurrency(defaults)
                                                                             : MacProxyWorker::hlsMediaConcurrency(defaults);
    EXPECT_EQ(value, row.expected) << row.key << " " << row.value.toString().toStdString();
  }
}

TEST_F(WorkerFixture, HashingRunsOffTheGUIThread) {
  // Three mebibytes and 17 bytes, 3145745 in all. The odd size means that reading in even blocks
  // ends with a part of one.
  std::vector<std::uint8_t> bytes((3 << 20) + 17);
  // The fixed seed gives the same bytes in every run.
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  const fs::path file = fs::path(dir.path().toStdString()) / "proxy.mov";
  // The unnamed stream is flushed and closed at the end of this statement, so the file is complete
  // before hashing starts.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  MacProxyWorker worker(services());
  // The outer optional tells whether the callback has come, the inner one whether there was a
  // digest. For the absent file the outer one is set and the inner one is empty.
  std::optional<std::optional<std::string>> present, missing;
  worker.hashFile(file, [&](std::optional<std::string> digest) { present = std::move(digest); });
  worker.hashFile(file.string() + ".missing", [&](std::optional<std::string> digest) { missing = std::move(digest); });
  // Waits up to 10 s and keeps handling events meanwhile, so that results posted back to this
  // thread can arrive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return present && missing; }, 10000));
  EXPECT_EQ(*present, crypto::sha256(bytes).hexString());
  EXPECT_EQ(*missing, std::nullopt);
}

// --- Through the coordinator's seam.

// What the sync coordinator does with the worker: its change report raises the sync
// generation and schedules a push when a key is held.
struct CoordinatorStandIn {
  // Held as the interface, so this type uses only what ProxyPassRunner offers and nothing else of
  // the worker.
  ProxyPassRunner& runner;
  int syncGeneration = 0;
  int pushesScheduled = 0;
  bool hasKey = true;
  void runProxyPass(const ProxyPassAccount& auth, const ProxyFileSync& fileSync,
                    const sync_core::ProxyEncodingConfiguration& config, bool force) {
    // Set before the pass is started, so a change reported during it is not lost. The callback
    // captures `this`, so the object has to stay where it is for as long as the runner may report.
    runner.setOnDidChange([this] {
      ++syncGeneration;
      if (hasKey) ++pushesScheduled;
    });
    runner.runPass(auth, std::nullopt, fileSync, config, force);
  }
};

TEST_F(WorkerFixture, APassThroughTheCoordinatorReportsItsChanges) {
  // The report comes from inside the pass body, while the task is still running.
  duringPass = [](MacProxyWorker& worker) { worker.notifyDidChange(); };
  MacProxyWorker worker(services());
  CoordinatorStandIn coordinator{worker};
  coordinator.runProxyPass(account(), fileSync(), enabledConfig(), true);
  settle();
  EXPECT_EQ(passes.size(), 1u);
  // One report raises the generation once and, as a key is held, schedules one push.
  EXPECT_EQ(coordinator.syncGeneration, 1);
  EXPECT_EQ(coordinator.pushesScheduled, 1);
}

}  // namespace
}  // namespace vantorel::app
