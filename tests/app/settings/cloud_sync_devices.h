/*
 * Puts a real card, coordinator, key manager and file sync behind one object, so a test can drive
 * the card as a user would and read the results from the parts beneath it. The backends made here
 * hold the Server by reference, so it must outlive the device. The coordinator and the card call
 * back through a captured this, so the object must stay where it was built. Log lines go through a
 * mutex, while the pass counter and copied texts are plain fields.
 */
#pragma once

// Devices for the cloud sync card's tests: each one its own catalog folder, in-memory keychain,
// user defaults, cloud-drive folder, proxy settings, sync coordinator (over one shared
// in-memory server) and card, all on the application's main thread.

#include <QString>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/proxy/mac_proxy_settings.h"
#include "app/settings/cloud_sync_card_model.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/icloud_file_backend.h"
#include "app/sync/mac_catalog_sync_coordinator.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/sync/mac_sync_key_manager.h"
#include "platform/clouddrive/cloud_drive_agent.h"
#include "platform/clouddrive/cloud_drive_container.h"
#include "platform/keychain/memory_keychain.h"
#include "player/wait_for.h"
#include "sync_coordinator_test_support.h"

namespace vantorel::app::testing {

// Holds upper-case letters, so a test that lower-cases it gets a different string and can show
// that the two forms still match.
inline const std::string kCardUser = "0A000000-0000-4000-8000-00000000000B";

struct CardDevice {
  CardDevice(Server& server, const std::filesystem::path& folder,
             std::shared_ptr<passkeys::PasskeyAuthenticator> passkeys = nullptr)
      : folder(folder),
        keychain(std::make_shared<keychain::MemoryKeychain>()),
        keys(keychain, &QtMainExecutor::shared()),
        defaults(QString::fromStdString((folder / "defaults.json").string())),
        fileSync(std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(folder / "drive"),
                                                     std::make_shared<clouddrive::FolderCloudDriveAgent>()),
                 &QtMainExecutor::shared()),
        proxySettings(&defaults) {
    // The coordinator's catalog file lies in this folder, so the folder must exist before the
    // coordinator is built.
    std::filesystem::create_directories(folder);
    keys.setUserId(kCardUser);
    MacCatalogSyncCoordinator::Services s;
    s.mainExecutor = &QtMainExecutor::shared();
    s.catalogDatabaseFile = folder / "catalog.sqlite3";
    // Each call makes a new backend over the same server and ignores the account, which is how
    // devices come to share data.
    s.catalogBackend = [&server](const SyncAccount&, const std::string&) { return std::make_shared<ServerBackend>(server); };
    s.memoryBackend = [&server](const SyncAccount&, const std::string&) {
      return std::make_shared<MemoryServerBackend>(server);
    };
    s.previewPasses.upload = [](auto, auto, auto, std::stop_token) {};
    s.previewPasses.download = [](auto, auto, auto, std::stop_token) { return 0; };
    s.defaults = &defaults;
    // The coordinator owns the worker, so the device keeps only its shared counters; both pointers
    // stay null until this factory is first called.
    s.makeProxyWorker = [this] {
      auto worker = std::make_unique<CountingProxyWorker>();
      proxyPasses = worker->passes_;
      lastProxyForce = worker->lastForce_;
      return worker;
    };
    s.printLine = [this](const std::string& line) { note(line); };
    s.engineLines = [this](const std::string& line) { note(line); };
    coordinator = std::make_unique<MacCatalogSyncCoordinator>(std::move(s));
    // Counts only the change back to idle, so a pass that starts and ends adds one, not two.
    QObject::connect(coordinator.get(), &MacCatalogSyncCoordinator::isSyncingChanged, [this] {
      if (!coordinator->isSyncing()) ++finishedPasses;
    });
    account.userId = kCardUser;
    account.refreshSession = [](std::stop_token) {};
    account.sessionEmail = [] { return std::optional<std::string>("editor@example.com"); };

    CloudSyncCardModel::Environment env;
    env.keys = &keys;
    env.sync = coordinator.get();
    env.fileSync = &fileSync;
    env.proxySettings = &proxySettings;
    env.account = [this] { return account; };
    env.userId = [this] { return account.userId; };
    env.passkeys = std::move(passkeys);
    env.defaults = &defaults;
    env.copyText = [this](const QString& text) { copied.push_back(text); };
    card = std::make_unique<CloudSyncCardModel>(std::move(env));
  }
  // The card and coordinator go before what their threads use.
  ~CardDevice() {
    card.reset();
    // Left to reverse declaration order, lines, lock and account would be destroyed before the
    // coordinator, whose callbacks reach note().
    coordinator.reset();
  }

  void note(const std::string& line) {
    std::lock_guard guard(lock);
    lines.push_back(line);
  }
  // Returns a copy and leaves the log as it is, so a second call gives the same lines again.
  std::vector<std::string> takeLines() {
    std::lock_guard guard(lock);
    return lines;
  }
  // Types the passphrase into the open sheet and presses its button; waits for the flow.
  bool submit(const QString& passphrase) {
    // True means only that the flow ended within the wait, not that it worked: a wrong passphrase
    // also gives true, so callers check errorText().
    card->setPassphrase(passphrase);
    card->submit();
    return waitFor([&] { return !card->busy(); });
  }

  std::filesystem::path folder;
  std::shared_ptr<keychain::MemoryKeychain> keychain;
  MacSyncKeyManager keys;
  UserDefaults defaults;
  MacFileSyncManager fileSync;
  MacProxySettings proxySettings;
  std::unique_ptr<MacCatalogSyncCoordinator> coordinator;
  std::unique_ptr<CloudSyncCardModel> card;
  SyncAccount account;
  std::shared_ptr<int> proxyPasses;
  std::shared_ptr<bool> lastProxyForce;
  int finishedPasses = 0;
  std::vector<QString> copied;
  std::mutex lock;
  std::vector<std::string> lines;  // guarded by lock
};

}  // namespace vantorel::app::testing
