#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/concurrency/counting_semaphore.h"

namespace vantorel::catalogkit {

// Admits the clips of one description batch to model work by size class: small clips side by
// side, bounded by their number and summed weight; a large clip alone. A waiting request holds
// its thread until it is admitted; admission waits cannot be cancelled, so every admission must
// be released (the slot guards below do it on every exit).
class BatchScheduler {
 public:
  static constexpr double kTolerance = 2.220446049250313e-16;
  static constexpr double kMinimumWeight = 0.1;

  BatchScheduler(std::int64_t maxSmallCount, double maxSmallDuration);
  BatchScheduler(const BatchScheduler&) = delete;
  BatchScheduler& operator=(const BatchScheduler&) = delete;

  // min(maxSmallDuration, max(weight, 0.1)); NaN gives 0.1.
  double clampedWeight(double weight) const;

  void acquireSmall(double weight);
  void releaseSmall(double weight);
  void acquireLarge();
  void releaseLarge();

  struct State {
    std::int64_t smallCount = 0;
    double smallDuration = 0;
    bool largeActive = false;
    std::size_t smallWaiting = 0;
    std::size_t largeWaiting = 0;
  };
  State state() const;
  std::int64_t maxSmallCount() const { return maxSmallCount_; }
  double maxSmallDuration() const { return maxSmallDuration_; }

  // Holds one admission for a scope: small with its weight, or large. It can be given back
  // and taken again (a clip waiting out a pause holds none); the destructor gives back what is
  // held, on every exit.
  class Slot {
   public:
    enum class Kind { small, large };
    Slot(BatchScheduler& scheduler, Kind kind, double weight = 0)
        : scheduler_(&scheduler), kind_(kind), weight_(weight) {
      acquire();
    }
    ~Slot() { release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void acquire() {
      if (held_) return;
      if (kind_ == Kind::large) scheduler_->acquireLarge(); else scheduler_->acquireSmall(weight_);
      held_ = true;
    }
    void release() {
      if (!held_) return;
      held_ = false;
      if (kind_ == Kind::large) scheduler_->releaseLarge(); else scheduler_->releaseSmall(weight_);
    }
    bool held() const { return held_; }

   private:
    BatchScheduler* scheduler_;
    Kind kind_;
    double weight_;
    bool held_ = false;
  };

 private:
  struct Waiter {
    double weight = 0;
    bool admitted = false;  // guarded by the scheduler's mutex
    std::condition_variable wake;
  };
  bool canAdmitSmallLocked(double weight) const;
  // The wake-up pass; returns nothing, marks the admitted waiters (notified by the caller's
  // hold of the lock, which each waiter re-takes before it returns).
  void resumeWaitersLocked();
  void park(std::unique_lock<std::mutex>& lock, std::vector<std::shared_ptr<Waiter>>& list, double weight);

  const std::int64_t maxSmallCount_;
  const double maxSmallDuration_;
  mutable std::mutex mutex_;
  // --- guarded by mutex_
  std::int64_t smallCount_ = 0;
  double smallDuration_ = 0;
  bool largeActive_ = false;
  std::vector<std::shared_ptr<Waiter>> smallWaiters_;  // oldest first
  std::vector<std::shared_ptr<Waiter>> largeWaiters_;  // oldest first
};

// How a clip whose duration is not a number is admitted: the queue's batch takes it as small,
// the direct run's stage as large.
enum class NaNDuration { small, large };

// Whether the clip is admitted as large (no duration, or at least the threshold; NaN as
// `nan` says) and its admission weight (the duration when finite, positive and not above the
// threshold, else the threshold).
bool isLargeClip(std::optional<double> duration, double smallVideoThreshold, NaNDuration nan);
double admissionWeight(std::optional<double> duration, double smallVideoThreshold);

// The description batch's counting semaphore: first in, first out, a released permit passing
// straight to the oldest waiter. Its waits cannot be cancelled, like the scheduler's.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::int64_t permits) : semaphore_(permits) {}

  void acquire() { semaphore_.acquire(); }
  void release() { semaphore_.release(); }
  std::int64_t permits() const { return semaphore_.available(); }
  std::size_t waiting() const { return semaphore_.waiting(); }

  using Permit = CountingSemaphore::Permit;
  Permit permit() { return Permit(semaphore_); }

 private:
  CountingSemaphore semaphore_;
};

}  // namespace vantorel::catalogkit
