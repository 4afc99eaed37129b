#include "catalogkit/pipeline/batch_admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::catalogkit {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool eventually(F done, std::chrono::milliseconds bound = 5s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Named requests on their own threads against one scheduler; each launch returns once the
// request is either admitted or parked, so every step of a script sees a settled state.
class Admissions {
 public:
  Admissions(std::int64_t maxCount, double maxDuration)
      : owned_(std::make_unique<BatchScheduler>(maxCount, maxDuration)), scheduler(*owned_) {}
  // Releases what runs until every request has passed; a request still parked after that is
  // a lost admission: reported, and its thread and the scheduler are left behind, not joined.
  ~Admissions() {
    const bool drained = eventually([&] {
      for (auto& [name, request] : requests_) {
        if (request->admitted.load() && !request->released) release(name);
      }
      for (auto& [name, request] : requests_) {
        if (!request->admitted.load()) return false;
      }
      return true;
    });
    for (auto& [name, request] : requests_) {
      if (!request->admitted.load()) {
        ADD_FAILURE() << name << " was never admitted";
        request->thread.detach();
      } else if (request->thread.joinable()) {
        request->thread.join();
      }
    }
    if (!drained) {
      (void)owned_.release();
      for (auto& [name, request] : requests_) (void)request.release();
    }
  }

  void launch(const std::string& name, bool large, double weight) {
    auto request = std::make_unique<Request>();
    request->large = large;
    request->weight = weight;
    const BatchScheduler::State before = scheduler.state();
    Request* r = request.get();
    r->thread = std::thread([this, r] {
      if (r->large) scheduler.acquireLarge(); else scheduler.acquireSmall(r->weight);
      r->admitted = true;
    });
    requests_[name] = std::move(request);
    ASSERT_TRUE(eventually([&] {
      const BatchScheduler::State now = scheduler.state();
      return r->admitted.load() ||
             (large ? now.largeWaiting > before.largeWaiting : now.smallWaiting > before.smallWaiting);
    }));
  }

  void release(const std::string& name) {
    Request& r = *requests_.at(name);
    ASSERT_TRUE(r.admitted.load()) << name << " released before it was admitted";
    if (r.large) scheduler.releaseLarge(); else scheduler.releaseSmall(r.weight);
    r.released = true;
  }

  // The requests admitted and not released, once the state has settled.
  std::set<std::string> running(const std::set<std::string>& expected) {
    eventually([&] { return runningNow() == expected; }, 2s);
    return runningNow();
  }

 private:
  std::unique_ptr<BatchScheduler> owned_;

 public:
  BatchScheduler& scheduler;

 private:
  struct Request {
    bool large = false;
    double weight = 0;
    std::atomic<bool> admitted{false};
    bool released = false;
    std::thread thread;
  };
  std::set<std::string> runningNow() const {
    std::set<std::string> names;
    for (const auto& [name, request] : requests_) {
      if (request->admitted.load() && !request->released) names.insert(name);
    }
    return names;
  }
  std::map<std::string, std::unique_ptr<Request>> requests_;
};

struct Step {
  enum Op { small, large, release } op;
  std::string name;
  double weight = 0;
  std::set<std::string> runningAfter;
};

struct Script {
  const char* title;
  std::int64_t maxCount;
  double maxDuration;
  std::vector<Step> steps;
};

TEST(BatchSchedulerTest, AdmissionScripts) {
  const Script scripts[] = {
      {"count bound: the third of three 120 s clips waits for a release", 2, 300,
       {{Step::small, "a", 120, {"a"}},
        {Step::small, "b", 120, {"a", "b"}},
        {Step::small, "c", 120, {"a", "b"}},
        {Step::release, "a", 0, {"b", "c"}}}},
      {"first fit: a light request passes a heavy parked one", 4, 300,
       {{Step::small, "a", 200, {"a"}},
        {Step::small, "b", 150, {"a"}},
        {Step::small, "c", 90, {"a", "c"}},
        {Step::release, "c", 0, {"a"}},
        {Step::release, "a", 0, {"b"}}}},
      {"a weight of 10,000 counts as the whole budget", 4, 300,
       {{Step::small, "a", 10, {"a"}},
        {Step::small, "b", 10000, {"a"}},
        {Step::release, "a", 0, {"b"}},
        {Step::small, "c", 0, {"b"}}}},
      // These adds and subtracts leave 1.4e-14 in the sum: enough to shut out a clip that
      // weighs the whole budget (a clip at the threshold, with the target raised to it).
      {"rounding left by drained clips does not shut out a full-budget clip", 4, 120,
       {{Step::small, "a", 34.1, {"a"}},
        {Step::small, "b", 19.3, {"a", "b"}},
        {Step::small, "c", 29.8, {"a", "b", "c"}},
        {Step::small, "d", 16.2, {"a", "b", "c", "d"}},
        {Step::release, "a", 0, {"b", "c", "d"}},
        {Step::release, "c", 0, {"b", "d"}},
        {Step::release, "d", 0, {"b"}},
        {Step::release, "b", 0, {}},
        {Step::small, "e", 120, {"e"}}}},
      {"sums over the limit by rounding alone are admitted", 4, 0.3,
       {{Step::small, "a", 0.1, {"a"}}, {Step::small, "b", 0.2, {"a", "b"}}}},
      {"a parked large clip holds back small ones and goes when they drain", 4, 300,
       {{Step::small, "a", 10, {"a"}},
        {Step::small, "b", 10, {"a", "b"}},
        {Step::large, "L", 0, {"a", "b"}},
        {Step::small, "c", 10, {"a", "b"}},
        {Step::release, "a", 0, {"b"}},
        {Step::release, "b", 0, {"L"}},
        {Step::release, "L", 0, {"c"}}}},
      {"two large clips: one wake-up pass admits only the first waiter", 4, 300,
       {{Step::large, "L1", 0, {"L1"}},
        {Step::small, "a", 10, {"L1"}},
        {Step::large, "L2", 0, {"L1"}},
        {Step::large, "L3", 0, {"L1"}},
        {Step::release, "L1", 0, {"L2"}},
        {Step::release, "L2", 0, {"L3"}},
        {Step::release, "L3", 0, {"a"}}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.title);
    Admissions admissions(script.maxCount, script.maxDuration);
    for (const Step& step : script.steps) {
      SCOPED_TRACE(step.name);
      if (step.op == Step::release) {
        admissions.release(step.name);
      } else {
        admissions.launch(step.name, step.op == Step::large, step.weight);
      }
      EXPECT_EQ(admissions.running(step.runningAfter), step.runningAfter);
    }
  }
}

TEST(BatchSchedulerTest, ClampedWeights) {
  BatchScheduler scheduler(2, 300);
  const std::pair<double, double> rows[] = {
      {0, 0.1}, {-5, 0.1}, {std::nan(""), 0.1}, {0.05, 0.1}, {42, 42}, {300, 300}, {10000, 300},
      {std::numeric_limits<double>::infinity(), 300},
  };
  for (const auto& [given, expected] : rows) {
    EXPECT_EQ(scheduler.clampedWeight(given), expected) << given;
  }
}

TEST(BatchSchedulerTest, SurplusReleasesNeverDriveCountersBelowZero) {
  BatchScheduler scheduler(2, 300);
  scheduler.releaseSmall(50);
  scheduler.releaseLarge();
  BatchScheduler::State state = scheduler.state();
  EXPECT_EQ(state.smallCount, 0);
  EXPECT_EQ(state.smallDuration, 0);
  EXPECT_FALSE(state.largeActive);

  scheduler.acquireSmall(10);
  scheduler.releaseSmall(200);  // more weight back than was taken: floors at 0
  state = scheduler.state();
  EXPECT_EQ(state.smallCount, 0);
  EXPECT_EQ(state.smallDuration, 0);
  scheduler.acquireSmall(0);  // counts as 0.1
  EXPECT_DOUBLE_EQ(scheduler.state().smallDuration, 0.1);
}

TEST(BatchSchedulerTest, SlotsReleaseOnEveryExit) {
  BatchScheduler scheduler(2, 300);
  try {
    BatchScheduler::Slot slot(scheduler, BatchScheduler::Slot::Kind::small, 100);
    EXPECT_EQ(scheduler.state().smallCount, 1);
    throw std::runtime_error("clip failed");
  } catch (const std::runtime_error&) {
  }
  {
    BatchScheduler::Slot slot(scheduler, BatchScheduler::Slot::Kind::large);
    EXPECT_TRUE(scheduler.state().largeActive);
    slot.release();
    EXPECT_FALSE(scheduler.state().largeActive);
    slot.acquire();  // taken again, as after a pause
    EXPECT_TRUE(scheduler.state().largeActive);
    slot.release();
  }  // an early release is not repeated
  const BatchScheduler::State state = scheduler.state();
  EXPECT_EQ(state.smallCount, 0);
  EXPECT_EQ(state.smallDuration, 0);
  EXPECT_FALSE(state.largeActive);
}

TEST(AsyncSemaphoreTest, ThreePermitsFiveAcquirersAndReleasesInArrivalOrder) {
  AsyncSemaphore semaphore(3);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      semaphore.acquire();
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // One at a time, so that arrival order is known.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return i < 3 ? order.size() == static_cast<std::size_t>(i + 1)
                   : semaphore.waiting() == static_cast<std::size_t>(i - 2);
    }));
  }
  EXPECT_EQ(semaphore.waiting(), 2u);
  EXPECT_EQ(semaphore.permits(), 0);
  semaphore.release();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return order.size() == 4;
  }));
  semaphore.release();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(semaphore.permits(), 0);  // each release went to a waiter
  semaphore.release();
  EXPECT_EQ(semaphore.permits(), 1);
}

// Random small and large requests from many threads; while admitted, each checks the
// scheduler's invariants and its own view of who runs beside it. At the end every request was
// admitted exactly once and nothing is left.
TEST(BatchSchedulerTest, RandomisedStressKeepsTheInvariants) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  BatchScheduler scheduler(3, 100);
  AsyncSemaphore semaphore(3);
  std::atomic<int> smallRunning{0}, largeRunning{0}, admitted{0}, violations{0}, preparing{0};
  constexpr int kThreads = 8, kRequests = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(seed + static_cast<unsigned>(t));
      for (int i = 0; i < kRequests; ++i) {
        const bool large = random() % 5 == 0;
        const double weight = static_cast<double>(random() % 140) - 10;  // some below 0, some above the budget
        auto check = [&] {
          const BatchScheduler::State s = scheduler.state();
          if (s.largeActive && s.smallCount != 0) ++violations;
          if (s.smallCount > 3 || s.smallDuration > 100 + BatchScheduler::kTolerance) ++violations;
          if (largeRunning.load() > 1 || (largeRunning.load() == 1 && smallRunning.load() != 0)) ++violations;
        };
        {
          AsyncSemaphore::Permit permit = semaphore.permit();
          if (++preparing > 3) ++violations;
          --preparing;
        }
        if (large) {
          BatchScheduler::Slot slot(scheduler, BatchScheduler::Slot::Kind::large);
          ++largeRunning;
          ++admitted;
          check();
          if (random() % 4 == 0) std::this_thread::yield();
          --largeRunning;
        } else {
          BatchScheduler::Slot slot(scheduler, BatchScheduler::Slot::Kind::small, weight);
          ++smallRunning;
          ++admitted;
          check();
          if (random() % 4 == 0) std::this_thread::yield();
          --smallRunning;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(admitted.load(), kThreads * kRequests);
  const BatchScheduler::State end = scheduler.state();
  EXPECT_EQ(end.smallCount, 0);
  EXPECT_EQ(end.smallDuration, 0);
  EXPECT_FALSE(end.largeActive);
  EXPECT_EQ(end.smallWaiting, 0u);
  EXPECT_EQ(end.largeWaiting, 0u);
  EXPECT_EQ(semaphore.permits(), 3);
  EXPECT_EQ(semaphore.waiting(), 0u);
}

}  // namespace
}  // namespace vantorel::catalogkit
