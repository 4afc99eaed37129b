/*
 * Drives an in-memory event store through its public calls: events go in with append or
 * appendPartial under a thread id and come back from loadEvents as one list. One test follows a
 * message from its partial states to its final form, and the other has several writers and a
 * reader share one thread id.
 */
#include "agentkit/event_store.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantorel::agent {
namespace {

AgentEvent text(const Uuid& id, std::string t, double at) {
  return AgentEvent(AgentEvent::AssistantText{std::move(t)}, id, dates::fromReferenceSeconds(at));
}

TEST(InMemoryEventStore, PartialStatesCollapseIntoTheFinalEvent) {
  InMemoryEventStore store;
  const AgentThreadID thread{"t1"};
  const Uuid id = Uuid::random();
  const AgentEvent first = AgentEvent(AgentEvent::UserMessage{"hello"}, Uuid::random(), dates::fromReferenceSeconds(10));
  store.append(first, thread);
  store.appendPartial(text(id, "a", 11), thread);
  store.appendPartial(text(id, "ab", 12), thread);
  store.appendPartial(text(id, "abc", 13), thread);
  // This carries the same id as the three partials, so the four calls leave a single event, the
  // last one.
  store.append(text(id, "abcd", 14), thread);
  store.flush(thread);
  const auto events = store.loadEvents(thread);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], first);
  EXPECT_EQ(events[1], text(id, "abcd", 14));
  EXPECT_TRUE(store.loadEvents(AgentThreadID{"other"}).empty());
}

TEST(InMemoryEventStore, ConcurrentAppendsToOneThreadAllLand) {
  InMemoryEventStore store;
  const AgentThreadID thread{"t"};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) store.append(text(Uuid::random(), "x", i), thread);
    });
  }
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) (void)store.loadEvents(thread);
  });
  for (auto& w : writers) w.join();
  reader.join();
  // Four writers with 50 appends each make 200, so a lost append shows up as a smaller count.
  EXPECT_EQ(store.loadEvents(thread).size(), 200u);
}

}  // namespace
}  // namespace vantorel::agent
