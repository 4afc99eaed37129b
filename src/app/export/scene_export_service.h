#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "app/export/export_configuration.h"
#include "app/shell/crash_reporting.h"
#include "catalogkit/data/sync_file_refs.h"
#include "catalogkit/data/video_asset.h"
#include "platform/media/scene_cut.h"

namespace vantorel::app {

// Where the scene cut sends the diagnostic of a reader or writer that cannot
// start: the crash- and error-reporting client's message capture. The text
// arrives scrubbed, the scope at warning level.
class ExportMessageReporting {
 public:
  virtual ~ExportMessageReporting() = default;
  virtual void captureMessage(const std::string& message, const CrashScope& scope) = 0;
};

// The export diagnostics into a crash-reporting client (none: dropped).
class CrashClientExportReporting final : public ExportMessageReporting {
 public:
  explicit CrashClientExportReporting(std::shared_ptr<CrashReporting> client) : client_(std::move(client)) {}
  void captureMessage(const std::string& message, const CrashScope& scope) override {
    if (client_) client_->captureMessage(message, [&scope](CrashScope& target) { target = scope; });
  }

 private:
  std::shared_ptr<CrashReporting> client_;
};

// The application's export reporting: the process's consented client (consentedCrashReporting).
// Lives for the process, so cuts that outlive their exporter may still report.
ExportMessageReporting& applicationExportReporting();

class UserDefaults;

// The folder panel of the export folder choice (tests stand in for the person).
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Folders only, new folders allowed; modal. None when the person cancels.
  virtual std::optional<std::filesystem::path> chooseFolder(const QString& prompt, const QString& message) = 0;
};

// The state of the export progress sheet (shown while a value is present).
struct ExportSheetState {
  enum class Kind { done, failed, exporting };
  Kind kind = Kind::exporting;
  std::filesystem::path outputDir;  // done
  std::int64_t count = 0;           // done: the number of scenes asked for
  std::string message;              // failed

  static ExportSheetState done(std::filesystem::path folder, std::int64_t count) {
    return {Kind::done, std::move(folder), count, {}};
  }
  static ExportSheetState failed(std::string message) { return {Kind::failed, {}, 0, std::move(message)}; }
  static ExportSheetState exporting() { return {}; }
  // "done", "failed_" and the message, "exporting".
  std::string identity() const;
};

// One scene of one clip to export.
struct SceneExportItem {
  catalogkit::VideoAsset asset;
  catalogkit::VideoAsset::AIInsights::SceneSegment segment;
};

// The scene export of clips' scenes into movie files. Lives on the GUI thread,
// which alone reads and changes the published state; the cuts run on the worker
// pool. Each exporting view or controller owns its own instance.
class SceneExportService : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
  Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
  Q_PROPERTY(QString currentName READ currentName NOTIFY currentNameChanged)
  Q_PROPERTY(QStringList completedURLs READ completedURLStrings NOTIFY completedURLsChanged)
  Q_PROPERTY(QStringList fallbackNotices READ fallbackNoticeList NOTIFY fallbackNoticesChanged)

 public:
  // A failure of the export; `message` is the sentence a person reads (also
  // what()).
  class ExportError : public std::runtime_error {
   public:
    explicit ExportError(const std::string& message) : std::runtime_error(message), message(message) {}
    ~ExportError() override;
    std::string message;
  };

  // `reporter` may be null (nothing is reported); an empty `workFolder` is the
  // private working folder "SceneExport" of this user.
  explicit SceneExportService(ExportMessageReporting* reporter = nullptr, std::filesystem::path workFolder = {},
                              QObject* parent = nullptr);
  // Cancels a run still under way; its scene ends on the pool and nothing more
  // is published.
  ~SceneExportService() override;

  static constexpr const char* kFolderBookmarkKey = "settings.sceneExport.folderBookmark";
  static constexpr const char* kFolderPrompt = "Use This Folder";
  static constexpr const char* kFolderMessage = "Choose where exported scenes are stored (changeable in Settings)";

  // The run's cancellable task; cancel() stops it before the next scene.
  class ExportTask {
   public:
    void cancel() { stop_.request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }
    std::stop_token token() const { return stop_.get_token(); }

   private:
    std::stop_source stop_;
  };

  // What a run does at a destination that already holds a finished file
  // (placeholders are always replaced). The caller asks before the run, from
  // finishedDestinations.
  enum class Overwrite { replace, skip };

  // The cut of one scene (the real one is exportClip; tests count).
  using Cutter = std::function<void(
      const catalogkit::VideoAsset&, const catalogkit::VideoAsset::AIInsights::SceneSegment&,
      const std::filesystem::path&, const ExportConfiguration&, const std::optional<std::filesystem::path>&)>;
  // The clip's current catalog record, read again before its cut; none when it
  // is gone.
  using ClipLookup = std::function<std::optional<catalogkit::VideoAsset>(const Uuid&)>;
  // The clip's proxy reference from the catalog; none when there is none or it
  // cannot be read.
  using ProxyRefReader = std::function<std::optional<catalogkit::SyncFileRefs::FileRef>(const Uuid&)>;
  // The local, verified copy of a synced file (path and SHA-256); none when it
  // cannot be had.
  using VerifiedFileResolver =
      std::function<std::optional<std::filesystem::path>(const catalogkit::SyncFileRefs::FileRef&)>;

  // A wait for a synced file's local copy, checked against its digest (the cloud-drive
  // container's); none when it cannot be had.
  using LocalCopyFetch = std::function<std::optional<std::filesystem::path>(
      const std::string& relativePath, const std::optional<std::string>& sha256, std::stop_token stop)>;
  // The resolver over `fetch` (an empty one for an empty fetch).
  static VerifiedFileResolver verifiedFileResolver(LocalCopyFetch fetch);

  void setCutter(Cutter cutter) { cutter_ = std::move(cutter); }
  void setClipLookup(ClipLookup lookup) { clipLookup_ = std::move(lookup); }
  void setSourceResolution(ProxyRefReader reader, VerifiedFileResolver resolver) {
    proxyRefReader_ = std::move(reader);
    verifiedFileResolver_ = std::move(resolver);
  }

  // Writes `items` in order below `folder`, one file per scene, on the worker
  // pool; `done` runs on the GUI thread with null on success, CancellationError
  // when cancelled between scenes, or the first scene's error. An empty list
  // changes nothing and calls `done` at once. Two scenes sharing a destination
  // are written once. GUI thread only; one run at a time per instance.
  void exportItems(std::vector<SceneExportItem> items, std::filesystem::path folder, ExportConfiguration configuration,
                   Overwrite overwrite, std::function<void(std::exception_ptr)> done);
  // The destinations of `items` that already hold a finished export, each once,
  // in item order.
  static std::vector<std::filesystem::path> finishedDestinations(const std::vector<SceneExportItem>& items,
                                                                 const std::filesystem::path& folder,
                                                                 ExportConfiguration::Codec codec);

  bool isExporting() const { return isExporting_; }
  double progress() const { return progress_; }
  QString currentName() const { return currentName_; }
  const std::vector<std::filesystem::path>& completedURLs() const { return completedURLs_; }
  QStringList completedURLStrings() const;
  QStringList fallbackNoticeList() const;
  // The running export's task; null between runs.
  std::shared_ptr<ExportTask> exportTask() const { return exportTask_; }
  // The progress sheet's cancel: the running task stops before its next scene.
  Q_INVOKABLE void cancelExport() {
    if (exportTask_) exportTask_->cancel();
  }

  // For a caller that runs its own loop of cuts (the grid export) and shows it through this
  // object: the run's start (exporting, progress 0, name "", no written files or notices of an
  // earlier run), its steps and its end.
  void beginDrivenRun(std::shared_ptr<ExportTask> task);
  void setDrivenProgress(double progress);
  void setDrivenName(const QString& name) { setCurrentName(name); }
  // A file the driven run has written (the sheet's reveal selects these).
  void addDrivenCompleted(const std::filesystem::path& file);
  // A notice for the finished sheet, after the cuts' own.
  void addFallbackNotice(const std::string& notice);
  // Leaves `exportTask` to a later run that replaced `task`.
  void endDrivenRun(const std::shared_ptr<ExportTask>& task);

  // The movie to cut `asset`'s scenes from: its own file when present, else the
  // proxy from the catalog when it is playable and can be had locally. Blocks;
  // off the GUI thread.
  static std::optional<std::filesystem::path> resolveSourceURL(const catalogkit::VideoAsset& asset,
                                                               const ProxyRefReader& readProxyRef,
                                                               const VerifiedFileResolver& resolveVerifiedFile);
  // The same, or an ExportError saying that there is nothing to cut from: looked for before
  // anything is made in the export folder.
  static std::filesystem::path requireSource(const catalogkit::VideoAsset& asset, const ProxyRefReader& readProxyRef,
                                             const VerifiedFileResolver& resolveVerifiedFile);
  // What an export of a clip with neither its original nor a proxy says.
  static std::string missingSourceMessage(const catalogkit::VideoAsset& asset);
  // The proxy reference of the clip in the catalog at `catalogFile`; none on
  // any failure.
  static std::optional<catalogkit::SyncFileRefs::FileRef> proxyRefFromCatalog(const std::filesystem::path& catalogFile,
                                                                              const Uuid& clip);

  // The folder a stored bookmark names: none for empty or undecodable data or a
  // folder that no longer exists. A folder that now has another identity
  // (stale) is still returned.
  static std::optional<std::filesystem::path> resolveBookmark(const QByteArray& data);
  // The bookmarked folder, else `defaultRoot`/"Vantorel/SceneExports" (created,
  // failures ignored).
  static std::optional<std::filesystem::path> exportFolder(const QByteArray& data,
                                                           const std::filesystem::path& defaultRoot);
  // True when a folder is chosen (already, or now through `dialog`); false when
  // the person declines or the choice cannot be stored.
  static bool chooseExportFolder(UserDefaults& defaults, FolderDialog& dialog);

 signals:
  void isExportingChanged();
  void progressChanged();
  void currentNameChanged();
  void completedURLsChanged();
  void fallbackNoticesChanged();

 public:
  // Cuts `scene` of `clip` into `destination` (its folder exists) as
  // `configuration` says, reading `sourceFile` when given, else the clip's own
  // file. Blocks until the file is in place; run it off the main thread. Throws
  // ExportError with the cut's texts, and media::MediaError when the source
  // cannot be opened. `onProgress` gets the share of the scene written so far,
  // 0 to 1, on the cutting thread.
  void exportClip(const catalogkit::VideoAsset& clip, const catalogkit::VideoAsset::AIInsights::SceneSegment& scene,
                  const std::filesystem::path& destination, const ExportConfiguration& configuration,
                  const std::optional<std::filesystem::path>& sourceFile,
                  const std::function<void(double)>& onProgress = {});

  // The notices of cuts written in another codec than asked, oldest first.
  std::vector<std::string> fallbackNotices() const;
  void clearFallbackNotices();

  // The encoder check and file moves of the cut (tests stand in for a refusing
  // writer).
  void setCutHooks(media::SceneCutHooks hooks) { cuts_->hooks = std::move(hooks); }

  static media::SceneCutSettings cutSettings(const ExportConfiguration& configuration);

 private:
  void setCurrentName(const QString& name);
  void addCompleted(const std::filesystem::path& file, double progress);

  Cutter cutter_;
  ClipLookup clipLookup_;
  ProxyRefReader proxyRefReader_;
  VerifiedFileResolver verifiedFileResolver_;
  // --- GUI thread
  bool isExporting_ = false;
  double progress_ = 0;
  QString currentName_;
  std::vector<std::filesystem::path> completedURLs_;
  std::shared_ptr<ExportTask> exportTask_;

  // What the cuts share with a run that may outlive this object on the worker
  // pool.
  struct CutContext {
    ExportMessageReporting* reporter = nullptr;
    std::filesystem::path workFolder;
    media::SceneCutHooks hooks;
    std::mutex mutex;  // guards fallbackNotices
    std::vector<std::string> fallbackNotices;
    void cut(const catalogkit::VideoAsset& clip, const catalogkit::VideoAsset::AIInsights::SceneSegment& scene,
             const std::filesystem::path& destination, const ExportConfiguration& configuration,
             const std::optional<std::filesystem::path>& sourceFile, const std::function<void(double)>& onProgress);
  };
  std::shared_ptr<CutContext> cuts_;
};

}  // namespace vantorel::app
