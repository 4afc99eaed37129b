#pragma once

#include <QObject>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat/beat_sheet.h"
#include "app/export/scene_drag_export_controller.h"
#include "app/export/scene_export_service.h"

namespace vantorel::app {

class UserDefaults;

// The beat sheet's scene cuts: where each beat's scene is cut to, which files a drag of the
// selection carries, the export folder choice and the export of the selected scenes with its
// progress sheet, one cut per scene key at a time. GUI thread only; the cuts run on the pool.
class BeatExportController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* service READ serviceObject CONSTANT)
  Q_PROPERTY(QString sheetState READ sheetStateIdentity NOTIFY sheetStateChanged)
  Q_PROPERTY(bool showUncutDragAlert READ showUncutDragAlert WRITE setShowUncutDragAlert NOTIFY uncutAlertChanged)

 public:
  using Section = catalogkit::SectionSearchResult;
  using SceneMatcher = std::function<const Section*(std::string_view ref)>;
  using ClipMatcher = std::function<const catalogkit::VideoAsset*(std::string_view ref)>;

  BeatExportController(UserDefaults& defaults, FolderDialog& dialog, ExportMessageReporting* reporter,
                       std::filesystem::path defaultRoot, SceneMatcher matchScene, ClipMatcher matchClip,
                       QObject* parent = nullptr);

  void setCutter(SceneExportService::Cutter cutter) { sources_.cutter = std::move(cutter); }
  void setSourceResolution(SceneExportService::ProxyRefReader reader,
                           SceneExportService::VerifiedFileResolver resolver) {
    sources_.readProxyRef = std::move(reader);
    sources_.resolveVerified = std::move(resolver);
  }

  std::optional<std::filesystem::path> beatExportURL(const ParsedBeat& beat) const;
  std::optional<std::filesystem::path> finishedBeatExportURL(const ParsedBeat& beat) const;
  // The beat's scene is selected, met first in `seen`, and not cut yet.
  bool isUncutSelectedScene(const ParsedBeat& beat, std::set<std::string>& seen,
                            const std::set<std::string>& selectedSceneIDs) const;
  // The file the beat adds to a drag of the selection (its clip's own file, else its scene's cut
  // place, finished or not); each path once over `seenPaths`.
  std::optional<std::filesystem::path> beatDragURL(const ParsedBeat& beat, std::set<std::string>& seenPaths,
                                                   const std::set<Uuid>& selectedClipIDs,
                                                   const std::set<std::string>& selectedSceneIDs) const;
  void showUncutAlert(bool fromSelection, const std::vector<ParsedBeat>& uncut, const ParsedBeat& actedOn);

  // The export button: a folder first (the chooser when none is stored), then the export.
  void requestSceneExport(const std::vector<ParsedBeat>& beats, const std::set<std::string>& selectedSceneIDs);
  // Cuts the missing files of the scenes of `beats` whose keys are in `keys`, one after another,
  // as the service's export task: its Cancel stops before the next scene.
  void exportSelectedScenes(const std::vector<ParsedBeat>& beats, const std::set<std::string>& keys);
  // The running cut of the beat's scene, a new one, or null (no scene, folder or destination, or
  // the file is finished).
  std::shared_ptr<SceneExportJob> ensureSceneExport(const ParsedBeat& beat);

  SceneExportService& dragExportService() { return service_; }
  QObject* serviceObject() { return &service_; }
  const std::optional<ExportSheetState>& sheetState() const { return sheetState_; }
  void setSheetState(std::optional<ExportSheetState> state);
  QString sheetStateIdentity() const;
  const std::set<std::string>& exportingSceneIDs() const { return exportingSceneIDs_; }
  const std::map<std::string, std::shared_ptr<SceneExportJob>>& sceneExportTasks() const { return tasks_; }

  const std::vector<ParsedBeat>& uncutAlertBeats() const { return uncutAlertBeats_; }
  bool uncutAlertFromSelection() const { return uncutAlertFromSelection_; }
  bool showUncutDragAlert() const { return showUncutDragAlert_; }
  void setShowUncutDragAlert(bool show);

 signals:
  void sheetStateChanged();
  void exportingSceneIDsChanged();
  void uncutAlertChanged();

 private:
  struct Batch;
  void step(const std::shared_ptr<Batch>& batch, std::size_t i);
  void end(const std::shared_ptr<Batch>& batch, std::exception_ptr error);
  void report(const std::string& message) const;
  QByteArray bookmark() const;
  std::optional<std::filesystem::path> exportFolder() const;

  UserDefaults& defaults_;
  FolderDialog& dialog_;
  ExportMessageReporting* reporter_;
  std::filesystem::path defaultRoot_;
  SceneMatcher matchScene_;
  ClipMatcher matchClip_;
  SceneCutSources sources_;

  SceneExportService service_;
  std::optional<ExportSheetState> sheetState_;
  std::set<std::string> exportingSceneIDs_;
  std::map<std::string, std::shared_ptr<SceneExportJob>> tasks_;
  std::vector<ParsedBeat> uncutAlertBeats_;
  bool uncutAlertFromSelection_ = false;
  bool showUncutDragAlert_ = false;
};

}  // namespace vantorel::app
