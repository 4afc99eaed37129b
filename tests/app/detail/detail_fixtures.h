#pragma once

// Clips, pane inputs and the fakes the detail overlay's tests drive the pane with.

#include <QObject>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/detail/video_preview_model.h"
#include "catalogkit/data/file_url.h"
#include "platform/foundation/dates.h"

namespace vantorel::app::testing {

using catalogkit::VideoAsset;
using Scene = VideoAsset::AIInsights::SceneSegment;

inline Scene scene(double start, double end, std::string title) {
  Scene s;
  s.start = start;
  s.end = end;
  s.title = std::move(title);
  s.description = "What happens in " + s.title + ".";
  return s;
}

inline VideoAsset clipAt(const std::filesystem::path& file, std::vector<Scene> scenes = {}, double seconds = 20,
                         std::vector<std::string> tags = {}, std::vector<std::string> previews = {}) {
  VideoAsset::MediaMetadata metadata;
  metadata.duration = seconds;
  VideoAsset::AIInsights insights;
  insights.summary = "A harbour morning from the first boats to the market.";
  insights.scenes = std::move(scenes);
  insights.tags = std::move(tags);
  insights.previewImagePaths = std::move(previews);
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file), file.filename().string(), std::nullopt,
                    metadata, insights, VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
}

inline VideoPreviewInputs inputsOf(const VideoAsset& clip, std::vector<RelatedVideo> related = {}) {
  return VideoPreviewInputs{VideoDetailModel::of(clip), clip, std::move(related), {}, QImage(), 0, false, std::nullopt};
}

// An export that finishes when the test says, with what the test says.
class FakeExporter final : public QObject, public SceneExporting {
  Q_OBJECT
  Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
  Q_PROPERTY(double progress READ progress CONSTANT)
  Q_PROPERTY(QString currentName READ currentName CONSTANT)

 public:
  struct Run {
    std::vector<SceneExportItem> items;
    std::filesystem::path folder;
    ExportConfiguration configuration;
  };

  bool isExporting() const override { return running_; }
  void exportScenes(std::vector<SceneExportItem> items, std::filesystem::path folder, ExportConfiguration configuration,
                    std::function<void(std::exception_ptr)> done) override {
    runs.push_back({std::move(items), std::move(folder), configuration});
    done_ = std::move(done);
    setRunning(true);
  }
  QObject* object() override { return this; }
  double progress() const { return 0.5; }
  QString currentName() const { return QStringLiteral("A001_00-05-00-10.mp4"); }

  // Starts "running" with no run of the pane's own (another export of the same service).
  void setRunning(bool running) {
    running_ = running;
    emit isExportingChanged();
  }
  void finish(std::exception_ptr error = nullptr) {
    setRunning(false);
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(error);
  }

  std::vector<Run> runs;

 signals:
  void isExportingChanged();

 private:
  bool running_ = false;
  std::function<void(std::exception_ptr)> done_;
};

// A window that records what the pane asks of its full screen.
class FakeWindow final : public FullScreenWindow {
 public:
  bool isFullScreen() const override { return fullScreen; }
  void setFullScreen(bool on) override {
    fullScreen = on;
    requests.push_back(on);
  }
  bool fullScreen = false;
  std::vector<bool> requests;
};

}  // namespace vantorel::app::testing
