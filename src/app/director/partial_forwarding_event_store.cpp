/*
 * Passes event store calls on to a base store, then hands appended and partial events to optional
 * handlers. Both forwarding calls take the same path: base store first, then the handler pointer
 * is copied under the lock and called after the lock is released. A handler may therefore read or
 * replace the handlers without deadlocking on the mutex.
 */
#include "app/director/partial_forwarding_event_store.h"

namespace vantorel::app {

std::vector<agent::AgentEvent> PartialForwardingEventStore::loadEvents(const agent::AgentThreadID& thread) noexcept {
  return base_->loadEvents(thread);
}

void PartialForwardingEventStore::appendPartial(const agent::AgentEvent& event,
                                                const agent::AgentThreadID& thread) noexcept {
  base_->appendPartial(event, thread);
  // This copy of the shared pointer keeps the function alive while it runs, even if a setter
  // replaces the member meanwhile.
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard guard(lock_);
    handler = onPartial_;
  }
  if (!handler || !*handler) return;
  // The port never throws; a failing chat handler must not end the turn.
  try {
    (*handler)(event);
  } catch (...) {
  }
}

void PartialForwardingEventStore::append(const agent::AgentEvent& event, const agent::AgentThreadID& thread) noexcept {
  base_->append(event, thread);
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard guard(lock_);
    handler = onAppend_;
  }
  if (!handler || !*handler) return;
  // The method is noexcept, so an exception that escaped the handler would terminate the process.
  try {
    (*handler)(event);
  } catch (...) {
  }
}

void PartialForwardingEventStore::flush(const agent::AgentThreadID& thread) noexcept { base_->flush(thread); }

PartialForwardingEventStore::Handler PartialForwardingEventStore::onPartial() const {
  std::lock_guard guard(lock_);
  return onPartial_ ? *onPartial_ : Handler{};
}

PartialForwardingEventStore::Handler PartialForwardingEventStore::onAppend() const {
  std::lock_guard guard(lock_);
  return onAppend_ ? *onAppend_ : Handler{};
}

void PartialForwardingEventStore::setHandlers(Handler onPartial, Handler onAppend) {
  // Both wrappers are allocated before the lock is taken, so a throwing allocation leaves the old
  // pair in place. An empty handler becomes a null pointer, which switches forwarding off.
  auto partial = onPartial ? std::make_shared<const Handler>(std::move(onPartial)) : nullptr;
  auto append = onAppend ? std::make_shared<const Handler>(std::move(onAppend)) : nullptr;
  std::lock_guard guard(lock_);
  onPartial_ = std::move(partial);
  onAppend_ = std::move(append);
}

void PartialForwardingEventStore::setOnPartial(Handler handler) {
  auto fresh = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  std::lock_guard guard(lock_);
  onPartial_ = std::move(fresh);
}

}  // namespace vantorel::app
