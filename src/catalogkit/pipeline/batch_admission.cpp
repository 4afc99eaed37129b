#include "catalogkit/pipeline/batch_admission.h"

#include <algorithm>
#include <cmath>

#include "platform/concurrency/main_executor.h"

namespace vantorel::catalogkit {

BatchScheduler::BatchScheduler(std::int64_t maxSmallCount, double maxSmallDuration)
    : maxSmallCount_(maxSmallCount), maxSmallDuration_(maxSmallDuration) {}

double BatchScheduler::clampedWeight(double weight) const {
  if (std::isnan(weight)) weight = kMinimumWeight;
  return std::min(maxSmallDuration_, std::max(weight, kMinimumWeight));
}

bool BatchScheduler::canAdmitSmallLocked(double weight) const {
  if (largeActive_ || !largeWaiters_.empty() || smallCount_ >= maxSmallCount_) return false;
  const double sum = smallDuration_ + weight;
  // A NaN sum fails the comparison, as it should.
  return sum <= maxSmallDuration_ + kTolerance;
}

void BatchScheduler::park(std::unique_lock<std::mutex>& lock, std::vector<std::shared_ptr<Waiter>>& list,
                          double weight) {
  detail::assertMayBlock();
  auto waiter = std::make_shared<Waiter>();
  waiter->weight = weight;
  list.push_back(waiter);
  waiter->wake.wait(lock, [&] { return waiter->admitted; });
}

void BatchScheduler::acquireSmall(double weight) {
  const double w = clampedWeight(weight);
  std::unique_lock lock(mutex_);
  if (canAdmitSmallLocked(w)) {
    ++smallCount_;
    smallDuration_ += w;
    return;
  }
  park(lock, smallWaiters_, w);
}

void BatchScheduler::acquireLarge() {
  std::unique_lock lock(mutex_);
  // A large request does not look at the waiting lists: nothing running means it goes now.
  if (!largeActive_ && smallCount_ == 0) {
    largeActive_ = true;
    return;
  }
  park(lock, largeWaiters_, 0);
}

void BatchScheduler::releaseSmall(double weight) {
  const double w = clampedWeight(weight);
  std::lock_guard lock(mutex_);
  smallCount_ = std::max<std::int64_t>(smallCount_ - 1, 0);
  smallDuration_ -= w;
  // Below 0 or NaN floors at 0; with no small clip left, rounding of the adds and subtracts
  // must not linger, or a full-budget clip would never fit again.
  if (!(smallDuration_ >= 0) || smallCount_ == 0) smallDuration_ = 0;
  resumeWaitersLocked();
}

void BatchScheduler::releaseLarge() {
  std::lock_guard lock(mutex_);
  if (!largeActive_) return;
  largeActive_ = false;
  resumeWaitersLocked();
}

void BatchScheduler::resumeWaitersLocked() {
  if (!largeActive_ && smallCount_ == 0 && !largeWaiters_.empty()) {
    std::shared_ptr<Waiter> first = largeWaiters_.front();
    largeWaiters_.erase(largeWaiters_.begin());
    largeActive_ = true;
    first->admitted = true;
    first->wake.notify_one();
  }
  // Oldest to newest, first fit: a waiter that does not fit keeps its place.
  std::vector<std::size_t> admitted;
  for (std::size_t i = 0; i < smallWaiters_.size(); ++i) {
    Waiter& waiter = *smallWaiters_[i];
    if (!canAdmitSmallLocked(waiter.weight)) continue;
    ++smallCount_;
    smallDuration_ += waiter.weight;
    waiter.admitted = true;
    waiter.wake.notify_one();
    admitted.push_back(i);
  }
  for (auto it = admitted.rbegin(); it != admitted.rend(); ++it) {
    smallWaiters_.erase(smallWaiters_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
}

BatchScheduler::State BatchScheduler::state() const {
  std::lock_guard lock(mutex_);
  return {smallCount_, smallDuration_, largeActive_, smallWaiters_.size(), largeWaiters_.size()};
}

bool isLargeClip(std::optional<double> duration, double smallVideoThreshold, NaNDuration nan) {
  if (!duration) return true;
  if (std::isnan(*duration)) return nan == NaNDuration::large;
  return *duration >= smallVideoThreshold;
}

double admissionWeight(std::optional<double> duration, double smallVideoThreshold) {
  if (duration && std::isfinite(*duration) && *duration > 0 && *duration <= smallVideoThreshold) return *duration;
  return smallVideoThreshold;
}

}  // namespace vantorel::catalogkit
