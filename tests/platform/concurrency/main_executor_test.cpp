#include "platform/concurrency/main_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/worker_pool.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

TEST(MainExecutorTest, RunsPostedWorkInOrderOnTheDrainingThread) {
  ManualMainExecutor main;
  std::vector<std::string> order;
  main.post([&] {
    EXPECT_TRUE(MainExecutor::isMainThread());
    order.push_back("a");
    main.post([&] { order.push_back("c"); });  // posted while draining: runs after "b"
  });
  main.post([&] { order.push_back("b"); });
  EXPECT_TRUE(order.empty()) << "post never runs work inline";
  EXPECT_FALSE(MainExecutor::isMainThread());
  EXPECT_EQ(main.runPending(), 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(main.pendingCount(), 0u);
}

// The pattern for main-thread code: post the work to the pool, continue on the main thread
// when it is done. The worker needs the main thread halfway (it waits for main to take a
// progress update), so a main thread that blocked for the result would deadlock here.
TEST(MainExecutorTest, WorkOnThePoolContinuesOnMainWithoutBlockingIt) {
  ManualMainExecutor main;
  WorkerPool pool(2);
  std::vector<std::string> events;  // main thread only
  bool done = false;

  main.post([&] {
    events.push_back("start");
    pool.submit([&main, &events] {
          std::latch seen(1);
          main.post([&] {
            events.push_back("progress");
            seen.count_down();
          });
          seen.wait();  // a worker may wait for main; main never waits for a worker
          return 7;
        })
        .onReady(main, [&](Future<int> result) {
          EXPECT_TRUE(MainExecutor::isMainThread());
          events.push_back("result " + std::to_string(result.get()));
          pool.submit([]() -> int { throw std::runtime_error("no space left"); })
              .onReady(main, [&](Future<int> failed) {
                try {
                  failed.get();
                } catch (const std::runtime_error& e) {
                  events.push_back(std::string("error ") + e.what());
                }
                done = true;
              });
        });
  });

  ASSERT_TRUE(main.runUntil([&] { return done; }, 10s));
  EXPECT_EQ(events, (std::vector<std::string>{"start", "progress", "result 7",
                                              "error no space left"}));
}

TEST(MainExecutorTest, OnReadyOfAFinishedFuturePostsAtOnce) {
  ManualMainExecutor main;
  WorkerPool pool(1);
  Future<int> f = pool.submit([] { return 5; });
  f.wait();
  int got = 0;
  std::move(f).onReady(main, [&](Future<int> r) { got = r.get(); });
  EXPECT_EQ(main.pendingCount(), 1u);
  main.runPending();
  EXPECT_EQ(got, 5);
}

#if !defined(NDEBUG)
TEST(MainExecutorDeathTest, BlockingWaitOnTheMainThreadIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WorkerPool pool(1);
        std::latch never(1);
        Future<void> f = pool.submit([&] { never.wait(); });
        MainExecutor::MainThreadScope scope;
        f.get();
      },
      "blocking wait on the main thread");
}
#endif

}  // namespace
}  // namespace vantorel
