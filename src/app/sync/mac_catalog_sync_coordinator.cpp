/*
 * Keeps the local catalog and memory blocks in step with the hosted backend, and sets up, recovers
 * or discards the key they are encrypted with. Work starts from a direct call, a debounced push or
 * a realtime notice; blocking parts run on worker threads, which hand results back through the
 * main executor. The busy_ flag admits one pass or pull at a time, and what comes due meanwhile is
 * noted as owed and started by finishRun. Turning sync off waits for the running pass to end
 * before cursors and key go. The key flows share one pattern: a worker body, short visits to the
 * GUI thread for the key manager, and one outcome callback.
 */
#include "app/sync/mac_catalog_sync_coordinator.h"

#include <QTimer>

#include <condition_variable>
#include <iostream>
#include <map>

#include "app/account/auth_manager.h"
#include "app/account/passkey_key_vault.h"
#include "app/backend/supabase_catalog_sync_backend.h"
#include "app/backend/supabase_memory_block_sync_backend.h"
#include "app/pipeline/catalog_database_url.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/icloud_proxy_container.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/sync/mac_sync_key_manager.h"
#include "catalogkit/sync/catalog_sync_adapter.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/realtime_client.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/secret_bytes.h"
#include "platform/foundation/text.h"
#include "sync_core/collections/collection_trust_store.h"
#include "sync_core/crypto/keychain_key_store.h"
#include "sync_core/sync/file_sync_state_store.h"
#include "sync_core/sync/memory_block_sync_engine.h"

namespace vantorel::app {

namespace {

// The switch has no default, so a compiler can warn when a new code lacks a sentence. The return
// after it serves a value outside the enumeration.
const char* describe(MacCatalogSyncError::Code code) {
  switch (code) {
    case MacCatalogSyncError::Code::noEscrow: return "No recovery backup found. Enable sync on your other device first.";
    case MacCatalogSyncError::Code::escrowExists:
      return "This account already has sync set up on another device. Enter your recovery passphrase to connect.";
    case MacCatalogSyncError::Code::escrowConflict:
      return "Another device changed the recovery passphrase at the same time. Your new passphrase was NOT saved — "
             "the other device's passphrase is active.";
    case MacCatalogSyncError::Code::keyMismatch:
      return "This passkey's key doesn't match the key your other devices sync with, so it wasn't used. Connect with "
             "your recovery passphrase instead.";
  }
  return "Sync set-up failed.";
}


// Takes an exception_ptr so that a catch-all handler can use it for whatever was thrown. The
// AuthError handler stands before the general one because the first handler that matches wins.
std::string describeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const backend::AuthError& e) {
    // The session ended under the pass (no stored session, or a refresh the server refused):
    // the account is signed out, and only signing in again helps.
    if (e.code() == backend::AuthError::Code::sessionMissing || e.isRefreshRefused()) {
      return "You were signed out. Sign in again to keep syncing.";
    }
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// One realtime client per hosted-backend client: it keeps one socket for all channels.
std::shared_ptr<backend::RealtimeChannels> realtimeFor(const std::shared_ptr<backend::AuthClient>& supabase) {
  static std::mutex lock;
  static std::map<const backend::AuthClient*, std::pair<std::weak_ptr<backend::AuthClient>,
                                                       std::shared_ptr<backend::RealtimeClient>>> clients;
  std::lock_guard guard(lock);
  // Entries of dead clients go before the lookup. The map is keyed by address, and a new client
  // may be allocated where an old one lay; without the sweep it would be given the old client's
  // socket and token source.
  for (auto it = clients.begin(); it != clients.end();) {
    it = it->second.first.expired() ? clients.erase(it) : std::next(it);
  }
  auto& entry = clients[supabase.get()];
  if (!entry.second) {
    // The token callback holds the client weakly. A strong pointer would let the map keep the
    // client alive through its own entry, and the sweep above would never find it expired.
    std::weak_ptr<backend::AuthClient> weak = supabase;
    entry = {supabase, std::make_shared<backend::RealtimeClient>(
                           supabase->projectURL(), supabase->publishableKey(),
                           [weak]() -> std::optional<std::string> {
                             const auto client = weak.lock();
                             if (!client) return std::nullopt;
                             // A session that cannot be read gives no token instead of an
                             // exception, so the realtime client's code never sees one from here.
                             try {
                               return client->session().accessToken;
                             } catch (const std::exception&) {
                               return std::nullopt;
                             }
                           })};
  }
  return entry.second;
}

// What a worker waits for from the GUI thread: the value, the failure, or a post that was
// dropped (the executor or the coordinator is gone).
template <typename T>
struct MainReply {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool ready = false;
  // A void reply stores a bool in place of a value, so the same structure serves both kinds of
  // work.
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  // The first answer wins and later ones are ignored. That lets DropGuard call this
  // unconditionally from its destructor: after a real answer its cancellation changes nothing.
  void finish(std::function<void(MainReply&)> fill) {
    std::lock_guard guard(mutex);
    if (ready) return;
    fill(*this);
    ready = true;
    changed.notify_all();
  }
};

// Fails the reply when the closure holding it is destroyed without having run.
template <typename T>
struct DropGuard {
  // Closures share one guard through a shared_ptr, since std::function needs copyable captures.
  // The reply fails only when the last copy of the closure is gone, so a copy made on the way to
  // the executor does not end the wait early.
  explicit DropGuard(std::shared_ptr<MainReply<T>> r) : reply(std::move(r)) {}
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
  std::shared_ptr<MainReply<T>> reply;
  ~DropGuard() {
    if (reply) reply->finish([](MainReply<T>& r) { r.error = std::make_exception_ptr(CancellationError()); });
  }
};

// Blocks until the reply is filled or a stop is requested. The wait returns the predicate's value,
// so a reply that is already there is delivered even when a stop was requested as well; only an
// unfilled one ends in CancellationError.
template <typename T>
T waitReply(MainReply<T>& reply, std::stop_token stop) {
  std::unique_lock guard(reply.mutex);
  if (!reply.changed.wait(guard, stop, [&] { return reply.ready; })) throw CancellationError();
  if (reply.error) std::rethrow_exception(reply.error);
  // The value is moved out, so a reply can be waited for only once.
  if constexpr (!std::is_void_v<T>) return std::move(*reply.value);
}

}  // namespace

MacCatalogSyncError::MacCatalogSyncError(Code code) : std::runtime_error(describe(code)), code_(code) {}

// Takes a snapshot of the account, so that workers need not touch the AuthManager. Without a
// hosted-backend client, rest, realtime and the two callbacks stay empty, and users of the
// snapshot must test for that.
SyncAccount SyncAccount::of(const AuthManager& auth) {
  SyncAccount account;
  if (auth.userId()) account.userId = auth.userId()->toStdString();
  const auto supabase = auth.supabase();
  account.proxyAccount = ProxyPassAccount::of(auth);
  if (!supabase) return account;
  account.rest = backend::restClientFor(supabase);
  account.realtime = realtimeFor(supabase);
  // The callback owns the client, so it works for as long as a pass keeps its copy of the account,
  // even after a sign-out elsewhere has released it.
  account.refreshSession = [supabase](std::stop_token stop) { (void)supabase->refreshSession(stop); };
  // An empty address counts as none, so callers see either a usable label or nothing.
  account.sessionEmail = [supabase]() -> std::optional<std::string> {
    const auto session = supabase->currentSession();
    if (!session || !session->user.email || session->user.email->empty()) return std::nullopt;
    return session->user.email;
  };
  return account;
}

// --- Construction.

MacCatalogSyncCoordinator::MacCatalogSyncCoordinator() : MacCatalogSyncCoordinator(Services{}) {}

// Every service left empty gets its production default here, so later code calls clock, schedule,
// engineLines and isMissingMemoryTable without testing them. Tests or other callers replace single
// services and keep the rest.
MacCatalogSyncCoordinator::MacCatalogSyncCoordinator(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  executor_ = services_.mainExecutor ? services_.mainExecutor : &QtMainExecutor::shared();
  catalogFile_ = services_.catalogDatabaseFile.empty() ? catalogDatabaseURL() : services_.catalogDatabaseFile;
  if (!services_.clock) services_.clock = [] { return std::chrono::steady_clock::now(); };
  if (!services_.schedule) {
    services_.schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      auto* timer = new QTimer(this);
      timer->setSingleShot(true);
      QObject::connect(timer, &QTimer::timeout, this, [timer, work] {
        timer->deleteLater();
        work();
      });
      timer->start(delay);
      // The cancel function may be called long after the timer fired and deleted itself. The
      // QPointer is null by then, and the call does nothing.
      QPointer<QTimer> guard(timer);
      return std::function<void()>([guard] {
        if (guard) {
          guard->stop();
          guard->deleteLater();
        }
      });
    };
  }
  if (!services_.engineLines) services_.engineLines = sync_core::standardOutputLines();
  if (!services_.isMissingMemoryTable) services_.isMissingMemoryTable = SupabaseMemoryBlockSyncBackend::isMissingTableError;
  if (services_.makeProxyWorker) {
    proxyWorker_ = services_.makeProxyWorker();
  } else {
    // The proxy pass and its HLS queue report their warnings once the person has consented.
    MacProxyWorker::Services worker;
    worker.crashReporting = consentedCrashReporting();
    proxyWorker_ = std::make_unique<MacProxyWorker>(std::move(worker));
  }
}

// The order matters. Dropping alive_ first turns closures still queued on the executor into
// no-ops, then the stop requests wake workers that wait in waitReply. Only then are the threads
// joined: they use this object through a bare pointer, so none may outlive it.
MacCatalogSyncCoordinator::~MacCatalogSyncCoordinator() {
  alive_.reset();
  realtimeStop_.request_stop();
  runStop_.request_stop();
  if (pendingPushTask_ && pendingPushTask_->cancel) pendingPushTask_->cancel();
  std::vector<Worker> workers;
  {
    // The list is swapped out under the lock and joined outside it, so that no lock is held during
    // a join that may take as long as a network call.
    std::lock_guard guard(threadsLock_);
    workers.swap(threads_);
  }
  for (auto& worker : workers) worker.thread.request_stop();
  workers.clear();  // joins
  if (realtimeUnsubscribe_) realtimeUnsubscribe_();
}

// Runs the body on its own thread and returns the stop source for it. Threads that have ended are
// swept out at the next spawn; erasing one joins it, which is brief because the flag is the last
// thing its body sets. The body must catch its own exceptions, since one that leaves a thread ends
// the process.
std::stop_source MacCatalogSyncCoordinator::spawn(std::function<void(std::stop_token)> body) {
  std::lock_guard guard(threadsLock_);
  std::erase_if(threads_, [](const Worker& w) { return w.finished->load(); });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Worker{finished, std::jthread([body = std::move(body), finished](std::stop_token stop) {
                              body(stop);
                              finished->store(true);
                            })});
  return threads_.back().thread.get_stop_source();
}

// Queues work for the GUI thread and does not wait. Work is dropped when alive_ is gone, which is
// what allows closures passed here to capture a bare this. It also means that nothing may depend
// on the work having run.
void MacCatalogSyncCoordinator::post(std::function<void()> work) {
  executor_->post([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
    if (!alive.expired()) work();
  });
}

template <typename F>
auto MacCatalogSyncCoordinator::onMain(F work, std::stop_token stop) -> decltype(work()) {
  using T = decltype(work());
  // Lets a worker run a function on the GUI thread and have its result. An exception thrown by the
  // work is carried over and thrown again in the worker. The worker gets CancellationError when
  // the stop comes first or when the work is dropped unrun.
  auto reply = std::make_shared<MainReply<T>>();
  executor_->post([alive = std::weak_ptr<int>(alive_), guard = std::make_shared<DropGuard<T>>(reply),
                   work = std::move(work)]() mutable {
    // Returning without an answer is enough: destroying the closure releases the guard, and the
    // guard fails the reply.
    if (alive.expired()) return;
    auto r = guard->reply;
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        r->finish([](MainReply<T>& x) { x.value = true; });
      } else {
        auto value = work();
        r->finish([&](MainReply<T>& x) { x.value = std::move(value); });
      }
    } catch (...) {
      r->finish([e = std::current_exception()](MainReply<T>& x) { x.error = e; });
    }
  });
  return waitReply(*reply, stop);
}

template <typename T>
void MacCatalogSyncCoordinator::runFlow(std::function<T(std::stop_token)> body,
                                        std::function<void(Outcome<T>)> done) {
  // The frame of all key flows: the body blocks on a worker, then done is called on the GUI thread
  // with either the value or the exception. When the coordinator is destroyed first, done is not
  // called at all.
  spawn([this, body = std::move(body), done = std::move(done)](std::stop_token stop) {
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value = body(stop);
    } catch (...) {
      error = std::current_exception();
    }
    post([done, value = std::move(value), error]() mutable {
      if (error) return done(error);
      done(std::move(*value));
    });
  });
}

// --- Published fields.

void MacCatalogSyncCoordinator::setIsSyncing(bool value) {
  // The signal is sent only on a real change, so a pass may set the same state repeatedly without
  // making listeners redraw. The two setters below keep the same rule.
  if (isSyncing_ == value) return;
  isSyncing_ = value;
  emit isSyncingChanged();
}

void MacCatalogSyncCoordinator::setLastError(std::optional<QString> text) {
  if (lastError_ == text) return;
  lastError_ = std::move(text);
  emit lastErrorChanged();
}

void MacCatalogSyncCoordinator::setLastSyncSummary(std::optional<QString> text) {
  if (lastSyncSummary_ == text) return;
  lastSyncSummary_ = std::move(text);
  emit lastSyncSummaryChanged();
}

// Unlike the setters above, this signals every time: the number itself means nothing beyond having
// changed, and listeners read the catalog again when it does.
void MacCatalogSyncCoordinator::raiseSyncGeneration() {
  ++syncGeneration_;
  emit syncGenerationChanged();
}

void MacCatalogSyncCoordinator::printLine(const std::string& line) const {
  if (services_.printLine) {
    services_.printLine(line);
  } else {
    std::cout << line << std::endl;
  }
}

// --- Locations.

std::filesystem::path MacCatalogSyncCoordinator::syncStateFileURL(const std::string& accountId) const {
  // The state lies beside the catalog file, one file per account: for account "a1b2" it is
  // sync_state_a1b2.json. Callers pass the lower-cased id; mixed case would give a second file
  // with cursors of its own on a case-sensitive file system.
  return catalogFile_.parent_path() / ("sync_state_" + accountId + ".json");
}

// The memory stream has its own cursors, apart from the catalog's, so that one stream can fail or
// start over without moving the other.
std::filesystem::path MacCatalogSyncCoordinator::memorySyncStateFileURL(const std::string& accountId) const {
  return catalogFile_.parent_path() / ("memory_sync_state_" + accountId + ".json");
}

std::filesystem::path MacCatalogSyncCoordinator::previewsDirectoryURL() const {
  return catalogFile_.parent_path() / "Previews";
}

// --- Error rules.

bool MacCatalogSyncCoordinator::isRowLevelSecurityDenial(const std::exception& error) {
  // The denial is recognised by its text, since the error may come from different layers. The text
  // is lower-cased first, so the needles must be written in lower case too. 42501 is PostgreSQL's
  // code for insufficient privilege.
  const std::string text = text::asciiLowercased(backend::errorReflection(error) + " " + error.what());
  for (const char* needle : {"42501", "row-level security", "row level security", "permission denied for table"}) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Tells a cancelled transfer from a real failure, so that callers can end quietly. Callers also
// look at the stop token, because a stop may surface as some other error.
bool MacCatalogSyncCoordinator::isCancellationError(std::exception_ptr error) {
  // Our HTTP layer ends a cancelled transfer with CancellationError too.
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// --- Engines.

std::shared_ptr<sync_core::SyncBackend> MacCatalogSyncCoordinator::catalogBackendFor(const SyncAccount& auth) const {
  // The account must have a user id: it is read unchecked, so callers test it first. Lower-casing
  // here and in the engines gives one spelling of the id in rows, filters and file names.
  const std::string id = text::asciiLowercased(*auth.userId);
  if (services_.catalogBackend) return services_.catalogBackend(auth, id);
  return std::make_shared<SupabaseCatalogSyncBackend>(auth.rest, id, services_.engineLines);
}

// The engines call this on a worker in the middle of a pass. Hence only the line is printed at
// once, and the published fields are set through post. The account is kept with the sentence so
// that accountChanged can remove it for somebody else.
void MacCatalogSyncCoordinator::reportRegression(const std::string& logLine, const char* sentence,
                                                 const std::string& accountId) {
  printLine(logLine);
  post([this, sentence, accountId] {
    setLastError(QString::fromUtf8(sentence));
    regressionAccount_ = accountId;
  });
}

std::shared_ptr<sync_core::CollectionTrustStore> MacCatalogSyncCoordinator::trustFor(const std::string& accountId) const {
  if (!services_.trustFolder.empty()) return sync_core::CollectionTrustStore::inFolder(services_.trustFolder, accountId);
  return sync_core::CollectionTrustStore::forAccount(accountId);
}

// Reads the account's trust store, so the answer survives a restart of the pass. When both streams
// have a standing regression, the catalog's sentence is the one shown.
std::optional<QString> MacCatalogSyncCoordinator::standingRegression(const std::string& accountId) const {
  const auto floors = trustFor(accountId);
  using Stream = sync_core::SyncCheckpoint::Stream;
  if (sync_core::CheckpointPass::regressionStands(floors, Stream::catalog)) return QString::fromUtf8(kCatalogRegressionText);
  if (sync_core::CheckpointPass::regressionStands(floors, Stream::memory)) return QString::fromUtf8(kMemoryRegressionText);
  return std::nullopt;
}

void MacCatalogSyncCoordinator::showStandingRegression(std::optional<QString> sentence, const std::string& accountId) {
  if (sentence) {
    setLastError(std::move(sentence));
    regressionAccount_ = accountId;
    return;
  }
  // Only the two regression sentences are cleared. Any other error, such as the failure of a sync
  // that has just ended, stays for the person to read.
  if (lastError_ == QString::fromUtf8(kCatalogRegressionText) || lastError_ == QString::fromUtf8(kMemoryRegressionText)) {
    setLastError(std::nullopt);
  }
  regressionAccount_.reset();
}

void MacCatalogSyncCoordinator::accountChanged(const std::optional<std::string>& userId) {
  if (!regressionAccount_) return;
  // regressionAccount_ holds a lower-cased id, so the new one is lowered before the comparison:
  // "AB12" after "ab12" is the same account and the warning stays. A sign-out, with no id, removes
  // it.
  if (userId && text::asciiLowercased(*userId) == *regressionAccount_) return;
  showStandingRegression(std::nullopt, *regressionAccount_);
}

// Opens the catalog anew for each engine, so passes share no store object and meet only in the
// files. The result is empty without a user or when the catalog cannot be opened; callers must
// then end their pass or flow themselves.
std::optional<MacCatalogSyncCoordinator::CatalogEngine> MacCatalogSyncCoordinator::makeCatalogEngine(
    const sync_core::CryptoBox& box, const SyncAccount& auth) {
  if (!auth.userId) return std::nullopt;
  const std::string id = text::asciiLowercased(*auth.userId);
  std::shared_ptr<catalogkit::CatalogStore> store;
  try {
    store = std::make_shared<catalogkit::CatalogStore>(catalogFile_, std::make_shared<Logger>(),
                                                       services_.catalogOptions);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto adapter = std::make_shared<catalogkit::CatalogSyncAdapter>(store);
  auto state = std::make_shared<sync_core::FileSyncStateStore>(syncStateFileURL(id));
  auto engine = std::make_shared<sync_core::CatalogSyncEngine>(
      box, id, 1, catalogBackendFor(auth), adapter, state, 200, 50,
      [this](const std::string& recordId, bool recoverable) {
        printLine("[MacSync] undecryptable row skipped id=" + recordId + " recoverable=" + (recoverable ? "true" : "false"));
      },
      services_.engineLines,
      [this, id](const std::string& text) {
        reportRegression("[MacSync] catalog freshness regression: " + text, kCatalogRegressionText, id);
      },
      trustFor(id));
  return CatalogEngine{engine, adapter};
}

// The counterpart of makeCatalogEngine for memory blocks, with a separate state file but the same
// trust store, which keeps the streams apart by name. A null result means that the pass simply
// goes on without memory blocks.
std::shared_ptr<sync_core::MemoryBlockSyncEngine> MacCatalogSyncCoordinator::makeMemoryEngine(
    const sync_core::CryptoBox& box, const SyncAccount& auth) {
  if (!auth.userId) return nullptr;
  const std::string id = text::asciiLowercased(*auth.userId);
  std::shared_ptr<catalogkit::CatalogStore> store;
  try {
    store = std::make_shared<catalogkit::CatalogStore>(catalogFile_, std::make_shared<Logger>(),
                                                       services_.catalogOptions);
  } catch (const std::exception&) {
    return nullptr;
  }
  std::shared_ptr<sync_core::MemoryBlockSyncBackend> backend =
      services_.memoryBackend ? services_.memoryBackend(auth, id)
                              : std::make_shared<SupabaseMemoryBlockSyncBackend>(auth.rest, id);
  return std::make_shared<sync_core::MemoryBlockSyncEngine>(
      box, id, 1, backend, std::make_shared<catalogkit::MemoryBlockSyncAdapter>(store),
      std::make_shared<sync_core::FileSyncStateStore>(memorySyncStateFileURL(id)), 100, 20,
      [this](const std::string& label, bool recoverable) {
        printLine("[MemorySync] undecryptable row skipped label=" + label + " recoverable=" +
                  (recoverable ? "true" : "false"));
      },
      services_.engineLines,
      [this, id](const std::string& text) {
        reportRegression("[MemorySync] memory freshness regression: " + text, kMemoryRegressionText, id);
      },
      trustFor(id));
}

// Syncs at most twice. Only a row-level security denial is worth a second try, since an outdated
// session token can cause it; any other error, and any failure of the second try, goes to the
// caller.
sync_core::SyncResult MacCatalogSyncCoordinator::syncCatalogWithRetry(sync_core::CatalogSyncEngine& engine,
                                                                      const SyncAccount& auth,
                                                                      std::stop_token stop) const {
  try {
    return engine.sync();
  } catch (const std::exception& error) {
    if (!isRowLevelSecurityDenial(error)) throw;
    printLine("[MacSync] sync denied by row-level security (42501); refreshing the session and retrying once");
  }
  try {
    if (auth.refreshSession) auth.refreshSession(stop);
  } catch (...) {
    // The retry decides; a refresh that failed leaves the old token, which may still do.
  }
  // The catch above also swallows a cancellation of the refresh, so the stop is checked here
  // before a second sync begins.
  throwIfCancelled(stop);
  return engine.sync();
}

// --- One pass.

struct MacCatalogSyncCoordinator::PassInput {
  // What a pass needs from the GUI thread, collected there before the worker starts. The key's box
  // is a copy, so the pass keeps working with one key even if the key manager's changes; the
  // manager itself is held weakly because it may go away meanwhile.
  SyncAccount auth;
  sync_core::CryptoBox box;
  QPointer<MacSyncKeyManager> keys;
  std::optional<PreviewFileServices> previews;
  bool force = false;
};

void MacCatalogSyncCoordinator::runSyncPass(const SyncAccount& auth, MacSyncKeyManager& keys,
                                            MacFileSyncManager* fileSync, MacProxySettings* proxySettings,
                                            bool force) {
  // The account, keys and helpers are stored even when no pass can start, so that an owed pass
  // uses the newest ones. A null fileSync or proxySettings means "as before" and does not clear
  // the stored one.
  storedAuth_ = auth;
  storedKeys_ = &keys;
  if (fileSync) storedFileSync_ = fileSync;
  if (proxySettings) storedProxySettings_ = proxySettings;
  // A call during a pass is dropped, not queued. A caller that must not lose it sets pushOwed_
  // instead, as the debounced push does.
  if (busy_) return;
  if (!keys.cryptoBox()) return;
  if (!auth.userId) return;
  // Set only after every early return, because from here on the worker is responsible for clearing
  // it. A return after this line without finishRun would block all later passes.
  busy_ = true;
  PassInput input{auth, *keys.cryptoBox(), &keys, previewServicesNow(auth, &keys), force};
  // The stop source is kept so that disableSync and the destructor can end this pass.
  runStop_ = spawn([this, input = std::move(input)](std::stop_token stop) mutable { runPassBody(std::move(input), stop); });
}

std::optional<PreviewFileServices> MacCatalogSyncCoordinator::previewServicesNow(const SyncAccount& auth,
                                                                                const MacSyncKeyManager* keys) {
  // Without a file sync manager there is nowhere to fetch previews from, and the pass skips both
  // preview steps. Runs on the GUI thread, where the key manager and the file sync manager live.
  if (!storedFileSync_) return std::nullopt;
  std::optional<QString> userId;
  if (auth.userId) userId = QString::fromStdString(*auth.userId);
  UserDefaults& defaults = services_.defaults ? *services_.defaults : UserDefaults::standard();
  return storedFileSync_->previewFileServices(userId, keys ? keys->cryptoBox() : std::nullopt, defaults);
}

void MacCatalogSyncCoordinator::runPassBody(PassInput input, std::stop_token stop) {
  // One pass in fixed order: upload previews, sync the catalog, sync memory blocks, download
  // previews. Only a catalog failure ends the pass early and is shown; the other steps are extras
  // whose failures leave the catalog's result standing.
  auto engine = makeCatalogEngine(input.box, input.auth);
  if (!engine) {
    // The syncing flag has not been raised yet, so only busy_ has to be cleared. A request to turn
    // sync off that arrived meanwhile was waiting for this pass and must be completed here.
    post([this] {
      busy_ = false;
      if (pendingDisable_) completeDisable(pendingDisable_->first);
    });
    return;
  }
  // A regression that stands stays on the card through the pass; the pass may verify it away.
  const std::string accountId = text::asciiLowercased(*input.auth.userId);
  post([this, standing = standingRegression(accountId), accountId]() mutable {
    setIsSyncing(true);
    if (!standing) setLastError(std::nullopt);
    showStandingRegression(std::move(standing), accountId);
  });
  const PreviewPasses passes = services_.previewPasses;
  const auto previews = previewsDirectoryURL();
  try {
    if (input.previews) {
      if (passes.upload) {
        passes.upload(engine->adapter, *input.previews, previews, stop);
      } else {
        PreviewFilePasses(PreviewFileCatalog::of(engine->adapter), *input.previews, previews).uploadPreviewFiles(stop);
      }
    }
    throwIfCancelled(stop);
  } catch (...) {
  }
  sync_core::SyncResult result;
  try {
    // The upload step swallowed every exception, a cancellation included, so the stop is checked
    // again before the sync.
    throwIfCancelled(stop);
    result = syncCatalogWithRetry(*engine->engine, input.auth, stop);
    throwIfCancelled(stop);
  } catch (...) {
    const auto error = std::current_exception();
    const bool cancelled = isCancellationError(error) || stop.stop_requested();
    const std::string text = describeError(error);
    // A cancelled pass ends without a message. The stop flag is passed separately from it: after
    // an ordinary failure, or a cancellation nobody requested, the proxy pass still runs.
    post([this, cancelled, stopped = stop.stop_requested(), text, auth = input.auth, force = input.force] {
      if (!cancelled) setLastError(QString::fromStdString(text));
      finishRun(stopped, auth, force);
    });
    return;
  }
  // Counts catalog records only: 3 pushed and 5 pulled give an up arrow with 3 and a down arrow
  // with 5. Memory blocks and previews are left out.
  post([this, result] {
    setLastSyncSummary(QString::fromUtf8("\u2191") + QString::number(result.pushed) + QString::fromUtf8(" \u2193") +
                       QString::number(result.pulled));
  });
  if (auto memory = makeMemoryEngine(input.box, input.auth)) {
    try {
      (void)memory->sync();
    } catch (const std::exception& error) {
      // A server without the table is an expected state and gets its own line. Either way the
      // error is only printed, never put in lastError_.
      if (services_.isMissingMemoryTable(error)) {
        printLine("[MemorySync] memory_blocks table missing on the server (migration 029 not applied) — skipping this pass");
      } else {
        printLine(std::string("[MemorySync] pass failed (skipped, catalog sync unaffected): ") +
                  backend::errorReflection(error));
      }
    }
  }
  int restored = 0;
  try {
    throwIfCancelled(stop);
    // The file-sync manager may have been handed in since the pass began.
    auto services = onMain([this, auth = input.auth, keys = input.keys] { return previewServicesNow(auth, keys.data()); },
                           stop);
    if (services) {
      restored = passes.download ? passes.download(engine->adapter, *services, previews, stop)
                                 : PreviewFilePasses(PreviewFileCatalog::of(engine->adapter), *services, previews)
                                       .downloadPreviewFiles(stop);
    }
  } catch (...) {
  }
  const bool cancelled = stop.stop_requested();
  // The regression state is read again on the worker, after both engines have run, because the
  // pass may have raised or settled one. A change is announced even for a stopped pass, since the
  // pulled rows are already in the catalog.
  post([this, changed = result.pulled > 0 || restored > 0, cancelled, auth = input.auth, force = input.force,
        standing = standingRegression(accountId), accountId]() mutable {
    showStandingRegression(std::move(standing), accountId);
    if (changed) raiseSyncGeneration();
    finishRun(cancelled, auth, force);
  });
}

void MacCatalogSyncCoordinator::finishRun(bool stopped, std::optional<SyncAccount> proxyAccount, bool force) {
  // The single end of every pass and pull that raised the syncing flag. busy_ must fall before
  // anything below starts, because runSyncPass turns back while it is set.
  setIsSyncing(false);
  busy_ = false;
  // Turning sync off goes before all owed work. The owed flags are cleared too, or the next pass
  // after sync is enabled again would start with leftovers.
  if (pendingDisable_) {
    realtimeOwed_ = false;
    pushOwed_ = false;
    completeDisable(pendingDisable_->first);
    return;
  }
  if (pushOwed_) {
    pushOwed_ = false;
    // A pass that was asked to stop does not start its successor; the owed push is dropped with
    // it. After a realtime pull, runStop_ is that pull's own source, so the same test works for
    // both.
    if (!runStop_.stop_requested() && storedAuth_ && storedKeys_) {
      // The owed pass pulls as well: a notice that came meanwhile is served by it.
      realtimeOwed_ = false;
      printLine("[SyncCoordinator] a push came due during a pass: one more pass after it");
      runSyncPass(*storedAuth_, *storedKeys_, nullptr, nullptr, false);
    }
  }
  if (realtimeOwed_) {
    realtimeOwed_ = false;
    // An empty change is put into the feed to wake realtimeLoop, which treats any item as a reason
    // to pull. The feed is held weakly: once the loop has ended, there is nobody left to serve the
    // notice.
    if (auto feed = realtimeFeed_.lock()) feed->push(backend::PostgresChange{});
  }
  // A pass stopped on request (sync turned off, the coordinator going) starts no proxy pass.
  if (proxyAccount && !stopped && storedKeys_) runProxyPass(*proxyAccount, *storedKeys_, force);
}

// --- Proxy pass.

void MacCatalogSyncCoordinator::runProxyPass(const SyncAccount& auth, MacSyncKeyManager& keys, bool force) {
  // Both helpers are needed: the manager gives the container, the settings give the configuration.
  // Until both have been handed in, passes end without proxy work.
  if (!storedFileSync_ || !storedProxySettings_) return;
  QPointer<MacSyncKeyManager> keysRef(&keys);
  QPointer<MacCatalogSyncCoordinator> self(this);
  // The callback may come long after this call, so it checks that the coordinator and the keys
  // still exist. Changes made by the proxy pass go through the debounce, so several close together
  // cause one push. The account is the one this pass was started with.
  proxyWorker_->setOnDidChange([self, auth, keysRef] {
    if (!self) return;
    self->raiseSyncGeneration();
    if (keysRef) self->schedulePush(auth, *keysRef, nullptr, nullptr);
  });
  ProxyFileSync fileSync{std::make_shared<ICloudProxyContainer>(storedFileSync_->icloudBackend())};
  proxyWorker_->runPass(auth.proxyAccount, keys.cryptoBox(), fileSync, storedProxySettings_->config(), force);
}

// --- Debounced push.

void MacCatalogSyncCoordinator::schedulePush(const SyncAccount& auth, MacSyncKeyManager& keys,
                                             MacFileSyncManager* fileSync, MacProxySettings* proxySettings) {
  // A debounce with a cap. Each call restarts the kPushDelay timer, but once the first unserved
  // call is kPushMaxPostpone old, the timer already set is left to run. Steady edits therefore
  // delay a push by less than the two periods together, plus any wait for a running pass.
  if (!keys.hasKey()) return;
  storedAuth_ = auth;
  storedKeys_ = &keys;
  if (fileSync) storedFileSync_ = fileSync;
  if (proxySettings) storedProxySettings_ = proxySettings;
  const auto now = services_.clock();
  if (pendingPushSince_ && now - *pendingPushSince_ >= kPushMaxPostpone && pendingPushTask_ &&
      !*pendingPushTask_->cancelled) {
    return;
  }
  if (!pendingPushSince_) pendingPushSince_ = now;
  // The old timer is called off twice over: the flag silences its callback even when the scheduler
  // gave no cancel function or had already queued the callback.
  if (pendingPushTask_) {
    *pendingPushTask_->cancelled = true;
    if (pendingPushTask_->cancel) pendingPushTask_->cancel();
  }
  auto cancelled = std::make_shared<bool>(false);
  QPointer<MacCatalogSyncCoordinator> self(this);
  QPointer<MacSyncKeyManager> keysRef(&keys);
  auto cancel = services_.schedule(kPushDelay, [self, cancelled, auth, keysRef] {
    if (*cancelled || !self) return;
    // The postponement is counted anew from the next request, whether this one leads to a pass now
    // or is only noted as owed.
    self->pendingPushSince_.reset();
    if (!keysRef) return;
    // runSyncPass would drop the request while a pass runs, so it is left for finishRun, which
    // starts one further pass however many requests came due.
    if (self->busy_) {
      self->storedAuth_ = auth;
      self->storedKeys_ = keysRef;
      self->pushOwed_ = true;
      return;
    }
    self->runSyncPass(auth, *keysRef, nullptr, nullptr, false);
  });
  pendingPushTask_ = PendingPush{std::move(cancel), cancelled};
}

// --- Realtime.

void MacCatalogSyncCoordinator::startIfPossible(const SyncAccount& auth, MacSyncKeyManager& keys,
                                                MacFileSyncManager* fileSync) {
  // Replaces the current realtime loop by a new one. Without a user or a key it returns before
  // touching the running loop. It may be called repeatedly, for instance after each key flow.
  if (fileSync) storedFileSync_ = fileSync;
  if (!auth.userId) return;
  const std::string id = text::asciiLowercased(*auth.userId);
  if (!keys.cryptoBox()) return;
  storedKeys_ = &keys;
  // The old channel is not left here, where it could block the GUI thread; its leave function
  // travels to the new worker, which calls it first.
  auto previous = std::move(realtimeUnsubscribe_);
  realtimeUnsubscribe_ = nullptr;
  realtimeStop_.request_stop();
  if (!auth.realtime) return;
  realtimeStop_ = spawn([this, auth, id, previous = std::move(previous)](std::stop_token stop) {
    realtimeLoop(auth, id, previous, stop);
  });
}

void MacCatalogSyncCoordinator::realtimeLoop(SyncAccount auth, std::string id, std::function<void()> previousLeave,
                                             std::stop_token stop) {
  // The old channel is left before the new one is joined.
  if (previousLeave) previousLeave();
  // Checked only after the old channel was left. The leave function was handed to this worker
  // alone, so it must be used even when this loop has itself been replaced already.
  if (stop.stop_requested()) return;
  std::shared_ptr<backend::RealtimeChannel> channel;
  std::shared_ptr<backend::ChangeFeed> feed;
  try {
    // The channel reports inserts, updates and deletes, narrowed to the rows of this user. The id
    // must be in the same lower-case form as in the rows, or the filter would match nothing.
    channel = auth.realtime->channel("catalog-" + id);
    feed = channel->postgresChanges({"*", "public", "catalog_records", "user_id=eq." + id});
  } catch (...) {
    return;
  }
  // The leave function outlives this loop in realtimeUnsubscribe_. Holding the channel weakly lets
  // the channel go with the loop, and a late call then does nothing.
  std::weak_ptr<backend::RealtimeChannel> weak = channel;
  const std::function<void()> leave = [weak] {
    if (auto c = weak.lock()) c->unsubscribe();
  };
  // Posted before the join, so that the channel can be left while subscribe still blocks. The test
  // runs on the GUI thread, where stopRealtime runs as well: either that finds the leave function
  // stored, or the stop is seen here and the channel is left at once.
  post([this, leave, stop, weakFeed = std::weak_ptr<backend::ChangeFeed>(feed)] {
    if (!stop.stop_requested()) {
      realtimeUnsubscribe_ = leave;
      realtimeFeed_ = weakFeed;
    } else {
      leave();
    }
  });
  try {
    channel->subscribe(stop);
  } catch (...) {
    // Not reported; the feed may still deliver once the socket comes back.
  }
  QPointer<MacSyncKeyManager> keys = storedKeys_;
  try {
    // Every item is a reason to pull: a change, or a gap after the socket was joined again
    // (changes made while it was down were never delivered).
    while (auto notice = feed->pull(stop)) {
      if (stop.stop_requested()) break;
      // The key manager is asked for anew for each notice, since startIfPossible or a pass may
      // have stored another one since.
      keys = onMain([this] { return storedKeys_; }, stop);
      realtimePull(auth, keys, stop);
    }
  } catch (...) {
  }
}

void MacCatalogSyncCoordinator::realtimePull(const SyncAccount& auth, QPointer<MacSyncKeyManager> keys,
                                             std::stop_token stop) {
  // Answers one notice with a pull: nothing is pushed, memory blocks are not touched and no proxy
  // pass follows. It takes part in the same busy_ scheme as a full pass.
  std::optional<PassInput> input;
  // The pull has its own stop source, which becomes runStop_. disableSync can thus end this pull
  // by itself, while the loop's token ends the pull and the loop.
  std::stop_source own;
  try {
    input = onMain(
        [this, auth, keys, own]() -> std::optional<PassInput> {
          // Testing and claiming busy_ happen in one closure on the GUI thread, so no pass can
          // slip in between. When one is running, the notice becomes owed; several notices during
          // a pass lead to one pull after it.
          if (busy_) {
            if (!realtimeOwed_) printLine("[SyncCoordinator] change notice during a pass: one more pull after it");
            realtimeOwed_ = true;
            return std::nullopt;
          }
          if (!keys || !keys->cryptoBox() || !auth.userId) return std::nullopt;
          busy_ = true;
          runStop_ = own;
          return PassInput{auth, *keys->cryptoBox(), keys, previewServicesNow(auth, keys.data()), false};
        },
        stop);
  } catch (...) {
    return;
  }
  if (!input) return;
  // Passes a stop of the loop on to the pull. It also works when that stop has come already: the
  // callback then runs as it is constructed.
  std::stop_callback forward(stop, [own]() mutable { own.request_stop(); });
  const std::stop_token pullStop = own.get_token();
  auto engine = makeCatalogEngine(input->box, input->auth);
  if (!engine) {
    post([this] {
      busy_ = false;
      if (pendingDisable_) completeDisable(pendingDisable_->first);
    });
    return;
  }
  const std::string accountId = text::asciiLowercased(*input->auth.userId);
  post([this, standing = standingRegression(accountId), accountId]() mutable {
    setIsSyncing(true);
    if (!standing) setLastError(std::nullopt);
    showStandingRegression(std::move(standing), accountId);
  });
  std::int64_t pulled = 0;
  try {
    pulled = engine->engine->pull();
    // A pull that was asked to stop ends as cancelled even when it finished, so no preview
    // download starts after it.
    throwIfCancelled(pullStop);
  } catch (...) {
    const auto error = std::current_exception();
    const bool cancelled = isCancellationError(error) || pullStop.stop_requested();
    const std::string text = describeError(error);
    post([this, cancelled, text] {
      if (!cancelled) setLastError(QString::fromStdString(text));
      // Passing true for stopped and no account keeps the proxy pass from starting. A push that
      // came due during the pull is still served, because finishRun decides on that by runStop_.
      finishRun(true, std::nullopt, false);
    });
    return;
  }
  int restored = 0;
  if (input->previews) {
    try {
      // A failed preview download costs only the previews: restored stays 0, and the pull still
      // counts as a success.
      const auto& passes = services_.previewPasses;
      restored = passes.download ? passes.download(engine->adapter, *input->previews, previewsDirectoryURL(), pullStop)
                                 : PreviewFilePasses(PreviewFileCatalog::of(engine->adapter), *input->previews,
                                                     previewsDirectoryURL())
                                       .downloadPreviewFiles(pullStop);
    } catch (...) {
    }
  }
  // Waits, so that the next notice finds this pull ended.
  try {
    onMain(
        [this, changed = pulled > 0 || restored > 0] {
          if (changed) raiseSyncGeneration();
          finishRun(true, std::nullopt, false);
        },
        stop);
  } catch (...) {
  }
}

void MacCatalogSyncCoordinator::stopRealtime() {
  // The stored function is moved out and the fields are cleared first, so a second call finds
  // nothing to leave. Clearing the feed and the owed flag keeps finishRun from waking the old loop
  // again.
  auto leave = std::move(realtimeUnsubscribe_);
  realtimeUnsubscribe_ = nullptr;
  realtimeFeed_.reset();
  realtimeOwed_ = false;
  realtimeStop_.request_stop();
  if (leave) post(leave);
}

// --- Turning sync off.

void MacCatalogSyncCoordinator::disableSync(MacSyncKeyManager& keys, std::function<void()> done) {
  // Realtime stops first, so that no new notice can start a pull between this call and the reset.
  stopRealtime();
  pendingDisable_ = std::make_pair(QPointer<MacSyncKeyManager>(&keys), std::move(done));
  if (busy_) {
    // The running pass would write its cursors after the reset: it stops first.
    runStop_.request_stop();
    return;
  }
  completeDisable(&keys);
}

void MacCatalogSyncCoordinator::completeDisable(MacSyncKeyManager* keys) {
  // The callback is moved out before pendingDisable_ is cleared and is called last. It therefore
  // sees the finished state and may itself start something new, such as enabling sync again.
  auto done = pendingDisable_ ? std::move(pendingDisable_->second) : std::function<void()>{};
  pendingDisable_.reset();
  // The account comes from the key manager and is read before the key is discarded. When the
  // manager is gone or has no user, files and key stay as they are, but the card is still cleared
  // and done is called.
  if (keys && keys->userId()) {
    resetCursorFiles(text::asciiLowercased(*keys->userId()), true);
    discardKey(*keys);
  }
  setLastError(std::nullopt);
  regressionAccount_.reset();
  setLastSyncSummary(std::nullopt);
  if (done) done();
}

// Sets the stored cursors back to zero, so the next pass considers every record again in both
// directions. No pass of the account may be running: it would write its own cursors over these at
// its end.
void MacCatalogSyncCoordinator::resetCursorFiles(const std::string& accountId, bool memoryToo) const {
  sync_core::FileSyncStateStore catalog(syncStateFileURL(accountId));
  catalog.setPushed(0);
  catalog.setHwm(0, std::nullopt);
  // A new key or none: the memory blocks must be pushed and pulled from the start as well.
  if (memoryToo) {
    sync_core::FileSyncStateStore memory(memorySyncStateFileURL(accountId));
    memory.setPushed(0, std::nullopt);
    memory.setHwm(0, std::nullopt);
  }
}

void MacCatalogSyncCoordinator::discardKey(MacSyncKeyManager& keys) const { keys.discardStoredKey(); }

// --- Key set-up and recovery.

std::string MacCatalogSyncCoordinator::passkeyAccountLabel(const SyncAccount& auth) {
  if (auth.sessionEmail) {
    if (auto email = auth.sessionEmail(); email && !email->empty()) return *email;
  }
  return "Vantorel";
}

// Throws keyMismatch when the key provably does not fit the account, using the best evidence there
// is: catalog rows first, then memory blocks, then the backup's key check. As soon as one kind has
// rows, it alone decides. An account with none of the three accepts any key.
void MacCatalogSyncCoordinator::checkAccountKey(const SyncAccount& auth, const crypto::SymmetricKey& key,
                                                const std::optional<sync_core::CryptoBox::EscrowBlob>& escrow) const {
  const sync_core::CryptoBox box(key);
  // One envelope that opens is enough, so single damaged rows do not reject a good key: of 20
  // rows, 19 may fail. The key is refused only when all of the sample fail.
  const auto opensAny = [&](const auto& envelopes) {
    for (const auto& envelope : envelopes) {
      try {
        envelope.verify(box);
        return true;
      } catch (...) {
      }
    }
    return false;
  };
  constexpr int kSample = 20;
  const auto rows = catalogBackendFor(auth)->pull(0, std::nullopt, kSample);
  if (!rows.empty()) {
    if (!opensAny(rows)) throw MacCatalogSyncError(MacCatalogSyncError::Code::keyMismatch);
    return;
  }
  const std::string id = text::asciiLowercased(*auth.userId);
  std::vector<sync_core::MemoryBlockEnvelope> blocks;
  try {
    auto memory = services_.memoryBackend ? services_.memoryBackend(auth, id)
                                          : std::make_shared<SupabaseMemoryBlockSyncBackend>(auth.rest, id);
    blocks = memory->pull(0, std::nullopt, kSample);
  } catch (const std::exception& error) {
    // A server without the memory table counts as one without blocks. Any other error goes up,
    // since an unread table proves nothing about the key.
    if (!services_.isMissingMemoryTable(error)) throw;
  }
  if (!blocks.empty()) {
    if (!opensAny(blocks)) throw MacCatalogSyncError(MacCatalogSyncError::Code::keyMismatch);
    return;
  }
  // No rows yet: the backup's key check decides; a backup of an older writer has none.
  if (escrow && box.matchesKeyCheck(*escrow) == false) throw MacCatalogSyncError(MacCatalogSyncError::Code::keyMismatch);
}

namespace {

// The vault's answer, waited for on a worker.
crypto::SymmetricKey awaitKey(const std::function<void(PasskeyKeyVault::Done)>& start,
                              const std::function<void(std::function<void()>)>& post, std::stop_token stop) {
  // Turns the vault's callback into a blocking call: the request is started on the GUI thread and
  // the worker waits. The guard is shared by the posted closure and the callback, so the wait also
  // ends when either is thrown away without an answer.
  auto reply = std::make_shared<MainReply<crypto::SymmetricKey>>();
  post([start, guard = std::make_shared<DropGuard<crypto::SymmetricKey>>(reply)] {
    start([guard](PasskeyKeyVault::KeyOutcome outcome) {
      auto r = guard->reply;
      if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        r->finish([e = *error](MainReply<crypto::SymmetricKey>& x) { x.error = e; });
      } else {
        r->finish([&](MainReply<crypto::SymmetricKey>& x) { x.value = std::get<crypto::SymmetricKey>(outcome); });
      }
    });
  });
  return waitReply(*reply, stop);
}

// Picks out the one failure after which enableWithPasskey may register a new passkey.
bool isNoCredential(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const passkeys::PasskeyError& e) {
    return e.code() == passkeys::PasskeyError::Code::noCredential;
  } catch (...) {
    return false;
  }
}

bool isVaultCancel(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PasskeyKeyVault::VaultError& e) {
    return e.code() == PasskeyKeyVault::VaultError::Code::cancelled;
  } catch (...) {
    return false;
  }
}

}  // namespace

void MacCatalogSyncCoordinator::enableWithPasskey(const SyncAccount& auth, MacSyncKeyManager& keys,
                                                  PasskeyKeyVault& vault,
                                                  std::function<void(Outcome<std::optional<bool>>)> done) {
  // The outcome tells the caller what is left to do. Nothing: a backup existed, the key fits and
  // sync has started. False: a known passkey gave the key, but there is no backup yet. True: the
  // passkey is new, and there is no backup either. In the last two cases finishEnable completes
  // the set-up.
  QPointer<MacSyncKeyManager> keysRef(&keys);
  // Held as a bare pointer, so the vault must live until done has been called.
  PasskeyKeyVault* vaultRef = &vault;
  auto postFn = [this](std::function<void()> work) { post(std::move(work)); };
  runFlow<std::optional<bool>>(
      [this, auth, keysRef, vaultRef, postFn](std::stop_token stop) -> std::optional<bool> {
        if (!auth.userId) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
        const std::string id = text::asciiLowercased(*auth.userId);
        // Read before the passkey is asked for, so a server that cannot be reached ends the flow
        // without a prompt.
        const auto escrow = catalogBackendFor(auth)->fetchEscrow();
        std::optional<crypto::SymmetricKey> key;
        std::exception_ptr failure;
        try {
          key = awaitKey([vaultRef, id](PasskeyKeyVault::Done d) { vaultRef->assertKey(id, std::move(d)); }, postFn, stop);
        } catch (...) {
          failure = std::current_exception();
        }
        if (key) {
          // The check stands before the key is stored: after a mismatch the key manager still
          // holds what it held before.
          checkAccountKey(auth, *key, escrow);
          onMain([&] {
            if (!keysRef) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
            keysRef->set(*key);
          }, stop);
          if (escrow) {
            onMain([&] {
              if (keysRef) startIfPossible(auth, *keysRef, nullptr);
            }, stop);
            return std::nullopt;
          }
          return false;
        }
        if (isVaultCancel(failure)) std::rethrow_exception(failure);
        // A new passkey only when this device has none for the account; a passkey of another
        // account, or any other refusal, is reported as it is.
        if (!isNoCredential(failure)) std::rethrow_exception(failure);
        // With a backup in place the account already has a key. A new passkey would bring a
        // different one that opens none of the existing rows.
        if (escrow) throw MacCatalogSyncError(MacCatalogSyncError::Code::escrowExists);
        const std::string label = onMain([&] { return passkeyAccountLabel(auth); }, stop);
        const auto minted = awaitKey(
            [vaultRef, id, label](PasskeyKeyVault::Done d) { vaultRef->registerKey(id, label, std::move(d)); }, postFn,
            stop);
        onMain([&] {
          if (!keysRef) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
          keysRef->set(minted);
        }, stop);
        return true;
      },
      std::move(done));
}

void MacCatalogSyncCoordinator::recoverWithPasskey(const SyncAccount& auth, MacSyncKeyManager& keys,
                                                   PasskeyKeyVault& vault, std::function<void(Outcome<Done>)> done) {
  // Like the first half of enableWithPasskey, but without registering: a device that has no
  // fitting passkey gets the vault's error. The vault is again held by a bare pointer and must
  // outlive the flow.
  QPointer<MacSyncKeyManager> keysRef(&keys);
  PasskeyKeyVault* vaultRef = &vault;
  auto postFn = [this](std::function<void()> work) { post(std::move(work)); };
  runFlow<Done>(
      [this, auth, keysRef, vaultRef, postFn](std::stop_token stop) {
        if (!auth.userId) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
        const std::string id = text::asciiLowercased(*auth.userId);
        const auto key =
            awaitKey([vaultRef, id](PasskeyKeyVault::Done d) { vaultRef->assertKey(id, std::move(d)); }, postFn, stop);
        // Read only to check the key against; nothing is written.
        checkAccountKey(auth, key, catalogBackendFor(auth)->fetchEscrow());
        onMain([&] {
          if (!keysRef) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
          keysRef->set(key);
          startIfPossible(auth, *keysRef, nullptr);
        }, stop);
        return Done{};
      },
      std::move(done));
}

void MacCatalogSyncCoordinator::enableWithPassphrase(const SecretBytes& passphrase, const SyncAccount& auth,
                                                     MacSyncKeyManager& keys, std::function<void(Outcome<Done>)> done) {
  QPointer<MacSyncKeyManager> keysRef(&keys);
  runFlow<Done>(
      [this, auth, keysRef, secret = passphrase](std::stop_token stop) {
        if (!auth.userId) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
        // An early refusal, before a key is made. It does not settle the matter, as another device
        // may write its backup between this read and claimEscrow below.
        if (catalogBackendFor(auth)->fetchEscrow()) throw MacCatalogSyncError(MacCatalogSyncError::Code::escrowExists);
        const auto box = onMain([&] {
          if (!keysRef) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
          return keysRef->generate();
        }, stop);
        auto engine = makeCatalogEngine(box, auth);
        if (!engine) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
        // The claim decides between devices that set up at the same time: only the winner keeps
        // its new key. Its cursors go back to zero, because rows counted as pushed under an
        // earlier key must be sent again under this one.
        if (engine->engine->claimEscrow(secret.view())) {
          resetCursorFiles(text::asciiLowercased(*auth.userId), true);
          onMain([&] {
            if (keysRef) startIfPossible(auth, *keysRef, nullptr);
          }, stop);
          return Done{};
        }
        // The claim was lost, so the key generated above belongs to no backup. It is discarded
        // before the error is reported, or later passes would encrypt with it.
        onMain([&] {
          if (keysRef && keysRef->userId()) discardKey(*keysRef);
        }, stop);
        throw MacCatalogSyncError(MacCatalogSyncError::Code::escrowExists);
      },
      std::move(done));
}

void MacCatalogSyncCoordinator::finishEnable(const SecretBytes& passphrase, bool mintedFresh, const SyncAccount& auth,
                                             MacSyncKeyManager& keys, std::function<void(Outcome<Done>)> done) {
  QPointer<MacSyncKeyManager> keysRef(&keys);
  // The box is copied before the worker starts, so the backup is made for the key present at the
  // call, even if the manager's key changes while the flow runs.
  const std::optional<sync_core::CryptoBox> box = keys.cryptoBox();
  runFlow<Done>(
      [this, auth, keysRef, box, mintedFresh, secret = passphrase](std::stop_token stop) {
        if (!box) throw MacSyncKeyError(MacSyncKeyError::Code::noKey);
        auto engine = makeCatalogEngine(*box, auth);
        if (!engine) throw MacSyncKeyError(MacSyncKeyError::Code::noKey);
        const auto start = [&] {
          onMain([&] {
            if (keysRef) startIfPossible(auth, *keysRef, nullptr);
          }, stop);
        };
        if (engine->engine->claimEscrow(secret.view())) {
          // Only a newly made key needs everything pushed again. The key of a known passkey may be
          // the one the rows were written with, so its cursors stay.
          if (mintedFresh) resetCursorFiles(text::asciiLowercased(*auth.userId), true);
          start();
          return Done{};
        }
        if (!mintedFresh) {
          // Another device made the backup meanwhile: the passkey's key may stay only when it
          // is the key of that backup and of the account's rows.
          try {
            checkAccountKey(auth, box->key(), catalogBackendFor(auth)->fetchEscrow());
          } catch (const MacCatalogSyncError&) {
            // Only a proven mismatch costs the device its key. Other errors, such as a failed
            // connection, pass this handler by and leave the key in place for another try.
            onMain([&] {
              if (keysRef && keysRef->userId()) discardKey(*keysRef);
            }, stop);
            throw;
          }
          start();
          return Done{};
        }
        // A new key cannot be the one in the other device's backup, so it is discarded without a
        // check.
        onMain([&] {
          if (keysRef && keysRef->userId()) discardKey(*keysRef);
        }, stop);
        throw MacCatalogSyncError(MacCatalogSyncError::Code::escrowExists);
      },
      std::move(done));
}

void MacCatalogSyncCoordinator::updateEscrow(const SecretBytes& passphrase, const SyncAccount& auth,
                                             MacSyncKeyManager& keys, std::function<void(Outcome<Done>)> done) {
  const std::optional<sync_core::CryptoBox> box = keys.cryptoBox();
  runFlow<Done>(
      [this, auth, box, secret = passphrase](std::stop_token) {
        if (!box) throw MacSyncKeyError(MacSyncKeyError::Code::noKey);
        auto engine = makeCatalogEngine(*box, auth);
        if (!engine) throw MacSyncKeyError(MacSyncKeyError::Code::noKey);
        // False means that another device's backup stands in place of this one, and the person is
        // told that the new passphrase does not apply. The key and the cursors are unchanged in
        // either case.
        if (!engine->engine->uploadEscrowVerified(secret.view())) {
          throw MacCatalogSyncError(MacCatalogSyncError::Code::escrowConflict);
        }
        return Done{};
      },
      std::move(done));
}

void MacCatalogSyncCoordinator::recoverWithPassphrase(const SecretBytes& passphrase, const SyncAccount& auth,
                                                      MacSyncKeyManager& keys, std::function<void(Outcome<Done>)> done) {
  QPointer<MacSyncKeyManager> keysRef(&keys);
  runFlow<Done>(
      [this, auth, keysRef, secret = passphrase](std::stop_token stop) {
        if (!auth.userId) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
        // Read on the worker and then handed to the key manager, so that a missing backup is
        // reported as such before the passphrase is tried.
        const auto escrow = catalogBackendFor(auth)->fetchEscrow();
        if (!escrow) throw MacCatalogSyncError(MacCatalogSyncError::Code::noEscrow);
        auto reply = std::make_shared<MainReply<void>>();
        post([keysRef, escrow = *escrow, secret, guard = std::make_shared<DropGuard<void>>(reply)] {
          // Returning unanswered drops the guard, which ends the wait below with
          // CancellationError.
          if (!keysRef) return;
          keysRef->importEscrow(escrow, secret, [guard](std::exception_ptr failure) {
            guard->reply->finish([failure](MainReply<void>& x) {
              if (failure) {
                x.error = failure;
              } else {
                x.value = true;
              }
            });
          });
        });
        // Throws what importEscrow reported, for instance for a passphrase that does not open the
        // backup. Nothing below runs then: no new backup is written and realtime does not start.
        waitReply(*reply, stop);
        Done recovered;
        if (sync_core::CryptoBox::needsRewrap(*escrow)) {
          // The passphrase is at hand once: an escrow of an older, faster derivation is written
          // again in the current one. A failure keeps the old escrow, tried again next unlock.
          try {
            // The key is taken from the backup itself, not from the key manager, so the worker
            // needs no further visit to the GUI thread and writes back exactly the key it has
            // read.
            const sync_core::CryptoBox box(sync_core::CryptoBox::openEscrow(*escrow, secret.view()));
            if (auto engine = makeCatalogEngine(box, auth)) {
              engine->engine->uploadEscrow(secret.view());
              // Set only after the upload returned without an exception, so the caller can rely on
              // the new backup having been sent.
              recovered.escrowRewrapped = true;
            }
            printLine("[MacSync] escrow re-wrapped kdf=" + std::string(sync_core::CryptoBox::kArgon2idKdf));
          } catch (const std::exception&) {
            printLine("[MacSync] escrow re-wrap failed; the old escrow stays");
          }
        }
        onMain([&] {
          if (keysRef) startIfPossible(auth, *keysRef, nullptr);
        }, stop);
        return recovered;
      },
      std::move(done));
}

}  // namespace vantorel::app
