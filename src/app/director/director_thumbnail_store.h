#pragma once

// Frame images of the director chat's clip and scene cards, preloaded for the current
// conversation so that cards draw them at once. The images live in the shared card image cache;
// the two dictionaries hold the same images grouped by clip and by scene, and change only as a
// whole, on the GUI thread. The static look-ups are safe from any thread (views call them from
// background work) and touch only the image cache.

#include <QImage>
#include <QList>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/section_search_result.h"
#include "platform/foundation/uuid.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class CardImageCache;

class DirectorThumbnailStore final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::size_t kMaxFramesPerCard = 4;
  static constexpr std::size_t kMaxWorkers = 4;
  static constexpr int kMaxPixelSize = 400;

  struct Dependencies {
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    CardImageCache* cache = nullptr;       // default: CardImageCache::shared()
    // Decodes one frame file; default: loadThumbnail at 400 pixels.
    std::function<std::optional<QImage>(const std::filesystem::path&)> decode;
  };

  static DirectorThumbnailStore& shared();
  DirectorThumbnailStore();
  explicit DirectorThumbnailStore(Dependencies dependencies, QObject* parent = nullptr);
  // Cancels the preloads still running and waits for them.
  ~DirectorThumbnailStore() override;

  std::int64_t prewarmTick() const { return prewarmTick_; }
  const std::map<std::string, QList<QImage>>& sceneFrameDict() const { return sceneFrameDict_; }
  const std::map<Uuid, QList<QImage>>& clipFrameDict() const { return clipFrameDict_; }
  bool hasEntry(const Uuid& clipID) const { return clipFrameDict_.contains(clipID); }

  // Cancels the preload, empties both dictionaries and counts a tick.
  void reset();
  // Cancels the earlier preload and starts one on the pool; returns at once. A cancelled preload
  // publishes nothing after its next check.
  void prewarm(std::vector<catalogkit::SectionSearchResult> sections, std::vector<catalogkit::VideoAsset> clips,
               std::filesystem::path previewsRoot);

  // The cached image of a frame, else the decoded one, stored in the cache; none when the frame
  // is not inside the previews folder or does not decode.
  static std::optional<QImage> cachedFrame(const std::string& framePath, const std::filesystem::path& previewsRoot);
  // The scene's chosen frames as cachedFrame gives them, failures left out, in index order.
  static QList<QImage> loadSceneFrames(const catalogkit::SectionSearchResult& scene,
                                       const std::filesystem::path& previewsRoot);

  // Positions of at most 4 frames among a clip's `frameCount` (at least 1) previews for a scene:
  // a time's position is its share of the reference length (the clip's duration, else the
  // larger of the scene's end and 1 s), limited to 0...1, times frameCount - 1, truncated.
  static std::vector<std::size_t> sceneFrameIndices(std::size_t frameCount, std::optional<double> clipDuration,
                                                    double start, double end);
  // Consecutive [begin, end) slices of (count + 3) / 4 items: at most 4, none empty.
  static std::vector<std::pair<std::size_t, std::size_t>> sliceRanges(std::size_t count);

 signals:
  void sceneFrameDictChanged();
  void clipFrameDictChanged();
  void prewarmTickChanged();

 private:
  struct Preload;

  void publishClips(std::map<Uuid, QList<QImage>> dict);
  void publishScenes(std::map<std::string, QList<QImage>> dict);

  Dependencies deps_;
  std::int64_t prewarmTick_ = 0;
  std::map<std::string, QList<QImage>> sceneFrameDict_;
  std::map<Uuid, QList<QImage>> clipFrameDict_;
  std::shared_ptr<Preload> current_;                // the preload last started
  std::vector<std::shared_ptr<Preload>> started_;  // every preload that may still run
};

}  // namespace vantorel::app
