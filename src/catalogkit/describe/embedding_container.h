#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "catalogkit/models/shared_model_loader.h"
#include "platform/lm/embedding/embedding_model.h"
#include "platform/lm/mlx_thread.h"

namespace vantorel::catalogkit {

// A loaded text-embedding model behind serial access: one computation at a time.
class EmbeddingContainer {
 public:
  explicit EmbeddingContainer(std::unique_ptr<lm::EmbeddingModel> model) : model_(std::move(model)) {}
  EmbeddingContainer(const EmbeddingContainer&) = delete;
  EmbeddingContainer& operator=(const EmbeddingContainer&) = delete;

  template <typename F>
  std::invoke_result_t<F, lm::EmbeddingModel&> perform(F&& action) {
    std::lock_guard lock(mutex_);
    lm::ensureMlxStream();
    return std::forward<F>(action)(*model_);
  }

 private:
  std::mutex mutex_;  // held for the whole of one action; guards model_
  std::unique_ptr<lm::EmbeddingModel> model_;
};

// The description service's own embedding model: loaded once, by the first caller; concurrent
// first callers wait for that one load; a failed load is not kept, so the next call loads anew.
// reset() forgets the model and cancels a load under way, whose late result is then handed to
// its waiters but not kept. Thread-safe.
class EmbeddingModelLoader {
 public:
  using LoadOperation = std::function<std::shared_ptr<EmbeddingContainer>(std::stop_token)>;

  EmbeddingModelLoader() : loader_(Loader::Services{[](const std::string&) { return true; }, {}, {}}) {}

  // Throws what the load throws, or CancellationError when `stop` ends the wait.
  std::shared_ptr<EmbeddingContainer> load(LoadOperation operation, std::stop_token stop = {}) {
    return loader_.container(kKey, {}, std::move(operation), std::move(stop));
  }
  void reset() { loader_.evictAll(); }
  bool isLoaded() const { return loader_.isCached(kKey); }

 private:
  using Loader = BasicSharedLoader<EmbeddingContainer>;
  static constexpr const char* kKey = "embedding";
  Loader loader_;
};

}  // namespace vantorel::catalogkit
