#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace vantorel::app {

// A running timer of a progress view; destroying the handle stops it.
class ProgressTimer {
 public:
  virtual ~ProgressTimer() = default;
};

// Where the progress views get their repeating timers and delayed steps. Steps run on the main
// thread, each delivered as a queued call after its time has come (as a QML Timer's are), so a
// step may drop its own handle. The source counts the timers that can still fire.
class TimerSource {
 public:
  virtual ~TimerSource() = default;
  virtual std::unique_ptr<ProgressTimer> startRepeating(std::chrono::milliseconds interval,
                                                        std::function<void()> step) = 0;
  virtual std::unique_ptr<ProgressTimer> startSingleShot(std::chrono::milliseconds delay,
                                                         std::function<void()> step) = 0;
  virtual int liveTimers() const = 0;

  // Timers on the thread's animation clock (pause animations, as QML's Timer uses): the
  // platform's timing in the application, a test's clock when one is installed.
  static std::shared_ptr<TimerSource> animationTimers();
};

// The clocks and timers the progress views are built with. "Ticker" is the clock a view's
// one-second ticker reads into its `now`; "wall" is read where a step stamps the current time
// itself. Both are the system clock in the application.
struct ProgressServices {
  using Time = std::chrono::system_clock::time_point;
  using Clock = std::function<Time()>;

  std::shared_ptr<TimerSource> timers;
  Clock tickerClock;
  Clock wallClock;

  static ProgressServices system();
  // What views made from QML use; tests put their clocks here first.
  static ProgressServices& current();
};

inline ProgressServices::Time timeFromDateTime(const QDateTime& dateTime) {
  return ProgressServices::Time(std::chrono::milliseconds(dateTime.toMSecsSinceEpoch()));
}

}  // namespace vantorel::app
