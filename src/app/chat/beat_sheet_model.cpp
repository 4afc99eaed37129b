/*
 * Presents the beats of one reply as rows of a Qt list model and carries out the actions on them.
 * Rows are resolved through matcher_ on each read, the selection is read and written through the
 * ChatSelectionBinding, and destinations, cuts and the uncut alert are left to the
 * BeatExportController in exports_. Changes to the selection, exports, settings or thumbnails end
 * in refresh, which renews all rows and the derived values. For a drag, prepareDragFiles puts
 * placeholders at the destinations and starts the cuts, and dropped then follows those cuts as one
 * batch. Pool work gets copies and returns through the event loop.
 */
#include "app/chat/beat_sheet_model.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <fstream>
#include <system_error>

#include "app/chat/chat_folder_chooser.h"
#include "app/chat/chat_page_rules.h"
#include "app/chat/reply_text.h"
#include "app/director/director_thumbnail_store.h"
#include "app/export/export_configuration.h"
#include "app/export/finished_export.h"
#include "app/export/placeholder_master.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace fs = std::filesystem;

// The functions refer to the two sets themselves, so the sets must outlive the binding. Reads
// return copies, so a change takes effect only when it is handed back through the setter.
ChatSelectionBinding ChatSelectionBinding::over(std::set<Uuid>& clips, std::set<std::string>& scenes) {
  return {[&clips] { return clips; }, [&clips](std::set<Uuid> s) { clips = std::move(s); },
          [&scenes] { return scenes; }, [&scenes](std::set<std::string> s) { scenes = std::move(s); }};
}

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A URL that is no file URL is treated as a plain path. Only the last extension goes: "a/b.c.mov"
// gives "b.c".
std::string stemOf(const std::string& url) {
  if (auto path = catalogkit::pathFromFileUrl(url)) return path->stem().string();
  return fs::path(url).stem().string();
}

}  // namespace

// matcher_ holds views into inputs_, and beats_ is computed with matcher_, so inputs_ must be
// built first and stay unchanged while the model lives.
BeatSheetModel::BeatSheetModel(Inputs inputs, ChatSelectionBinding selection, Services services, QObject* parent)
    : QAbstractListModel(parent),
      inputs_(std::move(inputs)),
      selection_(std::move(selection)),
      services_(std::move(services)),
      matcher_(inputs_.text, inputs_.beatRefs, inputs_.assets, inputs_.sections),
      beats_(matcher_.parsedBeats()),
      cleanText_(stripStructuredTail(inputs_.text)) {
  // The matchers given to the controller go to this model's own matcher, so both find the same
  // scene for a reference.
  exports_ = std::make_unique<BeatExportController>(
      *services_.defaults, *services_.dialog, services_.reporter, services_.defaultRoot,
      [this](std::string_view ref) { return matcher_.matchScene(ref); },
      [this](std::string_view ref) { return matcher_.matchClip(ref); }, this);
  exports_->setSourceResolution(services_.readProxyRef, services_.resolveVerified);
  // The sheet's state also needs a refresh of the rows, since a batch that ends may have left new
  // finished files.
  connect(exports_.get(), &BeatExportController::sheetStateChanged, this, [this] {
    emit sheetStateChanged();
    refresh();
  });
  connect(exports_.get(), &BeatExportController::exportingSceneIDsChanged, this, &BeatSheetModel::refresh);
  connect(exports_.get(), &BeatExportController::uncutAlertChanged, this, &BeatSheetModel::uncutSheetChanged);
  connect(&exports_->dragExportService(), &SceneExportService::isExportingChanged, this, &BeatSheetModel::refresh);
  connect(&services_.defaults->notifier(), &UserDefaultsNotifier::changed, this, [this](const QString& key) {
    // The codec sets the extension of the destinations and of the placeholder, so the master is
    // made again as well.
    if (key == QLatin1String(ExportConfiguration::kCodecKey)) {
      preparePlaceholderMaster();
      // Shows the new destinations at once; the new master arrives later from the pool.
      refresh();
    } else if (key == QLatin1String(SceneExportService::kFolderBookmarkKey)) {
      // A new folder changes which cuts count as present, but the placeholder master does not
      // depend on it.
      refresh();
    }
  });
  // Without a store the rows use the fallback thumbnails alone.
  if (services_.store) {
    connect(services_.store, &DirectorThumbnailStore::clipFrameDictChanged, this, &BeatSheetModel::refresh);
    connect(services_.store, &DirectorThumbnailStore::sceneFrameDictChanged, this, &BeatSheetModel::refresh);
  }
  preparePlaceholderMaster();
}

// The folder chooser's callback shares this flag and can outlive the model; it tests the flag
// before it touches anything else.
BeatSheetModel::~BeatSheetModel() { *alive_ = false; }

// A row outside the list gives two null pointers, the same as a beat without a match.
BeatSheetModel::RowMedia BeatSheetModel::media(int row) const {
  if (row < 0 || row >= static_cast<int>(beats_.size())) return {};
  const BeatMedia m = matcher_.resolveBeatMedia(beats_[static_cast<std::size_t>(row)].beatRef);
  return {m.clip, m.scene};
}

// Checks the clip, then the scene, then the concept key, in the order in which toggle changes
// them.
bool BeatSheetModel::rowSelected(int row) const {
  const RowMedia m = media(row);
  if (m.clip) return selection_.clips().contains(m.clip->id());
  if (m.scene) return selection_.scenes().contains(m.scene->key());
  return conceptKeys_.contains(conceptBeatKey(beats_[static_cast<std::size_t>(row)].beatRef));
}

void BeatSheetModel::report(const std::string& message) const {
  if (!services_.reporter) return;
  CrashScope scope;
  scrubContextValues(scope, CrashLevel::warning, {});
  services_.reporter->captureMessage(redactForCrashReport(message), scope);
}

// --- Derived values

std::vector<fs::path> BeatSheetModel::dragFiles() const {
  const auto clips = selection_.clips();
  const auto scenes = selection_.scenes();
  // One set for all beats, so a file that several beats share is dragged once.
  std::set<std::string> seen;
  std::vector<fs::path> out;
  for (const ParsedBeat& beat : beats_) {
    if (auto url = exports_->beatDragURL(beat, seen, clips, scenes)) out.push_back(std::move(*url));
  }
  return out;
}

// The result has one beat per uncut scene, the first that names it, because `seen` is shared over
// the loop.
std::vector<ParsedBeat> BeatSheetModel::uncutBeats() const {
  const auto scenes = selection_.scenes();
  std::set<std::string> seen;
  std::vector<ParsedBeat> out;
  for (const ParsedBeat& beat : beats_) {
    if (exports_->isUncutSelectedScene(beat, seen, scenes)) out.push_back(beat);
  }
  return out;
}

std::size_t BeatSheetModel::selectedSceneCount() const {
  // A temporary selection with only the scene keys filled in, the one set the counting reads.
  BeatSelection s;
  s.sceneIDs = selection_.scenes();
  return s.selectedSceneCount(matcher_, beats_);
}

double BeatSheetModel::selectedScenesDuration() const {
  BeatSelection s;
  s.sceneIDs = selection_.scenes();
  return s.selectedScenesDuration(matcher_, beats_);
}

// Concept beats have no say here. A reply in which nothing matched is never "all selected", though
// noneSelected gives true for it.
bool BeatSheetModel::allSelected() const {
  const MatchedIDs ids = allMatchedIDs(matcher_, beats_);
  if (ids.clipIDs.empty() && ids.sceneKeys.empty()) return false;
  const auto clips = selection_.clips();
  const auto scenes = selection_.scenes();
  for (const Uuid& id : ids.clipIDs)
    if (!clips.contains(id)) return false;
  for (const std::string& key : ids.sceneKeys)
    if (!scenes.contains(key)) return false;
  return true;
}

bool BeatSheetModel::noneSelected() const {
  const MatchedIDs ids = allMatchedIDs(matcher_, beats_);
  const auto clips = selection_.clips();
  const auto scenes = selection_.scenes();
  for (const Uuid& id : ids.clipIDs)
    if (clips.contains(id)) return false;
  for (const std::string& key : ids.sceneKeys)
    if (scenes.contains(key)) return false;
  return true;
}

// An unset bookmark is passed on as an empty array, as in the export controller, so both judge the
// folder alike.
bool BeatSheetModel::folderAvailable() const {
  const QByteArray bookmark = services_.defaults->dataValue(SceneExportService::kFolderBookmarkKey).value_or(QByteArray());
  return SceneExportService::exportFolder(bookmark, services_.defaultRoot).has_value();
}

QStringList BeatSheetModel::questionLines() const {
  QStringList out;
  for (const std::string& line : matcher_.questionLines()) out.push_back(q(line));
  return out;
}

QList<QUrl> BeatSheetModel::dragFileUrls() const {
  QList<QUrl> out;
  for (const fs::path& p : dragFiles()) out.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
  return out;
}

// An empty URL stands for no folder.
QUrl BeatSheetModel::dragFolder() const {
  const QByteArray bookmark = services_.defaults->dataValue(SceneExportService::kFolderBookmarkKey).value_or(QByteArray());
  if (auto folder = SceneExportService::exportFolder(bookmark, services_.defaultRoot))
    return QUrl::fromLocalFile(QString::fromStdString(folder->string()));
  return {};
}

// Counts files that are not cut yet too, since a selected scene adds its destination, finished or
// not.
QString BeatSheetModel::chipText() const { return q(beatDragChipText(dragFiles().size())); }

// The help text exists only while uncut scenes are in the way; otherwise it is empty.
QString BeatSheetModel::chipHelp() const {
  const std::size_t uncut = uncutBeats().size();
  return uncut ? q(beatDragChipBlockedHelp(uncut)) : QString();
}

namespace {
// The one place where the button's state is put together. The getters below each call it, so
// symbol, text, opacity and help agree for the same state.
BeatExportButton buttonOf(const BeatSheetModel& m, bool exporting) {
  return beatExportButton(m.selectedSceneCount(), m.selectedScenesDuration(), m.uncutBeats().size(), exporting,
                          m.folderAvailable());
}
}  // namespace

QString BeatSheetModel::exportSymbol() const {
  return q(buttonOf(*this, exports_->dragExportService().isExporting()).symbol);
}
QString BeatSheetModel::exportText() const {
  return q(buttonOf(*this, exports_->dragExportService().isExporting()).text);
}
bool BeatSheetModel::exportEnabled() const { return buttonOf(*this, exports_->dragExportService().isExporting()).enabled; }
double BeatSheetModel::exportOpacity() const {
  return buttonOf(*this, exports_->dragExportService().isExporting()).opacity;
}
QString BeatSheetModel::exportHelp() const {
  return q(buttonOf(*this, exports_->dragExportService().isExporting()).help);
}

QString BeatSheetModel::durationLine() const {
  return selectedSceneCount() >= 1 ? q(combinedLengthText(selectedScenesDuration())) : QString();
}

// Writing the present value sends no signal, which keeps a two-way binding from echoing back.
void BeatSheetModel::setShowRefinePopover(bool show) {
  if (show == showRefinePopover_) return;
  showRefinePopover_ = show;
  emit refineChanged();
}

void BeatSheetModel::setRefineText(const QString& text) {
  if (text == refineText_) return;
  refineText_ = text;
  emit refineChanged();
}

QString BeatSheetModel::sheetOutputDir() const {
  // No sheet is open when the state is empty; the folder then reads as an empty text and the count
  // as 0.
  const auto& state = exports_->sheetState();
  return state ? QString::fromStdString(state->outputDir.string()) : QString();
}

int BeatSheetModel::sheetCount() const {
  const auto& state = exports_->sheetState();
  return state ? static_cast<int>(state->count) : 0;
}

// --- Rows

int BeatSheetModel::rowCount(const QModelIndex& parent) const {
  // The list is flat, so a valid parent, meaning a row, has no children.
  return parent.isValid() ? 0 : static_cast<int>(beats_.size());
}

QHash<int, QByteArray> BeatSheetModel::roleNames() const {
  return {{NumberTextRole, "numberText"}, {BeatNameRole, "beatName"},     {BeatDescRole, "beatDesc"},
          {VoiceoverRole, "voiceover"},   {TimeRangeBadgeRole, "timeRangeBadge"}, {BadgeRole, "badge"},
          {FileStemRole, "fileStem"},     {TimeTextRole, "timeText"},     {ScoreShownRole, "scoreShown"},
          {ScoreTextRole, "scoreText"},   {ScoreBarRole, "scoreBar"},     {SelectedRole, "selected"},
          {ExportingRole, "exporting"},   {CutRole, "cut"},               {HasSceneRole, "hasScene"},
          {OverlayRole, "overlay"},       {TapTogglesRole, "tapToggles"}, {ThumbnailRole, "thumbnail"},
          {CopyLabelRole, "copyLabel"}};
}

// Resolves the row's media on each call. An index outside the list gives an invalid QVariant.
QVariant BeatSheetModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  if (!index.isValid() || row < 0 || row >= static_cast<int>(beats_.size())) return {};
  const ParsedBeat& beat = beats_[static_cast<std::size_t>(row)];
  const RowMedia m = media(row);
  const auto& ref = beat.beatRef;
  switch (role) {
    case NumberTextRole: return q(beatNumberText(beat.number));
    case BeatNameRole: return q(ref.beat);
    case BeatDescRole: return q(beat.beatDesc);
    case VoiceoverRole: return ref.voiceover ? q(*ref.voiceover) : QString();
    // Only a beat with neither clip nor scene shows its time range as a badge; a clip shows it as
    // its time text instead.
    case TimeRangeBadgeRole: return !m.clip && !m.scene && ref.timeRange ? q(*ref.timeRange) : QString();
    case BadgeRole: return QString::fromLatin1(beatBadgeText(beatBadge(m.clip, m.scene, ref.ref)));
    case FileStemRole:
      if (m.clip) return q(stemOf(m.clip->url));
      if (m.scene) return q(stemOf(m.scene->asset().url));
      // Without media, the raw reference is shown when the badge would say that the clip is
      // missing, so the reader can see what was asked for.
      return beatBadge(false, false, ref.ref) == BeatBadge::missing ? q(ref.ref) : QString();
    case TimeTextRole:
      // A scene shows the bounds of its matched segment, not the time written in the reply.
      if (m.scene) return q(beatSceneTimeText(m.scene->segment().start, m.scene->segment().end));
      if (m.clip && ref.timeRange) return q(*ref.timeRange);
      return QString();
    // Only scenes carry a score; for other beats beatScoreColumn gets an empty value.
    case ScoreShownRole: return beatScoreColumn(m.scene ? std::optional(m.scene->score()) : std::nullopt).shown;
    case ScoreTextRole:
      return QString::number(beatScoreColumn(m.scene ? std::optional(m.scene->score()) : std::nullopt).percent) + "%";
    case ScoreBarRole: return beatScoreColumn(m.scene ? std::optional(m.scene->score()) : std::nullopt).barWidth;
    case SelectedRole: return rowSelected(row);
    case ExportingRole: return m.scene && exports_->exportingSceneIDs().contains(m.scene->key());
    case CutRole:
      // While a cut runs, the row is not shown as cut, even if the file on disk already looks
      // finished.
      return m.scene && !exports_->exportingSceneIDs().contains(m.scene->key()) &&
             exports_->finishedBeatExportURL(beat).has_value();
    case HasSceneRole: return m.scene != nullptr;
    // Depends on the whole selection through the number of drag files and the chip, so a change in
    // one row can alter this value in others.
    case OverlayRole: return beatRowHasOverlay(rowSelected(row), dragFiles().size(), m.scene, chipBlocked());
    case TapTogglesRole: return beatRowTapToggles(rowSelected(row), dragFiles().size(), m.scene, chipBlocked());
    case ThumbnailRole: {
      // The store's first frame wins, and a missing or empty list falls through to the fallback
      // image.
      if (services_.store) {
        if (m.clip) {
          const auto& dict = services_.store->clipFrameDict();
          if (auto it = dict.find(m.clip->id()); it != dict.end() && !it->second.isEmpty()) return it->second.front();
        }
        if (m.scene) {
          const auto& dict = services_.store->sceneFrameDict();
          if (auto it = dict.find(m.scene->key()); it != dict.end() && !it->second.isEmpty()) return it->second.front();
        }
      }
      if (auto it = fallbackThumbs_.find(row); it != fallbackThumbs_.end()) return it->second;
      // data is const, but the first read of a row has to start the load. The empty image returned
      // now is replaced when dataChanged arrives.
      const_cast<BeatSheetModel*>(this)->requestFallbackThumb(row);
      return QImage();
    }
    case CopyLabelRole: return q("voiceover for " + ref.beat);
    default: return {};
  }
}

void BeatSheetModel::requestFallbackThumb(int row) {
  const RowMedia m = media(row);
  // A row is asked for once. The mark stays after a load that finds nothing, so repeated reads of
  // data do not flood the pool.
  if ((!m.clip && !m.scene) || !fallbackRequested_.insert(row).second) return;
  std::optional<catalogkit::VideoAsset> clip;
  // The clip and scene are copied because the pointers lead into this model's inputs, which may be
  // gone before the pool gets to the task.
  if (m.clip) clip = *m.clip;
  std::optional<Section> scene;
  if (!m.clip && m.scene) scene = *m.scene;
  const fs::path root = inputs_.previewsRoot;
  WorkerPool& pool = services_.pool ? *services_.pool : WorkerPool::shared();
  QPointer<BeatSheetModel> self(this);
  // Only copies travel to the pool; the answer comes back through the event loop, so a model
  // gone meanwhile is never touched.
  pool.submit([self, clip, scene, root, row] {
    QImage image;
    // A clip uses its first preview image; a scene loads its frames and keeps the first.
    if (clip && !clip->insights.previewImagePaths.empty()) {
      if (auto frame = DirectorThumbnailStore::cachedFrame(clip->insights.previewImagePaths.front(), root))
        image = *frame;
    } else if (scene) {
      const QList<QImage> frames = DirectorThumbnailStore::loadSceneFrames(*scene, root);
      if (!frames.isEmpty()) image = frames.front();
    }
    // Nothing was found, so no answer is posted and the row keeps its empty image.
    if (image.isNull()) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self, image, row] {
      if (!self) return;
      self->fallbackThumbs_[row] = image;
      const QModelIndex i = self->index(row);
      // Names only the thumbnail role, so views need not read the rest of the row again.
      emit self->dataChanged(i, i, {ThumbnailRole});
    });
  });
}

void BeatSheetModel::refresh() {
  // Covers all rows with no roles named, which means every role may have changed. An empty model
  // has no valid first or last index, hence the test.
  if (!beats_.empty()) emit dataChanged(index(0), index(static_cast<int>(beats_.size()) - 1));
  emit stateChanged();
}

// --- Operations

void BeatSheetModel::toggle(int row) {
  if (row < 0 || row >= static_cast<int>(beats_.size())) return;
  const RowMedia m = media(row);
  if (m.clip) {
    // Works on a copy, and the setter below hands the changed set back.
    auto clips = selection_.clips();
    if (!clips.erase(m.clip->id())) clips.insert(m.clip->id());
    selection_.setClips(std::move(clips));
  } else if (m.scene) {
    auto scenes = selection_.scenes();
    if (scenes.erase(m.scene->key())) {
      // Unselecting a scene stops its cut.
      if (auto it = exports_->sceneExportTasks().find(m.scene->key()); it != exports_->sceneExportTasks().end())
        it->second->cancel();
    } else {
      scenes.insert(m.scene->key());
    }
    selection_.setScenes(std::move(scenes));
  } else {
    const std::string key = conceptBeatKey(beats_[static_cast<std::size_t>(row)].beatRef);
    // Concept keys are kept in the model and not in the shared selection.
    if (!conceptKeys_.erase(key)) conceptKeys_.insert(key);
  }
  refresh();
}

// A click toggles only where beatRowTapToggles allows it for the present selection, the same
// answer the row gives through its role.
void BeatSheetModel::rowClicked(int row) {
  const RowMedia m = media(row);
  if (beatRowTapToggles(rowSelected(row), dragFiles().size(), m.scene, chipBlocked())) toggle(row);
}

// Opens a clip at 0 and a scene's clip at the scene's start; a beat without media sends nothing.
void BeatSheetModel::tap(int row) {
  const RowMedia m = media(row);
  if (m.clip) {
    emit videoTapped(q(m.clip->id().toString()), 0);
  } else if (m.scene) {
    emit videoTapped(q(m.scene->asset().id().toString()), m.scene->segment().start);
  }
}

QUrl BeatSheetModel::rowDragFile(int row) {
  if (row < 0 || row >= static_cast<int>(beats_.size())) return {};
  const RowMedia m = media(row);
  std::optional<std::string> clipFile;
  if (m.clip) {
    if (auto p = catalogkit::pathFromFileUrl(m.clip->url)) clipFile = p->string();
  }
  std::optional<std::string> cut;
  // Only a finished cut may be dragged from a single row, so an uncut scene passes an empty value.
  if (m.scene) {
    if (auto url = exports_->finishedBeatExportURL(beats_[static_cast<std::size_t>(row)])) cut = url->string();
  }
  const BeatRowDrag drag = beatRowDrag(rowSelected(row), chipBlocked(), clipFile, m.scene, cut);
  // A refused drag raises the uncut alert and gives an empty URL unless beatRowDrag named a file.
  if (drag.refused) blockedDragAttempt(row);
  return drag.file ? QUrl::fromLocalFile(QString::fromStdString(*drag.file)) : QUrl();
}

void BeatSheetModel::blockedDragAttempt(int row) {
  if (row < 0 || row >= static_cast<int>(beats_.size())) return;
  // For an unselected row the alert speaks of that beat alone; for a selected one, of all uncut
  // scenes in the selection.
  exports_->showUncutAlert(rowSelected(row), uncutBeats(), beats_[static_cast<std::size_t>(row)]);
}

// Adds this reply's matches to the selection and keeps what was there before. Concept beats are
// left as they are.
void BeatSheetModel::selectAll() {
  const MatchedIDs ids = allMatchedIDs(matcher_, beats_);
  auto clips = selection_.clips();
  clips.insert(ids.clipIDs.begin(), ids.clipIDs.end());
  selection_.setClips(std::move(clips));
  auto scenes = selection_.scenes();
  scenes.insert(ids.sceneKeys.begin(), ids.sceneKeys.end());
  selection_.setScenes(std::move(scenes));
  refresh();
}

// Removes only the ids this reply matched, so other entries in the shared selection stay.
void BeatSheetModel::uncheckAll() {
  const MatchedIDs ids = allMatchedIDs(matcher_, beats_);
  auto clips = selection_.clips();
  for (const Uuid& id : ids.clipIDs) clips.erase(id);
  selection_.setClips(std::move(clips));
  auto scenes = selection_.scenes();
  for (const std::string& key : ids.sceneKeys) scenes.erase(key);
  selection_.setScenes(std::move(scenes));
  conceptKeys_.clear();
  // Asks every running cut of this reply's controller to stop, whether or not its scene was
  // selected.
  for (const auto& [key, job] : exports_->sceneExportTasks()) job->cancel();
  refresh();
}

// Does nothing when no selected scene is uncut, so front below has an element.
void BeatSheetModel::chipClicked() {
  const auto uncut = uncutBeats();
  if (uncut.empty()) return;
  exports_->showUncutAlert(true, uncut, uncut.front());
}

// Makes a file exist at the destination of each selected scene before its path is dragged, and
// starts the cut that will replace it. The order per scene is folder, placeholder, mark, cut.
void BeatSheetModel::prepareDragFiles() {
  const QByteArray bookmark = services_.defaults->dataValue(SceneExportService::kFolderBookmarkKey).value_or(QByteArray());
  // Without a folder no scene has a destination, so one report here covers them all.
  if (!SceneExportService::exportFolder(bookmark, services_.defaultRoot)) {
    report("drag start: no export folder (bookmark unset and container unavailable)");
    return;
  }
  const auto scenes = selection_.scenes();
  std::set<fs::path> madeFolders;  // each folder once per drag
  for (const ParsedBeat& beat : beats_) {
    const Section* scene = matcher_.matchScene(beat.beatRef.ref);
    if (!scene || !scenes.contains(scene->key())) continue;
    const auto destination = exports_->beatExportURL(beat);
    if (!destination) continue;
    const auto fail = [&](const std::string& why) {
      report("drag start: placeholder failed for " + destination->filename().string() + ": " + why);
    };
    std::error_code ec;
    const fs::path folder = destination->parent_path();
    if (!madeFolders.contains(folder)) {
      fs::create_directories(folder, ec);
      if (ec) {
        fail(ec.message());
        // A folder that cannot be made rules out a placeholder, yet the cut is still tried, and
        // the other scenes go on.
        exports_->ensureSceneExport(beat);
        continue;
      }
      madeFolders.insert(folder);
    }
    // A file already there is left alone, be it a finished cut or a placeholder from an earlier
    // drag.
    if (!fs::exists(*destination, ec)) {
      bool written = false;
      std::string why = "the file could not be written";
      if (placeholderMaster_ && fs::exists(*placeholderMaster_, ec)) {
        written = fs::copy_file(*placeholderMaster_, *destination, ec);
        if (ec) why = ec.message();
      } else {
        // Without a master, opening the stream is enough: it creates an empty file at the
        // destination.
        std::ofstream out(*destination, std::ios::binary);
        written = out.good();
      }
      // The mark makes sure a placeholder never counts as a finished cut.
      if (written && !markPlaceholder(*destination)) {
        why = "the placeholder mark could not be written";
        written = false;
      }
      if (!written) fail(why);
    }
    // Null when the file is already finished; a cut that is running is joined, not started twice.
    if (auto job = exports_->ensureSceneExport(beat)) {
      // The cut replaces the placeholder's file, and with it its attribute; a sidecar mark (file
      // systems without attributes) would outlive it and keep the real cut from counting.
      job->whenFinished([file = *destination](std::exception_ptr error) {
        std::error_code ignored;
        if (!error && fs::file_size(file, ignored) > 0) fs::remove(placeholderSidecar(file), ignored);
      });
    }
  }
  refresh();
}

// Cuts begun by prepareDragFiles are joined by the batch, because a scene with a running cut stays
// in its list and ensureSceneExport returns that same job.
void BeatSheetModel::dropped() { exports_->exportSelectedScenes(beats_, selection_.scenes()); }

void BeatSheetModel::exportScenes() {
  const QByteArray bookmark = services_.defaults->dataValue(SceneExportService::kFolderBookmarkKey).value_or(QByteArray());
  ChatFolderChooser* chooser = services_.chooser;
  // The controller's own path is enough when no chooser can be used or when a stored folder still
  // resolves. Only otherwise is the asynchronous chooser asked.
  if (!chooser || !chooser->available() || SceneExportService::resolveBookmark(bookmark)) {
    exports_->requestSceneExport(beats_, selection_.scenes());
    return;
  }
  // Serves as the folder the chooser starts in, and may be empty.
  const auto start = SceneExportService::exportFolder(bookmark, services_.defaultRoot);
  // The answer may come after this reply's row is gone; the selection is read when it comes.
  chooser->ask(QString::fromUtf8(SceneExportService::kFolderPrompt), QString::fromUtf8(SceneExportService::kFolderMessage),
               start ? QString::fromStdString(start->string()) : QString(),
               [this, alive = alive_](std::optional<fs::path> folder) {
                 // The flag comes first, since `this` may no longer be valid when the answer
                 // arrives. An empty answer means no folder was chosen, and nothing is exported.
                 if (!*alive || !folder) return;
                 // Plays the part of the dialog and returns the folder already picked, so
                 // chooseExportFolder keeps it the same way as an answer from a real dialog.
                 struct Answered final : FolderDialog {
                   fs::path folder;
                   std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return folder; }
                 } answered;
                 answered.folder = *folder;
                 if (!SceneExportService::chooseExportFolder(*services_.defaults, answered)) {
                   report("export: the chosen folder cannot be kept");
                   return;
                 }
                 exports_->requestSceneExport(beats_, selection_.scenes());
               });
}

void BeatSheetModel::cutUncutScenes() {
  exports_->setShowUncutDragAlert(false);
  // A copy, so the export works on a fixed list even if a slot replaces the alert's beats
  // meanwhile.
  const std::vector<ParsedBeat> beats = exports_->uncutAlertBeats();
  std::set<std::string> keys;
  for (const ParsedBeat& beat : beats) {
    // The keys come from the alert's beats and not from the selection, so the scene of an
    // unselected beat the user tried to drag is cut too.
    if (const Section* scene = matcher_.matchScene(beat.beatRef.ref)) keys.insert(scene->key());
  }
  exports_->exportSelectedScenes(beats, keys);
}

void BeatSheetModel::unselectUncutScenes() {
  // Hiding the alert keeps its beats, which the loop below still needs.
  exports_->setShowUncutDragAlert(false);
  auto scenes = selection_.scenes();
  for (const ParsedBeat& beat : exports_->uncutAlertBeats()) {
    const Section* scene = matcher_.matchScene(beat.beatRef.ref);
    if (!scene) continue;
    // The beat acted on may not be selected; erasing its key then changes nothing, but a running
    // cut of its scene is still stopped.
    scenes.erase(scene->key());
    if (auto it = exports_->sceneExportTasks().find(scene->key()); it != exports_->sceneExportTasks().end())
      it->second->cancel();
  }
  // Handed back once after the loop, so the shared selection changes in a single step.
  selection_.setScenes(std::move(scenes));
  refresh();
}

void BeatSheetModel::cancelRefine() {
  setShowRefinePopover(false);
  setRefineText(QString());
}

void BeatSheetModel::submitRefine() {
  // Taken before the field is cleared two lines below. The signal goes out last, when the popover
  // is already closed and empty.
  const std::string notes = trimmedRefineNotes(refineText_.toStdString());
  setShowRefinePopover(false);
  setRefineText(QString());
  emit refineRequested(q(notes));
}

// Has the pool write the file that prepareDragFiles copies as a placeholder, in the extension of
// the present codec.
void BeatSheetModel::preparePlaceholderMaster() {
  const std::string extension = ExportConfiguration::current(*services_.defaults).codec.fileExtension();
  // A folder given with the services takes the place of the default one.
  const fs::path folder = services_.placeholderFolder.empty() ? placeholderMastersFolder() : services_.placeholderFolder;
  // Numbers the runs so that late answers can be told apart: if run 1 finishes after run 2 was
  // started, 1 no longer equals the counter and its master is dropped.
  const std::uint64_t generation = ++placeholderGeneration_;
  WorkerPool& pool = services_.pool ? *services_.pool : WorkerPool::shared();
  QPointer<BeatSheetModel> self(this);
  pool.submit([self, extension, folder, generation] {
    std::optional<fs::path> master;
    try {
      // On an exception master stays empty, and that is still posted, so the result of an earlier
      // run is not kept.
      master = writePlaceholder(extension, folder);
    } catch (const std::exception&) {
      // Drag starts then write empty placeholders.
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self, master, generation] {
      if (!self || generation != self->placeholderGeneration_) return;  // a newer codec's run wins
      self->placeholderMaster_ = master;
      emit self->placeholderMasterChanged();
    });
  });
}

}  // namespace vantorel::app
