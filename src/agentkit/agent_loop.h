#pragma once

// Runs one user turn of an agent thread as a bounded series of engine steps with tool calls,
// on a worker thread the loop owns. Every finished event goes to the caller's stream and the
// thread's log; growing text and reasoning go only to the log's partial states.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agentkit/agent_event.h"
#include "agentkit/capability_profile.h"
#include "agentkit/condenser.h"
#include "agentkit/engine.h"
#include "agentkit/event_store.h"
#include "agentkit/memory.h"
#include "agentkit/permission_broker.h"
#include "agentkit/prompt_assembler.h"
#include "agentkit/tool_executor.h"
#include "agentkit/tool_model.h"
#include "agentkit/tool_selector.h"
#include "platform/concurrency/channel.h"

namespace vantorel::agent {

// The caller's end of one turn: finished events in order, ending normally after turnEnd.
// Dropping the handle, cancel(), or a stop request while waiting in next() cancels the turn.
// Move-only; used by one consumer thread.
class AgentEventStream {
 public:
  AgentEventStream(std::shared_ptr<Channel<AgentEvent>> events, std::stop_source turnStop)
      : events_(std::move(events)), turnStop_(std::move(turnStop)) {}
  ~AgentEventStream() { cancel(); }
  AgentEventStream(AgentEventStream&&) noexcept = default;
  AgentEventStream& operator=(AgentEventStream&& other) noexcept {
    if (this != &other) {
      cancel();
      events_ = std::move(other.events_);
      turnStop_ = std::move(other.turnStop_);
    }
    return *this;
  }

  // The next event, or none after turnEnd. A stop of `stop` cancels the turn and throws
  // CancellationError.
  std::optional<AgentEvent> next(std::stop_token stop = {});
  void cancel() {
    if (turnStop_.stop_possible()) turnStop_.request_stop();
  }

 private:
  std::shared_ptr<Channel<AgentEvent>> events_;
  std::stop_source turnStop_;
};

class AgentLoopError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AgentLoop {
 public:
  struct Collaborators {
    std::shared_ptr<InferenceEngine> engine;
    ToolRegistry registry;
    std::shared_ptr<EventStore> store;
    std::optional<CapabilityProfile> profile;  // none: made from the engine and `host`
    HostEnvironment host = HostEnvironment::current();
    std::shared_ptr<PermissionBroker> broker;  // none: no call waits for approval
    Condenser condenser;
    std::shared_ptr<const SystemPromptProviding> promptProvider;  // none: PromptAssembler()
    std::shared_ptr<const ToolSelecting> toolSelector;            // none: KeywordToolSelector()
    DynamicContext dynamicContext;
    std::shared_ptr<MemoryStore> memory;  // none: no stored blocks are added
    std::string agentID;
  };

  static constexpr std::string_view budgetText =
      "You have reached this turn's information-gathering budget. Do not call any more search, scene, or analysis "
      "tools. Using only what you have already gathered in this conversation, deliver your final result now \xE2\x80\x94 "
      "call the appropriate deliverable tool (for example deliver_beatsheet) or reply directly. This is your last step.";
  static constexpr std::string_view repeatedCallText = "Stopped: this exact call was repeated too many times.";

  explicit AgentLoop(Collaborators collaborators);
  // Cancels a running turn and waits for it to end.
  ~AgentLoop();
  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // Starts a turn and returns its stream at once. Throws AgentLoopError while another turn's
  // stream is still open, and for the empty thread id (the creator profile's).
  AgentEventStream run(const AgentThreadID& thread, std::string userText);
  // Queues text for the next step of the thread's running turn (or its next turn).
  void steer(std::string text);
  void cancel();
  void setRegistry(ToolRegistry registry);
  void setDynamicContext(DynamicContext context);

  const CapabilityProfile& profile() const { return profile_; }

  // The loop signature of a call: SHA-256 of name, U+001F and the arguments, as 64 lower-case
  // hex digits.
  static std::string callSignature(const std::string& name, const std::string& argumentsJSON);
  // A finished call from streamed pieces: arguments that are blank become "{}", arguments that
  // are not one JSON object become "{}" and malformed.
  static ParsedToolCall parsedCall(const std::string& callID, const std::string& name, const std::string& arguments,
                                   bool complete, std::optional<std::string> thoughtSignature,
                                   std::optional<FinishReason> finish);

 private:
  struct Turn;
  struct Job {
    AgentThreadID thread;
    std::string userText;
    std::shared_ptr<Channel<AgentEvent>> channel;
    std::stop_source stop;
  };

  void work(std::stop_token stop);
  void runTurn(Job& job);
  std::optional<StopReason> runStep(Turn& turn, std::int64_t stepIndex, bool lastStep);
  void emit(Turn& turn, AgentEvent event, bool yield = true);
  DynamicContext stepContext(const AgentThreadID& thread);
  std::vector<std::string> stepSystemBlocks(const std::vector<AgentToolSpec>& tools, const DynamicContext& context);
  std::vector<std::string> takeSteering(const AgentThreadID& thread);

  const std::shared_ptr<InferenceEngine> engine_;
  const std::shared_ptr<EventStore> store_;
  const CapabilityProfile profile_;
  const std::shared_ptr<PermissionBroker> broker_;
  const Condenser condenser_;
  const ToolExecutor executor_;
  const std::shared_ptr<const SystemPromptProviding> promptProvider_;
  const std::shared_ptr<const ToolSelecting> toolSelector_;
  const std::shared_ptr<MemoryStore> memory_;
  const std::string agentID_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  // --- guarded by mutex_
  ToolRegistry registry_;
  DynamicContext dynamicContext_;
  // Each text with the thread of the turn it was sent to; none when no turn had run yet.
  std::deque<std::pair<std::optional<AgentThreadID>, std::string>> queuedSteering_;
  std::optional<Job> pendingJob_;
  std::optional<AgentThreadID> openThread_;  // a turn was started and its stream is not finished
  std::optional<AgentThreadID> lastThread_;
  std::stop_source currentTurnStop_;

  // --- touched only by the worker thread
  std::optional<std::pair<std::string, std::string>> staticBlockCache_;  // tool signature, block
  // The last turn's history with what its steps measured and built, taken up by the next turn
  // of that thread when the store gives that history back unchanged.
  struct History;
  std::unique_ptr<History> lastHistory_;

  std::jthread worker_;  // last: started once everything above exists
};

}  // namespace vantorel::agent
