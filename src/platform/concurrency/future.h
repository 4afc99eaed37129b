#pragma once

#include <cassert>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/closure.h"
#include "platform/concurrency/job.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel {

template <typename T>
class Future;

namespace detail {

template <typename T>
using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// What a task and its Future share. The stop source is the task's own cancellation.
template <typename T>
struct FutureState {
  std::stop_source stop;

  std::mutex mutex;
  std::condition_variable_any readyChanged;
  // --- guarded by mutex
  bool ready = false;
  std::optional<StoredValue<T>> value;
  std::exception_ptr error;
  Closure continuation;  // runs once, on the completing thread, after `ready` is set

  template <typename Fill>
  void complete(Fill&& fill) noexcept {
    Closure then;
    {
      std::lock_guard lock(mutex);
      fill(*this);
      ready = true;
      then = std::move(continuation);
      readyChanged.notify_all();
    }
    if (then) then();
  }
};

}  // namespace detail

// The outcome of work submitted to a WorkerPool. Move-only; get() once. The task's error is
// kept and rethrown from get(). A worker of the task's pool waiting for it before any worker
// started it runs it itself.
template <typename T>
class Future {
 public:
  Future() = default;
  Future(std::shared_ptr<detail::FutureState<T>> state, std::shared_ptr<detail::Job> job)
      : state_(std::move(state)), job_(std::move(job)) {}

  Future(Future&&) noexcept = default;
  Future& operator=(Future&&) noexcept = default;

  bool valid() const { return state_ != nullptr; }

  bool isReady() const {
    std::lock_guard lock(state_->mutex);
    return state_->ready;
  }

  // Asks the task to stop: its std::stop_token is requested. The task decides how soon.
  void cancel() { state_->stop.request_stop(); }

  // Waits for the outcome; returns the value or rethrows the task's error. When `stop` is
  // requested first, throws CancellationError and leaves the task running (cancel() stops it).
  T get(std::stop_token stop = {}) {
    assert(valid() && "get() on an empty Future");
    wait(stop);
    auto state = std::move(state_);
    job_.reset();
    std::unique_lock lock(state->mutex);
    // Moved out, not copied: the worker may drop the state last, and the error object must
    // then not be freed on its thread while this one still reads it.
    if (std::exception_ptr error = std::move(state->error)) {
      lock.unlock();
      std::rethrow_exception(std::move(error));
    }
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
  }

  // Waits until the outcome is there; throws CancellationError when `stop` is requested first.
  void wait(std::stop_token stop = {}) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->ready) return;
    }
    detail::assertMayBlock();
    if (job_ && job_->pool() == detail::currentPool() && job_->tryClaim()) job_->run();
    std::unique_lock lock(state_->mutex);
    if (!state_->readyChanged.wait(lock, stop, [this] { return state_->ready; })) {
      throw CancellationError();
    }
  }

  // Hands this future, once ready, to `handler` on `executor`'s thread: the way the main
  // thread continues after pool work without waiting for it. `handler(Future<T>)` calls get(),
  // which then returns at once. Consumes the future; `executor` must outlive the work.
  template <typename Handler>
  void onReady(MainExecutor& executor, Handler handler) && {
    assert(valid() && "onReady() on an empty Future");
    auto state = state_;
    Closure post = [&executor, handler = std::move(handler), self = std::move(*this)]() mutable {
      executor.post([handler = std::move(handler), self = std::move(self)]() mutable {
        handler(std::move(self));
      });
    };
    std::unique_lock lock(state->mutex);
    if (state->ready) {
      lock.unlock();
      post();
    } else {
      state->continuation = std::move(post);
    }
  }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
  std::shared_ptr<detail::Job> job_;
};

}  // namespace vantorel
