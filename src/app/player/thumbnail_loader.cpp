#include "app/player/thumbnail_loader.h"

#include <QImageReader>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "app/player/preview_path.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/data/file_url.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/media/image_generator.h"
#include "platform/media/media_asset.h"
#include "platform/media/media_error.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

// The jobs under way in this process. Nothing cancels a job while the process runs; at its
// normal exit (tests: the application itself quits without running destructors) the jobs are
// told to stop and waited for, so that none is still decoding while the media layer's static
// tables are destroyed. The state is never destroyed (the shared pool's threads outlive exit
// and may still start a job, which then finds the stop request); the drain is made on the first
// job, so it runs before those tables go.
class RunningJobs {
 public:
  static RunningJobs& instance() {
    static RunningJobs* jobs = new RunningJobs;
    static Drain drain;
    return *jobs;
  }
  std::stop_token enter() {
    std::lock_guard lock(mutex_);
    ++running_;
    return stop_.get_token();
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }

 private:
  struct Drain {
    ~Drain() {
      RunningJobs& jobs = instance();
      jobs.stop_.request_stop();
      std::unique_lock lock(jobs.mutex_);
      jobs.idle_.wait(lock, [&] { return jobs.running_ == 0; });
    }
  };

  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;  // guarded by mutex_
  std::stop_source stop_;
};

}  // namespace

ThumbnailLoader::ThumbnailLoader(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.opener) deps_.opener = media::ffmpegAssetOpener();
}

ThumbnailLoader::~ThumbnailLoader() = default;

QVariantList ThumbnailLoader::imageList() const {
  QVariantList out;
  for (const QImage& image : images_) out.push_back(image);
  return out;
}

std::string ThumbnailLoader::sceneThumbnailKey(const Clip& clip) {
  return clip.id().toString() + ":" + std::to_string(clip.insights.previewImagePaths.size()) + "-" +
         std::to_string(clip.insights.scenes.size()) + "-" + catalogkit::urlLastPathComponent(clip.url);
}

void ThumbnailLoader::loadSceneThumbnails(const Clip& clip, const fs::path& previewsRoot, double clipLength) {
  std::string key = sceneThumbnailKey(clip);
  if (key == loadedKey_) return;
  loadedKey_ = key;
  if (!images_.empty()) {
    images_.clear();
    emit imagesChanged();
  }
  Job job;
  job.key = std::move(key);
  job.previewPaths = clip.insights.previewImagePaths;
  job.previewsRoot = previewsRoot;
  job.scenes = clip.insights.scenes;
  job.length = std::isfinite(clipLength) ? std::max(clipLength, 1.0) : 1.0;
  job.file = catalogkit::pathFromFileUrl(clip.url);
  QPointer<ThumbnailLoader> self(this);
  MainExecutor* main = deps_.mainExecutor;
  // Nothing cancels a job; a closed pane only drops its answer.
  (void)deps_.pool->submit([job = std::move(job), opener = deps_.opener, budget = deps_.budget, self, main] {
    RunningJobs& running = RunningJobs::instance();
    const std::stop_token exiting = running.enter();
    std::optional<std::vector<QImage>> images;
    try {
      images = buildSceneThumbnails(job, *opener, budget, exiting);
    } catch (...) {
    }
    running.leave();
    if (!images || exiting.stop_requested()) return;
    main->post([self, key = job.key, images = std::move(*images)]() mutable {
      if (self) self->publish(key, std::move(images));
    });
  });
}

void ThumbnailLoader::publish(const std::string& key, std::vector<QImage> images) {
  // A job that finishes after a newer load started leaves the newer load's pictures alone.
  if (key != loadedKey_) return;
  images_ = std::move(images);
  emit imagesChanged();
}

std::optional<QImage> ThumbnailLoader::loadPreviewImage(const std::string& path, const fs::path& folder) {
  const std::optional<fs::path> file = previewFileInside(folder, path);
  if (!file) return std::nullopt;
  QImageReader reader(QString::fromStdString(file->string()));
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

std::size_t ThumbnailLoader::grabStep(std::size_t sceneCount) {
  if (sceneCount == 0) return 1;
  return sceneCount / std::min<std::size_t>(sceneCount, kMaxGrabs);
}

std::vector<QImage> ThumbnailLoader::pickSceneImages(const std::vector<Scene>& scenes,
                                                     const std::vector<QImage>& pictures, double length) {
  std::vector<QImage> out;
  out.reserve(scenes.size());
  const auto count = static_cast<double>(pictures.size());
  for (const Scene& scene : scenes) {
    const double f = ((scene.start + scene.end) / 2) / length;
    if (pictures.empty() || std::isnan(f)) {
      out.emplace_back();
      continue;
    }
    const double k = std::min(std::floor(std::clamp(f, 0.0, 1.0) * count), count - 1);
    out.push_back(pictures[static_cast<std::size_t>(k)]);
  }
  return out;
}

namespace {

bool anyPicture(const std::vector<QImage>& images) {
  return std::any_of(images.begin(), images.end(), [](const QImage& i) { return !i.isNull(); });
}

QImage toQImage(const media::RgbaImage& picture) {
  if (picture.empty()) return {};
  return QImage(picture.pixels.data(), picture.width, picture.height, static_cast<qsizetype>(picture.stride()),
                QImage::Format_RGBA8888)
      .copy();
}

}  // namespace

std::optional<std::vector<QImage>> ThumbnailLoader::buildSceneThumbnails(const Job& job,
                                                                         const media::AssetOpener& opener,
                                                                         std::chrono::milliseconds budget,
                                                                         std::stop_token stop) {
  if (!job.previewPaths.empty()) {
    std::vector<QImage> stored;
    stored.reserve(job.previewPaths.size());
    for (const std::string& path : job.previewPaths) {
      if (stop.stop_requested()) return std::nullopt;
      stored.push_back(loadPreviewImage(path, job.previewsRoot).value_or(QImage()));
    }
    if (anyPicture(stored)) return pickSceneImages(job.scenes, stored, job.length);
  }
  const std::size_t n = job.scenes.size();
  if (!job.file || n == 0 || stop.stop_requested()) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  const std::size_t step = grabStep(n);
  std::vector<QImage> frames;
  try {
    const std::shared_ptr<media::MediaAsset> asset = opener.open(*job.file);
    std::unique_ptr<media::ImageGenerator> generator = asset->makeImageGenerator();
    generator->setAppliesPreferredTrackTransform(true);
    generator->setMaximumSize({kGrabWidth, kGrabHeight});
    const media::MediaTime tolerance = media::MediaTime::fromSeconds(kGrabToleranceSeconds, 600);
    generator->setRequestedTimeToleranceBefore(tolerance);
    generator->setRequestedTimeToleranceAfter(tolerance);
    // The budget is checked after each grab, so a slow machine still gets its first picture.
    for (std::size_t i = 0; i < n; i += step) {
      if (stop.stop_requested()) return std::nullopt;
      if (i > 0 && std::chrono::steady_clock::now() - started > budget) break;
      const double middle = (job.scenes[i].start + job.scenes[i].end) / 2;
      if (!std::isfinite(middle)) {
        frames.emplace_back();
        continue;
      }
      try {
        frames.push_back(toQImage(generator->copyImage(media::MediaTime::fromSeconds(middle, 600)).image));
      } catch (const media::MediaError& error) {
        // A time past the end has no frame; a movie that cannot be decoded ends the job.
        if (error.code() != media::MediaError::Code::frameUnavailable) break;
        frames.emplace_back();
      }
    }
  } catch (const std::exception&) {
    // An unreadable movie gives what was grabbed so far.
  }
  if (!anyPicture(frames)) return std::nullopt;
  return pickSceneImages(job.scenes, frames, job.length);
}

}  // namespace vantorel::app
