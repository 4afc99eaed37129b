#include "platform/concurrency/sleep.h"

#include <condition_variable>
#include <mutex>

#include "platform/concurrency/main_executor.h"

namespace vantorel {

bool sleepFor(std::chrono::steady_clock::duration duration, const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  detail::assertMayBlock();
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing else notifies `wake`: it returns at the deadline or on the stop request.
  wake.wait_until(lock, stop, std::chrono::steady_clock::now() + duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace vantorel
