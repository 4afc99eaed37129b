#include "platform/lm/kernels/kernel_pool.h"

#include <algorithm>
#include <climits>
#include <fstream>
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

void KernelPool::drain(std::uint32_t generation) {
  // The ticket first: the job's fields read after it are those of its generation or of a
  // later one, and a claim in a later generation's fields fails on the ticket.
  std::uint64_t t = ticket_.load(std::memory_order_acquire);
  if (static_cast<std::uint32_t>(t >> 32) != generation) return;
  const int tasks = tasks_.load(std::memory_order_acquire);
  const Task task = task_.load(std::memory_order_acquire);
  void* const context = context_.load(std::memory_order_acquire);
  while (static_cast<std::uint32_t>(t >> 32) == generation &&
         (t & 0xffffffffu) < static_cast<std::uint32_t>(tasks)) {
    if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) continue;
    insideTask = true;
    task(context, static_cast<int>(t & 0xffffffffu));
    insideTask = false;
    // Sequentially consistent with the caller's callerAsleep_: either it sees the count or
    // this thread sees it asleep.
    if (finished_.fetch_add(1) + 1 == static_cast<std::uint32_t>(tasks) && callerAsleep_.load()) {
      wake(finished_, 1);
    }
    t = ticket_.load(std::memory_order_acquire);
  }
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
    drain(seen);
  }
}

void KernelPool::runErased(int tasks, Task task, void* context) {
  if (tasks <= 0) return;
  if (workers_.empty() || tasks == 1 || insideTask) {
    for (int i = 0; i < tasks; ++i) task(context, i);
    return;
  }
  std::lock_guard caller(callers_);
  finished_.store(0, std::memory_order_relaxed);
  tasks_.store(tasks, std::memory_order_relaxed);
  task_.store(task, std::memory_order_relaxed);
  context_.store(context, std::memory_order_relaxed);
  const std::uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  ticket_.store(static_cast<std::uint64_t>(generation) << 32, std::memory_order_release);
  generation_.store(generation);
  if (sleeping_.load() > 0) wake(generation_, std::min(tasks - 1, static_cast<int>(workers_.size())));
  drain(generation);
  const auto all = [&] { return finished_.load(std::memory_order_acquire) == static_cast<std::uint32_t>(tasks); };
  if (!spinUntil(all, spin_.caller)) {
    callerAsleep_.store(1);
    for (std::uint32_t f; (f = finished_.load()) < static_cast<std::uint32_t>(tasks);) sleepWhile(finished_, f);
    callerAsleep_.store(0, std::memory_order_relaxed);
  }
  // Closed: no claim in this generation can succeed any more, whatever a late worker read.
  ticket_.store((static_cast<std::uint64_t>(generation) << 32) | 0xffffffffu, std::memory_order_release);
}

}  // namespace vantorel::lm::kernels
