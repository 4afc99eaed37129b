#pragma once

#include <atomic>

namespace vantorel::detail {

// One unit of pool work. Whoever claims it first runs it: a pool worker, or a worker of the same
// pool that is about to wait for its outcome. Running a not-yet-started job on a waiting worker keeps
// nested waits (pool work waiting for pool work) from starving the pool. Other threads only
// wait: running work inline there could block on something the waiter itself does next.
class Job {
 public:
  virtual ~Job() = default;

  // True for exactly one caller.
  bool tryClaim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }

  // The pool it was queued on (set once, before it is queued).
  const void* pool() const { return pool_; }
  void setPool(const void* pool) { pool_ = pool; }

  // Runs the work and records its outcome; never throws. Only the claimer calls it, once.
  virtual void run() noexcept = 0;

 private:
  std::atomic<bool> claimed_{false};
  const void* pool_ = nullptr;
};

// The WorkerPool whose worker the calling thread is; nullptr on other threads. Only a worker
// of the job's own pool runs it inline: a worker of another pool waiting on it starves nothing,
// and running it there would exceed the pool's bound on parallel work.
const void* currentPool();

}  // namespace vantorel::detail
