#include "platform/concurrency/counting_semaphore.h"

#include <cassert>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel {

CountingSemaphore::CountingSemaphore(std::ptrdiff_t permits) : permits_(permits) {
  assert(permits >= 0);
}

void CountingSemaphore::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (permits_ == 0) {
    detail::assertMayBlock();
    // A woken waiter checks for a permit before the stop request, so a permit released to
    // it is never lost to a cancellation.
    if (!released_.wait(lock, stop, [this] { return permits_ > 0; })) throw CancellationError();
  }
  --permits_;
}

bool CountingSemaphore::tryAcquire() {
  std::lock_guard lock(mutex_);
  if (permits_ == 0) return false;
  --permits_;
  return true;
}

void CountingSemaphore::release(std::ptrdiff_t count) {
  assert(count > 0);
  std::lock_guard lock(mutex_);
  permits_ += count;
  if (count == 1) {
    released_.notify_one();
  } else {
    released_.notify_all();
  }
}

std::ptrdiff_t CountingSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

}  // namespace vantorel
