/*
 * Keeps public logs of the requests made to it and three private tables of observers, and a test
 * reads the logs and sets off the observers. Time, failure and end happen only when the test calls
 * reportTime, fail or end, which run the observers before they return, on the caller's thread. One
 * counter hands out the tokens for all three tables, so a token names a single observer. A seek
 * does not move currentTime(), which stays 0; the requested positions are in the seek log.
 */
#pragma once

// A player that plays nothing: it records what the view model asks of it (seeks
// with their tolerances, item replacements, plays, pauses, observers) and fails
// or ends its item on cue.

#include <map>
#include <string>
#include <vector>

#include "app/media/media_player.h"

namespace vantorel::app::testing {

class FakeMediaPlayer final : public MediaPlayer {
 public:
  // One seek as asked for: the target in seconds with the timescale it came in, and both
  // tolerances in seconds, where 0 means exact.
  struct Seek {
    double seconds;
    std::int32_t timescale;
    double before;
    double after;
  };

  explicit FakeMediaPlayer(MediaItemPtr item = media::playback::MediaItem::file("/clips/a.mov"))
      : item_(std::move(item)) {}

  void play() override {
    // Repeated calls are logged each time, so a test can see a needless second play. Muting
    // changes the state but leaves no entry in `calls`.
    playing_ = true;
    calls.push_back("play");
  }
  void pause() override {
    playing_ = false;
    calls.push_back("pause");
  }
  bool isPlaying() const override { return playing_; }
  void setMuted(bool muted) override { muted_ = muted; }
  bool isMuted() const override { return muted_; }
  void seek(media::MediaTime t, media::MediaTime before, media::MediaTime after) override {
    seeks.push_back({t.seconds(), t.timescale, before.seconds(), after.seconds()});
    calls.push_back("seek");
  }
  double currentTime() const override { return 0; }
  void replaceCurrentItem(MediaItemPtr item) override {
    // The log takes its copy before the pointer is moved away. Observers are left in place: those
    // of the old item stay bound to it.
    replacements.push_back(item);
    item_ = std::move(item);
    calls.push_back("replace");
  }
  MediaItemPtr currentItem() const override { return item_; }

  Token addPeriodicTimeObserver(media::MediaTime interval, std::function<void(media::MediaTime)> observer) override {
    intervals.push_back(interval.seconds());
    timeObservers_[next_] = std::move(observer);
    // Counting starts at 1, so 0 is never handed out as a token.
    return next_++;
  }
  void removeTimeObserver(Token token) override { timeObservers_.erase(token); }
  Token addFailureObserver(MediaItemPtr item, std::function<void(const media::MediaError&)> observer) override {
    failureObservers_[next_] = {std::move(item), std::move(observer)};
    return next_++;
  }
  Token addEndObserver(MediaItemPtr item, std::function<void()> observer) override {
    endObservers_[next_] = {std::move(item), std::move(observer)};
    return next_++;
  }
  void removeItemObserver(Token token) override {
    // The caller does not say which kind the token is. Both tables can be tried because tokens are
    // not shared between them, and erasing an unknown one does nothing.
    failureObservers_.erase(token);
    endObservers_.erase(token);
  }

  // What a platform player does on its own.
  void reportTime(double seconds) {
    // Runs over a copy because an observer may add or remove observers, which could invalidate the
    // iteration. One removed during the round is still called in it.
    auto observers = timeObservers_;
    for (auto& [token, o] : observers) o(media::MediaTime::fromSeconds(seconds, 600));
  }
  void reportTime(media::MediaTime t) {
    auto observers = timeObservers_;
    for (auto& [token, o] : observers) o(t);
  }
  // Fails `item` (default: the current one); only its own observers hear of it.
  void fail(MediaItemPtr item = nullptr) {
    // The target is settled before the first observer runs, so an observer that replaces the
    // current item does not change who hears of this failure. Unlike end(), this leaves playing_
    // as it was.
    if (!item) item = item_;
    const media::MediaError error(media::MediaError::Code::readFailed, "The media could not be read.");
    auto observers = failureObservers_;
    for (auto& [token, o] : observers)
      if (o.first == item) o.second(error);
  }
  void end() {
    // Cleared before the observers run, so they find a player that has already stopped.
    playing_ = false;
    auto observers = endObservers_;
    for (auto& [token, o] : observers)
      if (o.first == item_) o.second();
  }
  std::size_t timeObserverCount() const { return timeObservers_.size(); }
  std::size_t failureObserverCount() const { return failureObservers_.size(); }

  std::vector<Seek> seeks;
  std::vector<MediaItemPtr> replacements;
  std::vector<std::string> calls;
  std::vector<double> intervals;

 private:
  MediaItemPtr item_;
  bool playing_ = false;
  bool muted_ = false;
  Token next_ = 1;
  std::map<Token, std::function<void(media::MediaTime)>> timeObservers_;
  std::map<Token, std::pair<MediaItemPtr, std::function<void(const media::MediaError&)>>> failureObservers_;
  std::map<Token, std::pair<MediaItemPtr, std::function<void()>>> endObservers_;
};

}  // namespace vantorel::app::testing
