#pragma once

// The one backend the director's catalog tools share: the catalog store, the library's current
// clips, the query embedder and the two weights of fused ranking. Fixed at construction.

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

class CatalogToolServices {
 public:
  // The library's clips in the order every tool considers them; may throw, and is called from
  // several tool runs at once. The director host passes full clips: a list without embeddings
  // (allAssetsLightweight) leaves search lexical and find_similar without neighbours.
  using AssetProvider = std::function<std::vector<VideoAsset>()>;
  // A search text's vector from the on-device embedder (compared with the clips' local vectors);
  // empty for none. Called from several tool runs at once.
  using QueryEmbedder = std::function<std::vector<float>(const std::string& text, std::stop_token stop)>;

  CatalogToolServices(std::shared_ptr<CatalogStore> store, AssetProvider assetProvider,
                      QueryEmbedder queryEmbedder, double lexicalWeight, double vectorWeight,
                      std::shared_ptr<const Logging> logger = std::make_shared<Logger>())
      : store_(std::move(store)),
        assetProvider_(std::move(assetProvider)),
        queryEmbedder_(std::move(queryEmbedder)),
        lexicalWeight_(lexicalWeight),
        vectorWeight_(vectorWeight),
        logger_(std::move(logger)) {}

  // The library as one list that calls share and only read, so that a search copies no clip; the
  // director host hands out its cached list this way. May throw; a null list is an empty library.
  using SharedAssetProvider = std::function<std::shared_ptr<const std::vector<VideoAsset>>()>;

  CatalogToolServices(std::shared_ptr<CatalogStore> store, SharedAssetProvider sharedAssetProvider,
                      QueryEmbedder queryEmbedder, double lexicalWeight, double vectorWeight,
                      std::shared_ptr<const Logging> logger = std::make_shared<Logger>())
      : store_(std::move(store)),
        sharedAssetProvider_(std::move(sharedAssetProvider)),
        queryEmbedder_(std::move(queryEmbedder)),
        lexicalWeight_(lexicalWeight),
        vectorWeight_(vectorWeight),
        logger_(std::move(logger)) {}

  CatalogToolServices(const CatalogToolServices&) = delete;
  CatalogToolServices& operator=(const CatalogToolServices&) = delete;

  std::vector<VideoAsset> assets() const { return assetProvider_ ? assetProvider_() : *sharedAssets(); }
  // The same clips without a copy where the provider shares its list; never null.
  std::shared_ptr<const std::vector<VideoAsset>> sharedAssets() const {
    if (assetProvider_) return std::make_shared<const std::vector<VideoAsset>>(assetProvider_());
    auto shared = sharedAssetProvider_ ? sharedAssetProvider_() : nullptr;
    return shared ? shared : std::make_shared<const std::vector<VideoAsset>>();
  }
  bool hasQueryEmbedder() const { return static_cast<bool>(queryEmbedder_); }
  std::vector<float> embedQuery(const std::string& text, std::stop_token stop) const {
    return queryEmbedder_ ? queryEmbedder_(text, std::move(stop)) : std::vector<float>{};
  }
  double lexicalWeight() const { return lexicalWeight_; }
  double vectorWeight() const { return vectorWeight_; }
  const Logging& logger() const { return *logger_; }

  // Runs `read` on the store. The store's one connection takes no statement while another runs,
  // and the executor runs shared tools at once, so reads take turns here.
  template <typename F>
  auto withStore(F&& read) const -> decltype(read(std::declval<CatalogStore&>())) {
    std::lock_guard lock(storeMutex_);
    return read(*store_);
  }

 private:
  std::shared_ptr<CatalogStore> store_;
  AssetProvider assetProvider_;  // one of the two providers is set
  SharedAssetProvider sharedAssetProvider_;
  QueryEmbedder queryEmbedder_;
  double lexicalWeight_;
  double vectorWeight_;
  std::shared_ptr<const Logging> logger_;
  mutable std::mutex storeMutex_;  // guards use of *store_
};

}  // namespace vantorel::catalogkit
