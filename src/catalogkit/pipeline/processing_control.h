#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace vantorel::catalogkit {

// Pause, resume and stop of one processing run, shared by the window that drives it and the
// run's workers. A paused safe point holds the worker thread that reached it (the run's own
// pool, never the shared one) until resume or cancel; every wait also ends when the run's own
// stop token stops. Thread-safe; no operation calls out while holding the lock.
class ProcessingControl {
 public:
  ProcessingControl() = default;
  ProcessingControl(const ProcessingControl&) = delete;
  ProcessingControl& operator=(const ProcessingControl&) = delete;

  void pause();
  // Frees every held wait, oldest first.
  void resume();
  // One way: held waits and every later safe point throw CancellationError.
  void cancel();

  bool isPaused() const;
  bool isCancelled() const;

  // Throws CancellationError when cancelled or when `stop` has stopped.
  void checkCancellation(const std::stop_token& stop = {}) const;
  // Returns at once unless paused; holds the caller while paused. Throws CancellationError
  // when `stop` has stopped (before the lock is taken), on cancel, or when `stop` stops while
  // held.
  void waitIfPaused(const std::stop_token& stop = {});
  // The safe-point gate of every stage and clip: checkCancellation, then waitIfPaused.
  void gate(const std::stop_token& stop = {}) {
    checkCancellation(stop);
    waitIfPaused(stop);
  }

  // Waits held now (for tests and diagnostics).
  std::size_t heldCount() const;
  // Called, outside the lock, with each released wait's registration number (from 0) in the
  // order of release; for diagnostics.
  void setReleaseObserver(std::function<void(std::uint64_t)> observer);

 private:
  struct Wait;
  void releaseAll(std::vector<std::shared_ptr<Wait>> waits, bool cancelled);

  mutable std::mutex mutex_;
  // --- guarded by mutex_
  bool paused_ = false;
  bool cancelled_ = false;
  std::vector<std::shared_ptr<Wait>> waiters_;  // registration order
  std::uint64_t nextNumber_ = 0;
  std::function<void(std::uint64_t)> releaseObserver_;
};

}  // namespace vantorel::catalogkit
