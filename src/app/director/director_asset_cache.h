#pragma once

// The clips the director's tools search: the live catalog read once per change of the
// application's clip count, then only the clips on this machine or with a playable proxy. Whether
// a clip's file is here is looked at when the catalog is read and whenever refresh() runs (the
// session runs it on the pool as a turn starts), never at a tool call, so a call over a large
// library costs no file system work and, while nothing moved, no copy: every call shares one
// filtered list. The GUI thread writes the count and the proxy ids before a turn; the tools ask
// from their own threads. Thread-safe. No Qt.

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
  // An equal set changes nothing, so the filtered list stays shared.
  void setProxyClipIDs(std::set<Uuid> ids);

  // Reads the catalog if the count moved, looks at every cached clip's file again and filters,
  // on the calling thread; tool calls meanwhile get the list as it was.
  void refresh();

  // Reloads when nothing is cached or the count moved since the last fill (a failed or empty read
  // keeps what was cached) and filters again when the cache, the proxies or the files' presence
  // moved; otherwise the list the last call got.
  std::vector<catalogkit::VideoAsset> searchAssets();
  // The same clips as one list the caller only reads, shared by every call while nothing moved.
  std::shared_ptr<const std::vector<catalogkit::VideoAsset>> sharedSearchAssets();

  std::int64_t lightweightCount() const;
  // -1 until the first fill.
  std::int64_t cacheCount() const;
  std::size_t cachedClipCount() const;

 private:
  std::vector<catalogkit::VideoAsset> readCatalog() const;
  bool staleLocked() const { return cache_->empty() || cacheCount_ != lightweightCount_; }
  bool currentLocked() const { return !staleLocked() && here_ && filteredInputs_ == inputs_; }
  // Under reloadMutex_: reads when stale, looks at the files when asked to or when the read is
  // new, filters when an input moved.
  void updateLocked(bool lookAgain);

  const std::filesystem::path databaseURL_;
  const catalogkit::CatalogStore::Options storeOptions_;
  const std::shared_ptr<const Logging> logger_;
  const Reader reader_;
  const FileCheck fileCheck_;

  // Lock order: reloadMutex_, then mutex_. Updates take turns, so parallel tool calls read the
  // catalog once; mutex_ is never held while reading, looking at files or filtering.
  std::mutex reloadMutex_;
  mutable std::mutex mutex_;
  // --- guarded by mutex_
  std::shared_ptr<const std::vector<catalogkit::VideoAsset>> cache_ =
      std::make_shared<const std::vector<catalogkit::VideoAsset>>();
  std::int64_t cacheCount_ = -1;
  std::int64_t lightweightCount_ = 0;
  std::shared_ptr<const std::set<Uuid>> proxyClipIDs_ = std::make_shared<const std::set<Uuid>>();
  // Whether each clip of cache_ had its file here when last looked at; null until looked at.
  std::shared_ptr<const std::vector<bool>> here_;
  // Moves with cache_, proxyClipIDs_ and here_; filtered_ was made from the inputs numbered
  // filteredInputs_.
  std::uint64_t inputs_ = 1;
  std::uint64_t filteredInputs_ = 0;
  std::shared_ptr<const std::vector<catalogkit::VideoAsset>> filtered_ =
      std::make_shared<const std::vector<catalogkit::VideoAsset>>();
};

}  // namespace vantorel::app
