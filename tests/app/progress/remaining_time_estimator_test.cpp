/*
 * Feeds RemainingTimeEstimator scripted inputs and times and checks the seconds and text it gives,
 * with no timers or view. ScriptedRun holds the inputs and two clocks: progress changes go to
 * updateProgressTracking, ticks to sampleProgressRate, finished clips to tracking and then
 * sampleItemRate, and pauses to updatePauseAccounting. These leave smoothed rates and time stamps
 * in the estimator's open fields, from which remainingSeconds picks a clip or progress estimate.
 * Tests read those fields, and at times set them directly to isolate one rule.
 */
#include "app/progress/remaining_time_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel::app {
namespace {

using Estimator = RemainingTimeEstimator;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A fixed instant 50 x 365 days after the clock's epoch, so results do not depend on when the
// tests run.
const Estimator::Time kOrigin = Estimator::Time(std::chrono::hours(24 * 365 * 50));

TEST(RemainingTimeFormat, WritesTheShortDuration) {
  struct Row {
    double seconds;
    const char* text;
  };
  // The value is rounded to whole seconds before it is split, so 59.5 becomes 60 and reads 1m. At
  // most two neighbouring units are written, the rest is cut off and a zero second unit is
  // dropped: 3659 is 1h 0m 59s and reads 1h, while 3725 is 1h 2m 5s and reads 1h 2m. Negative
  // values read 0s.
  const Row rows[] = {
      {0, "0s"},         {45, "45s"},     {59.4, "59s"},    {59.5, "1m"},     {125, "2m 5s"},
      {3599.6, "1h"},    {3659, "1h"},    {3725, "1h 2m"},  {86399.4, "23h 59m"},
      {86400, "1d"},     {90061, "1d 1h"}, {183600, "2d 3h"}, {-5, "0s"},     {-0.5, "0s"},
      {0.5, "1s"},
  };
  for (const Row& row : rows) EXPECT_EQ(Estimator::formatDuration(row.seconds), row.text) << row.seconds;
  // Not a duration at all: no text, so no estimate is shown.
  EXPECT_EQ(Estimator::formatDuration(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(Estimator::formatDuration(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(Estimator::formatDuration(-std::numeric_limits<double>::infinity()), "");
  // Far-off but finite estimates stay well-defined.
  EXPECT_FALSE(Estimator::formatDuration(1e300).empty());
}

TEST(RemainingTimeWarmUp, CountDependsOnTheRunsSize) {
  // A fifth of the clips, rounded down and kept between 2 and 10: 49 gives 9, 7 would give 1 and
  // is raised to 2, and 100 would give 20 and is held at 10.
  const std::pair<std::int64_t, std::int64_t> rows[] = {{0, 2},  {7, 2},  {9, 2},   {10, 2},
                                                        {30, 6}, {49, 9}, {50, 10}, {100, 10}};
  for (auto [total, warmUp] : rows) EXPECT_EQ(Estimator::warmUpCount(total), warmUp) << total;
}

// A run as the film strip drives it: a ticker that sets `now` once a second, and changes of the
// inputs that run the Part's handlers. The wall clock runs ahead of `now` by `lag`.
struct ScriptedRun {
  Estimator::Time wall = kOrigin;
  Estimator::Time now = kOrigin;
  milliseconds lag{0};
  // The callback captures this run, so a copied ScriptedRun would go on reading the wall clock of
  // the one it was copied from.
  Estimator estimator{[this] { return wall; }};
  Estimator::Inputs in;

  void advance(milliseconds by) {
    wall += by;
    // The lag takes effect from the next advance; until then now keeps its old value.
    now = wall - lag;
  }
  // Samples without calling the tracking handler, as when the ticker fires and no input has
  // changed.
  void tick() {
    advance(seconds(1));
    estimator.sampleProgressRate(in, now);
  }
  void setProgress(double progress) {
    in.progress = progress;
    estimator.updateProgressTracking(in, now);
  }
  void setProcessed(std::int64_t processed) {
    in.processedItems = processed;
    estimator.updateProgressTracking(in, now);
    estimator.sampleItemRate(in, now);
  }
  // Tests that write in.isPaused directly skip this accounting on purpose, to see what the other
  // handlers do with it.
  void setPaused(bool paused) {
    in.isPaused = paused;
    estimator.updatePauseAccounting(in, now);
  }
  double remaining() const { return estimator.remainingSeconds(in, now); }
};

TEST(RemainingTimeWarmUp, FirstClipSampleOnlyRecordsAndTheNextWaitsHalfTheCount) {
  ScriptedRun run;
  run.in.totalItems = 100;
  run.setProgress(5);
  for (int i = 0; i < 20; ++i) run.tick();
  // 100 clips need a warm-up of 10, so the ninth leaves no sample behind and no average rate, even
  // after 20 s of running.
  run.setProcessed(9);
  EXPECT_FALSE(Estimator::isWarmedUp(run.in));
  EXPECT_EQ(run.estimator.averageItemRate(run.in, run.now), 0);
  EXPECT_FALSE(run.estimator.lastItemRateTime);

  run.tick();
  // The tenth clip ends the warm-up. There is no earlier sample to measure from, so it sets time
  // and count and leaves the rate at 0.
  run.setProcessed(10);
  ASSERT_TRUE(run.estimator.lastItemRateTime);
  EXPECT_EQ(*run.estimator.lastItemRateTime, run.now);
  EXPECT_EQ(run.estimator.lastItemRateCount, 10);
  EXPECT_EQ(run.estimator.emaItemRate, 0);

  const auto recordedAt = run.now;
  // Half the warm-up count is 5, and these are 1 to 4 clips past the sample at 10. The sample must
  // stay put, or the distance would never add up to 5.
  for (std::int64_t processed = 11; processed <= 14; ++processed) {
    run.tick();
    run.setProcessed(processed);
    EXPECT_EQ(*run.estimator.lastItemRateTime, recordedAt) << processed;
    EXPECT_EQ(run.estimator.emaItemRate, 0) << processed;
  }
  run.tick();
  // 15 - 10 = 5 clips, enough for the first rate and a new sample.
  run.setProcessed(15);
  EXPECT_EQ(run.estimator.lastItemRateCount, 15);
  EXPECT_GT(run.estimator.emaItemRate, 0);
}

TEST(RemainingTimeRun, SteadyRateComesWithinATenthOfTheTruthByClipTwenty) {
  // 100 clips, 6 s each, the progress moving every second.
  ScriptedRun run;
  run.in.totalItems = 100;
  run.in.processingStartedAt = kOrigin;
  // Just above 0, because a progress of 0 counts as idle and would not start the measurement.
  run.setProgress(0.01);
  for (int second = 1; second <= 20 * 6; ++second) {
    run.tick();
    // One clip is 1 % and 6 s, so progress moves by a sixth of a point each second and a clip
    // finishes on every sixth.
    run.setProgress(second / 6.0);
    if (second % 6 == 0) run.setProcessed(second / 6);
  }
  ASSERT_EQ(run.in.processedItems, 20);
  const double truth = 80 * 6;
  EXPECT_NEAR(run.remaining(), truth, truth * 0.1);
  // The text is the tighter check from below: 8m needs at least 480 s after rounding, where the
  // tenth alone would accept 432.
  EXPECT_EQ(Estimator::formatDuration(run.remaining()).substr(0, 2), "8m");
}

TEST(RemainingTimeRun, APauseLeavesActiveTimeUnchanged) {
  ScriptedRun run;
  run.in.totalItems = 0;
  run.setProgress(10);
  for (int i = 0; i < 10; ++i) run.tick();
  const double before = run.estimator.activeElapsed(run.now);
  const double emaBefore = run.estimator.emaProgressRate;
  run.setPaused(true);
  for (int i = 0; i < 60; ++i) {
    // The ticker goes on during a pause. The open pause must be taken off at each reading, and
    // these samples must not pull the rate down.
    run.tick();
    EXPECT_DOUBLE_EQ(run.estimator.activeElapsed(run.now), before);
  }
  run.setPaused(false);
  // On resuming, the open pause moves into the total: 70 s since the start less 60 paused is again
  // the 10 s from before.
  EXPECT_DOUBLE_EQ(run.estimator.accumulatedPause, 60);
  EXPECT_FALSE(run.estimator.pausedAt);
  EXPECT_DOUBLE_EQ(run.estimator.activeElapsed(run.now), before);
  EXPECT_EQ(run.estimator.emaProgressRate, emaBefore);
  run.tick();
  EXPECT_DOUBLE_EQ(run.estimator.activeElapsed(run.now), before + 1);
}

TEST(RemainingTimeRun, AFallOfProgressRestartsTheMeasurement) {
  ScriptedRun run;
  run.setProgress(40);
  for (int i = 0; i < 10; ++i) {
    run.tick();
    run.setProgress(40 + 4 * (i + 1));
  }
  ASSERT_EQ(run.in.progress, 80);
  run.setPaused(true);
  run.tick();
  const auto firstStart = *run.estimator.progressStartTime;
  // Cleared without the pause accounting, so the estimator still has an open pause when progress
  // falls from 80 to 2. The restart itself has to drop it, along with the rate and the paused
  // total.
  run.in.isPaused = false;
  run.setProgress(2);
  EXPECT_EQ(*run.estimator.progressStartTime, run.wall);
  EXPECT_NE(*run.estimator.progressStartTime, firstStart);
  EXPECT_EQ(run.estimator.progressAtStart, 2);
  EXPECT_EQ(run.estimator.accumulatedPause, 0);
  EXPECT_FALSE(run.estimator.pausedAt);
  EXPECT_EQ(run.estimator.emaProgressRate, 0);
  EXPECT_DOUBLE_EQ(run.estimator.lastProgressFraction, 0.02);

  // A fall of a tenth of a point or less is the same run.
  run.tick();
  run.setProgress(3);
  const auto secondStart = *run.estimator.progressStartTime;
  run.tick();
  // From 3 to 2.95 is a fall of 0.05 points, within the tolerance, so the start time stays.
  run.setProgress(2.95);
  EXPECT_EQ(*run.estimator.progressStartTime, secondStart);
}

TEST(RemainingTimeRun, TheLastClipsUseTheProgressEstimate) {
  ScriptedRun run;
  // With the rates set by hand, the results are plain divisions: 2 clips at 0.5 a second give 4 s,
  // and the last 0.2 points at 0.1 a second give 2 s.
  run.in = {.progress = 99.8, .totalItems = 1000, .processedItems = 998, .isPaused = false, .processingStartedAt = {}};
  run.estimator.emaItemRate = 0.5;      // would give 4 s
  run.estimator.emaProgressRate = 0.1;  // gives 2 s
  EXPECT_NEAR(run.remaining(), 2, 1e-9);

  // Progress is still 99.8, so the choice goes by the clips left: 2 of 1000 use the progress rate,
  // 3 of 1000 use the clips, 3 / 0.5 = 6 s.
  run.in.processedItems = 997;  // 0.3 % left: the clips decide
  EXPECT_NEAR(run.remaining(), 6, 1e-9);

  run.in.processedItems = 1000;
  EXPECT_EQ(run.remaining(), 0);
  // More clips done than the total must read as finished, not as a negative time.
  run.in.processedItems = 1003;
  EXPECT_EQ(run.remaining(), 0);
}

TEST(RemainingTimeRun, NoRatesGiveNoEstimate) {
  ScriptedRun run;
  run.in.totalItems = 10;
  run.in.processedItems = 2;  // warmed up: the progress rate may speak
  run.setProgress(30);
  EXPECT_EQ(run.remaining(), 0);
  // Inside the first 5 s of active time only a smoothed rate counts.
  run.tick();
  run.setProgress(31);
  // The first measured rate is taken as it is, with nothing to smooth against: 1 point in 1 s, so
  // the 69 points left take 69 s.
  EXPECT_DOUBLE_EQ(run.estimator.emaProgressRate, 1);
  EXPECT_DOUBLE_EQ(run.remaining(), 69);
}

// Four 12-second clips: the first stage's 2 % in a second promised hours. Nothing is shown until
// the warm-up clips are done, then the clips' own pace decides.
TEST(RemainingTimeRun, AnEstimateWaitsForMeasuredClips) {
  ScriptedRun run;
  run.in.totalItems = 4;
  run.in.processingStartedAt = kOrigin;
  run.setProgress(0.05);
  run.tick();
  run.setProgress(2);
  EXPECT_EQ(run.remaining(), 0) << "no clip measured yet";
  for (int second = 2; second <= 48; ++second) {
    run.tick();
    // Ends at 99.02, so the run does not reach the finished state inside the loop.
    run.setProgress(2 + 98.0 * second / 48.0 * 0.99);
    if (second % 12 == 0) run.setProcessed(second / 12);
    if (run.in.processedItems < 2) {
      EXPECT_EQ(run.remaining(), 0) << "second " << second;
    }
    if (second == 24) {
      // Four clips have a warm-up of 2, reached at second 24. From here 2 clips at 12 s each are
      // left.
      EXPECT_NEAR(run.remaining(), 24, 3) << "two clips of 12 s left";
    }
  }
  // A run with no clip count has nothing measured to rest on.
  ScriptedRun uncounted;
  uncounted.setProgress(10);
  uncounted.tick();
  uncounted.setProgress(20);
  EXPECT_GT(uncounted.estimator.emaProgressRate, 0);
  // 10 points in 1 s would promise 8 s for the other 80, but without a clip count that rate is not
  // shown.
  EXPECT_EQ(uncounted.remaining(), 0);
}

TEST(RemainingTimeRun, StuckProgressRenewsTheSampleWithoutTouchingTheRate) {
  ScriptedRun run;
  run.setProgress(10);
  run.tick();
  run.setProgress(12);
  const double rate = run.estimator.emaProgressRate;
  ASSERT_GT(rate, 0);
  const auto sampledAt = *run.estimator.lastProgressSampleTime;
  // Exactly 30 s without progress is not yet stuck: the old sample stays.
  for (int i = 0; i < 30; ++i) run.tick();
  EXPECT_EQ(*run.estimator.lastProgressSampleTime, sampledAt);
  run.setProgress(12.04);  // below the 0.05-point step
  EXPECT_EQ(*run.estimator.lastProgressSampleTime, sampledAt);
  run.tick();  // 31 s after the sample
  // Past 30 s the sample moves to the present time and value while the rate is kept, so the
  // stalled stretch is not averaged into the next measurement.
  EXPECT_EQ(*run.estimator.lastProgressSampleTime, run.now);
  EXPECT_EQ(run.estimator.lastProgressSample, 12.04);
  EXPECT_EQ(run.estimator.emaProgressRate, rate);
}

TEST(RemainingTimeRun, FinishedOrIdleClearsThePaceAndStopsTheTickerUntilWarmedUp) {
  ScriptedRun run;
  run.in.totalItems = 100;
  run.setProgress(20);
  run.tick();
  run.setProgress(30);
  // The inputs are passed separately, so run.in still holds the old run at 30 %. A progress of 0
  // means idle: start time and rate are cleared and the ticker may stop.
  EXPECT_EQ(run.estimator.updateProgressTracking({.progress = 0, .totalItems = 100, .processedItems = 0, .isPaused = false, .processingStartedAt = {}}, run.now),
            Estimator::TickerDirective::stop);
  EXPECT_FALSE(run.estimator.progressStartTime);
  EXPECT_EQ(run.estimator.emaProgressRate, 0);

  run.setProgress(30);
  run.in.processedItems = 40;
  run.estimator.emaItemRate = 0.25;
  run.in.progress = 100;
  // 40 clips are past the warm-up of 10, so at 100 % the ticker and the clip rate are kept, and
  // just the progress sample is dropped.
  EXPECT_EQ(run.estimator.updateProgressTracking(run.in, run.now), Estimator::TickerDirective::keep);
  EXPECT_TRUE(run.estimator.progressStartTime);
  EXPECT_EQ(run.estimator.emaItemRate, 0.25);
  EXPECT_FALSE(run.estimator.lastProgressSampleTime);
  // At 100 % the start time survives even before the warm-up.
  run.in.processedItems = 3;
  // 3 clips are short of the warm-up, so this time the ticker stops and the clip rate is cleared.
  EXPECT_EQ(run.estimator.updateProgressTracking(run.in, run.now), Estimator::TickerDirective::stop);
  EXPECT_TRUE(run.estimator.progressStartTime);
  EXPECT_EQ(run.estimator.emaItemRate, 0);
}

TEST(RemainingTimeRun, ALaggingTickerNeverMakesActiveTimeExceedRealTime) {
  // The pause opens by the wall clock and closes by a ticker up to a second behind it.
  ScriptedRun run;
  run.lag = milliseconds(900);
  run.in.processingStartedAt = kOrigin;
  run.advance(seconds(10));
  run.in.isPaused = true;
  run.setProgress(10);
  // The wall clock stands at 10 s and now at 9.1 s, and the pause is stamped with the wall clock.
  ASSERT_EQ(*run.estimator.pausedAt, run.wall);
  EXPECT_LE(run.estimator.activeElapsed(run.now), 10);
  run.setPaused(false);
  // Closing at 9.1 s a pause opened at 10 s would add -0.9 s, which would lift active time to 10
  // s, above the 9.1 s that have passed on the ticker. The span counts as 0 instead.
  EXPECT_GE(run.estimator.accumulatedPause, 0);
  const double real = std::chrono::duration<double>(run.now - kOrigin).count();
  EXPECT_LE(run.estimator.activeElapsed(run.now), real);
  EXPECT_DOUBLE_EQ(run.estimator.activeElapsed(run.now), real);
}

TEST(RemainingTimeRun, APausedStartStampsThePauseAndSamplersWait) {
  ScriptedRun run;
  // 4 of 20 clips meets the warm-up of 4, so the pause alone keeps sampleItemRate from recording.
  run.in = {.progress = 50, .totalItems = 20, .processedItems = 4, .isPaused = true, .processingStartedAt = {}};
  run.estimator.updateProgressTracking(run.in, run.now);
  EXPECT_TRUE(run.estimator.pausedAt);
  EXPECT_FALSE(run.estimator.lastProgressSampleTime);
  run.estimator.sampleItemRate(run.in, run.now);
  EXPECT_FALSE(run.estimator.lastItemRateTime);
}

}  // namespace
}  // namespace vantorel::app
