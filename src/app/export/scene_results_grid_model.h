#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "app/export/scene_drag_export_controller.h"

namespace vantorel::app {

class DirectorThumbnailStore;

// The scene results grid over its one export controller: the cards' texts and states, the
// header's count, the export button, the drag chip, the selection buttons and the two sheets.
// Whether a scene is cut is read off its file each time, never stored. The selection belongs to
// the message row (selectedSceneIDs); the grid only inserts and removes keys. GUI thread only.
class SceneResultsGridModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(QObject* service READ serviceObject CONSTANT)
  Q_PROPERTY(QStringList selectedSceneIDs READ selectedSceneIDList WRITE setSelectedSceneIDList NOTIFY selectionChanged)
  Q_PROPERTY(QString headerText READ headerText NOTIFY sectionsChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
  Q_PROPERTY(bool exporting READ exporting NOTIFY selectionChanged)
  Q_PROPERTY(QString exportText READ exportText NOTIFY selectionChanged)
  Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY selectionChanged)
  Q_PROPERTY(int uncutCount READ uncutCount NOTIFY selectionChanged)
  Q_PROPERTY(QString exportHelp READ exportHelp NOTIFY selectionChanged)
  Q_PROPERTY(bool chipActive READ chipActive NOTIFY selectionChanged)
  Q_PROPERTY(QString chipText READ chipText NOTIFY selectionChanged)
  Q_PROPERTY(QString chipHelp READ chipHelp NOTIFY selectionChanged)
  Q_PROPERTY(QList<QUrl> dragFiles READ dragFileUrls NOTIFY selectionChanged)
  Q_PROPERTY(QUrl dragFolder READ dragFolder NOTIFY selectionChanged)
  Q_PROPERTY(bool selectAllEnabled READ selectAllEnabled NOTIFY selectionChanged)
  Q_PROPERTY(bool uncheckAllEnabled READ uncheckAllEnabled NOTIFY selectionChanged)
  Q_PROPERTY(QString sheetState READ sheetState NOTIFY sheetStateChanged)
  Q_PROPERTY(QString sheetOutputDir READ sheetOutputDir NOTIFY sheetStateChanged)
  Q_PROPERTY(int sheetCount READ sheetCount NOTIFY sheetStateChanged)
  Q_PROPERTY(bool showUncutSheet READ showUncutSheet NOTIFY uncutSheetChanged)
  Q_PROPERTY(int uncutSheetCount READ uncutSheetCount NOTIFY uncutSheetChanged)

 public:
  using Section = catalogkit::SectionSearchResult;
  using FrameLoader = std::function<QList<QImage>(const Section&, const std::filesystem::path& previewsRoot)>;
  enum Role {
    KeyRole = Qt::UserRole + 1,
    FileNameRole,
    TitleRole,
    DescriptionRole,
    TimeRangeRole,
    ScoreRole,
    LengthRole,
    SelectedRole,
    ExportingRole,
    DragCutUrlRole,
    SelectedCutUrlsRole,
    SelectionDragBlockedRole,
    FramesRole,
  };

  // `store` (may be null) holds the frames the chat preloaded.
  explicit SceneResultsGridModel(SceneDragExportController& controller, DirectorThumbnailStore* store = nullptr,
                                 QObject* parent = nullptr);

  void setSections(std::vector<Section> sections);
  void setPreviewsRoot(std::filesystem::path root) { previewsRoot_ = std::move(root); }
  // Tests count the loads; the default is the thumbnail store's loadSceneFrames.
  void setFrameLoader(FrameLoader loader) { frameLoader_ = std::move(loader); }

  std::vector<Section> selectedScenes() const;
  std::vector<Section> uncutSelectedScenes() const;
  std::vector<std::filesystem::path> dragFiles() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  Q_INVOKABLE void toggle(int row);
  Q_INVOKABLE void play(int row);
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void uncheckAll();
  // The waiting chip's click and a card's refused drag.
  Q_INVOKABLE void uncutCheck();
  Q_INVOKABLE void retainExportFolderScope() { controller_.retainExportFolderScope(); }
  Q_INVOKABLE void exportSelected();
  Q_INVOKABLE void cutUncut();
  Q_INVOKABLE void unselectUncut();
  Q_INVOKABLE void dismissUncut() { controller_.setShowUncutSheet(false); }
  Q_INVOKABLE void dismissSheet() { controller_.setSheetState(std::nullopt); }
  // The filmstrip of a card without preloaded frames asks once per scene key.
  Q_INVOKABLE void requestFrames(int row);

  QObject* serviceObject() { return &controller_.service(); }
  QStringList selectedSceneIDList() const;
  void setSelectedSceneIDList(const QStringList& keys);
  const std::set<std::string>& selectedSceneIDs() const { return selected_; }
  QString headerText() const;
  bool hasSelection() const { return !selectedScenes().empty(); }
  bool exporting() const { return controller_.service().isExporting(); }
  QString exportText() const;
  bool exportEnabled() const { return !exporting() && uncutCount() > 0; }
  int uncutCount() const { return static_cast<int>(uncutSelectedScenes().size()); }
  QString exportHelp() const;
  bool chipActive() const { return !dragFiles().empty(); }
  QString chipText() const;
  QString chipHelp() const;
  QList<QUrl> dragFileUrls() const;
  QUrl dragFolder() const;
  bool selectAllEnabled() const;
  bool uncheckAllEnabled() const { return !selected_.empty(); }
  QString sheetState() const { return controller_.sheetStateIdentity(); }
  QString sheetOutputDir() const;
  int sheetCount() const;
  bool showUncutSheet() const { return controller_.showUncutSheet(); }
  int uncutSheetCount() const { return static_cast<int>(controller_.uncutForSheet.size()); }

 signals:
  void sectionsChanged();
  void sheetStateChanged();
  void uncutSheetChanged();
  void selectionChanged();
  // A double click: the clip from the scene's start.
  void videoTapped(const QString& clipID, double seconds);

 private:
  void refresh();
  void cancelTask(const std::string& key);

  SceneDragExportController& controller_;
  DirectorThumbnailStore* store_;
  std::vector<Section> sections_;
  std::set<std::string> selected_;
  std::filesystem::path previewsRoot_;
  FrameLoader frameLoader_;
  std::set<std::string> framesRequested_;
  std::map<std::string, QList<QImage>> fallbackFrames_;
};

}  // namespace vantorel::app
