#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vantorel::app {

// A counting semaphore whose waiters continue in arrival order: a released permit is handed to
// the oldest waiter, never taken by a newcomer first. Waiting does not hold a thread: acquire
// takes a continuation that runs once the permit is the caller's (at once, on the calling
// thread, when one is free; otherwise on the thread that releases it). Safe from any thread.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  void acquire(std::function<void()> continuation);
  // Gives one permit back: to the oldest waiter when there is one.
  void release();

  std::size_t available() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  // --- guarded by mutex_
  std::size_t available_;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace vantorel::app
