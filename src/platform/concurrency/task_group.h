#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/job.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel {

// Children run on a worker pool; their results are taken in completion order. The first child
// that fails cancels the group: every child's std::stop_token is requested at once, even while
// nobody is waiting. Cancelling the parent token passed at construction cancels the group too.
//
// The group is used from one thread (its owner): spawn, next, waitAll. cancel() and
// isCancelled() may be called from anywhere. The destructor cancels what is still running and
// waits for it, so no child outlives the state it captured by reference.
//
// An owner that is itself a worker of the group's pool runs children that no worker has started
// yet while it waits, so groups nested in pool work cannot starve the pool. Children that start after the group was cancelled
// are not called; they end with CancellationError.
template <typename T>
class TaskGroup {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  // What next() returns: the child's value, or (for void children) true; std::nullopt / false
  // when no child is left.
  using Next = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

  explicit TaskGroup(std::stop_token parent = {}, WorkerPool& pool = WorkerPool::shared())
      : pool_(pool), state_(std::make_shared<State>()) {
    parentLink_.emplace(std::move(parent), RequestStop{state_->stop});
  }

  ~TaskGroup() {
    cancel();
    while (runOneUnstarted()) {
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->running == 0; });
  }

  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts a child: `child(std::stop_token)` or `child()`, returning T.
  template <typename F>
  void spawn(F&& child) {
    auto job = std::make_shared<ChildJob<std::decay_t<F>>>(state_, std::forward<F>(child));
    {
      std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    unstarted_.push_back(job);
    pool_.enqueue(std::move(job));
  }

  // Waits for the next child to finish and returns its value, or rethrows its error (the group
  // is cancelled by then). Children finishing after the first error are still delivered, in
  // order; those that stopped because of the cancellation end with CancellationError.
  Next next() {
    std::optional<Outcome> outcome = take();
    if (!outcome) {
      if constexpr (std::is_void_v<T>) return false; else return std::nullopt;
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (std::is_void_v<T>) {
      return true;
    } else {
      return std::optional<T>(std::move(*outcome->value));
    }
  }

  // Waits for every remaining child, dropping their values; rethrows the first error among them.
  void waitAll() {
    std::exception_ptr first;
    while (std::optional<Outcome> outcome = take()) {
      if (outcome->error && !first) first = outcome->error;
    }
    if (first) std::rethrow_exception(first);
  }

  // Requests every child's stop token (running children, and those still to start).
  void cancel() { state_->stop.request_stop(); }
  bool isCancelled() const { return state_->stop.stop_requested(); }
  std::stop_token stopToken() const { return state_->stop.get_token(); }

 private:
  struct Outcome {
    std::optional<Value> value;
    std::exception_ptr error;
  };

  struct State {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable changed;
    // --- guarded by mutex
    std::deque<Outcome> finished;  // in completion order, not yet taken
    std::size_t running = 0;       // spawned and not yet finished
  };

  struct RequestStop {
    std::stop_source source;
    void operator()() { source.request_stop(); }
  };

  template <typename F>
  class ChildJob final : public detail::Job {
   public:
    template <typename G>
    ChildJob(std::shared_ptr<State> state, G&& work)
        : state_(std::move(state)), work_(std::forward<G>(work)) {}

    void run() noexcept override {
      Outcome outcome;
      try {
        const std::stop_token stop = state_->stop.get_token();
        throwIfCancelled(stop);
        if constexpr (std::is_void_v<T>) {
          detail::invokeWithStop(*work_, stop);
          outcome.value.emplace();
        } else {
          outcome.value.emplace(detail::invokeWithStop(*work_, stop));
        }
      } catch (...) {
        outcome.error = std::current_exception();
      }
      work_.reset();
      const bool failed = outcome.error != nullptr;
      {
        std::lock_guard lock(state_->mutex);
        state_->finished.push_back(std::move(outcome));
        --state_->running;
        // Under the lock: the owner may destroy the group as soon as it sees running == 0.
        state_->changed.notify_all();
      }
      // After the failure is queued, so that it comes before the cancellations it causes.
      // `state_` is this job's own reference: still valid if the group is gone by now.
      if (failed) state_->stop.request_stop();
    }

   private:
    std::shared_ptr<State> state_;
    std::optional<F> work_;
  };

  // Runs one child that no worker has claimed yet on this thread; false when there is none.
  bool runOneUnstarted() {
    while (!unstarted_.empty()) {
      std::shared_ptr<detail::Job> job = std::move(unstarted_.front());
      unstarted_.pop_front();
      if (job->tryClaim()) {
        job->run();
        return true;
      }
    }
    return false;
  }

  std::optional<Outcome> take() {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (!state_->finished.empty()) {
        Outcome outcome = std::move(state_->finished.front());
        state_->finished.pop_front();
        return outcome;
      }
      if (state_->running == 0) return std::nullopt;
      detail::assertMayBlock();
      bool ranOne = false;
      if (detail::currentPool() == &pool_) {
        lock.unlock();
        ranOne = runOneUnstarted();
        lock.lock();
      }
      if (!ranOne) {
        state_->changed.wait(lock, [this] {
          return !state_->finished.empty() || state_->running == 0;
        });
      }
    }
  }

  WorkerPool& pool_;
  std::shared_ptr<State> state_;
  std::optional<std::stop_callback<RequestStop>> parentLink_;
  std::deque<std::shared_ptr<detail::Job>> unstarted_;  // owner thread only; may hold started ones
};

}  // namespace vantorel
