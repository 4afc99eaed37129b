#pragma once

// The clips the director's tools search: the live catalog read once per change of the
// application's clip count, then, at every request, only the clips on this machine or with a
// playable proxy. The GUI thread writes the count and the proxy ids before a turn; the tools ask
// from their own threads, which read the catalog and test the files themselves, so that a tool
// call never stalls the GUI thread on the file system. Thread-safe. No Qt.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/uuid.h"
#include "platform/log/logger.h"

namespace vantorel::app {

class DirectorAssetCache {
 public:
  // Reads the catalog's clips for search; may throw.
  using Reader = std::function<std::vector<catalogkit::VideoAsset>()>;
  using FileCheck = std::function<bool(const catalogkit::VideoAsset&)>;

  // Without a reader, a new CatalogStore on the file and its allAssetsForSearch per reload;
  // without a file check, VideoAsset::fileExists.
  DirectorAssetCache(std::filesystem::path databaseURL, catalogkit::CatalogStore::Options storeOptions,
                     std::shared_ptr<const Logging> logger, Reader reader = {}, FileCheck fileCheck = {});

  void setLightweightCount(std::int64_t count);
  void setProxyClipIDs(std::set<Uuid> ids);

  // Reloads when nothing is cached or the count moved since the last fill (a failed or empty read
  // keeps what was cached), then filters the cache in its order on the calling thread.
  std::vector<catalogkit::VideoAsset> searchAssets();
  // The same clips as one list the caller only reads: the cached list itself when every clip is
  // on this machine or has a proxy, so that a tool call copies no clip.
  std::shared_ptr<const std::vector<catalogkit::VideoAsset>> sharedSearchAssets();

  std::int64_t lightweightCount() const;
  // -1 until the first fill.
  std::int64_t cacheCount() const;
  std::size_t cachedClipCount() const;

 private:
  std::vector<catalogkit::VideoAsset> readCatalog() const;

  const std::filesystem::path databaseURL_;
  const catalogkit::CatalogStore::Options storeOptions_;
  const std::shared_ptr<const Logging> logger_;
  const Reader reader_;
  const FileCheck fileCheck_;

  // Lock order: reloadMutex_, then mutex_. Reloads take turns, so parallel tool calls read the
  // catalog once; mutex_ is never held while reading or filtering.
  std::mutex reloadMutex_;
  mutable std::mutex mutex_;
  // --- guarded by mutex_
  std::shared_ptr<const std::vector<catalogkit::VideoAsset>> cache_ =
      std::make_shared<const std::vector<catalogkit::VideoAsset>>();
  std::int64_t cacheCount_ = -1;
  std::int64_t lightweightCount_ = 0;
  std::shared_ptr<const std::set<Uuid>> proxyClipIDs_ = std::make_shared<const std::set<Uuid>>();
};

}  // namespace vantorel::app
