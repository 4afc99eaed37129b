/*
 * Builds the callbacks through which the HLS queue transcodes, packages, uploads, reads and writes
 * clip references, measures disk space and reaches the worker's thread. The callbacks hold copies
 * of the wiring, so they can outlive it. The two reference callbacks share one lazily opened
 * catalog store behind a mutex, while each pipeline call gets a new pipeline. The remaining
 * functions pick a clip's thumbnail, decide on migration and relay progress.
 */
#include "app/proxy/hls_queue_wiring.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <mutex>

#include "app/proxy/mac_proxy_worker.h"
#include "catalogkit/data/device_identity.h"
#include "platform/concurrency/sleep.h"
#include "platform/foundation/user_folders.h"
#include "platform/system/free_space.h"
#include "sync_core/collections/collection_key_backend.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/hls/hls_publish_pipeline.h"
#include "sync_core/proxy/proxy_transcode_service.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

// One catalog store for the run's references, opened on first use; SQLite calls one at a time.
struct SharedStore {
  fs::path file;
  catalogkit::CatalogStore::Options options;
  std::mutex lock;
  std::unique_ptr<catalogkit::CatalogStore> store;

  // The lock is held while the work runs, so the work must not call with() again on the same
  // store. If opening throws, store stays null and the next call tries again.
  template <typename F>
  auto with(F&& work) {
    std::lock_guard guard(lock);
    if (!store) store = std::make_unique<catalogkit::CatalogStore>(file, std::make_shared<Logger>(), options);
    return work(*store);
  }
};

fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to the root folder, so the free space check still has a path
  // to measure.
  return home && *home ? fs::path(home) : fs::path("/");
}

}  // namespace

HLSQueueServices makeHLSQueueServices(MacProxyWorker& worker, const HLSQueueWiring& wiring) {
  HLSQueueServices s;
  // The wiring is copied into this lambda, and the callbacks below copy the lambda in turn. That
  // keeps the transport and engine alive as long as any of them exists.
  const auto pipeline = [wiring] {
    return std::make_shared<sync_core::HLSPublishPipeline>(wiring.transport, wiring.engine,
                                                          MacProxyWorker::kSegmentDurationSeconds, wiring.workRoot);
  };
  s.transcode = [](const fs::path& source, const fs::path& output, const sync_core::ProxyEncodingConfiguration& config,
                   const std::function<bool()>& shouldContinue, std::stop_token stop) {
    sync_core::ProxyTranscodeService().transcode(source, output, config, std::nullopt, shouldContinue, std::nullopt,
                                                 {}, std::move(stop));
  };
  s.author = [pipeline](const fs::path& movie, const std::string& clip,
                        const std::optional<sync_core::HLSLowRendition>& low, const std::optional<fs::path>& thumb) {
    return pipeline()->author(movie, clip, low, thumb);
  };
  s.upload = [pipeline](const HLSQueueServices::Authored& package, const std::string& clip, const std::string& device,
                        std::stop_token stop) { return pipeline()->publishAuthored(package, clip, device, std::move(stop)); };
  s.publish = [pipeline](const fs::path& movie, const std::string& clip, const std::string& device,
                         const std::optional<sync_core::HLSLowRendition>& low, const std::optional<fs::path>& thumb,
                         std::stop_token stop) { return pipeline()->publish(movie, clip, device, low, thumb, std::move(stop)); };
  s.deleteReplaced = [pipeline](const HLSQueueServices::FileRef& ref, const std::string& clip) {
    pipeline()->deleteReplaced(ref, clip);
  };
  auto store = std::make_shared<SharedStore>();
  store->file = wiring.catalogDatabaseFile;
  store->options = wiring.catalogOptions;
  // Turns a read error into an empty result. storeStream treats that as unreadable and writes
  // nothing, so a failed read cannot wipe the clip's other references.
  s.readRefs = [store](const Uuid& id) -> std::optional<catalogkit::SyncFileRefs> {
    try {
      return store->with([&](catalogkit::CatalogStore& c) { return c.syncFileRefs(id); });
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // Unlike readRefs this throws on failure, which is how storeStream learns that the new stream
  // was not recorded.
  s.writeRefs = [store](const Uuid& id, const catalogkit::SyncFileRefs& refs) {
    const auto json = refs.jsonString();
    if (!json) throw std::runtime_error("The clip's file references could not be written.");
    store->with([&](catalogkit::CatalogStore& c) { c.updateSyncFiles(id, *json); });
  };
  // Answers true whenever ownership cannot be settled, because a false answer lets the old upload
  // be deleted. With self collection A, rows in A and B give true, while rows in A alone, or no
  // rows, give false.
  s.heldBySharedCollection = [collections = wiring.collections](const Uuid& id) {
    if (!collections) return true;
    const auto self = collections->fetchSelfCollection();
    if (!self) return true;
    for (const auto& row : collections->fetchClipsByClipId(id.toLowerString())) {
      if (row.collectionId != self->collectionId) return true;
    }
    return false;
  };
  s.freeSpace = [work = wiring.temporaryFolder] {
    return system::workVolumesAvailableBytes(homeFolder(), work ? *work : privateWorkFolder());
  };
  s.sleep = [](std::chrono::milliseconds duration, std::stop_token stop) { sleepFor(duration, stop); };
  QPointer<MacProxyWorker> target(&worker);
  QThread* thread = worker.thread();
  // Returns only after the work has run, which lets callers capture locals by reference. A
  // blocking queued call from the worker's own thread would deadlock, so there the work runs
  // directly. If the hop cannot be posted, the work runs on the calling thread, and WorkerHandle's
  // own liveness check decides whether it touches the worker.
  s.onMain = [target, thread](std::function<void()> work) {
    if (QThread::currentThread() == thread) return work();
    // The worker's thread runs the hop (or, with the worker gone, a no-op that still returns).
    QObject* context = target ? static_cast<QObject*>(target.data()) : nullptr;
    if (!context || !QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection)) work();
  };
  s.printLine = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Flushed per line so that progress shows at once even when stdout is a pipe or a file.
    std::fflush(stdout);
  };
  s.temporaryFolder = wiring.temporaryFolder ? *wiring.temporaryFolder : privateWorkFolder();
  // Only a missing id triggers the lookup; an empty string given in the wiring is kept.
  s.deviceId = wiring.deviceId ? *wiring.deviceId : catalogkit::DeviceIdentity::current().value_or("");
  return s;
}

std::optional<fs::path> localThumbnailURL(catalogkit::CatalogStore& store, const fs::path& catalogDatabaseFile,
                                          const Uuid& id) {
  try {
    const auto asset = store.asset(id);
    if (!asset || asset->insights.previewImagePaths.empty()) return std::nullopt;
    // Only the path is composed; whether the file exists is not checked. A catalog at /a/c.db with
    // the first preview p.jpg gives /a/Previews/p.jpg.
    return catalogDatabaseFile.parent_path() / "Previews" / asset->insights.previewImagePaths.front();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool needsHLSMigration(catalogkit::CatalogStore& store, const Uuid& id, const catalogkit::SyncFileRefs& refs) {
  // The references alone rule out most cases here, before the store is read for the original.
  if (refs.hlsProxy || !refs.proxy || refs.proxy->backend != "icloud" || !refs.proxy->isPlayable()) return false;
  try {
    const auto asset = store.asset(id);
    return !asset || !asset->fileExists();
  } catch (const std::exception&) {
    return true;
  }
}

void relayClipProgress(MacProxyWorker& worker, double fraction) {
  // The fraction is captured by value because this function returns before the queued lambda runs.
  QMetaObject::invokeMethod(
      &worker, [target = QPointer<MacProxyWorker>(&worker), fraction] {
        if (target) target->setCurrentClipProgress(fraction);
      },
      Qt::QueuedConnection);
}

}  // namespace vantorel::app
