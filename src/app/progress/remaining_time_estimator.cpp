/*
 * Works out the seconds left in a run from two exponentially smoothed rates, clips per second and
 * percentage points per second, each mixed with an average over the run's active time.
 * updateProgressTracking opens or resets the run, then settles the pause and samples the
 * percentage rate, in that order. It does not call sampleItemRate, so the owner has to feed the
 * clip rate separately. remainingSeconds only reads this state and prefers clips, turning to
 * percentages near the end or when no clip rate exists.
 */
#include "app/progress/remaining_time_estimator.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantorel::app {

namespace {

double secondsBetween(RemainingTimeEstimator::Time from, RemainingTimeEstimator::Time to) {
  return std::chrono::duration<double>(to - from).count();
}

// Percent to a share from 0 to 1: 25 gives 0.25, 130 gives 1, and negatives give 0.
double fractionOf(double progress) {
  if (!(progress > 0)) return 0;  // NaN counts as nothing done
  return std::min(progress / 100, 1.0);
}

// Far beyond any estimate shown, and small enough to convert to an integer.
constexpr double kLongestFormattedSeconds = 1e15;

}  // namespace

RemainingTimeEstimator::RemainingTimeEstimator(Clock wallClock) : wallClock_(std::move(wallClock)) {}

// Integer division steps the threshold: 49 clips need 9, 50 need 10, and 10 or fewer need 2.
std::int64_t RemainingTimeEstimator::warmUpCount(std::int64_t totalItems) {
  if (totalItems > 49) return 10;
  if (totalItems >= 10) return totalItems / 5;
  return 2;
}

bool RemainingTimeEstimator::isWarmedUp(const Inputs& in) {
  return in.processedItems >= warmUpCount(in.totalItems);
}

std::string RemainingTimeEstimator::formatDuration(double seconds) {
  if (!std::isfinite(seconds)) return {};
  // The clamp comes before the cast, since converting a double outside the integer's range is
  // undefined.
  const double rounded = std::clamp(std::round(seconds), 0.0, kLongestFormattedSeconds);
  const auto s = static_cast<std::int64_t>(rounded);
  // Only the two largest units are shown: 90000 s is 1 day with 3600 s over, so "1d 1h".
  if (s >= 86400) {
    const std::int64_t days = s / 86400;
    const std::int64_t hours = (s % 86400) / 3600;
    if (hours > 0) return std::to_string(days) + "d " + std::to_string(hours) + "h";
    return std::to_string(days) + "d";
  }
  if (s >= 3600) {
    const std::int64_t hours = s / 3600;
    // A remainder under a minute is dropped, so 3659 s reads "1h" and 3660 s reads "1h 1m".
    if (s % 3600 < 60) return std::to_string(hours) + "h";
    return std::to_string(hours) + "h " + std::to_string((s % 3600) / 60) + "m";
  }
  if (s < 60) return std::to_string(s) + "s";
  const std::int64_t minutes = s / 60;
  const std::int64_t rest = s % 60;
  if (rest > 0) return std::to_string(minutes) + "m " + std::to_string(rest) + "s";
  return std::to_string(minutes) + "m";
}

double RemainingTimeEstimator::rawActiveElapsed(Time now) const {
  if (!progressStartTime) return 0;
  // A pause opened by the wall clock may lie up to a tick after `now`.
  const double openPause = pausedAt ? std::max(0.0, secondsBetween(*pausedAt, now)) : 0.0;
  // With a start at 0 s, 20 s of closed pauses and a pause open since 90 s, `now` at 100 s gives
  // 100 - (20 + 10) = 70 s.
  return secondsBetween(*progressStartTime, now) - (accumulatedPause + openPause);
}

double RemainingTimeEstimator::activeElapsed(Time now) const {
  return std::max(0.0, rawActiveElapsed(now));
}

// Clips done over the whole active time, or 0 until more than 5 s are active and the warm-up is
// over; 12 clips in 60 s give 0.2. Callers read 0 as "no average yet".
double RemainingTimeEstimator::averageItemRate(const Inputs& in, Time now) const {
  if (!progressStartTime) return 0;
  const double active = rawActiveElapsed(now);
  if (!(active > 5)) return 0;
  if (!isWarmedUp(in)) return 0;
  return static_cast<double>(in.processedItems) / active;
}

RemainingTimeEstimator::TickerDirective RemainingTimeEstimator::updateProgressTracking(const Inputs& in,
                                                                                       Time now) {
  const double fraction = fractionOf(in.progress);
  const bool warmedUp = isWarmedUp(in);
  if (fraction <= 0 || fraction >= 1) {
    // The start survives at 100 % and for a warmed-up run; only an unwarmed run at 0 % loses it.
    if (!(fraction >= 1 || warmedUp)) progressStartTime.reset();
    accumulatedPause = 0;
    pausedAt.reset();
    lastProgressFraction = fraction;
    lastProgressSampleTime.reset();
    lastProgressSample = in.progress;
    emaProgressRate = 0;
    // A warmed-up run keeps its clip rate here, because clips may still be progressing while the
    // percentage stands at an end.
    if (warmedUp) return TickerDirective::keep;
    emaItemRate = 0;
    progressAtStart = 0;
    lastItemRateCount = 0;
    lastItemRateTime.reset();
    return TickerDirective::stop;
  }

  // A fall of more than a tenth of a percentage point is a new run.
  if (!progressStartTime || fraction + 0.001 < lastProgressFraction) {
    // A known start dates from 0 %, so the gain counts from 0. Otherwise the run starts now and
    // the percentage already reached must not count as gained.
    if (in.processingStartedAt) {
      progressStartTime = in.processingStartedAt;
      progressAtStart = 0;
    } else {
      progressStartTime = wallClock_();
      progressAtStart = in.progress;
    }
    accumulatedPause = 0;
    pausedAt = in.isPaused ? std::optional<Time>(wallClock_()) : std::nullopt;
    if (!warmedUp) {
      emaItemRate = 0;
      lastItemRateCount = 0;
    } else {
      // Needs the start and pause fields set just above, as the average is measured from them. An
      // existing smoothed rate is carried into the new run.
      if (emaItemRate == 0) emaItemRate = averageItemRate(in, now);
      lastItemRateCount = in.processedItems;
    }
    lastItemRateTime.reset();
  }
  // Stored only after the comparison above, which needs the previous fraction.
  lastProgressFraction = fraction;
  updatePauseAccounting(in, now);
  sampleProgressRate(in, now);
  return TickerDirective::keep;
}

// Repeated calls are harmless: the first paused call stamps the opening, later ones leave it, and
// the first unpaused call adds the length once.
void RemainingTimeEstimator::updatePauseAccounting(const Inputs& in, Time now) {
  if (in.isPaused) {
    if (!pausedAt) pausedAt = now;
    return;
  }
  if (pausedAt) {
    // Opened by the wall clock, closed by the ticker: never a negative pause.
    accumulatedPause += std::max(0.0, secondsBetween(*pausedAt, now));
    pausedAt.reset();
  }
}

void RemainingTimeEstimator::sampleProgressRate(const Inputs& in, Time now) {
  if (in.isPaused) return;
  const auto record = [&] {
    lastProgressSampleTime = now;
    lastProgressSample = in.progress;
  };
  if (!lastProgressSampleTime) {
    record();
    return;
  }
  const double gained = in.progress - lastProgressSample;
  const double seconds = secondsBetween(*lastProgressSampleTime, now);
  if (gained < 0) {
    emaProgressRate = 0;
    record();
  } else if (gained < 0.05) {
    // Small gains are left to build up against the old sample, so slow progress still yields a
    // rate once 0.05 points are reached.
    if (seconds > 30) record();  // a stale window is dropped, the rate kept
  } else if (seconds > 0) {
    const double rate = gained / seconds;
    // The first rate is taken whole, later ones at 30 %: 1.0 after 0.5 gives 0.3 + 0.35 = 0.65.
    emaProgressRate = emaProgressRate == 0 ? rate : 0.3 * rate + 0.7 * emaProgressRate;
    record();
  }
}

void RemainingTimeEstimator::sampleItemRate(const Inputs& in, Time now) {
  if (in.totalItems < 1 || in.isPaused || !isWarmedUp(in)) return;
  const std::int64_t warmUp = warmUpCount(in.totalItems);
  const std::int64_t delta = in.processedItems - lastItemRateCount;
  // For 100 clips the first window needs 10 new clips and later ones 5. A count that fell gives a
  // negative delta and is ignored too.
  if (delta < (lastItemRateCount == 0 ? warmUp : warmUp / 2)) return;
  // The first qualifying call only opens the window; a rate needs a second one.
  if (!lastItemRateTime) {
    lastItemRateTime = now;
    lastItemRateCount = in.processedItems;
    return;
  }
  const double seconds = secondsBetween(*lastItemRateTime, now);
  if (seconds <= 0) return;
  const double rate = static_cast<double>(delta) / seconds;
  if (emaItemRate != 0) {
    // Longer windows weigh more, up to a half: 5 s gives 5 / 20 = 0.25, and 15 s or more gives
    // 0.5.
    const double weight = std::min(seconds / (seconds + 15), 0.5);
    emaItemRate = weight * rate + (1 - weight) * emaItemRate;
  } else {
    emaItemRate = std::max(rate, averageItemRate(in, now));
  }
  lastItemRateTime = now;
  lastItemRateCount = in.processedItems;
}

double RemainingTimeEstimator::remainingSeconds(const Inputs& in, Time now) const {
  // Until clips of the run have been measured, the progress alone says nothing about the time
  // left: the first stage's jump of a few percent over seconds would promise hours, or minutes
  // for a night's work. No clip count, or fewer clips done than the warm-up: no estimate.
  if (in.totalItems < 1 || !isWarmedUp(in)) return 0;
  const std::int64_t left = in.totalItems - in.processedItems;
  if (left < 1) return 0;
  const double leftShare = static_cast<double>(left) / static_cast<double>(in.totalItems);
  // With more than 0.2 % of the clips left, clip rates decide: 46 left at 0.5 smoothed and 0.4
  // average give 46 / 0.46 = 100 s.
  if (leftShare > 0.002) {
    const double smoothed = emaItemRate;
    const double average = averageItemRate(in, now);
    if (smoothed > 0) {
      return static_cast<double>(left) / (average > 0 ? 0.6 * smoothed + 0.4 * average : smoothed);
    }
    if (average > 0) return static_cast<double>(left) / average;
  }
  const double rest = std::max(0.0, 100 - in.progress);
  const double smoothed = emaProgressRate;
  const double active = activeElapsed(now);
  const double gained = in.progress - progressAtStart;
  // The average needs over 5 s and 0.1 points gained, which also keeps both divisions away from
  // zero. A gain of 20 points in 50 s with 80 to go and no smoothed rate gives 200 s.
  if (active > 5 && gained > 0.1) {
    const double average = gained / active;
    return smoothed > 0 ? rest / (0.6 * smoothed + 0.4 * average) : rest / average;
  }
  return smoothed > 0 ? rest / smoothed : 0;
}

}  // namespace vantorel::app
