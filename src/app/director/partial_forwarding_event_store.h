#pragma once

// The event store every director loop writes to: each operation goes to the real store, and
// each partial event, once that store has taken it, also to the chat's handler, which is how
// reasoning and answer text appear while they stream in. Finished events go to a handler of
// their own from the same (the loop's) thread, so that a chat taking both keeps the loop's order
// of the two. No Qt.

#include <functional>
#include <memory>
#include <mutex>

#include "agentkit/event_store.h"

namespace vantorel::app {

class PartialForwardingEventStore final : public agent::EventStore {
 public:
  using Handler = std::function<void(const agent::AgentEvent&)>;

  explicit PartialForwardingEventStore(std::shared_ptr<agent::EventStore> base) : base_(std::move(base)) {}

  std::vector<agent::AgentEvent> loadEvents(const agent::AgentThreadID& thread) noexcept override;
  // The handler sees the event after the base store has accepted it, outside the lock, on the
  // caller's (the loop's) thread: it must hop to the GUI thread itself before touching chat state.
  void appendPartial(const agent::AgentEvent& event, const agent::AgentThreadID& thread) noexcept override;
  void append(const agent::AgentEvent& event, const agent::AgentThreadID& thread) noexcept override;
  void flush(const agent::AgentThreadID& thread) noexcept override;

  Handler onPartial() const;
  // Replaces the handler; a partial event whose call has already copied the old one still goes to it.
  void setOnPartial(Handler handler);
  // Both handlers at once (under one lock): no event reaches one of a turn and the other of another.
  void setHandlers(Handler onPartial, Handler onAppend);
  Handler onAppend() const;

  const std::shared_ptr<agent::EventStore>& base() const { return base_; }

 private:
  const std::shared_ptr<agent::EventStore> base_;
  mutable std::mutex lock_;  // guards onPartial_ and onAppend_
  std::shared_ptr<const Handler> onPartial_;
  std::shared_ptr<const Handler> onAppend_;
};

}  // namespace vantorel::app
