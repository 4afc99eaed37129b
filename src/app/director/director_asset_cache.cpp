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

void DirectorAssetCache::setLightweightCount(std::int64_t count) {
  std::lock_guard lock(mutex_);
  lightweightCount_ = count;
}

void DirectorAssetCache::setProxyClipIDs(std::set<Uuid> ids) {
  auto fresh = std::make_shared<const std::set<Uuid>>(std::move(ids));
  std::lock_guard lock(mutex_);
  proxyClipIDs_ = std::move(fresh);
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

std::vector<catalogkit::VideoAsset> DirectorAssetCache::searchAssets() { return *sharedSearchAssets(); }

std::shared_ptr<const std::vector<catalogkit::VideoAsset>> DirectorAssetCache::sharedSearchAssets() {
  const auto stale = [this] { return cache_->empty() || cacheCount_ != lightweightCount_; };
  bool reload = false;
  {
    std::lock_guard lock(mutex_);
    reload = stale();
  }
  if (reload) {
    std::lock_guard reloading(reloadMutex_);
    std::int64_t count = 0;
    {
      std::lock_guard lock(mutex_);
      reload = stale();  // another call may have filled it meanwhile
      count = lightweightCount_;
    }
    if (reload) {
      try {
        auto fresh = std::make_shared<const std::vector<catalogkit::VideoAsset>>(readCatalog());
        if (!fresh->empty()) {
          std::lock_guard lock(mutex_);
          cache_ = std::move(fresh);
          cacheCount_ = count;
        }
      } catch (const std::exception& e) {
        logger_->warning([&] { return std::string("[Director] The catalog read for the tools failed: ") + e.what(); });
      }
    }
  }
  std::shared_ptr<const std::vector<catalogkit::VideoAsset>> cache;
  std::shared_ptr<const std::set<Uuid>> proxies;
  {
    std::lock_guard lock(mutex_);
    cache = cache_;
    proxies = proxyClipIDs_;
  }
  std::vector<bool> here(cache->size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < cache->size(); ++i) {
    const catalogkit::VideoAsset& clip = (*cache)[i];
    here[i] = proxies->contains(clip.id()) || fileCheck_(clip);
    count += here[i];
  }
  if (count == cache->size()) return cache;
  auto available = std::make_shared<std::vector<catalogkit::VideoAsset>>();
  available->reserve(count);
  for (std::size_t i = 0; i < cache->size(); ++i) {
    if (here[i]) available->push_back((*cache)[i]);
  }
  return available;
}

}  // namespace vantorel::app
