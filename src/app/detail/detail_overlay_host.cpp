/*
 * Runs the clip detail overlay from the choice of a clip to its closing. Opening publishes the
 * selection at once, reads the record on the worker pool, and comes back on the main executor to
 * update or replace the pane; the poster follows as a separate load. Both late steps carry the
 * generation number they started with and do nothing once it has moved on. The pane's own signals
 * lead back into opening and closing, so those can run while the pane is still emitting.
 */
#include "app/detail/detail_overlay_host.h"

#include <algorithm>

#include "app/account/auth_manager.h"
#include "app/library/library_grid_model.h"
#include "app/media/hls_player_handle.h"
#include "app/media/mac_photo_library_service.h"
#include "app/shell/app_paths.h"
#include "app/player/player_source_services.h"
#include "app/shell/image_load_service.h"
#include "app/shell/qt_main_executor.h"
#include "app/sync/icloud_file_backend.h"
#include "app/sync/mac_sync_key_manager.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/path_inside.h"

namespace vantorel::app {

namespace fs = std::filesystem;

// Fills in whatever the caller left unset. The pane's executor, pool and images come last because
// they inherit the host's values, which must be settled by then.
DetailOverlayHost::DetailOverlayHost(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.readOne) deps_.readOne = LibraryGridModel::catalogClipRead(AppPaths::catalogDatabaseFile());
  if (!deps_.allAssets) deps_.allAssets = [] { return std::vector<Clip>{}; };
  if (!deps_.failureOf) deps_.failureOf = [](const Uuid&) { return std::optional<QString>(); };
  if (deps_.previewsRoot.empty()) deps_.previewsRoot = AppPaths::previewsFolder();
  if (!deps_.images) deps_.images = &ImageLoadService::shared();
  if (!deps_.pane.mainExecutor) deps_.pane.mainExecutor = deps_.mainExecutor;
  if (!deps_.pane.pool) deps_.pane.pool = deps_.pool;
  if (!deps_.pane.images) deps_.pane.images = deps_.images;
}

// The pane is also a child of this object, but deleting it here destroys it while the host's
// members are still alive.
DetailOverlayHost::~DetailOverlayHost() { delete pane_.data(); }

VideoPreviewModel::Dependencies DetailOverlayHost::applicationPaneDependencies(
    AuthManager* auth, MacSyncKeyManager* keys, std::shared_ptr<ICloudFileBackend> container) {
  VideoPreviewModel::Dependencies d;
  QPointer<AuthManager> account(auth);
  QPointer<MacSyncKeyManager> keyManager(keys);
  // The guarded pointers let these callbacks outlive the account and key objects; once either is
  // gone, the answer is simply false.
  d.isSignedIn = [account] { return account && account->isSignedIn(); };
  d.hasKey = [keyManager] { return keyManager && keyManager->hasKey(); };
  if (auth) {
    d.accessWatches.push_back([account](QObject* context, std::function<void()> changed) {
      // Passing the context as receiver ends the connection when that object is destroyed.
      return QObject::connect(account.data(), &AuthManager::isSignedInChanged, context, std::move(changed));
    });
  }
  if (keys) {
    d.accessWatches.push_back([keyManager](QObject* context, std::function<void()> changed) {
      return QObject::connect(keyManager.data(), &MacSyncKeyManager::hasKeyChanged, context, std::move(changed));
    });
  }
  d.streamProvider = [account, keyManager](const Uuid& id, const VideoPreviewModel::FileRef& ref,
                                           double seconds) -> HLSProvider {
    if (!account || !keyManager) return {};
    // The account is read here, on the GUI thread; the handle is made on the pool.
    HLSPlaybackAccess access = HLSPlaybackAccess::of(*account, *keyManager);
    return [id, ref, seconds, access = std::move(access)](std::stop_token) -> std::shared_ptr<StreamSession> {
      std::shared_ptr<HLSPlayerHandle> handle = HLSPlayerHandle::make(id, ref, seconds, access);
      return streamSessionOf(std::move(handle));
    };
  };
  d.playerServices.photosPlayerItem = photosLookup(std::make_shared<MacPhotoLibraryService>());
  if (container) d.playerServices.fetchLocalCopy = proxyFetch(std::move(container));
  return d;
}

void DetailOverlayHost::open(const QString& clipId, double seekTime) {
  const std::optional<Uuid> id = Uuid::fromString(clipId.toStdString());
  // An id that does not parse leaves the current clip and any running read untouched.
  if (!id) return;
  const std::uint64_t generation = ++generation_;
  std::vector<Clip> all = deps_.allAssets();
  selected_.reset();
  for (const Clip& clip : all) {
    if (clip.id() == *id) {
      selected_ = clip;
      break;
    }
  }
  selectedId_ = clipId;
  full_.reset();
  seekTime_ = seekTime;
  emit openChanged();
  emit fullDetailAssetChanged();

  struct Built {
    std::optional<Clip> fresh;
    std::optional<VideoPreviewInputs> inputs;
  };
  // The record as the catalog has it now, and everything the pane derives from it: the size and
  // date read the file, so none of it is done on the GUI thread.
  deps_.pool
      ->submit([readOne = deps_.readOne, id = *id, selected = selected_, all = std::move(all),
                previewsRoot = deps_.previewsRoot, seekTime, failure = deps_.failureOf(*id)]() -> Built {
        Built built;
        try {
          built.fresh = readOne(id);
        } catch (...) {
          // A read that throws counts as one that found nothing, so the list's copy can still be
          // shown. Letting it escape would make done.get() throw on the GUI thread.
          built.fresh.reset();
        }
        const std::optional<Clip>& clip = built.fresh ? built.fresh : selected;
        if (!clip) return built;
        VideoPreviewInputs inputs{VideoDetailModel::of(*clip), *clip, relatedVideos(*clip, all), previewsRoot, QImage(),
                                  seekTime, !built.fresh, failure};
        built.inputs = std::move(inputs);
        return built;
      })
      .onReady(*deps_.mainExecutor, [self = QPointer<DetailOverlayHost>(this), generation](Future<Built> done) {
        // The host may have been destroyed or moved on to another clip during the read. With two
        // quick openings, generations 1 and 2, the answer to 1 is dropped even if it arrives last.
        if (!self || generation != self->generation_) return;
        Built built = done.get();
        self->full_ = built.fresh;
        emit self->fullDetailAssetChanged();
        if (!built.inputs) {
          // Neither in the library list nor in the catalog: there is nothing to show.
          self->close();
          return;
        }
        self->show(std::move(*built.inputs), generation);
      });
}

// Takes the first preview path that resolves inside the previews folder; paths that do not resolve
// are skipped. The image loads only after the pane is in place, and not at all when a poster was
// carried over.
void DetailOverlayHost::show(VideoPreviewInputs inputs, std::uint64_t generation) {
  std::optional<fs::path> poster;
  for (const std::string& path : inputs.asset.insights.previewImagePaths) {
    if ((poster = paths::joinInsideFolder(inputs.previewsRoot, path))) break;
  }
  if (pane_ && pane_->inputs().asset.id() == inputs.asset.id()) {
    // A fresher record of the clip shown: the pane keeps its state; the poster it has stays.
    inputs.previewImage = pane_->inputs().previewImage;
    pane_->setInputs(inputs);
  } else {
    // Until this point the previous clip's pane has stayed on screen, so switching clips leaves no
    // empty gap during the read.
    dropPane();
    pane_ = new VideoPreviewModel(inputs, deps_.pane, this);
    connect(pane_, &VideoPreviewModel::closeRequested, this, &DetailOverlayHost::close);
    connect(pane_, &VideoPreviewModel::relatedSelected, this, &DetailOverlayHost::selectVideo);
    emit paneChanged();
  }
  if (!poster || !inputs.previewImage.isNull()) return;
  deps_.images->load(*poster, [self = QPointer<DetailOverlayHost>(this), generation](std::optional<QImage> image) {
    if (!self || generation != self->generation_ || !image || !self->pane_) return;
    // Starts from the pane's current inputs and changes only the image, so nothing set since the
    // load began is overwritten.
    VideoPreviewInputs withPoster = self->pane_->inputs();
    withPoster.previewImage = *image;
    self->pane_->setInputs(std::move(withPoster));
  });
}

void DetailOverlayHost::dropPane() {
  if (!pane_) return;
  VideoPreviewModel* old = pane_;
  // Cleared before the signal, so that views reading the property in response already get null.
  pane_ = nullptr;
  emit paneChanged();
  // The views bound to it go with this turn of the event loop; the model after them.
  old->disconnect(this);
  // Deletion has to wait because a close or related-clip request arrives from inside the old
  // pane's own signal; deleting at once would destroy the sender in mid-emission.
  old->deleteLater();
}

void DetailOverlayHost::close() {
  // Bumped first, so a read or poster load still under way cannot bring the overlay back.
  ++generation_;
  // Must be taken before the fields are cleared, since isOpen() is computed from them. Closing an
  // already closed host then emits no open or record change.
  const bool wasOpen = isOpen();
  selected_.reset();
  selectedId_.clear();
  full_.reset();
  seekTime_ = 0;
  dropPane();
  if (wasOpen) {
    emit openChanged();
    emit fullDetailAssetChanged();
  }
}

void DetailOverlayHost::selectVideo(const QString& clipId) { open(clipId, 0); }

}  // namespace vantorel::app
