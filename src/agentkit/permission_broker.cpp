#include "agentkit/permission_broker.h"

#include <time.h>

#include <algorithm>

namespace vantorel::agent {
namespace {

class SystemBootClock final : public BootClock {
 public:
  std::chrono::nanoseconds now() const override {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
};

}  // namespace

std::shared_ptr<BootClock> BootClock::system() {
  static const std::shared_ptr<BootClock> clock = std::make_shared<SystemBootClock>();
  return clock;
}

PermissionBroker::PermissionBroker(std::chrono::nanoseconds timeout, Observer observer, std::shared_ptr<BootClock> clock,
                                   std::chrono::nanoseconds pollInterval)
    : timeout_(timeout),
      observer_(std::move(observer)),
      clock_(std::move(clock)),
      pollInterval_(std::max(pollInterval, std::chrono::nanoseconds(std::chrono::microseconds(100)))),
      timer_([this](std::stop_token stop) { timerLoop(stop); }) {}

PermissionBroker::~PermissionBroker() {
  timer_.request_stop();
  {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  timer_.join();
  std::lock_guard lock(mutex_);
  for (auto& [id, waiter] : pending_) waiter->decision = PermissionDecision::cancelled;
  pending_.clear();
  changed_.notify_all();
}

PermissionDecision PermissionBroker::requestDecision(const PendingRequest& request, std::stop_token stop) {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (rememberedGrants_.contains(GrantKey{request.thread, request.toolName, request.scope})) {
      return PermissionDecision::granted;
    }
    // The deadline counts from the request, before the host hears of it: a host that answers or
    // moves the clock on at once must not find it later.
    waiter = std::make_shared<Waiter>(Waiter{clock_->now() + timeout_, std::nullopt});
    if (observer_) observer_(request);
    pending_[request.id] = waiter;
    ++generation_;
    changed_.notify_all();  // the timer thread takes the new deadline into account
  }
  // Runs at once when stop was already requested on entry.
  std::stop_callback onStop(stop, [this, id = request.id] { resolve(id, PermissionDecision::cancelled); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiter->decision.has_value(); });
  return *waiter->decision;
}

void PermissionBroker::resolve(const Uuid& id, PermissionDecision decision, const std::optional<PendingRequest>& remembering) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  // The grant is the one of the request answered here; a host that passes another request must
  // not widen a grant to another tool or thread.
  if (decision == PermissionDecision::granted && remembering && remembering->id == id) {
    rememberedGrants_.insert(GrantKey{remembering->thread, remembering->toolName, remembering->scope});
  }
  it->second->decision = decision;
  pending_.erase(it);
  changed_.notify_all();
}

void PermissionBroker::remember(const AgentThreadID& thread, const std::string& toolName,
                                const std::optional<std::string>& scope) {
  std::lock_guard lock(mutex_);
  rememberedGrants_.insert(GrantKey{thread, toolName, scope});
}

std::size_t PermissionBroker::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

// One thread keeps every deadline. Condition variables wait on CLOCK_MONOTONIC, which stops
// while the machine sleeps, so each wait is bounded by pollInterval_ and the deadlines are
// judged on the boot clock.
void PermissionBroker::timerLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto now = clock_->now();
    std::optional<std::chrono::nanoseconds> earliest;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second->deadline <= now) {
        it->second->decision = PermissionDecision::timedOut;
        it = pending_.erase(it);
        changed_.notify_all();
      } else {
        earliest = earliest ? std::min(*earliest, it->second->deadline) : it->second->deadline;
        ++it;
      }
    }
    const std::uint64_t seen = generation_;
    const auto arrived = [&] { return generation_ != seen; };
    if (!earliest) {
      changed_.wait(lock, stop, arrived);
    } else {
      changed_.wait_for(lock, stop, std::min(*earliest - now, pollInterval_), arrived);
    }
  }
}

}  // namespace vantorel::agent
