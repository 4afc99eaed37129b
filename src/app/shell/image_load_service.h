#pragma once

#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/shell/async_semaphore.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class CardImageCache;

// Loads card images: from the shared card image cache when it holds the file; else by joining
// the load of that file already under way; else by decoding a thumbnail of at most 400 pixels
// on the worker pool, at most four decodes at once, and storing it. Answers arrive on the main
// thread; an unreadable file answers none and is not cached. Safe from any thread.
class ImageLoadService {
 public:
  using Decoder = std::function<std::optional<QImage>(const std::filesystem::path&)>;
  using Completion = std::function<void(std::optional<QImage>)>;

  struct Dependencies {
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    CardImageCache* cache = nullptr;       // default: CardImageCache::shared()
    Decoder decode;                        // default: loadThumbnail at 400 pixels
    std::size_t decodePermits = 4;
  };

  static ImageLoadService& shared();
  explicit ImageLoadService(Dependencies dependencies);
  ImageLoadService(const ImageLoadService&) = delete;
  ImageLoadService& operator=(const ImageLoadService&) = delete;

  void load(const std::filesystem::path& file, Completion done);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with decodes in flight
};

}  // namespace vantorel::app
