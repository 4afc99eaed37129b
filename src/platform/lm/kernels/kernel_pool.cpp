#include "platform/lm/kernels/kernel_pool.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include <sched.h>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantorel::lm::kernels {
namespace {

thread_local bool insideTask = false;

using Clock = std::chrono::steady_clock;

void relax() {
#if defined(__x86_64__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until done() or the budget is spent; whether done() held.
template <class Done>
bool spinUntil(Done done, std::chrono::microseconds budget) {
  if (done()) return true;
  if (budget.count() <= 0) return false;
  const auto until = Clock::now() + budget;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      relax();
      if (done()) return true;
    }
    if (Clock::now() >= until) return done();
  }
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `value` (it may also return early; callers check again).
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
  word.wait(value);
#endif
}

void wake(std::atomic<std::uint32_t>& word, int count) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
#else
  if (count == 1) {
    word.notify_one();
  } else {
    word.notify_all();
  }
#endif
}

}  // namespace

int physicalCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  std::set<std::pair<std::string, std::string>> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::ifstream package(base + "physical_package_id"), core(base + "core_id");
    std::string p, c;
    if (!(package >> p) || !(core >> c)) return std::max(1, CPU_COUNT(&allowed));
    cores.emplace(p, c);
  }
  return cores.empty() ? 1 : static_cast<int>(cores.size());
}

struct KernelPool::Job {
  int tasks = 0;
  // run(): the caller's body, on its stack; every claimed task returns before the caller does.
  Task task = nullptr;
  void* context = nullptr;
  // runReplicable(): each task's progress, 0 not started, 1 running, 2 committed, and when its
  // first run started, in nanoseconds from the job's start.
  std::shared_ptr<Replicable> replicable;
  std::unique_ptr<std::atomic<std::uint8_t>[]> states;
  std::unique_ptr<std::atomic<std::int64_t>[]> starts;
  Clock::time_point start = Clock::now();
  std::atomic<int> next{0};
  // Tasks that have returned (run) or committed (replicable); the caller sleeps on it (a futex
  // word) once callerAsleep is set, and the thread that finishes the last task wakes it.
  std::atomic<std::uint32_t> finished{0};
  std::atomic<std::uint32_t> callerAsleep{0};

  std::int64_t sinceStart() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  }
  void finishOne() {
    // Sequentially consistent with the caller's callerAsleep: either it sees the count or this
    // thread sees it asleep.
    if (finished.fetch_add(1) + 1 == static_cast<std::uint32_t>(tasks) && callerAsleep.load()) wake(finished, 1);
  }
  // One run of replicable task i; `rescue` for the caller's second run of a claimed task.
  void runReplica(int i, bool rescue) {
    std::atomic<std::uint8_t>& state = states[i];
    if (!rescue) {
      starts[i].store(sinceStart(), std::memory_order_relaxed);
      std::uint8_t unstarted = 0;
      // Already committed by the caller's run: nothing left to do.
      if (!state.compare_exchange_strong(unstarted, 1, std::memory_order_acq_rel)) return;
    }
    insideTask = true;
    replicable->compute(i);
    insideTask = false;
    if (state.exchange(2, std::memory_order_acq_rel) == 2) return;  // the other run was first
    replicable->commit(i);
    finishOne();
  }
  // Claims and runs tasks until none is left; how many this thread ran.
  int drain() {
    int ran = 0;
    for (int i; (i = next.fetch_add(1, std::memory_order_acq_rel)) < tasks; ++ran) {
      if (replicable) {
        runReplica(i, false);
        continue;
      }
      insideTask = true;
      task(context, i);
      insideTask = false;
      finishOne();
    }
    return ran;
  }
  bool done() const { return finished.load(std::memory_order_acquire) == static_cast<std::uint32_t>(tasks); }
  void sleepUntilDone() {
    callerAsleep.store(1);
    for (std::uint32_t f; (f = finished.load()) < static_cast<std::uint32_t>(tasks);) sleepWhile(finished, f);
    callerAsleep.store(0, std::memory_order_relaxed);
  }
};

KernelPool::KernelPool(int threads, PoolSpin spin) : spin_(spin) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

KernelPool::~KernelPool() {
  stopping_.store(true);
  generation_.fetch_add(1);
  wake(generation_, INT_MAX);
  for (auto& w : workers_) w.join();
}

KernelPool& KernelPool::shared() {
  static KernelPool pool(physicalCores());
  return pool;
}

void KernelPool::work() {
  std::uint32_t seen = 0;
  for (;;) {
    const auto fresh = [&] { return generation_.load(std::memory_order_acquire) != seen; };
    if (!spinUntil(fresh, spin_.worker)) {
      // Sequentially consistent with the caller's publication: either it sees this thread in
      // sleeping_ and wakes it, or this thread sees the new generation and does not sleep.
      sleeping_.fetch_add(1);
      while (generation_.load() == seen) sleepWhile(generation_, seen);
      sleeping_.fetch_sub(1);
    }
    // The generation before stopping_: the destructor sets stopping_ before its last
    // generation, so a thread that read that generation also sees stopping_.
    seen = generation_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    // The job stored before the generation: this one's or a later one's.
    if (const std::shared_ptr<Job> job = currentJob()) job->drain();
  }
}

// Holds the pool's job lock for its lifetime.
class KernelPool::JobLock {
 public:
  explicit JobLock(std::atomic<bool>& locked) : locked_(locked) {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) relax();
    }
  }
  ~JobLock() { locked_.store(false, std::memory_order_release); }
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;

 private:
  std::atomic<bool>& locked_;
};

std::shared_ptr<KernelPool::Job> KernelPool::currentJob() {
  JobLock lock(jobLocked_);
  return job_;
}

void KernelPool::setJob(std::shared_ptr<Job> job) {
  {
    JobLock lock(jobLocked_);
    job_.swap(job);
  }
  // The previous job (and what its tasks read) is released here, outside the lock.
}

void KernelPool::publish(const std::shared_ptr<Job>& job) {
  setJob(job);
  generation_.fetch_add(1);
  if (sleeping_.load() > 0) wake(generation_, std::min(job->tasks - 1, static_cast<int>(workers_.size())));
}

void KernelPool::runErased(int tasks, Task task, void* context) {
  if (tasks <= 0) return;
  if (workers_.empty() || tasks == 1 || insideTask) {
    for (int i = 0; i < tasks; ++i) task(context, i);
    return;
  }
  std::lock_guard caller(callers_);
  auto job = std::make_shared<Job>();
  job->tasks = tasks;
  job->task = task;
  job->context = context;
  publish(job);
  job->drain();
  if (!spinUntil([&] { return job->done(); }, spin_.caller)) job->sleepUntilDone();
  setJob(nullptr);
}

void KernelPool::runReplicable(int tasks, std::shared_ptr<Replicable> work) {
  if (tasks <= 0) return;
  if (workers_.empty() || tasks == 1 || insideTask) {
    for (int i = 0; i < tasks; ++i) {
      work->compute(i);
      work->commit(i);
    }
    return;
  }
  // Once the caller has no task left to claim, a task still running is run again when it has
  // run this many times the caller's own mean task time (or, where the caller ran none, this
  // long): a task's time varies little, so a run that far behind is one whose thread is not
  // running.
  constexpr std::int64_t kSlowerThanMean = 4;
  constexpr std::int64_t kLeastGraceNs = 20'000, kGraceWithoutMeanNs = 2'000'000;
  std::lock_guard caller(callers_);
  auto job = std::make_shared<Job>();
  job->tasks = tasks;
  job->replicable = std::move(work);
  job->states = std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(tasks));
  job->starts = std::make_unique<std::atomic<std::int64_t>[]>(static_cast<std::size_t>(tasks));
  publish(job);
  const int ran = job->drain();
  const std::int64_t grace =
      ran == 0 ? kGraceWithoutMeanNs : std::max(kLeastGraceNs, job->sinceStart() * kSlowerThanMean / ran);
  std::vector<char> rescued(static_cast<std::size_t>(tasks));
  for (;;) {
    // The tasks' states are written by every thread: scanned only when one may be due, and
    // the job's count polled in between.
    std::int64_t due = std::numeric_limits<std::int64_t>::max();  // of the next task not due yet
    for (int i = 0; i < tasks && !job->done(); ++i) {
      if (rescued[i]) continue;
      const std::uint8_t state = job->states[i].load(std::memory_order_acquire);
      if (state == 2) continue;
      // Not started: claimed (every task is, by now) by a thread stopped before it began.
      const std::int64_t began = state == 1 ? job->starts[i].load(std::memory_order_relaxed) : 0;
      if (job->sinceStart() - began < grace) {
        due = std::min(due, began + grace);
        continue;
      }
      rescued[i] = 1;
      job->runReplica(i, true);
    }
    if (due == std::numeric_limits<std::int64_t>::max()) break;
    while (!job->done() && job->sinceStart() < due) {
      for (int i = 0; i < 32 && !job->done(); ++i) relax();
    }
    if (job->done()) break;
  }
  // Every task left is one the caller has run: its commit, by whichever run was first, is
  // at most a copy away.
  if (!spinUntil([&] { return job->done(); }, spin_.caller)) job->sleepUntilDone();
  // What the tasks read (the weights, among others) is released with the last run's hold.
  setJob(nullptr);
}

}  // namespace vantorel::lm::kernels
