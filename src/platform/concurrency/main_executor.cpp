#include "platform/concurrency/main_executor.h"

#include <cassert>

namespace vantorel {
namespace {
thread_local bool onMainThread = false;
}  // namespace

bool MainExecutor::isMainThread() { return onMainThread; }

MainExecutor::MainThreadScope::MainThreadScope() : previous_(onMainThread) { onMainThread = true; }
MainExecutor::MainThreadScope::~MainThreadScope() { onMainThread = previous_; }

void ManualMainExecutor::post(Closure work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  posted_.notify_all();
}

std::size_t ManualMainExecutor::runPending() {
  MainThreadScope scope;
  std::size_t ran = 0;
  for (;;) {
    Closure next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run outside the lock: the closure may post more work.
    next();
    ++ran;
  }
}

bool ManualMainExecutor::runUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    runPending();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
  }
}

std::size_t ManualMainExecutor::pendingCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

namespace detail {
void assertMayBlock() {
  assert(!MainExecutor::isMainThread() &&
         "a blocking wait on the main thread; post the work and continue with post()");
}
}  // namespace detail

}  // namespace vantorel
