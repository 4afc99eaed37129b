/*
 * Drives the pane of one opened clip on the GUI thread. Inputs are fanned out to an inline and a
 * full-screen player that share one playback state, and a catalog look-up on the pool adds further
 * sources when the clip's file is absent. Answers that arrive late are matched against generation
 * counters, so a result for an earlier clip or related list is dropped. Scene export runs in
 * steps: selection, folder chooser, exporter, then a sheet with the outcome. Full screen is kept
 * as a flag here, and the window is brought into line with it.
 */
#include "app/detail/video_preview_model.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "app/pipeline/catalog_database_url.h"
#include "app/shell/image_load_service.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/path_inside.h"

namespace vantorel::app {

namespace fs = std::filesystem;

SceneExporting::~SceneExporting() = default;
FullScreenWindow::~FullScreenWindow() = default;

namespace {

// The pane's own export: the application's service, replacing a file of the same name (the
// chosen folder is the person's answer to where the cuts go).
class ServiceExporter final : public SceneExporting {
 public:
  bool isExporting() const override { return service_.isExporting(); }
  void exportScenes(std::vector<SceneExportItem> items, fs::path folder, ExportConfiguration configuration,
                    std::function<void(std::exception_ptr)> done) override {
    service_.exportItems(std::move(items), std::move(folder), configuration, SceneExportService::Overwrite::replace,
                         std::move(done));
  }
  QObject* object() override { return &service_; }
  SceneExportService& service() { return service_; }

 private:
  SceneExportService service_{&applicationExportReporting()};
};

class QtFullScreenWindow final : public FullScreenWindow {
 public:
  explicit QtFullScreenWindow(QWindow* window) : window_(window) {
    // The platform answers a request later, and its reported state may lag its own signal: the
    // request stands until the window is seen leaving full screen.
    answered_ = QObject::connect(window, &QWindow::visibilityChanged, window, [this](QWindow::Visibility visibility) {
      if (visibility != QWindow::FullScreen) pendingOn_ = false;
    });
  }
  // The connection's context is the window, which can outlive this adapter. Without the
  // disconnect, a later visibility change would run the lambda on a destroyed `this`.
  ~QtFullScreenWindow() override { QObject::disconnect(answered_); }
  // True from the moment full screen is requested, even while the window still reports its old
  // visibility, so a caller comparing states does not send the request twice. False once the
  // window is gone.
  bool isFullScreen() const override {
    return window_ && (pendingOn_ || window_->visibility() == QWindow::FullScreen ||
                       window_->windowStates().testFlag(Qt::WindowFullScreen));
  }
  void setFullScreen(bool on) override {
    if (!window_) return;
    // Set before the show call, because that call may emit `visibilityChanged` before it returns.
    pendingOn_ = on;
    if (on)
      window_->showFullScreen();
    else
      window_->showNormal();
  }

 private:
  QPointer<QWindow> window_;
  QMetaObject::Connection answered_;
  bool pendingOn_ = false;
};

}  // namespace

// Members are initialized in declaration order, so `deps_` is ready when the chains take its
// services. The defaults below are filled in only afterwards: the thumbnail loader therefore
// receives the pane's executor and pool only when the caller supplied them.
VideoPreviewModel::VideoPreviewModel(VideoPreviewInputs inputs, Dependencies dependencies, QObject* parent)
    : QObject(parent),
      deps_(std::move(dependencies)),
      inputs_(std::move(inputs)),
      inlineModel_(&pane_, false),
      inlineChain_(&inlineModel_, deps_.playerServices),
      inlineControls_(&inlineModel_),
      fullModel_(&pane_, true),
      fullChain_(&fullModel_, deps_.playerServices),
      fullControls_(&fullModel_),
      thumbnails_([this] {
        ThumbnailLoader::Dependencies d = deps_.thumbnails;
        if (!d.mainExecutor) d.mainExecutor = deps_.mainExecutor;
        if (!d.pool) d.pool = deps_.pool;
        return d;
      }()) {
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
  if (!deps_.images) deps_.images = &ImageLoadService::shared();
  if (!deps_.fileExists) deps_.fileExists = [](const Clip& clip) { return clip.fileExists(); };
  if (!deps_.lookUp) {
    deps_.lookUp = [](const Uuid& id) { return fetchCatalogReferences(catalogDatabaseURL(), id); };
  }
  if (!deps_.isSignedIn) deps_.isSignedIn = [] { return false; };
  if (!deps_.hasKey) deps_.hasKey = [] { return false; };
  // An exporter passed in is borrowed and must outlive the pane; only the fallback is owned,
  // through `ownExporter_`. `exporter_` is non-null from here on, which `isExporting` and
  // `exportService` rely on.
  exporter_ = deps_.exporter;
  if (!exporter_) {
    auto own = std::make_unique<ServiceExporter>();
    // A clip whose original is away is cut from its proxy's local copy, as it plays.
    own->service().setSourceResolution(
        {}, SceneExportService::verifiedFileResolver(deps_.playerServices.fetchLocalCopy));
    ownExporter_ = std::move(own);
    exporter_ = ownExporter_.get();
  }
  // The exporter's object is known only as a QObject, so the signal is looked up by name at run
  // time; renaming it would still compile but lose the connection.
  if (QObject* service = exporter_->object())
    connect(service, SIGNAL(isExportingChanged()), this, SIGNAL(isExportingChanged()));
  connect(&thumbnails_, &ThumbnailLoader::imagesChanged, this, &VideoPreviewModel::segmentImagesChanged);
  for (const auto& watch : deps_.accessWatches) {
    watch(this, [this] {
      pushReferencesToChains();
      emit accessChanged();
    });
  }
  // The starting state: controls shown, the playhead at the asked time, no scene active until
  // the playhead first moves.
  pane_.setShowControls(true);
  pane_.setCurrentTime(inputs_.initialSeekTime);
  // Connected after the initial time is set, or that write would already select a scene.
  connect(&pane_, &PlayerPaneState::currentTimeChanged, this, [this] {
    emit progressChanged();
    updateActiveScene(pane_.currentTime());
  });
  applyInputsToPlayers();
  loadSceneThumbnails();
  loadRelatedImages();
  lookUpCloudReferences();
}

// A QPointer to this object still reads non-null until the QObject base is destroyed, so raising
// both counters is what turns away callbacks during the teardown.
VideoPreviewModel::~VideoPreviewModel() {
  // The players' views may outlive a model only as long as the QML tree takes to go; nothing of
  // ours runs after this.
  ++clipGeneration_;
  ++relatedGeneration_;
}

void VideoPreviewModel::setInputs(VideoPreviewInputs inputs) {
  // Both comparisons need the old inputs, so they come before the move below. Related lists are
  // compared by id and order: the same clips in another order count as new and reload their
  // images, while a changed name alone does not.
  const bool newClip = !(inputs.asset.id() == inputs_.asset.id());
  const auto ids = [](const std::vector<RelatedVideo>& list) {
    std::vector<Uuid> out;
    for (const RelatedVideo& related : list) out.push_back(related.asset.id());
    return out;
  };
  const bool newRelated = ids(inputs.relatedVideos) != ids(inputs_.relatedVideos);
  inputs_ = std::move(inputs);
  applyInputsToPlayers();
  emit inputsChanged();
  emit accessChanged();
  if (newRelated) loadRelatedImages();
  // `handleClipChange` loads the scene thumbnails itself, so returning here avoids asking for them
  // twice.
  if (newClip) {
    handleClipChange();
    return;
  }
  loadSceneThumbnails();
}

// Drops whatever belongs to the previous clip, the selection included, since it holds list
// positions that would point at other scenes. Playback is reset first: moving the playhead to 0
// can activate a scene that starts at 0, and the index reset below then undoes that.
void VideoPreviewModel::handleClipChange() {
  resetPlayback();
  if (!selected_.empty()) {
    selected_.clear();
    emit selectionChanged();
  }
  if (activeSceneIndex_ != -1) {
    activeSceneIndex_ = -1;
    emit activeSceneIndexChanged();
  }
  if (sceneListExpanded_) {
    sceneListExpanded_ = false;
    emit sceneListExpandedChanged();
  }
  // What the catalog said belongs to the last clip: the new one starts from nothing, and an
  // answer for the last one still on its way is dropped.
  ++clipGeneration_;
  photoCloudId_.reset();
  photoCloudChecked_ = false;
  proxyRefPath_.reset();
  proxyRefSHA_.reset();
  hlsRef_.reset();
  pushReferencesToChains();
  emit catalogReferencesChanged();
  loadSceneThumbnails();
  lookUpCloudReferences();
}

// The player is paused while the pane still holds it; after `setPlayer(nullptr)` it could no
// longer be reached from here. Selection and catalog references are left alone.
void VideoPreviewModel::resetPlayback() {
  if (const auto& player = pane_.player()) player->pause();
  pane_.setPlayer(nullptr);
  pane_.setPlaying(false);
  pane_.setMuted(false);
  pane_.setCurrentTime(0);
  pane_.setShowControls(true);
  pane_.setHovering(false);
}

// Gives both players the same media, scenes and previews, so switching between them shows the same
// clip. A URL that is not a file URL yields an empty path. The controls take `segments`, while the
// pane's scene list, count and active index come from `rawSegments`.
void VideoPreviewModel::applyInputsToPlayers() {
  const std::optional<fs::path> file = catalogkit::pathFromFileUrl(inputs_.asset.url);
  std::vector<PlayerControlsModel::Scene> scenes;
  for (const auto& segment : inputs_.video.segments)
    scenes.push_back({segment.start, segment.end, QString::fromStdString(segment.title),
                      QString::fromStdString(segment.detail)});
  QStringList previews;
  for (const auto& path : inputs_.video.previewImagePaths) previews.push_back(QString::fromStdString(path));
  const auto apply = [&](VideoPlayerModel& model, PlayerSourceChain& chain, PlayerControlsModel& controls) {
    model.setPreviewImage(inputs_.previewImage);
    chain.setMediaURL(file.value_or(fs::path()));
    chain.setHlsCacheClipID(inputs_.asset.id().toString());
    controls.setTotalDuration(clipLength());
    controls.setScenes(scenes);
    controls.setPreviewsRoot(previewsRoot());
    controls.setPreviewImagePaths(previews);
  };
  apply(inlineModel_, inlineChain_, inlineControls_);
  apply(fullModel_, fullChain_, fullControls_);
  pushReferencesToChains();
}

// Sends the whole set each time, empty values included, so that references cleared on a clip
// change are also cleared in the chains. The stream provider is built anew, which is how a sign-in
// or key change reaches the players.
void VideoPreviewModel::pushReferencesToChains() {
  for (PlayerSourceChain* chain : {&inlineChain_, &fullChain_}) {
    chain->setPhotoCloudChecked(photoCloudChecked_);
    chain->setProxyRefSHA(proxyRefSHA_);
    chain->setPhotoCloudId(photoCloudId_);
    chain->setProxyRefPath(proxyRefPath_);
    chain->setHlsProvider(makeHLSProvider());
  }
}

// A missing record takes precedence over a failed analysis when both are set; an empty string
// means there is nothing to report.
QString VideoPreviewModel::notice() const {
  if (inputs_.clipGone) return QString::fromLatin1(kGoneMessage);
  if (inputs_.failureReason) return QStringLiteral("This clip could not be analyzed: ") + *inputs_.failureReason;
  return {};
}

QString VideoPreviewModel::url() const {
  const std::optional<fs::path> file = catalogkit::pathFromFileUrl(inputs_.asset.url);
  return file ? QString::fromStdString(file->string()) : QString();
}

QStringList VideoPreviewModel::tags() const {
  QStringList out;
  for (const auto& tag : inputs_.video.tags) out.push_back(QString::fromStdString(tag));
  return out;
}

QVariantMap VideoPreviewModel::technicalDetails() const {
  const TechnicalDetails& t = inputs_.video.technicalDetails;
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  return {{QStringLiteral("resolution"), q(t.resolution)}, {QStringLiteral("frameRate"), q(t.frameRate)},
          {QStringLiteral("codec"), q(t.codec)},           {QStringLiteral("bitrate"), q(t.bitrate)},
          {QStringLiteral("audio"), q(t.audio)},           {QStringLiteral("filePath"), q(t.filePath)},
          {QStringLiteral("cameraModel"), q(t.cameraModel)}};
}

QVariantList VideoPreviewModel::segments() const {
  QVariantList out;
  for (const auto& scene : inputs_.video.rawSegments) {
    out.push_back(QVariantMap{{QStringLiteral("start"), scene.start},
                              {QStringLiteral("end"), scene.end},
                              {QStringLiteral("title"), QString::fromStdString(scene.title)},
                              {QStringLiteral("description"), QString::fromStdString(scene.description)}});
  }
  return out;
}

double VideoPreviewModel::clipLength() const { return inputs_.video.lengthSeconds(); }

// The played share of the clip, from 0 to 1: 15 s of 60 s gives 0.25, and 70 s of 60 s gives 1. A
// length of 0 gives 0 without dividing, and the finite check is needed because `clamp` lets NaN
// through.
double VideoPreviewModel::progress() const {
  const double length = clipLength();
  const double p = length > 0 ? pane_.currentTime() / length : 0;
  return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0;
}

QVariantList VideoPreviewModel::relatedVideoList() const {
  QVariantList out;
  for (const RelatedVideo& related : inputs_.relatedVideos) {
    out.push_back(QVariantMap{{QStringLiteral("clipId"), QString::fromStdString(related.asset.id().toString())},
                              {QStringLiteral("name"), QString::fromStdString(related.name)},
                              {QStringLiteral("duration"), QString::fromStdString(related.duration)}});
  }
  return out;
}

// A missing picture still takes its place as an invalid QVariant, so index i here matches index i
// in `relatedVideoList`.
QVariantList VideoPreviewModel::relatedImages() const {
  QVariantList out;
  for (const QImage& image : relatedImages_) out.push_back(image.isNull() ? QVariant() : QVariant(image));
  return out;
}

// Publishes a list of null images at once, then fills the slots in whatever order the loads
// finish. Raising the counter makes loads begun for an earlier list fail the check in the
// callback, so they cannot write into a slot that now belongs to another clip.
void VideoPreviewModel::loadRelatedImages() {
  const std::uint64_t generation = ++relatedGeneration_;
  relatedImages_.assign(inputs_.relatedVideos.size(), QImage());
  emit relatedImagesChanged();
  for (std::size_t i = 0; i < inputs_.relatedVideos.size(); ++i) {
    const auto& previews = inputs_.relatedVideos[i].asset.insights.previewImagePaths;
    if (previews.empty()) continue;
    // Preview paths come from catalog rows, possibly synced: only files inside the folder.
    const std::optional<fs::path> file = paths::joinInsideFolder(inputs_.previewsRoot, previews.front());
    if (!file) continue;
    deps_.images->load(*file, [self = QPointer<VideoPreviewModel>(this), generation, i](std::optional<QImage> image) {
      if (!self || generation != self->relatedGeneration_ || !image || i >= self->relatedImages_.size()) return;
      self->relatedImages_[i] = *image;
      emit self->relatedImagesChanged();
    });
  }
}

void VideoPreviewModel::loadSceneThumbnails() {
  thumbnails_.loadSceneThumbnails(inputs_.asset, inputs_.previewsRoot, clipLength());
}

HLSProvider VideoPreviewModel::makeHLSProvider() const {
  // An empty provider stands for no stream, and `applyReferences` tests it that way. Unlike
  // `isSignedIn` and `hasKey`, `streamProvider` gets no default in the constructor, so it has to
  // be tested before the call.
  if (!hlsRef_ || !deps_.isSignedIn() || !deps_.hasKey() || !deps_.streamProvider) return {};
  return deps_.streamProvider(inputs_.asset.id(), *hlsRef_, clipLength());
}

bool VideoPreviewModel::canShareToCollection() const {
  return !inputs_.clipGone && deps_.isSignedIn() && deps_.hasKey();
}

void VideoPreviewModel::requestShareToCollection() {
  // Checked again at the click, since access is read live and may have changed since the property
  // was last read.
  if (canShareToCollection()) emit shareToCollectionRequested();
}

// A clip whose file is present needs no catalog query: the check is marked finished at once.
// Otherwise the query runs on the pool and its answer returns through the main executor to
// `applyReferences`.
void VideoPreviewModel::lookUpCloudReferences() {
  if (deps_.fileExists(inputs_.asset)) {
    photoCloudChecked_ = true;
    pushReferencesToChains();
    emit catalogReferencesChanged();
    return;
  }
  const std::uint64_t generation = clipGeneration_;
  const Uuid id = inputs_.asset.id();
  // The task carries its own copies of the look-up and the id, so the worker thread touches no
  // member of the pane.
  deps_.pool->submit([lookUp = deps_.lookUp, id] { return lookUp(id); })
      .onReady(*deps_.mainExecutor, [self = QPointer<VideoPreviewModel>(this), generation, id](auto done) {
        // Only for the clip the pane still shows.
        if (!self || generation != self->clipGeneration_ || !(id == self->inputs_.asset.id())) return;
        CatalogReferences found;
        try {
          found = done.get();
        } catch (...) {
          // An unreadable catalog has told nothing; the look-up has still finished.
        }
        self->applyReferences(found);
      });
}

// Stores the answer and offers it to both chains. The proxy's path and hash are taken together and
// only when the proxy is playable; otherwise both stay as they were, which after a clip change is
// empty.
void VideoPreviewModel::applyReferences(const CatalogReferences& found) {
  photoCloudId_ = found.cloudId;
  if (found.refs && found.refs->proxy && found.refs->proxy->isPlayable()) {
    proxyRefPath_ = found.refs->proxy->path;
    proxyRefSHA_ = found.refs->proxy->sha256;
  }
  hlsRef_ = found.refs ? found.refs->hlsProxy : std::nullopt;
  photoCloudChecked_ = true;
  // Read before the push, since the chains may set a player as soon as they are given a source.
  const bool hadPlayer = pane_.hasPlayer();
  pushReferencesToChains();
  emit catalogReferencesChanged();
  // Nothing new to play from: the chain says what it cannot play (the look-up has ended).
  if (!hadPlayer && !pane_.hasPlayer() && !photoCloudId_ && !proxyRefPath_ && !makeHLSProvider()) {
    for (PlayerSourceChain* chain : {&inlineChain_, &fullChain_}) {
      // A chain that is still resolving a source is left to finish.
      if (!chain->isResolvingPhotos() && !chain->isResolvingProxy() && !chain->isResolvingHLS()) chain->setupPlayer();
    }
  }
}

// Limits the target to the clip: in a 60 s clip, 75 becomes 60 and -3 becomes 0. NaN passes
// through `min` and `max` because its comparisons are false, hence the separate test. The pane's
// time is set even without a player, so progress and the active scene follow.
void VideoPreviewModel::jumpTo(double seconds) {
  const double length = clipLength();
  double t = std::max(std::min(seconds, length), 0.0);
  if (std::isnan(seconds) || std::isnan(t)) t = 0;
  pane_.setCurrentTime(t);
  if (const auto& player = pane_.player()) player->seek(media::MediaTime::fromSeconds(t, 600), media::MediaTime::zero(), media::MediaTime::zero());
}

// Picks the last scene in list order that starts at or before the given time. With starts at 5, 10
// and 25, second 3 gives -1, 12 gives 1 and 25 gives 2. Scene ends are not looked at, so a scene
// stays active through a gap after it. This runs on playhead changes, so an unchanged index
// returns without a signal.
void VideoPreviewModel::updateActiveScene(double seconds) {
  int index = -1;
  const auto& scenes = inputs_.video.rawSegments;
  for (std::size_t i = 0; i < scenes.size(); ++i)
    if (scenes[i].start <= seconds) index = static_cast<int>(i);
  if (index == activeSceneIndex_) return;
  activeSceneIndex_ = index;
  emit activeSceneIndexChanged();
}

// The set iterates in ascending order, so positions come out in scene order, not in the order they
// were clicked.
QVariantList VideoPreviewModel::selectedIDs() const {
  QVariantList out;
  for (const int position : selected_) out.push_back(position);
  return out;
}

void VideoPreviewModel::toggleSceneSelection(int position) {
  // `erase` returns how many elements it removed, so 0 means the position was not selected and is
  // added. The range is not checked here; `exportSelectedScenes` does that.
  if (!selected_.erase(position)) selected_.insert(position);
  emit selectionChanged();
}

void VideoPreviewModel::selectAllScenes() {
  for (int i = 0; i < sceneCount(); ++i) selected_.insert(i);
  emit selectionChanged();
}

void VideoPreviewModel::clearSceneSelection() {
  if (selected_.empty()) return;
  selected_.clear();
  emit selectionChanged();
}

void VideoPreviewModel::toggleSceneList() {
  sceneListExpanded_ = !sceneListExpanded_;
  emit sceneListExpandedChanged();
}

void VideoPreviewModel::setChooser(QObject* chooser) {
  if (chooser_ == chooser) return;
  if (chooser_) disconnect(chooser_, nullptr, this, nullptr);
  chooser_ = chooser;
  // A folder request put to the previous chooser can no longer be answered, and leaving the flag
  // set would block later exports.
  awaitingFolder_ = false;
  if (chooser_) {
    // The chooser may be a QML object without a C++ type, so its signals are connected by name and
    // their signatures must match exactly.
    connect(chooser_, SIGNAL(chosen(QVariant)), this, SLOT(folderChosen(QVariant)));
    connect(chooser_, SIGNAL(cancelled()), this, SLOT(folderCancelled()));
  }
  emit chooserChanged();
}

// Collects the selected scenes and asks for a folder; the export itself starts in `folderChosen`.
// Refusing while a folder is awaited keeps a second call from replacing `pendingItems_` under an
// open chooser.
void VideoPreviewModel::exportSelectedScenes() {
  // A clip gone from the library is not cut: its record may be all that is left of it.
  if (inputs_.clipGone || exporter_->isExporting() || awaitingFolder_ || !chooser_) return;
  std::vector<SceneExportItem> items;
  const auto& scenes = inputs_.asset.insights.scenes;
  for (const int position : selected_) {
    // Selected positions count `rawSegments`, but the items come from the asset's own scene list,
    // so a position beyond that list is skipped.
    if (position >= 0 && static_cast<std::size_t>(position) < scenes.size())
      items.push_back({inputs_.asset, scenes[static_cast<std::size_t>(position)]});
  }
  if (items.empty()) return;
  // Nothing to cut from, as far as the catalog has told: said before a folder is asked for.
  if (photoCloudChecked_ && !proxyRefPath_ && !deps_.fileExists(inputs_.asset)) {
    setSheet(ExportSheetState::failed(SceneExportService::missingSourceMessage(inputs_.asset)));
    return;
  }
  pendingItems_ = std::move(items);
  // Set before `open` is called, because a chooser may answer before that call returns, and
  // `folderChosen` ignores answers nobody awaits.
  awaitingFolder_ = true;
  QMetaObject::invokeMethod(chooser_, "open", Q_ARG(QVariant, QString::fromLatin1(kFolderPrompt)),
                            Q_ARG(QVariant, QString::fromLatin1(kFolderMessage)), Q_ARG(QVariant, QString()));
}

void VideoPreviewModel::folderChosen(const QVariant& folders) {
  if (!awaitingFolder_) return;  // the chooser answered someone else
  awaitingFolder_ = false;
  std::vector<SceneExportItem> items = std::move(pendingItems_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  pendingItems_.clear();
  const QStringList list = folders.toStringList();
  // An answer without a folder ends like a cancel: no sheet appears and the selection stays. Of
  // several folders only the first is used.
  if (list.isEmpty() || list.front().isEmpty() || items.empty()) return;
  // Folder access needs no bookmark here: this platform has no scoped access.
  const fs::path folder(list.front().toStdString());
  const ExportConfiguration configuration = ExportConfiguration::current(*deps_.defaults);
  // Shown before the export starts, so an exporter that finishes immediately has its result sheet
  // set last.
  setSheet(ExportSheetState::exporting());
  runSceneExport(std::move(items), folder, configuration);
}

void VideoPreviewModel::folderCancelled() {
  if (!awaitingFolder_) return;
  awaitingFolder_ = false;
  pendingItems_.clear();
}

void VideoPreviewModel::runSceneExport(std::vector<SceneExportItem> items, fs::path folder,
                                       ExportConfiguration configuration) {
  // Taken before `items` is moved into the call; the done sheet reports this number.
  const std::size_t count = items.size();
  exporter_->exportScenes(
      std::move(items), folder, configuration,
      [self = QPointer<VideoPreviewModel>(this), count, folder](std::exception_ptr error) {
        if (!self) return;
        // Only success clears the selection; after a failure the same scenes can be exported again
        // without selecting them anew.
        if (!error) {
          self->setSheet(ExportSheetState::done(folder, static_cast<std::int64_t>(count)));
          self->clearSceneSelection();
          return;
        }
        // Rethrowing is how the exception's type is recovered. Cancellation is caught first, so it
        // is not reported as a failure whatever its base class.
        try {
          std::rethrow_exception(error);
        } catch (const CancellationError&) {
          self->setSheet(std::nullopt);  // the sheet closes quietly; the selection stays
        } catch (const std::exception& failure) {
          self->setSheet(ExportSheetState::failed(failure.what()));
        } catch (...) {
          self->setSheet(ExportSheetState::failed("The export failed."));
        }
      });
}

QString VideoPreviewModel::sheetOutputDir() const {
  return sheet_ ? QString::fromStdString(sheet_->outputDir.string()) : QString();
}

void VideoPreviewModel::dismissSheet() { setSheet(std::nullopt); }

// `sheet_` is assigned only here, so the sheet properties cannot change without their signal.
void VideoPreviewModel::setSheet(std::optional<ExportSheetState> state) {
  sheet_ = std::move(state);
  emit sheetChanged();
}

void VideoPreviewModel::setWindow(QWindow* window) {
  if (window_ == window) return;
  window_ = window;
  // Replacing the adapter destroys the previous one, which disconnects it from the old window.
  windowAdapter_ = window ? std::make_unique<QtFullScreenWindow>(window) : nullptr;
  emit windowChanged();
}

FullScreenWindow* VideoPreviewModel::fullScreenWindow() {
  return deps_.fullScreenWindow ? deps_.fullScreenWindow : windowAdapter_.get();
}

// The controls are set even when the layer does not change. On an actual switch to full screen,
// `syncWindowFullScreen` then hides them, so (true, true) ends with them hidden, while (false,
// true) leaves them shown.
void VideoPreviewModel::setFullscreen(bool on, bool controls) {
  const bool changed = on != isFullscreen_;
  isFullscreen_ = on;
  pane_.setShowControls(controls);
  if (!changed) return;
  emit fullscreenChanged();
  syncWindowFullScreen(on);
}

void VideoPreviewModel::syncWindowFullScreen(bool on) {
  if (on) pane_.setShowControls(false);
  FullScreenWindow* window = fullScreenWindow();
  if (!window) return;
  // The window is asked only when it differs, so one that has already left full screen is not sent
  // `showNormal` again.
  if (window->isFullScreen() != on) window->setFullScreen(on);
}

// When the pane itself left full screen, `isFullscreen_` is already false and the window's report
// ends here. Otherwise the flag is cleared before the signal, so listeners read the new state.
void VideoPreviewModel::handleWindowDidExitFullScreen() {
  if (!isFullscreen_) return;
  isFullscreen_ = false;
  emit fullscreenChanged();
  syncWindowFullScreen(false);
}

}  // namespace vantorel::app
