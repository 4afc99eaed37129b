#pragma once

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

#include "app/progress/progress_timers.h"

namespace vantorel::app::onboarding {

class DemoScript;

// One run of a demonstration, written as a coroutine over its script's waits. It does nothing
// until a DemoScript starts it; the script owns and frees it.
class DemoRun {
 public:
  struct promise_type {
    DemoRun get_return_object() { return DemoRun(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };

  DemoRun() = default;
  DemoRun(DemoRun&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  DemoRun& operator=(DemoRun&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  DemoRun(const DemoRun&) = delete;
  DemoRun& operator=(const DemoRun&) = delete;
  ~DemoRun() { reset(); }

  bool valid() const { return static_cast<bool>(handle_); }
  bool done() const { return handle_ && handle_.done(); }

 private:
  friend class DemoScript;
  explicit DemoRun(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  void reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }
  std::coroutine_handle<promise_type> handle_;
};

// The one run of a demonstration card at a time. Starting a run cancels the one before: its
// pending wait ends early and it goes on, there and then, to its next check of `cancelled()`,
// which ends it; a cancelled run that waits again is dropped at that wait, so it never changes
// the card after the new run has begun. Waits are single-shot timers of the timer source (the
// animation clock's, which a test steps). Destroying the script drops its run without resuming
// it, and with it the pending timer. GUI thread only.
class DemoScript {
 public:
  explicit DemoScript(std::shared_ptr<TimerSource> timers);
  ~DemoScript();
  DemoScript(const DemoScript&) = delete;
  DemoScript& operator=(const DemoScript&) = delete;

  // Cancels the running run, then runs `run` up to its first wait before returning.
  void start(DemoRun run);
  void cancel();

  // Whether the run that is executing has been cancelled.
  bool cancelled() const { return cancelled_; }
  // Whether a run is waiting to go on.
  bool waiting() const { return static_cast<bool>(waiting_); }

  class Sleep {
   public:
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { script_->suspend(handle, delay_); }
    void await_resume() const noexcept {}

   private:
    friend class DemoScript;
    Sleep(DemoScript* script, std::chrono::milliseconds delay) : script_(script), delay_(delay) {}
    DemoScript* script_;
    std::chrono::milliseconds delay_;
  };
  // `co_await script.sleep(d)`: resumes after `d`, or at once when the run is cancelled.
  Sleep sleep(std::chrono::milliseconds delay) { return Sleep(this, delay); }

  // Scripts alive in the process, for tests that check nothing is left behind.
  static int liveScripts();

 private:
  void suspend(std::coroutine_handle<> handle, std::chrono::milliseconds delay);
  void resume();

  std::shared_ptr<TimerSource> timers_;
  DemoRun run_;
  std::unique_ptr<ProgressTimer> timer_;
  std::coroutine_handle<> waiting_;
  bool cancelled_ = false;
};

}  // namespace vantorel::app::onboarding
