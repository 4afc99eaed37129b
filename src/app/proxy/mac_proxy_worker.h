#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/proxy/mac_proxy_worker_records.h"
#include "app/proxy/proxy_pass_seams.h"
#include "app/proxy/proxy_pass_services.h"
#include "app/proxy/proxy_throttle.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

class CrashReporting;
class UserDefaults;

// The streaming API base URL is accepted when it is https, or http to 127.0.0.1 (test peers):
// the access token travels with every request.
bool isAcceptedStreamingBaseURL(const std::string& url);

// The long-lived owner of proxy production and HLS publishing: the pass control (skip rules,
// the HLS set-up, the one pass task), the transcode quarantine, the pending uploads and the
// opt-out removal. Lives on the GUI thread; the published fields notify the status row and the
// access banner. The pass body (performProxyPass unless another is injected) runs on a thread of
// its own, touching the worker only on the GUI thread, and reports the clips it completed.
class MacProxyWorker final : public QObject, public ProxyPassRunner {
  Q_OBJECT
  Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
  Q_PROPERTY(int backlog READ backlog NOTIFY backlogChanged)
  Q_PROPERTY(int pendingUpload READ pendingUpload NOTIFY pendingUploadChanged)
  Q_PROPERTY(QVariant currentClipProgress READ currentClipProgressValue NOTIFY currentClipProgressChanged)
  Q_PROPERTY(int currentClipIndex READ currentClipIndex NOTIFY currentClipIndexChanged)
  Q_PROPERTY(int batchSize READ batchSize NOTIFY batchSizeChanged)
  Q_PROPERTY(int proxiesReady READ proxiesReady NOTIFY proxiesReadyChanged)
  Q_PROPERTY(int proxyTotal READ proxyTotal NOTIFY proxyTotalChanged)
  Q_PROPERTY(bool isHLSMode READ isHLSMode NOTIFY isHLSModeChanged)
  Q_PROPERTY(int hlsPending READ hlsPending NOTIFY hlsPendingChanged)
  Q_PROPERTY(QStringList needsAccessFolders READ needsAccessFolders NOTIFY needsAccessFoldersChanged)
  Q_PROPERTY(bool waitingForUploadSpace READ waitingForUploadSpace NOTIFY waitingForUploadSpaceChanged)

 public:
  static constexpr const char* kQuarantineKey = "proxy.transcodeQuarantine";
  static constexpr const char* kAmnestyKey = "proxy.quarantineAmnesty.v1";
  static constexpr const char* kPendingRefsKey = "proxy.pendingRefs";
  static constexpr const char* kHLSConcurrencyKey = "proxy.hlsConcurrency";
  static constexpr const char* kHLSMediaConcurrencyKey = "proxy.hlsMediaConcurrency";

  static constexpr int kQuarantineLimit = 2;
  static constexpr int kMaxTranscodesPerPass = 12;
  static constexpr int kMaxLegacyHashesPerPass = 4;
  static constexpr int kMaxHLSMigrationsPerPass = 12;
  static constexpr std::chrono::seconds kPassInterval{120};
  static constexpr std::chrono::seconds kMaintenanceInterval{1800};
  static constexpr std::chrono::seconds kUploadSpaceWait{15};
  static constexpr double kSegmentDurationSeconds = 6.0;

  // What one pass works with, carried by the pass task.
  struct PassContext {
    ProxyThrottle* throttle = nullptr;  // the worker's; valid while the worker lives
    std::string userId;                 // lower case
    ProxyFileSync fileSync;
    sync_core::ProxyEncodingConfiguration config;
    std::shared_ptr<HLSPublishing> pipeline;
    std::optional<StreamingClientSpec> client;
    std::shared_ptr<sync_core::CollectionKeyEngine> engine;
    bool icloudWrites = true;
    std::stop_token stop;  // requested when the task is cancelled
  };
  // The pass body: calls `done` once, on the GUI thread, with the clips it completed.
  using PerformPass = std::function<void(MacProxyWorker&, const PassContext&, std::function<void(int)> done)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Runs `work` on the GUI thread after `delay` unless the worker is gone by then.
  using Schedule = std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)>;

  struct Services {
    UserDefaults* defaults = nullptr;                 // the standard store when empty
    std::optional<ProxyThrottleProbes> probes;        // this machine when empty
    PerformPass performPass;                          // performProxyPass on a thread of its own when empty
    // The pass's collaborators; empty members get the real ones (the clock, the catalog file and
    // options and printLine come from the members below).
    ProxyPassServices pass;
    HLSPipelineFactory makePipeline;                  // the HLS work queue over the streaming API when empty
    std::shared_ptr<CrashReporting> crashReporting;   // nothing is reported when empty
    std::string streamingAPIBaseURL;                  // the maker's API base URL when empty
    std::filesystem::path catalogDatabaseFile;        // ~/Vantorel/VideoCatalog/catalog.sqlite3 when empty
    catalogkit::CatalogStore::Options catalogOptions;
    Clock clock;                                      // system_clock::now when empty
    Schedule schedule;                                // a single-shot QTimer when empty
    std::function<void(const std::string&)> printLine;  // standard output when empty
  };

  // Over this machine and the standard user defaults.
  MacProxyWorker();
  explicit MacProxyWorker(Services services, QObject* parent = nullptr);
  // Cancels a running pass task; it ends at its next gate without touching any state.
  ~MacProxyWorker() override;

  // --- Pass control.
  void setOnDidChange(std::function<void()> onDidChange) override { onDidChange_ = std::move(onDidChange); }
  void runPass(const ProxyPassAccount& auth, const std::optional<sync_core::CryptoBox>& cryptoBox,
               const ProxyFileSync& fileSync, const sync_core::ProxyEncodingConfiguration& config,
               bool force) override;
  void runPass(const AuthManager& auth, const MacSyncKeyManager& keys, const ProxyFileSync& fileSync,
               const sync_core::ProxyEncodingConfiguration& config, bool force);
  // Stops a running pass task at its next gate (a sleeping one at once); quit joins this.
  void cancelPassTask();
  // The quit's stop: the pass task cancelled (a transcode under way stops and removes its
  // partial movie), then `done` once the pass thread has ended, at once when none runs.
  void stopForQuit(std::function<void()> done);
  // Removes the partial proxy and HLS source movies that an earlier run, ended in the middle of
  // a transcode, left in `folder`; the number removed.
  static int sweepLeftoverMovies(const std::filesystem::path& folder);

  // --- Opt-out and folder access.
  // Removes every proxy file of the user from the container and every clip's proxy reference,
  // empties the pending uploads and reports the change; the number of files it tried to remove.
  int deleteAllProxies(const std::string& userId, const ProxyFileSync& fileSync);
  // The same in two halves for a caller that keeps the GUI thread free: the removal of files
  // and references, safe on any thread and outliving the worker (none: the catalog did not
  // open and nothing was touched), then (GUI thread) the rest.
  std::function<std::optional<int>()> proxyRemovalJob(const std::string& userId, const ProxyFileSync& fileSync) const;
  void forgetPendingUploads();
  void noteGrantedFolders(const QStringList& grantedFolders);

  // --- Quarantine and pending uploads.
  int recordTranscodeFailure(const Uuid& clipID, const std::string& fingerprint);
  bool isQuarantined(const Uuid& clipID, const std::string& currentFingerprint) const;
  void saveQuarantine();
  void savePendingRefs();
  static TranscodeQuarantine loadQuarantine(UserDefaults& defaults);
  static PendingRefs loadPendingRefs(UserDefaults& defaults);
  static std::int64_t pendingBytes(std::int64_t start, const PendingRefs& pending);
  TranscodeQuarantine& transcodeQuarantine() { return transcodeQuarantine_; }
  PendingRefs& pendingRefs() { return pendingRefs_; }

  // The HLS work queue's concurrency, read anew on every call: 1 to 12 (4 by default) and
  // media 1 to 4 (2 by default).
  static int hlsConcurrency(UserDefaults& defaults);
  static int hlsMediaConcurrency(UserDefaults& defaults);

  // Lower-case hex SHA-256 of the file, read 1 MiB at a time; none when it cannot be read.
  static std::optional<std::string> fileSHA256Hex(const std::filesystem::path& file);
  // The same off the GUI thread; `done` runs on the GUI thread unless the worker is gone.
  void hashFile(const std::filesystem::path& file, std::function<void(std::optional<std::string>)> done);

  // --- Published fields.
  bool isWorking() const { return isWorking_; }
  int backlog() const { return backlog_; }
  int pendingUpload() const { return pendingUpload_; }
  std::optional<double> currentClipProgress() const { return currentClipProgress_; }
  int currentClipIndex() const { return currentClipIndex_; }
  int batchSize() const { return batchSize_; }
  int proxiesReady() const { return proxiesReady_; }
  int proxyTotal() const { return proxyTotal_; }
  bool isHLSMode() const { return isHLSMode_; }
  int hlsPending() const { return hlsPending_; }
  const QStringList& needsAccessFolders() const { return needsAccessFolders_; }
  bool waitingForUploadSpace() const { return waitingForUploadSpace_; }
  // The pass body writes these.
  void setBacklog(int value);
  void setPendingUpload(int value);
  void setCurrentClipProgress(std::optional<double> value);
  void setCurrentClipIndex(int value);
  void setBatchSize(int value);
  void setProxiesReady(int value);
  void setProxyTotal(int value);
  void setIsHLSMode(bool value);
  void setHlsPending(int value);
  void setNeedsAccessFolders(const QStringList& value);
  void setWaitingForUploadSpace(bool value);

  // --- Unpublished state.
  bool isRunning() const { return isRunning_; }
  bool lastPassHitCap() const { return lastPassHitCap_; }
  void setLastPassHitCap(bool value) { lastPassHitCap_ = value; }
  std::optional<std::chrono::system_clock::time_point> lastPassAt() const { return lastPassAt_; }
  std::optional<std::chrono::system_clock::time_point>& lastMaintenanceAt() { return lastMaintenanceAt_; }
  std::map<Uuid, int>& bytesGoneStrikes() { return bytesGoneStrikes_; }
  std::map<Uuid, int>& hashFailCounts() { return hashFailCounts_; }
  std::map<Uuid, int>& hlsFailCounts() { return hlsFailCounts_; }
  // Per clip: transcodes that failed for the machine's reasons (the cloud-drive folder not
  // available, a full disk); they never quarantine. Memory only.
  std::map<Uuid, int>& environmentalFailCounts() { return environmentalFailCounts_; }
  // The pass's collaborators as the worker completed them.
  const ProxyPassServices& passServices() const { return services_.pass; }
  // A warning-level report of an already redacted text; nothing without a reporter.
  void captureWarning(const std::string& text) const;
  int batchPublished = 0;
  int batchCompleted = 0;
  std::int64_t hlsBufferedBytes = 0;
  ProxyThrottle& throttle() { return *throttle_; }
  ProxyThrottle& manualThrottle() { return *manualThrottle_; }
  UserDefaults& defaults() { return defaults_; }
  // Calls the change report when one is set.
  void notifyDidChange();
  // False from the start of the worker's destruction on; read on the GUI thread.
  std::weak_ptr<bool> aliveToken() const { return alive_; }

 signals:
  void isWorkingChanged();
  void backlogChanged();
  void pendingUploadChanged();
  void currentClipProgressChanged();
  void currentClipIndexChanged();
  void batchSizeChanged();
  void proxiesReadyChanged();
  void proxyTotalChanged();
  void isHLSModeChanged();
  void hlsPendingChanged();
  void needsAccessFoldersChanged();
  void waitingForUploadSpaceChanged();

 private:
  static std::optional<int> removeProxyFilesAndRefs(const std::filesystem::path& catalogFile,
                                     const catalogkit::CatalogStore::Options& options, const std::string& userId,
                                     const ProxyFileSync& fileSync);

  class PassTask;
  friend class PassTask;

  QVariant currentClipProgressValue() const;
  void setIsWorking(bool value);
  void finishPassTask();
  void completePassServices();
  // The default pass body: performProxyPass on a thread of its own.
  void startPassThread(const PassContext& context, std::function<void(int)> done);
  void passThreadEnded();

  Services services_;
  UserDefaults& defaults_;
  // Shared with a running pass thread, which may outlive the worker by a gate.
  std::shared_ptr<ProxyThrottle> throttle_;
  std::shared_ptr<ProxyThrottle> manualThrottle_;

  bool isWorking_ = false;
  int backlog_ = 0;
  int pendingUpload_ = 0;
  std::optional<double> currentClipProgress_;
  int currentClipIndex_ = 0;
  int batchSize_ = 0;
  int proxiesReady_ = 0;
  int proxyTotal_ = 0;
  bool isHLSMode_ = false;
  int hlsPending_ = 0;
  QStringList needsAccessFolders_;
  bool isRunning_ = false;
  bool lastPassHitCap_ = false;
  bool waitingForUploadSpace_ = false;
  std::optional<std::chrono::system_clock::time_point> lastPassAt_;
  std::optional<std::chrono::system_clock::time_point> lastMaintenanceAt_;
  TranscodeQuarantine transcodeQuarantine_;
  PendingRefs pendingRefs_;
  std::map<Uuid, int> bytesGoneStrikes_;
  std::map<Uuid, int> hashFailCounts_;
  std::map<Uuid, int> hlsFailCounts_;
  std::map<Uuid, int> environmentalFailCounts_;
  std::function<void()> onDidChange_;
  std::shared_ptr<PassTask> task_;  // the running pass task; it holds the worker weakly
  int passThreads_ = 0;             // pass threads not yet ended
  std::vector<std::function<void()>> passThreadsEnded_;  // the quit's waits for them
  // Lets work finishing off the GUI thread find out whether the worker still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantorel::app
