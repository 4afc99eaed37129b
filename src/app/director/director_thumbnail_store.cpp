/*
 * Loads preview frames for the chat's clip and scene cards and publishes them as two dictionaries,
 * one by clip id and one by scene key. A prewarm run goes through a pool job: it picks frame
 * positions, resolves them inside the previews folder, fills the image cache in parallel slices,
 * then gathers each card's list and posts it to the main executor. Each new run, and a reset, asks
 * the current run to stop, and a stopped run publishes nothing more. The dictionaries and the run
 * list have no lock, so they belong to the store's own thread; only a run's done flag is guarded
 * by a mutex. Separate lookups outside a run decode on the calling thread.
 */
#include "app/director/director_thumbnail_store.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "app/shell/card_image_cache.h"
#include "app/shell/qt_main_executor.h"
#include "platform/concurrency/task_group.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/path_inside.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;

namespace {

// The frame files of a clip at these preview positions, those inside the previews folder only:
// the paths come from synced rows too.
std::vector<fs::path> frameFiles(const VideoAsset& clip, const std::vector<std::size_t>& indices, const fs::path& root) {
  std::vector<fs::path> files;
  const auto& previews = clip.insights.previewImagePaths;
  // Positions past the end and paths that leave the folder are skipped, so the result may be
  // shorter than `indices` and does not line up with it.
  for (std::size_t index : indices) {
    if (index >= previews.size()) continue;
    if (auto file = paths::joinInsideFolder(root, previews[index])) files.push_back(std::move(*file));
  }
  return files;
}

// A clip card takes the leading frames, up to the cap, while a scene card spreads its picks over
// the scene's time range.
std::vector<std::size_t> clipFrameIndices(const VideoAsset& clip) {
  std::vector<std::size_t> indices;
  const std::size_t n = std::min(clip.insights.previewImagePaths.size(), DirectorThumbnailStore::kMaxFramesPerCard);
  for (std::size_t i = 0; i < n; ++i) indices.push_back(i);
  return indices;
}

std::vector<std::size_t> sceneIndices(const SectionSearchResult& scene) {
  const std::size_t n = scene.asset().insights.previewImagePaths.size();
  if (n == 0) return {};
  return DirectorThumbnailStore::sceneFrameIndices(n, scene.asset().metadata.duration, scene.segment().start,
                                                   scene.segment().end);
}

std::optional<QImage> decodeThumbnail(const fs::path& file) {
  return loadThumbnail(file, DirectorThumbnailStore::kMaxPixelSize);
}

}  // namespace

// One prewarm run, shared by the store and its job, so it outlives whichever lets go first.
struct DirectorThumbnailStore::Preload {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // guarded by mutex
};

DirectorThumbnailStore& DirectorThumbnailStore::shared() {
  static DirectorThumbnailStore* const store = new DirectorThumbnailStore();  // lives until exit
  return *store;
}

DirectorThumbnailStore::DirectorThumbnailStore() : DirectorThumbnailStore(Dependencies{}) {}

DirectorThumbnailStore::DirectorThumbnailStore(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.cache) deps_.cache = &CardImageCache::shared();
  if (!deps_.decode) deps_.decode = decodeThumbnail;
}

DirectorThumbnailStore::~DirectorThumbnailStore() {
  // Every run is told to stop before the first wait, so they wind down together rather than one
  // after another.
  for (const auto& preload : started_) preload->stop.request_stop();
  for (const auto& preload : started_) {
    std::unique_lock lock(preload->mutex);
    // The predicate also covers a run that finished before this wait began, whose notification has
    // already passed.
    preload->finished.wait(lock, [&] { return preload->done; });
  }
}

void DirectorThumbnailStore::reset() {
  // Without this, a publication already posted by the current run would refill the dictionaries
  // cleared below.
  if (current_) current_->stop.request_stop();
  sceneFrameDict_.clear();
  emit sceneFrameDictChanged();
  clipFrameDict_.clear();
  emit clipFrameDictChanged();
  ++prewarmTick_;
  emit prewarmTickChanged();
}

std::vector<std::pair<std::size_t, std::size_t>> DirectorThumbnailStore::sliceRanges(std::size_t count) {
  std::vector<std::pair<std::size_t, std::size_t>> slices;
  if (count == 0) return slices;
  // Rounded up, so at most four slices cover the count: 10 files give size 3 and the slices 0-3,
  // 3-6, 6-9 and 9-10; 5 files give size 2 and only three slices.
  const std::size_t size = (count + 3) / 4;
  for (std::size_t begin = 0; begin < count && slices.size() < kMaxWorkers; begin += size) {
    slices.emplace_back(begin, std::min(begin + size, count));
  }
  return slices;
}

// Maps the scene's times to frame positions, taking the frames as evenly spread over the clip.
// With 9 frames, a duration of 80 and a scene from 20 to 60, the ratios 0.25 and 0.75 of the last
// position 8 give 2 to 6; three picks from that span would be 2, 4 and 6.
std::vector<std::size_t> DirectorThumbnailStore::sceneFrameIndices(std::size_t frameCount,
                                                                   std::optional<double> clipDuration, double start,
                                                                   double end) {
  if (frameCount == 0) return {};
  // A duration of 0, below 0 or not finite is no length to divide by: such a clip counts as
  // one of unknown duration.
  double reference = 0;
  if (clipDuration && std::isfinite(*clipDuration) && *clipDuration > 0) {
    reference = *clipDuration;
  } else {
    // With the scene's end as the length, that end falls on the last frame; the floor of 1 keeps
    // the divisor positive for an end at or below 0.
    reference = std::isfinite(end) ? std::max(end, 1.0) : 1.0;
  }
  const double last = static_cast<double>(frameCount - 1);
  // The ratio is limited before any conversion: NaN and negatives count as 0, beyond 1 as 1.
  const auto indexOf = [&](double t) -> std::size_t {
    double ratio = t / reference;
    if (!(ratio > 0)) ratio = 0;
    if (ratio > 1) ratio = 1;
    return static_cast<std::size_t>(ratio * last);
  };
  const std::size_t s = indexOf(start);
  // An end before the start collapses to the start's frame; otherwise the unsigned subtraction
  // below would wrap around.
  const std::size_t e = std::max(indexOf(end), s);
  const std::size_t span = e - s;
  const std::size_t k = std::min<std::size_t>(span + 1, kMaxFramesPerCard);
  std::vector<std::size_t> indices;
  indices.reserve(k);
  for (std::size_t j = 0; j < k; ++j) {
    // The first pick is `s` and the last is `e`, since j / (k - 1) is then exactly 1. A single
    // pick takes step 0, which avoids dividing by zero.
    const std::size_t step =
        k >= 2 ? static_cast<std::size_t>(static_cast<double>(j) / static_cast<double>(k - 1) * static_cast<double>(span))
               : 0;
    indices.push_back(s + step);
  }
  return indices;
}

// Uses the shared cache and the standard decoder, not the injected dependencies. A path outside
// the folder and a failed decode both give no image, and a failure is not cached, so the next call
// tries again.
std::optional<QImage> DirectorThumbnailStore::cachedFrame(const std::string& framePath, const fs::path& previewsRoot) {
  const std::optional<fs::path> file = paths::joinInsideFolder(previewsRoot, framePath);
  if (!file) return std::nullopt;
  CardImageCache& cache = CardImageCache::shared();
  if (auto image = cache.lookup(*file)) return image;
  std::optional<QImage> decoded = decodeThumbnail(*file);
  if (decoded) cache.store(*decoded, *file);
  return decoded;
}

QList<QImage> DirectorThumbnailStore::loadSceneFrames(const SectionSearchResult& scene, const fs::path& previewsRoot) {
  QList<QImage> frames;
  const auto& previews = scene.asset().insights.previewImagePaths;
  // The positions stay below the number of previews, so indexing needs no check here; frames that
  // fail to load are left out.
  for (std::size_t index : sceneIndices(scene)) {
    if (auto image = cachedFrame(previews[index], previewsRoot)) frames.push_back(std::move(*image));
  }
  return frames;
}

void DirectorThumbnailStore::prewarm(std::vector<SectionSearchResult> sections, std::vector<VideoAsset> clips,
                                     fs::path previewsRoot) {
  if (current_) current_->stop.request_stop();
  auto preload = std::make_shared<Preload>();
  // Only finished runs are dropped. A stopped run may still be working, and the destructor has to
  // find it here to wait for it.
  std::erase_if(started_, [](const std::shared_ptr<Preload>& p) {
    std::lock_guard lock(p->mutex);
    return p->done;
  });
  started_.push_back(preload);
  current_ = preload;
  const std::stop_token stop = preload->stop.get_token();
  QPointer<DirectorThumbnailStore> self(this);
  // The job works on this copy and touches the store only through `self`, in the work posted to
  // the main executor.
  Dependencies deps = deps_;

  // Decodes what the cache lacks, in slices over at most four workers.
  const auto loadThumbnails = [deps, stop](const std::vector<fs::path>& files) {
    if (files.empty()) return;
    TaskGroup<void> group(stop, *deps.pool);
    for (const auto& [begin, end] : sliceRanges(files.size())) {
      // `files` and `deps` can be captured by reference because the group is waited for before
      // this function returns; the slice bounds are copied as they end with the loop pass.
      group.spawn([&files, &deps, begin = begin, end = end](std::stop_token childStop) {
        for (std::size_t i = begin; i < end; ++i) {
          // Checked between files, so a decode under way still completes.
          if (childStop.stop_requested()) return;
          if (deps.cache->lookup(files[i])) continue;
          if (auto image = deps.decode(files[i])) deps.cache->store(*image, files[i]);
        }
      });
    }
    try {
      // An exception ends only the warming: files left undecoded are tried again one by one when
      // the lists are gathered.
      group.waitAll();
    } catch (const std::exception&) {
    }
  };
  // A frame from the cache, else decoded without being stored: the cache may have evicted it.
  const auto lookupFrame = [deps](const fs::path& file) -> std::optional<QImage> {
    if (auto image = deps.cache->lookup(file)) return image;
    return deps.decode(file);
  };
  const auto frames = [lookupFrame](const std::vector<fs::path>& files) {
    QList<QImage> list;
    for (const fs::path& file : files) {
      if (auto image = lookupFrame(file)) list.push_back(std::move(*image));
    }
    return list;
  };

  (void)deps.pool->submit([=, sections = std::move(sections), clips = std::move(clips),
                           root = std::move(previewsRoot)] {
    // Marks the run done on every way out, early returns and exceptions included; otherwise the
    // destructor would wait forever.
    struct Finish {
      std::shared_ptr<Preload> preload;
      ~Finish() {
        std::lock_guard lock(preload->mutex);
        preload->done = true;
        preload->finished.notify_all();
      }
    } finish{preload};

    if (!clips.empty()) {
      std::vector<std::vector<fs::path>> perClip;
      std::vector<fs::path> all;
      for (const VideoAsset& clip : clips) {
        perClip.push_back(frameFiles(clip, clipFrameIndices(clip), root));
        // One flat list lets the slices divide the work evenly across clips, while `perClip` keeps
        // which frames belong to which card.
        all.insert(all.end(), perClip.back().begin(), perClip.back().end());
      }
      loadThumbnails(all);
      if (stop.stop_requested()) return;
      std::map<Uuid, QList<QImage>> dict;
      for (std::size_t i = 0; i < clips.size(); ++i) {
        QList<QImage> list = frames(perClip[i]);
        // A clip without a loadable frame gets no entry rather than an empty list.
        if (list.isEmpty()) continue;
        dict[clips[i].id()] = std::move(list);  // a later clip of the same id replaces the entry
      }
      if (stop.stop_requested()) return;
      deps.mainExecutor->post([self, preload, dict = std::move(dict)]() mutable {
        // Stop is tested again here because a reset or a newer run may come between the post and
        // its execution.
        if (self && !preload->stop.stop_requested()) self->publishClips(std::move(dict));
      });
    }
    // Clips are published before scene work starts, so their cards need not wait for it. With no
    // sections, the earlier scene dictionary stays as it is.
    if (sections.empty() || stop.stop_requested()) return;
    std::vector<std::vector<fs::path>> perScene;
    std::vector<fs::path> all;
    for (const SectionSearchResult& scene : sections) {
      perScene.push_back(frameFiles(scene.asset(), sceneIndices(scene), root));
      all.insert(all.end(), perScene.back().begin(), perScene.back().end());
    }
    loadThumbnails(all);
    if (stop.stop_requested()) return;
    std::map<std::string, QList<QImage>> dict;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      QList<QImage> list = frames(perScene[i]);
      if (!list.isEmpty()) dict[sections[i].key()] = std::move(list);
    }
    if (stop.stop_requested()) return;
    deps.mainExecutor->post([self, preload, dict = std::move(dict)]() mutable {
      if (self && !preload->stop.stop_requested()) self->publishScenes(std::move(dict));
    });
  });
}

// Replaces the whole dictionary, so clips absent from this run lose their frames. The signals come
// after the change, so a directly connected slot reads the new content.
void DirectorThumbnailStore::publishClips(std::map<Uuid, QList<QImage>> dict) {
  clipFrameDict_ = std::move(dict);
  emit clipFrameDictChanged();
  ++prewarmTick_;
  emit prewarmTickChanged();
}

void DirectorThumbnailStore::publishScenes(std::map<std::string, QList<QImage>> dict) {
  sceneFrameDict_ = std::move(dict);
  emit sceneFrameDictChanged();
  // The tick rises for clips, scenes and resets alike, so a run with both kinds can raise it
  // twice.
  ++prewarmTick_;
  emit prewarmTickChanged();
}

}  // namespace vantorel::app
