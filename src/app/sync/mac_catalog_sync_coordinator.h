#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/proxy/proxy_pass_seams.h"
#include "app/sync/preview_file_passes.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/backend/realtime_channel.h"
#include "platform/backend/rest_client.h"
#include "platform/foundation/secret_bytes.h"
#include "sync_core/sync/catalog_sync_engine.h"
#include "sync_core/sync/memory_block_sync.h"
#include "sync_core/sync/memory_block_sync_engine.h"
#include "sync_core/sync/sync_lines.h"

namespace vantorel {
class MainExecutor;
}

namespace vantorel::app {

class AuthManager;
class MacFileSyncManager;
class MacProxySettings;
class MacSyncKeyManager;
class PasskeyKeyVault;
class UserDefaults;

// The key flows' own failures; what() is the sentence shown to the person.
class MacCatalogSyncError : public std::runtime_error {
 public:
  enum class Code {
    noEscrow,
    escrowExists,
    escrowConflict,
    // A key from elsewhere (a passkey) that is not the one the account's rows and backup are
    // sealed with: installing it would leave this device and the others unable to read each
    // other's rows.
    keyMismatch,
  };
  explicit MacCatalogSyncError(Code code);
  Code code() const { return code_; }
  bool operator==(const MacCatalogSyncError& other) const { return code_ == other.code_; }

 private:
  Code code_;
};

// The signed-in account as sync uses it: the id as published (upper-case UUID text), the
// account's REST client and realtime service, a session refresh and the session's e-mail.
struct SyncAccount {
  std::optional<std::string> userId;
  std::shared_ptr<const backend::RestClient> rest;
  std::shared_ptr<backend::RealtimeChannels> realtime;
  std::function<void(std::stop_token)> refreshSession;          // throws on failure
  std::function<std::optional<std::string>()> sessionEmail;    // without waiting
  ProxyPassAccount proxyAccount;

  // Over the account manager's hosted-backend client (one realtime client per client).
  static SyncAccount of(const AuthManager& auth);
};

// The application's one owner of catalog synchronisation: it assembles the sync core's
// engines afresh for every pass, pull and key flow, runs them in a fixed order with the
// preview-frame passes, publishes progress and errors, and starts the proxy worker after each
// pass. Lives on the GUI thread; the engines' blocking work runs on worker threads, which touch
// the coordinator only through posts to the GUI thread.
class MacCatalogSyncCoordinator final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
  Q_PROPERTY(QVariant lastError READ lastErrorValue NOTIFY lastErrorChanged)
  Q_PROPERTY(qint64 syncGeneration READ syncGeneration NOTIFY syncGenerationChanged)
  Q_PROPERTY(QVariant lastSyncSummary READ lastSyncSummaryValue NOTIFY lastSyncSummaryChanged)

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Runs `work` on the GUI thread after `delay`; the returned action cancels it.
  using Schedule = std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> work)>;
  using Lines = std::function<void(const std::string&)>;

  struct PreviewPasses {
    std::function<void(std::shared_ptr<catalogkit::CatalogSyncAdapter>, PreviewFileServices, std::filesystem::path,
                       std::stop_token)>
        upload;
    std::function<int(std::shared_ptr<catalogkit::CatalogSyncAdapter>, PreviewFileServices, std::filesystem::path,
                      std::stop_token)>
        download;
  };

  struct Services {
    MainExecutor* mainExecutor = nullptr;  // QtMainExecutor::shared() when empty
    std::filesystem::path catalogDatabaseFile;  // ~/Vantorel/VideoCatalog/catalog.sqlite3 when empty
    catalogkit::CatalogStore::Options catalogOptions;
    // The hosted tables of an account (lower-cased id); the REST adapters when empty.
    std::function<std::shared_ptr<sync_core::SyncBackend>(const SyncAccount&, const std::string&)> catalogBackend;
    std::function<std::shared_ptr<sync_core::MemoryBlockSyncBackend>(const SyncAccount&, const std::string&)>
        memoryBackend;
    std::function<bool(const std::exception&)> isMissingMemoryTable;  // the REST adapter's rule when empty
    PreviewPasses previewPasses;  // PreviewFilePasses when empty
    UserDefaults* defaults = nullptr;  // the standard store when empty
    std::function<std::unique_ptr<ProxyPassRunner>()> makeProxyWorker;  // a MacProxyWorker when empty
    Clock clock;        // steady_clock::now when empty
    Schedule schedule;  // a single-shot timer when empty
    Lines printLine;    // standard output when empty
    sync_core::SyncLineSink engineLines;  // the engines' lines; standard output when empty
    // This computer's trust files (checkpoint floors, standing regressions) of each account;
    // the machine's folder (CollectionTrustStore::forAccount) when empty.
    std::filesystem::path trustFolder;
  };

  static constexpr std::chrono::milliseconds kPushDelay{5000};
  static constexpr std::chrono::milliseconds kPushMaxPostpone{30000};

  // `lastError` after a pass found the cloud copy older than its checkpoint or this computer's
  // floor (the details go to the log). It stays, through later passes and restarts, while the
  // regression stands on this computer, and goes when a pass verifies the cloud copy again or
  // the account signs out or changes (accountChanged).
  static constexpr const char* kCatalogRegressionText =
      "The cloud copy of your catalog is older than one this computer has already seen, so clips or changes may "
      "be missing from it; this computer did not accept it as up to date.";
  static constexpr const char* kMemoryRegressionText =
      "The cloud copy of the director's memory is older than one this computer has already seen, so notes or "
      "changes may be missing from it; this computer did not accept it as up to date.";

  MacCatalogSyncCoordinator();
  explicit MacCatalogSyncCoordinator(Services services, QObject* parent = nullptr);
  // Stops the realtime loop and any running pass, joining their threads.
  ~MacCatalogSyncCoordinator() override;

  bool isSyncing() const { return isSyncing_; }
  const std::optional<QString>& lastError() const { return lastError_; }
  std::int64_t syncGeneration() const { return syncGeneration_; }
  const std::optional<QString>& lastSyncSummary() const { return lastSyncSummary_; }
  ProxyPassRunner& proxyWorker() { return *proxyWorker_; }

  // --- Passes. None throws; the outcome shows in the published fields.
  void runSyncPass(const SyncAccount& auth, MacSyncKeyManager& keys, MacFileSyncManager* fileSync,
                   MacProxySettings* proxySettings, bool force);
  void startIfPossible(const SyncAccount& auth, MacSyncKeyManager& keys, MacFileSyncManager* fileSync);
  void schedulePush(const SyncAccount& auth, MacSyncKeyManager& keys, MacFileSyncManager* fileSync,
                    MacProxySettings* proxySettings);
  void runProxyPass(const SyncAccount& auth, MacSyncKeyManager& keys, bool force);
  void stopRealtime();
  // The signed-in account is now `userId` (none: signed out): a freshness regression sentence
  // shown for another account goes.
  void accountChanged(const std::optional<std::string>& userId);
  // Turns sync off here: realtime left, both cursor files rewound, the key removed. A running
  // pass or pull is cancelled first and the rest happens once it has ended (`done`, if given,
  // runs then).
  void disableSync(MacSyncKeyManager& keys, std::function<void()> done = {});

  // The same for the application's account manager.
  void runSyncPass(const AuthManager& auth, MacSyncKeyManager& keys, MacFileSyncManager* fileSync,
                   MacProxySettings* proxySettings, bool force) {
    runSyncPass(SyncAccount::of(auth), keys, fileSync, proxySettings, force);
  }
  void startIfPossible(const AuthManager& auth, MacSyncKeyManager& keys, MacFileSyncManager* fileSync) {
    startIfPossible(SyncAccount::of(auth), keys, fileSync);
  }
  void schedulePush(const AuthManager& auth, MacSyncKeyManager& keys, MacFileSyncManager* fileSync,
                    MacProxySettings* proxySettings) {
    schedulePush(SyncAccount::of(auth), keys, fileSync, proxySettings);
  }

  // --- Key set-up and recovery. Each returns at once and answers `done` on the GUI thread.
  template <typename T>
  using Outcome = std::variant<T, std::exception_ptr>;
  struct Done {
    // Recovery with a passphrase: the escrow was of the older derivation and is now written
    // again in the current one, under the same passphrase.
    bool escrowRewrapped = false;
  };
  void enableWithPasskey(const SyncAccount& auth, MacSyncKeyManager& keys, PasskeyKeyVault& vault,
                         std::function<void(Outcome<std::optional<bool>>)> done);
  void recoverWithPasskey(const SyncAccount& auth, MacSyncKeyManager& keys, PasskeyKeyVault& vault,
                          std::function<void(Outcome<Done>)> done);
  void enableWithPassphrase(const SecretBytes& passphrase, const SyncAccount& auth, MacSyncKeyManager& keys,
                            std::function<void(Outcome<Done>)> done);
  void finishEnable(const SecretBytes& passphrase, bool mintedFresh, const SyncAccount& auth,
                    MacSyncKeyManager& keys, std::function<void(Outcome<Done>)> done);
  void updateEscrow(const SecretBytes& passphrase, const SyncAccount& auth, MacSyncKeyManager& keys,
                    std::function<void(Outcome<Done>)> done);
  void recoverWithPassphrase(const SecretBytes& passphrase, const SyncAccount& auth, MacSyncKeyManager& keys,
                             std::function<void(Outcome<Done>)> done);
  static std::string passkeyAccountLabel(const SyncAccount& auth);

  // --- Locations beside the catalog database.
  std::filesystem::path syncStateFileURL(const std::string& accountId) const;
  std::filesystem::path memorySyncStateFileURL(const std::string& accountId) const;
  std::filesystem::path previewsDirectoryURL() const;

  static bool isRowLevelSecurityDenial(const std::exception& error);
  static bool isCancellationError(std::exception_ptr error);

 signals:
  void isSyncingChanged();
  void lastErrorChanged();
  void syncGenerationChanged();
  void lastSyncSummaryChanged();

 private:
  struct CatalogEngine {
    std::shared_ptr<sync_core::CatalogSyncEngine> engine;
    std::shared_ptr<catalogkit::CatalogSyncAdapter> adapter;
  };
  struct PassInput;
  struct Flow;

  // Both build on the calling (worker) thread; none without an account or an openable catalog.
  // A freshness regression an engine reports is logged and becomes `lastError` on the GUI thread.
  std::optional<CatalogEngine> makeCatalogEngine(const sync_core::CryptoBox& box, const SyncAccount& auth);
  std::shared_ptr<sync_core::MemoryBlockSyncEngine> makeMemoryEngine(const sync_core::CryptoBox& box,
                                                                     const SyncAccount& auth);
  void reportRegression(const std::string& logLine, const char* sentence, const std::string& accountId);
  // The sentence of a freshness regression that stands on this computer for the account (the
  // catalog's first); none when none stands. Reads the account's trust file: a worker's call.
  std::optional<QString> standingRegression(const std::string& accountId) const;
  std::shared_ptr<sync_core::CollectionTrustStore> trustFor(const std::string& accountId) const;
  // On the GUI thread: `lastError` shows the standing regression of the account, or, with none,
  // no longer a regression sentence.
  void showStandingRegression(std::optional<QString> sentence, const std::string& accountId);
  sync_core::SyncResult syncCatalogWithRetry(sync_core::CatalogSyncEngine& engine, const SyncAccount& auth,
                                             std::stop_token stop) const;
  void runPassBody(PassInput input, std::stop_token stop);
  // A pull for a realtime notice, on the realtime thread; returns when it has ended.
  void realtimePull(const SyncAccount& auth, QPointer<MacSyncKeyManager> keys, std::stop_token stop);
  void realtimeLoop(SyncAccount auth, std::string id, std::function<void()> previousLeave, std::stop_token stop);
  std::optional<PreviewFileServices> previewServicesNow(const SyncAccount& auth, const MacSyncKeyManager* keys);
  void finishRun(bool stopped, std::optional<SyncAccount> proxyAccount, bool force);
  void completeDisable(MacSyncKeyManager* keys);
  void resetCursorFiles(const std::string& accountId, bool memoryToo) const;
  void discardKey(MacSyncKeyManager& keys) const;
  // The key from elsewhere must be the account's: it opens one of the account's rows, else it
  // matches the backup's key check. Throws keyMismatch; the backends' failures pass on.
  void checkAccountKey(const SyncAccount& auth, const crypto::SymmetricKey& key,
                       const std::optional<sync_core::CryptoBox::EscrowBlob>& escrow) const;
  std::shared_ptr<sync_core::SyncBackend> catalogBackendFor(const SyncAccount& auth) const;

  template <typename T>
  void runFlow(std::function<T(std::stop_token)> body, std::function<void(Outcome<T>)> done);
  // Runs `work` on the GUI thread and waits for it (worker threads only).
  template <typename F>
  auto onMain(F work, std::stop_token stop) -> decltype(work());
  void post(std::function<void()> work);

  void setIsSyncing(bool value);
  void setLastError(std::optional<QString> text);
  void setLastSyncSummary(std::optional<QString> text);
  void raiseSyncGeneration();
  QVariant lastErrorValue() const { return lastError_ ? QVariant(*lastError_) : QVariant(); }
  QVariant lastSyncSummaryValue() const { return lastSyncSummary_ ? QVariant(*lastSyncSummary_) : QVariant(); }
  void printLine(const std::string& line) const;

  Services services_;
  MainExecutor* executor_;
  std::filesystem::path catalogFile_;

  // --- GUI-thread state.
  bool isSyncing_ = false;
  std::optional<QString> lastError_;
  std::optional<std::string> regressionAccount_;  // the account whose regression `lastError_` shows
  std::int64_t syncGeneration_ = 0;
  std::optional<QString> lastSyncSummary_;
  // A pass or pull holds this from its first check to its end (building its engine included),
  // so a second one returns at once; isSyncing shows it once the engine exists.
  bool busy_ = false;
  std::stop_source runStop_;  // of the running pass or pull
  // disableSync waiting for the running pass or pull to end.
  std::optional<std::pair<QPointer<MacSyncKeyManager>, std::function<void()>>> pendingDisable_;
  std::function<void()> realtimeUnsubscribe_;
  // The current realtime feed, and whether a notice came while a pass held busy_: the pass may
  // have pulled before the change it announces, so its end hands the notice back to the feed.
  std::weak_ptr<backend::ChangeFeed> realtimeFeed_;
  bool realtimeOwed_ = false;
  // A delayed push whose time came while a pass or pull held busy_: that pass may have read the
  // local changes before the one the push was for, so its end runs one more pass.
  bool pushOwed_ = false;
  std::optional<std::chrono::steady_clock::time_point> pendingPushSince_;
  struct PendingPush {
    std::function<void()> cancel;
    std::shared_ptr<bool> cancelled;
  };
  std::optional<PendingPush> pendingPushTask_;
  QPointer<MacFileSyncManager> storedFileSync_;
  QPointer<MacProxySettings> storedProxySettings_;
  std::optional<SyncAccount> storedAuth_;
  QPointer<MacSyncKeyManager> storedKeys_;
  std::unique_ptr<ProxyPassRunner> proxyWorker_;

  // Threads: the realtime loop (one current, cancelled ones kept until they end) and the
  // workers of passes and flows, all joined by the destructor. Guarded by threadsLock_.
  struct Worker {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  // Starts `body` on a thread of its own; threads that have finished are joined here.
  std::stop_source spawn(std::function<void(std::stop_token)> body);
  std::mutex threadsLock_;
  std::vector<Worker> threads_;
  std::stop_source realtimeStop_;
  // Tells posts that arrive after the destructor began to do nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vantorel::app
