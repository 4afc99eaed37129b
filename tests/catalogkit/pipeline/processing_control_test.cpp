/*
 * Checks how a control holds, frees and cancels the threads that pass through it. Waits run on
 * their own threads through waitAsync, which turns the way each ended into a value, and
 * eventually() polls heldCount until they are really held. Only then do tests resume, cancel or
 * stop a token, so the results do not depend on thread start-up. The last test drops that order on
 * purpose and lets pauses, resumes and a cancel race.
 */
#include "catalogkit/pipeline/processing_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {
namespace {

using namespace std::chrono_literals;

// Polls until `done` holds; false after the bound.
template <typename F>
bool eventually(F done, std::chrono::milliseconds bound = 5s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    // The condition is tested before the clock, so it gets at least one try however short the
    // bound is.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Keeps a cancellation apart from any other exception, so a wait that fails for the wrong reason
// does not pass as cancelled.
enum class Ended { normally, cancelled, otherError };

std::future<Ended> waitAsync(ProcessingControl& control, std::stop_token stop = {}) {
  // The explicit policy forces a separate thread; a deferred call would run only inside get() and
  // never show up as held. The control is captured by reference and must outlive the future, while
  // the token is copied.
  return std::async(std::launch::async, [&control, stop] {
    try {
      control.waitIfPaused(stop);
      return Ended::normally;
    } catch (const CancellationError&) {
      return Ended::cancelled;
    } catch (...) {
      return Ended::otherError;
    }
  });
}

TEST(ProcessingControlTest, ResumeWithoutPauseChangesNothing) {
  ProcessingControl control;
  control.resume();
  EXPECT_FALSE(control.isPaused());
  EXPECT_FALSE(control.isCancelled());
  EXPECT_NO_THROW(control.gate());
}

TEST(ProcessingControlTest, OneResumeFreesThreeWaitsInTheOrderTheyBegan) {
  ProcessingControl control;
  // The observer may be called from a thread other than the test's, so the list is guarded.
  std::mutex mutex;
  std::vector<std::uint64_t> released;
  control.setReleaseObserver([&](std::uint64_t n) {
    std::lock_guard lock(mutex);
    released.push_back(n);
  });
  control.pause();
  std::vector<std::future<Ended>> waits;
  for (std::size_t i = 0; i < 3; ++i) {
    waits.push_back(waitAsync(control));
    // The next wait starts only once this one is held, which fixes the order in which they began.
    // Starting all three at once would make the expected 0, 1, 2 a matter of chance.
    ASSERT_TRUE(eventually([&] { return control.heldCount() == i + 1; }));
  }
  control.resume();
  for (auto& wait : waits) EXPECT_EQ(wait.get(), Ended::normally);
  EXPECT_EQ(released, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(control.heldCount(), 0u);
}

TEST(ProcessingControlTest, CancelGivesEachHeldWaitItsOwnErrorAndALaterResumeNothing) {
  ProcessingControl control;
  control.pause();
  std::vector<std::future<Ended>> waits;
  // Started together, since order plays no part here; only the total of three held waits matters.
  for (std::size_t i = 0; i < 3; ++i) waits.push_back(waitAsync(control));
  ASSERT_TRUE(eventually([&] { return control.heldCount() == 3; }));
  control.cancel();
  // Resuming right after the cancel means that a woken thread may find the control no longer
  // paused. It must still report the cancellation and not a normal release.
  control.resume();
  for (auto& wait : waits) EXPECT_EQ(wait.get(), Ended::cancelled);
  EXPECT_TRUE(control.isCancelled());
  EXPECT_FALSE(control.isPaused());
  control.cancel();  // a second cancel is harmless
  EXPECT_TRUE(control.isCancelled());
  EXPECT_EQ(control.heldCount(), 0u);
}

// Each row drives a fresh control into a state, then applies the gate's two calls.
struct GateCase {
  const char* name;
  bool pauseFirst;
  bool cancel;
  // A pause that follows a cancel must not hold anyone: the wait still ends with the cancellation
  // error.
  bool pauseAfterCancel;
  bool stopToken;
  // Expected result of checkCancellation; the field below it is for waitIfPaused.
  bool checkThrows;
  bool waitThrows;
};

TEST(ProcessingControlTest, GateOutcomes) {
  const GateCase cases[] = {
      {"running", false, false, false, false, false, false},
      {"cancelled", false, true, false, false, true, true},
      {"cancel, pause, wait", false, true, true, false, true, true},
      {"stopped token while running", false, false, false, true, true, true},
      // The token is tested before the lock: a paused control does not hold this caller.
      {"stopped token while paused", true, false, false, true, true, true},
  };
  for (const GateCase& row : cases) {
    SCOPED_TRACE(row.name);
    ProcessingControl control;
    if (row.pauseFirst) control.pause();
    if (row.cancel) control.cancel();
    if (row.pauseAfterCancel) control.pause();
    std::stop_source source;
    if (row.stopToken) source.request_stop();
    if (row.checkThrows) {
      EXPECT_THROW(control.checkCancellation(source.get_token()), CancellationError);
    } else {
      EXPECT_NO_THROW(control.checkCancellation(source.get_token()));
    }
    // The wait gets its own thread even when it should return at once, so one that is held by
    // mistake shows up at the time bound below.
    auto wait = waitAsync(control, source.get_token());
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(wait.get(), row.waitThrows ? Ended::cancelled : Ended::normally);
    EXPECT_EQ(control.heldCount(), 0u);
  }
}

TEST(ProcessingControlTest, AHeldWaitEndsWhenItsOwnTokenStops) {
  ProcessingControl control;
  control.pause();
  std::stop_source mine;
  auto held = waitAsync(control, mine.get_token());
  // This wait has a token that can never be stopped, so it shows that stopping the first one frees
  // only its owner.
  auto other = waitAsync(control);
  ASSERT_TRUE(eventually([&] { return control.heldCount() == 2; }));
  mine.request_stop();
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(held.get(), Ended::cancelled);
  EXPECT_EQ(control.heldCount(), 1u);  // the other wait is still held, the stopped one gone
  EXPECT_TRUE(control.isPaused());
  // Needed to end the second wait; a future from std::async blocks in its destructor until its
  // thread is done.
  control.resume();
  EXPECT_EQ(other.get(), Ended::normally);
}

// Pause, resume and cancel from three threads while workers pass the gate; every wait must end
// within a bound once the control is cancelled (a lost wake-up would hold one for ever).
TEST(ProcessingControlTest, StressOfPauseResumeAndCancelFromThreeThreads) {
  // The seed appears in the failure message, so the drivers' choices can be repeated, though not
  // the timing of the threads.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int round = 0; round < 20; ++round) {
    ProcessingControl control;
    std::atomic<bool> stopDriving{false};
    std::atomic<int> passes{0};
    std::vector<std::future<Ended>> workers;
    for (int w = 0; w < 6; ++w) {
      workers.push_back(std::async(std::launch::async, [&] {
        try {
          // The loop has no exit of its own: a worker ends only when gate() throws.
          for (;;) {
            control.gate();
            passes.fetch_add(1, std::memory_order_relaxed);
          }
        } catch (const CancellationError&) {
          return Ended::cancelled;
        } catch (...) {
          return Ended::otherError;
        }
      }));
    }
    std::vector<std::thread> drivers;
    for (int d = 0; d < 3; ++d) {
      drivers.emplace_back([&, d] {
        // Rounds are 7 apart and there are 3 drivers, so offsets do not repeat: round 1, driver 2
        // gets seed + 9. Unsigned overflow simply wraps.
        std::mt19937 random(seed + static_cast<unsigned>(round * 7 + d));
        while (!stopDriving.load()) {
          if (random() % 2 == 0) control.pause(); else control.resume();
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
        }
      });
    }
    std::this_thread::sleep_for(5ms);
    // Makes it likely that workers are held when the cancel arrives, which is where a lost wake-up
    // would show.
    control.pause();
    control.cancel();
    // Set after the cancel, so the drivers can still pause and resume a control that is already
    // cancelled.
    stopDriving = true;
    for (auto& driver : drivers) driver.join();
    for (auto& worker : workers) {
      ASSERT_EQ(worker.wait_for(5s), std::future_status::ready) << "a wait outlived cancel";
      EXPECT_EQ(worker.get(), Ended::cancelled);
    }
    EXPECT_EQ(control.heldCount(), 0u);
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
