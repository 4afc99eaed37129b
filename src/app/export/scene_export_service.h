#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/export/export_configuration.h"
#include "app/shell/crash_reporting.h"
#include "catalogkit/data/video_asset.h"
#include "platform/media/scene_cut.h"

namespace vantorel::app {

// Where the scene cut sends the diagnostic of a reader or writer that cannot start: the crash-
// and error-reporting client's message capture. The text arrives scrubbed, the scope at warning
// level.
class ExportMessageReporting {
 public:
  virtual ~ExportMessageReporting() = default;
  virtual void captureMessage(const std::string& message, const CrashScope& scope) = 0;
};

// The scene export of one clip's scenes into movie files. Each exporting view or controller owns
// its own instance.
class SceneExportService {
 public:
  // A failure of the export; `message` is the sentence a person reads (also what()).
  class ExportError : public std::runtime_error {
   public:
    explicit ExportError(const std::string& message) : std::runtime_error(message), message(message) {}
    ~ExportError() override;
    std::string message;
  };

  // `reporter` may be null (nothing is reported); an empty `workFolder` is the private
  // working folder "SceneExport" of this user.
  explicit SceneExportService(ExportMessageReporting* reporter = nullptr, std::filesystem::path workFolder = {});

  // Cuts `scene` of `clip` into `destination` (its folder exists) as `configuration` says,
  // reading `sourceFile` when given, else the clip's own file. Blocks until the file is in
  // place; run it off the main thread. Throws ExportError with the cut's texts, and
  // media::MediaError when the source cannot be opened.
  void exportClip(const catalogkit::VideoAsset& clip, const catalogkit::VideoAsset::AIInsights::SceneSegment& scene,
                  const std::filesystem::path& destination, const ExportConfiguration& configuration,
                  const std::optional<std::filesystem::path>& sourceFile);

  // The notices of cuts written in another codec than asked, oldest first.
  std::vector<std::string> fallbackNotices() const;
  void clearFallbackNotices();

  // The encoder check and file moves of the cut (tests stand in for a refusing writer).
  void setCutHooks(media::SceneCutHooks hooks) { hooks_ = std::move(hooks); }

  static media::SceneCutSettings cutSettings(const ExportConfiguration& configuration);

 private:
  ExportMessageReporting* reporter_;
  std::filesystem::path workFolder_;
  media::SceneCutHooks hooks_;
  mutable std::mutex mutex_;  // guards fallbackNotices_
  std::vector<std::string> fallbackNotices_;
};

}  // namespace vantorel::app
