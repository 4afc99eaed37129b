// Three devices of one account, each with its own catalog file, cursor files, keychain and
// coordinator, over the hosted tables' stand-in on real PostgreSQL and its realtime service:
// row changes reach the other devices as the database's own change notices. Run through
// with_postgres.sh (77 skips); through with_secret_service.sh as well, the first device keeps
// its catalog key in the real Secret Service.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "app/proxy/mac_proxy_settings.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_catalog_sync_coordinator.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/sync/mac_sync_key_manager.h"
#include "backend_peer.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "file_sync_test_support.h"
#include "platform/backend/realtime_client.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/text.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/keychain/secret_service_keychain.h"
#include "sync_coordinator_test_support.h"
#include "sync_core/crypto/keychain_key_store.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using testing::clip;
using vantorel::testing::BackendPeer;

const std::string kUser = "0A000000-0000-4000-8000-00000000000B";
const std::string kUserLower = "0a000000-0000-4000-8000-00000000000b";

crypto::SymmetricKey accountKey() { return testing::fixedKey(11); }

BackendPeer* sharedPeer() {
  static const auto reason = BackendPeer::unavailableReason();
  if (reason) return nullptr;
  static BackendPeer peer;
  return &peer;
}

// One machine: the coordinator with the hosted REST adapters (its defaults), the account's own
// REST client and realtime socket, and no preview or proxy work.
struct Device {
  Device(BackendPeer& peer, const fs::path& folder, ManualMainExecutor& exec,
         std::shared_ptr<keychain::Keychain> keychain)
      : folder(folder),
        keys(std::move(keychain), &exec),
        defaults(QString::fromStdString((folder / "defaults.json").string())),
        fileSync(std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(folder / "drive"),
                                                     std::make_shared<clouddrive::FolderCloudDriveAgent>()),
                 &exec),
        proxySettings(&defaults) {
    fs::create_directories(folder);
    keys.setUserId(kUser);
    MacCatalogSyncCoordinator::Services s;
    s.mainExecutor = &exec;
    s.catalogDatabaseFile = folder / "catalog.sqlite3";
    // Only a whole pass uploads; a pull that a notice starts does not.
    s.previewPasses.upload = [this](auto, auto, auto, std::stop_token) { ++passesBegun; };
    s.previewPasses.download = [](auto, auto, auto, std::stop_token) { return 0; };
    s.defaults = &defaults;
    s.makeProxyWorker = [] { return std::make_unique<testing::CountingProxyWorker>(); };
    s.printLine = [this](const std::string& line) {
      std::lock_guard guard(lock);
      lines.push_back(line);
    };
    s.engineLines = [this](const std::string& line) {
      std::lock_guard guard(lock);
      lines.push_back(line);
    };
    coordinator = std::make_unique<MacCatalogSyncCoordinator>(std::move(s));
    QObject::connect(coordinator.get(), &MacCatalogSyncCoordinator::isSyncingChanged, [this] {
      if (coordinator->isSyncing()) return;
      // Read as the run ends: a pull that the pass's own notice starts next clears the error as it
      // begins, perhaps before the test looks. Runs never overlap, so a pass began since the last
      // pass ended exactly when this run was a pass.
      const int begun = passesBegun;
      if (begun != lastPassEnd.begun) lastPassEnd = {begun, coordinator->lastError()};
    });
    const std::string token = peer.tokenFor(kUserLower);
    backend::RealtimeClient::Options options;
    options.endpoint = peer.realtime().endpoint();
    options.reconnectBackoff = {std::chrono::milliseconds(100)};
    account.userId = kUser;
    account.rest = peer.clientFor(kUserLower);
    account.realtime = std::make_shared<backend::RealtimeClient>(
        peer.url(), peer.publishableKey(), [token] { return std::optional<std::string>(token); }, options);
    account.refreshSession = [](std::stop_token) {};
    account.sessionEmail = [] { return std::optional<std::string>(); };
  }
  ~Device() { coordinator.reset(); }

  std::shared_ptr<catalogkit::CatalogStore> store() {
    return std::make_shared<catalogkit::CatalogStore>(folder / "catalog.sqlite3");
  }
  std::map<std::string, std::string> summaries() {
    std::map<std::string, std::string> out;
    for (const auto& asset : store()->allAssets()) out[asset.id().toLowerString()] = asset.insights.summary;
    return out;
  }
  int skippedRows() {
    std::lock_guard guard(lock);
    int n = 0;
    for (const auto& line : lines) n += line.find("undecryptable row skipped") != std::string::npos;
    return n;
  }

  fs::path folder;
  MacSyncKeyManager keys;
  UserDefaults defaults;
  MacFileSyncManager fileSync;
  MacProxySettings proxySettings;
  std::unique_ptr<MacCatalogSyncCoordinator> coordinator;
  SyncAccount account;
  std::mutex lock;
  std::vector<std::string> lines;
  // Whole passes begun (on the pass's thread), and how the last one ended: the count at its end
  // and its error.
  std::atomic<int> passesBegun = 0;
  struct PassEnd {
    int begun = 0;
    std::optional<QString> error;
  };
  PassEnd lastPassEnd;
};

class ThreeDevicesOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = sharedPeer();
    if (!peer_) GTEST_SKIP() << *BackendPeer::unavailableReason();
    peer_->reset();
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return exec_.runUntil(done, limit);
  }
  // Runs one whole pass of `d` and returns its error. A pass asked for while a pull holds the
  // coordinator is not run, so it is asked for again until one begun after this call has ended.
  std::optional<QString> passAndWait(Device& d) {
    const int begunBefore = d.passesBegun;
    const bool done = waitFor([&] {
      if (d.lastPassEnd.begun > begunBefore) return true;
      if (!d.coordinator->isSyncing()) d.coordinator->runSyncPass(d.account, d.keys, &d.fileSync, &d.proxySettings, false);
      return false;
    });
    exec_.runPending();
    if (!done) {
      ADD_FAILURE() << "the pass did not end";
      return std::nullopt;
    }
    return d.lastPassEnd.error;
  }

  testing::ScratchFolder scratch_;
  ManualMainExecutor exec_;
  MainExecutor::MainThreadScope mainThread_;
  BackendPeer* peer_ = nullptr;
};

// Seeded edits of two clips from three devices, dropped sockets and lost push replies: each
// device hears the others' rows through the database's notices (a rejoin runs a catch-up
// pull), a push whose reply was lost is sent again and stored once, and at the end the server
// and every catalog hold the newest edit of each clip.
TEST_F(ThreeDevicesOnPostgres, InterleavedEditsEndWithTheNewestRowsEverywhere) {
  const auto seed = static_cast<unsigned>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::cout << "[three devices on PostgreSQL] seed " << seed << std::endl;
  std::mt19937 random(seed);

  const bool secretService = std::getenv("VANTOREL_SECRET_SERVICE") != nullptr;
  std::vector<std::unique_ptr<Device>> devices;
  for (const char* name : {"a", "b", "c"}) {
    std::shared_ptr<keychain::Keychain> keychain = std::make_shared<keychain::MemoryKeychain>();
    if (secretService && devices.empty()) keychain = std::make_shared<keychain::SecretServiceKeychain>();
    devices.push_back(std::make_unique<Device>(*peer_, scratch_.path() / name, exec_, keychain));
    devices.back()->keys.set(accountKey());
  }
  if (secretService) {
    // The first device's key lives in the keyring, where a new store finds it.
    const auto stored = sync_core::KeychainKeyStore(kUser, std::make_shared<keychain::SecretServiceKeychain>()).load();
    ASSERT_TRUE(stored && *stored == accountKey());
  }
  for (auto& d : devices) d->coordinator->startIfPossible(d->account, d->keys, nullptr);
  ASSERT_TRUE(waitFor([&] { return peer_->realtime().joinedChannelCount() == 3; })) << "every device joins its channel";

  const std::vector<std::string> clips = {"7a9619ff-8b86-4011-b42d-00c04fc964aa", "8a9619ff-8b86-4011-b42d-00c04fc964ab"};
  std::map<std::string, std::string> newest;
  std::int64_t indexed = 1700000000000;
  int lostReplies = 0;
  // Lets every notice arrive and every pull it starts end.
  const auto settle = [&] {
    for (int round = 0; round < 3; ++round) {
      exec_.runUntil([] { return false; }, std::chrono::milliseconds(150));
      for (auto& d : devices) waitFor([&] { return !d->coordinator->isSyncing(); });
    }
  };

  for (int step = 0; step < 16; ++step) {
    const std::size_t who = random() % devices.size();
    Device& d = *devices[who];
    if (random() % 4 == 0) {
      // Every socket drops at once; the changes of this step are not heard until each rejoins.
      peer_->realtime().dropConnections();
    }
    const std::string& id = clips[random() % clips.size()];
    const std::string summary = "edit " + std::to_string(step) + " by " + std::to_string(who);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a later change time than any before
    auto edited = clip(id, summary, ++indexed);
    for (const auto& asset : d.store()->allAssets()) {
      if (asset.id() == edited.id()) edited.url = asset.url;  // the row as this device has it
    }
    d.store()->upsert(edited);
    newest[id] = summary;
    if (random() % 4 == 0) {
      peer_->loseReplies("POST", "/rest/v1/catalog_records", 1);
      ++lostReplies;
      EXPECT_TRUE(passAndWait(d).has_value()) << "a push without its answer is not a success";
    }
    const auto error = passAndWait(d);  // after a lost answer, sent again
    EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
    settle();
  }
  ASSERT_TRUE(waitFor([&] { return peer_->realtime().joinedChannelCount() == 3; })) << "every socket rejoined";
  settle();
  std::cout << "[three devices on PostgreSQL] " << lostReplies << " lost replies, "
            << peer_->realtime().sentChangeCount() << " change notices" << std::endl;

  std::map<std::string, std::string> expected;
  for (const auto& [id, summary] : newest) expected[text::toLower(id)] = summary;
  // The notices alone brought every device up to date.
  for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i]->summaries(), expected) << "device " << i;
  const auto count = peer_->sql("SELECT count(*) FROM public.catalog_records");
  ASSERT_EQ(count.size(), 1u);
  EXPECT_EQ(count[0][0].value_or(""), std::to_string(newest.size())) << "each clip stored once";

  // A fresh device of the account pulls exactly the newest rows from the server.
  Device fresh(*peer_, scratch_.path() / "fresh", exec_, std::make_shared<keychain::MemoryKeychain>());
  fresh.keys.set(accountKey());
  EXPECT_FALSE(passAndWait(fresh).has_value());
  EXPECT_EQ(fresh.summaries(), expected);
  for (auto& d : devices) EXPECT_EQ(d->skippedRows(), 0);
  fresh.coordinator->stopRealtime();
  for (auto& d : devices) d->coordinator->stopRealtime();
}

}  // namespace
}  // namespace vantorel::app
