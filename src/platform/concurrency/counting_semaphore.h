#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace vantorel {

// A counting semaphore whose waits honour a std::stop_token. A stopped wait throws
// CancellationError (it never returns without a permit), like every wait of this layer.
// Not fair: a waiter may be overtaken, but a released permit always reaches some waiter.
class CountingSemaphore {
 public:
  explicit CountingSemaphore(std::ptrdiff_t permits);
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  // Takes a permit, waiting for one. Throws CancellationError when `stop` is requested before
  // a permit is there.
  void acquire(std::stop_token stop = {});
  bool tryAcquire();
  void release(std::ptrdiff_t count = 1);
  std::ptrdiff_t available() const;

  // Holds one permit for a scope.
  class Permit {
   public:
    explicit Permit(CountingSemaphore& semaphore, std::stop_token stop = {}) : semaphore_(&semaphore) {
      semaphore.acquire(std::move(stop));
    }
    ~Permit() { semaphore_->release(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

   private:
    CountingSemaphore* semaphore_;
  };

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  // --- guarded by mutex_
  std::ptrdiff_t permits_;
};

}  // namespace vantorel
