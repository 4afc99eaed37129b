#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/proxy/hls_work_queue.h"
#include "catalogkit/store/catalog_store.h"

namespace vantorel::sync_core {
class CollectionKeyBackend;
class CollectionKeyEngine;
class HLSPublishTransport;
}  // namespace vantorel::sync_core

namespace vantorel::app {

class MacProxyWorker;

// The real pieces behind the HLS work queue.
struct HLSQueueWiring {
  std::shared_ptr<sync_core::HLSPublishTransport> transport;  // the streaming client
  std::shared_ptr<sync_core::CollectionKeyEngine> engine;
  // The user's collection rows, asked whether a shared collection still holds a clip; none
  // keeps every replaced upload for the re-secure flow.
  std::shared_ptr<sync_core::CollectionKeyBackend> collections;
  std::filesystem::path catalogDatabaseFile;
  catalogkit::CatalogStore::Options catalogOptions;
  std::optional<std::string> deviceId;                // DeviceIdentity::current() when none
  std::optional<std::filesystem::path> workRoot;      // where packages are authored
  std::optional<std::filesystem::path> temporaryFolder;  // the private work folder when none
};

// A fresh transcoder per build, a fresh pipeline per authoring and upload, the clip's
// references through its own catalog store, free space on the home and work volumes, GUI-thread
// hops onto the worker's thread.
HLSQueueServices makeHLSQueueServices(MacProxyWorker& worker, const HLSQueueWiring& wiring);

// The folder "Previews" beside the catalog database + the clip's first preview name; none when
// the clip has none or cannot be read.
std::optional<std::filesystem::path> localThumbnailURL(catalogkit::CatalogStore& store,
                                                       const std::filesystem::path& catalogDatabaseFile, const Uuid& id);

// A clip whose iCloud proxy should become a stream: no stream yet, a playable "icloud" proxy,
// and an original that is gone (unreadable, not live, or its file missing).
bool needsHLSMigration(catalogkit::CatalogStore& store, const Uuid& id, const catalogkit::SyncFileRefs& refs);

// Sets the worker's clip progress on its thread, unless the worker is gone by then; no wait.
void relayClipProgress(MacProxyWorker& worker, double fraction);

}  // namespace vantorel::app
