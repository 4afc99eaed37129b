#pragma once

// The player the clip views drive: the calls the player Parts make of a
// platform player, over our playback engine in the application
// (PlayerController) and scripted in view-model tests.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/media/media_error.h"
#include "platform/media/media_time.h"
#include "platform/media/playback/playback_engine.h"

namespace vantorel::app {

using media::playback::MediaItemPtr;

class MediaPlayer {
 public:
  using Token = std::uint64_t;

  virtual ~MediaPlayer();

  virtual void play() = 0;
  virtual void pause() = 0;
  // Whether the player is playing now (not the view's wish).
  virtual bool isPlaying() const = 0;
  virtual void setMuted(bool muted) = 0;
  virtual bool isMuted() const = 0;
  virtual void seek(media::MediaTime t, media::MediaTime toleranceBefore, media::MediaTime toleranceAfter) = 0;
  virtual double currentTime() const = 0;
  virtual void replaceCurrentItem(MediaItemPtr item) = 0;
  virtual MediaItemPtr currentItem() const = 0;

  // Calls `observer` on the GUI thread every `interval` while the player lives.
  virtual Token addPeriodicTimeObserver(media::MediaTime interval, std::function<void(media::MediaTime)> observer) = 0;
  virtual void removeTimeObserver(Token token) = 0;
  // Bound to `item`: only its own failure or end reaches the observer, on the
  // GUI thread.
  virtual Token addFailureObserver(MediaItemPtr item, std::function<void(const media::MediaError&)> observer) = 0;
  virtual Token addEndObserver(MediaItemPtr item, std::function<void()> observer) = 0;
  virtual void removeItemObserver(Token token) = 0;
};

}  // namespace vantorel::app
