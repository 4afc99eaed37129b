/*
 * Serves one filtered clip list to many threads and rebuilds it only when something it was made
 * from has moved. A call first tries the finished list under mutex_; failing that, it queues on
 * reloadMutex_ and runs updateLocked, which reads the catalog, checks the files and filters, each
 * only if needed. Every stage takes its inputs under mutex_, works without it and locks again to
 * publish. Published lists are replaced, not edited, so a reader can go on using the one it holds.
 */
#include "app/director/director_asset_cache.h"

namespace vantorel::app {

DirectorAssetCache::DirectorAssetCache(std::filesystem::path databaseURL, catalogkit::CatalogStore::Options storeOptions,
                                       std::shared_ptr<const Logging> logger, Reader reader, FileCheck fileCheck)
    : databaseURL_(std::move(databaseURL)),
      storeOptions_(std::move(storeOptions)),
      logger_(std::move(logger)),
      reader_(std::move(reader)),
      fileCheck_(fileCheck ? std::move(fileCheck) : FileCheck([](const catalogkit::VideoAsset& clip) {
        return clip.fileExists();
      })) {}

// Leaves inputs_ alone: staleLocked compares the counts itself, so going from 40 to 41 makes the
// next call read the catalog.
void DirectorAssetCache::setLightweightCount(std::int64_t count) {
  std::lock_guard lock(mutex_);
  lightweightCount_ = count;
}

void DirectorAssetCache::setProxyClipIDs(std::set<Uuid> ids) {
  std::shared_ptr<const std::set<Uuid>> current;
  {
    std::lock_guard lock(mutex_);
    current = proxyClipIDs_;
  }
  // Compared outside the lock; only this (the GUI) thread writes the set.
  if (*current == ids) return;
  auto fresh = std::make_shared<const std::set<Uuid>>(std::move(ids));
  std::lock_guard lock(mutex_);
  proxyClipIDs_ = std::move(fresh);
  ++inputs_;
}

std::int64_t DirectorAssetCache::lightweightCount() const {
  std::lock_guard lock(mutex_);
  return lightweightCount_;
}

std::int64_t DirectorAssetCache::cacheCount() const {
  std::lock_guard lock(mutex_);
  return cacheCount_;
}

std::size_t DirectorAssetCache::cachedClipCount() const {
  std::lock_guard lock(mutex_);
  return cache_->size();
}

std::vector<catalogkit::VideoAsset> DirectorAssetCache::readCatalog() const {
  if (reader_) return reader_();
  return catalogkit::CatalogStore(databaseURL_, logger_, storeOptions_).allAssetsForSearch();
}

void DirectorAssetCache::refresh() {
  std::lock_guard reloading(reloadMutex_);
  updateLocked(true);
}

// Copies the whole list for the caller; sharedSearchAssets avoids that.
std::vector<catalogkit::VideoAsset> DirectorAssetCache::searchAssets() { return *sharedSearchAssets(); }

std::shared_ptr<const std::vector<catalogkit::VideoAsset>> DirectorAssetCache::sharedSearchAssets() {
  {
    std::lock_guard lock(mutex_);
    if (currentLocked()) return filtered_;
  }
  std::lock_guard reloading(reloadMutex_);
  updateLocked(false);
  std::lock_guard lock(mutex_);
  return filtered_;
}

void DirectorAssetCache::updateLocked(bool lookAgain) {
  bool reload = false;
  std::int64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    reload = staleLocked();  // another call may have filled it meanwhile
    // Taken before the read. If the count goes from 10 to 11 during it, cacheCount_ becomes 10,
    // still differs, and the next call reads again.
    count = lightweightCount_;
  }
  if (reload) {
    try {
      auto fresh = std::make_shared<const std::vector<catalogkit::VideoAsset>>(readCatalog());
      // An empty read leaves cacheCount_ as it was, just as a failed one does, so a later call
      // tries again.
      if (!fresh->empty()) {
        std::lock_guard lock(mutex_);
        cache_ = std::move(fresh);
        cacheCount_ = count;
        // The flags match cache_ by index and would describe the wrong clips after a swap.
        here_.reset();
        ++inputs_;
      }
    } catch (const std::exception& e) {
      logger_->warning([&] { return std::string("[Director] The catalog read for the tools failed: ") + e.what(); });
    }
  }

  std::shared_ptr<const std::vector<catalogkit::VideoAsset>> cache;
  bool look = lookAgain;
  {
    std::lock_guard lock(mutex_);
    cache = cache_;
    look = look || !here_;
  }
  // Only this thread (holding reloadMutex_) replaces cache_, so the presence is of the clips cached.
  if (look) {
    auto here = std::make_shared<std::vector<bool>>(cache->size());
    for (std::size_t i = 0; i < cache->size(); ++i) (*here)[i] = fileCheck_((*cache)[i]);
    std::lock_guard lock(mutex_);
    // Unchanged flags do not move inputs_, so a refresh that finds the same files keeps the shared
    // list.
    if (!here_ || *here_ != *here) ++inputs_;
    here_ = std::move(here);
  }

  std::shared_ptr<const std::set<Uuid>> proxies;
  std::shared_ptr<const std::vector<bool>> here;
  std::uint64_t inputs = 0;
  {
    std::lock_guard lock(mutex_);
    if (filteredInputs_ == inputs_) return;
    proxies = proxyClipIDs_;
    here = here_;
    // Copied under the same lock as the inputs it numbers.
    inputs = inputs_;
  }
  std::vector<bool> kept(cache->size());
  std::size_t keptCount = 0;
  for (std::size_t i = 0; i < cache->size(); ++i) {
    kept[i] = (*here)[i] || proxies->contains((*cache)[i].id());
    keptCount += kept[i];
  }
  // When every clip is kept, the cached list itself is published without a copy. With five clips,
  // three of them here and one more with a proxy, keptCount is 4 and a new list of four is made.
  std::shared_ptr<const std::vector<catalogkit::VideoAsset>> filtered = cache;
  if (keptCount != cache->size()) {
    auto available = std::make_shared<std::vector<catalogkit::VideoAsset>>();
    available->reserve(keptCount);
    for (std::size_t i = 0; i < cache->size(); ++i) {
      if (kept[i]) available->push_back((*cache)[i]);
    }
    filtered = std::move(available);
  }
  std::lock_guard lock(mutex_);
  // A proxy set written meanwhile leaves inputs_ ahead, and the next call filters again.
  filtered_ = std::move(filtered);
  filteredInputs_ = inputs;
}

}  // namespace vantorel::app
