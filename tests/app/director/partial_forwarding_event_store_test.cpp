// The director's forwarding store: every operation reaches the real store; partial events, once
// that store took them, also reach the chat's handler, which can be replaced while a turn streams.

#include "app/director/partial_forwarding_event_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::app {
namespace {

using agent::AgentEvent;
using agent::AgentThreadID;

// Records what reached it, in order.
class RecordingStore final : public agent::EventStore {
 public:
  std::vector<AgentEvent> loadEvents(const AgentThreadID& thread) noexcept override {
    std::lock_guard lock(mutex);
    calls.push_back("load " + thread.rawValue);
    return partials;
  }
  void appendPartial(const AgentEvent& event, const AgentThreadID& thread) noexcept override {
    std::lock_guard lock(mutex);
    calls.push_back("partial " + thread.rawValue);
    partials.push_back(event);
  }
  void append(const AgentEvent& event, const AgentThreadID& thread) noexcept override {
    std::lock_guard lock(mutex);
    calls.push_back("append " + thread.rawValue);
    finals.push_back(event);
  }
  void flush(const AgentThreadID& thread) noexcept override {
    std::lock_guard lock(mutex);
    calls.push_back("flush " + thread.rawValue);
  }
  std::size_t partialCount() {
    std::lock_guard lock(mutex);
    return partials.size();
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<AgentEvent> partials;
  std::vector<AgentEvent> finals;
};

AgentEvent text(const std::string& t) { return AgentEvent::make(AgentEvent::AssistantText{t}); }

TEST(PartialForwardingEventStore, ForwardsEveryOperationAndHandsOnlyPartialsToTheHandler) {
  auto base = std::make_shared<RecordingStore>();
  PartialForwardingEventStore store(base);
  const AgentThreadID thread{"T"};

  store.appendPartial(text("without a handler"), thread);  // only forwarded
  std::vector<std::string> seen;
  std::vector<std::size_t> baseHeld;
  store.setOnPartial([&](const AgentEvent& e) {
    seen.push_back(std::get<AgentEvent::AssistantText>(e.payload).text);
    baseHeld.push_back(base->partialCount());  // the base took the event before the handler ran
  });
  store.appendPartial(text("Hel"), thread);
  store.append(text("Hello"), thread);  // a finished event never reaches the handler
  store.flush(thread);
  EXPECT_EQ(store.loadEvents(thread).size(), 2u);

  EXPECT_EQ(seen, (std::vector<std::string>{"Hel"}));
  EXPECT_EQ(baseHeld, (std::vector<std::size_t>{2}));
  EXPECT_EQ(base->calls, (std::vector<std::string>{"partial T", "partial T", "append T", "flush T", "load T"}));
  ASSERT_EQ(base->finals.size(), 1u);
  EXPECT_EQ(std::get<AgentEvent::AssistantText>(base->finals[0].payload).text, "Hello");
}

TEST(PartialForwardingEventStore, AHandlerSetBetweenTwoPartialsSeesOnlyTheLaterOne) {
  PartialForwardingEventStore store(std::make_shared<RecordingStore>());
  std::vector<std::string> first;
  std::vector<std::string> second;
  store.setOnPartial([&](const AgentEvent& e) { first.push_back(std::get<AgentEvent::AssistantText>(e.payload).text); });
  store.appendPartial(text("one"), AgentThreadID{"T"});
  store.setOnPartial([&](const AgentEvent& e) { second.push_back(std::get<AgentEvent::AssistantText>(e.payload).text); });
  store.appendPartial(text("two"), AgentThreadID{"T"});
  EXPECT_EQ(first, (std::vector<std::string>{"one"}));
  EXPECT_EQ(second, (std::vector<std::string>{"two"}));

  // Cleared: forwarding only. A throwing handler does not escape the port.
  store.setOnPartial(nullptr);
  EXPECT_FALSE(store.onPartial());
  store.appendPartial(text("three"), AgentThreadID{"T"});
  store.setOnPartial([](const AgentEvent&) { throw std::runtime_error("chat gone"); });
  EXPECT_NO_THROW(store.appendPartial(text("four"), AgentThreadID{"T"}));
  EXPECT_EQ(second.size(), 1u);
}

TEST(PartialForwardingEventStore, TheHandlerRunsOutsideTheLockAndMayBeReplacedWhileATurnStreams) {
  auto base = std::make_shared<RecordingStore>();
  PartialForwardingEventStore store(base);
  // A handler that replaces itself would deadlock if it were called under the lock.
  std::atomic<int> reentered = 0;
  store.setOnPartial([&](const AgentEvent&) {
    ++reentered;
    store.setOnPartial(store.onPartial());
  });
  store.appendPartial(text("x"), AgentThreadID{"T"});
  EXPECT_EQ(reentered.load(), 1);

  // The loop's thread streams while the GUI thread swaps handlers.
  std::atomic<int> calls = 0;
  std::atomic<bool> streaming = true;
  std::thread loop([&] {
    for (int i = 0; i < 2000; ++i) store.appendPartial(text(std::to_string(i)), AgentThreadID{"T"});
    streaming = false;
  });
  int swaps = 0;
  while (streaming) {
    store.setOnPartial([&](const AgentEvent&) { ++calls; });
    ++swaps;
    std::this_thread::yield();
  }
  loop.join();
  EXPECT_EQ(base->partialCount(), 2001u);
  EXPECT_GT(swaps, 0);
  EXPECT_LE(calls.load(), 2000);
}

}  // namespace
}  // namespace vantorel::app

namespace vantorel::app {
namespace {

// The chat takes finished events where the loop writes them: in the loop's order with the
// partials, each after the real store has it, and both handlers replaced at once.
TEST(PartialForwardingEventStore, FinishedEventsReachTheirHandlerInOrderWithThePartials) {
  auto base = std::make_shared<RecordingStore>();
  PartialForwardingEventStore store(base);
  const AgentThreadID thread{"T"};
  std::vector<std::string> seen;
  store.setHandlers([&](const AgentEvent& e) { seen.push_back("partial " + std::get<AgentEvent::AssistantText>(e.payload).text); },
                    [&](const AgentEvent& e) {
                      seen.push_back("final " + std::get<AgentEvent::AssistantText>(e.payload).text + " stored " +
                                     std::to_string(base->finals.size()));
                    });
  store.appendPartial(text("a"), thread);
  store.append(text("ab"), thread);
  store.appendPartial(text("c"), thread);
  EXPECT_EQ(seen, (std::vector<std::string>{"partial a", "final ab stored 1", "partial c"}));
  store.setHandlers({}, {});
  store.append(text("after"), thread);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(base->finals.size(), 2u);
}

}  // namespace
}  // namespace vantorel::app
