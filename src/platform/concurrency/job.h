#pragma once

#include <atomic>

namespace vantorel::detail {

// One unit of pool work. Whoever claims it first runs it: a pool worker, or a pool worker that
// is about to wait for its outcome. Running a not-yet-started job on a waiting worker keeps
// nested waits (pool work waiting for pool work) from starving the pool. Other threads only
// wait: running work inline there could block on something the waiter itself does next.
class Job {
 public:
  virtual ~Job() = default;

  // True for exactly one caller.
  bool tryClaim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }

  // Runs the work and records its outcome; never throws. Only the claimer calls it, once.
  virtual void run() noexcept = 0;

 private:
  std::atomic<bool> claimed_{false};
};

// Whether the calling thread is a worker of some WorkerPool.
bool isPoolWorkerThread();

}  // namespace vantorel::detail
