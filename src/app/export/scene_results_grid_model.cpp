#include "app/export/scene_results_grid_model.h"

#include "app/chat/sections_for_export.h"
#include "app/export/export_paths.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

QString timeText(double seconds) {
  const auto whole = static_cast<long long>(seconds > 0 ? seconds : 0);
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString keyOf(const SceneResultsGridModel::Section& section) { return QString::fromStdString(section.key()); }

}  // namespace

SceneResultsGridModel::SceneResultsGridModel(SceneDragExportController& controller, QObject* parent)
    : QAbstractListModel(parent), controller_(controller) {
  connect(&controller_, &SceneDragExportController::exportingSceneIDsChanged, this, &SceneResultsGridModel::refresh);
  connect(&controller_, &SceneDragExportController::sheetStateChanged, this, [this] {
    emit sheetStateChanged();
    refresh();
  });
  connect(&controller_, &SceneDragExportController::showUncutSheetChanged, this,
          &SceneResultsGridModel::uncutSheetChanged);
  connect(&controller_.service(), &SceneExportService::isExportingChanged, this,
          &SceneResultsGridModel::selectionChanged);
}

void SceneResultsGridModel::setSections(std::vector<Section> sections) {
  beginResetModel();
  sections_ = std::move(sections);
  selected_.clear();
  endResetModel();
  emit selectionChanged();
}

std::vector<SceneResultsGridModel::Section> SceneResultsGridModel::selection() const {
  std::vector<Section> out;
  for (const auto& section : sections_)
    if (selected_.contains(keyOf(section))) out.push_back(section);
  return out;
}

std::vector<SceneResultsGridModel::Section> SceneResultsGridModel::pendingOfSelection() const {
  std::set<std::string> seen;
  return sectionsForExport(
      selection(), seen, [this](const Section& s) { return controller_.destinationURL(s); },
      [](const fs::path& file) { return isFinishedExport(file); });
}

int SceneResultsGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(sections_.size());
}

QList<QUrl> SceneResultsGridModel::dragUrls(const Section& section) const {
  if (selected_.contains(keyOf(section))) {
    if (!pendingOfSelection().empty()) return {};
    QList<QUrl> cuts;
    for (const auto& file : controller_.finishedExportURLs(selection()).value_or(std::vector<fs::path>{}))
      cuts << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    if (!cuts.isEmpty()) return cuts;
  }
  if (const auto cut = controller_.finishedExportURL(section))
    return {QUrl::fromLocalFile(QString::fromStdString(cut->string()))};
  return {};
}

QVariant SceneResultsGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Section& section = sections_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case KeyRole:
      return keyOf(section);
    case TitleRole:
      return QString::fromStdString(section.segment().title);
    case TimeRole:
      return timeText(section.segment().start) + QStringLiteral(" – ") + timeText(section.segment().end);
    case ExportingRole:
      return controller_.exportingSceneIDs().contains(section.key());
    case FinishedRole:
      return controller_.finishedExportURL(section).has_value();
    case SelectedRole:
      return selected_.contains(keyOf(section));
    case DragUrlsRole:
      return QVariant::fromValue(dragUrls(section));
    default:
      return {};
  }
}

QHash<int, QByteArray> SceneResultsGridModel::roleNames() const {
  return {{KeyRole, "key"},           {TitleRole, "title"},       {TimeRole, "timeLabel"}, {ExportingRole, "exporting"},
          {FinishedRole, "finished"}, {SelectedRole, "selected"}, {DragUrlsRole, "dragUrls"}};
}

void SceneResultsGridModel::toggleSelected(int row) {
  if (row < 0 || row >= rowCount()) return;
  const QString key = keyOf(sections_[static_cast<std::size_t>(row)]);
  if (!selected_.remove(key)) selected_.insert(key);
  refresh();
}

void SceneResultsGridModel::blockedDrag() {
  controller_.uncutForSheet = pendingOfSelection();
  emit uncutSheetChanged();
  if (!controller_.uncutForSheet.empty()) controller_.setShowUncutSheet(true);
}

void SceneResultsGridModel::dragStarted() { controller_.retainExportFolderScope(); }

void SceneResultsGridModel::exportSelection() {
  if (canExport()) controller_.exportScenes(selection());
}

void SceneResultsGridModel::cutUncut() {
  controller_.setShowUncutSheet(false);
  controller_.exportScenes(controller_.uncutForSheet);
}

void SceneResultsGridModel::unselectUncut() {
  controller_.setShowUncutSheet(false);
  for (const auto& section : controller_.uncutForSheet) {
    selected_.remove(keyOf(section));
    if (auto it = controller_.tasks().find(section.key()); it != controller_.tasks().end()) it->second->cancel();
  }
  refresh();
}

void SceneResultsGridModel::dismissUncut() { controller_.setShowUncutSheet(false); }

void SceneResultsGridModel::dismissSheet() { controller_.setSheetState(std::nullopt); }

QString SceneResultsGridModel::sheetOutputDir() const {
  const auto& state = controller_.sheetState();
  return state ? QString::fromStdString(state->outputDir.string()) : QString();
}

int SceneResultsGridModel::sheetCount() const {
  const auto& state = controller_.sheetState();
  return state ? static_cast<int>(state->count) : 0;
}

bool SceneResultsGridModel::canExport() const {
  return !controller_.service().isExporting() && selectionPending();
}

void SceneResultsGridModel::refresh() {
  if (!sections_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
  emit selectionChanged();
}

}  // namespace vantorel::app
