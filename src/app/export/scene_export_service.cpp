#include "app/export/scene_export_service.h"

#include "catalogkit/data/file_url.h"
#include "platform/foundation/user_folders.h"

namespace vantorel::app {

SceneExportService::ExportError::~ExportError() = default;

SceneExportService::SceneExportService(ExportMessageReporting* reporter, std::filesystem::path workFolder)
    : reporter_(reporter), workFolder_(std::move(workFolder)) {}

media::SceneCutSettings SceneExportService::cutSettings(const ExportConfiguration& configuration) {
  media::SceneCutSettings s;
  switch (configuration.codec.value()) {
    case ExportConfiguration::Codec::h264: s.codec = media::SceneCodec::h264; break;
    case ExportConfiguration::Codec::h265: s.codec = media::SceneCodec::h265; break;
    case ExportConfiguration::Codec::av1: s.codec = media::SceneCodec::av1; break;
    case ExportConfiguration::Codec::prores422: s.codec = media::SceneCodec::prores422; break;
    case ExportConfiguration::Codec::prores422HQ: s.codec = media::SceneCodec::prores422HQ; break;
    case ExportConfiguration::Codec::prores4444: s.codec = media::SceneCodec::prores4444; break;
  }
  s.bitrateKbps = configuration.bitrateKbps;
  s.maxDimension = configuration.maxDimension();
  s.includeAudio = configuration.includeAudio;
  return s;
}

void SceneExportService::exportClip(const catalogkit::VideoAsset& clip,
                                    const catalogkit::VideoAsset::AIInsights::SceneSegment& scene,
                                    const std::filesystem::path& destination, const ExportConfiguration& configuration,
                                    const std::optional<std::filesystem::path>& sourceFile) {
  const std::filesystem::path clipPath =
      catalogkit::pathFromFileUrl(clip.url).value_or(std::filesystem::path(clip.url));
  std::filesystem::path source;
  if (sourceFile)
    source = *sourceFile;
  else if (clip.fileExists())
    source = clipPath;
  else
    throw ExportError("This clip's proxy isn't downloaded yet — try again in a moment.");

  media::SceneCutRequest request;
  request.source = source;
  request.clipPath = clipPath;
  request.destination = destination;
  request.start = scene.start;
  request.end = scene.end;
  request.settings = cutSettings(configuration);
  request.workFolder = workFolder_.empty() ? privateWorkFolder("SceneExport") : workFolder_;

  media::SceneCutHooks hooks = hooks_;
  hooks.onFallbackToHEVC = [this, &destination] {
    std::lock_guard lock(mutex_);
    fallbackNotices_.push_back(destination.filename().string() +
                               ": AV1 not available on this device — exported as H.265 instead.");
  };
  hooks.onStartFailure = [this](const std::string& line) {
    if (!reporter_) return;
    CrashScope scope;
    scope.level = "warning";
    setScrubbedExtraContext(scope, {});
    reporter_->captureMessage(redactForCrashReport(line), scope);
  };
  try {
    media::cutScene(request, hooks);
  } catch (const media::SceneCutError& e) {
    throw ExportError(e.what());
  }
}

std::vector<std::string> SceneExportService::fallbackNotices() const {
  std::lock_guard lock(mutex_);
  return fallbackNotices_;
}

void SceneExportService::clearFallbackNotices() {
  std::lock_guard lock(mutex_);
  fallbackNotices_.clear();
}

}  // namespace vantorel::app
