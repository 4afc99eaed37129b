// The director chat's turns, event mapping, retries and conversations over the real agent loop
// with a scripted engine, the real event store on a catalog file, a main executor drained by the
// test and a clock the test moves. The race cases hold the loop or the store where the race is.

#include "app/director/director_conversation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "agentkit/scripted_engine.h"
#include "catalogkit/store/store_test_support.h"
#include "director_events.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::AgentEvent;
using agent::EngineDelta;
using agent::TypedAgentError;
using agent::testing::Latch;
using agent::testing::ScriptedEngine;
using Script = ScriptedEngine::Script;
using testing::clipNamed;

EngineDelta reasoningDelta(std::string text) { return EngineDelta{EngineDelta::Reasoning{std::move(text)}}; }
EngineDelta text(std::string t) { return agent::testing::textDelta(std::move(t)); }
// Gives the deltas of one tool call with empty arguments. The call id is built from the name
// alone, so two calls of the same tool carry the same id, such as "c-plan". Callers that splice a
// call behind other deltas take elements 0, 1 and 2, so they rely on one call being exactly three
// deltas.
std::vector<EngineDelta> callTool(const std::string& name) { return agent::testing::toolCallDeltas("c-" + name, name, "{}"); }
Script script(std::vector<EngineDelta> deltas) { return Script{std::move(deltas), nullptr, std::nullopt, nullptr}; }
// The latch holds the stream before the delta at index `at`: 0 holds it before anything is sent,
// while 2 lets the first two deltas out and keeps the third back. The test then knows which text
// the chat has when it acts.
Script held(std::vector<EngineDelta> deltas, std::size_t at, std::shared_ptr<Latch> latch) {
  return Script{std::move(deltas), nullptr, at, std::move(latch)};
}
// A script with no deltas and an error in place of an answer, so the turn fails before any text
// arrives.
Script failing(TypedAgentError error) { return Script{{}, std::make_exception_ptr(error), std::nullopt, nullptr}; }

// Time moves when a test calls advance() and at no other moment, so a countdown takes no real
// time. There is no lock: after(), now() and advance() have to stay on the test's main thread.
class TestClock final : public DirectorClock {
 public:
  TimePoint now() override { return now_; }
  void after(double seconds, std::function<void()> work) override {
    timers_.push_back({now_ + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)),
                       std::move(work)});
  }
  // Runs the timers that fall due, in order, on the calling (main) thread.
  void advance(double seconds) {
    // The time jumps to its end before any timer runs. A timer set by a running timer therefore
    // counts from the end of the jump: if work calls after(1) during advance(5), the new timer is
    // due one second after the whole five and waits for the next advance.
    now_ += std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
    while (true) {
      // Takes the first due entry in the order of adding, so when several fall due in one advance,
      // the one added first runs first, whatever their exact times.
      auto due = std::find_if(timers_.begin(), timers_.end(), [&](const auto& t) { return t.first <= now_; });
      if (due == timers_.end()) return;
      // The work is moved out and its entry erased before the call, because the work may call
      // after() and grow the vector, which would invalidate `due`. For the same reason the search
      // starts again from the beginning after each timer.
      auto work = std::move(due->second);
      timers_.erase(due);
      work();
    }
  }
  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  TimePoint now_ = *dates::parseIso8601("2026-05-01T10:00:00Z");
  std::vector<std::pair<TimePoint, std::function<void()>>> timers_;
};

// The chat's view of the application. The query starts as "typed" so that a test can tell a query
// that was cleared by a send from one that was left alone.
struct TestApp final : DirectorAppContext {
  std::vector<catalogkit::VideoAsset> clips;
  std::string query = "typed";
  std::vector<std::string> recent{"30s travel montage", "product launch teaser", "family celebration highlights"};
  std::vector<catalogkit::VideoAsset> assets() const override { return clips; }
  std::set<Uuid> proxyClipIDs() const override { return {}; }
  void setSearchQuery(const std::string& t) override { query = t; }
  std::vector<std::string> recentQueries() const override { return recent; }
  void setRecentQueries(std::vector<std::string> q) override { recent = std::move(q); }
};

// Between the forwarding store and the real one: can hold the next flush, which the loop makes
// after a turn's end event and before its stream closes.
class GatedStore final : public agent::EventStore {
 public:
  explicit GatedStore(std::shared_ptr<agent::EventStore> base) : base_(std::move(base)) {}
  std::vector<AgentEvent> loadEvents(const agent::AgentThreadID& t) noexcept override { return base_->loadEvents(t); }
  void appendPartial(const AgentEvent& e, const agent::AgentThreadID& t) noexcept override { base_->appendPartial(e, t); }
  void append(const AgentEvent& e, const agent::AgentThreadID& t) noexcept override { base_->append(e, t); }
  void flush(const agent::AgentThreadID& t) noexcept override {
    // The gate is taken out of the member under the lock, so it holds one flush and later ones
    // pass. The wait comes after the lock is released; waiting inside it would block
    // holdNextFlush() and other flushes until the latch opens.
    std::shared_ptr<Latch> gate;
    {
      std::lock_guard lock(mutex_);
      gate = std::exchange(gate_, nullptr);
    }
    if (gate) gate->wait();
    base_->flush(t);
  }
  // Has to be called before the send whose flush is to be held. A second call before any flush
  // replaces the first gate, which then holds nothing.
  void holdNextFlush(std::shared_ptr<Latch> gate) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
  }

 private:
  const std::shared_ptr<agent::EventStore> base_;
  std::mutex mutex_;
  std::shared_ptr<Latch> gate_;
};

// Tool results the scripted calls get, in order, per tool name.
struct ToolPayloads {
  // Guards `queued`, which the test fills from its own thread while the loop runs the tools on
  // others.
  std::mutex mutex;
  std::map<std::string, std::deque<agent::UIPayload>> queued;
  agent::AnyAgentTool tool(const std::string& name) {
    agent::AgentToolSpec spec(name, agent::ToolDescription{"probe", ""}, JSONSchema::object({}),
                              agent::ToolPermission::readOnly, agent::ToolConcurrency::shared, false);
    // The tool keeps a pointer to this object, so the payloads must outlive the loop that holds
    // the tool. The fixture sees to that by declaring `tools` ahead of `session`.
    return agent::AnyAgentTool(std::move(spec), [this, name](std::string_view, const agent::ToolContext&, std::stop_token) {
      std::lock_guard lock(mutex);
      std::optional<agent::UIPayload> payload;
      // Payloads are handed out first in, first out, one per call. With nothing queued the call
      // still succeeds, with its text and no payload, so a script may call a tool whose result
      // does not matter to the test.
      if (!queued[name].empty()) {
        payload = queued[name].front();
        queued[name].pop_front();
      }
      return agent::ToolResponse{name + " done", std::move(payload), false, false};
    });
  }
  void add(const std::string& name, agent::UIPayload payload) {
    std::lock_guard lock(mutex);
    queued[name].push_back(std::move(payload));
  }
};

// A session with real stores under a scripted engine. What the loop writes goes through the
// forwarding store, then the gate, then the event store on the catalog file, so a held flush stops
// between the partial hook and the file.
class TestSession final : public DirectorSessionPort {
 public:
  TestSession(const fs::path& db, std::shared_ptr<ScriptedEngine> engine, ToolPayloads& tools)
      : events(std::make_shared<catalogkit::AgentEventStore>(db, 0.05, 32, std::make_shared<Logger>())),
        gate(std::make_shared<GatedStore>(events)),
        forwarding(std::make_shared<PartialForwardingEventStore>(gate)),
        engine_(std::move(engine)),
        tools_(tools) {}

  std::shared_ptr<agent::AgentLoop> agentLoop(const std::string&) override {
    // The loop is built at the first request and then shared by all turns, whatever id is asked
    // for. The tests on streams that close late depend on this: with a loop per turn, a new turn
    // would not have to wait for the old stream.
    if (!loop_) {
      agent::AgentLoop::Collaborators c;
      c.engine = engine_;
      c.registry = agent::ToolRegistry({tools_.tool("search_footage"), tools_.tool("get_scenes"), tools_.tool("plan")});
      c.store = forwarding;
      c.profile = agent::testing::testProfile(6);
      c.agentID = "director";
      loop_ = std::make_shared<agent::AgentLoop>(std::move(c));
    }
    return loop_;
  }
  // Null until agentLoop() has been called once.
  std::shared_ptr<agent::AgentLoop> currentLoop() override { return loop_; }
  agent::DynamicContext makeDynamicContext() override { return {}; }
  std::function<void(const std::string&)> turnBeginner() override { return {}; }
  std::shared_ptr<PartialForwardingEventStore> forwardingStore() override { return forwarding; }
  void setLibraryContext(std::int64_t count, std::set<Uuid>) override { lightweightCount = count; }
  std::shared_ptr<catalogkit::AgentEventStore> eventStore() override { return events; }
  // A decision goes nowhere here, so a script must not use a tool that waits for one.
  void resolvePermission(const Uuid&, agent::PermissionDecision) override {}

  // These three are initialised in the order of declaration, and each store is built from the one
  // before it. Moving `gate` or `forwarding` up would hand it a pointer that is not built yet.
  std::shared_ptr<catalogkit::AgentEventStore> events;
  std::shared_ptr<GatedStore> gate;
  std::shared_ptr<PartialForwardingEventStore> forwarding;
  // Starts at -1 so that a count of 0 passed on by the chat can be told from no call at all.
  std::atomic<std::int64_t> lightweightCount = -1;

 private:
  std::shared_ptr<ScriptedEngine> engine_;
  ToolPayloads& tools_;
  std::shared_ptr<agent::AgentLoop> loop_;
};

// Keeps the passing states of a turn. A pump can apply several changes before the test looks
// again, so a half-streamed text or a short-lived status is found here and not in the final
// messages.
struct Recorder final : DirectorConversation::Observer {
  DirectorConversation* chat = nullptr;
  std::vector<std::string> textsSeen;
  std::vector<std::string> statusesSeen;
  void messageChanged(std::size_t index) override { textsSeen.push_back(chat->searchMessages()[index].text); }
  void fieldsChanged(unsigned fields) override {
    // `fields` is a bit mask, so one notice can cover several changes. A status that was cleared
    // has no text and is not recorded.
    if ((fields & DirectorConversation::kStatus) && chat->searchStatus()) statusesSeen.push_back(*chat->searchStatus());
  }
};

template <typename F>
auto offMain(F work) {
  // The result is default-constructed first and assigned on the other thread, so `work` must
  // return a value of such a type; lambdas with nothing to report return 0. The join makes the
  // result ready on return. An exception leaving `work` would end the process, as it would leave a
  // std::thread.
  decltype(work()) out;
  std::thread([&] { out = work(); }).join();
  return out;
}

class DirectorConversationTest : public ::testing::Test {
 protected:
  // Opens and closes a catalog store once, so the catalog file is there before the event store of
  // a session opens it.
  DirectorConversationTest() { catalogkit::CatalogStore create(db()); }
  ~DirectorConversationTest() override {
    // The chat is let go first, while the executor, pool and clock it was given still exist.
    // Callbacks still queued on the main executor then run with the fixture's chat gone, and must
    // cope with that.
    chat.reset();
    main.runPending();
  }

  fs::path db() const { return tmp.file("catalog.sqlite3"); }

  // Scripts for the engine's next stream() calls, then the session and the chat over them.
  void start(std::vector<Script> scripts, bool withSession = true) {
    engine = std::make_shared<ScriptedEngine>(std::move(scripts));
    session = std::make_shared<TestSession>(db(), engine, tools);
    DirectorConversation::Hooks hooks;
    hooks.storeLastActiveChatID = [this](const std::string& id) { storedChatIDs.push_back(id); };
    // Adds up how many sections and clips were offered, which is enough to tell that a prewarm
    // took place.
    hooks.prewarmThumbnails = [this](const auto& sections, const auto& clips, const std::string&) {
      prewarmed += sections.size() + clips.size();
    };
    chat = std::make_shared<DirectorConversation>(main, pool, clock, hooks, "");
    // Set before the observer is registered, because the recorder reads the chat through this
    // pointer at each notice.
    recorder.chat = chat.get();
    chat->setObserver(&recorder);
    if (withSession) chat->setSession(session);
  }
  // Drains the main queue until `done`, which may also wait on the loop's threads.
  bool pump(const std::function<bool()>& done) {
    // A limit in real time, apart from the test's own clock: a condition that never comes true
    // gives false and fails the test's assertion instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (true) {
      // The queue is drained before `done` is asked, so the condition sees the results of
      // callbacks that were already waiting, and at least one drain happens even when it holds
      // from the start.
      main.runPending();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  // Not typing means that the chat has taken the turn's end. The stream of that turn may still be
  // open, which the race tests make use of.
  bool idle() { return pump([&] { return !chat->isTyping(); }); }
  void send(const std::string& t) { chat->send(t, app, "/previews"); }
  // Counts the streams asked of the engine. Waiting for it to rise tells a test that the turn has
  // really reached the engine and is not still on its way there.
  std::size_t engineCalls() const { return engine->calls().size(); }
  std::vector<std::string> transcript() const {
    std::vector<std::string> out;
    for (const auto& m : chat->searchMessages()) out.push_back((m.role == SearchMessage::Role::user ? "U:" : "A:") + m.text);
    return out;
  }
  long countOf(const std::string& line) const {
    const auto all = transcript();
    return std::count(all.begin(), all.end(), line);
  }
  // Refers into the chat's own list, so it holds just until the messages change. Tests that
  // compare across a send or a pump copy the id first.
  const SearchMessage& last() const { return chat->searchMessages().back(); }
  std::string welcome() const { return "A:" + std::string(DirectorConversation::kWelcomeText); }

  // Members are destroyed from the bottom up. The chat and the session therefore go before the
  // tool payloads, the folder with the catalog, the clock, the pool and the executor that they
  // refer to.
  ManualMainExecutor main;
  MainExecutor::MainThreadScope mainThread;
  WorkerPool pool{2};
  TestClock clock;
  catalogkit::testing::TempFolder tmp;
  ToolPayloads tools;
  std::shared_ptr<ScriptedEngine> engine;
  std::shared_ptr<TestSession> session;
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  Recorder recorder;
  std::vector<std::string> storedChatIDs;
  std::size_t prewarmed = 0;
  std::shared_ptr<DirectorConversation> chat;
};

// --- turns

TEST_F(DirectorConversationTest, StreamedReasoningAndTheAnswerFillThePlaceholder) {
  start({script({reasoningDelta("Look"), reasoningDelta("ing at"), reasoningDelta(" clips"), text("Here you go")})});
  send("  find sunsets \n");
  // The send adds the user's message and an empty answer bubble at once, before anything is
  // pumped. The id check further down shows that the answer filled this bubble and did not replace
  // it.
  const Uuid placeholder = last().id;
  EXPECT_TRUE(chat->isTyping());
  EXPECT_EQ(chat->searchStatus(), "Thinking...");
  EXPECT_EQ(app->query, "");
  EXPECT_EQ(app->recent.front(), "find sunsets");
  ASSERT_TRUE(idle());
  EXPECT_EQ(transcript(), (std::vector<std::string>{welcome(), "U:find sunsets", "A:<think>Looking at clips</think>Here you go"}));
  EXPECT_EQ(last().id, placeholder);
  const auto& seen = recorder.textsSeen;
  // While the reasoning still streams, its tag stays open; the closing tag appears once the
  // reasoning is finished. Both passing texts show that partials add to the bubble step by step.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "<think>Look"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "<think>Looking at"), seen.end());
  EXPECT_FALSE(chat->streamingMessageId());
  // The app has no clips, so the session's count going from -1 to 0 shows that the send passed the
  // library on.
  EXPECT_EQ(session->lightweightCount.load(), 0);
  EXPECT_EQ(storedChatIDs.back(), chat->currentThreadID()->rawValue);
  EXPECT_EQ(chat->currentConversationId()->toString(), chat->currentThreadID()->rawValue);
}

TEST_F(DirectorConversationTest, BlankTextsDoNothingAndRecentQueriesKeepSixWithRepeats) {
  start({});
  send("   ");
  EXPECT_EQ(chat->searchMessages().size(), 1u);
  EXPECT_EQ(app->query, "typed");
  chat->setSession(nullptr);  // no turns run: only the recent list matters here
  for (const char* q : {"a", "b", "c", "d", "a"}) send(q);
  // Five sends ahead of the three starting entries make eight, newest first: a, d, c, b, a, then
  // the old ones. The list is cut to six, so one old entry is left, and the repeated "a" stays in
  // both places.
  EXPECT_EQ(app->recent, (std::vector<std::string>{"a", "d", "c", "b", "a", "30s travel montage"}));
}

TEST_F(DirectorConversationTest, ToolResultsSplitBubblesAndWaitForTheNextAnswer) {
  const auto sunset = clipNamed("Sunset.mov");
  app->clips = {sunset};
  // One payload for the call in each of the two turns.
  tools.add("search_footage", testing::clipList({sunset}));
  tools.add("search_footage", testing::clipList({sunset}));
  start({script({reasoningDelta("first"), callTool("search_footage")[0], callTool("search_footage")[1],
                 callTool("search_footage")[2]}),
         script({reasoningDelta("second"), text("Answer")}),
         // Next turn: a clip list before any text waits for the answer.
         script(callTool("search_footage")), script({text("Here")})});
  send("find");
  ASSERT_TRUE(idle());
  // Greeting, question, a bubble with the first reasoning and the clips, and a bubble with the
  // answer. The tool result closed the first bubble because it already had reasoning in it.
  ASSERT_EQ(chat->searchMessages().size(), 4u);
  const auto& first = chat->searchMessages()[2];
  EXPECT_EQ(first.text, "<think>first</think>");
  ASSERT_TRUE(first.assets);
  EXPECT_EQ(first.assets->size(), 1u);
  EXPECT_EQ(last().text, "<think>second</think>Answer");
  EXPECT_FALSE(last().assets);
  const auto& statuses = recorder.statusesSeen;
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Using tool: search_footage..."), statuses.end());

  send("again");
  ASSERT_TRUE(idle());
  EXPECT_EQ(last().text, "Here");
  // Here no reasoning or text came before the tool call, so the clips did not make a bubble of
  // their own and are found on the answer.
  ASSERT_TRUE(last().assets);
  EXPECT_EQ(last().assets->front().id(), sunset.id());
  EXPECT_GT(prewarmed, 0u);
}

// Reopened from the store, a conversation reads as it did live: the greeting first, each step's
// reasoning ahead of its answer, and the clips where they were shown.
TEST_F(DirectorConversationTest, AReopenedChatReadsAsItDidLive) {
  const auto sunset = clipNamed("Sunset.mov");
  app->clips = {sunset};
  tools.add("search_footage", testing::clipList({sunset}));
  tools.add("search_footage", testing::clipList({sunset}));
  start({script({reasoningDelta("first"), callTool("search_footage")[0], callTool("search_footage")[1],
                 callTool("search_footage")[2]}),
         script({reasoningDelta("second"), text("Answer")}), script(callTool("search_footage")), script({text("Here")})});
  send("find");
  ASSERT_TRUE(idle());
  send("again");
  ASSERT_TRUE(idle());
  const std::vector<std::string> live = transcript();
  ASSERT_EQ(live, (std::vector<std::string>{welcome(), "U:find", "A:<think>first</think>", "A:<think>second</think>Answer",
                                            "U:again", "A:Here"}));
  const auto clipCounts = [&] {
    std::vector<std::size_t> out;
    for (const auto& m : chat->searchMessages()) out.push_back(m.assets ? m.assets->size() : 0);
    return out;
  };
  const std::vector<std::size_t> liveClips = clipCounts();
  ChatConversation conversation;
  conversation.id = *chat->currentConversationId();

  chat->newChat({});
  // Moves the time on by an hour, so that a message stamped at the reopening would carry a time
  // that no message of the live chat can have. The timestamp check at the end rests on this.
  clock.advance(3600);
  bool refreshed = false;
  chat->refreshThreadSummaries([&] { refreshed = true; });
  ASSERT_TRUE(pump([&] { return refreshed; }));
  chat->selectConversation(conversation, app, "/previews");
  // Opening a conversation finishes on a later drain, so the test waits for the current id to
  // change before it reads the messages.
  ASSERT_TRUE(pump([&] { return chat->currentConversationId() == conversation.id; }));
  EXPECT_EQ(transcript(), live);
  EXPECT_EQ(clipCounts(), liveClips);
  // The greeting and the replies keep the conversation's own times, not the reopening's.
  for (const auto& m : chat->searchMessages()) EXPECT_NE(m.timestamp, clock.now()) << m.text;
}

TEST_F(DirectorConversationTest, ResultsOfATurnWithoutTextLandInThePlaceholderAndAnEmptyTurnLeavesNone) {
  const auto sunset = clipNamed("Sunset.mov");
  app->clips = {sunset};
  // Two rows with the same name: the first has the id of the clip in the library, the second an id
  // that no clip has. Rows are matched by id, so one clip is shown and one citation counts as
  // missing.
  tools.add("search_footage", testing::clipListRows({{sunset.id().toString(), "sunset", 1}, {Uuid::random().toString(), "sunset", 1}}));
  // The first two scripts make one turn: a tool call, then an empty reply that ends it. The third
  // is the whole of the second turn, which brings neither text nor results.
  start({script(callTool("search_footage")), script({}), script({})});
  send("find");
  const Uuid placeholder = last().id;
  ASSERT_TRUE(idle());
  EXPECT_EQ(last().id, placeholder);
  ASSERT_TRUE(last().assets);
  EXPECT_EQ(last().assets->size(), 1u);  // the row of a deleted clip is not shown as the other "sunset"
  EXPECT_EQ(last().missingCitations, 1);
  send("nothing");
  ASSERT_TRUE(idle());
  // The question is the last message, so the empty bubble that the send had added was taken away
  // at the end of the turn.
  EXPECT_EQ(transcript().back(), "U:nothing");
}

TEST_F(DirectorConversationTest, SectionsMergeUpToTwentyAndABeatSheetFillsAThinkOnlyAnswer) {
  const auto sunset = clipNamed("Sunset.mov");
  app->clips = {sunset};
  tools.add("get_scenes", testing::sceneList(sunset, "sunset", 10));
  // Fifteen scenes counted from 10, after the ten counted from 0, give scenes 0 to 24. The message
  // merges them and stops at twenty, so its last one is "Scene 19", while the scene pool keeps all
  // 25.
  tools.add("get_scenes", testing::sceneList(sunset, "sunset", 15, 10));
  tools.add("plan", testing::beatSheet({testing::sceneBeat("Hook", "sunset:00:00-00:10")}));
  start({script({text("Scenes:"), callTool("get_scenes")[0], callTool("get_scenes")[1], callTool("get_scenes")[2]}),
         script(callTool("get_scenes")), script({}),
         script({reasoningDelta("plan"), callTool("plan")[0], callTool("plan")[1], callTool("plan")[2]}), script({})});
  send("scenes");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(last().sections);
  EXPECT_EQ(last().sections->size(), 20u);
  EXPECT_EQ(last().sections->back().segment().title, "Scene 19");
  EXPECT_EQ(chat->scenePool().size(), 25u);

  send("plan it");
  ASSERT_TRUE(idle());
  // The turn has reasoning but no answer text, so the title and the line below it, taken from the
  // beat sheet, follow the closed tag as the answer.
  EXPECT_EQ(last().text, "<think>plan</think>**Teaser**\n\nweb \xC2\xB7 ~30s");
  ASSERT_TRUE(last().beatRefs);
  ASSERT_TRUE(last().sections);
  EXPECT_EQ(last().sections->size(), 20u);  // every pooled scene of the named clip, at most twenty
}

TEST_F(DirectorConversationTest, StoppingBeforeAnyTextSaysStoppedAndAfterReasoningKeepsIt) {
  auto gate = std::make_shared<Latch>();
  auto gate2 = std::make_shared<Latch>();
  // The first turn is held before any delta, the second after its reasoning. Neither latch is ever
  // opened, so the stop alone has to bring each turn to its end.
  start({held({text("never")}, 0, gate), held({reasoningDelta("thinking"), text("never")}, 1, gate2)});
  send("one");
  ASSERT_TRUE(pump([&] { return engineCalls() == 1; }));
  chat->stop();
  ASSERT_TRUE(idle());
  EXPECT_EQ(transcript().back(), "A:Stopped.");

  send("two");
  ASSERT_TRUE(pump([&] { return last().text == "<think>thinking"; }));
  chat->stop();
  ASSERT_TRUE(idle());
  EXPECT_EQ(transcript().back(), "A:<think>thinking");
  // The open tag remains as it was when the turn stopped, and the count of one is from the first
  // turn: reasoning already shown takes the place of the "Stopped." text.
  EXPECT_EQ(countOf("A:Stopped."), 1);
}

TEST_F(DirectorConversationTest, SteeringShowsTheTextOnceAndKeepsSelections) {
  auto gate = std::make_shared<Latch>();
  start({held(callTool("search_footage"), 0, gate), script({text("ok")})});
  send("first");
  const Uuid placeholder = last().id;
  ASSERT_TRUE(pump([&] { return engineCalls() == 1; }));
  chat->setSceneSelection(placeholder, {"k"});
  // Sent while the turn is running, so it joins that turn and starts none of its own. The two
  // engine calls are the tool call and the answer of the same turn.
  send("more");
  EXPECT_EQ(chat->sceneSelection(placeholder), std::set<std::string>{"k"});
  gate->open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(engineCalls(), 2u);
  // One "more", after the placeholder that the turn's answer still took.
  EXPECT_EQ(transcript(), (std::vector<std::string>{welcome(), "U:first", "A:ok", "U:more"}));
  EXPECT_EQ(chat->searchMessages()[2].id, placeholder);
}

TEST_F(DirectorConversationTest, ARateLimitCountsDownOnTheClockThenRunsTheTextAgainAndCountsAgain) {
  start({failing(TypedAgentError(TypedAgentError::RateLimited{2.5})), failing(TypedAgentError(TypedAgentError::RateLimited{1.0}))});
  send("q");
  ASSERT_TRUE(idle());
  const std::string busy = "The cloud service is busy right now.";
  // The wait is rounded up to whole seconds: 2.5 is shown as 3 and then counts 3, 2, 1 before the
  // retry.
  EXPECT_EQ(last().text, busy + " Retrying in 3s\xE2\x80\xA6");
  // While a retry is still promised the message is not an error. A countdown that is called off
  // turns it into one, as the test of a send during a countdown shows.
  EXPECT_FALSE(last().isError);
  const Uuid failed = last().id;
  // The steps are one second each, because a timer set inside a timer counts from the end of the
  // advance; a single jump of three seconds need not pass through each text.
  clock.advance(1);
  EXPECT_EQ(last().text, busy + " Retrying in 2s\xE2\x80\xA6");
  clock.advance(1);
  EXPECT_EQ(last().text, busy + " Retrying in 1s\xE2\x80\xA6");
  clock.advance(1);  // the retry: the message goes and the same text runs as a new turn
  EXPECT_TRUE(chat->isTyping());
  ASSERT_TRUE(idle());
  EXPECT_EQ(engineCalls(), 2u);
  // The retry reuses the question already shown and does not add it a second time.
  EXPECT_EQ(countOf("U:q"), 1);
  EXPECT_NE(last().id, failed);
  EXPECT_EQ(last().text, busy + " Retrying in 1s\xE2\x80\xA6");  // the retry is a new turn: it counts again
  EXPECT_TRUE(chat->agentRetryQueries().count(last().id));      // and offers the manual retry
}

TEST_F(DirectorConversationTest, ContentBlocksOfferNoRetryAndNoSessionSaysNotReady) {
  start({failing(TypedAgentError(TypedAgentError::ContentBlocked{std::nullopt}))});
  send("q");
  ASSERT_TRUE(idle());
  EXPECT_EQ(last().text, "That request was blocked by the content filter. Try rephrasing it and send again.");
  EXPECT_FALSE(last().isError);
  EXPECT_TRUE(chat->agentRetryQueries().empty());
  // No timer is waiting, so this failure starts no countdown either.
  EXPECT_EQ(clock.pendingTimers(), 0u);

  chat->setSession(nullptr);
  send("hello");
  // Without a session the reply is there as soon as send() returns, with no turn and nothing to
  // pump.
  EXPECT_EQ(transcript().back(), "A:" + std::string(DirectorConversation::kNotReadyText));
  EXPECT_FALSE(chat->isTyping());
}

TEST_F(DirectorConversationTest, AManualRetryRunsTheFailedTextOnceAndIsIgnoredWhileTyping) {
  auto gate = std::make_shared<Latch>();
  start({failing(TypedAgentError(TypedAgentError::Network{"down"})), held({text("fine")}, 0, gate)});
  send("q");
  ASSERT_TRUE(idle());
  const Uuid failed = last().id;
  EXPECT_TRUE(last().isError);
  chat->retryTurn(failed, app, "/previews");
  EXPECT_TRUE(chat->isTyping());
  chat->retryTurn(failed, app, "/previews");  // no entry any more
  gate->open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(transcript(), (std::vector<std::string>{welcome(), "U:q", "A:fine"}));
}

// --- races

TEST_F(DirectorConversationTest, ALatePartialOfFinishedReasoningDoesNotReopenIt) {
  auto gate = std::make_shared<Latch>();
  start({held({reasoningDelta("Look"), text("Ans"), text(" more")}, 2, gate)});
  send("q");
  ASSERT_TRUE(pump([&] { return last().text == "<think>Look</think>Ans"; }));
  // The hook the loop's partials go through. Calling it by hand stands for a partial that was on
  // its way when the reasoning finished.
  const auto hook = session->forwarding->onPartial();
  // The late partial needs the id of the finished reasoning, which is read back from the store.
  // With another id it would be a different piece of reasoning and not test this race.
  const auto stored = offMain([&] { return session->events->loadEvents(*chat->currentThreadID()); });
  const auto reasoning = std::find_if(stored.begin(), stored.end(), [](const AgentEvent& e) {
    return std::holds_alternative<AgentEvent::Reasoning>(e.payload);
  });
  ASSERT_NE(reasoning, stored.end());
  // "Lo" is older and shorter than the finished "Look". If the chat took it, the bubble would fall
  // back to reasoning that is still open and lose text already shown.
  hook(AgentEvent(AgentEvent::Reasoning{"Lo"}, reasoning->id, clock.now()));
  main.runPending();
  EXPECT_EQ(last().text, "<think>Look</think>Ans");
  gate->open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(last().text, "<think>Look</think>Ans more");
}

TEST_F(DirectorConversationTest, AnOldStreamClosingLateDoesNotEndTheNextTurn) {
  auto flushGate = std::make_shared<Latch>();
  auto turnGate = std::make_shared<Latch>();
  start({script({text("one")}), held({text("two")}, 0, turnGate)});
  // Set ahead of the send, so the first turn's stream stays open after its end event has reached
  // the chat.
  session->gate->holdNextFlush(flushGate);
  send("a");
  ASSERT_TRUE(idle());  // the turn's end arrived; its stream is still open
  EXPECT_EQ(chat->openStreamCount(), 1u);
  send("b");
  const Uuid placeholder = last().id;
  flushGate->open();
  // Both conditions are needed: the old stream has closed and the second turn has reached the
  // engine, where its latch holds it. Checking earlier could pass before the late close had a
  // chance to end the wrong turn.
  ASSERT_TRUE(pump([&] { return chat->endedStreams() == 1 && engineCalls() == 2; }));
  EXPECT_TRUE(chat->isTyping());
  EXPECT_EQ(last().id, placeholder);
  EXPECT_EQ(last().text, "");
  turnGate->open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(transcript(), (std::vector<std::string>{welcome(), "U:a", "A:one", "U:b", "A:two"}));
}

// The shared loop takes the next turn only once the previous stream closed: a stop in between
// means that turn never starts.
TEST_F(DirectorConversationTest, AStopWhileTheTurnWaitsForTheOldStreamStartsNoTurn) {
  auto flushGate = std::make_shared<Latch>();
  start({script({text("one")}), script({text("never")})});
  session->gate->holdNextFlush(flushGate);
  send("a");
  ASSERT_TRUE(idle());
  send("b");
  // The first stream is still held open here, so the second turn has a bubble but has not started
  // in the loop. Opening the latch before this line would let it reach the engine.
  chat->stop();
  flushGate->open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(engineCalls(), 1u);
  EXPECT_EQ(transcript(), (std::vector<std::string>{welcome(), "U:a", "A:one", "U:b", "A:Stopped."}));
}

TEST_F(DirectorConversationTest, ASendDuringACountdownCancelsItsRetry) {
  start({failing(TypedAgentError(TypedAgentError::RateLimited{2.0})), script({text("other answer")})});
  send("q");
  ASSERT_TRUE(idle());
  const Uuid failed = last().id;
  send("something else");
  ASSERT_TRUE(idle());
  // Well past the two seconds of the countdown, so a retry that was not cancelled would start now
  // and make a third engine call.
  clock.advance(5);
  main.runPending();
  EXPECT_EQ(engineCalls(), 2u);
  EXPECT_FALSE(chat->isTyping());
  const auto& failedMessage = *std::find_if(chat->searchMessages().begin(), chat->searchMessages().end(),
                                            [&](const auto& m) { return m.id == failed; });
  EXPECT_EQ(failedMessage.text, "The cloud service is busy right now.");  // the promise of a retry is withdrawn
  EXPECT_TRUE(failedMessage.isError);
}

TEST_F(DirectorConversationTest, APreviousTurnsPartialDoesNotTakeTheNewPlaceholder) {
  auto gate = std::make_shared<Latch>();
  start({script({text("one")}), held({text("two")}, 0, gate)});
  send("a");
  ASSERT_TRUE(idle());
  // Copied while the first turn is the latest, so it stays tied to that turn after the second
  // send.
  const auto oldHook = session->forwarding->onPartial();
  send("b");
  ASSERT_TRUE(pump([&] { return engineCalls() == 2; }));
  const std::size_t count = chat->searchMessages().size();
  // One stale partial of each kind that can fill a bubble: neither may add a message nor write
  // into the new turn's empty one.
  oldHook(AgentEvent::make(AgentEvent::Reasoning{"stale"}));
  oldHook(AgentEvent::make(AgentEvent::AssistantText{"stale"}));
  main.runPending();
  EXPECT_EQ(chat->searchMessages().size(), count);
  EXPECT_EQ(last().text, "");
  gate->open();
  ASSERT_TRUE(idle());
  EXPECT_EQ(last().text, "two");
}

// --- conversations

void addThread(catalogkit::AgentEventStore& store, const std::string& thread, const std::string& userText) {
  store.append(testing::user(userText), agent::AgentThreadID{thread});
  store.append(testing::answer("answer to " + userText), agent::AgentThreadID{thread});
  // Pushes both events out now, so a listing asked for right afterwards does not depend on when
  // the store would flush by itself.
  store.flushNow();
}

TEST_F(DirectorConversationTest, TheHistoryPagesBySix) {
  start({});
  struct Case {
    int threads;
    std::int64_t pages;
  };
  // Carries over between the cases, so the threads add up in one store: 0, 6, 7, then 13. The
  // pages are the count divided by six, rounded up, and at least one: 7 gives 2 and 13 gives 3.
  int made = 0;
  for (const Case c : {Case{0, 1}, Case{6, 1}, Case{7, 2}, Case{13, 3}}) {
    offMain([&] {
      for (; made < c.threads; ++made) addThread(*session->events, Uuid::random().toString(), "t" + std::to_string(made));
      return 0;
    });
    bool refreshed = false;
    chat->refreshThreadSummaries([&] { refreshed = true; });
    ASSERT_TRUE(pump([&] { return refreshed; }));
    EXPECT_EQ(chat->historyPageCount(), c.pages) << c.threads;
  }
  // Pages count from 0. Of 13 threads, pages 0 and 1 take twelve and page 2 the last one; page 3
  // lies past the end and is empty.
  chat->setHistoryPage(2);
  EXPECT_EQ(chat->pagedConversations().size(), 1u);
  chat->setHistoryPage(3);
  EXPECT_TRUE(chat->pagedConversations().empty());
  chat->setHistoryPage(0);
  EXPECT_EQ(chat->pagedConversations().size(), 6u);
}

TEST_F(DirectorConversationTest, DeletingMovesOffAVanishedLastPageAndTheOpenOneResetsTheChat) {
  start({});
  offMain([&] {
    for (int i = 0; i < 7; ++i) addThread(*session->events, Uuid::random().toString(), "t" + std::to_string(i));
    return 0;
  });
  bool refreshed = false;
  chat->refreshThreadSummaries([&] { refreshed = true; });
  ASSERT_TRUE(pump([&] { return refreshed; }));
  // Seven threads put one alone on the second page. Deleting it leaves a single page, so the chat
  // has to step back to page 0.
  chat->setHistoryPage(1);
  const ChatConversation lastOne = chat->pagedConversations().at(0);
  chat->deleteConversation(lastOne.id, {});
  ASSERT_TRUE(pump([&] { return chat->threadSummaries().size() == 6 && chat->historyPage() == 0; }));

  const ChatConversation open = chat->threadSummaries().front();
  chat->selectConversation(open, app, "/previews");
  ASSERT_TRUE(pump([&] { return chat->currentConversationId() == open.id; }));
  chat->setShowHistory(true);
  bool reset = false;
  chat->deleteConversation(open.id, [&] { reset = true; });
  // For the open conversation the callback has run by the time deleteConversation() returns. The
  // shorter list comes later, which is why the count of five is pumped for.
  EXPECT_TRUE(reset);
  EXPECT_EQ(transcript(), std::vector<std::string>{welcome()});
  EXPECT_FALSE(chat->currentConversationId());
  EXPECT_FALSE(chat->showHistory());
  EXPECT_EQ(chat->historyPage(), 0);
  EXPECT_EQ(storedChatIDs.back(), "");
  ASSERT_TRUE(pump([&] { return chat->threadSummaries().size() == 5; }));
}

TEST_F(DirectorConversationTest, AThreadStoredUnderALowerCaseIdOpensAndContinuesAsItself) {
  tools.add("search_footage", testing::clipList({}));
  start({script({text("continued")})});
  const std::string lower = Uuid::random().toLowerString();
  offMain([&] {
    addThread(*session->events, lower, "old question");
    addThread(*session->events, "not-a-uuid", "odd");
    return 0;
  });
  bool refreshed = false;
  chat->refreshThreadSummaries([&] { refreshed = true; });
  ASSERT_TRUE(pump([&] { return refreshed; }));
  ASSERT_EQ(chat->threadSummaries().size(), 2u);
  const auto it = std::find_if(chat->threadSummaries().begin(), chat->threadSummaries().end(),
                               [&](const auto& c) { return c.id.toLowerString() == lower; });
  ASSERT_NE(it, chat->threadSummaries().end());
  const ChatConversation conversation = *it;
  chat->selectConversation(conversation, app, "/previews");
  ASSERT_TRUE(pump([&] { return chat->currentThreadID().has_value(); }));
  // The thread keeps its id as the raw text it was stored under, while the conversation has a
  // parsed Uuid. Continuing under the Uuid's own spelling would write to a different thread.
  EXPECT_EQ(chat->currentThreadID()->rawValue, lower);
  EXPECT_EQ(transcript(), (std::vector<std::string>{welcome(), "U:old question", "A:answer to old question"}));
  EXPECT_EQ(storedChatIDs.back(), conversation.id.toString());
  EXPECT_EQ(app->query, "");

  send("go on");
  ASSERT_TRUE(idle());
  const auto events = offMain([&] { return session->events->loadEvents(agent::AgentThreadID{lower}); });
  EXPECT_GT(events.size(), 2u);  // the turn went on in the same thread

  // A thread id that is no UUID gets a fresh conversation id on every listing.
  const auto oddID = [&] {
    // Two conversations are listed, so the one that is not the lower-case thread's is the odd one.
    for (const auto& c : chat->threadSummaries()) {
      if (c.id != conversation.id) return c.id;
    }
    return Uuid();
  };
  const Uuid before = oddID();
  refreshed = false;
  chat->refreshThreadSummaries([&] { refreshed = true; });
  ASSERT_TRUE(pump([&] { return refreshed; }));
  EXPECT_NE(oddID(), before);
}

TEST_F(DirectorConversationTest, ANewChatKeepsSelectionsAndStoresAnEmptyLastChat) {
  start({script({text("one")})});
  send("a");
  ASSERT_TRUE(idle());
  const Uuid answerID = last().id;
  // Selections are kept by message id. The answer's id also serves as the selected clip's id,
  // since any Uuid will do here.
  chat->setClipSelection(answerID, {answerID});
  chat->newChat({});
  EXPECT_EQ(chat->clipSelection(answerID), std::set<Uuid>{answerID});
  EXPECT_EQ(storedChatIDs.back(), "");
  EXPECT_EQ(chat->historyPage(), 0);
  EXPECT_EQ(transcript(), std::vector<std::string>{welcome()});
}

}  // namespace
}  // namespace vantorel::app
