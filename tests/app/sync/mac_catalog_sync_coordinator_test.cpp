// The sync coordinator over a real catalog file per device, real engines and cursor files, an
// in-memory keychain per device and one in-memory server: the pass order and its guards, the
// session-refresh retry, the debounced push on a manual clock, realtime notices, turning sync
// off mid-pass, and the six key flows with the passkey vault over a software authenticator.
#include "app/sync/mac_catalog_sync_coordinator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <future>
#include <random>
#include <thread>

#include "app/account/passkey_key_vault.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/sync/mac_sync_key_manager.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "file_sync_test_support.h"
#include "platform/backend/auth_error.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"
#include "platform/keychain/memory_keychain.h"
#include "software_passkey_authenticator.h"
#include "sync_coordinator_test_support.h"
#include "sync_core/crypto/keychain_key_store.h"
#include "sync_core/sync/file_sync_state_store.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using testing::clip;
using testing::fixedKey;
using passkeys::testing::SoftwarePasskeyAuthenticator;
using testing::CountingProxyWorker;
using testing::ManualTimers;
using testing::Server;

const std::string kUser = "0A000000-0000-4000-8000-00000000000B";
// The account and the key manager are given the upper-case id, while the channel name, the row
// filter and the passkey credentials in these tests are expected under this lower-case one. A
// coordinator that stopped lowercasing the id would join "catalog-0A…" and fail the realtime
// tests.
const std::string kUserLower = "0a000000-0000-4000-8000-00000000000b";

// One machine: its catalog folder, keychain, key manager, defaults, file sync, proxy settings
// and coordinator, all on the test's main executor.
struct Device {
  // The server, the executor and the timers are kept by reference or pointer in the callbacks
  // below, so they must outlive the device. The fixture's members do, and the table tests declare
  // their own Server and ManualTimers above the Device for the same reason.
  Device(Server& server, const fs::path& folder, ManualMainExecutor& exec, ManualTimers* timers = nullptr)
      : folder(folder),
        keychain(std::make_shared<keychain::MemoryKeychain>()),
        keys(keychain, &exec),
        defaults(QString::fromStdString((folder / "defaults.json").string())),
        fileSync(std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(folder / "drive"),
                                                     std::make_shared<clouddrive::FolderCloudDriveAgent>()),
                 &exec),
        proxySettings(&defaults) {
    fs::create_directories(folder);
    // The key manager is tied to the account before a test hands it a key. storedKey() later looks
    // in the same keychain under the same id.
    keys.setUserId(kUser);
    MacCatalogSyncCoordinator::Services s;
    s.mainExecutor = &exec;
    s.catalogDatabaseFile = folder / "catalog.sqlite3";
    // A new backend object is made at every request, but they all wrap the one Server. What one
    // device pushes is therefore there for another device's backend, and the call log and counters
    // cover all devices together.
    s.catalogBackend = [&server](const SyncAccount&, const std::string&) {
      return std::make_shared<testing::ServerBackend>(server);
    };
    s.memoryBackend = [&server](const SyncAccount&, const std::string&) {
      return std::make_shared<testing::MemoryServerBackend>(server);
    };
    // The hook is copied under the lock and run after it is let go. Tests make hooks that block
    // for a long time; if the lock were held meanwhile, takeLog() or a test replacing the hook
    // would block with it. The copy also keeps the running closure alive when the member is set to
    // null.
    s.previewPasses.upload = [this](auto, auto, auto, std::stop_token) {
      std::function<void()> hook;
      {
        std::lock_guard guard(lock);
        log.push_back("preview-upload");
        hook = onUpload;
      }
      if (hook) hook();
    };
    // Works like the upload step, and also reports how many previews were restored. That number is
    // read before the hook runs, so a change made by the hook itself counts from the next download
    // on.
    s.previewPasses.download = [this](auto, auto, auto, std::stop_token) {
      std::function<void()> hook;
      int restored = 0;
      {
        std::lock_guard guard(lock);
        log.push_back("preview-download");
        hook = onDownload;
        restored = restoredPerDownload;
      }
      if (hook) hook();
      return restored;
    };
    s.defaults = &defaults;
    // The coordinator owns the worker, so the device keeps shared handles to its pass counter and
    // its change callback. NoKeyOrNoAccountChangesNoField dereferences proxyPasses though no pass
    // has started, so the coordinator has to call this factory without waiting for a first pass.
    s.makeProxyWorker = [this] {
      auto worker = std::make_unique<CountingProxyWorker>();
      proxyPasses = worker->passes_;
      proxyChange = worker->onDidChange_;
      return worker;
    };
    // Clock and scheduler are replaced together. With just one of them manual, a push would be
    // timed by one clock and fired by the other. Without timers the coordinator keeps its own
    // defaults.
    if (timers) {
      s.clock = [timers] { return timers->now(); };
      s.schedule = [timers](std::chrono::milliseconds d, std::function<void()> w) { return timers->schedule(d, w); };
    }
    s.printLine = [this](const std::string& line) {
      std::lock_guard guard(lock);
      lines.push_back(line);
    };
    s.engineLines = [](const std::string&) {};
    coordinator = std::make_unique<MacCatalogSyncCoordinator>(std::move(s));
    // Counts the falling edge of isSyncing, so one run adds one whether it succeeded, failed or
    // was cancelled. Pulls started by realtime notices count here too, which is why those tests
    // can wait for finishedRuns as well.
    QObject::connect(coordinator.get(), &MacCatalogSyncCoordinator::isSyncingChanged, [this] {
      if (!coordinator->isSyncing()) ++finishedRuns;
    });
    account.userId = kUser;
    // The call is counted before it may throw, so a refused refresh still shows up in `refreshes`.
    // The table of denials relies on this: its "refresh fails" row expects 1.
    account.refreshSession = [this](std::stop_token) {
      ++refreshes;
      if (refreshFails) throw std::runtime_error("refresh refused");
    };
    account.sessionEmail = [this] { return email; };
  }

  // The coordinator's threads use the members below: it goes first.
  ~Device() { coordinator.reset(); }

  // Opens a store of its own on the coordinator's database file. An edit made through it reaches
  // the coordinator by way of the file, as a change from another part of the application would,
  // and a read sees what a pass has written there.
  std::shared_ptr<catalogkit::CatalogStore> store() {
    return std::make_shared<catalogkit::CatalogStore>(folder / "catalog.sqlite3");
  }
  // Starts a pass and returns without waiting. A pass refused by its guards gives no sign here, so
  // tests that expect one to run go through passAndWait() or wait on finishedRuns.
  void pass(bool force = false) { coordinator->runSyncPass(account, keys, &fileSync, &proxySettings, force); }
  // Returns a copy and clears nothing: the entries of earlier passes stay in front of later ones.
  // After two full passes the log would hold four entries, so a test of a second pass has to look
  // at the end or at the size.
  std::vector<std::string> takeLog() {
    std::lock_guard guard(lock);
    return log;
  }
  std::vector<std::string> takeLines() {
    std::lock_guard guard(lock);
    return lines;
  }
  // Reads the cursor file anew at each call, so it shows what was written to disk and not what an
  // engine holds in memory. The path comes from the coordinator, which must still exist.
  sync_core::FileSyncStateStore::State cursors() {
    return sync_core::FileSyncStateStore(coordinator->syncStateFileURL(kUserLower)).read();
  }
  sync_core::FileSyncStateStore::State memoryCursors() {
    return sync_core::FileSyncStateStore(coordinator->memorySyncStateFileURL(kUserLower)).read();
  }
  // Looks in the keychain itself and not through the key manager. The tests can thus tell a key
  // that was merely dropped from memory from one that was also deleted from storage.
  std::optional<crypto::SymmetricKey> storedKey() { return sync_core::KeychainKeyStore(kUser, keychain).load(); }

  // Members are built in this order: `keys` takes the keychain and `proxySettings` the address of
  // `defaults`, so both sources have to stay above their users.
  fs::path folder;
  std::shared_ptr<keychain::MemoryKeychain> keychain;
  MacSyncKeyManager keys;
  UserDefaults defaults;
  MacFileSyncManager fileSync;
  MacProxySettings proxySettings;
  std::unique_ptr<MacCatalogSyncCoordinator> coordinator;
  SyncAccount account;
  // Both handles are filled in by makeProxyWorker and shared with the worker, so they stay valid
  // for the test whatever the coordinator does with the worker.
  std::shared_ptr<int> proxyPasses;
  std::shared_ptr<std::function<void()>> proxyChange;
  // Guards log, lines, the two hooks and restoredPerDownload, which the coordinator's threads use
  // during a pass. Tests set hooks without it before the first pass starts, and take it to change
  // a hook while one is running.
  std::mutex lock;
  std::vector<std::string> log;
  std::vector<std::string> lines;
  std::function<void()> onUpload;
  std::function<void()> onDownload;  // after the pass's pull
  int restoredPerDownload = 0;
  int finishedRuns = 0;
  // Atomic because the session refresh may be called from a worker thread, while the test reads
  // the count from the main one.
  std::atomic<int> refreshes{0};
  bool refreshFails = false;
  // Handed out as the session's email; the passkey flow uses it as the user name of a newly
  // registered credential.
  std::optional<std::string> email;
};

// Counts over all lines printed since the device was made. The comparison binds tighter than +=,
// so each line adds 0 or 1.
int skippedRows(Device& d) {
  int n = 0;
  for (const auto& line : d.takeLines()) n += line.find("undecryptable row skipped") != std::string::npos;
  return n;
}

// Owns what all devices of a test share: the folder, the main executor and the server. Devices are
// locals of the test body and so are destroyed before these members, which their callbacks point
// to.
class SyncCoordinatorTest : public ::testing::Test {
 protected:
  // Runs the main executor until `done` holds. The executor wakes only when work is posted, so a
  // condition a worker sets without posting (a hook's flag) is looked at again every 5 ms as well.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The limit is looked at after a slice in which `done` did not hold, so a condition met in the
    // last slice still counts. The price is that a wait may overrun its limit by one slice and the
    // work run in it.
    while (!exec_.runUntil(done, std::chrono::milliseconds(5))) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
  }
  // Runs one pass to its end.
  void passAndWait(Device& d, bool force = false) {
    // The count is taken before the start so that an earlier run cannot satisfy the wait: with one
    // run behind it, the wait needs a second. If the guards refuse the pass, the count does not
    // rise and this fails after the full 20 seconds. The assertion leaves this helper, not the
    // calling test.
    const int before = d.finishedRuns;
    d.pass(force);
    ASSERT_TRUE(waitFor([&] { return d.finishedRuns > before; })) << "the pass did not end";
    // Runs what was posted behind the end-of-run signal, so that values set by such work, like the
    // proxy pass count, can be read right after this returns.
    exec_.runPending();
  }
  // Turns a flow's callback into a return value by running the main executor until the answer is
  // in. If none comes, the test is marked failed and the caller gets an outcome holding an
  // exception, so code that checks ok() or the error goes on without a special case.
  template <typename T>
  MacCatalogSyncCoordinator::Outcome<T> await(const std::function<void(std::function<void(MacCatalogSyncCoordinator::Outcome<T>)>)>& start) {
    std::optional<MacCatalogSyncCoordinator::Outcome<T>> outcome;
    start([&](MacCatalogSyncCoordinator::Outcome<T> o) { outcome = std::move(o); });
    EXPECT_TRUE(waitFor([&] { return outcome.has_value(); })) << "the flow did not answer";
    return outcome ? std::move(*outcome) : MacCatalogSyncCoordinator::Outcome<T>(std::make_exception_ptr(std::runtime_error("no answer")));
  }
  using Done = MacCatalogSyncCoordinator::Done;
  // Empty for a success, the message for a standard exception, and "?" for anything else thrown.
  // Comparing with an expected text therefore also fails when the flow unexpectedly succeeded.
  template <typename T>
  static std::string errorText(const MacCatalogSyncCoordinator::Outcome<T>& outcome) {
    if (!std::holds_alternative<std::exception_ptr>(outcome)) return "";
    try {
      std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "?";
  }
  // Gives no code both for a success and for an error of another type. A test that expects nullopt
  // has to check ok() as well, as the escrow update without a key does.
  template <typename T>
  static std::optional<MacCatalogSyncError::Code> syncErrorCode(const MacCatalogSyncCoordinator::Outcome<T>& outcome) {
    if (!std::holds_alternative<std::exception_ptr>(outcome)) return std::nullopt;
    try {
      std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    } catch (const MacCatalogSyncError& e) {
      return e.code();
    } catch (...) {
    }
    return std::nullopt;
  }

  template <typename T>
  using Outcome = MacCatalogSyncCoordinator::Outcome<T>;

  testing::ScratchFolder scratch_;
  ManualMainExecutor exec_;
  MainExecutor::MainThreadScope mainThread_;
  Server server_;
};

// --- Passes.

TEST_F(SyncCoordinatorTest, APassRunsItsStepsInOrderAndPublishesItsCounts) {
  Device a(server_, scratch_.path() / "a", exec_);
  a.keys.set(fixedKey(1));
  // The clip goes straight into the local catalog, without a call to the server, so the log
  // cleared below starts with the pass itself.
  a.store()->upsert(clip("7a9619ff-8b86-4011-b42d-00c04fc964aa", "pier", 1700000000000));
  a.restoredPerDownload = 0;
  {
    std::lock_guard guard(server_.mutex);
    server_.log.clear();
  }
  passAndWait(a);
  EXPECT_EQ(a.takeLog(), (std::vector<std::string>{"preview-upload", "preview-download"}));
  {
    std::lock_guard guard(server_.mutex);
    // The catalog pass comes before the memory pass. A fresh device's catalog pass pulls the
    // whole catalog first, then pushes and pulls its push back; with no block to push, its
    // memory pass only pulls.
    ASSERT_GE(server_.log.size(), 4u);
    EXPECT_EQ(server_.log[0], "catalog-pull");
    EXPECT_EQ(server_.log[1], "catalog-push");
    EXPECT_EQ(server_.log[2], "catalog-pull");
    EXPECT_EQ(server_.log[3], "memory-pull");
    EXPECT_EQ(server_.rows.size(), 1u);
  }
  // The escape takes exactly four hex digits, so the string reads ↑1 ↓0: one row sent, none
  // received. The second catalog pull brings back the row this device has just pushed, and that
  // does not count as incoming.
  EXPECT_EQ(a.coordinator->lastSyncSummary(), QString::fromUtf8("\u21911 \u21930"));
  EXPECT_FALSE(a.coordinator->lastError());
  EXPECT_EQ(a.coordinator->syncGeneration(), 0) << "nothing came in";
  EXPECT_EQ(*a.proxyPasses, 1);

  // Another device pulls the row in: the generation rises.
  Device b(server_, scratch_.path() / "b", exec_);
  // The same key as A's, without which B could not open the row A sealed.
  b.keys.set(fixedKey(1));
  passAndWait(b);
  // The mirror image of A's summary: ↑0 ↓1. One row came from elsewhere, so the generation goes
  // from 0 to 1.
  EXPECT_EQ(b.coordinator->lastSyncSummary(), QString::fromUtf8("\u21910 \u21931"));
  EXPECT_EQ(b.coordinator->syncGeneration(), 1);
  EXPECT_EQ(b.store()->allAssets().size(), 1u);
}

TEST_F(SyncCoordinatorTest, APassDuringAPassReturnsAtOnceWithoutAProxyPass) {
  Device a(server_, scratch_.path() / "a", exec_);
  a.keys.set(fixedKey(1));
  // The upload hook waits on this promise, which holds the pass at its first step for as long as
  // the test needs. A shared future is used because the hook is copied and each copy must be able
  // to wait.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> entered{false};
  a.onUpload = [&] {
    entered = true;
    released.wait();
  };
  a.pass();
  ASSERT_TRUE(waitFor([&] { return entered.load() && a.coordinator->isSyncing(); }));
  // Forced on purpose: `force` must not get past the guard against a second pass. The call returns
  // on the main thread while the first pass is still blocked in its hook.
  a.coordinator->runSyncPass(a.account, a.keys, &a.fileSync, &a.proxySettings, true);
  exec_.runPending();
  // The first pass starts the proxy worker at its end, which it has not reached, so a count of 1
  // here would come from the refused second call.
  EXPECT_EQ(*a.proxyPasses, 0);
  {
    std::lock_guard guard(a.lock);
    a.onUpload = nullptr;
  }
  release.set_value();
  ASSERT_TRUE(waitFor([&] { return a.finishedRuns == 1; }));
  exec_.runPending();
  EXPECT_EQ(*a.proxyPasses, 1) << "only the first pass starts the proxy worker";
  EXPECT_EQ(a.takeLog().size(), 2u) << "the second pass ran no step";
}

TEST_F(SyncCoordinatorTest, NoKeyOrNoAccountChangesNoField) {
  Device a(server_, scratch_.path() / "a", exec_);
  int changes = 0;
  // All four signals have the same type, so one loop can watch every published field. A single
  // change of any of them would raise the count.
  for (auto signal : {&MacCatalogSyncCoordinator::isSyncingChanged, &MacCatalogSyncCoordinator::lastErrorChanged,
                      &MacCatalogSyncCoordinator::syncGenerationChanged, &MacCatalogSyncCoordinator::lastSyncSummaryChanged}) {
    QObject::connect(a.coordinator.get(), signal, [&] { ++changes; });
  }
  a.pass();
  // That nothing happens cannot be waited for, so the executor simply runs for 200 ms. A pass
  // wrongly started would have that long to change a field or reach the server.
  exec_.runUntil([] { return false; }, std::chrono::milliseconds(200));
  a.keys.set(fixedKey(1));
  // The second half reverses the case: now there is a key but no signed-in user. Either one
  // missing has to be enough to stop the pass before its first step.
  a.account.userId.reset();
  a.pass();
  exec_.runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(*a.proxyPasses, 0);
  std::lock_guard guard(server_.mutex);
  EXPECT_TRUE(server_.log.empty());
}

TEST_F(SyncCoordinatorTest, AMissingMemoryTableStillSetsTheSummaryAndRunsTheDownload) {
  Device a(server_, scratch_.path() / "a", exec_);
  a.keys.set(fixedKey(1));
  // The code is PostgREST's for a table it does not find in its schema cache. The coordinator
  // treats it as a server without the memory feature: it prints one fixed line, and the catalog's
  // result and the later download go on as usual.
  server_.memoryFailure = testing::restError(404, "PGRST205", "Could not find the table 'public.memory_blocks' in the schema cache");
  passAndWait(a);
  EXPECT_EQ(a.coordinator->lastSyncSummary(), QString::fromUtf8("\u21910 \u21930"));
  EXPECT_FALSE(a.coordinator->lastError());
  EXPECT_EQ(a.takeLog().back(), "preview-download");
  const auto lines = a.takeLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[MemorySync] memory_blocks table missing on the server (migration 029 not applied) — skipping "
                      "this pass"),
            lines.end());
  // Any other failure is printed with its description and skipped too.
  server_.memoryFailure = testing::restError(500, "XX000", "boom");
  passAndWait(a);
  EXPECT_FALSE(a.coordinator->lastError());
  // The lines of the first pass are still in this copy, so the check looks at the last one, which
  // belongs to the second pass.
  const auto later = a.takeLines();
  EXPECT_TRUE(later.back().starts_with("[MemorySync] pass failed (skipped, catalog sync unaffected): ")) << later.back();
}

TEST_F(SyncCoordinatorTest, RowLevelSecurityDenialsAreRetriedOnceAfterARefresh) {
  // One kind of failure per row. `refreshes` and `pushCalls` show how far the pass got: a push
  // call of 1 means the retry went through the whole-catalog pull and on to the push, and 0 means
  // no attempt got past its first pull.
  struct Row {
    const char* name;
    std::vector<std::exception_ptr> failures;
    bool refreshFails;
    int refreshes;
    int pushCalls;
    bool failed;
  };
  // 42501 is PostgreSQL's code for insufficient privilege, which is what an expired session looks
  // like to row-level security.
  const auto denied = [] { return testing::restError(403, "42501", "permission denied for table catalog_records"); };
  // A fresh device's pass starts with its whole pull, which meets the denial before any push.
  const std::vector<Row> rows = {
      {"denied once", {denied()}, false, 1, 1, false},
      {"denied once, refresh fails", {denied()}, true, 1, 1, false},
      {"denied twice", {denied(), denied()}, false, 1, 0, true},
      {"row level text", {testing::restError(401, "", "new row violates row-level security policy")}, false, 1, 1, false},
      {"other error", {testing::restError(500, "XX000", "server exploded")}, false, 0, 0, true},
  };
  // Each row has its own server and device folder, since leftover failures, stored rows or cursors
  // of one case would change the counts of the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Server server;
    Device a(server, scratch_.path() / row.name, exec_);
    a.keys.set(fixedKey(1));
    a.store()->upsert(clip("7a9619ff-8b86-4011-b42d-00c04fc964aa", "pier", 1700000000000));
    a.refreshFails = row.refreshFails;
    // Each queued failure is used up by one catalog attempt. With one denial the first pull
    // throws, the session is refreshed and the retry succeeds, even if the refresh itself was
    // refused. With two, the retry meets the second denial and the pass fails without another
    // refresh. The 500 is not taken for a denial, so it gets neither.
    server.syncFailures.assign(row.failures.begin(), row.failures.end());
    passAndWait(a);
    EXPECT_EQ(a.refreshes.load(), row.refreshes);
    EXPECT_EQ(server.pushCalls, row.pushCalls);
    EXPECT_EQ(a.coordinator->lastError().has_value(), row.failed);
    EXPECT_EQ(*a.proxyPasses, 1) << "the proxy pass starts after a failed pass too";
    if (row.failed) {
      EXPECT_FALSE(a.coordinator->lastSyncSummary());
      EXPECT_EQ(a.takeLog(), std::vector<std::string>{"preview-upload"}) << "no memory pass, no download";
    }
  }
}

// A sign-in that ends during a pass is said as what to do, not as the auth client's own text.
TEST_F(SyncCoordinatorTest, ASessionThatEndsDuringAPassAsksToSignInAgain) {
  // The two ways a session can be gone: nothing stored on this machine, and a refresh token the
  // auth server answers with invalid_grant. Both have to end in the same sentence for the user.
  const std::vector<std::pair<const char*, std::exception_ptr>> rows = {
      {"no stored session", std::make_exception_ptr(backend::AuthError::sessionMissing())},
      {"refresh refused",
       std::make_exception_ptr(backend::authErrorFromAnswer(400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})"))},
  };
  for (const auto& [name, failure] : rows) {
    SCOPED_TRACE(name);
    Server server;
    Device a(server, scratch_.path() / name, exec_);
    a.keys.set(fixedKey(1));
    server.syncFailures.push_back(failure);
    passAndWait(a);
    EXPECT_EQ(a.coordinator->lastError(), QString("You were signed out. Sign in again to keep syncing."));
  }
}

TEST_F(SyncCoordinatorTest, ACancelledPassLeavesNoError) {
  Device a(server_, scratch_.path() / "a", exec_);
  a.keys.set(fixedKey(1));
  // Two cancellations are queued, so a second attempt within the pass would be cancelled as well
  // and could not hide the result behind a success.
  server_.syncFailures.push_back(std::make_exception_ptr(CancellationError()));
  server_.syncFailures.push_back(std::make_exception_ptr(CancellationError()));
  passAndWait(a);
  EXPECT_FALSE(a.coordinator->lastError());
  EXPECT_EQ(*a.proxyPasses, 1) << "a transfer cancelled elsewhere is a failed pass like any other";
}

// --- Debounced push.

TEST_F(SyncCoordinatorTest, DebouncedPushesFollowTheTable) {
  // `changes` are the times in seconds at which the catalog changes, `pushes` the times at which
  // the delayed push must fire.
  struct Row {
    const char* name;
    std::vector<double> changes;
    std::vector<double> pushes;
  };
  // Changes at 0 to 9 each move the push to five seconds after themselves, so the burst gives one
  // push at 9 + 5 = 14.
  std::vector<double> burst;
  for (int i = 0; i < 10; ++i) burst.push_back(i);
  // A stream must not put the push off for good. The change at 29 still moves it to 34, but the
  // one at 31 no longer moves it to 36, so it fires at 34. The change at 36 comes after that push
  // and starts a new wait, which ends at 41.
  std::vector<double> stream;
  for (int i = 0; i <= 29; ++i) stream.push_back(i);
  for (double t : {31.0, 32.0, 33.0, 36.0}) stream.push_back(t);
  const std::vector<Row> rows = {
      {"ten changes a second apart", burst, {14}},
      {"a steady stream", stream, {34, 41}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Server server;
    ManualTimers timers;
    Device a(server, scratch_.path() / row.name, exec_, &timers);
    a.keys.set(fixedKey(1));
    // Every fired push starts one run, so equal counts mean that none is still under way. Without
    // this the manual clock could move on during a run, and a push would meet a pass in progress
    // and be deferred, which is a case for the tests below. Before the first push it is 0 == 0 and
    // returns at once.
    const auto settle = [&] {
      ASSERT_TRUE(waitFor([&] { return a.finishedRuns == static_cast<int>(timers.fired.size()); }));
    };
    for (double t : row.changes) {
      timers.advanceTo(t);
      settle();
      a.coordinator->schedulePush(a.account, a.keys, nullptr, nullptr);
    }
    // The clock goes on from the last change to 60 in half-second steps. That leaves room for a
    // push too many to fire and be recorded, so the comparison below also catches surplus pushes.
    for (double t = row.changes.back(); t <= 60; t += 0.5) {
      timers.advanceTo(t);
      settle();
    }
    const auto& pushes = timers.fired;
    EXPECT_EQ(pushes, row.pushes);
  }
}

// A catalog change while the delayed push runs schedules the next push; it does not cancel the
// running one.
TEST_F(SyncCoordinatorTest, AChangeWhileThePushRunsLeavesItToFinishAndPushesAgainLater) {
  ManualTimers timers;
  Device a(server_, scratch_.path() / "running", exec_, &timers);
  a.keys.set(fixedKey(1));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> entered{false};
  // `exchange` lets just the first upload block. The second push runs through the same hook and
  // has to pass it freely, even before the promise is looked at.
  a.onUpload = [&] {
    if (!entered.exchange(true)) released.wait();
  };
  a.coordinator->schedulePush(a.account, a.keys, &a.fileSync, &a.proxySettings);
  // Scheduled at 0, the push is due at 5, so this step starts its pass.
  timers.advanceTo(5);
  // The pass blocks on a worker, which posts nothing meanwhile: poll rather than wait for a post.
  for (int i = 0; i < 2000 && !(entered.load() && a.coordinator->isSyncing()); ++i) {
    exec_.runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(entered.load() && a.coordinator->isSyncing());
  // The new change comes at 6 and is due at 11. It must get a timer of its own; treating the
  // running pass as the pending push and replacing it would cancel work half done.
  timers.advanceTo(6);
  a.coordinator->schedulePush(a.account, a.keys, &a.fileSync, &a.proxySettings);
  release.set_value();
  ASSERT_TRUE(waitFor([&] { return a.finishedRuns == 1; }));
  exec_.runPending();
  EXPECT_FALSE(a.coordinator->lastError());
  // A cancelled run would also have raised finishedRuns. The proxy pass and the missing error are
  // what show that this one was completed.
  EXPECT_EQ(*a.proxyPasses, 1) << "the running push went to its end";
  timers.advanceTo(11);
  ASSERT_TRUE(waitFor([&] { return a.finishedRuns == 2; }));
  EXPECT_EQ(timers.fired, (std::vector<double>{5, 11}));
}

// A push that comes due while a pass has already pulled (and so pushed before the change) is
// owed a pass of its own after that one, with no other trigger.
TEST_F(SyncCoordinatorTest, APushDueDuringAPassRunsOneMorePassAfterIt) {
  ManualTimers timers;
  Device a(server_, scratch_.path() / "owed", exec_, &timers);
  a.keys.set(fixedKey(1));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> entered{false};
  // The hook sits in the download step, after the catalog pull and push, so that a row added while
  // it blocks cannot be sent by this pass.
  a.onDownload = [&] {
    if (!entered.exchange(true)) released.wait();
  };
  a.pass();
  // The pass blocks on a worker, which posts nothing meanwhile: poll rather than wait for a post.
  for (int i = 0; i < 2000 && !entered.load(); ++i) {
    exec_.runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(entered.load() && a.coordinator->isSyncing());
  const std::string id = "7a9619ff-8b86-4011-b42d-00c04fc964ab";
  a.store()->upsert(clip(id, "the last clip a scan describes", 1700000000000));
  a.coordinator->schedulePush(a.account, a.keys, nullptr, nullptr);
  // The timer fires while the pass is held, so no second pass can start at that moment. The
  // coordinator has to remember the push, as its timer is now spent.
  timers.advanceTo(5);
  ASSERT_EQ(timers.fired, std::vector<double>{5}) << "the push came due while the pass ran";
  release.set_value();
  // The clock is not moved again after the release, so the second run can only come from the
  // remembered push. If that push were dropped, the clip would stay on this device until something
  // else started a pass.
  ASSERT_TRUE(waitFor([&] { return a.finishedRuns == 2; })) << "the pass, then the push it owed";
  exec_.runPending();
  std::lock_guard guard(server_.mutex);
  EXPECT_TRUE(server_.rows.contains(id));
}

TEST_F(SyncCoordinatorTest, AProxyChangeReportRaisesTheGenerationEvenWithoutAKey) {
  Device a(server_, scratch_.path() / "a", exec_);
  a.keys.set(fixedKey(1));
  passAndWait(a);
  ASSERT_TRUE(*a.proxyChange);
  a.keys.discardStoredKey();
  // The callback is called directly on the main thread and the generation is read right after it,
  // with no executor run between. The report must therefore take effect at once, and without
  // looking at the key that was just discarded.
  const auto before = a.coordinator->syncGeneration();
  (*a.proxyChange)();
  EXPECT_EQ(a.coordinator->syncGeneration(), before + 1);
}

}  // namespace
}  // namespace vantorel::app

namespace vantorel::app {
namespace {

// --- Key flows.

class KeyFlowTest : public SyncCoordinatorTest {
 protected:
  // This and the helpers after it start one key flow each and return when it has answered, so the
  // tests read as a sequence of steps. The account and keys are the device's own, as with pass().
  Outcome<Done> enableWithPassphrase(Device& d, const std::string& passphrase) {
    return await<Done>([&](auto done) { d.coordinator->enableWithPassphrase(SecretBytes(passphrase), d.account, d.keys, done); });
  }
  // The second half of a passkey enable. `mintedFresh` repeats what enableWithPasskey answered:
  // true when it registered a new passkey, false when an existing one supplied the key.
  Outcome<Done> finishEnable(Device& d, const std::string& passphrase, bool mintedFresh) {
    return await<Done>(
        [&](auto done) { d.coordinator->finishEnable(SecretBytes(passphrase), mintedFresh, d.account, d.keys, done); });
  }
  Outcome<Done> recoverWithPassphrase(Device& d, const std::string& passphrase) {
    return await<Done>([&](auto done) { d.coordinator->recoverWithPassphrase(SecretBytes(passphrase), d.account, d.keys, done); });
  }
  Outcome<Done> updateEscrow(Device& d, const std::string& passphrase) {
    return await<Done>([&](auto done) { d.coordinator->updateEscrow(SecretBytes(passphrase), d.account, d.keys, done); });
  }
  // A success has three forms. An empty optional means the device is connected to an existing
  // backup; false and true mean there was no backup yet and the key came from an existing or a
  // newly registered passkey. In the last two cases finishEnable still has to write the backup.
  Outcome<std::optional<bool>> enableWithPasskey(Device& d, PasskeyKeyVault& vault) {
    return await<std::optional<bool>>(
        [&](auto done) { d.coordinator->enableWithPasskey(d.account, d.keys, vault, done); });
  }
  Outcome<Done> recoverWithPasskey(Device& d, PasskeyKeyVault& vault) {
    return await<Done>([&](auto done) { d.coordinator->recoverWithPasskey(d.account, d.keys, vault, done); });
  }
  // Puts recognizable values into both cursor files, so a test can tell a rewind from no change:
  // 1234 still there means untouched. Each call opens the same file through a new store object, so
  // a set must keep the fields written before it.
  static void writeCursors(Device& d) {
    sync_core::FileSyncStateStore(d.coordinator->syncStateFileURL(kUserLower)).setPushed(1234, std::string("p"));
    sync_core::FileSyncStateStore(d.coordinator->syncStateFileURL(kUserLower)).setHwm(999, std::string("h"));
    sync_core::FileSyncStateStore(d.coordinator->memorySyncStateFileURL(kUserLower)).setPushed(77, std::string("m"));
    sync_core::FileSyncStateStore(d.coordinator->memorySyncStateFileURL(kUserLower)).setHwm(88, std::string("n"));
  }
  // The id of the push cursor is left out on purpose, since a rewind keeps it. Just the two
  // positions and the id of the pull cursor must be gone.
  static bool rewound(const sync_core::FileSyncStateStore::State& s) { return s.hwm == 0 && s.pushed == 0 && !s.hwmId; }
  template <typename T>
  static bool ok(const Outcome<T>& o) {
    return !std::holds_alternative<std::exception_ptr>(o);
  }
};

TEST_F(KeyFlowTest, TwoMachinesRacingToEnableLeaveOneKeyAndTheLoserWithNone) {
  Device a(server_, scratch_.path() / "a", exec_);
  Device b(server_, scratch_.path() / "b", exec_);
  writeCursors(a);
  writeCursors(b);
  ASSERT_TRUE(ok(enableWithPassphrase(a, "correct horse")));
  EXPECT_TRUE(a.keys.hasKey());
  EXPECT_TRUE(rewound(a.cursors()));
  EXPECT_EQ(a.cursors().pushedId, std::optional<std::string>("p")) << "the push cursor keeps its id";
  EXPECT_TRUE(rewound(a.memoryCursors())) << "the memory cursors are rewound with the catalog's";

  // B read "no backup" before A's claim landed.
  server_.hideEscrowFetches = 1;
  const auto lost = enableWithPassphrase(b, "battery staple");
  EXPECT_EQ(syncErrorCode(lost), MacCatalogSyncError::Code::escrowExists);
  EXPECT_EQ(errorText(lost),
            "This account already has sync set up on another device. Enter your recovery passphrase to connect.");
  EXPECT_FALSE(b.keys.hasKey());
  EXPECT_FALSE(b.keys.cryptoBox());
  EXPECT_FALSE(b.storedKey()) << "the loser's key is deleted from its keychain";
  EXPECT_EQ(b.cursors().pushed, 1234) << "the loser's cursors are not touched";
  // The backup is A's: its passphrase opens A's key.
  EXPECT_TRUE(sync_core::CryptoBox::openEscrow(*server_.escrow, "correct horse") == a.keys.cryptoBox()->key());

  // A second attempt now fails before any key is made.
  const auto again = enableWithPassphrase(b, "battery staple");
  // The same code as for the lost claim, reached by another way: this time the backup is not
  // hidden, so the first look at the server already finds it.
  EXPECT_EQ(syncErrorCode(again), MacCatalogSyncError::Code::escrowExists);
  EXPECT_FALSE(b.storedKey());
}

TEST_F(KeyFlowTest, RecoveryByPassphraseInstallsTheAccountKeyOnlyForTheRightPassphrase) {
  Device a(server_, scratch_.path() / "a", exec_);
  Device b(server_, scratch_.path() / "b", exec_);
  // There is no backup at all yet, which has a code of its own, so the user can be told to set up
  // sync instead of to try another passphrase.
  EXPECT_EQ(syncErrorCode(recoverWithPassphrase(b, "anything")), MacCatalogSyncError::Code::noEscrow);
  ASSERT_TRUE(ok(enableWithPassphrase(a, "correct horse")));
  writeCursors(b);
  // A wrong passphrase fails to open the backup, and nothing may be left behind: neither a key in
  // memory nor one in the keychain.
  const auto wrong = recoverWithPassphrase(b, "wrong horse");
  EXPECT_FALSE(ok(wrong));
  EXPECT_FALSE(b.keys.hasKey());
  EXPECT_FALSE(b.storedKey());
  ASSERT_TRUE(ok(recoverWithPassphrase(b, "correct horse")));
  EXPECT_TRUE(b.keys.cryptoBox()->key() == a.keys.cryptoBox()->key());
  EXPECT_TRUE(*b.storedKey() == a.keys.cryptoBox()->key());
  // Enabling with a passphrase rewinds the cursors, because it brings in a new key. Recovery
  // brings in the key the account's rows already use, so what was synced before still counts.
  EXPECT_EQ(b.cursors().pushed, 1234) << "recovery keeps the cursors";
}

// An escrow of an older writer (PBKDF2, fast to guess at) still opens, and the unlock that had
// the passphrase writes it again with Argon2id; a current escrow is left as it is.
TEST_F(KeyFlowTest, RecoveryOpensAnOldPbkdf2EscrowAndWritesItAgainWithArgon2id) {
  const auto key = fixedKey(4);
  // The backup is placed on the server directly, with a low iteration count that keeps the test
  // quick. No device has written it, so B's recovery is the first to see it.
  server_.escrow = sync_core::CryptoBox(key).makePbkdf2Escrow("correct horse battery", 1000);
  Device b(server_, scratch_.path() / "b", exec_);
  const auto first = recoverWithPassphrase(b, "correct horse battery");
  ASSERT_TRUE(ok(first));
  EXPECT_TRUE(std::get<Done>(first).escrowRewrapped) << "the card offers a new passphrase on this";
  EXPECT_TRUE(b.keys.cryptoBox()->key() == key);
  ASSERT_TRUE(server_.escrow);
  EXPECT_EQ(server_.escrow->kdf, "argon2id");
  EXPECT_FALSE(sync_core::CryptoBox::needsRewrap(*server_.escrow));
  // The rewrap changes how the key is wrapped, not the key: the same passphrase still opens the
  // same key. Otherwise the other devices would be cut off from the account's rows.
  EXPECT_TRUE(sync_core::CryptoBox::openEscrow(*server_.escrow, "correct horse battery") == key);

  // A copy from before C's recovery. Comparing the whole blob shows that nothing was uploaded in a
  // different form, which the flag alone would not.
  const auto current = *server_.escrow;
  Device c(server_, scratch_.path() / "c", exec_);
  const auto again = recoverWithPassphrase(c, "correct horse battery");
  ASSERT_TRUE(ok(again));
  EXPECT_FALSE(std::get<Done>(again).escrowRewrapped);
  EXPECT_EQ(*server_.escrow, current);
}

TEST_F(KeyFlowTest, AnEscrowUpdateThatLosesKeepsTheKeyAndSaysSo) {
  Device a(server_, scratch_.path() / "a", exec_);
  ASSERT_TRUE(ok(enableWithPassphrase(a, "correct horse")));
  const auto key = a.keys.cryptoBox()->key();
  ASSERT_TRUE(ok(updateEscrow(a, "new horse")));
  EXPECT_TRUE(sync_core::CryptoBox::openEscrow(*server_.escrow, "new horse") == key);
  // From here the server discards escrow uploads, which stands for another device's write winning.
  // The flow has to notice that its backup is not the stored one before it may report success.
  server_.dropEscrowUploads = true;
  const auto lost = updateEscrow(a, "newer horse");
  EXPECT_EQ(syncErrorCode(lost), MacCatalogSyncError::Code::escrowConflict);
  EXPECT_EQ(errorText(lost),
            "Another device changed the recovery passphrase at the same time. Your new passphrase was NOT saved — "
            "the other device's passphrase is active.");
  // Unlike a lost enable, a lost update keeps the key. It is still the account's key, and just the
  // new passphrase was not taken.
  EXPECT_TRUE(a.keys.cryptoBox()->key() == key);
  EXPECT_TRUE(*a.storedKey() == key);
  // Without a key there is nothing to escrow.
  Device b(server_, scratch_.path() / "b", exec_);
  const auto none = updateEscrow(b, "x");
  // The failure is not a MacCatalogSyncError, so the code below is empty. This line is what tells
  // it from a success, which gives no code either.
  EXPECT_FALSE(ok(none));
  EXPECT_EQ(syncErrorCode(none), std::nullopt);
}

TEST_F(KeyFlowTest, EnableWithPasskeyMatrix) {
  enum class Assertion { ok, cancelled, noCredential, otherAccount };
  struct Row {
    const char* name;
    bool backup;
    Assertion assertion;
    // The two levels mean different things. `{}` in the table leaves the outer optional empty, so
    // the flow must fail. `std::optional<bool>()` fills the outer one with an empty inner one: a
    // success that connected to an existing backup.
    std::optional<std::optional<bool>> result;  // none: fails
    std::optional<MacCatalogSyncError::Code> syncError;
    std::optional<PasskeyKeyVault::VaultError::Code> vaultError;
    bool registers;
  };
  using VE = PasskeyKeyVault::VaultError::Code;
  const std::vector<Row> rows = {
      {"backup, ok", true, Assertion::ok, std::optional<bool>(), {}, {}, false},
      {"backup, cancelled", true, Assertion::cancelled, {}, {}, VE::cancelled, false},
      {"backup, no credential", true, Assertion::noCredential, {}, MacCatalogSyncError::Code::escrowExists, {}, false},
      {"backup, other account", true, Assertion::otherAccount, {}, {}, VE::wrongAccount, false},
      {"no backup, ok", false, Assertion::ok, std::optional<bool>(false), {}, {}, false},
      {"no backup, cancelled", false, Assertion::cancelled, {}, {}, VE::cancelled, false},
      {"no backup, no credential", false, Assertion::noCredential, std::optional<bool>(true), {}, {}, true},
      {"no backup, other account", false, Assertion::otherAccount, {}, {}, VE::wrongAccount, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Server server;
    auto authenticator = std::make_shared<SoftwarePasskeyAuthenticator>();
    // Each row gets its own defaults file, so what the vault stores for one case cannot steer the
    // next.
    UserDefaults vaultDefaults(QString::fromStdString((scratch_.path() / (std::string(row.name) + ".json")).string()));
    PasskeyKeyVault vault(authenticator, &vaultDefaults);
    Device d(server, scratch_.path() / row.name, exec_);
    d.email = "ada@example.com";
    std::optional<crypto::SymmetricKey> passkeyKey;
    // The expected key is worked out here with the same PRF input the vault uses, before the flow
    // runs. The test can then compare keys and need not trust the one the vault reports. The bytes
    // must stay equal to the vault's.
    if (row.assertion == Assertion::ok) {
      auto& credential = authenticator->addCredential("vantorel.app", kUserLower);
      const auto out = SoftwarePasskeyAuthenticator::prf(credential, passkeys::Bytes{'v', 'a', 'n', 't', 'o', 'r', 'e', 'l', '.', 's', 'y', 'n', 'c', '.', 'k', '0', '1'});
      passkeyKey = crypto::SymmetricKey(std::span<const std::uint8_t>(out));
    }
    // This credential's user handle is not the account's, so the assertion itself succeeds and the
    // vault has to refuse it by the handle. For noCredential nothing is set up at all.
    if (row.assertion == Assertion::otherAccount) authenticator->addCredential("vantorel.app", "someone-else");
    if (row.assertion == Assertion::cancelled) authenticator->failNext(passkeys::PasskeyError::Code::cancelled);
    if (row.backup) {
      // The account's backup holds the passkey's key when there is one, else another key.
      const sync_core::CryptoBox box(passkeyKey ? *passkeyKey : fixedKey(9));
      server.escrow = box.makePbkdf2Escrow("pp", 1000);
    }
    const auto outcome = enableWithPasskey(d, vault);
    if (row.result) {
      ASSERT_TRUE(ok(outcome)) << errorText(outcome);
      EXPECT_EQ(std::get<std::optional<bool>>(outcome), *row.result);
      EXPECT_TRUE(d.keys.hasKey());
      // A passkey registered during the flow gives a key the test cannot know beforehand, so that
      // row is checked for having a key and no further.
      if (passkeyKey) {
        EXPECT_TRUE(d.keys.cryptoBox()->key() == *passkeyKey);
      }
    } else {
      EXPECT_FALSE(ok(outcome));
      EXPECT_FALSE(d.keys.hasKey());
      EXPECT_FALSE(d.storedKey());
      if (row.syncError) {
        EXPECT_EQ(syncErrorCode(outcome), *row.syncError) << errorText(outcome);
      }
      if (row.vaultError) {
        try {
          // If the flow succeeded against expectation, std::get throws bad_variant_access. The
          // second handler catches that too and reports it as a failure of this row.
          std::rethrow_exception(std::get<std::exception_ptr>(outcome));
        } catch (const PasskeyKeyVault::VaultError& e) {
          EXPECT_EQ(e.code(), *row.vaultError);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    }
    // A passkey may be registered in one case alone: no backup and no credential. With a backup
    // present, a new passkey would bring a key the account does not use, so that row must end in
    // escrowExists with nothing registered.
    EXPECT_EQ(!authenticator->registrations.empty(), row.registers);
    if (row.registers) {
      EXPECT_EQ(authenticator->registrations[0].userName, "ada@example.com");
    }
  }
}

TEST_F(KeyFlowTest, APasskeyKeyOtherThanTheAccountsIsRefusedByEveryInstallPath) {
  // Makes a fresh authenticator holding a passkey of this account. The owner is right and just the
  // key differs from the account's, so a check of the user handle alone would let it through.
  const auto passkeyAuthenticator = [] {
    auto a = std::make_shared<SoftwarePasskeyAuthenticator>();
    a->addCredential("vantorel.app", kUserLower);
    return a;
  };
  // The account's rows are sealed with A's passphrase key.
  Device a(server_, scratch_.path() / "a", exec_);
  ASSERT_TRUE(ok(enableWithPassphrase(a, "correct horse")));
  a.store()->upsert(clip("7a9619ff-8b86-4011-b42d-00c04fc964aa", "pier", 1700000000000));
  passAndWait(a);
  ASSERT_EQ(server_.rows.size(), 1u);

  Device b(server_, scratch_.path() / "b", exec_);
  UserDefaults vaultDefaults(QString::fromStdString((scratch_.path() / "vault.json").string()));
  PasskeyKeyVault vault(passkeyAuthenticator(), &vaultDefaults);
  // Both flows run before the loop body, in the order written. Each must refuse with the same
  // text, since the user's way out is the same in both.
  for (const auto& outcome : {errorText(enableWithPasskey(b, vault)), errorText(recoverWithPasskey(b, vault))}) {
    EXPECT_EQ(outcome,
              "This passkey's key doesn't match the key your other devices sync with, so it wasn't used. Connect "
              "with your recovery passphrase instead.");
  }
  EXPECT_FALSE(b.keys.hasKey());
  EXPECT_FALSE(b.storedKey());

  // A backup but no rows: the backup's key check decides.
  Server bare;
  bare.escrow = sync_core::CryptoBox(fixedKey(3)).makePbkdf2Escrow("pp", 1000);
  Device c(bare, scratch_.path() / "c", exec_);
  EXPECT_EQ(syncErrorCode(recoverWithPasskey(c, vault)), MacCatalogSyncError::Code::keyMismatch);
  EXPECT_FALSE(c.keys.hasKey());

  // A passkey enable that found no backup, whose claim then loses to a passphrase machine.
  Server race;
  Device d(race, scratch_.path() / "d", exec_);
  Device e(race, scratch_.path() / "e", exec_);
  UserDefaults otherDefaults(QString::fromStdString((scratch_.path() / "vault-d.json").string()));
  PasskeyKeyVault otherVault(passkeyAuthenticator(), &otherDefaults);
  // With no backup there is nothing to compare the passkey's key with, so it is installed for now.
  // False says that the passkey already existed.
  ASSERT_EQ(std::get<std::optional<bool>>(enableWithPasskey(d, otherVault)), std::optional<bool>(false));
  ASSERT_TRUE(d.keys.hasKey());
  // E mints a key of its own and writes the first backup, so the claim D is about to make comes
  // too late.
  ASSERT_TRUE(ok(enableWithPassphrase(e, "their horse")));
  // D loses the claim and compares its key with the winner's key check. They differ, so the key
  // installed a moment ago is taken out again, from memory and from the keychain.
  EXPECT_EQ(syncErrorCode(finishEnable(d, "my horse", false)), MacCatalogSyncError::Code::keyMismatch);
  EXPECT_FALSE(d.keys.hasKey());
  EXPECT_FALSE(d.storedKey());

  // Nothing was installed, so no pass runs under the wrong key and no row is skipped.
  b.pass();
  exec_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(b.finishedRuns, 0);
  EXPECT_EQ(skippedRows(b), 0);
  EXPECT_EQ(b.store()->allAssets().size(), 0u);
}

TEST_F(KeyFlowTest, APasskeyWithTheAccountsKeyConnectsAfterALostClaim) {
  auto authenticator = std::make_shared<SoftwarePasskeyAuthenticator>();
  UserDefaults vaultDefaults(QString::fromStdString((scratch_.path() / "vault.json").string()));
  PasskeyKeyVault vault(authenticator, &vaultDefaults);
  Device a(server_, scratch_.path() / "a", exec_);
  // The authenticator starts empty, so this enable registers a passkey, hence true. B finds it
  // later through the same vault.
  ASSERT_EQ(std::get<std::optional<bool>>(enableWithPasskey(a, vault)), std::optional<bool>(true));
  writeCursors(a);
  ASSERT_TRUE(ok(finishEnable(a, "pp", true)));
  EXPECT_TRUE(rewound(a.cursors()));
  EXPECT_TRUE(rewound(a.memoryCursors()));
  // The backup carries the key check of the passkey's key.
  ASSERT_TRUE(server_.escrow && server_.escrow->keyCheck);
  EXPECT_EQ(a.keys.cryptoBox()->matchesKeyCheck(*server_.escrow), std::optional<bool>(true));

  // B, with the same synced passkey, found no backup, then lost the claim to A: it stays on.
  Device b(server_, scratch_.path() / "b", exec_);
  server_.hideEscrowFetches = 1;
  ASSERT_EQ(std::get<std::optional<bool>>(enableWithPasskey(b, vault)), std::optional<bool>(false));
  writeCursors(b);
  // The claim is lost as in the race above, but here the winner's key check matches B's key. The
  // flow therefore succeeds and keeps the key.
  ASSERT_TRUE(ok(finishEnable(b, "other pp", false)));
  EXPECT_TRUE(b.keys.cryptoBox()->key() == a.keys.cryptoBox()->key());
  EXPECT_EQ(b.cursors().pushed, 1234) << "no reset for the account's own key";
  // The stored backup is still A's, opened by A's passphrase. B's "other pp" was not saved.
  EXPECT_TRUE(sync_core::CryptoBox::openEscrow(*server_.escrow, "pp") == a.keys.cryptoBox()->key());
}

TEST_F(KeyFlowTest, DisableSyncDuringAPassCancelsItFirstAndRewindsBothFiles) {
  Device a(server_, scratch_.path() / "a", exec_);
  ASSERT_TRUE(ok(enableWithPassphrase(a, "correct horse")));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> entered{false};
  a.onUpload = [&] {
    entered = true;
    released.wait();
  };
  a.pass();
  ASSERT_TRUE(waitFor([&] { return entered.load(); }));
  // The cursors are written while the pass is held, so that there is something to rewind when it
  // has ended.
  writeCursors(a);
  bool disabled = false;
  a.coordinator->disableSync(a.keys, [&] { disabled = true; });
  exec_.runPending();
  // The callback must wait for the pass. If the cursors were rewound while it still ran, the pass
  // could write its own positions over them afterwards, and a later enable would skip rows.
  EXPECT_FALSE(disabled) << "the pass is still running";
  release.set_value();
  ASSERT_TRUE(waitFor([&] { return disabled; }));
  EXPECT_TRUE(rewound(a.cursors()));
  EXPECT_TRUE(rewound(a.memoryCursors()));
  EXPECT_FALSE(a.keys.hasKey());
  EXPECT_FALSE(a.storedKey());
  EXPECT_FALSE(a.coordinator->lastError());
  EXPECT_FALSE(a.coordinator->lastSyncSummary());
  EXPECT_EQ(a.takeLog(), std::vector<std::string>{"preview-upload"}) << "the pass stopped before the download";
  EXPECT_EQ(*a.proxyPasses, 0);
  {
    std::lock_guard guard(server_.mutex);
    // The pass was held in the preview upload, its first step. A cancelled pass must look at its
    // stop request before going on, so not even a pull reached the server.
    EXPECT_EQ(server_.pullCalls, 0) << "cancelled before the catalog sync";
  }
}

}  // namespace
}  // namespace vantorel::app

#include "app/backend/supabase_catalog_sync_backend.h"

namespace vantorel::app {
namespace {

// --- Realtime.

class FakeChannel final : public backend::RealtimeChannel {
 public:
  FakeChannel(std::string name, std::function<void(std::string)> log) : name_(std::move(name)), log_(std::move(log)) {}
  const std::string& name() const override { return name_; }
  // Hands out the channel's single feed at every call and records the filter. Tests read `filters`
  // without a lock, after the "join" line has appeared, so the coordinator has to ask for the
  // changes before it subscribes.
  std::shared_ptr<backend::ChangeFeed> postgresChanges(backend::PostgresChangeFilter filter) override {
    filters.push_back(filter);
    return feed;
  }
  void subscribe(std::stop_token) override { log_("join " + name_); }
  // The line is logged before the feed is closed, so a reader woken by the close finds "leave"
  // already in the log.
  void unsubscribe() override {
    log_("leave " + name_);
    feed->close();
  }
  std::vector<backend::PostgresChangeFilter> filters;
  std::shared_ptr<backend::ChangeFeed> feed = std::make_shared<backend::ChangeFeed>();

 private:
  std::string name_;
  std::function<void(std::string)> log_;
};

// Records each channel it makes and puts their events into one list, which shows the order of
// leaving and joining across channels. The channels keep a plain pointer to it, so it has to
// outlive them; the account's shared pointer sees to that.
class FakeRealtime final : public backend::RealtimeChannels {
 public:
  std::shared_ptr<backend::RealtimeChannel> channel(const std::string& name) override {
    auto c = std::make_shared<FakeChannel>(name, [this](std::string line) {
      std::lock_guard guard(mutex);
      log.push_back(std::move(line));
    });
    std::lock_guard guard(mutex);
    channels.push_back(c);
    return c;
  }
  std::vector<std::string> events() {
    std::lock_guard guard(mutex);
    return log;
  }
  // Null when that channel has not been made yet, so a test can poll for it while the coordinator
  // joins on another thread.
  std::shared_ptr<FakeChannel> at(std::size_t i) {
    std::lock_guard guard(mutex);
    return i < channels.size() ? channels[i] : nullptr;
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<FakeChannel>> channels;
  std::vector<std::string> log;
};

TEST_F(SyncCoordinatorTest, RealtimeNoticesAndGapsEachRunOnePullAndNothingElse) {
  auto realtime = std::make_shared<FakeRealtime>();
  Device a(server_, scratch_.path() / "a", exec_);
  Device b(server_, scratch_.path() / "b", exec_);
  a.keys.set(fixedKey(1));
  b.keys.set(fixedKey(1));
  b.account.realtime = realtime;
  b.coordinator->startIfPossible(b.account, b.keys, &b.fileSync);
  ASSERT_TRUE(waitFor([&] { return realtime->events() == std::vector<std::string>{"join catalog-" + kUserLower}; }));
  const auto channel = realtime->at(0);
  ASSERT_EQ(channel->filters.size(), 1u);
  EXPECT_EQ(channel->filters[0], (backend::PostgresChangeFilter{"*", "public", "catalog_records", "user_id=eq." + kUserLower}));

  a.store()->upsert(clip("7a9619ff-8b86-4011-b42d-00c04fc964aa", "pier", 1700000000000));
  passAndWait(a);
  const int pushesBefore = server_.pushCalls;
  // A default-built change serves as an ordinary notice. It carries no row: it just says that
  // something changed, and the pull fetches the row from the server.
  channel->feed->push(backend::PostgresChange{});
  ASSERT_TRUE(waitFor([&] { return b.finishedRuns == 1; }));
  exec_.runPending();
  EXPECT_EQ(b.store()->allAssets().size(), 1u);
  EXPECT_EQ(b.coordinator->syncGeneration(), 1);
  EXPECT_FALSE(b.coordinator->lastSyncSummary()) << "a pull leaves the summary alone";
  EXPECT_EQ(b.takeLog(), std::vector<std::string>{"preview-download"});
  EXPECT_EQ(*b.proxyPasses, 0);

  // The socket came back: what was sent meanwhile is fetched by one pull.
  a.store()->upsert(clip("8a9619ff-8b86-4011-b42d-00c04fc964ab", "dunes", 1700000005000));
  passAndWait(a);
  backend::PostgresChange gap;
  gap.kind = backend::PostgresChange::Kind::gap;
  channel->feed->push(gap);
  ASSERT_TRUE(waitFor([&] { return b.finishedRuns == 2; }));
  EXPECT_EQ(b.store()->allAssets().size(), 2u);
  // The count was taken after A's first pass. A's second pass adds one, so a push by either of B's
  // two pulls would make it more.
  EXPECT_EQ(server_.pushCalls, pushesBefore + 1) << "only A pushed";

  // Starting again leaves the old channel before joining the new one; stopping leaves it.
  b.coordinator->startIfPossible(b.account, b.keys, nullptr);
  ASSERT_TRUE(waitFor([&] { return realtime->events().size() == 3; }));
  // The order matters as well as the count: were the new channel joined first, two subscriptions
  // would be open for a while and one notice could start two pulls.
  EXPECT_EQ(realtime->events(), (std::vector<std::string>{"join catalog-" + kUserLower, "leave catalog-" + kUserLower,
                                                          "join catalog-" + kUserLower}));
  b.coordinator->stopRealtime();
  ASSERT_TRUE(waitFor([&] { return realtime->events().size() == 4; }));
  EXPECT_EQ(realtime->events().back(), "leave catalog-" + kUserLower);
}

// A notice that arrives while a pass runs past its pull announces a row that pass never saw.
TEST_F(SyncCoordinatorTest, ANoticeDuringAPassGetsAPullAfterIt) {
  auto realtime = std::make_shared<FakeRealtime>();
  Device a(server_, scratch_.path() / "a", exec_);
  Device b(server_, scratch_.path() / "b", exec_);
  a.keys.set(fixedKey(1));
  b.keys.set(fixedKey(1));
  b.account.realtime = realtime;
  b.coordinator->startIfPossible(b.account, b.keys, &b.fileSync);
  ASSERT_TRUE(waitFor([&] { return realtime->events() == std::vector<std::string>{"join catalog-" + kUserLower}; }));

  // Released on every way out, so that a failed wait cannot leave the pass blocked.
  struct Release {
    // As `release` is declared after the devices, its destructor runs before theirs. A test that
    // returns early thus frees the hook first, and ~Device does not wait for a blocked pass.
    // `done` keeps the promise from being set twice, which would throw.
    std::promise<void> promise;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Release() { (*this)(); }
  } release;
  auto released = release.promise.get_future().share();
  std::atomic<bool> pulled{false};
  b.onDownload = [&] {
    pulled = true;
    released.wait();
  };
  b.pass();
  ASSERT_TRUE(waitFor([&] { return pulled.load(); }));
  // B's pass has finished its pull and sits in the download, so this row cannot have been part of
  // it.
  a.store()->upsert(clip("7a9619ff-8b86-4011-b42d-00c04fc964aa", "pier", 1700000000000));
  passAndWait(a);
  realtime->at(0)->feed->push(backend::PostgresChange{});
  // The pass is released once this line has been printed. Released earlier, it might end before
  // the notice is handled, and the notice would then start an ordinary pull and not the deferred
  // one meant here.
  const auto deferred = [&] {
    const auto lines = b.takeLines();
    return std::find(lines.begin(), lines.end(),
                     "[SyncCoordinator] change notice during a pass: one more pull after it") != lines.end();
  };
  ASSERT_TRUE(waitFor(deferred));
  {
    std::lock_guard guard(b.lock);
    b.onDownload = nullptr;
  }
  release();
  ASSERT_TRUE(waitFor([&] { return b.finishedRuns == 2; })) << "the pass, then the pull it owed";
  exec_.runPending();
  EXPECT_EQ(b.store()->allAssets().size(), 1u);
  b.coordinator->stopRealtime();
}

// --- The key check beside the escrow.

TEST(EscrowKeyCheck, IsWrittenByEveryEscrowAndReadBackFromTheRowsKdfParams) {
  const sync_core::CryptoBox box(fixedKey(1));
  const auto blob = box.makePbkdf2Escrow("pp", 1000);
  ASSERT_TRUE(blob.keyCheck);
  EXPECT_EQ(box.matchesKeyCheck(blob), std::optional<bool>(true));
  // A box with another key gets a definite false and not an empty answer. That difference lets a
  // flow refuse a wrong key without the passphrase.
  EXPECT_EQ(sync_core::CryptoBox(fixedKey(2)).matchesKeyCheck(blob), std::optional<bool>(false));
  // The blob's JSON round trip keeps it; an older blob without one reads as none.
  EXPECT_EQ(sync_core::CryptoBox::EscrowBlob::fromJson(blob.toJson()), blob);
  // Removing the field stands for a blob written before the key check existed. It has to be read
  // without an error, as it can still be opened with its passphrase.
  auto older = blob.toJson();
  older.erase("keyCheck");
  EXPECT_FALSE(sync_core::CryptoBox::EscrowBlob::fromJson(older).keyCheck);

  // The hosted row carries it as kdf_params.key_check; a row without it still reads.
  SupabaseCatalogSyncBackend::KDFParams params{"pbkdf2-hmac-sha256", 1000, std::string("AAEC"), std::nullopt,
                                               std::nullopt};
  // The two fields without a value are left out of the JSON and not written as null, so a row of
  // this kind has just these three entries.
  EXPECT_EQ(params.toJson(), (nlohmann::json{{"kdf", "pbkdf2-hmac-sha256"}, {"iterations", 1000}, {"key_check", "AAEC"}}));
  const nlohmann::json rows = nlohmann::json::array(
      {{{"wrapped_key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
        {"salt", "AAAAAAAAAAAAAAAAAAAAAA=="},
        {"kdf_params", {{"kdf", "pbkdf2-hmac-sha256"}, {"iterations", 210000}, {"key_check", "AAEC"}}}}});
  const auto read = SupabaseCatalogSyncBackend::escrowOf(rows);
  ASSERT_TRUE(read && read->keyCheck);
  // The check travels as base64 text in the row and comes back as bytes: "AAEC" is read as 0, 1,
  // 2.
  EXPECT_EQ(*read->keyCheck, (std::vector<std::uint8_t>{0, 1, 2}));
  auto plain = rows;
  plain[0]["kdf_params"].erase("key_check");
  EXPECT_FALSE(SupabaseCatalogSyncBackend::escrowOf(plain)->keyCheck);
}

}  // namespace
}  // namespace vantorel::app

namespace vantorel::app {
namespace {

// Three devices edit the same clips in a seeded order; the server's change notices reach the
// devices whose socket is up, a dropped socket delivers a gap when it comes back, and one
// push loses its answer. In the end every catalog and the server hold the newest edits.
TEST_F(SyncCoordinatorTest, ThreeDevicesInterleavedEndWithTheNewestRowsEverywhere) {
  // The seed differs from run to run and is printed, so a failing sequence of steps can be
  // repeated by putting that number here.
  const auto seed = static_cast<unsigned>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::cout << "[three devices] seed " << seed << std::endl;
  std::mt19937 random(seed);
  // Held by pointer because a Device cannot be moved: it has a mutex and an atomic, and its
  // coordinator's callbacks keep its address.
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<std::shared_ptr<FakeRealtime>> sockets;
  for (const char* name : {"a", "b", "c"}) {
    devices.push_back(std::make_unique<Device>(server_, scratch_.path() / name, exec_));
    sockets.push_back(std::make_shared<FakeRealtime>());
    devices.back()->keys.set(fixedKey(4));
    devices.back()->account.realtime = sockets.back();
    devices.back()->coordinator->startIfPossible(devices.back()->account, devices.back()->keys, nullptr);
  }
  for (auto& socket : sockets) ASSERT_TRUE(waitFor([&] { return socket->at(0) != nullptr && !socket->events().empty(); }));
  const std::vector<std::string> clips = {"7a9619ff-8b86-4011-b42d-00c04fc964aa", "8a9619ff-8b86-4011-b42d-00c04fc964ab"};
  std::vector<bool> socketUp(3, true);
  // The test's own model of the truth: the last summary written for each clip, on whichever
  // device. The edits are made one after another, so the last one is the newest.
  std::map<std::string, std::string> newest;
  std::int64_t indexed = 1700000000000;

  // Plays the server's part in realtime. The editing device gets no notice of its own change, and
  // a device whose socket is down gets none at all, which leaves it behind until a gap or a pass.
  const auto notifyOthers = [&](std::size_t from) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (i != from && socketUp[i]) sockets[i]->at(0)->feed->push(backend::PostgresChange{});
    }
  };
  // A notice may start a pull, and one arriving during that pull owes another. One wait for idle
  // could fall between the two, so it lets work arrive for 50 ms and then waits, three times over.
  const auto settle = [&] {
    for (int round = 0; round < 3; ++round) {
      exec_.runUntil([] { return false; }, std::chrono::milliseconds(50));
      for (auto& d : devices) waitFor([&] { return !d->coordinator->isSyncing(); });
    }
  };
  for (int step = 0; step < 24; ++step) {
    const std::size_t who = random() % devices.size();
    Device& d = *devices[who];
    // Half of the draws are edits, a quarter drop a socket and a quarter bring one back. Dropping
    // a socket that is down, or raising one that is up, changes nothing.
    switch (random() % 4) {
      case 0:
      case 1: {  // an edit, pushed at once
        const std::string& id = clips[random() % clips.size()];
        const std::string summary = "edit " + std::to_string(step) + " by " + std::to_string(who);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a later change time than any before
        // `indexed` goes up with every edit, so no two edits share that time either.
        auto edited = clip(id, summary, ++indexed);
        for (const auto& asset : d.store()->allAssets()) {
          if (asset.id() == edited.id()) edited.url = asset.url;  // the row as this device has it
        }
        d.store()->upsert(edited);
        newest[id] = summary;
        // About one edit in five loses the answer to its push. The server has the row but the
        // device takes the push for failed, so it has to send the row again later without making a
        // second one.
        if (random() % 5 == 0) server_.loseNextPushReplies = 1;
        // This waits for the end of the pass, not for its success, so a pass that failed over a
        // lost answer is accepted here.
        passAndWait(d);
        notifyOthers(who);
        break;
      }
      case 2:  // the socket drops; notices meanwhile are lost
        // The channel itself is left as it is. A socket that is down simply gets no notices from
        // notifyOthers.
        socketUp[who] = false;
        break;
      case 3:  // the socket comes back with a gap
        if (!socketUp[who]) {
          socketUp[who] = true;
          backend::PostgresChange gap;
          gap.kind = backend::PostgresChange::Kind::gap;
          sockets[who]->at(0)->feed->push(gap);
        }
        break;
    }
    settle();
  }
  // Every socket comes back, and every device makes one more pass (pushes a lost reply again).
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!socketUp[i]) {
      backend::PostgresChange gap;
      gap.kind = backend::PostgresChange::Kind::gap;
      sockets[i]->at(0)->feed->push(gap);
    }
  }
  settle();
  for (auto& d : devices) passAndWait(*d);
  settle();

  std::map<std::string, std::string> onServer;
  {
    std::lock_guard guard(server_.mutex);
    EXPECT_EQ(server_.rows.size(), newest.size()) << "each clip stored once";
    for (const auto& [id, envelope] : server_.rows) {
      // Opened with the key all three devices were given. The server holds sealed rows, so this
      // also shows that the newest edit arrived readable.
      onServer[id] = envelope.open(sync_core::CryptoBox(fixedKey(4))).summary.value_or("");
    }
  }
  std::map<std::string, std::string> expected;
  // Ids are compared in lower case on all three sides, so a difference in spelling between a store
  // and the server does not count as a different clip.
  for (const auto& [id, summary] : newest) expected[text::toLower(id)] = summary;
  EXPECT_EQ(onServer, expected);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    std::map<std::string, std::string> local;
    for (const auto& asset : devices[i]->store()->allAssets()) local[asset.id().toLowerString()] = asset.insights.summary;
    EXPECT_EQ(local, expected) << "device " << i;
    EXPECT_EQ(skippedRows(*devices[i]), 0);
  }
}

}  // namespace
}  // namespace vantorel::app

namespace vantorel::app {
namespace {

// A coordinator destroyed while a realtime pull waits for the GUI thread, which no longer runs
// posted work, ends without hanging.
TEST_F(SyncCoordinatorTest, DestroyingTheCoordinatorDuringARealtimePullDoesNotHang) {
  auto realtime = std::make_shared<FakeRealtime>();
  Device b(server_, scratch_.path() / "b", exec_);
  b.keys.set(fixedKey(1));
  b.account.realtime = realtime;
  std::atomic<bool> pulled{false};
  // Runs when the pull reaches the server, and so marks the moment from which the realtime thread
  // is busy with it.
  server_.onPull = [&] { pulled = true; };
  b.coordinator->startIfPossible(b.account, b.keys, nullptr);
  ASSERT_TRUE(waitFor([&] { return realtime->at(0) != nullptr && !realtime->events().empty(); }));
  realtime->at(0)->feed->push(backend::PostgresChange{});
  for (int i = 0; i < 2000 && !pulled; ++i) {
    exec_.runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(pulled.load());
  // From here nothing drains the GUI thread's queue: the pull's last step stays queued.
  for (int i = 0; i < 4000 && exec_.pendingCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(exec_.pendingCount(), 0u);
  // The destructor has to end the realtime work without that queued step being run. Were it to
  // wait for the step, this line would hang, as the thread that could run it is the one waiting.
  // The reset in ~Device then finds nothing left to do.
  b.coordinator.reset();
}

// The proxy worker the coordinator makes for the application reports the pass's and the HLS
// queue's warnings to the crash-reporting client (which sends only once the person consents).
TEST(MacCatalogSyncCoordinatorDefaults, ItsOwnProxyWorkerReportsWarnings) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("defaults.json"));
  // makeProxyWorker is left unset, so the coordinator makes the worker itself, as it does in the
  // application. The other tests replace it and would not notice a missing callback.
  MacCatalogSyncCoordinator::Services s;
  s.defaults = &defaults;
  s.catalogDatabaseFile = std::filesystem::path(dir.path().toStdString()) / "catalog.sqlite3";
  s.engineLines = [](const std::string&) {};
  MacCatalogSyncCoordinator coordinator(std::move(s));
  // The cast gives null for any other kind of worker, and the assertion then stops before its
  // services are read.
  auto* worker = dynamic_cast<MacProxyWorker*>(&coordinator.proxyWorker());
  ASSERT_TRUE(worker);
  // Just the presence of the callback is checked. It is not called, so the test sends no report.
  EXPECT_TRUE(worker->passServices().captureWarning);
}

}  // namespace
}  // namespace vantorel::app
