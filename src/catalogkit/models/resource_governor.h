#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

// The one owner of MLX's buffer-cache limit. While work holds a lease the cache may grow to the
// active limit; after the last lease ends and a grace period passes without a new one, the
// limit drops to the idle limit (or a service's own) and the cache is cleared. The models that
// leases name are published as the protected models, which the shared loader keeps.
class MLXResourceGovernor {
 public:
  struct Policy {
    std::int64_t activeCacheLimitBytes = 2'147'483'648;
    std::int64_t idleCacheLimitBytes = 67'108'864;
    double releaseGraceSeconds = 10.0;
    bool clearCacheOnIdle = true;
  };

  struct LeaseToken {
    Uuid id;
    friend bool operator==(const LeaseToken&, const LeaseToken&) = default;
  };

  // The two functions are called with the governor's state lock held, so that limits are
  // applied in the order of the state changes; they must not call back into the governor.
  MLXResourceGovernor(Policy policy, std::function<void(std::int64_t)> applyCacheLimit,
                      std::function<void()> performClearCache);
  // A pending grace period ends with the governor, without its idle transition.
  ~MLXResourceGovernor();
  MLXResourceGovernor(const MLXResourceGovernor&) = delete;
  MLXResourceGovernor& operator=(const MLXResourceGovernor&) = delete;

  // The process-wide governor over MLX's cache-limit and clear-cache calls.
  static MLXResourceGovernor& shared();

  LeaseToken acquire(const std::vector<std::string>& protectedModels);
  // A token not (or no longer) held is ignored.
  void release(const LeaseToken& token);

  // Runs `body` under a lease naming `protectedModels`; the lease ends however body ends.
  template <typename F>
  decltype(auto) withLease(const std::vector<std::string>& protectedModels, F&& body) {
    struct Releaser {
      MLXResourceGovernor& governor;
      LeaseToken token;
      ~Releaser() { governor.release(token); }
    } releaser{*this, acquire(protectedModels)};
    return std::forward<F>(body)();
  }

  // --- Readable from any thread without waiting for the governor's own work
  bool leasedOrGrace() const;
  std::set<std::string> protectedModels() const;
  void applyActiveLimit();
  // Sets the cache limit to `bytes` now, in order with the governor's own limit changes; the
  // next state change applies its own limit again.
  void applyCacheLimit(std::int64_t bytes);
  // Stored for the next idle transition; applied at once when idle now.
  void setServiceIdleLimit(std::int64_t bytes);
  // Clears the cache only when idle (not leased, not in grace).
  void clearIfIdle();

 private:
  void graceLoop();
  void finishGraceLocked(std::uint64_t generation);
  void updateFlagsLocked(bool leasedOrGrace);

  const Policy policy_;
  const std::function<void(std::int64_t)> applyCacheLimit_;
  const std::function<void()> performClearCache_;

  // Lock order: stateMutex_ before flagsMutex_.
  std::mutex stateMutex_;
  std::condition_variable graceChanged_;
  // --- guarded by stateMutex_
  std::map<Uuid, std::vector<std::string>> leases_;
  std::uint64_t graceGeneration_ = 0;
  std::optional<std::chrono::steady_clock::time_point> graceDeadline_;  // the pending grace period
  std::uint64_t graceFor_ = 0;                                          // its generation
  bool stopping_ = false;

  mutable std::mutex flagsMutex_;
  // --- guarded by flagsMutex_
  bool leasedOrGrace_ = false;
  std::set<std::string> protectedModels_;
  std::optional<std::int64_t> serviceIdleLimit_;

  std::thread graceThread_;  // last: started after everything it reads
};

}  // namespace vantorel::catalogkit
