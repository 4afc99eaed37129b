/*
 * Drives one player surface: it wires a media player to the shared pane state, decides what the
 * surface shows, and handles play, pause, control hiding and failures. The pane holds the player,
 * position and playing flag; periodic callbacks write the position back, and play or recovery
 * seeks to it. A stream's first failure swaps in a fresh item at the same position, and a later
 * one leads to the error surface. Callbacks hold the model through a QPointer, since they may run
 * after it is gone.
 */
#include "app/player/video_player_model.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QThreadPool>
#include <QTimer>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "app/media/hls_player_handle.h"

namespace vantorel::app {

namespace {

// Holds at most one pending callback; starting again replaces both the callback and the remaining
// delay.
class QtHideTimer final : public HideTimer {
 public:
  QtHideTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The callback is moved out before it runs, so it may call start() again without its new
      // callback being wiped.
      if (auto fire = std::exchange(fire_, nullptr)) fire();
    });
  }
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    fire_ = std::move(fire);
    timer_.start(delay);
  }
  void cancel() override {
    timer_.stop();
    fire_ = nullptr;
  }
  bool isPending() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};

// Shares ownership of the handle, so the loader behind it lives as long as the model keeps the
// session.
class HandleSession final : public StreamSession {
 public:
  explicit HandleSession(std::shared_ptr<HLSPlayerHandle> handle) : handle_(std::move(handle)) {}
  void resetSession() override { handle_->loader().resetSession(); }
  MediaItemPtr makeItem() override { return streamItemFor(handle_->loader().makeAsset().url); }
  std::string clipID() const override { return handle_->loader().clipID(); }

 private:
  std::shared_ptr<HLSPlayerHandle> handle_;
};

}  // namespace

StreamSession::~StreamSession() = default;
HideTimer::~HideTimer() = default;
MediaPlayer::~MediaPlayer() = default;

std::shared_ptr<StreamSession> streamSessionOf(std::shared_ptr<HLSPlayerHandle> handle) {
  if (!handle) return nullptr;  // nothing served: not a stream
  return std::make_shared<HandleSession>(std::move(handle));
}

// Passes the URL along with its leading part up to the first slash after the scheme. The search
// starts 3 characters past the match so that the slashes of "://" are not taken for the path.
// Without a scheme or a path, that second argument is an empty string.
MediaItemPtr streamItemFor(const std::string& bridgeURL) {
  const std::size_t scheme = bridgeURL.find("://");
  const std::size_t path = scheme == std::string::npos ? std::string::npos : bridgeURL.find('/', scheme + 3);
  return media::playback::MediaItem::stream(bridgeURL,
                                            path == std::string::npos ? std::string() : bridgeURL.substr(0, path));
}

VideoPlayerModel::VideoPlayerModel(PlayerPaneState* pane, bool isFullscreen, VideoPlayerServices services,
                                   QObject* parent)
    : QObject(parent), pane_(pane), isFullscreen_(isFullscreen), services_(std::move(services)) {
  if (!services_.hideTimer) services_.hideTimer = std::make_unique<QtHideTimer>();
  if (pane_) {
    connect(pane_, &PlayerPaneState::playerChanged, this, &VideoPlayerModel::surfaceChanged);
  }
}

// Pending callbacks are withdrawn before the members go. The observed player is held weakly, so if
// it has already been destroyed there is nothing to remove.
VideoPlayerModel::~VideoPlayerModel() {
  services_.hideTimer->cancel();
  if (auto player = observedPlayer_.lock()) {
    if (timeObserver_) player->removeTimeObserver(*timeObserver_);
    for (const auto token : itemObservers_) player->removeItemObserver(token);
  }
}

// The first match wins. A player on the pane hides a load error unless playback itself failed, and
// a poster shows only when nothing is resolving and no error is set.
QString VideoPlayerModel::surface() const {
  // A failure nothing recovers shows the error panel over the frozen picture.
  if (playbackFailed_) return QStringLiteral("error");
  if (pane_ && pane_->hasPlayer()) return QStringLiteral("video");
  if (resolving_) return QStringLiteral("loading");
  if (!loadError_.isEmpty()) return QStringLiteral("error");
  if (!previewImage_.isNull()) return QStringLiteral("poster");
  return QStringLiteral("black");
}

// The poster can widen the box but never make it narrower than 16:9: a 1080 by 1920 poster gives
// 0.5625 and is raised to 1.78, while 2400 by 1000 keeps 2.4.
double VideoPlayerModel::inlineAspectRatio() const {
  constexpr double wide = 16.0 / 9.0;
  if (previewImage_.isNull() || previewImage_.height() <= 0) return wide;
  const double r = static_cast<double>(previewImage_.width()) / previewImage_.height();
  return r > 0 ? std::max(r, wide) : wide;
}

QSizeF VideoPlayerModel::inlineBoxSize(QSizeF available) const {
  const double aspect = inlineAspectRatio();
  // The tightest limit sets the height and the width follows from it. At 16:9, a space of 800 by
  // 600 allows 450 by width, so the box is 800 by 450 if the height cap permits. Negative space
  // gives an empty box.
  const double height = std::max(0.0, std::min({available.height(), available.width() / aspect, kMaxInlineHeight}));
  return {height * aspect, height};
}

void VideoPlayerModel::setPreviewImage(QImage poster) {
  previewImage_ = std::move(poster);
  emit previewImageChanged();
  emit surfaceChanged();
}

void VideoPlayerModel::setLoadError(QString error) {
  if (error == loadError_) return;
  loadError_ = std::move(error);
  emit loadErrorChanged();
  emit surfaceChanged();
}

void VideoPlayerModel::setResolving(bool resolving) {
  if (resolving == resolving_) return;
  resolving_ = resolving;
  emit surfaceChanged();
}

void VideoPlayerModel::setServingFromProxy(bool serving) {
  servingFromProxy_ = serving;
  emit servingChanged();
}

// Call this before attachObservers: the flag is read there to decide whether the item's failure
// may be recovered, so a session set later does not make an item already observed recoverable. A
// null session means no stream.
void VideoPlayerModel::setStreamServed(std::shared_ptr<StreamSession> session) {
  stream_ = std::move(session);
  servingFromStream_ = stream_ != nullptr;
  emit servingChanged();
}

media::MediaTime VideoPlayerModel::at600(double seconds) { return media::MediaTime::fromSeconds(seconds, 600); }

// Brings a player in line with the pane: mute, position, observers, then playback. Playing comes
// last so that a failure or the end of the item finds its observers in place. Without a pane the
// player is returned untouched.
std::shared_ptr<MediaPlayer> VideoPlayerModel::configurePlayer(std::shared_ptr<MediaPlayer> player) {
  if (!player || !pane_) return player;
  player->setMuted(pane_->isMuted());
  if (pane_->currentTime() > 0)
    player->seek(at600(pane_->currentTime()), media::MediaTime::zero(), media::MediaTime::zero());
  attachObservers(player);
  if (pane_->isPlaying()) player->play();
  return player;
}

void VideoPlayerModel::attachObservers(const std::shared_ptr<MediaPlayer>& player) {
  detachTimeObserver();
  QPointer<VideoPlayerModel> self(this);
  timeObserver_ = player->addPeriodicTimeObserver(at600(kObserverInterval), [self](media::MediaTime t) {
    const double seconds = t.seconds();
    // A time that is not finite is dropped, since the pane's position is later used as a seek
    // target.
    if (self && self->pane_ && std::isfinite(seconds)) self->pane_->setCurrentTime(seconds);
  });
  observedPlayer_ = player;
  emit timeObserverChanged();
  observeItem(player, player->currentItem(), servingFromStream_);
}

void VideoPlayerModel::observeItem(const std::shared_ptr<MediaPlayer>& player, const MediaItemPtr& item,
                                   bool recoverable) {
  if (!item) return;
  QPointer<VideoPlayerModel> self(this);
  // The player is held weakly so that the callbacks registered on it do not keep it alive.
  const std::weak_ptr<MediaPlayer> weakPlayer = player;
  // Only the item on the player counts: a replaced item's late failure changes
  // nothing.
  auto isCurrent = [weakPlayer, item] {
    const auto p = weakPlayer.lock();
    return p && p->currentItem() == item;
  };
  itemObservers_.push_back(
      player->addFailureObserver(item, [self, recoverable, isCurrent](const media::MediaError& error) {
        if (!self || !isCurrent()) return;
        // Recovery needs three things: the item was observed as recoverable, a stream is still
        // served at the time of the failure, and the one retry is unspent.
        if (recoverable && self->servingFromStream_ && !self->didRetryStream_)
          self->remintStreamSession();
        else
          self->unrecoveredFailure(error);
      }));
  itemObservers_.push_back(player->addEndObserver(item, [self, isCurrent] {
    if (!self || !self->pane_ || !isCurrent()) return;
    self->atEnd_ = true;
    self->pane_->setPlaying(false);
  }));
}

// Ends playback for good: the flag makes surface() answer "error" even with a player on the pane,
// and togglePlayPause refuses to act. An error text set earlier is kept rather than overwritten.
void VideoPlayerModel::unrecoveredFailure(const media::MediaError& error) {
  playbackFailed_ = true;
  if (loadError_.isEmpty()) loadError_ = QString::fromStdString(error.localizedDescription());
  if (pane_) {
    pane_->setPlaying(false);
    if (const auto& player = pane_->player()) player->pause();
  }
  emit loadErrorChanged();
  emit surfaceChanged();
}

void VideoPlayerModel::detachTimeObserver() {
  if (!timeObserver_ || !pane_ || !pane_->player()) return;
  pane_->player()->removeTimeObserver(*timeObserver_);
  timeObserver_.reset();
  emit timeObserverChanged();
}

// Replaces the failed item with one from a reset session, once per model state in which
// didRetryStream_ is unset. The flag is set before any work, so a failure reported during the swap
// cannot start a second round.
void VideoPlayerModel::remintStreamSession() {
  if (!servingFromStream_ || didRetryStream_ || !stream_ || !pane_ || !pane_->player()) return;
  const std::shared_ptr<MediaPlayer> player = pane_->player();
  didRetryStream_ = true;
  emit servingChanged();
  // Read before the swap, because the periodic observer may overwrite the pane's position once the
  // new item is in.
  const double pos = pane_->currentTime();
  stream_->resetSession();
  MediaItemPtr item = stream_->makeItem();
  player->replaceCurrentItem(item);
  // The replacement is not re-minted again; its failure shows the error panel.
  observeItem(player, item, false);
  player->seek(at600(pos), media::MediaTime::zero(), media::MediaTime::zero());
  if (pane_->isPlaying()) player->play();
  print("[HLSPlayback] re-minted session after mid-playback failure (pos=" + shortestDecimal(pos) + ")");
}

void VideoPlayerModel::togglePlayPause() {
  // A failed item plays nothing: no key or click makes it look as if it did.
  if (!pane_ || playbackFailed_) return;
  // The player is created on demand; the setup callback is expected to put one on the pane, and
  // when it does not, the press has no effect.
  if (!pane_->player()) {
    if (setupPlayer_) setupPlayer_();
    if (!pane_->player()) return;
  }
  revealControls();
  const std::shared_ptr<MediaPlayer> player = pane_->player();
  if (player->isPlaying()) {
    player->pause();
    pane_->setPlaying(false);
    return;
  }
  // Play from the end starts over.
  if (std::exchange(atEnd_, false)) pane_->setCurrentTime(0);
  player->seek(at600(pane_->currentTime()), media::MediaTime::zero(), media::MediaTime::zero());
  player->play();
  pane_->setPlaying(true);
}

// Each call restarts the countdown, so repeated activity keeps the controls up. Outside fullscreen
// no timer is started and they stay visible.
void VideoPlayerModel::revealControls() {
  services_.hideTimer->cancel();
  if (!pane_) return;
  pane_->setShowControls(true);
  if (!isFullscreen_) return;
  QPointer<VideoPlayerModel> self(this);
  services_.hideTimer->start(kHideDelay, [self] {
    if (self && self->pane_) self->pane_->setShowControls(false);
  });
}

void VideoPlayerModel::cancelHide() { services_.hideTimer->cancel(); }

// Pauses the player without clearing the pane's playing flag, so configurePlayer can resume
// playback when a surface is set up again.
void VideoPlayerModel::surfaceDisappeared() {
  detachTimeObserver();
  if (pane_ && pane_->player()) pane_->player()->pause();
}

// Decodes on a pool thread and hands the picture over through the application object's event loop.
// A file that cannot be read yields a null image, which replaces the previous frame.
void VideoPlayerModel::loadPreviewFrame(const QString& path) {
  QThreadPool* pool = services_.previewPool ? services_.previewPool : QThreadPool::globalInstance();
  QPointer<VideoPlayerModel> self(this);
  pool->start([self, path] {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    // The model is only touched on its own thread; the guard is read there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, image = std::move(image)]() mutable {
          if (!self) return;
          self->previewFrameImage_ = std::move(image);
          emit self->previewFrameImageChanged();
        },
        Qt::QueuedConnection);
  });
}

void VideoPlayerModel::clearPreviewFrame() {
  if (previewFrameImage_.isNull()) return;
  previewFrameImage_ = QImage();
  emit previewFrameImageChanged();
}

QVariantMap VideoPlayerModel::controlButtonLabel(const QString& symbol) {
  return {{QStringLiteral("symbol"), symbol},
          {QStringLiteral("pointSize"), 18},
          {QStringLiteral("weight"), QStringLiteral("semibold")},
          {QStringLiteral("size"), 40},
          {QStringLiteral("radius"), 8},
          {QStringLiteral("fillOpacity"), 0.12}};
}

QString VideoPlayerModel::formatPlaybackTime(double seconds) {
  // Rounding comes before the choice of format, so 59.5 gives "01:00" and 3599.5 becomes 3600 and
  // gives "01:00:00". Hours appear only from 3600 on.
  const double rounded = std::round(seconds);  // halves away from zero
  // Comparisons are false for NaN; 2^63 is the first double no 64-bit integer
  // holds.
  if (!(rounded > 0) || !(rounded < 9223372036854775808.0)) return QStringLiteral("00:00");
  const auto n = static_cast<long long>(rounded);
  char text[64];
  if (n < 3600)
    std::snprintf(text, sizeof text, "%02lld:%02lld", n / 60, n % 60);
  else
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", n / 3600, (n % 3600) / 60, n % 60);
  return QString::fromLatin1(text);
}

// Gives the fewest digits that read back as the same double, and keeps a whole number recognisable
// as a decimal: 12 becomes "12.0". Text with an exponent, infinities and NaN get no suffix.
std::string VideoPlayerModel::shortestDecimal(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  std::string out(text, result.ptr);
  if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

void VideoPlayerModel::print(const std::string& line) const {
  if (services_.printLine)
    services_.printLine(line);
  else
    std::cout << line << std::endl;
}

}  // namespace vantorel::app
