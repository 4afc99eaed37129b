/*
 * Takes clips through two overlapping stages: media workers transcode and author packages from a
 * shared list, and a channel passes each package to the calling thread, which starts upload tasks
 * under a permit limit. A count of buffered bytes, raised after authoring and lowered after
 * upload, holds back new builds. Worker state is touched only inside hops to its thread, while the
 * run's own state has locks and atomics. A new stream's reference is stored before the replaced
 * upload may be deleted. The single publish shares the storing and failure steps but skips the
 * queue.
 */
#include "app/proxy/hls_work_queue.h"

#include <QString>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/proxy/proxy_throttle.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/channel.h"
#include "platform/concurrency/counting_semaphore.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/media/media_error.h"
#include "sync_core/hls/hls_cloud_client.h"
#include "sync_core/proxy/proxy_transcode_service.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using Authored = HLSQueueServices::Authored;
using Published = HLSQueueServices::Published;

// Flattens an exception to a domain, code and text for the log lines. Cancellation is the one case
// that sets the last field, and callers test that field to avoid counting a stopped run as the
// clip's failure. Unlisted types get the general domain with code 0.
HLSErrorInfo hlsErrorInfo(const std::exception& e) {
  if (dynamic_cast<const CancellationError*>(&e)) return {"NSCocoaErrorDomain", 3072, e.what(), true};
  if (const auto* t = dynamic_cast<const sync_core::ProxyTranscodeError*>(&e))
    return {t->domain(), t->errorCode(), t->what(), false};
  if (const auto* m = dynamic_cast<const media::MediaError*>(&e)) return {m->domain(), m->errorCode(), m->what(), false};
  if (const auto* c = dynamic_cast<const sync_core::HLSCloudError*>(&e))
    return {"SyncCore.HLSCloudError", static_cast<int>(c->code()), c->what(), false};
  return {"VantorelErrorDomain", 0, e.what(), false};
}

// Both domain and code must match. buildFailed uses the answer to keep such failures out of the
// transcode quarantine.
bool isEnvironmentalFailure(const HLSErrorInfo& info) {
  return info.domain == sync_core::ProxyTranscodeError::kEnvironmentalDomain &&
         info.code == sync_core::ProxyTranscodeError::kEnvironmentalCode;
}

// An unset key gives 40960 MB, which is 42,949,672,960 bytes. Zero or a negative value means no
// limit, so the buffer wait is skipped, and 500 gives 524,288,000 bytes. It reads the worker's
// defaults, so the queue calls it inside a hop.
std::optional<std::int64_t> hlsBufferLimit(MacProxyWorker& worker) {
  const auto mb = worker.defaults().integerValue(MacProxySettings::kMaxLocalMBKey);
  if (!mb) return std::int64_t{40960} * 1'048'576;
  if (*mb <= 0) return std::nullopt;
  return *mb * 1'048'576;
}

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// A point before the decimal under every locale.
std::string oneDecimal(double value) {
  return QString::number(value, 'f', 1).toStdString();
}

// build adds this sum to the buffered count and releaseAuthored subtracts it again, so the
// package's file list must stay unchanged between the two.
std::int64_t packageBytes(const Authored& package) {
  std::int64_t total = 0;
  for (const auto& file : package.files) total += file.size;
  return total;
}

// Errors are dropped so that cleanup cannot change a clip's outcome. An empty path, as in a
// package without a work folder, is skipped.
void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  if (!path.empty()) fs::remove_all(path, ignored);
}

std::string errText(const HLSErrorInfo& info) { return "err=" + info.domain + "/" + std::to_string(info.code); }

// The worker as the queue's threads reach it: only on the GUI thread, only while it lives.
class WorkerHandle {
 public:
  WorkerHandle(MacProxyWorker& worker, const HLSQueueServices& services)
      : worker_(&worker), alive_(worker.aliveToken()), services_(services) {}

  template <typename F>
  bool run(F&& work) const {
    // False means the worker is gone and the work did not run, so values the work should have
    // filled keep their initial state. Liveness is tested inside the hop, since a test made before
    // it could be outdated by the time the work starts.
    bool ran = false;
    services_.onMain([&] {
      const auto alive = alive_.lock();
      if (!alive || !*alive) return;
      ran = true;
      work(*worker_);
    });
    return ran;
  }
  // Costs a full hop to the worker's thread and tells only about that moment; later steps still
  // have to check the result of run.
  bool alive() const {
    return run([](MacProxyWorker&) {});
  }

 private:
  MacProxyWorker* worker_;
  std::weak_ptr<bool> alive_;
  const HLSQueueServices& services_;
};

std::optional<sync_core::HLSLowRendition> lowRendition(MacProxyWorker& worker) {
  if (worker.defaults().boolValue(kHLSABRKey) == false) return std::nullopt;
  return kHLSLowRendition;
}

// Does nothing when no reporter is set. The text is redacted before it is handed over.
void report(const HLSQueueServices& services, const std::string& message) {
  if (services.captureWarning) services.captureWarning(redactForCrashReport(message));
}

// Every counted upload-side failure: the clip's count, the line and, from the second, the report.
void countFailure(MacProxyWorker& worker, const HLSQueueServices& services, const Uuid& id, const char* what,
                  const HLSErrorInfo& info, bool completes) {
  // Must run on the worker's thread. A clip not yet in the map starts at zero, so its first
  // failure is attempt 1. At 2 the clip is reported, and later runs and single publishes skip it.
  const int attempt = ++worker.hlsFailCounts()[id];
  // Set for queue uploads, where a failed clip still uses up its place in the batch. A single
  // publish passes false because it belongs to no batch.
  if (completes) {
    ++worker.batchCompleted;
    worker.setCurrentClipIndex(worker.batchCompleted);
  }
  services.printLine(std::string("[ProxyHLS] ") + what + " FAIL clip=" + id.toString() +
                     " attempt=" + std::to_string(attempt) + " " + errText(info) + " — " + info.description);
  if (attempt >= 2) report(services, std::string("hls ") + what + " failed clip=" + id.toString() + " " + errText(info));
}

const HLSErrorInfo kRefsUnreadable{"VantorelErrorDomain", 0, "The clip's file references could not be read.", false};

// Stores `ref` as the clip's stream, reading the other references just before the write; the
// replaced upload goes unless a shared collection may still point at it. False, with nothing
// written, when the references cannot be read or written.
bool storeStream(const HLSQueueServices& services, const Uuid& id, const HLSQueueServices::FileRef& ref,
                 HLSErrorInfo& failure) {
  // An exception and an empty result end the same way: without the current references, a write
  // would lose the clip's other entries.
  std::optional<catalogkit::SyncFileRefs> refs;
  try {
    refs = services.readRefs(id);
  } catch (const std::exception&) {
  }
  if (!refs) {
    failure = kRefsUnreadable;
    return false;
  }
  // The old reference is copied before it is overwritten, since the deletion below needs it.
  const auto old = refs->hlsProxy;
  refs->hlsProxy = ref;
  try {
    services.writeRefs(id, *refs);
  } catch (const std::exception& e) {
    failure = hlsErrorInfo(e);
    return false;
  }
  // When the new stream has the same backend and path as the old one, deleting the old would
  // remove what was just published.
  if (old && !(old->backend == ref.backend && old->path == ref.path)) {
    // Starts as true so that a failed lookup keeps the old upload.
    bool shared = true;
    try {
      shared = services.heldBySharedCollection(id);
    } catch (const std::exception&) {
    }
    // A failed deletion is ignored, because the new reference is already written and the publish
    // counts as a success.
    if (!shared) {
      try {
        services.deleteReplaced(*old, id.toString());
      } catch (const std::exception&) {
      }
    }
  }
  return true;
}

// A stream uploaded but never referenced would be paid for and unreachable.
void dropUnreferenced(const HLSQueueServices& services, const Published& published, const Uuid& id) {
  // Runs after storeStream has returned false, with the new upload's own reference. Errors are
  // swallowed so that the caller can go on to count the storing failure.
  try {
    services.deleteReplaced(published.ref, id.toString());
  } catch (const std::exception&) {
  }
}

// State shared by the calling thread and the pool tasks. Each task holds its own shared pointer,
// so the mutex and condition still exist while the last task leaves taskEnded, even if run has
// already returned. The thumbs map is filled before the tasks start and only read afterwards, so
// it needs no lock.
struct RunState {
  explicit RunState(int permits) : permits(permits) {}
  std::mutex lock;  // guards entries
  std::deque<std::pair<Uuid, fs::path>> entries;
  std::map<Uuid, fs::path> thumbs;
  Channel<std::pair<Uuid, Authored>> stream;
  CountingSemaphore permits;
  // The worker that brings this to zero closes the stream, which in turn ends the upload loop.
  std::atomic<int> liveMediaWorkers{0};
  std::mutex doneLock;
  std::condition_variable done;
  int liveTasks = 0;  // media workers and upload tasks still running; guarded by doneLock

  // Hands out clips in their original order, each to one media worker. A clip taken here is not
  // put back, even if its build is stopped.
  std::optional<std::pair<Uuid, fs::path>> next() {
    std::lock_guard guard(lock);
    if (entries.empty()) return std::nullopt;
    auto entry = std::move(entries.front());
    entries.pop_front();
    return entry;
  }
  // Called before the task is submitted. Counting inside the task would let the final wait see
  // zero while a task is still waiting for a thread.
  void taskStarted() {
    std::lock_guard guard(doneLock);
    ++liveTasks;
  }
  void taskEnded() {
    std::lock_guard guard(doneLock);
    if (--liveTasks == 0) done.notify_all();
  }
};

// One run of the queue. Tasks capture this object, which in turn only references the params and
// services, so run must not return before liveTasks is back at zero.
class QueueRun {
 public:
  QueueRun(MacProxyWorker& worker, const HLSQueueParams& params, const HLSQueueServices& services)
      : handle_(worker, services), params_(params), services_(services) {}

  // Blocks until the tasks have ended and returns the number of clips published, or 0 if the
  // worker is already gone. Call it off the worker's thread: the tasks make blocking hops to that
  // thread, which would wait on it forever.
  int run(const std::vector<HLSWorkItem>& items) {
    int media = 1, uploads = 1;
    std::vector<std::pair<Uuid, fs::path>> queued;
    std::map<Uuid, fs::path> thumbs;
    const bool started = handle_.run([&](MacProxyWorker& w) {
      for (const auto& item : items) {
        // Skipped clips are dropped before the batch size is set, so progress counts only clips
        // that will be tried. Of five items, with one quarantined for this fingerprint and one
        // that has failed twice, the batch size is 3.
        if (w.isQuarantined(item.id, params_.fingerprint)) continue;
        if (const auto it = w.hlsFailCounts().find(item.id); it != w.hlsFailCounts().end() && it->second >= 2) continue;
        queued.emplace_back(item.id, item.url);
        if (item.thumb) thumbs[item.id] = *item.thumb;
      }
      w.setBatchSize(static_cast<int>(queued.size()));
      w.batchPublished = 0;
      w.batchCompleted = 0;
      media = MacProxyWorker::hlsMediaConcurrency(w.defaults());
      uploads = MacProxyWorker::hlsConcurrency(w.defaults());
      limit_ = hlsBufferLimit(w);
      w.hlsBufferedBytes = 0;
    });
    if (!started) return 0;
    // With zero permits the first acquire would never return, so there is at least one.
    state_ = std::make_shared<RunState>(std::max(uploads, 1));
    state_->entries.assign(queued.begin(), queued.end());
    state_->thumbs = std::move(thumbs);
    // Set to the full number before the first submit. Counting up one by one could let a quick
    // first worker reach zero and close the stream while others are still to start.
    state_->liveMediaWorkers = media;

    for (int i = 0; i < media; ++i) {
      state_->taskStarted();
      WorkerPool::shared().submit([this, state = state_] {
        // Exceptions stop here so that the two counters below still drop; otherwise the upload
        // loop or the final wait would hang.
        try {
          mediaWorker();
        } catch (...) {
        }
        if (--state->liveMediaWorkers == 0) state->stream.close();
        state->taskEnded();
      });
    }
    // The upload loop: one permit per upload task, returned when it ends.
    while (auto element = state_->stream.pull()) {
      // Taken on the calling thread before submitting, so packages beyond the limit wait in the
      // channel instead of occupying pool threads.
      state_->permits.acquire();
      state_->taskStarted();
      WorkerPool::shared().submit([this, state = state_, element = std::move(*element)]() mutable {
        try {
          uploadTask(element.first, element.second);
        } catch (...) {
        }
        state->permits.release();
        state->taskEnded();
      });
    }
    {
      // The end of the loop means only that no more packages will come. Uploads may still be
      // running and using this object.
      std::unique_lock guard(state_->doneLock);
      state_->done.wait(guard, [&] { return state_->liveTasks == 0; });
    }
    int published = 0;
    // Read in a hop because the uploads change it there. It stays 0 if the worker has gone
    // meanwhile.
    handle_.run([&](MacProxyWorker& w) { published = w.batchPublished; });
    return published;
  }

 private:
  // A stop request or a closed throttle both answer no; without a throttle only the stop counts.
  bool canRun() const { return !params_.stop.stop_requested() && (!params_.throttle || params_.throttle->canRun()); }

  // Takes clips until the list is empty, the run may not continue or the worker is gone. Both
  // waits come before the build, as that is what uses the disk.
  void mediaWorker() {
    for (;;) {
      if (!canRun()) return;
      const auto entry = state_->next();
      if (!entry) return;
      if (!handle_.alive()) return;
      // Buffer wait: built packages awaiting upload hold too much of the disk.
      while (limit_) {
        // The limit is tested before a build and the package is counted after it, so the total can
        // overshoot. With a limit of 40960 MB and 40900 buffered, two workers may both go on, and
        // packages of 300 MB each bring it to 41500.
        std::int64_t buffered = 0;
        if (!handle_.run([&](MacProxyWorker& w) { buffered = w.hlsBufferedBytes; })) return;
        if (buffered < *limit_ || !canRun()) break;
        services_.sleep(kHLSBufferPoll, params_.stop);
      }
      // Disk wait.
      for (;;) {
        // A missing service or an unknown amount counts as enough space, so the queue does not
        // stall on a volume it cannot measure.
        const auto free = services_.freeSpace ? services_.freeSpace() : std::nullopt;
        if (!free || *free >= kHLSMinFreeBytes || !canRun()) break;
        services_.printLine("[ProxyHLS] paused: <10GB free disk — waiting for space");
        services_.sleep(kHLSDiskPoll, params_.stop);
      }
      std::optional<fs::path> thumb;
      if (const auto it = state_->thumbs.find(entry->first); it != state_->thumbs.end()) thumb = it->second;
      if (auto package = build(entry->first, entry->second, thumb)) {
        if (!state_->stream.push({entry->first, std::move(*package)})) removeQuietly(package->workDir);
      }
      if (params_.stop.stop_requested()) return;
    }
  }

  // Returns a package already included in the buffered count, or nothing after a failure or once
  // the worker is gone. The temporary movie is removed on each of these paths.
  std::optional<Authored> build(const Uuid& id, const fs::path& source, const std::optional<fs::path>& thumb) {
    // The random part keeps parallel builds from writing to the same file.
    const fs::path temp = services_.temporaryFolder / ("hls-src-" + Uuid::random().toString() + ".mov");
    std::error_code ec;
    // Used for the log line alone; an unreadable source still goes to the transcoder.
    const bool readable = fs::is_regular_file(source, ec) && ::access(source.c_str(), R_OK) == 0;
    services_.printLine("[ProxyHLS] transcode START clip=" + id.toString() + " readable=" + boolText(readable));
    const auto start = std::chrono::steady_clock::now();
    try {
      // The transcoder gets canRun as well as the stop token, so a throttle that closes midway can
      // end the transcode too.
      services_.transcode(source, temp, params_.config, [this] { return canRun(); }, params_.stop);
    } catch (const std::exception& e) {
      buildFailed(id, e);
      removeQuietly(temp);
      return std::nullopt;
    }
    std::optional<sync_core::HLSLowRendition> low;
    // A finished transcode clears the clip's quarantine entry at once, even if authoring then
    // fails. This map is keyed by the lower-case id string, unlike hlsFailCounts, which uses the
    // Uuid.
    const bool alive = handle_.run([&](MacProxyWorker& w) {
      w.transcodeQuarantine().erase(id.toLowerString());
      w.saveQuarantine();
      low = lowRendition(w);
    });
    if (!alive) {
      removeQuietly(temp);
      return std::nullopt;
    }
    // Taken before authoring, so the logged time leaves the packaging out.
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::optional<Authored> package;
    try {
      package = services_.author(temp, id.toString(), low, thumb);
    } catch (const std::exception& e) {
      buildFailed(id, e);
      removeQuietly(temp);
      return std::nullopt;
    }
    removeQuietly(temp);
    const std::int64_t bytes = packageBytes(*package);
    std::int64_t buffered = 0;
    // From here on the package counts against the limit until releaseAuthored gives its bytes
    // back. With the worker gone the bytes were not added, so only the folder is removed.
    if (!handle_.run([&](MacProxyWorker& w) {
          w.hlsBufferedBytes += bytes;
          buffered = w.hlsBufferedBytes;
        })) {
      removeQuietly(package->workDir);
      return std::nullopt;
    }
    services_.printLine("[ProxyHLS] authored clip=" + id.toString() + " transcode=" + oneDecimal(t) +
                        "s segments=" + std::to_string(package->segmentCount) + " reencoded=" +
                        boolText(package->reencoded) + " buffered=" + std::to_string(buffered / 1'048'576) +
                        "MB → upload queue");
    return package;
  }

  void buildFailed(const Uuid& id, const std::exception& e) {
    const HLSErrorInfo info = hlsErrorInfo(e);
    // A cancelled build changes neither the failure counts nor the batch progress.
    if (info.cancellation) return;
    const bool environmental = isEnvironmentalFailure(info);
    handle_.run([&](MacProxyWorker& w) {
      int attempt = 0;
      // An environmental failure raises only the hlsFailCounts entry. Any other also goes through
      // recordTranscodeFailure with the run's fingerprint, and the attempt logged is then the
      // number that call returns, which can differ from the entry in hlsFailCounts.
      if (environmental) {
        attempt = ++w.hlsFailCounts()[id];
      } else {
        attempt = w.recordTranscodeFailure(id, params_.fingerprint);
        ++w.hlsFailCounts()[id];
      }
      services_.printLine("[ProxyHLS] build FAIL clip=" + id.toString() + " attempt=" + std::to_string(attempt) +
                          " environmental=" + boolText(environmental) + " " + errText(info) + " — " + info.description);
      if (attempt >= 2) report(services_, "hls build failed clip=" + id.toString() + " " + errText(info));
      ++w.batchCompleted;
      w.setCurrentClipIndex(w.batchCompleted);
    });
  }

  // Undoes the addition made in build. The files go first, so a waiting media worker sees room
  // only after the disk space has been given back. The floor of zero keeps the count from turning
  // negative.
  void releaseAuthored(const Authored& package) {
    removeQuietly(package.workDir);
    const std::int64_t bytes = packageBytes(package);
    handle_.run([&](MacProxyWorker& w) { w.hlsBufferedBytes = std::max<std::int64_t>(w.hlsBufferedBytes - bytes, 0); });
  }

  // Uploads one package, stores its reference and then updates the worker's numbers. The package
  // is released on each path where the worker was alive at the start, failed uploads included.
  void uploadTask(const Uuid& id, const Authored& package) {
    if (!handle_.alive()) {
      removeQuietly(package.workDir);
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    Published published;
    try {
      published = services_.upload(package, id.toString(), services_.deviceId, params_.stop);
    } catch (const std::exception& e) {
      const HLSErrorInfo info = hlsErrorInfo(e);
      // A cancelled upload is not counted against the clip, but its package is still released.
      if (!info.cancellation) handle_.run([&](MacProxyWorker& w) { countFailure(w, services_, id, "upload", info, true); });
      releaseAuthored(package);
      return;
    }
    HLSErrorInfo failure;
    if (!storeStream(services_, id, published.ref, failure)) {
      dropUnreferenced(services_, published, id);
      handle_.run([&](MacProxyWorker& w) { countFailure(w, services_, id, "upload", failure, true); });
      releaseAuthored(package);
      return;
    }
    // Runs only once the reference is stored, so the interface does not show a stream the catalog
    // lacks. The total is raised to the ready count when needed: with 10 ready of 10, one more
    // gives 11 of 11. Pending and backlog stop at zero.
    handle_.run([&](MacProxyWorker& w) {
      w.hlsFailCounts().erase(id);
      ++w.batchCompleted;
      w.setCurrentClipIndex(w.batchCompleted);
      ++w.batchPublished;
      w.setProxiesReady(w.proxiesReady() + 1);
      w.setProxyTotal(std::max(w.proxyTotal(), w.proxiesReady()));
      w.setHlsPending(std::max(w.hlsPending() - 1, 0));
      w.setBacklog(std::max(w.backlog() - 1, 0));
      w.notifyDidChange();
    });
    const double u = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Dividing bytes by 125,000 gives megabits, so 50,000,000 bytes are 400 megabits and over 8
    // seconds 50 Mbps. The time also covers storing the reference, and an elapsed time of zero
    // gives a rate of 0.
    const double rate = u > 0 ? static_cast<double>(published.totalBytes) / 125'000.0 / u : 0;
    char rateText[64];
    std::snprintf(rateText, sizeof rateText, "%.0f", rate);
    services_.printLine("[ProxyHLS] publish OK clip=" + id.toString() + " segments=" +
                        std::to_string(published.segmentCount) + " MB=" +
                        std::to_string(published.totalBytes / 1'048'576) + " reencoded=" +
                        boolText(published.reencoded) + " upload=" + oneDecimal(u) + "s (" + rateText + "Mbps)");
    releaseAuthored(package);
  }

  WorkerHandle handle_;
  const HLSQueueParams& params_;
  const HLSQueueServices& services_;
  // Set in the first hop of run, before any task starts, and only read after that, so it needs no
  // lock. Empty means no limit.
  std::optional<std::int64_t> limit_;
  std::shared_ptr<RunState> state_;
};

}  // namespace

// Blocks for the whole run, so the references passed in need to live only until it returns.
int runHLSQueue(MacProxyWorker& worker, const std::vector<HLSWorkItem>& items, const HLSQueueParams& params,
                const HLSQueueServices& services) {
  QueueRun run(worker, params, services);
  return run.run(items);
}

// Publishes a finished movie in one call, without the queue's buffer and disk waits. True means
// the stream's reference is stored. The movie file is left in place here.
bool publishProxyAsHLS(MacProxyWorker& worker, const Uuid& id, const fs::path& movie,
                       const std::optional<fs::path>& thumb, const HLSQueueServices& services, std::stop_token stop) {
  const WorkerHandle handle(worker, services);
  // Starts as true so that a worker already gone ends the call before anything is uploaded.
  bool blocked = true;
  std::optional<sync_core::HLSLowRendition> low;
  handle.run([&](MacProxyWorker& w) {
    const auto it = w.hlsFailCounts().find(id);
    blocked = it != w.hlsFailCounts().end() && it->second >= 2;
    low = lowRendition(w);
  });
  if (blocked) return false;
  Published published;
  try {
    published = services.publish(movie, id.toString(), services.deviceId, low, thumb, stop);
  } catch (const std::exception& e) {
    const HLSErrorInfo info = hlsErrorInfo(e);
    // A cancellation (a throttle stop) is not the clip's failure.
    if (info.cancellation) return false;
    handle.run([&](MacProxyWorker& w) { countFailure(w, services, id, "publish", info, false); });
    return false;
  }
  HLSErrorInfo failure;
  // As in the queue, an upload whose reference cannot be stored is removed again before the
  // failure is counted.
  if (!storeStream(services, id, published.ref, failure)) {
    dropUnreferenced(services, published, id);
    handle.run([&](MacProxyWorker& w) { countFailure(w, services, id, "publish", failure, false); });
    return false;
  }
  // Only the failure count is cleared; the ready, pending and backlog numbers that uploadTask
  // updates are not touched here. The result stays true even if the worker has gone by now.
  handle.run([&](MacProxyWorker& w) { w.hlsFailCounts().erase(id); });
  services.printLine("[ProxyHLS] publish OK clip=" + id.toString() + " segments=" +
                     std::to_string(published.segmentCount) + " bytes=" + std::to_string(published.totalBytes) +
                     " reencoded=" + boolText(published.reencoded));
  return true;
}

}  // namespace vantorel::app
