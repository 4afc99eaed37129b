#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <vector>

#include "app/export/scene_drag_export_controller.h"

namespace vantorel::app {

// The scene results grid's cards over its export controller: each card's title, time and
// export state, the selection, the files a card's drag hands over and the uncut-scenes sheet.
// Whether a scene is cut is read off its file each time, never stored. GUI thread only.
class SceneResultsGridModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(QObject* service READ serviceObject CONSTANT)
  Q_PROPERTY(QString sheetState READ sheetState NOTIFY sheetStateChanged)
  Q_PROPERTY(QString sheetOutputDir READ sheetOutputDir NOTIFY sheetStateChanged)
  Q_PROPERTY(int sheetCount READ sheetCount NOTIFY sheetStateChanged)
  Q_PROPERTY(bool showUncutSheet READ showUncutSheet NOTIFY uncutSheetChanged)
  Q_PROPERTY(int uncutCount READ uncutCount NOTIFY uncutSheetChanged)
  Q_PROPERTY(bool canExport READ canExport NOTIFY selectionChanged)
  Q_PROPERTY(bool selectionPending READ selectionPending NOTIFY selectionChanged)

 public:
  using Section = catalogkit::SectionSearchResult;
  enum Role { KeyRole = Qt::UserRole + 1, TitleRole, TimeRole, ExportingRole, FinishedRole, SelectedRole, DragUrlsRole };

  explicit SceneResultsGridModel(SceneDragExportController& controller, QObject* parent = nullptr);

  void setSections(std::vector<Section> sections);
  std::vector<Section> selection() const;
  // The selection's scenes still to cut.
  std::vector<Section> pendingOfSelection() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  Q_INVOKABLE void toggleSelected(int row);
  // A card's drag found nothing to hand over: the selection's uncut scenes go to the sheet.
  Q_INVOKABLE void blockedDrag();
  // A drag of cut files is starting.
  Q_INVOKABLE void dragStarted();
  Q_INVOKABLE void exportSelection();
  Q_INVOKABLE void cutUncut();
  Q_INVOKABLE void unselectUncut();
  Q_INVOKABLE void dismissUncut();
  Q_INVOKABLE void dismissSheet();

  QObject* serviceObject() { return &controller_.service(); }
  QString sheetState() const { return controller_.sheetStateIdentity(); }
  QString sheetOutputDir() const;
  int sheetCount() const;
  bool showUncutSheet() const { return controller_.showUncutSheet(); }
  int uncutCount() const { return static_cast<int>(controller_.uncutForSheet.size()); }
  bool canExport() const;
  // The selection holds scenes not cut yet, which block its drag.
  bool selectionPending() const { return !pendingOfSelection().empty(); }

 signals:
  void sheetStateChanged();
  void uncutSheetChanged();
  void selectionChanged();

 private:
  QList<QUrl> dragUrls(const Section& section) const;
  void refresh();

  SceneDragExportController& controller_;
  std::vector<Section> sections_;
  QSet<QString> selected_;
};

}  // namespace vantorel::app
