#include "platform/concurrency/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/channel.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task_group.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, ReturnsValuesAndRethrowsErrorsWhereTheCallerWaits) {
  WorkerPool pool(2);
  Future<int> answer = pool.submit([] { return 42; });
  Future<std::unique_ptr<std::string>> moved =
      pool.submit([] { return std::make_unique<std::string>("only once"); });
  Future<void> failing = pool.submit([] { throw std::invalid_argument("bad frame"); });
  EXPECT_EQ(answer.get(), 42);
  EXPECT_EQ(*moved.get(), "only once");
  try {
    failing.get();
    FAIL() << "the task's error was not rethrown";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad frame");
  }
}

TEST(WorkerPoolTest, SharedPoolIsOneInstanceWithSeveralWorkers) {
  WorkerPool* seen[4] = {};
  {
    std::vector<std::jthread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &WorkerPool::shared(); });
  }
  for (auto* s : seen) EXPECT_EQ(s, &WorkerPool::shared());
  EXPECT_GE(WorkerPool::shared().threadCount(), 4u);
}

TEST(WorkerPoolTest, CancelReachesATaskWaitingInside) {
  WorkerPool pool(1);
  auto channel = std::make_shared<Channel<int>>();
  std::latch waiting(1);
  Future<int> task = pool.submit([&, channel](std::stop_token stop) {
    waiting.count_down();
    return channel->pull(stop).value_or(-1);
  });
  waiting.wait();
  task.cancel();
  EXPECT_THROW(task.get(), CancellationError);
}

TEST(WorkerPoolTest, CallerWaitHonoursItsOwnStopToken) {
  WorkerPool pool(1);
  std::stop_source callerStop;
  std::latch started(1);
  Future<bool> task = pool.submit([&](std::stop_token stop) {
    started.count_down();
    return sleepFor(1h, stop);
  });
  started.wait();
  callerStop.request_stop();
  EXPECT_THROW(task.wait(callerStop.get_token()), CancellationError);
  EXPECT_FALSE(task.isReady()) << "the caller gave up; the task is still running";
  task.cancel();
  EXPECT_FALSE(task.get());
}

// A single worker whose task waits for more pool work: the waiting worker runs the queued
// work itself instead of waiting for a worker that will never come.
TEST(WorkerPoolTest, NestedWaitsDoNotStarveTheOnlyWorker) {
  WorkerPool pool(1);
  Future<int> outer = pool.submit([&pool] {
    Future<int> inner = pool.submit([] { return 20; });
    TaskGroup<int> group({}, pool);
    for (int i = 0; i < 5; ++i) group.spawn([i] { return i; });
    int sum = inner.get();
    while (std::optional<int> v = group.next()) sum += *v;
    return sum;
  });
  EXPECT_EQ(outer.get(), 30);
}

TEST(WorkerPoolTest, DestructorRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(3);
    for (int i = 0; i < 500; ++i) {
      (void)pool.submit([&ran] { ran.fetch_add(1); });
    }
  }
  EXPECT_EQ(ran.load(), 500);
}

}  // namespace
}  // namespace vantorel
