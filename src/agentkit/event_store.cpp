#include "agentkit/event_store.h"

namespace vantorel::agent {

std::vector<AgentEvent> InMemoryEventStore::loadEvents(const AgentThreadID& thread) noexcept {
  std::vector<std::string> texts;
  try {
    {
      std::lock_guard lock(mutex_);
      auto it = threads_.find(thread);
      if (it == threads_.end()) return {};
      for (const auto& row : it->second) texts.push_back(row.json);
    }
    std::vector<AgentEvent> events;
    events.reserve(texts.size());
    for (const auto& text : texts) {
      try {
        events.push_back(AgentEvent::fromJsonText(text));
      } catch (const json::JsonError&) {
        // An undecodable event is left out; the rest of the log still reads.
      }
    }
    return events;
  } catch (...) {
    return {};
  }
}

void InMemoryEventStore::store(const AgentEvent& event, const AgentThreadID& thread) noexcept {
  try {
    std::string text = event.toJsonText();
    std::lock_guard lock(mutex_);
    auto& rows = threads_[thread];
    for (auto& row : rows) {
      if (row.id == event.id) {
        row.json = std::move(text);
        return;
      }
    }
    rows.push_back(Row{event.id, std::move(text)});
  } catch (...) {
    // Out of memory: the write is lost, as a failed database write would be.
  }
}

void InMemoryEventStore::appendPartial(const AgentEvent& event, const AgentThreadID& thread) noexcept {
  store(event, thread);
}

void InMemoryEventStore::append(const AgentEvent& event, const AgentThreadID& thread) noexcept { store(event, thread); }

void InMemoryEventStore::flush(const AgentThreadID&) noexcept {}

}  // namespace vantorel::agent
