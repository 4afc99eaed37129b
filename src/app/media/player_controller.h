#pragma once

#include <QObject>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <map>
#include <memory>
#include <vector>

#include "app/media/media_player.h"
#include "platform/media/playback/playback_engine.h"

class QTimer;

namespace vantorel::app {

// The application's player: our playback engine, its pictures fanned out to
// every registered video sink (the inline and the full-screen surface show one
// player), its events and periodic observers delivered on the GUI thread.
class PlayerController final : public QObject, public MediaPlayer {
  Q_OBJECT

 public:
  // Sound goes to `options.audio`, silent without one; the application passes
  // defaultDeviceAudioOutput() (qt_audio_output.h), and tests choose theirs.
  explicit PlayerController(media::playback::PlaybackOptions options = {}, QObject* parent = nullptr);
  ~PlayerController() override;

  void play() override;
  void pause() override;
  bool isPlaying() const override;
  void setMuted(bool muted) override;
  bool isMuted() const override;
  void seek(media::MediaTime t, media::MediaTime toleranceBefore, media::MediaTime toleranceAfter) override;
  double currentTime() const override;
  void replaceCurrentItem(MediaItemPtr item) override;
  MediaItemPtr currentItem() const override;
  Token addPeriodicTimeObserver(media::MediaTime interval, std::function<void(media::MediaTime)> observer) override;
  void removeTimeObserver(Token token) override;
  Token addFailureObserver(MediaItemPtr item, std::function<void(const media::MediaError&)> observer) override;
  Token addEndObserver(MediaItemPtr item, std::function<void()> observer) override;
  void removeItemObserver(Token token) override;

  // A surface's sink; it gets the picture on screen at once and every one
  // after.
  Q_INVOKABLE void registerSurface(QVideoSink* sink);
  Q_INVOKABLE void unregisterSurface(QVideoSink* sink);
  int surfaceCount() const;
  QVideoFrame lastFrame() const { return lastFrame_; }

 signals:
  void ready();
  void seekCompleted(double seconds);
  void framePresented();

 private:
  class Sink;
  struct ItemObserver {
    MediaItemPtr item;
    std::function<void(const media::MediaError&)> failed;
    std::function<void()> ended;
  };
  void fanOut(const QVideoFrame& frame);
  void itemFailed(const MediaItemPtr& item, const media::MediaError& error);
  void itemEnded(const MediaItemPtr& item);

  std::vector<QPointer<QVideoSink>> surfaces_;
  QVideoFrame lastFrame_;
  Token nextToken_ = 1;
  std::map<Token, QTimer*> timeObservers_;
  std::map<Token, ItemObserver> itemObservers_;
  std::unique_ptr<media::playback::PlaybackEngine> engine_;  // last: its threads end first
};

// The application's player of `item`, its sound on the system's default output device (none
// there: silent, with one line saying why). GUI thread.
std::shared_ptr<PlayerController> makeDeviceSoundPlayer(MediaItemPtr item);

}  // namespace vantorel::app
