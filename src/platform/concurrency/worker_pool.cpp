#include "platform/concurrency/worker_pool.h"

#include <algorithm>
#include <cassert>

namespace vantorel {
namespace {
thread_local const WorkerPool* workerOf = nullptr;
}  // namespace

const void* detail::currentPool() { return workerOf; }

WorkerPool::WorkerPool(std::size_t threadCount) {
  assert(threadCount > 0);
  threads_.reserve(threadCount);
  for (std::size_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queued_.notify_all();
  }
  for (auto& t : threads_) t.join();
}

WorkerPool& WorkerPool::shared() {
  // Deliberately leaked: see the declaration.
  static WorkerPool* pool =
      new WorkerPool(std::max<std::size_t>(4, std::thread::hardware_concurrency()));
  return *pool;
}

void WorkerPool::enqueue(std::shared_ptr<detail::Job> job) {
  job->setPool(this);
  std::lock_guard lock(mutex_);
  assert(!stopping_ && "work submitted to a pool that is being destroyed");
  queue_.push_back(std::move(job));
  queued_.notify_one();
}

void WorkerPool::workerLoop() {
  workerOf = this;
  for (;;) {
    std::shared_ptr<detail::Job> job;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // A waiter may have claimed it already and run it on its own thread.
    if (job->tryClaim()) job->run();
  }
}

}  // namespace vantorel
