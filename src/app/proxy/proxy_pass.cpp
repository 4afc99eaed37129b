/*
 * Works through one proxy pass on the calling thread, from a snapshot of stored file references to
 * an updated catalog, container and worker. The snapshot in rows_ is taken once. The first sweep
 * turns uploaded proxies into references, and the census sorts the remaining clips into
 * candidates, which either the HLS queue or the transcode walk consumes. A proxy moved into the
 * container leaves a pending record with the worker, which a later pass's sweep picks up once the
 * upload is done, so a clip may need two passes. Worker state is reached through onWorker, which
 * throws WorkerGone to unwind the whole pass.
 */
#include "app/proxy/proxy_pass.h"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "app/proxy/hls_queue_wiring.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/sync/catalog_sync_adapter.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_folders.h"
#include "sync_core/proxy/proxy_maintenance.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using catalogkit::SyncFileRefs;
using FileRef = SyncFileRefs::FileRef;
using Row = catalogkit::CatalogSyncAdapter::FileRefsEntry;

// The sweep, the census and the transcode compose this path separately and must agree on it. The
// upkeep sweep also tests recorded paths for the "Proxies/" prefix, so a change of prefix has to
// be made there too.
std::string proxyRelativePath(const std::string& userId, const Uuid& clipID) {
  return "Proxies/" + text::asciiLowercased(userId) + "/" + clipID.toLowerString() + ".mov";
}

namespace {

// In bytes this is 40960 * 1,048,576 = 42,949,672,960.
constexpr std::int64_t kDefaultLimitMB = 40960;
constexpr std::int64_t kBytesPerMB = 1'048'576;

const char* boolText(bool value) { return value ? "true" : "false"; }

// A clip that cannot be read is treated like one that does not exist, so a single bad row is
// skipped instead of ending the pass.
std::optional<catalogkit::VideoAsset> assetOrNone(catalogkit::CatalogStore& store, const Uuid& id) {
  try {
    return store.asset(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<fs::path> originalPath(const catalogkit::VideoAsset& asset) {
  return catalogkit::pathFromFileUrl(asset.url);
}

// The error_code overload makes a file system error count as "no file" instead of throwing; an
// absent path gives false as well.
bool hasLocalFile(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::exists(*path, ec);
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The worker left while the pass waited: the pass ends without touching anything more.
struct WorkerGone {};

// Holds the state of a single pass and is meant to be performed once: counters, sets and the row
// snapshot build up from step to step and are never reset.
class PassRun {
 public:
  PassRun(MacProxyWorker& worker, std::weak_ptr<bool> alive, const MacProxyWorker::PassContext& context,
          const ProxyPassServices& services)
      : worker_(&worker), alive_(std::move(alive)), context_(context), services_(services),
        container_(context.fileSync.icloudBackend) {}

  int perform() {
    // A store that does not open ends the pass before anything is published.
    try {
      store_ = std::make_shared<catalogkit::CatalogStore>(services_.catalogDatabaseFile, std::make_shared<Logger>(),
                                                          services_.catalogOptions);
    } catch (const std::exception&) {
      return 0;
    }
    // Access starts only after the store has opened, so the early return above has nothing to
    // release. The returned folders are kept because the stop call below needs the same list.
    folders_ = services_.startOriginFolderAccess ? services_.startOriginFolderAccess() : QStringList();
    adapter_ = std::make_unique<catalogkit::CatalogSyncAdapter>(store_);
    rows_ = adapter_->allFileRefs();
    try {
      body();
    } catch (const WorkerGone&) {
    } catch (const std::exception&) {
      // A pass never fails towards its caller (the private folder could not be made, ...).
    }
    // Both handlers above fall through to here, so an interrupted body still gives back its folder
    // access. The walk's count reaches done_ only when the walk returns, so a walk cut short by an
    // exception adds nothing to the result.
    if (services_.stopOriginFolderAccess) services_.stopOriginFolderAccess(folders_);
    return done_;
  }

 private:
  // --- The worker, on its thread, while it lives.
  template <typename F>
  void onWorker(F&& work) {
    // The flag and the caller's captures are locals taken by reference, so onMain must not return
    // before the work has run. The life token is tested inside that call, next to the use of the
    // worker, and not beforehand on the pass thread.
    bool ran = false;
    services_.onMain([&] {
      const auto alive = alive_.lock();
      if (!alive || !*alive) return;
      ran = true;
      work(*worker_);
    });
    if (!ran) throw WorkerGone{};
  }

  // A stop request wins over the throttle; without a throttle only the stop request counts.
  bool canRun() const { return !context_.stop.stop_requested() && (!context_.throttle || context_.throttle->canRun()); }

  // The reference that makes a clip "done" in the current mode: the stream in HLS-only mode, the
  // proxy file otherwise.
  const std::optional<FileRef>& modeRef(const Row& row) const { return hlsMode_ ? row.refs.hlsProxy : row.refs.proxy; }
  std::string proxyPath(const Uuid& id) const { return proxyRelativePath(context_.userId, id); }

  // The container's answers; a pass without a container finds nothing in it.
  bool containerHas(const std::string& path) const { return container_ && container_->fileExists(path); }
  std::optional<fs::path> containerURL(const std::string& path) const {
    return container_ ? container_->containerURL(path) : std::nullopt;
  }

  // The clip's references as stored now, not as the rows read them at the pass start: another
  // store (the publisher, a sync pull, the HLS queue of this pass) may have written since.
  std::optional<SyncFileRefs> currentRefs(const Uuid& id) {
    try {
      return store_->syncFileRefs(id);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The order matters: the sweep fills finalized_, which the census must skip; the census fills
  // the candidates for the walk or the queue; the cache limit must be known before the walk
  // compares against it.
  void body() {
    // The mode and the first counters.
    hlsMode_ = context_.pipeline && !context_.icloudWrites;
    // Computed once, so quarantine checks, pending records and upkeep verdicts of this pass all
    // compare against the same encoding settings.
    fingerprint_ = context_.config.fingerprint();
    const int readyAtStart =
        static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [&](const Row& r) { return modeRef(r).has_value(); }));
    onWorker([&](MacProxyWorker& w) {
      w.setIsHLSMode(hlsMode_);
      w.setProxiesReady(readyAtStart);
      // Provisional: finalize counts it down during the sweep, then the census replaces it with
      // its own count of proxies still uploading.
      w.setPendingUpload(hlsMode_ ? 0 : static_cast<int>(w.pendingRefs().size()));
    });
    sweepA();
    census();
    cacheLimit();
    if (hlsMode_) {
      handOff();
    } else {
      transcodeWalk();
      done_ = transcoded_;
      if (context_.pipeline) migrate();
    }
    upkeep();
    // However many references changed, the worker reports once, after the last step that can
    // change any.
    if (refsChanged_) onWorker([](MacProxyWorker& w) { w.notifyDidChange(); });
  }

  // --- Sweep A: proxies whose upload finished become the clips' references.
  void sweepA() {
    int stillUploading = 0;
    int legacyHashes = 0;
    for (const Row& row : rows_) {
      if (row.refs.proxy) continue;
      const std::string path = proxyPath(row.id);
      if (!containerHas(path)) continue;
      if (!container_->isUploaded(path)) {
        ++stillUploading;
        continue;
      }
      std::optional<PendingMeta> pending;
      int hashFailures = 0;
      // The record and the failure count are copied out, because the maps belong to the worker's
      // thread while the slow work below runs on the pass thread. The pending map is keyed by the
      // lower-case id text, the failure map by the Uuid itself.
      onWorker([&](MacProxyWorker& w) {
        if (const auto it = w.pendingRefs().find(row.id.toLowerString()); it != w.pendingRefs().end()) {
          pending = it->second;
        }
        if (const auto it = w.hashFailCounts().find(row.id); it != w.hashFailCounts().end()) hashFailures = it->second;
      });
      if (pending) {
        finalize(row.id, path, pending->sha256, pending->size, pending->profile, pending->fingerprint);
        continue;
      }
      // A legacy proxy: uploaded, but no pending record describes it.
      if (legacyHashes >= MacProxyWorker::kMaxLegacyHashesPerPass) continue;
      // After two failed hashes the clip is left alone while its count stands. Like the cap above,
      // this skips the row and does not end the loop, because later rows may have pending records
      // that need no hashing.
      if (hashFailures >= 2) continue;
      const auto local = containerURL(path);
      std::error_code ec;
      if (!local || !fs::is_regular_file(*local, ec)) continue;  // a placeholder is no local file
      const auto digest = services_.hashFile(*local);
      // Counted before the digest is looked at, so a failed hash also uses up the pass's
      // allowance.
      ++legacyHashes;
      if (!digest) {
        onWorker([&](MacProxyWorker& w) { ++w.hashFailCounts()[row.id]; });
        continue;
      }
      onWorker([&](MacProxyWorker& w) { w.hashFailCounts().erase(row.id); });
      const auto size = fs::file_size(*local, ec);
      // No record says how this file was encoded, so it is stored with a fixed profile and the
      // unknown fingerprint; a size that cannot be read is stored as 0.
      finalize(row.id, path, *digest, ec ? 0 : static_cast<std::int64_t>(size), "hevc",
               std::string(sync_core::ProxyMaintenance::kUnknownFingerprint));
    }
    (void)stillUploading;  // the debug summary's; not composed
  }

  // Records the clip's proxy; nothing at all happens when the clip's references cannot be read
  // (the pending record stays for the next pass).
  void finalize(const Uuid& id, const std::string& path, const std::string& sha256, std::int64_t size,
                const std::string& profile, const std::string& fingerprint) {
    // Only the proxy entry is replaced in the freshly read set, so a stream reference written
    // since the snapshot survives.
    auto refs = currentRefs(id);
    if (!refs) return;
    refs->proxy = FileRef{path, sha256, size, "icloud", profile, fingerprint, deviceId()};
    adapter_->setSyncFileRefs(id, *refs);
    // The pending record is dropped only after the reference is stored. If the store write throws,
    // the record remains and a later sweep can try again.
    onWorker([&](MacProxyWorker& w) {
      w.pendingRefs().erase(id.toLowerString());
      w.savePendingRefs();
      // The clamp is for legacy proxies, which were never counted as pending: with a count of 0,
      // max(0 - 1, 0) stays 0.
      w.setPendingUpload(std::max(w.pendingUpload() - 1, 0));
    });
    // The row snapshot still shows this clip without a proxy, so the census relies on this set to
    // count it as ready and not encode it again.
    finalized_.insert(id);
    // No null check is needed: the sweep gets here only after containerHas said yes, which
    // requires a container.
    container_->evictItem(path);
    refsChanged_ = true;
  }

  // Asked for at most once per pass. The separate flag is needed because "no id" is a valid answer
  // that must be remembered too.
  const std::optional<std::string>& deviceId() {
    if (!deviceIdRead_) {
      deviceIdRead_ = true;
      if (services_.deviceId) deviceId_ = services_.deviceId();
    }
    return deviceId_;
  }

  // --- The census of the clips that lack their mode's reference.
  void census() {
    // Sorts each clip without its mode's reference into one bucket, tested in this order:
    // finalized this pass, quarantined, uploading, candidate, needs access, to migrate, no local
    // original.
    int toMigrate = 0, uploading = 0, quarantined = 0, noLocalOriginal = 0, needsAccess = 0;
    std::set<std::string> needsAccessFolders;
    for (const Row& row : rows_) {
      if (modeRef(row)) continue;
      // Applies in both modes, so in HLS-only mode a clip finalized by this pass's sweep waits for
      // a later pass to become a candidate.
      if (finalized_.count(row.id)) continue;
      const auto asset = assetOrNone(*store_, row.id);
      if (asset && asset->fileExists()) {
        const auto original = originalPath(*asset);
        if (original && services_.isReadable(*original)) {
          bool isQuarantined = false;
          // The current fingerprint is part of the question, so the answer concerns the settings
          // this pass would encode with.
          onWorker([&](MacProxyWorker& w) { isQuarantined = w.isQuarantined(row.id, fingerprint_); });
          if (isQuarantined) {
            ++quarantined;
            continue;
          }
          // A proxy moved into the container by an earlier pass and not yet recorded.
          if (!hlsMode_ && hasLocalFile(containerURL(proxyPath(row.id)))) {
            ++uploading;
            continue;
          }
          // The vector keeps row order for the HLS hand-off, the set gives the transcode walk a
          // quick lookup. The stored pointer refers into rows_, which must not be changed from
          // here on.
          candidates_.push_back(&row);
          candidateIDs_.insert(row.id);
        } else {
          ++needsAccess;
          // Being a set, it lists a folder once however many unreadable clips it holds: three
          // clips in one folder add 3 to needsAccess and one entry here.
          needsAccessFolders.insert(original ? original->parent_path().string() : std::string());
        }
      } else if (hlsMode_ && row.refs.proxy && row.refs.proxy->backend == "icloud" && row.refs.proxy->isPlayable()) {
        ++toMigrate;
      } else {
        ++noLocalOriginal;
      }
    }
    const int candidates = static_cast<int>(candidates_.size());
    QStringList folders;
    for (const auto& folder : needsAccessFolders) folders.append(QString::fromStdString(folder));
    int ready = 0, total = 0;
    if (hlsMode_) {
      // Example: 10 rows with 6 streams, 2 candidates, 1 to migrate and 1 without an original give
      // ready 6, total 9 and a backlog of 3. Clips that cannot progress now are left out of the
      // total, so it can be reached.
      ready = static_cast<int>(
          std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.refs.hlsProxy.has_value(); }));
      total = ready + candidates + toMigrate;
    } else {
      // The snapshot misses the proxies finalized moments ago, so they are added; none is counted
      // twice because the sweep skips rows that already had one. With 5 stored, 2 finalized, 3
      // candidates and 1 uploading, ready is 7 and the total is 11.
      ready = static_cast<int>(
                  std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.refs.proxy.has_value(); })) +
              static_cast<int>(finalized_.size());
      total = ready + candidates + uploading;
    }
    onWorker([&](MacProxyWorker& w) {
      w.setBacklog(hlsMode_ ? candidates + toMigrate : candidates);
      w.setPendingUpload(hlsMode_ ? 0 : uploading);
      w.setHlsPending(hlsMode_ ? candidates + toMigrate : 0);
      // The batch is what this pass may attempt, while the backlog above keeps the full number of
      // candidates.
      w.setBatchSize(std::min(candidates, MacProxyWorker::kMaxTranscodesPerPass));
      w.setNeedsAccessFolders(folders);
      if (hlsMode_) {
        services_.printLine("[ProxyHLS] census: rows=" + std::to_string(rows_.size()) + " hlsMode=true candidates=" +
                            std::to_string(candidates) + " toMigrate=" + std::to_string(toMigrate) +
                            " uploading=" + std::to_string(uploading) + " finalizedThisPass=" +
                            std::to_string(finalized_.size()) + " quarantined=" + std::to_string(quarantined) +
                            " noLocalOriginal=" + std::to_string(noLocalOriginal) +
                            " needsAccess=" + std::to_string(needsAccess));
      }
      w.setProxiesReady(ready);
      w.setProxyTotal(total);
    });
  }

  // --- The local proxy cache limit, read anew every pass.
  void cacheLimit() {
    onWorker([&](MacProxyWorker& w) {
      // Read inside the worker call because the defaults are reached through the worker. A missing
      // value falls back to the default limit.
      limitMB_ = w.defaults().integerValue(MacProxySettings::kMaxLocalMBKey).value_or(kDefaultLimitMB);
      // Cleared on every pass; only the transcode walk sets it again when it pauses.
      w.setLastPassHitCap(false);
    });
    // Zero or a negative setting also means no limit. The largest value that is still multiplied
    // is 8,796,093,022,207 MB; the comparison by division comes first so that the multiplication
    // cannot overflow.
    constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
    // A limit beyond what 64 bits count in bytes is no limit either.
    limitBytes_ = limitMB_ >= 1 && limitMB_ <= kNoLimit / kBytesPerMB ? limitMB_ * kBytesPerMB : kNoLimit;
  }

  // --- HLS-only mode: the candidates go to the HLS work queue.
  void handOff() {
    std::vector<HLSWorkItem> items;
    // The clip is read again while building its item, so one deleted or moved since the census
    // drops out here.
    for (const Row* row : candidates_) {
      if (auto item = makeHLSWorkItem(*store_, services_.catalogDatabaseFile, row->id)) items.push_back(std::move(*item));
    }
    HLSQueueParams params;
    params.config = context_.config;
    params.fingerprint = fingerprint_;
    params.throttle = context_.throttle;
    params.stop = context_.stop;
    onWorker([](MacProxyWorker&) {});  // the queue takes the worker's token: it must still live
    const int built = context_.pipeline->runQueue(*worker_, items, params);
    services_.printLine("[ProxyHLS] pass END (hls) built=" + std::to_string(built));
    // Must come before migrate, which adds its own published clips on top of this count.
    done_ = built;
    migrate();
  }

  // --- The transcode walk of iCloud mode.
  void transcodeWalk() {
    // Goes through the rows and not the candidate vector, but only candidates are encoded. The
    // throttle, the attempt cap and the full cache end the walk; a clip that has lost its original
    // is merely skipped and uses up no attempt.
    for (const Row& row : rows_) {
      if (row.refs.proxy) continue;
      if (!canRun()) return;
      if (attempts_ >= MacProxyWorker::kMaxTranscodesPerPass) return;
      if (!candidateIDs_.count(row.id)) continue;
      std::int64_t pendingBytes = 0;
      // Measured anew before each encode, because every proxy moved into the container adds a
      // pending record. The test precedes the encode, so the last proxy may take the total past
      // the limit: with 40,959 MB pending under a 40,960 MB limit, one more is still made.
      onWorker([&](MacProxyWorker& w) { pendingBytes = MacProxyWorker::pendingBytes(0, w.pendingRefs()); });
      if (pendingBytes >= limitBytes_) {
        // The cache pause: the proxies waiting for upload fill the local cache.
        onWorker([](MacProxyWorker& w) { w.setLastPassHitCap(true); });
        return;
      }
      const auto asset = assetOrNone(*store_, row.id);
      if (!asset || !asset->fileExists()) continue;
      const auto source = originalPath(*asset);
      if (!source) continue;
      if (!transcodeOne(row, *source)) return;
    }
  }

  // One transcode and its outcome; false when the walk ends (a throttle stop).
  bool transcodeOne(const Row& row, const fs::path& source) {
    const Uuid& id = row.id;
    // The name is derived from the clip id, so clips do not share an output file. Choosing the
    // folder can throw, which ends the pass before this attempt is counted.
    const fs::path out = temporaryFolder() / ("proxy-" + id.toString() + ".mov");
    // Failures count as attempts too, so a run of clips that cannot be encoded is bounded just
    // like a run of good ones.
    ++attempts_;
    int batch = 0;
    onWorker([&](MacProxyWorker& w) {
      w.setCurrentClipIndex(attempts_);
      w.setCurrentClipProgress(0.0);
      batch = w.batchSize();
    });
    if (context_.pipeline) {
      services_.printLine("[ProxyHLS] transcode START clip=" + id.toString() + " (" + std::to_string(attempts_) + "/" +
                          std::to_string(batch) + ") readable=" + boolText(services_.isReadable(source)));
    }
    ProxyPassServices::TranscodeResult result;
    try {
      const auto alive = alive_;
      MacProxyWorker* worker = worker_;
      result = services_.transcode(
          source, out, context_.config, [this] { return canRun(); },
          [alive, worker](double fraction) {
            if (const auto token = alive.lock(); token && *token) relayClipProgress(*worker, fraction);
          },
          context_.stop);
    } catch (const std::exception& e) {
      // The error is classified before anything is counted: a cancellation ends the walk, while
      // any other failure is charged to the clip or to the environment and the walk goes on.
      const HLSErrorInfo info = hlsErrorInfo(e);
      removeQuietly(out);
      if (info.cancellation) return false;  // the throttle stop: nothing is counted
      failed(id, info, isEnvironmentalFailure(info));
      return true;
    }
    if (context_.icloudWrites) {
      const std::string path = proxyPath(id);
      MovedProxyFile moved;
      // A worker gone during the encode would leave the moved proxy without its pending record.
      try {
        onWorker([](MacProxyWorker&) {});
      } catch (const WorkerGone&) {
        removeQuietly(out);
        throw;
      }
      try {
        // Thrown into the handler below so that a missing container takes the same route as a
        // failed move: the temporary file is removed and the failure counts as environmental.
        if (!container_) throw ProxyContainerUnavailable();
        moved = container_->moveIntoContainer(out, path);
      } catch (const std::exception& e) {
        removeQuietly(out);
        // The folder's failure (unavailable, full), not the clip's: no quarantine strike.
        failed(id, hlsErrorInfo(e), true);
        return true;
      }
      const auto url = containerURL(path);
      // This record is what lets a later sweep finalize the proxy without hashing it: it carries
      // the digest and size from the move and the settings of this encode. Storing it and counting
      // the success happen in one worker call.
      onWorker([&](MacProxyWorker& w) {
        w.pendingRefs()[id.toLowerString()] =
            PendingMeta{moved.sha256, moved.size, result.tenBit ? "hevc-main10" : "hevc", fingerprint_};
        w.savePendingRefs();
        w.setPendingUpload(w.pendingUpload() + 1);
        succeeded(w, id);
      });
      // Publishing is an extra here: if it fails, or the container gives no local path, the
      // transcode still counts and the pending record stays.
      if (url && context_.pipeline) handOffOne(row, *url);
    } else {
      services_.printLine("[ProxyHLS] transcode OK clip=" + id.toString() + " → authoring");
      onWorker([&](MacProxyWorker& w) { succeeded(w, id); });
      if (context_.pipeline) handOffOne(row, out);
      removeQuietly(out);
    }
    return true;
  }

  struct ProxyContainerUnavailable : std::runtime_error {
    ProxyContainerUnavailable() : std::runtime_error("The cloud-drive folder is not available.") {}
  };

  // Touches the worker directly, so it must be called from inside onWorker. Clearing both counters
  // means that failures before a success no longer weigh on the clip.
  void succeeded(MacProxyWorker& w, const Uuid& id) {
    ++transcoded_;
    w.setCurrentClipProgress(std::nullopt);
    w.transcodeQuarantine().erase(id.toLowerString());
    w.saveQuarantine();
    w.environmentalFailCounts().erase(id);
  }

  // A counted failure: a quarantine strike for the clip's own failure, an environmental count
  // (never quarantining) for the machine's; the line with a pipeline, the report from the 2nd.
  void failed(const Uuid& id, const HLSErrorInfo& info, bool environmental) {
    int attempt = 0;
    onWorker([&](MacProxyWorker& w) {
      w.setCurrentClipProgress(std::nullopt);
      // The two kinds of failure are counted apart, so attempt is the count of this kind only.
      attempt = environmental ? ++w.environmentalFailCounts()[id] : w.recordTranscodeFailure(id, fingerprint_);
    });
    const std::string err = "err=" + info.domain + "/" + std::to_string(info.code);
    if (context_.pipeline) {
      services_.printLine("[ProxyHLS] transcode FAIL clip=" + id.toString() + " attempt=" + std::to_string(attempt) +
                          " " + err + " — " + info.description);
    }
    // The report carries the error's domain and code but not its description, which goes only to
    // the printed line.
    if (attempt >= 2 && services_.captureWarning) {
      services_.captureWarning(
          redactForCrashReport("proxy transcode failed clip=" + id.toString() + " attempt=" + std::to_string(attempt) +
                               " " + err));
    }
  }

  // The new proxy published as the clip's stream.
  void handOffOne(const Row& row, const fs::path& movie) {
    const auto thumb = localThumbnailURL(*store_, services_.catalogDatabaseFile, row.id);
    if (context_.pipeline->publishProxy(*worker_, row.id, movie, thumb, context_.stop)) refsChanged_ = true;
  }

  const fs::path& temporaryFolder() {
    // Resolved on first use, so a pass that encodes nothing never asks for the private work
    // folder.
    if (temporaryFolder_.empty()) {
      temporaryFolder_ = services_.temporaryFolder.empty() ? privateWorkFolder() : services_.temporaryFolder;
    }
    return temporaryFolder_;
  }

  // --- The migration: proxies whose originals are gone become streams.
  void migrate() {
    // Counted ahead of the work, because the batch size and the closing line need the whole number
    // and not just what this pass manages.
    int migratable = 0;
    for (const Row& row : rows_) {
      if (needsHLSMigration(*store_, row.id, row.refs)) ++migratable;
    }
    int published = 0, materialized = 0;
    for (const Row& row : rows_) {
      // The cap is on published clips, so a clip that is skipped or fails does not use up the
      // allowance.
      if (published >= MacProxyWorker::kMaxHLSMigrationsPerPass) break;
      if (!canRun()) break;
      // Asked again just before the work, since the check also consults the store and the first
      // loop may be long past. The dereference below relies on it being true only for rows that
      // hold a proxy.
      if (!needsHLSMigration(*store_, row.id, row.refs)) continue;
      const FileRef& proxy = *row.refs.proxy;
      int failures = 0;
      onWorker([&](MacProxyWorker& w) {
        if (const auto it = w.hlsFailCounts().find(row.id); it != w.hlsFailCounts().end()) failures = it->second;
      });
      // Two recorded failures take the clip out of the migration. This method only reads the
      // count.
      if (failures >= 2) continue;
      const auto local = container_ ? container_->materialize(proxy.path, proxy.sha256) : std::nullopt;
      // No local copy could be provided; the clip is passed over and nothing is counted against it
      // here.
      if (!local) continue;
      ++materialized;
      onWorker([&](MacProxyWorker& w) {
        w.setCurrentClipIndex(materialized);
        w.setBatchSize(std::min(migratable, MacProxyWorker::kMaxHLSMigrationsPerPass));
      });
      const auto thumb = localThumbnailURL(*store_, services_.catalogDatabaseFile, row.id);
      if (context_.pipeline->publishProxy(*worker_, row.id, *local, thumb, context_.stop)) {
        ++published;
        ++done_;
        refsChanged_ = true;
      }
    }
    if (migratable > 0) {
      services_.printLine("[ProxyHLS] migration: published " + std::to_string(published) + " of " +
                          std::to_string(migratable) + " originaless proxies this pass");
    }
  }

  // --- The upkeep sweep, at most every maintenance interval.
  void upkeep() {
    const auto now = services_.clock();
    bool due = true;
    // The check and the new time stamp share one worker call. The stamp is set before the sweep
    // runs, so an interrupted sweep also waits for the next interval; with no earlier stamp the
    // sweep is due at once.
    onWorker([&](MacProxyWorker& w) {
      auto& last = w.lastMaintenanceAt();
      if (last && now - *last < MacProxyWorker::kMaintenanceInterval) {
        due = false;
        return;
      }
      last = now;
    });
    if (!due) return;
    std::set<Uuid> live;
    for (const Row& row : rows_) {
      // Must stay ahead of every continue below: the orphan step needs all rows, including those
      // whose proxy is not examined.
      live.insert(row.id);
      if (!row.refs.proxy) continue;
      const FileRef& proxy = *row.refs.proxy;
      const auto asset = assetOrNone(*store_, row.id);
      if (!asset || !asset->fileExists()) continue;  // the migration's
      // A proxy without a recorded device is examined by any device. If this device has no id,
      // every proxy that names one is skipped.
      if (proxy.generatorDeviceId && deviceId() != proxy.generatorDeviceId) continue;  // another device's
      int strikes = 0;
      onWorker([&](MacProxyWorker& w) {
        if (const auto it = w.bytesGoneStrikes().find(row.id); it != w.bytesGoneStrikes().end()) strikes = it->second;
      });
      // The strikes carry over between sweeps through the worker's map, so a verdict can depend on
      // how often the file was missing before. The last argument is true for a path outside
      // "Proxies/".
      const auto verdict = sync_core::ProxyMaintenance::verdict(proxy.fingerprint, fingerprint_,
                                                                containerHas(proxy.path), strikes,
                                                                !proxy.path.starts_with("Proxies/"));
      if (verdict.clear) {
        // Cleared against the references stored now; a clip whose references cannot be read,
        // or whose proxy was replaced meanwhile, keeps its file and its strikes for the next sweep.
        auto refs = currentRefs(row.id);
        if (!refs || !refs->proxy || refs->proxy->path != proxy.path) continue;
        try {
          if (container_) container_->removeItem(proxy.path);
        } catch (const std::exception&) {
        }
        refs->proxy.reset();
        // The last reference goes through the explicit clear: the ordinary write keeps the stored
        // text for an empty set, which would point at the removed file.
        if (refs->isEmpty()) {
          adapter_->clearSyncFileRefs(row.id);
        } else {
          adapter_->setSyncFileRefs(row.id, *refs);
        }
        refsChanged_ = true;
      }
      onWorker([&](MacProxyWorker& w) {
        // A count of zero is stored as no entry, which the lookup above reads back as 0.
        if (verdict.strikesAfter == 0) {
          w.bytesGoneStrikes().erase(row.id);
        } else {
          w.bytesGoneStrikes()[row.id] = verdict.strikesAfter;
        }
      });
    }
    // Orphans: files of deleted clips that are not live.
    if (!container_) return;
    // If the deleted clips cannot be read, the set stays empty and no clip is presented as
    // deleted.
    std::set<Uuid> deleted;
    try {
      deleted = store_->deletedAssets();
    } catch (const std::exception&) {
    }
    for (const auto& path :
         sync_core::ProxyMaintenance::orphanedPaths(container_->listProxyFiles(context_.userId), live, deleted)) {
      // Caught per file, so one failed removal does not keep the remaining orphans from being
      // removed.
      try {
        container_->removeItem(path);
      } catch (const std::exception&) {
      }
    }
  }

  // May dangle once the worker is gone; alive_ has to be checked before it is used, as onWorker
  // does.
  MacProxyWorker* worker_;
  std::weak_ptr<bool> alive_;
  // This and the services are held by reference, so the caller must keep both alive until perform
  // returns.
  const MacProxyWorker::PassContext& context_;
  const ProxyPassServices& services_;
  std::shared_ptr<ProxyFileContainer> container_;

  std::shared_ptr<catalogkit::CatalogStore> store_;
  std::unique_ptr<catalogkit::CatalogSyncAdapter> adapter_;
  QStringList folders_;
  std::vector<Row> rows_;
  // True only with a pipeline and without iCloud writes. With iCloud writes on, or with no
  // pipeline at all, the pass takes the transcode walk.
  bool hlsMode_ = false;
  std::string fingerprint_;
  std::set<Uuid> finalized_;
  std::vector<const Row*> candidates_;
  std::set<Uuid> candidateIDs_;
  std::int64_t limitMB_ = kDefaultLimitMB;
  std::int64_t limitBytes_ = std::numeric_limits<std::int64_t>::max();
  int attempts_ = 0;
  int transcoded_ = 0;
  int done_ = 0;
  bool refsChanged_ = false;
  bool deviceIdRead_ = false;
  std::optional<std::string> deviceId_;
  fs::path temporaryFolder_;
};

}  // namespace

std::optional<HLSWorkItem> makeHLSWorkItem(catalogkit::CatalogStore& store, const fs::path& catalogDatabaseFile,
                                           const Uuid& id) {
  const auto asset = assetOrNone(store, id);
  if (!asset || !asset->fileExists()) return std::nullopt;
  const auto source = originalPath(*asset);
  if (!source) return std::nullopt;
  HLSWorkItem item{id, *source, std::nullopt};
  // The first preview's path is composed, not checked for existence. For a catalog at
  // "/data/catalog.db" and a preview "a.jpg" it is "/data/Previews/a.jpg"; without previews the
  // item simply has no thumbnail.
  if (!asset->insights.previewImagePaths.empty()) {
    item.thumb = catalogDatabaseFile.parent_path() / "Previews" / asset->insights.previewImagePaths.front();
  }
  return item;
}

int performProxyPass(MacProxyWorker& worker, const MacProxyWorker::PassContext& context,
                     const ProxyPassServices& services) {
  return performProxyPass(worker, worker.aliveToken(), context, services);
}

int performProxyPass(MacProxyWorker& worker, std::weak_ptr<bool> alive, const MacProxyWorker::PassContext& context,
                     const ProxyPassServices& services) {
  // A new object for each call, so the cached device id, the temporary folder and all counters
  // start over with every pass.
  PassRun run(worker, std::move(alive), context, services);
  return run.perform();
}

}  // namespace vantorel::app
