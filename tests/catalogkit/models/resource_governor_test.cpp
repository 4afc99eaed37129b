#include "catalogkit/models/resource_governor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantorel::catalogkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kActive = 2'147'483'648;
constexpr std::int64_t kIdle = 67'108'864;

// Records the governor's calls to MLX; lets a test wait for the idle transition's clear.
class FakeMlx {
 public:
  struct Event {
    std::int64_t limit;  // -1: a clear
    Clock::time_point at;
  };

  std::unique_ptr<MLXResourceGovernor> governor(double graceSeconds) {
    MLXResourceGovernor::Policy policy;
    policy.releaseGraceSeconds = graceSeconds;
    return std::make_unique<MLXResourceGovernor>(
        policy, [this](std::int64_t b) { record(b); }, [this] { record(-1); });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::int64_t> limits() const {
    std::vector<std::int64_t> out;
    for (const auto& e : events()) out.push_back(e.limit);
    return out;
  }
  bool waitForClears(int count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return clears_ >= count; });
  }
  int clears() const {
    std::lock_guard lock(mutex_);
    return clears_;
  }

 private:
  void record(std::int64_t value) {
    std::lock_guard lock(mutex_);
    events_.push_back({value, Clock::now()});
    if (value == -1) ++clears_;
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  int clears_ = 0;
};

TEST(ResourceGovernorTest, LeaseThenGraceThenIdle) {
  FakeMlx mlx;
  auto governor = mlx.governor(0.1);
  EXPECT_FALSE(governor->leasedOrGrace());
  const auto token = governor->acquire({"A"});
  EXPECT_TRUE(governor->leasedOrGrace());
  EXPECT_EQ(governor->protectedModels(), std::set<std::string>{"A"});
  const auto released = Clock::now();
  governor->release(token);
  // Grace: nothing changes yet.
  EXPECT_TRUE(governor->leasedOrGrace());
  EXPECT_EQ(governor->protectedModels(), std::set<std::string>{"A"});
  governor->clearIfIdle();
  EXPECT_EQ(mlx.clears(), 0) << "no clear during the grace period";

  ASSERT_TRUE(mlx.waitForClears(1));
  const auto events = mlx.events();
  EXPECT_EQ(mlx.limits(), (std::vector<std::int64_t>{kActive, kIdle, -1}));
  EXPECT_GE(events[1].at - released, 100ms);
  EXPECT_FALSE(governor->leasedOrGrace());
  EXPECT_TRUE(governor->protectedModels().empty());

  governor->clearIfIdle();
  EXPECT_EQ(mlx.clears(), 2) << "idle: clearIfIdle clears";
  governor->release(token);  // released twice: nothing happens
  EXPECT_EQ(mlx.limits().size(), 4u);
}

TEST(ResourceGovernorTest, ANewLeaseDuringGraceCancelsTheIdleTransition) {
  FakeMlx mlx;
  auto governor = mlx.governor(0.15);
  governor->release(governor->acquire({"A"}));
  const auto second = governor->acquire({"B"});
  std::this_thread::sleep_for(400ms);  // past the first grace period: nothing may happen
  EXPECT_EQ(mlx.clears(), 0);
  EXPECT_EQ(mlx.limits(), (std::vector<std::int64_t>{kActive, kActive}));
  EXPECT_EQ(governor->protectedModels(), std::set<std::string>{"B"});
  governor->release(second);
  ASSERT_TRUE(mlx.waitForClears(1));
  EXPECT_EQ(mlx.limits(), (std::vector<std::int64_t>{kActive, kActive, kIdle, -1}));
}

TEST(ResourceGovernorTest, ProtectedModelsFollowTheRemainingLeases) {
  FakeMlx mlx;
  auto governor = mlx.governor(10);
  const auto a = governor->acquire({"A"});
  const auto b = governor->acquire({"B", "C"});
  EXPECT_EQ(governor->protectedModels(), (std::set<std::string>{"A", "B", "C"}));
  governor->release(a);
  EXPECT_EQ(governor->protectedModels(), (std::set<std::string>{"B", "C"}));
  governor->release(b);
}

TEST(ResourceGovernorTest, ServiceIdleLimitWaitsForIdleOrAppliesAtOnce) {
  FakeMlx mlx;
  auto governor = mlx.governor(0.05);
  const auto token = governor->acquire({"A"});
  governor->setServiceIdleLimit(33'554'432);
  EXPECT_EQ(mlx.limits(), (std::vector<std::int64_t>{kActive})) << "stored while leased";
  governor->release(token);
  ASSERT_TRUE(mlx.waitForClears(1));
  EXPECT_EQ(mlx.limits(), (std::vector<std::int64_t>{kActive, 33'554'432, -1}));
  governor->setServiceIdleLimit(20'971'520);
  EXPECT_EQ(mlx.limits().back(), 20'971'520) << "applied at once when idle";
  governor->applyActiveLimit();
  EXPECT_EQ(mlx.limits().back(), kActive);
  EXPECT_FALSE(governor->leasedOrGrace()) << "raising the limit changes no state";
}

TEST(ResourceGovernorTest, WithLeaseReleasesWhenTheBodyThrows) {
  FakeMlx mlx;
  auto governor = mlx.governor(0.05);
  EXPECT_EQ(governor->withLease({"A"}, [&] {
    EXPECT_TRUE(governor->leasedOrGrace());
    return 5;
  }),
            5);
  EXPECT_THROW(governor->withLease({"A"}, [&]() -> int { throw std::runtime_error("generation failed"); }),
               std::runtime_error);
  ASSERT_TRUE(mlx.waitForClears(1));
  EXPECT_FALSE(governor->leasedOrGrace());
}

// Leases from many threads at once: flags stay consistent and, once all are gone, exactly one
// idle transition follows.
TEST(ResourceGovernorTest, ConcurrentLeasesEndInOneIdleTransition) {
  FakeMlx mlx;
  auto governor = mlx.governor(0.3);  // longer than any gap between the threads' leases
  constexpr int kThreads = 8;
  std::latch go(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int i = 0; i < 200; ++i) {
          const auto token = governor->acquire({"model-" + std::to_string(t)});
          EXPECT_TRUE(governor->leasedOrGrace());
          EXPECT_TRUE(governor->protectedModels().count("model-" + std::to_string(t)));
          governor->release(token);
        }
      });
    }
  }
  ASSERT_TRUE(mlx.waitForClears(1));
  std::this_thread::sleep_for(150ms);  // no second transition may follow
  EXPECT_EQ(mlx.clears(), 1);
  EXPECT_EQ(mlx.limits().back(), -1);
  EXPECT_FALSE(governor->leasedOrGrace());
}

// A grace period too long for the clock (a caller meaning "never idle") must not wrap around
// into an immediate idle transition.
TEST(ResourceGovernorTest, AnOverlongGraceNeverEndsEarly) {
  for (const double grace : {1e12, std::numeric_limits<double>::infinity()}) {
    FakeMlx mlx;
    auto governor = mlx.governor(grace);
    governor->release(governor->acquire({"A"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(governor->leasedOrGrace()) << grace;
    EXPECT_EQ(mlx.limits(), (std::vector<std::int64_t>{kActive})) << grace;
  }
}

TEST(ResourceGovernorTest, DestroyingDuringGraceSkipsTheIdleTransition) {
  FakeMlx mlx;
  {
    auto governor = mlx.governor(30);
    governor->release(governor->acquire({"A"}));
  }
  EXPECT_EQ(mlx.clears(), 0);
}

}  // namespace
}  // namespace vantorel::catalogkit
