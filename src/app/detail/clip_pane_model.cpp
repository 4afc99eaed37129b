/*
 * Holds the state of the pane that shows one clip: its details, scenes, pictures, current time and
 * scene selection, and the export of the selected scenes. `open` reads the clip on a worker and
 * `show` puts it in place on the main executor; `generation_` rises with each open or close, so
 * late answers for an earlier clip are dropped. An export passes through the folder chooser, then
 * a question if finished files are in the way, then the export service, and ends in the sheet's
 * state. `pendingItems_` and `pendingFolder_` carry one export across those steps, so only one may
 * be in preparation at a time.
 */
#include "app/detail/clip_pane_model.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "app/library/library_grid_model.h"
#include "app/scenes/scene_layout.h"
#include "app/shell/app_paths.h"
#include "app/shell/image_load_service.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/path_inside.h"

namespace vantorel::app {

namespace fs = std::filesystem;

ClipPaneModel::ClipPaneModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      deps_(std::move(dependencies)),
      service_(nullptr, {}, this),
      thumbnails_([this] {
        ThumbnailLoader::Dependencies d = deps_.thumbnails;
        // The loader's own settings win; the pane's executor and pool fill in where it has none.
        if (!d.mainExecutor) d.mainExecutor = deps_.mainExecutor;
        if (!d.pool) d.pool = deps_.pool;
        return d;
      }()) {
  // Dependencies left out get the app's shared ones, so the other methods use these pointers
  // unchecked. `readOne` must be filled before it is handed to the export service below.
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (deps_.previewsFolder.empty()) deps_.previewsFolder = AppPaths::previewsFolder();
  if (!deps_.readOne) deps_.readOne = LibraryGridModel::catalogClipRead(AppPaths::catalogDatabaseFile());
  if (!deps_.images) deps_.images = &ImageLoadService::shared();
  if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
  // Each scene's clip is read again before its cut, so a clip deleted meanwhile stops the run.
  service_.setClipLookup(deps_.readOne);
  connect(&thumbnails_, &ThumbnailLoader::imagesChanged, this, &ClipPaneModel::segmentImagesChanged);
}

ClipPaneModel::~ClipPaneModel() = default;

QString ClipPaneModel::clipId() const { return clip_ ? QString::fromStdString(clip_->id().toString()) : QString(); }

double ClipPaneModel::totalDuration() const { return clip_ ? detail_.lengthSeconds() : 0; }

// A scene's place in this list is its id elsewhere: `selected_` and `activeIndex_` hold these
// indexes, and `selectedItems` looks them up in the clip's own scenes. Both lists must therefore
// keep the same order.
QVariantList ClipPaneModel::segments() const {
  QVariantList out;
  for (const auto& scene : detail_.rawSegments) {
    out.push_back(QVariantMap{{QStringLiteral("start"), scene.start},
                              {QStringLiteral("end"), scene.end},
                              {QStringLiteral("title"), QString::fromStdString(scene.title)},
                              {QStringLiteral("description"), QString::fromStdString(scene.description)}});
  }
  return out;
}

QVariantList ClipPaneModel::segmentImages() const { return thumbnails_.imageList(); }

QVariantList ClipPaneModel::selectedIDs() const {
  QVariantList out;
  for (const int index : selected_) out.push_back(index);
  return out;
}

QString ClipPaneModel::sheetState() const {
  return sheet_ ? QString::fromStdString(sheet_->identity()) : QString();
}

QString ClipPaneModel::sheetOutputDir() const {
  return sheet_ ? QString::fromStdString(sheet_->outputDir.string()) : QString();
}

int ClipPaneModel::sheetCount() const { return sheet_ ? static_cast<int>(sheet_->count) : 0; }

void ClipPaneModel::setChooser(QObject* chooser) {
  if (chooser_ == chooser) return;
  if (chooser_) disconnect(chooser_, nullptr, this, nullptr);
  chooser_ = chooser;
  // A folder question put to the old chooser is void, so an answer from the new one is not taken
  // for it.
  awaitingFolder_ = false;
  if (chooser_) {
    // The chooser is known only as a QObject, so it is connected by name at run time. It must
    // offer `chosen(QVariant)`, `cancelled()` and an `open` that takes three QVariants; the
    // compiler checks none of this.
    connect(chooser_, SIGNAL(chosen(QVariant)), this, SLOT(folderChosen(QVariant)));
    connect(chooser_, SIGNAL(cancelled()), this, SLOT(folderCancelled()));
  }
  emit chooserChanged();
}

void ClipPaneModel::open(const QString& clipID) {
  const std::optional<Uuid> id = Uuid::fromString(clipID.toStdString());
  if (!id) return;
  // If clip A is opened as 1 and clip B as 2, A's read finds 1 != 2 when it lands and is dropped,
  // even if it lands last.
  const std::uint64_t generation = ++generation_;
  // The detail model reads the file's size and date, so it is built beside the read.
  deps_.pool
      ->submit([readOne = deps_.readOne, id = *id]() -> std::optional<std::pair<Clip, VideoDetailModel>> {
        // The worker has its own copies of the reader and the id and does not touch the pane,
        // which may be destroyed meanwhile.
        std::optional<Clip> clip = readOne(id);
        if (!clip) return std::nullopt;
        VideoDetailModel detail = VideoDetailModel::of(*clip);
        return std::make_pair(std::move(*clip), std::move(detail));
      })
      .onReady(*deps_.mainExecutor, [self = QPointer<ClipPaneModel>(this), generation](auto done) {
        if (!self || generation != self->generation_) return;
        try {
          // `get` throws again what the read threw. That gives a notice without the gone flag,
          // since a failed read does not show that the clip was deleted.
          auto read = done.get();
          if (!read) {
            self->setNotice(QString::fromLatin1(kGoneMessage), true);
            return;
          }
          // The details go in before `show`, whose signals and picture loading already read the
          // length and scenes from them.
          self->detail_ = std::move(read->second);
          self->show(std::move(read->first));
        } catch (const std::exception& error) {
          self->setNotice(QStringLiteral("The clip could not be read: %1").arg(QString::fromUtf8(error.what())),
                          false);
        }
      });
}

void ClipPaneModel::show(Clip clip) {
  clip_ = std::move(clip);
  // A new clip starts afresh: nothing selected, the list collapsed, no current scene, time 0.
  selected_.clear();
  expanded_ = false;
  currentTime_ = 0;
  poster_ = QImage();
  // Takes away a notice left by the clip before, with its gone flag.
  setNotice({}, false);
  emit clipChanged();
  emit selectionChanged();
  emit expandedChanged();
  emit currentTimeChanged();
  emit posterChanged();
  setActiveIndex(-1);
  // Opening another clip in a pane that is already open changes its content without another
  // `openChanged`.
  if (!open_) {
    open_ = true;
    emit openChanged();
  }
  loadPictures();
}

void ClipPaneModel::loadPictures() {
  // The scenes' pictures: a new clip (or a richer record of it) loads afresh; the same one keeps
  // what it has.
  thumbnails_.loadSceneThumbnails(*clip_, deps_.previewsFolder, totalDuration());
  // The poster: the first preview inside the previews folder (paths come from catalog rows,
  // possibly synced).
  std::optional<fs::path> file;
  // Each try overwrites `file`, so if every path is refused it ends empty and the poster stays
  // blank, as `show` left it.
  for (const std::string& path : detail_.previewImagePaths)
    if ((file = paths::joinInsideFolder(deps_.previewsFolder, path))) break;
  if (!file) return;
  const std::uint64_t generation = generation_;
  deps_.images->load(*file, [self = QPointer<ClipPaneModel>(this), generation](std::optional<QImage> image) {
    // The picture may arrive after another clip was opened or the pane closed; it is then not this
    // pane's poster any more.
    if (!self || generation != self->generation_ || !image) return;
    self->poster_ = *image;
    emit self->posterChanged();
  });
}

void ClipPaneModel::close() {
  // Raised before the `open_` test, so closing also drops a first read that has not shown the pane
  // yet. A running export is not stopped.
  ++generation_;
  awaitingFolder_ = false;
  if (!open_) return;
  open_ = false;
  emit openChanged();
}

void ClipPaneModel::jumpTo(double seconds) {
  const double length = totalDuration();
  // Written as a negation so that a NaN length stops here too, as does a pane without a clip,
  // whose length is 0.
  if (!(length > 0)) return;
  // For a clip of 60 s, 75 gives 60 and -3 gives 0. NaN is handled apart because `clamp` would
  // pass it through, and it differs from every stored time.
  const double t = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, length);
  if (t != currentTime_) {
    currentTime_ = t;
    emit currentTimeChanged();
  }
  std::vector<double> starts;
  for (const auto& scene : detail_.rawSegments) starts.push_back(scene.start);
  // Worked out even when the time did not move; `setActiveIndex` stays silent if the scene is the
  // same.
  setActiveIndex(SceneBreakdownCard::activeSceneIndex(starts, t));
}

void ClipPaneModel::setActiveIndex(int index) {
  if (index == activeIndex_) return;
  activeIndex_ = index;
  emit activeIndexChanged();
}

void ClipPaneModel::toggleSceneSelection(int index) {
  // `erase` returns how many it removed: with 1 and 3 selected, toggling 3 leaves 1, and toggling
  // 2 then adds it. The index is not checked here; `selectedItems` leaves out those without a
  // scene.
  if (!selected_.erase(index)) selected_.insert(index);
  emit selectionChanged();
}

void ClipPaneModel::selectAllScenes() {
  const int count = static_cast<int>(detail_.rawSegments.size());
  if (count == 0) return;
  for (int i = 0; i < count; ++i) selected_.insert(i);
  emit selectionChanged();
}

void ClipPaneModel::clearSceneSelection() {
  if (selected_.empty()) return;
  selected_.clear();
  emit selectionChanged();
}

void ClipPaneModel::toggleSceneList() {
  expanded_ = !expanded_;
  emit expandedChanged();
}

std::vector<SceneExportItem> ClipPaneModel::selectedItems() const {
  std::vector<SceneExportItem> items;
  if (!clip_) return items;
  const auto& scenes = clip_->insights.scenes;
  for (const int index : selected_) {
    // The sign is tested before the cast, which would turn -1 into a huge index. Each item carries
    // its own copy of the clip, so an export does not depend on what the pane shows later.
    if (index >= 0 && static_cast<std::size_t>(index) < scenes.size())
      items.push_back({*clip_, scenes[static_cast<std::size_t>(index)]});
  }
  return items;
}

void ClipPaneModel::exportSelectedScenes() {
  // Refuses while an export runs, a folder is being chosen or the overwrite question is open; a
  // second start would replace the items still waiting.
  if (service_.isExporting() || awaitingFolder_ || pendingFinished_ > 0) return;
  std::vector<SceneExportItem> items = selectedItems();
  if (items.empty()) return;
  if (!chooser_) {
    // The gone flag is passed on as it stands, since this message says nothing about the clip.
    setNotice(QStringLiteral("No folder can be chosen for the export."), clipGone_);
    return;
  }
  // Items and flag are set before the chooser opens, because `folderChosen` ignores an answer
  // while the flag is down. Later changes to the selection do not alter this export.
  pendingItems_ = std::move(items);
  awaitingFolder_ = true;
  QMetaObject::invokeMethod(chooser_, "open", Q_ARG(QVariant, QString::fromLatin1(kFolderPrompt)),
                            Q_ARG(QVariant, QString::fromLatin1(kFolderMessage)), Q_ARG(QVariant, QString()));
}

void ClipPaneModel::folderChosen(const QVariant& folders) {
  if (!awaitingFolder_) return;  // the chooser answered someone else
  awaitingFolder_ = false;
  const QStringList list = folders.toStringList();
  // An empty answer counts as a cancel. When several folders come back, only the first is used.
  if (list.isEmpty() || list.front().isEmpty()) {
    pendingItems_.clear();
    return;
  }
  pendingFolder_ = fs::path(list.front().toStdString());
  const ExportConfiguration configuration = ExportConfiguration::current(*deps_.defaults);
  // A finished file at a destination (an earlier cut, or the user's own file) is not written
  // over without asking.
  pendingFinished_ =
      SceneExportService::finishedDestinations(pendingItems_, pendingFolder_, configuration.codec).size();
  // With three scenes and one finished file, the count is 1 and the export waits here for
  // `replaceExisting`, `skipExisting` or `cancelOverwrite`. With none found there is nothing to
  // ask, and it starts at once.
  if (pendingFinished_ > 0) {
    emit overwriteChanged();
    return;
  }
  startExport(SceneExportService::Overwrite::replace);
}

void ClipPaneModel::folderCancelled() {
  if (!awaitingFolder_) return;
  awaitingFolder_ = false;
  pendingItems_.clear();
}

void ClipPaneModel::replaceExisting() {
  // A count of zero means no question is open, so a second click after the first answer does
  // nothing.
  if (pendingFinished_ == 0) return;
  startExport(SceneExportService::Overwrite::replace);
}

void ClipPaneModel::skipExisting() {
  if (pendingFinished_ == 0) return;
  startExport(SceneExportService::Overwrite::skip);
}

void ClipPaneModel::cancelOverwrite() {
  if (pendingFinished_ == 0) return;
  pendingFinished_ = 0;
  // Only the prepared items are dropped; the scenes stay selected for another try.
  pendingItems_.clear();
  emit overwriteChanged();
}

void ClipPaneModel::startExport(SceneExportService::Overwrite overwrite) {
  // Lowered before the export starts, so the question closes and `exportSelectedScenes` is not
  // held back by it later.
  if (pendingFinished_ > 0) {
    pendingFinished_ = 0;
    emit overwriteChanged();
  }
  std::vector<SceneExportItem> items = std::move(pendingItems_);
  // A moved-from vector may still hold something, so it is emptied explicitly.
  pendingItems_.clear();
  if (items.empty()) return;
  // Taken before `items` is moved into the service; the finished sheet shows this number.
  const std::size_t count = items.size();
  const fs::path folder = pendingFolder_;
  setSheet(ExportSheetState::exporting());
  // Folder access needs no start or stop here: this platform has no scoped access.
  service_.exportItems(std::move(items), folder, ExportConfiguration::current(*deps_.defaults), overwrite,
                       [self = QPointer<ClipPaneModel>(this), count, folder](std::exception_ptr error) {
                         if (self) self->exportFinished(error, count, folder);
                       });
}

void ClipPaneModel::exportFinished(std::exception_ptr error, std::size_t count, fs::path folder) {
  // A null pointer means success. The selection is cleared only then, so a failed or cancelled
  // export can be started again with the same scenes.
  if (!error) {
    setSheet(ExportSheetState::done(std::move(folder), static_cast<std::int64_t>(count)));
    clearSceneSelection();
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    setSheet(std::nullopt);  // the sheet closes quietly; the selection stays
  } catch (const std::exception& failure) {
    setSheet(ExportSheetState::failed(failure.what()));
    // Runs after the sheet shows the failure, because the answer comes later from a worker and
    // goes into the notice.
    checkStillThere();
  } catch (...) {
    setSheet(ExportSheetState::failed("The export failed."));
  }
}

// After a failed run: a clip deleted by sync meanwhile is said to be gone.
void ClipPaneModel::checkStillThere() {
  if (!clip_) return;
  // Read, not raised: the check must not cancel other work, but its answer is dropped if another
  // clip is opened or the pane closes.
  const std::uint64_t generation = generation_;
  deps_.pool->submit([readOne = deps_.readOne, id = clip_->id()] { return readOne(id).has_value(); })
      .onReady(*deps_.mainExecutor, [self = QPointer<ClipPaneModel>(this), generation](auto done) {
        if (!self || generation != self->generation_) return;
        bool present = true;
        try {
          present = done.get();
        } catch (...) {
          return;  // an unreadable catalog says nothing about the clip
        }
        if (!present) self->setNotice(QString::fromLatin1(kGoneMessage), true);
      });
}

// Hides the sheet without cancelling a run; when that run ends, `exportFinished` sets the sheet
// again unless it was cancelled.
void ClipPaneModel::dismissSheet() { setSheet(std::nullopt); }

void ClipPaneModel::setSheet(std::optional<ExportSheetState> state) {
  sheet_ = std::move(state);
  emit sheetChanged();
}

void ClipPaneModel::setNotice(const QString& notice, bool gone) {
  // Both values are compared, so the same text with a different gone flag still counts as a
  // change.
  if (notice == notice_ && gone == clipGone_) return;
  notice_ = notice;
  clipGone_ = gone;
  emit noticeChanged();
}

}  // namespace vantorel::app
