#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantorel::app {

// The pause-aware estimate of the time left in a processing run, kept by the film strip: two
// smoothed rates (percentage points per second and clips per second) measured over active time
// only, blended into seconds. Pure logic over the view's inputs, its own state and two clocks:
// `now` is the view's ticker value, advanced once a second, and the wall clock is read only where
// a run's start or a pause's opening is stamped. The ticker may lag the wall clock by up to a
// tick, so every pause length is taken as at least 0 and active time never exceeds real time.
class RemainingTimeEstimator {
 public:
  using Time = std::chrono::system_clock::time_point;
  using Clock = std::function<Time()>;

  // What the owner passes in, read by every operation.
  struct Inputs {
    double progress = 0;  // percent, 0 to 100
    std::int64_t totalItems = 0;
    std::int64_t processedItems = 0;
    bool isPaused = false;
    std::optional<Time> processingStartedAt;
  };

  enum class TickerDirective { keep, stop };

  explicit RemainingTimeEstimator(Clock wallClock);

  // Clips that must be done before clip rates count.
  static std::int64_t warmUpCount(std::int64_t totalItems);
  static bool isWarmedUp(const Inputs& in);
  // Seconds as "45s", "2m 5s", "1h 5m", "2d 3h"; halves round away from zero, negatives are 0.
  static std::string formatDuration(double seconds);

  // On appear and every change of progress, processedItems or totalItems. At 0 % or 100 % before
  // the run is warmed up the one-second ticker is to stop; the caller owns it.
  TickerDirective updateProgressTracking(const Inputs& in, Time now);
  void updatePauseAccounting(const Inputs& in, Time now);
  void sampleProgressRate(const Inputs& in, Time now);
  void sampleItemRate(const Inputs& in, Time now);

  double activeElapsed(Time now) const;
  double averageItemRate(const Inputs& in, Time now) const;
  // 0 or less means no estimate; there is none before the run's warm-up clips are done.
  double remainingSeconds(const Inputs& in, Time now) const;

  // --- The state, in the order the view declares it.
  std::optional<Time> progressStartTime;
  double progressAtStart = 0;
  double accumulatedPause = 0;  // seconds
  std::optional<Time> pausedAt;
  double lastProgressFraction = 0;
  std::optional<Time> lastProgressSampleTime;
  double lastProgressSample = 0;
  double emaProgressRate = 0;  // percent per second, 0 while none
  std::int64_t lastItemRateCount = 0;
  std::optional<Time> lastItemRateTime;
  double emaItemRate = 0;  // clips per second, 0 while none

 private:
  // Active time since the start, unclamped; 0 with no start.
  double rawActiveElapsed(Time now) const;

  Clock wallClock_;
};

}  // namespace vantorel::app
