#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/concurrency/future.h"

namespace vantorel::catalogkit {

// Runs started one after another, each on a thread of its own: starting a run stops the one in
// progress without waiting for it, and the new run's body begins only once the old one has
// ended, so two bodies never work at once. The slot's lock guards only the current run's
// handle; bodies never run under it. A run's thread holds nothing of the slot, so the slot (and
// its owner) may go while a run is still on its way.
template <typename T>
class SerialRuns {
 public:
  // Starts a thread for a body; the default detaches a std::thread. Tests may defer the start.
  using Launcher = std::function<void(std::function<void()>)>;
  using Body = std::function<T(std::stop_token)>;

  explicit SerialRuns(Launcher launcher = {}) : launcher_(std::move(launcher)) {
    if (!launcher_) launcher_ = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  }
  SerialRuns(const SerialRuns&) = delete;
  SerialRuns& operator=(const SerialRuns&) = delete;

  // Stops the current run and starts `body` with a token of its own, once the stopped run has
  // ended. The future holds the body's value or error.
  Future<T> start(Body body) {
    auto state = std::make_shared<detail::FutureState<T>>();
    auto handle = std::make_shared<Handle>();
    handle->stop = state->stop;  // Future::cancel() and cancel() stop the same token
    std::shared_ptr<Handle> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(current_, handle);
    }
    if (previous) previous->stop.request_stop();
    launcher_([previous, handle, state, body = std::move(body)]() mutable {
      if (previous) previous->waitEnded();
      std::optional<detail::StoredValue<T>> value;
      std::exception_ptr error;
      try {
        throwIfCancelled(state->stop.get_token());  // stopped while the old run was ending
        if constexpr (std::is_void_v<T>) {
          body(state->stop.get_token());
          value.emplace();
        } else {
          value.emplace(body(state->stop.get_token()));
        }
      } catch (...) {
        error = std::current_exception();
      }
      body = nullptr;  // the captures go before anyone learns the run has ended
      state->complete([&](detail::FutureState<T>& s) {
        s.value = std::move(value);
        s.error = std::move(error);
      });
      handle->finish();
    });
    return Future<T>(std::move(state), nullptr);
  }

  // Stops the current run, if any, and forgets it; returns at once.
  void cancel() {
    std::shared_ptr<Handle> run;
    {
      std::lock_guard lock(mutex_);
      run = std::exchange(current_, nullptr);
    }
    if (run) run->stop.request_stop();
  }

  // Forgets and stops the current run; the future is ready once it has ended (at once without
  // one). Its outcome is dropped. Never blocks the caller.
  Future<void> cancelAndWait() {
    std::shared_ptr<Handle> run;
    {
      std::lock_guard lock(mutex_);
      run = std::exchange(current_, nullptr);
    }
    auto state = std::make_shared<detail::FutureState<void>>();
    auto ended = [state] { state->complete([](detail::FutureState<void>& s) { s.value.emplace(); }); };
    if (run) {
      run->stop.request_stop();
      run->whenEnded(std::move(ended));
    } else {
      ended();
    }
    return Future<void>(std::move(state), nullptr);
  }

  bool hasCurrentRun() const {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
  }

 private:
  struct Handle {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable changed;
    // --- guarded by mutex
    bool ended = false;
    std::vector<std::function<void()>> onEnd;

    void finish() {
      std::vector<std::function<void()>> then;
      {
        std::lock_guard lock(mutex);
        ended = true;
        then = std::move(onEnd);
      }
      changed.notify_all();
      for (auto& f : then) f();
    }
    void waitEnded() {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return ended; });
    }
    void whenEnded(std::function<void()> f) {
      {
        std::lock_guard lock(mutex);
        if (!ended) {
          onEnd.push_back(std::move(f));
          return;
        }
      }
      f();
    }
  };

  Launcher launcher_;
  mutable std::mutex mutex_;
  std::shared_ptr<Handle> current_;  // guarded by mutex_
};

}  // namespace vantorel::catalogkit
