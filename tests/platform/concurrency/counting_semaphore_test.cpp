#include "platform/concurrency/counting_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "platform/concurrency/cancellation_error.h"

namespace vantorel {
namespace {

TEST(CountingSemaphoreTest, CountsPermits) {
  CountingSemaphore semaphore(2);
  EXPECT_TRUE(semaphore.tryAcquire());
  semaphore.acquire();
  EXPECT_FALSE(semaphore.tryAcquire());
  semaphore.release(3);
  EXPECT_EQ(semaphore.available(), 3);
  {
    CountingSemaphore::Permit permit(semaphore);
    EXPECT_EQ(semaphore.available(), 2);
  }
  EXPECT_EQ(semaphore.available(), 3);
}

TEST(CountingSemaphoreTest, StoppedWaitThrowsAndTakesNoPermit) {
  CountingSemaphore semaphore(0);
  std::stop_source stop;
  std::latch waiting(1);
  std::jthread waiter([&] {
    waiting.count_down();
    EXPECT_THROW(semaphore.acquire(stop.get_token()), CancellationError);
  });
  waiting.wait();
  stop.request_stop();
  waiter.join();
  semaphore.release();
  EXPECT_EQ(semaphore.available(), 1);
  // A permit that is there wins over a stop request.
  semaphore.acquire(stop.get_token());
  EXPECT_EQ(semaphore.available(), 0);
}

// Workers contend for 3 permits while some of them are cancelled midway: the bound holds, the
// uncancelled work all completes, and no permit is lost (a lost one shows as a hang).
TEST(CountingSemaphoreTest, ContentionWithCancellationLosesNoPermit) {
  constexpr int kPermits = 3;
  constexpr int kThreads = 12;
  constexpr int kRounds = 300;
  CountingSemaphore semaphore(kPermits);
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::atomic<int> completed{0};
  std::atomic<int> cancelled{0};
  std::vector<std::stop_source> stops(kThreads);
  std::latch go(kThreads + 1);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int r = 0; r < kRounds; ++r) {
          try {
            CountingSemaphore::Permit permit(semaphore, stops[static_cast<std::size_t>(t)].get_token());
            const int now = inside.fetch_add(1) + 1;
            int seen = maxInside.load();
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
            }
            inside.fetch_sub(1);
            completed.fetch_add(1);
          } catch (const CancellationError&) {
            cancelled.fetch_add(1);
          }
        }
      });
    }
    go.arrive_and_wait();
    for (int t = 0; t < kThreads; t += 3) stops[static_cast<std::size_t>(t)].request_stop();
  }
  EXPECT_LE(maxInside.load(), kPermits);
  EXPECT_EQ(completed.load() + cancelled.load(), kThreads * kRounds);
  EXPECT_GE(completed.load(), (kThreads - kThreads / 3) * kRounds);
  EXPECT_EQ(semaphore.available(), kPermits);
}

}  // namespace
}  // namespace vantorel
