#pragma once

#include <QObject>
#include <QStringList>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/export/scene_export_service.h"
#include "catalogkit/search/section_search_result.h"

namespace vantorel::app {

class UserDefaults;

// The cut of one scene as the grid started it. Awaited by every grid export that needs the
// scene; ends on the GUI thread.
class SceneExportJob {
 public:
  // Marks the job cancelled; a cut that has begun runs to its end.
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  bool isFinished() const { return finished_; }
  // Runs `then` with the outcome (null on success) once the job ends, at once when it has ended.
  // GUI thread.
  void whenFinished(std::function<void(std::exception_ptr)> then);
  // Only the cut that the job stands for ends it (startSceneCut).
  void finish(std::exception_ptr error);
  // The share of the scene written, 0 to 1, as the cut reports it; `observe` runs with each new
  // share until the job ends. GUI thread.
  double progress() const { return progress_; }
  void whenProgressing(std::function<void(double)> observe);
  void setProgress(double share);

 private:
  std::atomic<bool> cancelled_ = false;
  // --- GUI thread
  bool finished_ = false;
  std::exception_ptr error_;
  std::vector<std::function<void(std::exception_ptr)>> waiting_;
  double progress_ = 0;
  std::vector<std::function<void(double)>> progressing_;
};

// The cut of one scene on the worker pool: the clip read again (when `lookup` is set), its
// source resolved, the destination's folders made, then `cutter` (a SceneExportService of its
// own per scene when empty, whose progress reaches the job). `ended` runs on `context`'s thread with the outcome, whatever it is,
// and then the job finishes; nothing runs when `context` is gone by then.
struct SceneCutSources {
  SceneExportService::Cutter cutter;
  SceneExportService::ClipLookup lookup;
  SceneExportService::ProxyRefReader readProxyRef;
  SceneExportService::VerifiedFileResolver resolveVerified;
  ExportMessageReporting* reporter = nullptr;
};
void startSceneCut(QObject* context, const SceneCutSources& sources, std::shared_ptr<SceneExportJob> job,
                   catalogkit::VideoAsset asset, catalogkit::VideoAsset::AIInsights::SceneSegment segment,
                   std::filesystem::path destination, ExportConfiguration configuration,
                   std::function<void()> ended);

// The scene results grid's export model: where each scene's cut lives, whether it is finished,
// one running cut per scene, and the grid export of a selection with its progress sheet. GUI
// thread only; the cuts run on the worker pool.
class SceneDragExportController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString sheetState READ sheetStateIdentity NOTIFY sheetStateChanged)
  Q_PROPERTY(QStringList exportingSceneIDs READ exportingSceneIDList NOTIFY exportingSceneIDsChanged)
  Q_PROPERTY(bool showUncutSheet READ showUncutSheet WRITE setShowUncutSheet NOTIFY showUncutSheetChanged)

 public:
  // `dialog` asks for the export folder when none is stored; `reporter` (may be null) receives
  // a failed grid export's scrubbed report; `defaultRoot` holds the default export folder.
  SceneDragExportController(UserDefaults& defaults, FolderDialog& dialog, ExportMessageReporting* reporter,
                            std::filesystem::path defaultRoot, QObject* parent = nullptr);

  using Section = catalogkit::SectionSearchResult;

  // The cut of one scene (a new SceneExportService's exportClip unless replaced).
  void setCutter(SceneExportService::Cutter cutter) { cutter_ = std::move(cutter); }
  void setClipLookup(SceneExportService::ClipLookup lookup) { clipLookup_ = std::move(lookup); }
  void setSourceResolution(SceneExportService::ProxyRefReader reader,
                           SceneExportService::VerifiedFileResolver resolver) {
    proxyRefReader_ = std::move(reader);
    verifiedFileResolver_ = std::move(resolver);
  }

  // The export folder question of a page whose chooser is not modal: `answered` gets the
  // choice later, or none when the person cancels. False when nothing could be asked (the
  // modal dialog is asked then).
  using FolderAnswer = std::function<void(std::optional<std::filesystem::path>)>;
  using FolderAsk = std::function<bool(const QString& prompt, const QString& message, const QString& startFolder,
                                       FolderAnswer answered)>;
  void setFolderAsk(FolderAsk ask) { folderAsk_ = std::move(ask); }

  std::optional<std::filesystem::path> exportRoot() const;
  // The stored export folder bookmark (empty when none).
  QByteArray bookmarkData() const { return bookmark(); }
  std::optional<std::filesystem::path> destinationURL(const Section& section) const;
  std::optional<std::filesystem::path> finishedExportURL(const Section& section) const;
  // Empty for an empty list; none as soon as one scene has no finished file; each file once.
  std::optional<std::vector<std::filesystem::path>> finishedExportURLs(const std::vector<Section>& sections) const;
  // Remembers the chosen export folder for drags (the platform has no access grants to hold).
  void retainExportFolderScope();
  const std::optional<std::filesystem::path>& retainedScopeURL() const { return retainedScopeURL_; }

  // The scene's running job, a new one, or null when it is finished or has no destination.
  std::shared_ptr<SceneExportJob> ensureExportTask(const Section& section);
  // The grid export: the folder first, then the scenes still to cut, one after another.
  void exportScenes(const std::vector<Section>& sections);

  SceneExportService& service() { return service_; }
  const std::optional<ExportSheetState>& sheetState() const { return sheetState_; }
  void setSheetState(std::optional<ExportSheetState> state);
  QString sheetStateIdentity() const;
  const std::set<std::string>& exportingSceneIDs() const { return exportingSceneIDs_; }
  QStringList exportingSceneIDList() const;
  const std::map<std::string, std::shared_ptr<SceneExportJob>>& tasks() const { return tasks_; }

  bool showUncutSheet() const { return showUncutSheet_; }
  void setShowUncutSheet(bool show) {
    if (show == showUncutSheet_) return;
    showUncutSheet_ = show;
    emit showUncutSheetChanged();
  }
  std::vector<Section> uncutForSheet;

 signals:
  void sheetStateChanged();
  void exportingSceneIDsChanged();
  void showUncutSheetChanged();

 private:
  struct GridRun;
  void exportScenes(const std::vector<Section>& sections, FolderDialog& dialog);
  void step(const std::shared_ptr<GridRun>& run, std::size_t i);
  void fail(const std::shared_ptr<GridRun>& run, std::exception_ptr error);
  QByteArray bookmark() const;

  UserDefaults& defaults_;
  FolderDialog& dialog_;
  ExportMessageReporting* reporter_;
  std::filesystem::path defaultRoot_;
  SceneExportService::Cutter cutter_;
  SceneExportService::ClipLookup clipLookup_;
  SceneExportService::ProxyRefReader proxyRefReader_;
  SceneExportService::VerifiedFileResolver verifiedFileResolver_;
  FolderAsk folderAsk_;

  SceneExportService service_;
  std::optional<ExportSheetState> sheetState_;
  bool showUncutSheet_ = false;
  std::set<std::string> exportingSceneIDs_;
  std::map<std::string, std::shared_ptr<SceneExportJob>> tasks_;
  std::optional<std::filesystem::path> retainedScopeURL_;
};

}  // namespace vantorel::app
