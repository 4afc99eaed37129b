#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel::lm::kernels {

// How long a thread of the pool spins before it sleeps: a worker waiting for the next job, and
// a caller waiting for the tasks other threads have claimed. Spinning catches the next job
// between the layers of one token without a wake-up; sleeping leaves the core to others when
// the machine is busy (a worker that is not running then only holds up its current task).
struct PoolSpin {
  std::chrono::microseconds worker{20};
  std::chrono::microseconds caller{50};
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

  // Sized to the machine's physical cores.
  static KernelPool& shared();

 private:
  using Task = void (*)(void*, int);
  void runErased(int tasks, Task task, void* context);
  void work();
  // Claims and runs tasks of job `generation` until none is left.
  void drain(std::uint32_t generation);

  const PoolSpin spin_;
  std::vector<std::thread> workers_;
  std::mutex callers_;  // one job at a time

  // Workers sleep on generation_ (a futex word) between jobs; the caller wakes them only when
  // sleeping_ says some are or are about to be asleep.
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<std::uint32_t> sleeping_{0};
  std::atomic<bool> stopping_{false};

  // The job: its generation in the high half of ticket_, the next unclaimed task in the low
  // half. A claim succeeds only for the current generation, so a worker late from an earlier
  // job never runs a task of the next one.
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<Task> task_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<int> tasks_{0};
  // The caller sleeps on finished_ (a futex word) once callerAsleep_ is set; the thread that
  // finishes the last task wakes it.
  std::atomic<std::uint32_t> finished_{0};
  std::atomic<std::uint32_t> callerAsleep_{0};
};

// The number of physical cores (threads sharing a core counted once), at least 1.
int physicalCores();

}  // namespace vantorel::lm::kernels
