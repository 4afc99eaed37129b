/*
 * Adapts the playback engine, whose callbacks arrive on its own threads, to observers and video
 * surfaces on the GUI thread. Each engine event and converted frame is queued to this object, and
 * only there are the observer tables, the surface list and the last frame touched, so they need no
 * lock. Item observers are matched by item when the event is delivered, so a late event of a
 * replaced item reaches only those registered for that item.
 */
#include "app/media/player_controller.h"

#include "app/media/qt_audio_output.h"

#include <QTimer>
#include <QVideoFrameFormat>
#include <algorithm>
#include <cstring>

namespace vantorel::app {

using media::playback::VideoFrame;

namespace {

// Copies a frame into a Qt NV12 buffer, or returns an invalid frame when the buffer cannot be
// mapped.
QVideoFrame toQt(const VideoFrame& frame) {
  QVideoFrame out(QVideoFrameFormat(QSize(frame.width, frame.height), QVideoFrameFormat::Format_NV12));
  if (!out.map(QVideoFrame::WriteOnly)) return {};
  // Chroma has half the rows, rounded up so an odd last luma row keeps its colour: 1080 rows give
  // 540, 5 give 3.
  const int chromaRows = (frame.height + 1) / 2;
  // Copied row by row because Qt may pad its lines: the source advances by the frame width, the
  // target by bytesPerLine.
  for (int y = 0; y < frame.height; ++y)
    std::memcpy(out.bits(0) + static_cast<qsizetype>(y) * out.bytesPerLine(0),
                frame.luma.data() + static_cast<std::size_t>(y) * frame.width, static_cast<std::size_t>(frame.width));
  for (int y = 0; y < chromaRows; ++y)
    std::memcpy(out.bits(1) + static_cast<qsizetype>(y) * out.bytesPerLine(1),
                frame.chroma.data() + static_cast<std::size_t>(y) * frame.chromaStride(),
                static_cast<std::size_t>(frame.chromaStride()));
  out.unmap();
  // Qt counts start times in microseconds, so 2.5 seconds becomes 2500000.
  out.setStartTime(static_cast<qint64>(frame.seconds * 1e6));
  return out;
}

}  // namespace

// Converts on the presenter thread, fans out on the GUI thread, in order.
class PlayerController::Sink final : public media::playback::VideoSink {
 public:
  explicit Sink(PlayerController* owner) : owner_(owner) {}
  void present(std::shared_ptr<const VideoFrame> frame) override {
    // Converting here keeps the pixel copying off the GUI thread; the queued call then carries
    // only a QVideoFrame, which is implicitly shared and cheap to copy.
    QVideoFrame converted = toQt(*frame);
    QMetaObject::invokeMethod(
        owner_, [owner = owner_, converted] { owner->fanOut(converted); }, Qt::QueuedConnection);
  }

 private:
  // Not owned. It stays valid because the controller destroys the engine, which presents to this
  // sink, before its own members go.
  PlayerController* owner_;
};

PlayerController::PlayerController(media::playback::PlaybackOptions options, QObject* parent) : QObject(parent) {
  // Every handler only queues a call to this object. The item travels by value in the end and
  // failure events, so it is still alive when they are delivered.
  media::playback::PlaybackEvents events;
  events.ready = [this](const MediaItemPtr&) {
    QMetaObject::invokeMethod(this, &PlayerController::ready, Qt::QueuedConnection);
  };
  events.seekCompleted = [this](const MediaItemPtr&, media::MediaTime t) {
    QMetaObject::invokeMethod(
        this, [this, s = t.seconds()] { emit seekCompleted(s); }, Qt::QueuedConnection);
  };
  events.playedToEnd = [this](const MediaItemPtr& item) {
    QMetaObject::invokeMethod(
        this, [this, item] { itemEnded(item); }, Qt::QueuedConnection);
  };
  events.failedToPlayToEnd = [this](const MediaItemPtr& item, const media::MediaError& error) {
    QMetaObject::invokeMethod(
        this, [this, item, error] { itemFailed(item, error); }, Qt::QueuedConnection);
  };
  engine_ = std::make_unique<media::playback::PlaybackEngine>(std::make_shared<Sink>(this), std::move(events),
                                                              std::move(options));
}

// The engine goes first, while the members its callbacks refer to still exist. Calls still queued
// for this object are dropped by the QObject destructor.
PlayerController::~PlayerController() { engine_.reset(); }

void PlayerController::play() { engine_->play(); }
void PlayerController::pause() { engine_->pause(); }
bool PlayerController::isPlaying() const { return engine_->isPlaying(); }
void PlayerController::setMuted(bool muted) { engine_->setMuted(muted); }
bool PlayerController::isMuted() const { return engine_->isMuted(); }
void PlayerController::seek(media::MediaTime t, media::MediaTime before, media::MediaTime after) {
  engine_->seek(t, before, after);
}
double PlayerController::currentTime() const { return engine_->currentTime(); }
void PlayerController::replaceCurrentItem(MediaItemPtr item) { engine_->replaceCurrentItem(std::move(item)); }
MediaItemPtr PlayerController::currentItem() const { return engine_->currentItem(); }

MediaPlayer::Token PlayerController::addPeriodicTimeObserver(media::MediaTime interval,
                                                             std::function<void(media::MediaTime)> observer) {
  auto* timer = new QTimer(this);
  // A non-numeric, zero or negative interval falls back to half a second. An interval of 0.25 s
  // gives a 250 ms timer, an invalid one 500 ms.
  const double seconds = interval.isNumeric() && interval.seconds() > 0 ? interval.seconds() : 0.5;
  timer->setInterval(static_cast<int>(seconds * 1000));
  // The timer ticks in real time whether or not playback runs, so a paused player keeps reporting
  // the same position.
  connect(timer, &QTimer::timeout, this,
          [this, observer] { observer(media::MediaTime::fromSeconds(engine_->currentTime(), 600)); });
  timer->start();
  // Time and item observers draw from one counter, so a token is unique across both tables, yet
  // each must go back to its own remove method.
  const Token token = nextToken_++;
  timeObservers_[token] = timer;
  return token;
}

void PlayerController::removeTimeObserver(Token token) {
  if (auto it = timeObservers_.find(token); it != timeObservers_.end()) {
    delete it->second;
    timeObservers_.erase(it);
  }
}

MediaPlayer::Token PlayerController::addFailureObserver(MediaItemPtr item,
                                                        std::function<void(const media::MediaError&)> observer) {
  const Token token = nextToken_++;
  // The third slot, for the end callback, stays empty, and itemEnded() skips such entries.
  itemObservers_[token] = {std::move(item), std::move(observer), nullptr};
  return token;
}

MediaPlayer::Token PlayerController::addEndObserver(MediaItemPtr item, std::function<void()> observer) {
  const Token token = nextToken_++;
  itemObservers_[token] = {std::move(item), nullptr, std::move(observer)};
  return token;
}

void PlayerController::removeItemObserver(Token token) { itemObservers_.erase(token); }

void PlayerController::itemFailed(const MediaItemPtr& item, const media::MediaError& error) {
  // The callbacks are copied out before any is called, because an observer may add or remove
  // observers and so change the map during the walk. One removed by an earlier callback of the
  // same event is still called.
  std::vector<std::function<void(const media::MediaError&)>> due;
  for (const auto& [token, o] : itemObservers_)
    if (o.item == item && o.failed) due.push_back(o.failed);
  for (const auto& f : due) f(error);
}

void PlayerController::itemEnded(const MediaItemPtr& item) {
  // Collected first for the same reason as in itemFailed().
  std::vector<std::function<void()>> due;
  for (const auto& [token, o] : itemObservers_)
    if (o.item == item && o.ended) due.push_back(o.ended);
  for (const auto& f : due) f();
}

void PlayerController::registerSurface(QVideoSink* sink) {
  if (!sink) return;
  // Registering a surface twice keeps one entry, so it gets each frame once.
  if (std::find(surfaces_.begin(), surfaces_.end(), sink) == surfaces_.end()) surfaces_.emplace_back(sink);
  // A surface that joins late shows the last frame at once; with a paused player no new one might
  // come.
  if (lastFrame_.isValid()) sink->setVideoFrame(lastFrame_);
}

void PlayerController::unregisterSurface(QVideoSink* sink) {
  surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), sink), surfaces_.end());
}

int PlayerController::surfaceCount() const {
  // Destroyed sinks leave null entries until the next frame, so they are left out of the count.
  return static_cast<int>(std::count_if(surfaces_.begin(), surfaces_.end(), [](const auto& s) { return !s.isNull(); }));
}

void PlayerController::fanOut(const QVideoFrame& frame) {
  // Kept even when no surface is registered, so the first one to join has a picture.
  lastFrame_ = frame;
  // The list holds guarded pointers that turn null when a sink is destroyed; dropping these first
  // makes the loop below free of null calls.
  surfaces_.erase(std::remove_if(surfaces_.begin(), surfaces_.end(), [](const auto& s) { return s.isNull(); }),
                  surfaces_.end());
  for (const auto& sink : surfaces_) sink->setVideoFrame(frame);
  // Emitted after the surfaces have the frame, so a listener finds them up to date.
  emit framePresented();
}

// The audio output has to be in the options before construction, since the engine takes them in
// the controller's constructor. The item is then loaded but playback is not started.
std::shared_ptr<PlayerController> makeDeviceSoundPlayer(MediaItemPtr item) {
  media::playback::PlaybackOptions options;
  options.audio = defaultDeviceAudioOutput();
  auto player = std::make_shared<PlayerController>(std::move(options));
  player->replaceCurrentItem(std::move(item));
  return player;
}

}  // namespace vantorel::app
