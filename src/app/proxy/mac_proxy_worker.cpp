#include "app/proxy/mac_proxy_worker.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/account/auth_manager.h"
#include "app/account/supabase_token_provider.h"
#include "app/backend/supabase_collection_key_backend.h"
#include "app/pipeline/catalog_database_url.h"
#include "app/proxy/hls_publishing.h"
#include "app/proxy/hls_queue_wiring.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/proxy_pass.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_sync_key_manager.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/data/device_identity.h"
#include "catalogkit/data/sync_file_refs.h"
#include "catalogkit/sync/catalog_sync_adapter.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/rest_client.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/crypto/content_hash.h"
#include "platform/foundation/text.h"
#include "platform/system/folder_bookmark.h"
#include "sync_core/collections/collection_key_engine.h"

namespace vantorel::app {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

bool isAcceptedStreamingBaseURL(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == "https" || (scheme == "http" && parsed.host() == "127.0.0.1");
}

ProxyPassAccount ProxyPassAccount::of(const AuthManager& auth) {
  ProxyPassAccount account;
  if (auth.userId()) account.userId = auth.userId()->toStdString();
  account.supabase = auth.supabase();
  return account;
}

// --- The pass task: passes again while work was done, waits for upload space after a pass
// that stopped at the local cache limit, and ends otherwise. It holds the worker weakly.

class MacProxyWorker::PassTask : public std::enable_shared_from_this<PassTask> {
 public:
  PassTask(MacProxyWorker& worker, PassContext context) : worker_(&worker), context_(std::move(context)) {
    context_.stop = stop_.get_token();
  }

  void gate() {
    MacProxyWorker* worker = worker_;
    if (!worker) return;
    if (stop_.stop_requested() || !context_.throttle->canRun()) return end();
    auto self = shared_from_this();
    auto done = [self, called = std::make_shared<bool>(false)](int completed) {
      if (*called) return;
      *called = true;
      self->afterPass(completed);
    };
    if (worker->services_.performPass) {
      worker->services_.performPass(*worker, context_, std::move(done));
    } else {
      worker->startPassThread(context_, std::move(done));
    }
  }

  void cancel() {
    stop_.request_stop();
    if (sleeping_) {
      sleeping_ = false;
      ++sleepGeneration_;
      gate();
    }
  }

  // The worker is going away: nothing may touch it from now on.
  void abandon() {
    worker_ = nullptr;
    stop_.request_stop();
  }

 private:
  void afterPass(int completed) {
    MacProxyWorker* worker = worker_;
    if (!worker) return;
    if (stop_.stop_requested()) return end();
    const int backlog = worker->backlog();
    if (backlog <= 0) return end();
    auto self = shared_from_this();
    if (completed != 0) {
      worker->setWaitingForUploadSpace(false);
      // Queued, so that a pass body that completes at once does not nest passes.
      QMetaObject::invokeMethod(worker, [self] { self->gate(); }, Qt::QueuedConnection);
      return;
    }
    if (!worker->lastPassHitCap()) return end();
    worker->setWaitingForUploadSpace(true);
    sleeping_ = true;
    const int generation = ++sleepGeneration_;
    worker->services_.schedule(std::chrono::duration_cast<std::chrono::milliseconds>(kUploadSpaceWait), worker,
                               [self, generation] {
                                 if (!self->sleeping_ || generation != self->sleepGeneration_) return;
                                 self->sleeping_ = false;
                                 self->gate();
                               });
  }

  void end() {
    if (MacProxyWorker* worker = worker_) {
      worker_ = nullptr;
      worker->finishPassTask();
    }
  }

  QPointer<MacProxyWorker> worker_;
  PassContext context_;
  std::stop_source stop_;
  bool sleeping_ = false;
  int sleepGeneration_ = 0;
};

// --- The worker.

MacProxyWorker::MacProxyWorker() : MacProxyWorker(Services{}) {}

MacProxyWorker::MacProxyWorker(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      defaults_(services_.defaults ? *services_.defaults : UserDefaults::standard()) {
  if (!services_.probes) services_.probes = ProxyThrottleProbes::machine();
  if (services_.streamingAPIBaseURL.empty()) services_.streamingAPIBaseURL = catalogkit::kMakerApiBaseUrl;
  if (services_.catalogDatabaseFile.empty()) services_.catalogDatabaseFile = catalogDatabaseURL();
  if (!services_.clock) services_.clock = [] { return std::chrono::system_clock::now(); };
  if (!services_.schedule) {
    services_.schedule = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
      QTimer::singleShot(delay, context, std::move(work));
    };
  }
  if (!services_.printLine) {
    services_.printLine = [](const std::string& line) {
      std::fputs((line + "\n").c_str(), stdout);
      std::fflush(stdout);
    };
  }
  throttle_ = std::make_shared<ProxyThrottle>(false, *services_.probes);
  manualThrottle_ = std::make_shared<ProxyThrottle>(true, *services_.probes);
  transcodeQuarantine_ = loadQuarantine(defaults_);
  pendingRefs_ = loadPendingRefs(defaults_);
  completePassServices();
  if (!services_.makePipeline) services_.makePipeline = makeHLSPipelineFactory(*this);
}

void MacProxyWorker::completePassServices() {
  ProxyPassServices& p = services_.pass;
  if (!p.transcode) {
    // The one transcoding service all passes use; it keeps no state between calls.
    p.transcode = [transcoder = std::make_shared<sync_core::ProxyTranscodeService>()](
                      const std::filesystem::path& source, const std::filesystem::path& output,
                      const sync_core::ProxyEncodingConfiguration& config, const std::function<bool()>& shouldContinue,
                      const std::function<void(double)>& onProgress, std::stop_token stop) {
      return transcoder->transcode(source, output, config, std::nullopt, shouldContinue, std::nullopt, onProgress,
                                   std::move(stop));
    };
  }
  if (!p.hashFile) p.hashFile = [](const std::filesystem::path& file) { return fileSHA256Hex(file); };
  if (!p.isReadable) p.isReadable = [](const std::filesystem::path& file) { return ::access(file.c_str(), R_OK) == 0; };
  if (!p.startOriginFolderAccess) {
    p.startOriginFolderAccess = [defaults = &defaults_] { return MacProxySettings::startOriginFolderAccess(defaults); };
  }
  // Stopping a folder's access needs nothing on this platform.
  if (!p.stopOriginFolderAccess) p.stopOriginFolderAccess = [](const QStringList&) {};
  if (!p.deviceId) p.deviceId = [] { return catalogkit::DeviceIdentity::current(); };
  if (!p.clock) p.clock = services_.clock;
  if (!p.onMain) {
    QPointer<MacProxyWorker> target(this);
    QThread* thread = this->thread();
    p.onMain = [target, thread](std::function<void()> work) {
      if (QThread::currentThread() == thread) return work();
      // The worker's thread runs the hop; with the worker gone its posted call is dropped, which
      // releases the wait, and the work (which tests the worker's life) runs here.
      QObject* context = target ? static_cast<QObject*>(target.data()) : nullptr;
      if (!context || !QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection)) work();
    };
  }
  if (!p.printLine) p.printLine = services_.printLine;
  if (!p.captureWarning && services_.crashReporting) {
    p.captureWarning = [reporter = services_.crashReporting](const std::string& text) {
      reporter->captureMessage(text, [](CrashScope& scope) { scope.level = "warning"; });
    };
  }
  if (p.catalogDatabaseFile.empty()) {
    p.catalogDatabaseFile = services_.catalogDatabaseFile;
    p.catalogOptions = services_.catalogOptions;
  }
}

void MacProxyWorker::captureWarning(const std::string& text) const {
  if (services_.pass.captureWarning) services_.pass.captureWarning(text);
}

void MacProxyWorker::startPassThread(const PassContext& context, std::function<void(int)> done) {
  // The thread keeps what it uses alive itself: the pass's throttle, its collaborators and the
  // context; the worker it reaches only through the pass's hops, which test its life.
  std::shared_ptr<ProxyThrottle> throttle = context.throttle == manualThrottle_.get() ? manualThrottle_ : throttle_;
  ++passThreads_;
  std::thread([this, context, services = services_.pass, throttle = std::move(throttle), done = std::move(done),
               alive = std::weak_ptr<bool>(alive_)]() mutable {
    int completed = 0;
    try {
      completed = performProxyPass(*this, alive, context, services);
    } catch (const std::exception&) {
    }
    QtMainExecutor::shared().post([this, alive, done = std::move(done), completed] {
      const auto token = alive.lock();
      if (!token || !*token) return;
      passThreadEnded();
      done(completed);
    });
  }).detach();
}

void MacProxyWorker::passThreadEnded() {
  if (--passThreads_ > 0) return;
  auto waiting = std::move(passThreadsEnded_);
  passThreadsEnded_.clear();
  for (auto& done : waiting) done();
}

void MacProxyWorker::stopForQuit(std::function<void()> done) {
  cancelPassTask();
  if (passThreads_ == 0) return done();
  passThreadsEnded_.push_back(std::move(done));
}

int MacProxyWorker::sweepLeftoverMovies(const std::filesystem::path& folder) {
  int removed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const bool leftover = (name.starts_with("proxy-") || name.starts_with("hls-src-")) && name.ends_with(".mov");
    std::error_code ignored;
    if (leftover && entry.is_regular_file(ignored) && std::filesystem::remove(entry.path(), ignored)) ++removed;
  }
  return removed;
}

MacProxyWorker::~MacProxyWorker() {
  *alive_ = false;
  if (task_) task_->abandon();
}

void MacProxyWorker::runPass(const AuthManager& auth, const MacSyncKeyManager& keys, const ProxyFileSync& fileSync,
                             const sync_core::ProxyEncodingConfiguration& config, bool force) {
  runPass(ProxyPassAccount::of(auth), keys.cryptoBox(), fileSync, config, force);
}

void MacProxyWorker::runPass(const ProxyPassAccount& auth, const std::optional<sync_core::CryptoBox>& cryptoBox,
                             const ProxyFileSync& fileSync, const sync_core::ProxyEncodingConfiguration& config,
                             bool force) {
  // Skip rules, in order; a skip starts nothing, changes nothing and prints nothing.
  if (!config.enabled) return;
  if (!fileSync.icloudBackend || !fileSync.icloudBackend->isAvailable()) return;
  if (isRunning_) return;
  if (!auth.userId) return;
  const auto now = services_.clock();
  // A lastPassAt ahead of now (the clock was set back) holds unforced passes back too.
  if (!force && lastPassAt_ && now - *lastPassAt_ < kPassInterval) return;
  ProxyThrottle& throttle = force ? *manualThrottle_ : *throttle_;
  if (!throttle.canRun()) return;

  const std::string userId = text::asciiLowercased(*auth.userId);
  const bool hlsOn = defaults_.boolValue(MacProxySettings::kHLSEnabledKey).value_or(true);
  PassContext context;
  context.throttle = &throttle;
  context.userId = userId;
  context.fileSync = fileSync;
  context.config = config;
  // The pass publishes with the session's token: only to a streaming API on the backend's host.
  const bool streamingOnBackend =
      auth.supabase && isOnBackendHost(auth.supabase->projectURL(), services_.streamingAPIBaseURL);
  if (hlsOn && cryptoBox && streamingOnBackend && isAcceptedStreamingBaseURL(services_.streamingAPIBaseURL)) {
    std::weak_ptr<backend::AuthClient> supabase = auth.supabase;
    context.client = StreamingClientSpec{services_.streamingAPIBaseURL,
                                         [supabase, url = services_.streamingAPIBaseURL](std::stop_token stop) {
                                           const auto client = supabase.lock();
                                           if (!client) throw std::runtime_error("Not signed in.");
                                           return accessTokenFor(*client, url, std::move(stop));
                                         }};
    if (auth.supabase) {
      context.engine = std::make_shared<sync_core::CollectionKeyEngine>(
          std::make_unique<SupabaseCollectionKeyBackend>(backend::restClientFor(auth.supabase), userId), cryptoBox->key(),
          userId);
    }
    if (context.engine && services_.makePipeline) {
      context.pipeline = services_.makePipeline(*context.client, context.engine, kSegmentDurationSeconds);
    }
  }
  context.icloudWrites = !context.pipeline || defaults_.boolValue(MacProxySettings::kICloudWritesKey).value_or(false);
  if (hlsOn) {
    services_.printLine(std::string("[ProxyHLS] pass START force=") + boolText(force) + " hls=" +
                        boolText(context.pipeline != nullptr) + " icloudWrites=" + boolText(context.icloudWrites));
  }

  lastPassAt_ = now;
  isRunning_ = true;
  setIsWorking(true);
  task_ = std::make_shared<PassTask>(*this, std::move(context));
  QMetaObject::invokeMethod(this, [task = task_] { task->gate(); }, Qt::QueuedConnection);
}

void MacProxyWorker::cancelPassTask() {
  if (auto task = task_) task->cancel();
}

void MacProxyWorker::finishPassTask() {
  task_.reset();
  setWaitingForUploadSpace(false);
  isRunning_ = false;
  setIsWorking(false);
  setCurrentClipProgress(std::nullopt);
  setCurrentClipIndex(0);
  setBatchSize(0);
}

void MacProxyWorker::notifyDidChange() {
  if (onDidChange_) onDidChange_();
}

// --- Opt-out and folder access.

int MacProxyWorker::deleteAllProxies(const std::string& userId, const ProxyFileSync& fileSync) {
  const std::optional<int> count = proxyRemovalJob(userId, fileSync)();
  if (!count) return 0;
  forgetPendingUploads();
  return *count;
}

std::function<std::optional<int>()> MacProxyWorker::proxyRemovalJob(const std::string& userId, const ProxyFileSync& fileSync) const {
  return [file = services_.catalogDatabaseFile, options = services_.catalogOptions, userId, fileSync] {
    return removeProxyFilesAndRefs(file, options, userId, fileSync);
  };
}

std::optional<int> MacProxyWorker::removeProxyFilesAndRefs(const std::filesystem::path& catalogFile,
                                            const catalogkit::CatalogStore::Options& options,
                                            const std::string& userId, const ProxyFileSync& fileSync) {
  std::shared_ptr<catalogkit::CatalogStore> store;
  try {
    store = std::make_shared<catalogkit::CatalogStore>(catalogFile, std::make_shared<Logger>(), options);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  int count = 0;
  if (fileSync.icloudBackend) {
    for (const auto& [clipID, path] : fileSync.icloudBackend->listProxyFiles(text::asciiLowercased(userId))) {
      try {
        fileSync.icloudBackend->removeItem(path);
      } catch (const std::exception&) {
      }
      ++count;
    }
  }
  {
    catalogkit::CatalogSyncAdapter adapter(store);
    for (auto& entry : adapter.allFileRefs()) {
      if (!entry.refs.proxy) continue;
      entry.refs.proxy.reset();
      // A clip whose only reference was its proxy is cleared explicitly: the ordinary write
      // keeps the stored text for empty references, which would leave it pointing at a removed
      // file.
      if (entry.refs.isEmpty()) {
        adapter.clearSyncFileRefs(entry.id);
      } else {
        adapter.setSyncFileRefs(entry.id, entry.refs);
      }
    }
  }
  return count;
}

void MacProxyWorker::forgetPendingUploads() {
  pendingRefs_.clear();
  savePendingRefs();
  notifyDidChange();
}

void MacProxyWorker::noteGrantedFolders(const QStringList& grantedFolders) {
  std::vector<std::string> granted;
  for (const QString& folder : grantedFolders) {
    granted.push_back(system::standardizedFolderPath(folder.toStdString()).string());
  }
  QStringList kept;
  for (const QString& folder : needsAccessFolders_) {
    const std::string text = folder.toStdString();
    const bool covered = std::any_of(granted.begin(), granted.end(), [&](const std::string& path) {
      return text == path || text.starts_with(path == "/" ? path : path + "/");
    });
    if (!covered) kept.append(folder);
  }
  setNeedsAccessFolders(kept);
}

// --- Quarantine and pending uploads.

int MacProxyWorker::recordTranscodeFailure(const Uuid& clipID, const std::string& fingerprint) {
  const std::string key = clipID.toLowerString();
  TranscodeQuarantineEntry entry{1, fingerprint};
  if (const auto it = transcodeQuarantine_.find(key); it != transcodeQuarantine_.end() && it->second.fingerprint == fingerprint) {
    entry.count = it->second.count + 1;
  }
  transcodeQuarantine_[key] = entry;
  saveQuarantine();
  return static_cast<int>(entry.count);
}

bool MacProxyWorker::isQuarantined(const Uuid& clipID, const std::string& currentFingerprint) const {
  const auto it = transcodeQuarantine_.find(clipID.toLowerString());
  return it != transcodeQuarantine_.end() && it->second.count >= kQuarantineLimit &&
         it->second.fingerprint == currentFingerprint;
}

void MacProxyWorker::saveQuarantine() {
  defaults_.setValue(kQuarantineKey, QByteArray::fromStdString(encodeQuarantine(transcodeQuarantine_)));
}

void MacProxyWorker::savePendingRefs() {
  defaults_.setValue(kPendingRefsKey, QByteArray::fromStdString(encodePendingRefs(pendingRefs_)));
}

TranscodeQuarantine MacProxyWorker::loadQuarantine(UserDefaults& defaults) {
  if (defaults.boolValue(kAmnestyKey) != true) {
    // Every installation clears its quarantine once, on the first start with this rule.
    defaults.setValue(kAmnestyKey, true);
    defaults.remove(kQuarantineKey);
    return {};
  }
  const auto data = defaults.dataValue(kQuarantineKey);
  if (!data) return {};
  return decodeQuarantine(data->toStdString()).value_or(TranscodeQuarantine{});
}

PendingRefs MacProxyWorker::loadPendingRefs(UserDefaults& defaults) {
  const auto data = defaults.dataValue(kPendingRefsKey);
  if (!data) return {};
  return decodePendingRefs(data->toStdString()).value_or(PendingRefs{});
}

std::int64_t MacProxyWorker::pendingBytes(std::int64_t start, const PendingRefs& pending) {
  std::int64_t total = start;
  for (const auto& [key, meta] : pending) total += meta.size;
  return total;
}

int MacProxyWorker::hlsConcurrency(UserDefaults& defaults) {
  return static_cast<int>(std::max<std::int64_t>(std::min<std::int64_t>(defaults.integerValue(kHLSConcurrencyKey, 4), 12), 1));
}

int MacProxyWorker::hlsMediaConcurrency(UserDefaults& defaults) {
  return static_cast<int>(
      std::max<std::int64_t>(std::min<std::int64_t>(defaults.integerValue(kHLSMediaConcurrencyKey, 2), 4), 1));
}

std::optional<std::string> MacProxyWorker::fileSHA256Hex(const std::filesystem::path& file) {
  return crypto::fileSHA256Hex(file);
}

void MacProxyWorker::hashFile(const std::filesystem::path& file, std::function<void(std::optional<std::string>)> done) {
  WorkerPool::shared()
      .submit([file] { return fileSHA256Hex(file); })
      .onReady(QtMainExecutor::shared(), [alive = alive_, done = std::move(done)](auto future) mutable {
        if (!*alive) return;
        std::optional<std::string> digest;
        try {
          digest = future.get();
        } catch (const std::exception&) {
        }
        done(std::move(digest));
      });
}

// --- Published fields.

QVariant MacProxyWorker::currentClipProgressValue() const {
  return currentClipProgress_ ? QVariant(*currentClipProgress_) : QVariant();
}

#define VANTOREL_PUBLISHED_SETTER(Setter, field, Type, signal) \
  void MacProxyWorker::Setter(Type value) {                    \
    if (field == value) return;                                \
    field = value;                                             \
    emit signal();                                             \
  }

VANTOREL_PUBLISHED_SETTER(setIsWorking, isWorking_, bool, isWorkingChanged)
VANTOREL_PUBLISHED_SETTER(setBacklog, backlog_, int, backlogChanged)
VANTOREL_PUBLISHED_SETTER(setPendingUpload, pendingUpload_, int, pendingUploadChanged)
VANTOREL_PUBLISHED_SETTER(setCurrentClipProgress, currentClipProgress_, std::optional<double>, currentClipProgressChanged)
VANTOREL_PUBLISHED_SETTER(setCurrentClipIndex, currentClipIndex_, int, currentClipIndexChanged)
VANTOREL_PUBLISHED_SETTER(setBatchSize, batchSize_, int, batchSizeChanged)
VANTOREL_PUBLISHED_SETTER(setProxiesReady, proxiesReady_, int, proxiesReadyChanged)
VANTOREL_PUBLISHED_SETTER(setProxyTotal, proxyTotal_, int, proxyTotalChanged)
VANTOREL_PUBLISHED_SETTER(setIsHLSMode, isHLSMode_, bool, isHLSModeChanged)
VANTOREL_PUBLISHED_SETTER(setHlsPending, hlsPending_, int, hlsPendingChanged)
VANTOREL_PUBLISHED_SETTER(setNeedsAccessFolders, needsAccessFolders_, const QStringList&, needsAccessFoldersChanged)
VANTOREL_PUBLISHED_SETTER(setWaitingForUploadSpace, waitingForUploadSpace_, bool, waitingForUploadSpaceChanged)

#undef VANTOREL_PUBLISHED_SETTER

}  // namespace vantorel::app
