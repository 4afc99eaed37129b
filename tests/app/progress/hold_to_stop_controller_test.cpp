/*
 * Presses, holds and releases a HoldToStopController on a test clock, with no view, and checks its
 * signals and exposed state. The fixture counts tap and stop into Calls, so a test calls
 * pressChanged, moves time with advance, calls pressEnded and compares the counts. A release
 * before 250 ms is a tap, a hold of 3000 ms is a stop, and a release in between is neither. Other
 * cases cover moves, reduced motion, labels, timer release and the spring curve.
 */
#include "app/progress/hold_to_stop_controller.h"

#include <gtest/gtest.h>

#include "progress/progress_clock.h"

namespace vantorel::app {
namespace {

using std::chrono::milliseconds;
using testing::ProgressClock;
using testing::TestClock;

struct Calls {
  int taps = 0;
  int stops = 0;
};

class HoldToStopControllerTest : public ::testing::Test {
 protected:
  // The order of declaration matters: time refers to clock, and the services given to control call
  // back into time, so each must be built before the next and outlive it.
  TestClock clock;
  ProgressClock time{clock};
  HoldToStopController control{time.services(), HoldToStopController::Sizes{}};
  Calls calls;

  void SetUp() override {
    QObject::connect(&control, &HoldToStopController::tap, [this] { ++calls.taps; });
    QObject::connect(&control, &HoldToStopController::stop, [this] { ++calls.stops; });
  }
};

TEST_F(HoldToStopControllerTest, OutcomeByPressLength) {
  struct Row {
    int heldMs;
    int taps;
    int stops;
  };
  // 249 and 250 ms sit on either side of the tap limit; 2990 ms is one 10 ms step short of the
  // stop.
  const Row rows[] = {{0, 1, 0}, {200, 1, 0}, {249, 1, 0}, {250, 0, 0}, {1000, 0, 0}, {2990, 0, 0}};
  for (const Row& row : rows) {
    calls = {};
    control.pressChanged();
    EXPECT_TRUE(control.isHolding());
    time.advance(milliseconds(row.heldMs));
    control.pressEnded();
    EXPECT_EQ(calls.taps, row.taps) << row.heldMs;
    EXPECT_EQ(calls.stops, row.stops) << row.heldMs;
    EXPECT_FALSE(control.isHolding());
    EXPECT_FALSE(control.isPressed());
    EXPECT_EQ(control.holdProgress(), 0);
    EXPECT_EQ(control.ringMotion(), HoldToStopController::RingMotion::SpringBack);
    // The cancelled hold never stops the run later.
    time.advance(milliseconds(3100));
    EXPECT_EQ(calls.stops, 0) << row.heldMs;
  }
}

TEST_F(HoldToStopControllerTest, AThreeSecondHoldStopsBeforeTheRelease) {
  control.pressChanged();
  // holdProgress is the ring's target, not the elapsed share: it reads 1 before any time has
  // passed.
  EXPECT_EQ(control.holdProgress(), 1);
  EXPECT_EQ(control.ringMotion(), HoldToStopController::RingMotion::Fill);
  EXPECT_EQ(control.symbolName(), "stop.fill");
  EXPECT_EQ(control.accessibleName(), "Hold to stop");
  time.advance(milliseconds(2990));
  EXPECT_EQ(calls.stops, 0);
  time.advance(milliseconds(10));
  EXPECT_EQ(calls.stops, 1);
  EXPECT_FALSE(control.isHolding());
  EXPECT_FALSE(control.isPressed());
  EXPECT_FALSE(control.isTracking());
  EXPECT_FALSE(control.hasHoldTask());
  EXPECT_EQ(control.holdProgress(), 0);
  EXPECT_EQ(control.ringMotion(), HoldToStopController::RingMotion::EaseBack);
  EXPECT_EQ(control.symbolName(), "pause.fill");
  // The finger is still down after the stop, so this late release must not count as a tap or a
  // second stop.
  time.advance(milliseconds(500));
  control.pressEnded();
  EXPECT_EQ(calls.stops, 1);
  EXPECT_EQ(calls.taps, 0);
}

TEST_F(HoldToStopControllerTest, MovingDuringAPressNeitherRestartsNorCancels) {
  control.pressChanged();
  // The moves take 20 x 100 = 2000 ms and the next 1000 ms complete the 3000. A hold restarted by
  // the last move would have run for just 1000 ms and not stopped.
  for (int i = 0; i < 20; ++i) {
    time.advance(milliseconds(100));
    control.pressChanged();
  }
  time.advance(milliseconds(1000));
  EXPECT_EQ(calls.stops, 1);
  // After the stop a further move while still down starts a fresh hold, as a new press.
  control.pressChanged();
  EXPECT_TRUE(control.isHolding());
  control.pressEnded();
  EXPECT_EQ(calls.taps, 1);
  EXPECT_EQ(calls.stops, 1);
}

TEST_F(HoldToStopControllerTest, ReduceMotionLeavesTheRingEmptyAndStillStops) {
  control.setReduceMotion(true);
  control.pressChanged();
  EXPECT_EQ(control.holdProgress(), 0);
  time.advance(milliseconds(3000));
  EXPECT_EQ(calls.stops, 1);
  EXPECT_EQ(control.holdProgress(), 0);
}

TEST_F(HoldToStopControllerTest, SymbolAndSpokenLabelFollowThePauseOutsideAHold) {
  EXPECT_EQ(control.symbolName(), "pause.fill");
  EXPECT_EQ(control.accessibleName(), "Pause");
  control.setIsPaused(true);
  EXPECT_EQ(control.symbolName(), "play.fill");
  EXPECT_EQ(control.accessibleName(), "Resume");
  control.pressChanged();
  EXPECT_EQ(control.symbolName(), "stop.fill");
  EXPECT_EQ(control.accessibleName(), "Hold to stop");
  time.advance(milliseconds(500));
  control.pressEnded();
  EXPECT_EQ(control.symbolName(), "play.fill");
  EXPECT_EQ(control.accessibleHint(), "Hold for 3 seconds to stop processing");
}

TEST_F(HoldToStopControllerTest, NoCallbacksConnectedIsFine) {
  HoldToStopController bare{time.services(), HoldToStopController::Sizes{}};
  // The count covers a timer source shared with other users, so the test compares against a
  // starting value instead of zero.
  const int before = ProgressClock::liveTimers();
  bare.pressChanged();
  EXPECT_EQ(ProgressClock::liveTimers(), before + 1);
  time.advance(milliseconds(3000));
  bare.pressChanged();
  bare.pressEnded();
  EXPECT_EQ(ProgressClock::liveTimers(), before);
}

TEST(HoldToStopSpring, SettlesFromZeroToOne) {
  const QEasingCurve spring = HoldToStopController::springEasing();
  EXPECT_DOUBLE_EQ(spring.valueForProgress(0), 0);
  EXPECT_DOUBLE_EQ(spring.valueForProgress(1), 1);
  EXPECT_GT(spring.valueForProgress(0.3), 0.7);  // 0.15 s into a 0.3 s response
  // Close to 1 just before the end, so the last step to the exact end value is no visible jump.
  EXPECT_NEAR(spring.valueForProgress(0.99), 1, 0.01);
}

}  // namespace
}  // namespace vantorel::app
