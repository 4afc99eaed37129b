#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/concurrency/closure.h"

namespace vantorel {

// The "main thread" of the application: the app gives it the Qt GUI thread (a queued
// invocation per post); tests use ManualMainExecutor and drain it by hand.
//
// Rule: work running on the main thread never blocks waiting for worker work. It posts the
// work to the pool and continues on the main thread through post() (Future::onReady does both).
// The blocking waits of this layer (Future::get, TaskGroup::next, Channel::pull,
// CountingSemaphore::acquire, sleepFor) assert that they are not called on the main thread.
class MainExecutor {
 public:
  virtual ~MainExecutor() = default;

  // Queues `work` to run later on the main thread, after everything posted before it. Safe from
  // any thread; never blocks and never runs `work` inline.
  virtual void post(Closure work) = 0;

  // Whether the calling thread is running main-thread work (inside a MainThreadScope).
  static bool isMainThread();

  // Marks the current thread as the main thread for its lifetime. Executors wrap the running
  // of posted work in one; the app may hold one on the GUI thread for the whole session.
  class MainThreadScope {
   public:
    MainThreadScope();
    ~MainThreadScope();
    MainThreadScope(const MainThreadScope&) = delete;
    MainThreadScope& operator=(const MainThreadScope&) = delete;

   private:
    bool previous_;
  };
};

// A main executor whose queue the owner drains by hand (tests, command-line hosts).
class ManualMainExecutor final : public MainExecutor {
 public:
  void post(Closure work) override;

  // Runs queued work on the calling thread, in posting order, until the queue is empty
  // (including work posted meanwhile). Returns how many closures ran.
  std::size_t runPending();

  // An event loop in miniature: runs queued work and, while `done` is false, sleeps until more
  // is posted, at most until `timeout` has passed. Returns `done()` at the end. The idle wait
  // happens between closures, never inside one.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  std::size_t pendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  // --- guarded by mutex_
  std::deque<Closure> queue_;
};

namespace detail {
// Called by every blocking wait of this layer: blocking the main thread is a programmer error.
void assertMayBlock();
}  // namespace detail

}  // namespace vantorel
