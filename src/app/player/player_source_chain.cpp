/*
 * Picks what the clip plays from and puts one player on the pane. A run takes the first source it
 * has been given; photo, stream and proxy look-ups block, so they run on the thread pool and hand
 * their answer to a finish step on the application's thread, which installs a player, moves on to
 * a later source or reports an error. A player on the pane ends the walk: runs and finish steps
 * return early once there is one. The view's appearance drives it all, since leaving the screen
 * starts a new life and answers from an earlier one are dropped.
 */
#include "app/player/player_source_chain.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <system_error>

#include "app/media/player_controller.h"
#include "app/player/space_key_monitor.h"
#include "sync_core/hls/hls_scene_fetcher.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using media::playback::MediaItem;

// Empty services are filled in here except the photo look-up and the proxy fetch, which may stay
// empty and are then treated as finding nothing. The callback given to the model holds a guarded
// pointer, so a call after the chain is gone does nothing.
PlayerSourceChain::PlayerSourceChain(VideoPlayerModel* model, PlayerSourceServices services, QObject* parent)
    : QObject(parent), model_(model), services_(std::move(services)) {
  if (!services_.cachedSceneURL) services_.cachedSceneURL = &sync_core::HLSSceneFetcher::cachedSceneURL;
  if (!services_.makePlayer) {
    services_.makePlayer = [](MediaItemPtr item) -> std::shared_ptr<MediaPlayer> {
      return makeDeviceSoundPlayer(std::move(item));
    };
  }
  if (!services_.pool) services_.pool = QThreadPool::globalInstance();
  if (model_) {
    model_->setSetupPlayer([self = QPointer<PlayerSourceChain>(this)] {
      if (self) self->setupPlayer();
    });
    connect(model_, &VideoPlayerModel::servingChanged, this, &PlayerSourceChain::sourceBadgeChanged);
  }
}

// Work still running on the pool holds its own copies of what it needs, so destruction does not
// wait for it; its answer later finds the guarded pointer null and is dropped.
PlayerSourceChain::~PlayerSourceChain() {
  stop_.request_stop();
  if (model_) model_->setSetupPlayer(nullptr);
}

QString PlayerSourceChain::missingOriginalText(const std::filesystem::path& file) {
  if (file.empty()) return QString::fromLatin1(kFileMissing);
  return QStringLiteral("The original file is missing. It was at ") + QString::fromStdString(file.string()) +
         QStringLiteral(".");
}

bool PlayerSourceChain::hasPlayer() const { return model_ && model_->pane() && model_->pane()->hasPlayer(); }

QString PlayerSourceChain::loadingText() const {
  return resolvingPhotos_ ? QStringLiteral("Loading from the photo library…")
                          : QStringLiteral("Downloading from the cloud drive…");
}

// The stream is tested before the proxy. An original file, a photo library file and a cached
// whole-clip copy set neither state, so they give an empty map and show no badge.
QVariantMap PlayerSourceChain::sourceBadge() const {
  if (!model_) return {};
  if (model_->servingFromStream()) {
    return {{QStringLiteral("symbol"), QStringLiteral("lock.icloud")},
            {QStringLiteral("text"), QStringLiteral("Encrypted Stream")},
            {QStringLiteral("outline"), QStringLiteral("gold")},
            {QStringLiteral("help"), QStringLiteral("Streaming the end-to-end-encrypted proxy from Vantorel cloud.")}};
  }
  if (model_->servingFromProxy()) {
    return {{QStringLiteral("symbol"), QStringLiteral("arrow.down.circle")},
            {QStringLiteral("text"), QStringLiteral("Proxy")},
            {QStringLiteral("outline"), QStringLiteral("red")},
            {QStringLiteral("help"), QStringLiteral("Playing a reduced-quality proxy — the original isn't on this computer.")}};
  }
  return {};
}

void PlayerSourceChain::setPhotoCloudId(std::optional<std::string> cloudId) {
  if (cloudId == photoCloudId_) return;
  photoCloudId_ = std::move(cloudId);
  sourceChanged();
}

void PlayerSourceChain::setProxyRefPath(std::optional<std::string> relativePath) {
  if (relativePath == proxyRefPath_) return;
  proxyRefPath_ = std::move(relativePath);
  sourceChanged();
}

// Two std::function values cannot be compared, so only going from none to some, or back, counts as
// a change. Replacing one provider with another stores it for the next stream look-up without
// starting a run.
void PlayerSourceChain::setHlsProvider(HLSProvider provider) {
  const bool had = static_cast<bool>(hlsProvider_);
  hlsProvider_ = std::move(provider);
  if (had != static_cast<bool>(hlsProvider_)) sourceChanged();
}

void PlayerSourceChain::sourceChanged() {
  if (!appeared_ || ended_ || !model_ || hasPlayer()) return;
  model_->setLoadError({});
  setupPlayer();
}

// Calling this again during a look-up is harmless: the resolve steps return while their own flag
// is set. Both serving states are reset first, so a badge from an earlier attempt does not outlive
// it.
void PlayerSourceChain::setupPlayer() {
  if (ended_ || !model_ || !model_->pane() || hasPlayer()) return;
  model_->setServingFromProxy(false);
  model_->setStreamServed(nullptr);
  std::error_code error;
  // The error_code overload does not throw on an unreadable path; it answers false and the walk
  // goes on to the next source.
  if (!mediaURL_.empty() && fs::exists(mediaURL_, error)) {
    install(MediaItem::file(mediaURL_));
  } else if (photoCloudId_) {
    resolveFromPhotos(*photoCloudId_);
  } else if (hlsProvider_) {
    resolveFromStream();
  } else if (proxyRefPath_) {
    resolveFromProxy(*proxyRefPath_);
  } else if (photoCloudChecked_) {
    model_->setLoadError(missingOriginalText(mediaURL_));
  }
  // Else the Photos identifier may still arrive: nothing is reported yet.
}

void PlayerSourceChain::install(MediaItemPtr item) {
  PlayerPaneState* pane = model_->pane();
  // The player is configured before the pane gets it, because setPlayer announces the change and
  // listeners may use the player at once.
  pane->setPlayer(model_->configurePlayer(services_.makePlayer(std::move(item))));
}

void PlayerSourceChain::setResolving(bool& flag, bool value) {
  if (flag == value) return;
  flag = value;
  // Only the Photos and proxy waits show the loading label; the stream keeps the poster.
  if (model_) model_->setResolving(resolvingPhotos_ || resolvingProxy_);
  emit resolvingChanged();
}

// T's default value must mean "not found", as that is also the answer when the work throws. The
// work must not touch the chain, since it runs on another thread; whatever it needs is captured by
// value.
template <typename T>
void PlayerSourceChain::runOffThread(std::function<T(std::stop_token)> work,
                                     std::function<void(PlayerSourceChain&, T)> finish) {
  QPointer<PlayerSourceChain> self(this);
  const std::uint64_t life = life_;
  // The token is taken now, on the chain's thread, because viewDisappeared later replaces stop_;
  // the work thus keeps watching the source of the life it started in.
  services_.pool->start([self, life, stop = stop_.get_token(), work = std::move(work), finish = std::move(finish)] {
    T answer{};
    try {
      answer = work(stop);
    } catch (...) {
      answer = T{};  // a service that fails has found nothing
    }
    // Posted to the application object because it is not tied to the chain's lifetime, which may
    // end while the work runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, life, finish, answer = std::move(answer)]() mutable {
          // The chain is only touched on its own thread; its guard is read there.
          if (!self || self->ended_ || self->life_ != life) return;
          // The life check matters when the view returns quickly: work started in life 0, the view
          // left (life 1) and came back, so ended_ is false again, yet the answer still carries 0
          // and is dropped.
          finish(*self, std::move(answer));
        },
        Qt::QueuedConnection);
  });
}

void PlayerSourceChain::resolveFromPhotos(const std::string& cloudId) {
  if (resolvingPhotos_) return;
  setResolving(resolvingPhotos_, true);
  runOffThread<std::optional<fs::path>>(
      [lookup = services_.photosPlayerItem, cloudId](std::stop_token) -> std::optional<fs::path> {
        if (!lookup) return std::nullopt;
        return lookup(cloudId);
      },
      [](PlayerSourceChain& chain, std::optional<fs::path> item) { chain.finishPhotosResolution(std::move(item)); });
}

void PlayerSourceChain::finishPhotosResolution(std::optional<fs::path> item) {
  // Cleared before the next source is tried, because loadingText prefers the photo text while this
  // flag is set and would name the wrong wait during a proxy fetch.
  setResolving(resolvingPhotos_, false);
  // Another run may have installed a player during the wait; that one stays and this answer is
  // discarded.
  if (!model_ || hasPlayer()) return;
  if (item) {
    install(MediaItem::file(*item));
  } else if (hlsProvider_) {
    resolveFromStream();
  } else if (proxyRefPath_) {
    resolveFromProxy(*proxyRefPath_);
  } else {
    model_->setLoadError(QString::fromLatin1(kPhotosUnavailable));
  }
}

void PlayerSourceChain::resolveFromStream() {
  if (resolvingHLS_ || !hlsProvider_) return;
  if (hlsCacheClipID_) {
    // A whole-clip copy already fetched is an ordinary local file: no badge, no recovery.
    std::optional<fs::path> cached;
    // A cache look-up that throws counts as no copy, and the stream is opened instead.
    try {
      cached = services_.cachedSceneURL(*hlsCacheClipID_);
    } catch (...) {
    }
    if (cached) {
      install(MediaItem::file(*cached));
      return;
    }
  }
  setResolving(resolvingHLS_, true);
  runOffThread<std::shared_ptr<StreamSession>>(
      [provider = hlsProvider_](std::stop_token stop) { return provider(stop); },
      [](PlayerSourceChain& chain, std::shared_ptr<StreamSession> session) {
        chain.finishStreamResolution(std::move(session));
      });
}

void PlayerSourceChain::finishStreamResolution(std::shared_ptr<StreamSession> session) {
  setResolving(resolvingHLS_, false);
  if (!model_ || hasPlayer()) return;
  if (session) {
    // Served before the player is configured, so that its failure observer is attached.
    MediaItemPtr item = session->makeItem();
    // The item has to be made before this line, as the session is moved into the model here.
    model_->setStreamServed(std::move(session));
    install(std::move(item));
  } else if (proxyRefPath_) {
    resolveFromProxy(*proxyRefPath_);
  } else {
    model_->setLoadError(QString::fromLatin1(kNotAvailable));
  }
}

void PlayerSourceChain::resolveFromProxy(const std::string& relativePath) {
  if (resolvingProxy_) return;
  setResolving(resolvingProxy_, true);
  // The digest is copied when the fetch starts, so a later setProxyRefSHA affects only the next
  // fetch.
  runOffThread<std::optional<fs::path>>(
      [fetch = services_.fetchLocalCopy, relativePath, sha = proxyRefSHA_](std::stop_token stop)
          -> std::optional<fs::path> {
        if (!fetch) return std::nullopt;
        return fetch(relativePath, sha, stop);
      },
      [](PlayerSourceChain& chain, std::optional<fs::path> file) { chain.finishProxyResolution(std::move(file)); });
}

void PlayerSourceChain::finishProxyResolution(std::optional<fs::path> file) {
  setResolving(resolvingProxy_, false);
  if (!model_ || hasPlayer()) return;
  if (!file) {
    model_->setLoadError(QString::fromLatin1(kNotAvailable));
    return;
  }
  model_->setServingFromProxy(true);
  install(MediaItem::file(*file));
}

// ended_ must be cleared before setupPlayer, which returns at once while it is set. After a return
// with the player still on the pane, only the shortcut is installed again.
void PlayerSourceChain::viewAppeared() {
  if (ended_) {
    // On screen again: a new life, with nothing of the last one still waiting.
    ended_ = false;
  }
  appeared_ = true;
  installKeyMonitor();
  setupPlayer();
}

void PlayerSourceChain::viewDisappeared() {
  removeKeyMonitor();
  if (model_) model_->cancelHide();
  ended_ = true;
  ++life_;
  // A proxy wait polls for a minute: it ends now.
  stop_.request_stop();
  // A stop request cannot be withdrawn, so the next life needs a fresh source; with the old one
  // its look-ups would start already stopped.
  stop_ = std::stop_source();
  // The finish steps that normally clear these flags will not run for dropped answers. Left set,
  // they would make the resolve steps return early when the view appears again.
  setResolving(resolvingPhotos_, false);
  setResolving(resolvingProxy_, false);
  setResolving(resolvingHLS_, false);
}

void PlayerSourceChain::installKeyMonitor() {
  if (keyMonitor_) return;
  keyMonitor_ = std::make_unique<SpaceKeyMonitor>([self = QPointer<PlayerSourceChain>(this)] {
    if (self && self->model_) self->model_->togglePlayPause();
  });
  emit keyMonitorChanged();
}

void PlayerSourceChain::removeKeyMonitor() {
  if (!keyMonitor_) return;
  // Reset before the signal, so that a listener reading hasKeyMonitor already gets false.
  keyMonitor_.reset();
  emit keyMonitorChanged();
}

}  // namespace vantorel::app
