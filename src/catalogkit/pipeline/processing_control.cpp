#include "catalogkit/pipeline/processing_control.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {

// One held safe point. Its outcome is written once, by resume or cancel, under its own mutex.
struct ProcessingControl::Wait {
  enum class Outcome { held, resumed, cancelled };
  explicit Wait(std::uint64_t n) : number(n) {}
  const std::uint64_t number;
  std::mutex mutex;
  std::condition_variable_any changed;
  Outcome outcome = Outcome::held;  // guarded by mutex
};

void ProcessingControl::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void ProcessingControl::resume() {
  std::vector<std::shared_ptr<Wait>> taken;
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
    taken.swap(waiters_);
  }
  releaseAll(std::move(taken), false);
}

void ProcessingControl::cancel() {
  std::vector<std::shared_ptr<Wait>> taken;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    paused_ = false;
    taken.swap(waiters_);
  }
  releaseAll(std::move(taken), true);
}

void ProcessingControl::releaseAll(std::vector<std::shared_ptr<Wait>> waits, bool cancelled) {
  std::function<void(std::uint64_t)> observer;
  if (!waits.empty()) {
    std::lock_guard lock(mutex_);
    observer = releaseObserver_;
  }
  for (const std::shared_ptr<Wait>& wait : waits) {
    if (observer) observer(wait->number);
    std::lock_guard lock(wait->mutex);
    wait->outcome = cancelled ? Wait::Outcome::cancelled : Wait::Outcome::resumed;
    wait->changed.notify_all();
  }
  // The records are freed here, outside the control's lock.
}

bool ProcessingControl::isPaused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

bool ProcessingControl::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::size_t ProcessingControl::heldCount() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void ProcessingControl::setReleaseObserver(std::function<void(std::uint64_t)> observer) {
  std::lock_guard lock(mutex_);
  releaseObserver_ = std::move(observer);
}

void ProcessingControl::checkCancellation(const std::stop_token& stop) const {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) throw CancellationError();
  }
  throwIfCancelled(stop);
}

void ProcessingControl::waitIfPaused(const std::stop_token& stop) {
  throwIfCancelled(stop);
  std::shared_ptr<Wait> wait;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) throw CancellationError();
    if (!paused_) return;
    // Registered under the same hold that tests the flags, so no resume or cancel can slip
    // between the test and the append.
    wait = std::make_shared<Wait>(nextNumber_++);
    waiters_.push_back(wait);
  }
  Wait::Outcome outcome;
  {
    std::unique_lock lock(wait->mutex);
    wait->changed.wait(lock, stop, [&] { return wait->outcome != Wait::Outcome::held; });
    outcome = wait->outcome;
  }
  if (outcome == Wait::Outcome::held) {
    // Our own token stopped: leave the list, unless a release took us meanwhile.
    std::shared_ptr<Wait> removed;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find(waiters_.begin(), waiters_.end(), wait);
      if (it != waiters_.end()) {
        removed = std::move(*it);
        waiters_.erase(it);
      }
    }
    throw CancellationError();
  }
  if (outcome == Wait::Outcome::cancelled) throw CancellationError();
}

}  // namespace vantorel::catalogkit
