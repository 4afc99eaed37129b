#include "app/shell/image_load_service.h"

#include "app/shell/card_image_cache.h"
#include "app/shell/qt_main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

struct ImageLoadService::State {
  Dependencies deps;
  AsyncSemaphore permits;
  std::mutex mutex;
  // --- guarded by mutex: the callers waiting on each load in flight, by cache key
  std::unordered_map<QString, std::vector<Completion>> inFlight;

  explicit State(Dependencies d) : deps(std::move(d)), permits(deps.decodePermits) {}
};

ImageLoadService& ImageLoadService::shared() {
  static ImageLoadService service{Dependencies{}};
  return service;
}

ImageLoadService::ImageLoadService(Dependencies dependencies) {
  if (!dependencies.mainExecutor) dependencies.mainExecutor = &QtMainExecutor::shared();
  if (!dependencies.pool) dependencies.pool = &WorkerPool::shared();
  if (!dependencies.cache) dependencies.cache = &CardImageCache::shared();
  if (!dependencies.decode) {
    dependencies.decode = [](const std::filesystem::path& file) { return loadThumbnail(file, 400); };
  }
  if (dependencies.decodePermits == 0) dependencies.decodePermits = 1;
  state_ = std::make_shared<State>(std::move(dependencies));
}

void ImageLoadService::load(const std::filesystem::path& file, Completion done) {
  const std::shared_ptr<State> state = state_;
  if (std::optional<QImage> cached = state->deps.cache->lookup(file)) {
    state->deps.mainExecutor->post([done = std::move(done), image = std::move(*cached)] { done(image); });
    return;
  }
  const QString key = cardImageKey(file);
  {
    std::lock_guard lock(state->mutex);
    auto [entry, first] = state->inFlight.try_emplace(key);
    entry->second.push_back(std::move(done));
    if (!first) return;  // joined the load under way
  }
  state->permits.acquire([state, file, key] {
    state->deps.pool->submit([state, file, key] {
      std::optional<QImage> image;
      try {
        image = state->deps.decode(file);
      } catch (...) {
        image.reset();  // an unreadable file answers none
      }
      if (image && image->isNull()) image.reset();
      if (image) state->deps.cache->store(*image, file);
      std::vector<Completion> waiting;
      {
        std::lock_guard lock(state->mutex);
        const auto entry = state->inFlight.find(key);
        if (entry != state->inFlight.end()) {
          waiting = std::move(entry->second);
          state->inFlight.erase(entry);
        }
      }
      state->permits.release();
      state->deps.mainExecutor->post([waiting = std::move(waiting), image = std::move(image)] {
        for (const Completion& done : waiting) done(image);
      });
    });
  });
}

}  // namespace vantorel::app
