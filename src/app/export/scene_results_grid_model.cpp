/*
 * Presents scenes as a flat list of cards, keeps which of them are selected, and hands exports,
 * cancels and drags to the SceneDragExportController. The selection is a set of section keys held
 * apart from the sections, so it survives a new list. Most card values are worked out on request
 * from the selection and the controller, which is why changes end in refresh(). Frames come from
 * the thumbnail store when it has them, else from a load of the model's own on the worker pool.
 * uncutCheck fills the uncut sheet, and cutUncut or unselectUncut then acts on that stored list.
 */
#include "app/export/scene_results_grid_model.h"

#include <QMetaObject>
#include <QPointer>

#include "app/chat/export_texts.h"
#include "app/chat/sections_for_export.h"
#include "app/director/director_thumbnail_store.h"
#include "app/export/export_paths.h"
#include "catalogkit/data/file_url.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

QUrl fileUrl(const fs::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())); }

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The store may be null; the cards then show only frames loaded through requestFrames. The loader
// is a replaceable function that requestFrames copies into its worker job.
SceneResultsGridModel::SceneResultsGridModel(SceneDragExportController& controller, DirectorThumbnailStore* store,
                                             QObject* parent)
    : QAbstractListModel(parent), controller_(controller), store_(store) {
  frameLoader_ = [](const Section& section, const fs::path& root) {
    return DirectorThumbnailStore::loadSceneFrames(section, root);
  };
  connect(&controller_, &SceneDragExportController::exportingSceneIDsChanged, this, &SceneResultsGridModel::refresh);
  // A change of the sheet refreshes the cards too, because a finished export changes which cuts
  // can be dragged.
  connect(&controller_, &SceneDragExportController::sheetStateChanged, this, [this] {
    emit sheetStateChanged();
    refresh();
  });
  connect(&controller_, &SceneDragExportController::showUncutSheetChanged, this,
          &SceneResultsGridModel::uncutSheetChanged);
  // Only the selection signal is passed on: the export button's text depends on the running state,
  // while the cards read exportingSceneIDs, which has its own connection.
  connect(&controller_.service(), &SceneExportService::isExportingChanged, this,
          &SceneResultsGridModel::selectionChanged);
  if (store_) {
    connect(store_, &DirectorThumbnailStore::sceneFrameDictChanged, this, [this] {
      // The store's frames take the place of a card's own.
      for (auto it = fallbackFrames_.begin(); it != fallbackFrames_.end();) {
        const auto found = store_->sceneFrameDict().find(it->first);
        // An empty list in the store does not displace a card's own frames. The erase returns the
        // next entry, so the loop advances by exactly one in either case.
        it = found != store_->sceneFrameDict().end() && !found->second.isEmpty() ? fallbackFrames_.erase(it) : ++it;
      }
      if (!sections_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {FramesRole});
    });
  }
}

// The selection is left alone: keys absent from the new list stay in the set without effect and
// count again if their scenes return.
void SceneResultsGridModel::setSections(std::vector<Section> sections) {
  beginResetModel();
  sections_ = std::move(sections);
  endResetModel();
  emit sectionsChanged();
  emit selectionChanged();
}

// Walks the sections and not the key set, so the result has the grid's order and leaves out keys
// that no card carries at present.
std::vector<SceneResultsGridModel::Section> SceneResultsGridModel::selectedScenes() const {
  std::vector<Section> out;
  for (const auto& section : sections_)
    if (selected_.contains(section.key())) out.push_back(section);
  return out;
}

// Worked out anew at each call with a fresh seen set; nothing is cached here, so the answer
// follows the exports as they finish.
std::vector<SceneResultsGridModel::Section> SceneResultsGridModel::uncutSelectedScenes() const {
  std::set<std::string> seen;
  return sectionsForExport(
      selectedScenes(), seen, [this](const Section& s) { return controller_.destinationURL(s); },
      [](const fs::path& file) { return isFinishedExport(file); });
}

// All or nothing: with three scenes selected and one of them uncut the list is empty, although two
// files are ready.
std::vector<fs::path> SceneResultsGridModel::dragFiles() const {
  if (!uncutSelectedScenes().empty()) return {};
  return controller_.finishedExportURLs(selectedScenes()).value_or(std::vector<fs::path>{});
}

QList<QUrl> SceneResultsGridModel::dragFileUrls() const {
  QList<QUrl> urls;
  for (const auto& file : dragFiles()) urls << fileUrl(file);
  return urls;
}

QUrl SceneResultsGridModel::dragFolder() const {
  const auto data = controller_.bookmarkData();
  const auto folder = SceneExportService::resolveBookmark(data);
  return folder ? fileUrl(*folder) : QUrl();
}

int SceneResultsGridModel::rowCount(const QModelIndex& parent) const {
  // A flat list has rows only under the invalid root index, so a card reports no children.
  return parent.isValid() ? 0 : static_cast<int>(sections_.size());
}

QVariant SceneResultsGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Section& section = sections_[static_cast<std::size_t>(index.row())];
  const auto& segment = section.segment();
  const bool selected = selected_.contains(section.key());
  switch (role) {
    case KeyRole:
      return text(section.key());
    case FileNameRole: {
      const auto path = catalogkit::pathFromFileUrl(section.asset().url).value_or(fs::path(section.asset().url));
      return text(path.filename().string());
    }
    case TitleRole:
      return text(segment.title);
    case DescriptionRole:
      return text(segment.description);
    case TimeRangeRole:
      return text(sceneTimeRange(segment.start, segment.end));
    case ScoreRole:
      return text(sceneScoreText(section.score()));
    case LengthRole:
      return text(sceneLengthLabel(segment.start, segment.end));
    case SelectedRole:
      return selected;
    case ExportingRole:
      return controller_.exportingSceneIDs().contains(section.key());
    case DragCutUrlRole: {
      const auto cut = controller_.finishedExportURL(section);
      return cut ? fileUrl(*cut) : QUrl();
    }
    case SelectedCutUrlsRole:
      // A card outside the selection gets an empty list, even when the selected scenes could be
      // dragged.
      return QVariant::fromValue(selected ? dragFileUrls() : QList<QUrl>{});
    case SelectionDragBlockedRole:
      // The card's own flag is tested first, so unselected cards do not go through the whole
      // selection.
      return selected && !uncutSelectedScenes().empty();
    case FramesRole: {
      QVariantList frames;
      // Points into one of the two frame maps and is read before anything can change them. The
      // store is asked first, and an empty entry there counts as no frames.
      const QList<QImage>* source = nullptr;
      if (store_) {
        const auto found = store_->sceneFrameDict().find(section.key());
        if (found != store_->sceneFrameDict().end() && !found->second.isEmpty()) source = &found->second;
      }
      if (!source) {
        const auto own = fallbackFrames_.find(section.key());
        if (own != fallbackFrames_.end()) source = &own->second;
      }
      if (source)
        for (const QImage& frame : *source) frames << QVariant::fromValue(frame);
      return frames;
    }
    default:
      return {};
  }
}

// These names are what a QML delegate binds to. A role handled in data() needs an entry here to be
// reachable by name, and a renamed entry must be renamed in the delegates too.
QHash<int, QByteArray> SceneResultsGridModel::roleNames() const {
  return {{KeyRole, "key"},
          {FileNameRole, "fileName"},
          {TitleRole, "title"},
          {DescriptionRole, "sceneDescription"},
          {TimeRangeRole, "timeRange"},
          {ScoreRole, "scoreText"},
          {LengthRole, "lengthLabel"},
          {SelectedRole, "selected"},
          {ExportingRole, "exporting"},
          {DragCutUrlRole, "dragCutUrl"},
          {SelectedCutUrlsRole, "selectedCutUrls"},
          {SelectionDragBlockedRole, "selectionDragBlocked"},
          {FramesRole, "frames"}};
}

QStringList SceneResultsGridModel::selectedSceneIDList() const {
  QStringList keys;
  for (const auto& key : selected_) keys << text(key);
  return keys;
}

// The keys are compared as a set, so order and repeats do not matter: b, a, a equals a stored a, b
// and signals nothing. That stops a two-way binding from answering its own change.
void SceneResultsGridModel::setSelectedSceneIDList(const QStringList& keys) {
  std::set<std::string> next;
  for (const QString& key : keys) next.insert(key.toStdString());
  if (next == selected_) return;
  selected_ = std::move(next);
  refresh();
}

QString SceneResultsGridModel::headerText() const { return text(matchingScenesText(sections_.size())); }

QString SceneResultsGridModel::exportText() const {
  return text(exportButtonText(selectedScenes().size(), exporting()));
}

QString SceneResultsGridModel::exportHelp() const { return text(exportButtonHelp(uncutSelectedScenes().size())); }

QString SceneResultsGridModel::chipText() const {
  const auto files = dragFiles();
  // While a selected scene is uncut there are no drag files, so the chip counts the selected
  // scenes: three selected with one uncut gives 3. Once all are cut it counts the files.
  return text(dragChipText(files.empty() ? selectedScenes().size() : files.size()));
}

QString SceneResultsGridModel::chipHelp() const { return text(dragChipHelp(uncutSelectedScenes().size())); }

// False for an empty grid, since there is nothing left to select.
bool SceneResultsGridModel::selectAllEnabled() const {
  for (const auto& section : sections_)
    if (!selected_.contains(section.key())) return true;
  return false;
}

void SceneResultsGridModel::toggle(int row) {
  if (row < 0 || row >= rowCount()) return;
  const std::string& key = sections_[static_cast<std::size_t>(row)].key();
  // The erase returns how many keys it removed, so 0 means the card was not selected and is added
  // now.
  if (!selected_.erase(key)) selected_.insert(key);
  refresh();
}

void SceneResultsGridModel::play(int row) {
  if (row < 0 || row >= rowCount()) return;
  const Section& section = sections_[static_cast<std::size_t>(row)];
  emit videoTapped(text(section.asset().id().toString()), section.segment().start);
}

void SceneResultsGridModel::selectAll() {
  for (const auto& section : sections_) selected_.insert(section.key());
  refresh();
}

// A key without a task is ignored, so callers need not know whether that scene is being exported.
void SceneResultsGridModel::cancelTask(const std::string& key) {
  if (auto it = controller_.tasks().find(key); it != controller_.tasks().end()) it->second->cancel();
}

// Unlike toggle, this also cancels the tasks of the scenes it clears. It covers only the current
// sections; selected keys from an earlier list remain.
void SceneResultsGridModel::uncheckAll() {
  for (const auto& section : sections_) {
    selected_.erase(section.key());
    cancelTask(section.key());
  }
  refresh();
}

// The list is stored before the sheet is shown, so the sheet opens with its content in place. With
// nothing uncut the stored list becomes empty and no sheet appears.
void SceneResultsGridModel::uncutCheck() {
  controller_.uncutForSheet = uncutSelectedScenes();
  emit uncutSheetChanged();
  if (!controller_.uncutForSheet.empty()) controller_.setShowUncutSheet(true);
}

void SceneResultsGridModel::exportSelected() {
  // Passes every selected scene, including those whose cut is already finished.
  if (exportEnabled()) controller_.exportScenes(selectedScenes());
}

void SceneResultsGridModel::cutUncut() {
  controller_.setShowUncutSheet(false);
  controller_.exportScenes(controller_.uncutForSheet);
}

// Works from the list the sheet showed and not from a new check, so exactly the scenes the person
// saw lose their selection and have their tasks cancelled.
void SceneResultsGridModel::unselectUncut() {
  controller_.setShowUncutSheet(false);
  for (const auto& section : controller_.uncutForSheet) {
    selected_.erase(section.key());
    cancelTask(section.key());
  }
  refresh();
}

void SceneResultsGridModel::requestFrames(int row) {
  if (row < 0 || row >= rowCount()) return;
  // A copy, because the worker reads the section after this call returns and the list may have
  // been replaced by then.
  const Section section = sections_[static_cast<std::size_t>(row)];
  if (store_) {
    const auto found = store_->sceneFrameDict().find(section.key());
    if (found != store_->sceneFrameDict().end() && !found->second.isEmpty()) return;
  }
  // One load per key for the life of the model; a load that finds no frames is not repeated when
  // the card asks again.
  if (!framesRequested_.insert(section.key()).second) return;
  QPointer<SceneResultsGridModel> self(this);
  (void)WorkerPool::shared().submit([self, section, root = previewsRoot_, load = frameLoader_] {
    QList<QImage> frames = load(section, root);
    if (frames.isEmpty()) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, key = section.key(), frames = std::move(frames)] {
          if (!self) return;
          self->fallbackFrames_[key] = frames;
          // The row is searched by key on arrival, since the cards may have moved or gone since
          // the request. The frames are kept even when no card matches now.
          for (int i = 0; i < self->rowCount(); ++i)
            if (self->sections_[static_cast<std::size_t>(i)].key() == key)
              emit self->dataChanged(self->index(i), self->index(i), {FramesRole});
        },
        Qt::QueuedConnection);
  });
}

// Only a finished export carries a folder and a count; in the other states, or without a sheet,
// this is empty and sheetCount is 0.
QString SceneResultsGridModel::sheetOutputDir() const {
  const auto& state = controller_.sheetState();
  return state ? text(state->outputDir.string()) : QString();
}

int SceneResultsGridModel::sheetCount() const {
  const auto& state = controller_.sheetState();
  return state ? static_cast<int>(state->count) : 0;
}

// Announces all roles of all cards, because changing one selection also changes the drag values of
// the other selected cards. An empty grid has no last row to name, so only the selection signal is
// sent then.
void SceneResultsGridModel::refresh() {
  if (!sections_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
  emit selectionChanged();
}

}  // namespace vantorel::app
