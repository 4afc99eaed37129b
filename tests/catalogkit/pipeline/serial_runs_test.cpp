/*
 * Checks that runs started through one SerialRuns object follow each other: a new start asks the
 * current run to stop and its body begins only after that run has ended. The bodies poll their
 * stop token and end with CancellationError, which reaches the caller through the run's future. A
 * shared counter of active bodies exposes an overlap, and flags or held counts make sure a body is
 * really at work before it is stopped.
 */
#include "catalogkit/pipeline/serial_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "catalogkit/pipeline/processing_control.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {
namespace {

using namespace std::chrono_literals;

// Counts bodies at work and remembers the most ever seen at once.
struct Overlap {
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  void enter() {
    // fetch_add returns the value before the addition, so the 1 counts this body too. When the
    // exchange fails, seen is reloaded, and the loop ends once the stored maximum is at least now.
    const int now = active.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { active.fetch_sub(1); }
};

// A body that works until stopped, then throws, as a run's stages do.
int untilStopped(Overlap& overlap, std::stop_token stop, int value) {
  overlap.enter();
  // The guard also runs when throwIfCancelled throws; otherwise active would stay raised and the
  // next run would look like an overlap.
  struct Leave {
    Overlap& o;
    ~Leave() { o.leave(); }
  } leave{overlap};
  // Without a stop this returns value after five checks. A stop that comes during the last sleep
  // goes unnoticed, so a replaced run may still finish normally.
  for (int i = 0; i < 5; ++i) {
    throwIfCancelled(stop);
    std::this_thread::sleep_for(1ms);
  }
  return value;
}

TEST(SerialRunsTest, ASecondRunStopsTheFirstAndBeginsOnlyOnceItHasEnded) {
  SerialRuns<int> runs;
  Overlap overlap;
  // Waiting for this flag matters: a run stopped before its body begins never enters it, and the
  // overlap check would then prove nothing.
  std::atomic<bool> firstStarted{false};
  Future<int> first = runs.start([&](std::stop_token stop) {
    overlap.enter();
    firstStarted = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // slow to notice: the second run must still wait
    overlap.leave();
    throw CancellationError();
    // Never reached, but it gives the lambda the return type int.
    return 0;
  });
  while (!firstStarted) std::this_thread::sleep_for(1ms);
  Future<int> second = runs.start([&](std::stop_token stop) { return untilStopped(overlap, stop, 2); });
  EXPECT_THROW(first.get(), CancellationError);
  EXPECT_EQ(second.get(), 2);
  EXPECT_EQ(overlap.most.load(), 1);
}

TEST(SerialRunsTest, RunsStartedFromThreeThreadsNeverOverlapAndTheLastOneFinishes) {
  SerialRuns<int> runs;
  Overlap overlap;
  std::mutex mutex;
  std::vector<Future<int>> futures;
  std::vector<std::thread> starters;
  for (int t = 0; t < 3; ++t) {
    starters.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // start is called outside the lock, so the three threads really compete. The futures are
        // therefore not stored in start order, and the test counts finished runs instead of
        // looking at the last entry.
        Future<int> f = runs.start([&, t, i](std::stop_token stop) { return untilStopped(overlap, stop, t * 100 + i); });
        std::lock_guard lock(mutex);
        futures.push_back(std::move(f));
      }
    });
  }
  for (std::thread& t : starters) t.join();
  int finished = 0;
  for (Future<int>& f : futures) {
    try {
      f.get();
      ++finished;
    } catch (const CancellationError&) {
    }
  }
  EXPECT_GE(finished, 1);  // at least the run started last
  EXPECT_EQ(overlap.most.load(), 1);
}

TEST(SerialRunsTest, CancelAndWaitEndsARunHeldByAPause) {
  SerialRuns<int> runs;
  ProcessingControl control;
  control.pause();
  Future<int> run = runs.start([&](std::stop_token stop) {
    control.gate(stop);
    return 1;
  });
  while (control.heldCount() < 1) std::this_thread::sleep_for(1ms);
  Future<void> ended = runs.cancelAndWait();
  ended.get();
  // The wait ends only when the run's own future is ready, so no further waiting is needed here.
  EXPECT_TRUE(run.isReady());
  EXPECT_THROW(run.get(), CancellationError);
  EXPECT_FALSE(runs.hasCurrentRun());
  EXPECT_TRUE(control.isPaused());  // the control is the window's; only the run stopped
}

TEST(SerialRunsTest, CancelStopsARunThatHasNoControlAndForgetsIt) {
  SerialRuns<int> runs;
  std::atomic<bool> started{false};
  Future<int> run = runs.start([&](std::stop_token stop) {
    started = true;
    while (true) {
      throwIfCancelled(stop);
      std::this_thread::sleep_for(1ms);
    }
    return 0;
  });
  while (!started) std::this_thread::sleep_for(1ms);
  runs.cancel();
  EXPECT_FALSE(runs.hasCurrentRun());
  EXPECT_THROW(run.get(), CancellationError);
  // With no current run there is nothing to wait for, and the future comes back ready.
  Future<void> none = runs.cancelAndWait();
  EXPECT_TRUE(none.isReady());
}

TEST(SerialRunsTest, ARunStoppedBeforeItsBodyBeganNeverRunsIt) {
  std::vector<std::function<void()>> launched;
  // This launcher only stores the body, so the test decides when it runs.
  SerialRuns<int> runs([&](std::function<void()> body) { launched.push_back(std::move(body)); });
  std::atomic<int> calls{0};
  Future<int> run = runs.start([&](std::stop_token) { return ++calls; });
  runs.cancel();
  // The launched function must still be called after the cancel: it skips the body but completes
  // the future, on which get() would otherwise block.
  launched.front()();
  EXPECT_THROW(run.get(), CancellationError);
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace vantorel::catalogkit
