#pragma once

// A person between the agent and the tools that change things or reach outside: a call that
// needs approval waits here until the host answers, the time-out passes or the caller stops.
// Grants the host asks to remember answer later requests of the same thread, tool and scope.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>

#include "agentkit/agent_event.h"
#include "agentkit/tool_enums.h"
#include "platform/foundation/uuid.h"

namespace vantorel::agent {

// A clock that keeps counting while the machine sleeps, so a time-out of five minutes ends five
// minutes of wall time later even across a suspend.
class BootClock {
 public:
  virtual ~BootClock() = default;
  virtual std::chrono::nanoseconds now() const = 0;
  // CLOCK_BOOTTIME.
  static std::shared_ptr<BootClock> system();
};

class PermissionBroker {
 public:
  struct PendingRequest {
    Uuid id;
    AgentThreadID thread;
    std::string callID;
    std::string toolName;
    ToolPermission permission = ToolPermission::external;
    std::optional<std::string> scope;
  };

  struct GrantKey {
    AgentThreadID thread;
    std::string toolName;
    std::optional<std::string> scope;
    friend auto operator<=>(const GrantKey&, const GrantKey&) = default;
    friend bool operator==(const GrantKey&, const GrantKey&) = default;
  };

  // Told of every request that starts to wait, under the broker's lock: it must hand the request
  // on and return, never wait for the decision or call back into the broker.
  using Observer = std::function<void(const PendingRequest&)>;

  // `pollInterval` bounds each wait of the timer thread, so a deadline is seen soon after the
  // boot clock passes it even when the machine slept through the wait.
  explicit PermissionBroker(std::chrono::nanoseconds timeout, Observer observer = {},
                            std::shared_ptr<BootClock> clock = BootClock::system(),
                            std::chrono::nanoseconds pollInterval = std::chrono::seconds(1));
  // Pending requests end as cancelled; callers must have returned before the broker goes.
  ~PermissionBroker();
  PermissionBroker(const PermissionBroker&) = delete;
  PermissionBroker& operator=(const PermissionBroker&) = delete;

  // Granted at once from a remembered grant; otherwise waits for the first of the host's
  // resolve, the time-out (timedOut) and a stop request of `stop` (cancelled), also one already
  // made on entry.
  PermissionDecision requestDecision(const PendingRequest& request, std::stop_token stop = {});

  // Ends the pending request `id` with `decision`; ignored when it is not pending. A granted
  // decision remembers `remembering`'s grant only when that is the request being answered.
  void resolve(const Uuid& id, PermissionDecision decision, const std::optional<PendingRequest>& remembering = std::nullopt);

  void remember(const AgentThreadID& thread, const std::string& toolName, const std::optional<std::string>& scope);

  std::size_t pendingCount() const;

 private:
  struct Waiter {
    std::chrono::nanoseconds deadline;
    std::optional<PermissionDecision> decision;
  };

  void timerLoop(std::stop_token stop);

  const std::chrono::nanoseconds timeout_;
  const Observer observer_;
  const std::shared_ptr<BootClock> clock_;
  const std::chrono::nanoseconds pollInterval_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // a decision arrived, or a request started waiting
  // --- guarded by mutex_
  std::map<Uuid, std::shared_ptr<Waiter>> pending_;
  std::set<GrantKey> rememberedGrants_;
  std::uint64_t generation_ = 0;  // counts requests that started waiting; wakes the timer

  std::jthread timer_;  // last: started after the state above exists
};

}  // namespace vantorel::agent
