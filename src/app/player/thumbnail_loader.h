#pragma once

// One picture per scene of an opened clip, for the scene list: from the clip's stored preview
// pictures when any can be read, else grabbed from the movie at the middle of the scenes (at
// most about twenty grabs, small, with wide tolerances). A load runs once per key of the clip,
// in the background; a richer record of the same clip (more previews or scenes) loads again.

#include <QImage>
#include <QObject>
#include <QVariantList>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::media {
class AssetOpener;
}

namespace vantorel::app {

struct ThumbnailLoaderDependencies {
  MainExecutor* mainExecutor = nullptr;        // default: QtMainExecutor::shared()
  WorkerPool* pool = nullptr;                  // default: WorkerPool::shared()
  std::shared_ptr<media::AssetOpener> opener;  // default: the library clips' FFmpeg opener
  std::chrono::milliseconds budget{std::chrono::seconds(30)};  // one job's time for its grabs
};

class ThumbnailLoader final : public QObject {
  Q_OBJECT
  // One image per scene, a null image where there is none; empty while loading.
  Q_PROPERTY(QVariantList images READ imageList NOTIFY imagesChanged)

 public:
  using Clip = catalogkit::VideoAsset;
  using Scene = catalogkit::VideoAsset::AIInsights::SceneSegment;

  static constexpr int kMaxGrabs = 20;
  static constexpr int kGrabWidth = 240;
  static constexpr int kGrabHeight = 135;
  static constexpr double kGrabToleranceSeconds = 2;

  using Dependencies = ThumbnailLoaderDependencies;

  // What one job works from; copied, so the job owns it.
  struct Job {
    std::string key;
    std::vector<std::string> previewPaths;
    std::filesystem::path previewsRoot;
    std::vector<Scene> scenes;
    double length = 1;
    std::optional<std::filesystem::path> file;
  };

  explicit ThumbnailLoader(Dependencies dependencies = {}, QObject* parent = nullptr);
  ~ThumbnailLoader() override;

  const std::vector<QImage>& images() const { return images_; }
  QVariantList imageList() const;
  const std::string& loadedKey() const { return loadedKey_; }

  // The previews' and scenes' counts and the file name ("6-14-A001.mov"), after the clip's id:
  // two clips of the same camera file name and counts do not share pictures.
  static std::string sceneThumbnailKey(const Clip& clip);

  // Starts a load when the clip's key differs from the one loaded last; the images empty
  // until the job publishes. GUI thread.
  void loadSceneThumbnails(const Clip& clip, const std::filesystem::path& previewsRoot, double clipLength);

  // The job itself, on the calling thread: the images to publish, or none. Stops grabbing once
  // `budget` has passed (after the first grab) or the movie turns out unreadable, keeping what
  // it has; a stop request ends it with nothing.
  static std::optional<std::vector<QImage>> buildSceneThumbnails(const Job& job, const media::AssetOpener& opener,
                                                                 std::chrono::milliseconds budget,
                                                                 std::stop_token stop = {});
  // One entry per scene: the picture at the same fraction of `pictures` as the scene's middle
  // is of `length`; none for a scene whose times are not numbers.
  static std::vector<QImage> pickSceneImages(const std::vector<Scene>& scenes, const std::vector<QImage>& pictures,
                                             double length);
  // A stored preview picture, inside `folder` only; none when it cannot be read.
  static std::optional<QImage> loadPreviewImage(const std::string& path, const std::filesystem::path& folder);
  // Every how many scenes a frame is grabbed: n / min(n, 20), rounded down.
  static std::size_t grabStep(std::size_t sceneCount);

 signals:
  void imagesChanged();

 private:
  void publish(const std::string& key, std::vector<QImage> images);

  Dependencies deps_;
  std::vector<QImage> images_;
  std::string loadedKey_;
};

}  // namespace vantorel::app
