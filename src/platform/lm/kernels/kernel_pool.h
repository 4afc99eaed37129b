#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel::lm::kernels {

// How long a thread of the pool spins before it sleeps: a worker waiting for the next job, and
// a caller waiting for the tasks other threads have claimed. Spinning catches the next job
// between the layers of one token without a wake-up; sleeping leaves the core to others when
// the machine is busy (a worker that is not running then only holds up its current task). A
// decoding step's graph leaves 20 to 200 us between its jobs, and on a virtual machine waking
// the workers costs the caller tens of microseconds each time, so a worker spins that long.
struct PoolSpin {
  std::chrono::microseconds worker{200};
  std::chrono::microseconds caller{50};
};

// A job whose tasks may run more than once: the first run of a task to finish commits it, so a
// task whose thread the scheduler took away is run again by the caller rather than waited for.
// A run that loses is dropped, and may still be computing after the job has returned: the job
// (kept alive by the pool as long as any run holds it) must own whatever its tasks read.
class Replicable {
 public:
  virtual ~Replicable() = default;
  // Computes task i into storage of the calling thread's own; runs concurrently with other
  // runs of the same task.
  virtual void compute(int i) = 0;
  // Publishes what this thread's last compute(i) produced: once per task, by the first run to
  // finish, before the job returns.
  virtual void commit(int i) = 0;
};

// The runtime's own threads for its compute kernels: one per physical core, the calling thread
// included. Its tasks only compute (they never wait on a lock, a file or another task), so a
// job always finishes; callers from several threads take turns.
class KernelPool {
 public:
  explicit KernelPool(int threads, PoolSpin spin = {});
  ~KernelPool();
  KernelPool(const KernelPool&) = delete;
  KernelPool& operator=(const KernelPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs body(i) for every i in [0, tasks) and returns when all have run. Threads claim tasks
  // one at a time, the caller too, so a thread that is descheduled holds up only the task it
  // is on. A call from inside a task runs its tasks on the calling thread.
  template <class F>
  void run(int tasks, F&& body) {
    runErased(tasks, [](void* f, int i) { (*static_cast<F*>(f))(i); }, &body);
  }

  // Runs every task of `job` and returns once each is committed. Claimed as in run(); once none
  // is left to claim, the caller runs again each task that has run several times its own mean
  // task time, so a descheduled thread holds up nothing.
  void runReplicable(int tasks, std::shared_ptr<Replicable> job);

  // Sized to the machine's physical cores.
  static KernelPool& shared();

 private:
  using Task = void (*)(void*, int);
  struct Job;
  void runErased(int tasks, Task task, void* context);
  void publish(const std::shared_ptr<Job>& job);
  void work();

  const PoolSpin spin_;
  std::vector<std::thread> workers_;
  std::mutex callers_;  // one job at a time

  // Workers sleep on generation_ (a futex word) between jobs; the caller wakes them only when
  // sleeping_ says some are or are about to be asleep.
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<std::uint32_t> sleeping_{0};
  std::atomic<bool> stopping_{false};
  // The current job. Each holds its own claim and completion counters, so a worker late from
  // an earlier job finds nothing left in it, and a run of a replicable task that lost keeps
  // its job alive until it returns.
  std::shared_ptr<Job> job_;
  // Held only to copy or replace job_, a few instructions: a spin lock, since a mutex that
  // every worker takes at once puts some to sleep on it.
  std::atomic<bool> jobLocked_{false};
  class JobLock;
  std::shared_ptr<Job> currentJob();
  void setJob(std::shared_ptr<Job> job);
};

// The number of physical cores (threads sharing a core counted once), at least 1.
int physicalCores();

}  // namespace vantorel::lm::kernels
