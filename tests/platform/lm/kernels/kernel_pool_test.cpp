// The kernel pool: every task runs exactly once, callers on several threads take turns, a
// job started from inside a task still finishes, and threads with nothing to do sleep rather
// than take processor time from the threads that have.
#include "platform/lm/kernels/kernel_pool.h"

#include "platform/lm/blas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

using vantorel::lm::kernels::KernelPool;

namespace {

using namespace std::chrono_literals;

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(KernelPool, EveryTaskRunsOnceWhateverTheThreadCount) {
  for (int threads : {1, 2, 8}) {
    KernelPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (int tasks : {0, 1, 3, 1000}) {
      std::vector<std::atomic<int>> runs(tasks);
      pool.run(tasks, [&](int i) { runs[i].fetch_add(1); });
      for (int i = 0; i < tasks; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " threads, task " << i;
    }
  }
}

TEST(KernelPool, CallersOnSeveralThreadsAndNestedJobsFinish) {
  KernelPool pool(4);
  std::atomic<long> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        pool.run(17, [&](int i) {
          total.fetch_add(i);
          if (i == 3) pool.run(5, [&](int j) { total.fetch_add(100 * j); });
        });
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), 4L * 200 * (136 + 1000));
}

// A worker stopped in the middle of its task (descheduled on a busy machine) keeps the caller
// waiting; the caller must not spend that wait spinning on a core the worker needs.
TEST(KernelPool, CallerWaitingForAStalledTaskSleeps) {
  KernelPool pool(2);
  const auto caller = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable started;
  bool workerStarted = false;
  const double cpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = std::chrono::steady_clock::now();
  pool.run(2, [&](int) {
    std::unique_lock lock(m);
    if (std::this_thread::get_id() == caller) {
      // Holds its own task until the worker has claimed the other one.
      started.wait(lock, [&] { return workerStarted; });
      return;
    }
    workerStarted = true;
    started.notify_all();
    lock.unlock();
    std::this_thread::sleep_for(300ms);
  });
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
  const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
  EXPECT_GE(waited.count(), 0.3);
  EXPECT_LT(cpu, 0.03) << "the caller spent " << cpu << " s of processor time waiting " << waited.count() << " s";
}

// A thread held in one task (descheduled, in effect) holds up only that task: the other
// threads, the caller among them, take every other task meanwhile. A split fixed in advance
// would leave the held thread's share waiting.
TEST(KernelPool, AHeldTaskHoldsUpOnlyItself) {
  for (int threads : {2, 8}) {
    KernelPool pool(threads);
    constexpr int kTasks = 200;
    std::atomic<int> others{0};
    std::atomic<bool> sawAllOthers{false};
    pool.run(kTasks, [&](int i) {
      if (i != 0) {
        others.fetch_add(1);
        return;
      }
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (others.load() < kTasks - 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
      sawAllOthers.store(others.load() == kTasks - 1);
    });
    EXPECT_TRUE(sawAllOthers.load()) << threads << " threads: the other tasks waited for the held one";
  }
}

// Task i's result is i * i, computed into the thread's own slot and published by commit. The
// first task a worker (not the caller) takes holds that worker until released, as a thread the
// scheduler has taken away; the caller waits (boundedly) for that hold before its own first
// task, so a worker is held whatever the machine's load.
class HeldTasks final : public vantorel::lm::kernels::Replicable {
 public:
  HeldTasks(int tasks, std::thread::id caller) : out(tasks), commits(tasks), caller_(caller) {}

  void compute(int i) override {
    if (std::this_thread::get_id() == caller_) {
      std::unique_lock lock(m_);
      changed_.wait_for(lock, 10s, [&] { return held_; });
    } else {
      std::unique_lock lock(m_);
      if (!held_) {
        held_ = true;
        heldTask = i;
        changed_.notify_all();
        changed_.wait_for(lock, 30s, [&] { return released_; });
        heldReturned = true;
        changed_.notify_all();
      }
    }
    mine = static_cast<long>(i) * i;
  }
  void commit(int i) override {
    out[i] = mine;
    commits[i].fetch_add(1);
  }
  void release() {
    std::unique_lock lock(m_);
    released_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 30s, [&] { return heldReturned; });
  }
  bool held() {
    std::lock_guard lock(m_);
    return held_ && !released_;
  }

  std::vector<long> out;
  std::vector<std::atomic<int>> commits;
  int heldTask = -1;
  bool heldReturned = false;

 private:
  static thread_local long mine;
  const std::thread::id caller_;
  std::mutex m_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
};
thread_local long HeldTasks::mine = 0;

// A worker held in a task (descheduled, in effect) holds up nothing: the caller runs that task
// again and the job returns while the worker is still held; the held run, once it ends, commits
// nothing.
TEST(KernelPool, AJobOfReplicableTasksCompletesWhileAWorkerIsHeld) {
  for (int threads : {2, 8}) {
    KernelPool pool(threads);
    constexpr int kTasks = 64;
    auto job = std::make_shared<HeldTasks>(kTasks, std::this_thread::get_id());
    pool.runReplicable(kTasks, job);
    EXPECT_TRUE(job->held()) << threads << " threads: the job waited for the held worker";
    for (int i = 0; i < kTasks; ++i) {
      EXPECT_EQ(job->commits[i].load(), 1) << threads << " threads, task " << i;
      EXPECT_EQ(job->out[i], static_cast<long>(i) * i) << threads << " threads, task " << i;
    }
    const int heldTask = job->heldTask;
    ASSERT_GE(heldTask, 0);
    job->release();
    EXPECT_TRUE(job->heldReturned);
    EXPECT_EQ(job->commits[heldTask].load(), 1) << "the held run committed too";
    // The pool goes on with the next job.
    std::atomic<int> ran{0};
    pool.run(100, [&](int) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 100);
  }
}

TEST(KernelPool, ReplicableTasksRunOnceEachOnAnIdleMachineAndInline) {
  struct Counted final : vantorel::lm::kernels::Replicable {
    explicit Counted(int n) : computes(n), commits(n) {}
    void compute(int i) override { computes[i].fetch_add(1); }
    void commit(int i) override { commits[i].fetch_add(1); }
    std::vector<std::atomic<int>> computes, commits;
  };
  for (int threads : {1, 8}) {
    KernelPool pool(threads);
    for (int tasks : {0, 1, 5, 300}) {
      auto job = std::make_shared<Counted>(tasks);
      pool.runReplicable(tasks, job);
      for (int i = 0; i < tasks; ++i) {
        ASSERT_EQ(job->commits[i].load(), 1) << threads << " threads, " << tasks << " tasks, task " << i;
        ASSERT_GE(job->computes[i].load(), 1);
      }
    }
  }
}

TEST(KernelPool, IdleWorkersSleep) {
  // The process's time is measured: OpenBLAS's own threads, which spin for a while after the
  // library loads, are first stopped by the runtime's set-up, as in every process that runs
  // models.
  vantorel::lm::configureBlasThreads();
  KernelPool pool(8);
  std::atomic<int> ran{0};
  pool.run(64, [&](int) { ran.fetch_add(1); });
  ASSERT_EQ(ran.load(), 64);
  const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  std::this_thread::sleep_for(300ms);
  const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
  EXPECT_LT(cpu, 0.05) << "7 idle workers spent " << cpu << " s of processor time in 0.3 s";
}

TEST(KernelPool, SharedPoolHasOneThreadPerPhysicalCore) {
  EXPECT_EQ(KernelPool::shared().threads(), vantorel::lm::kernels::physicalCores());
  EXPECT_GE(vantorel::lm::kernels::physicalCores(), 1);
}

}  // namespace
