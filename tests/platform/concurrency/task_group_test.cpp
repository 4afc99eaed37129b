#include "platform/concurrency/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/channel.h"
#include "platform/concurrency/counting_semaphore.h"
#include "platform/concurrency/sleep.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// Enough workers that every child of these tests can block at once.
WorkerPool& testPool() {
  static WorkerPool pool(24);
  return pool;
}

TEST(TaskGroupTest, ResultsComeInCompletionOrder) {
  std::vector<std::unique_ptr<CountingSemaphore>> gates;
  for (int i = 0; i < 4; ++i) gates.push_back(std::make_unique<CountingSemaphore>(0));
  TaskGroup<int> group({}, testPool());
  for (int i = 0; i < 4; ++i) {
    group.spawn([&gates, i] {
      gates[static_cast<std::size_t>(i)]->acquire();
      return i;
    });
  }
  for (int expected : {2, 0, 3, 1}) {
    gates[static_cast<std::size_t>(expected)]->release();
    EXPECT_EQ(group.next(), expected);
  }
  EXPECT_EQ(group.next(), std::nullopt);
  EXPECT_EQ(group.next(), std::nullopt);
}

TEST(TaskGroupTest, VoidChildrenAndWaitAll) {
  std::atomic<int> ran{0};
  TaskGroup<void> group({}, testPool());
  for (int i = 0; i < 10; ++i) group.spawn([&ran] { ran.fetch_add(1); });
  EXPECT_TRUE(group.next());
  group.waitAll();
  EXPECT_EQ(ran.load(), 10);
  EXPECT_FALSE(group.next());
}

// How a child waits; the group's cancellation must reach each kind.
enum class WaitKind { channelPull, semaphoreAcquire, sleep, nestedGroup, poolFuture };

std::string waitKindName(WaitKind kind) {
  switch (kind) {
    case WaitKind::channelPull: return "channelPull";
    case WaitKind::semaphoreAcquire: return "semaphoreAcquire";
    case WaitKind::sleep: return "sleep";
    case WaitKind::nestedGroup: return "nestedGroup";
    case WaitKind::poolFuture: return "poolFuture";
  }
  return "?";
}

struct Blockers {
  Channel<int> channel;  // never fed
  CountingSemaphore semaphore{0};  // never released
};

// Blocks until `stop` is requested (then throws CancellationError), counting down `waiting`
// once the wait is entered.
void waitUntilStopped(WaitKind kind, Blockers& blockers, std::latch& waiting,
                      const std::stop_token& stop) {
  switch (kind) {
    case WaitKind::channelPull:
      waiting.count_down();
      blockers.channel.pull(stop);
      break;
    case WaitKind::semaphoreAcquire:
      waiting.count_down();
      blockers.semaphore.acquire(stop);
      break;
    case WaitKind::sleep:
      waiting.count_down();
      sleepFor(1h, stop);
      throwIfCancelled(stop);
      break;
    case WaitKind::nestedGroup: {
      // The grandchildren hang off this child's token.
      TaskGroup<void> inner(stop, testPool());
      std::latch innerWaiting(2);
      for (int i = 0; i < 2; ++i) {
        inner.spawn([&](std::stop_token innerStop) {
          innerWaiting.count_down();
          blockers.channel.pull(innerStop);
        });
      }
      innerWaiting.wait();
      waiting.count_down();
      inner.waitAll();
      break;
    }
    case WaitKind::poolFuture: {
      Future<int> work = testPool().submit([&blockers](std::stop_token s) {
        return blockers.channel.pull(s).value_or(0);
      });
      // The child hands its cancellation on to the work it waits for.
      std::stop_callback forward(stop, [&work] { work.cancel(); });
      waiting.count_down();
      work.get();
      break;
    }
  }
  ADD_FAILURE() << "the wait ended without cancellation";
}

class TaskGroupCancellationTest : public ::testing::TestWithParam<WaitKind> {};

TEST_P(TaskGroupCancellationTest, FirstErrorCancelsWaitingSiblings) {
  constexpr int kSiblings = 4;
  Blockers blockers;
  std::latch waiting(kSiblings);
  std::atomic<int> cancelled{0};
  TaskGroup<int> group({}, testPool());
  for (int i = 0; i < kSiblings; ++i) {
    group.spawn([&](std::stop_token stop) {
      try {
        waitUntilStopped(GetParam(), blockers, waiting, stop);
      } catch (const CancellationError&) {
        cancelled.fetch_add(1);
        throw;
      }
      return 0;
    });
  }
  group.spawn([&]() -> int {
    waiting.wait();
    throw std::runtime_error("decode failed");
  });
  try {
    group.waitAll();
    FAIL() << "waitAll did not rethrow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "decode failed") << "the first error, not a sibling's cancellation";
  }
  EXPECT_TRUE(group.isCancelled());
  EXPECT_EQ(cancelled.load(), kSiblings);
}

TEST_P(TaskGroupCancellationTest, ParentCancellationReachesWaitingChildren) {
  constexpr int kChildren = 3;
  Blockers blockers;
  std::latch waiting(kChildren);
  std::stop_source parent;
  TaskGroup<void> group(parent.get_token(), testPool());
  for (int i = 0; i < kChildren; ++i) {
    group.spawn([&](std::stop_token stop) { waitUntilStopped(GetParam(), blockers, waiting, stop); });
  }
  waiting.wait();
  parent.request_stop();
  int cancellations = 0;
  for (;;) {
    try {
      if (!group.next()) break;
      ADD_FAILURE() << "a child finished without cancellation";
    } catch (const CancellationError&) {
      ++cancellations;
    }
  }
  EXPECT_EQ(cancellations, kChildren);
}

INSTANTIATE_TEST_SUITE_P(Waits, TaskGroupCancellationTest,
                         ::testing::Values(WaitKind::channelPull, WaitKind::semaphoreAcquire,
                                           WaitKind::sleep, WaitKind::nestedGroup,
                                           WaitKind::poolFuture),
                         [](const auto& info) { return waitKindName(info.param); });

TEST(TaskGroupTest, ResultsBeforeTheErrorAreStillDelivered) {
  CountingSemaphore gate(0);
  TaskGroup<int> group({}, testPool());
  group.spawn([] { return 1; });
  EXPECT_EQ(group.next(), 1);
  group.spawn([&]() -> int {
    gate.acquire();
    throw std::runtime_error("boom");
  });
  group.spawn([](std::stop_token stop) {
    sleepFor(1h, stop);
    throwIfCancelled(stop);
    return 2;
  });
  gate.release();
  EXPECT_THROW(group.next(), std::runtime_error);
  EXPECT_THROW(group.next(), CancellationError);
  EXPECT_EQ(group.next(), std::nullopt);

  // A child spawned into a cancelled group is not called.
  bool called = false;
  group.spawn([&called] {
    called = true;
    return 3;
  });
  EXPECT_THROW(group.next(), CancellationError);
  EXPECT_FALSE(called);
}

// The destructor cancels and waits: children touching state the owner frees right after the
// group ends must be finished by then (ASan reports it otherwise). Children still queued are
// not called at all.
TEST(TaskGroupTest, DestructorWaitsForChildrenBeforeTheirStateIsFreed) {
  WorkerPool pool(2);
  auto touched = std::make_unique<std::vector<int>>(4, 0);
  std::latch running(2);
  {
    TaskGroup<void> group({}, pool);
    for (std::size_t i = 0; i < 4; ++i) {
      group.spawn([&running, &v = *touched, i](std::stop_token stop) {
        running.count_down();
        sleepFor(1h, stop);
        for (int k = 0; k < 1000; ++k) v[i]++;  // work after the wake-up
      });
    }
    running.wait();
  }
  int finished = 0;
  int notCalled = 0;
  for (int t : *touched) {
    if (t == 1000) ++finished;
    if (t == 0) ++notCalled;
  }
  touched.reset();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(notCalled, 2);
}

}  // namespace
}  // namespace vantorel
