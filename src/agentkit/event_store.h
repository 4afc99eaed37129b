#pragma once

// The port through which the runtime reads and writes a thread's log. Every operation is
// blocking, thread-safe and never throws: an implementation records its own storage failures
// and carries on.

#include <map>
#include <mutex>
#include <vector>

#include "agentkit/agent_event.h"

namespace vantorel::agent {

class EventStore {
 public:
  virtual ~EventStore() = default;
  // The thread's events in log order, each id once with its latest state.
  virtual std::vector<AgentEvent> loadEvents(const AgentThreadID& thread) noexcept = 0;
  // The whole current state of a growing event; a later state of the same id replaces it.
  virtual void appendPartial(const AgentEvent& event, const AgentThreadID& thread) noexcept = 0;
  // A finished event; replaces any partial state of its id.
  virtual void append(const AgentEvent& event, const AgentThreadID& thread) noexcept = 0;
  // Writes buffered partial states.
  virtual void flush(const AgentThreadID& thread) noexcept = 0;
};

// Keeps thread logs in memory, in the stored text form, so that what it hands back went through
// the same encoding and decoding as a database row.
class InMemoryEventStore final : public EventStore {
 public:
  std::vector<AgentEvent> loadEvents(const AgentThreadID& thread) noexcept override;
  void appendPartial(const AgentEvent& event, const AgentThreadID& thread) noexcept override;
  void append(const AgentEvent& event, const AgentThreadID& thread) noexcept override;
  void flush(const AgentThreadID& thread) noexcept override;

 private:
  void store(const AgentEvent& event, const AgentThreadID& thread) noexcept;

  struct Row {
    Uuid id;
    std::string json;
  };

  std::mutex mutex_;
  // --- guarded by mutex_
  std::map<AgentThreadID, std::vector<Row>> threads_;
};

}  // namespace vantorel::agent
