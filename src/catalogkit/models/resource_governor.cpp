#include "catalogkit/models/resource_governor.h"

#include <algorithm>

namespace vantorel::catalogkit {

using Clock = std::chrono::steady_clock;

MLXResourceGovernor::MLXResourceGovernor(Policy policy, std::function<void(std::int64_t)> applyCacheLimit,
                                         std::function<void()> performClearCache)
    : policy_(policy),
      applyCacheLimit_(std::move(applyCacheLimit)),
      performClearCache_(std::move(performClearCache)),
      graceThread_([this] { graceLoop(); }) {}

MLXResourceGovernor::~MLXResourceGovernor() {
  {
    std::lock_guard lock(stateMutex_);
    stopping_ = true;
    graceChanged_.notify_all();
  }
  graceThread_.join();
}

MLXResourceGovernor::LeaseToken MLXResourceGovernor::acquire(const std::vector<std::string>& protectedModels) {
  std::lock_guard lock(stateMutex_);
  graceDeadline_.reset();  // cancels a pending grace period
  ++graceGeneration_;
  const LeaseToken token{Uuid::random()};
  leases_[token.id] = protectedModels;
  applyCacheLimit_(policy_.activeCacheLimitBytes);
  updateFlagsLocked(true);
  graceChanged_.notify_all();
  return token;
}

void MLXResourceGovernor::release(const LeaseToken& token) {
  std::lock_guard lock(stateMutex_);
  if (leases_.erase(token.id) == 0) return;
  if (!leases_.empty()) {
    updateFlagsLocked(true);
    return;
  }
  // The last lease ended: the flags keep their values through the grace period.
  graceFor_ = ++graceGeneration_;
  // Capped at a century: a longer (or infinite) grace would overflow the clock's count and wrap
  // into an immediate idle transition.
  constexpr double kLongestGrace = 100.0 * 365 * 24 * 3600;
  const double seconds =
      policy_.releaseGraceSeconds > 0 ? std::min(policy_.releaseGraceSeconds, kLongestGrace) : 0.0;
  graceDeadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  graceChanged_.notify_all();
}

void MLXResourceGovernor::graceLoop() {
  std::unique_lock lock(stateMutex_);
  while (!stopping_) {
    if (!graceDeadline_) {
      graceChanged_.wait(lock);
      continue;
    }
    if (Clock::now() < *graceDeadline_) {
      graceChanged_.wait_until(lock, *graceDeadline_);
      continue;  // re-check: the period may have been cancelled or replaced meanwhile
    }
    graceDeadline_.reset();
    finishGraceLocked(graceFor_);
  }
}

void MLXResourceGovernor::finishGraceLocked(std::uint64_t generation) {
  if (generation != graceGeneration_ || !leases_.empty()) return;
  updateFlagsLocked(false);
  std::optional<std::int64_t> serviceLimit;
  {
    std::lock_guard flags(flagsMutex_);
    serviceLimit = serviceIdleLimit_;
  }
  applyCacheLimit_(serviceLimit.value_or(policy_.idleCacheLimitBytes));
  if (policy_.clearCacheOnIdle) performClearCache_();
}

void MLXResourceGovernor::updateFlagsLocked(bool leasedOrGrace) {
  std::set<std::string> models;
  for (const auto& [id, names] : leases_) models.insert(names.begin(), names.end());
  std::lock_guard flags(flagsMutex_);
  leasedOrGrace_ = leasedOrGrace;
  protectedModels_ = std::move(models);
}

bool MLXResourceGovernor::leasedOrGrace() const {
  std::lock_guard flags(flagsMutex_);
  return leasedOrGrace_;
}

std::set<std::string> MLXResourceGovernor::protectedModels() const {
  std::lock_guard flags(flagsMutex_);
  return protectedModels_;
}

// These three take the state lock only to order their calls with the lease transitions; it is
// never held for long.
void MLXResourceGovernor::applyActiveLimit() {
  std::lock_guard lock(stateMutex_);
  applyCacheLimit_(policy_.activeCacheLimitBytes);
}

void MLXResourceGovernor::applyCacheLimit(std::int64_t bytes) {
  std::lock_guard lock(stateMutex_);
  applyCacheLimit_(bytes);
}

void MLXResourceGovernor::setServiceIdleLimit(std::int64_t bytes) {
  std::lock_guard lock(stateMutex_);
  bool busy = false;
  {
    std::lock_guard flags(flagsMutex_);
    serviceIdleLimit_ = bytes;
    busy = leasedOrGrace_;
  }
  if (!busy) applyCacheLimit_(bytes);
}

void MLXResourceGovernor::clearIfIdle() {
  std::lock_guard lock(stateMutex_);
  if (!leasedOrGrace()) performClearCache_();
}

}  // namespace vantorel::catalogkit
