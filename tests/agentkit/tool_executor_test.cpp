/*
 * Runs tool calls through ToolExecutor and checks the order they run in, the order of their
 * results and the wording of failures. The scheduling tests use probe tools that write their
 * starts and ends to a shared Board; a probe can wait there for its partners, so its reply tells
 * whether the runs overlapped. The later tests call executeCall on small typed tools, with
 * AnsweringHost settling permission requests from its own threads, and compare the result with a
 * table row.
 */
#include "agentkit/tool_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace vantorel::agent {
namespace {

using namespace std::chrono_literals;

// What the probe tools did, and a way to wait for it with a bound, so a schedule that does not
// overlap fails instead of hanging.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;  // "+A" at start, "-A" at end
  std::set<std::string> running;
  std::map<std::string, std::set<std::string>> seenRunning;  // who else ran when a tool started

  void start(const std::string& name) {
    std::lock_guard lock(mutex);
    // The snapshot is taken before the insert, so a tool is not listed among those it saw running.
    seenRunning[name] = running;
    running.insert(name);
    log.push_back("+" + name);
    changed.notify_all();
  }
  void finish(const std::string& name) {
    std::lock_guard lock(mutex);
    running.erase(name);
    log.push_back("-" + name);
    changed.notify_all();
  }
  // Looks in the log rather than in `running`, so a partner that has already finished still counts
  // as started. An empty list is met at once; after ten seconds without all the names the result
  // is false.
  bool waitUntilStarted(const std::vector<std::string>& names) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] {
      return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
        return std::find(log.begin(), log.end(), "+" + n) != log.end();
      });
    });
  }
  // An entry that was never logged gives the log's size, one past the last valid index.
  std::size_t index(const std::string& entry) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
  }
};

// A tool that logs its run; `partners` must all have started before it returns (overlap).
AnyAgentTool probe(std::shared_ptr<Board> board, std::string name, ToolConcurrency concurrency,
                   std::vector<std::string> partners = {}, ToolPermission permission = ToolPermission::readOnly) {
  AgentToolSpec spec(name, ToolDescription{"probe", ""}, JSONSchema::object({}), permission, concurrency, false);
  return AnyAgentTool(std::move(spec), [board, name, partners](std::string_view, const ToolContext&, std::stop_token) {
    board->start(name);
    // The tool's own start is already logged here, so a list of partners may include its own name.
    const bool met = board->waitUntilStarted(partners);
    board->finish(name);
    return ToolResponse{met ? name + " ok" : name + " ran alone", std::nullopt, false, false};
  });
}

ParsedToolCall parsed(std::string id, std::string name, std::string args, bool malformed = false, bool truncated = false) {
  return ParsedToolCall{std::move(id), std::move(name), std::move(args), malformed, truncated, std::nullopt};
}
ParsedToolCall callOf(std::string name) { return parsed("id-" + name, name, "{}"); }

const ToolContext kContext{AgentThreadID{"T"}, Uuid::random()};

// A and B each wait for the other's start, so both can answer "ok" only if they run at the same
// time. C is exclusive and splits the shared calls into two groups: A and B before it, D after it.
// X is not registered and still gets a result, in its own place.
TEST(ToolExecutor, SchedulesSharedRunsTogetherAndExclusiveAlone) {
  auto board = std::make_shared<Board>();
  const ToolRegistry registry({probe(board, "A", ToolConcurrency::shared, {"B"}), probe(board, "B", ToolConcurrency::shared, {"A"}),
                               probe(board, "C", ToolConcurrency::exclusive), probe(board, "D", ToolConcurrency::shared)});
  const std::vector<ParsedToolCall> calls{callOf("A"), callOf("B"), callOf("C"), callOf("D"), callOf("X")};
  const auto results = ToolExecutor{4}.execute(calls, registry, kContext, nullptr, {});
  ASSERT_EQ(results.size(), 5u);
  std::vector<std::string> texts;
  for (const auto& r : results) texts.push_back(r.event.modelText);
  EXPECT_EQ(texts, (std::vector<std::string>{"A ok", "B ok", "C ok", "D ok",
                                             "Unknown tool \"X\". Use only the tools listed for this conversation."}));
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(results[i].event.callID, calls[i].callID);
  EXPECT_TRUE(board->seenRunning["C"].empty());
  // C starts after the later of the two ends, and D starts after C ends, although D is shared.
  EXPECT_GT(board->index("+C"), std::max(board->index("-A"), board->index("-B")));
  EXPECT_GT(board->index("+D"), board->index("-C"));
}

// With a limit of one, even neighbouring shared calls run one after another. The probes have no
// partners here, because A waiting for B would use up the ten seconds and answer "ran alone".
TEST(ToolExecutor, MaxParallelOneRunsInOrder) {
  auto board = std::make_shared<Board>();
  const ToolRegistry registry({probe(board, "A", ToolConcurrency::shared), probe(board, "B", ToolConcurrency::shared),
                               probe(board, "C", ToolConcurrency::exclusive), probe(board, "D", ToolConcurrency::shared)});
  ToolExecutor{1}.execute({callOf("A"), callOf("B"), callOf("C"), callOf("D")}, registry, kContext, nullptr, {});
  EXPECT_EQ(board->log, (std::vector<std::string>{"+A", "-A", "+B", "-B", "+C", "-C", "+D", "-D"}));
}

// Five shared calls run under a limit of 2, and each waits until all five have started. Run two at
// a time, S1 and S2 would wait for S3 in vain and answer "ran alone", so the expected texts
// require all five to be in flight together.
TEST(ToolExecutor, AShareRunIsNotSplitByMaxParallel) {
  auto board = std::make_shared<Board>();
  const std::vector<std::string> all{"S1", "S2", "S3", "S4", "S5"};
  std::vector<AnyAgentTool> tools;
  std::vector<ParsedToolCall> calls;
  for (const auto& n : all) {
    tools.push_back(probe(board, n, ToolConcurrency::shared, all));
    calls.push_back(callOf(n));
  }
  const auto results = ToolExecutor{2}.execute(calls, ToolRegistry(tools), kContext, nullptr, {});
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(results[i].event.modelText, all[i] + " ok");
}

// Forty shared calls are more than the limit of 4, and each returns its own argument text, so
// result 7 must read "7" whatever order the runs ended in. Together with the texts, the counter
// shows that no call was dropped or run twice.
TEST(ToolExecutor, ManySharedCallsFinishInCallOrder) {
  std::atomic<int> runs{0};
  AgentToolSpec spec("q", ToolDescription{"q", ""}, JSONSchema::object({}), ToolPermission::readOnly, ToolConcurrency::shared,
                     false);
  // A tool built from a spec and a function receives the argument text undecoded, which is why a
  // bare number works here. The counter is atomic because shared runs may overlap.
  const ToolRegistry registry({AnyAgentTool(spec, [&](std::string_view args, const ToolContext&, std::stop_token) {
    ++runs;
    return ToolResponse{std::string(args), std::nullopt, false, false};
  })});
  std::vector<ParsedToolCall> calls;
  for (int i = 0; i < 40; ++i) calls.push_back(parsed(std::to_string(i), "q", std::to_string(i)));
  const auto results = ToolExecutor{4}.execute(calls, registry, kContext, nullptr, {});
  ASSERT_EQ(results.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].event.modelText, std::to_string(i));
  EXPECT_EQ(runs.load(), 40);
}

struct Ask {
  std::string question;
  static auto fields() { return std::make_tuple(field("question", &Ask::question, "q")); }
};
// Has an object and an array so that decoding errors can occur below the top level, at paths such
// as a.b and list.Index 1.
struct Nested {
  struct Inner {
    std::int64_t b = 0;
    static auto fields() { return std::make_tuple(field("b", &Inner::b, "b")); }
  };
  Inner a;
  std::vector<std::int64_t> list;
  static auto fields() { return std::make_tuple(field("a", &Nested::a, "a"), field("list", &Nested::list, "l")); }
};

struct AskTool {
  using Params = Ask;
  static constexpr std::string_view name = "ask";
  static ToolDescription description() { return {"asks", ""}; }
  static constexpr ToolPermission permission = ToolPermission::external;
  // Held by pointer, so the copy of the tool inside AnyAgentTool and the test's own copy count
  // into the same number.
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  ToolResponse run(const Params& p, const ToolContext&, std::stop_token) const {
    ++*runs;
    return ToolResponse{"asked " + p.question, std::nullopt, false, true};
  }
};
// Ends the turn through its response without being an answer tool, so the table can tell stopTurn
// from isAnswerTool.
struct LocalTool {
  using Params = Ask;
  static constexpr std::string_view name = "note";
  static ToolDescription description() { return {"notes", ""}; }
  static constexpr ToolPermission permission = ToolPermission::mutatingLocal;
  ToolResponse run(const Params&, const ToolContext&, std::stop_token) const { return {"noted", std::nullopt, true, false}; }
};
struct NestedTool {
  using Params = Nested;
  static constexpr std::string_view name = "nested";
  static ToolDescription description() { return {"n", ""}; }
  ToolResponse run(const Params&, const ToolContext&, std::stop_token) const { return {"n", std::nullopt, false, false}; }
};
// Its own JSON work fails: that is a tool failure, not invalid arguments.
struct ParsingTool {
  using Params = Ask;
  static constexpr std::string_view name = "parse";
  static ToolDescription description() { return {"p", ""}; }
  // The argument {"question":"{oops"} decodes without trouble; the parse that fails is the one in
  // this body, on the text of the question.
  ToolResponse run(const Params& p, const ToolContext&, std::stop_token) const {
    (void)json::parse(p.question);
    return {"parsed", std::nullopt, false, false};
  }
};

struct Outline {
  std::string title;
  static auto fields() { return std::make_tuple(field("title", &Outline::title, "t")); }
};
// An answer tool has a Payload and a validate() instead of Params and run(). A throw from
// validate() rejects the deliverable and its message goes into the result, as in "deliver_outline
// failed: title is empty".
struct DeliverOutline {
  using Payload = Outline;
  static constexpr std::string_view name = "deliver_outline";
  static ToolDescription description() { return {"d", ""}; }
  void validate(const Payload& p) const {
    if (p.title.empty()) throw std::runtime_error("title is empty");
  }
};

// A broker whose host answers every request with one decision, from another thread.
struct AnsweringHost {
  PermissionDecision decision;
  std::unique_ptr<PermissionBroker> broker;
  std::vector<std::thread> answers;
  // The callback captures `this`, so the host must stay where it was built. The request is
  // answered from a new thread, which takes a copy of the ID because the request is just a
  // reference passed to the callback.
  explicit AnsweringHost(PermissionDecision d) : decision(d) {
    broker = std::make_unique<PermissionBroker>(60s, [this](const PermissionBroker::PendingRequest& r) {
      answers.emplace_back([this, id = r.id] { broker->resolve(id, decision); });
    });
  }
  // The threads use `broker` and `decision`, so they are joined before the members are destroyed.
  // Destroying a thread that is still joinable would also end the program.
  ~AnsweringHost() {
    for (auto& t : answers) t.join();
  }
};

// The rows pin which check wins when several could fail: a truncated call is reported as cut off
// even when it is malformed too, and an unknown name is reported before its arguments are decoded.
// `synthesized` is expected false when the tool ran and failed by itself, but true for refused
// calls and for an accepted deliverable.
TEST(ToolExecutor, ChecksInOrderAndWordsEveryFailure) {
  AskTool ask;
  const ToolRegistry registry({AnyAgentTool(ask), AnyAgentTool(LocalTool{}), AnyAgentTool(NestedTool{}),
                               AnyAgentTool(ParsingTool{}), AnyAgentTool::fromAnswerTool(DeliverOutline{})});
  AnsweringHost denying(PermissionDecision::denied);
  AnsweringHost granting(PermissionDecision::granted);
  // An empty `text` means that just the prefix "parse failed: " is checked, since the rest is the
  // JSON error's own wording. `events` is 2 when a broker is asked, for the request and its
  // resolution, and 0 when nobody is.
  const struct {
    const char* name;
    ParsedToolCall call;
    PermissionBroker* broker;
    std::string text;
    bool isError, synthesized, stopTurn, isAnswer;
    std::size_t events;
  } rows[] = {
      {"truncated and malformed", parsed("c", "ask", "{", true, true), nullptr,
       "Arguments for ask were cut off by the output limit; the call was not executed. Retry with more concise arguments.",
       true, true, false, false, 0},
      {"malformed", parsed("c", "ask", "{", true, false), nullptr,
       "Arguments for ask were not valid JSON; the call was not executed. Emit a single valid JSON object and retry.", true,
       true, false, false, 0},
      {"unknown with undecodable arguments", parsed("c", "nope", "[1,"), nullptr,
       "Unknown tool \"nope\". Use only the tools listed for this conversation.", true, true, false, false, 0},
      {"another letter case is unknown", parsed("c", "Ask", R"({"question":"q"})"), denying.broker.get(),
       "Unknown tool \"Ask\". Use only the tools listed for this conversation.", true, true, false, false, 0},
      {"external, denied", parsed("c", "ask", R"({"question":"q"})"), denying.broker.get(),
       "The user did not approve ask (denied). Do not retry this call; explain what you needed and offer alternatives.", true,
       true, false, false, 2},
      {"external, granted", parsed("c", "ask", R"({"question":"q"})"), granting.broker.get(), "asked q", false, false, false, false,
       2},
      {"external without a broker", parsed("c", "ask", R"({"question":"q"})"), nullptr, "asked q", false, false, false, false, 0},
      {"mutatingLocal with a broker asks nobody", parsed("c", "note", R"({"question":"q"})"), denying.broker.get(), "noted", false,
       false, true, false, 0},
      {"missing field", parsed("c", "ask", "{}"), nullptr,
       "Invalid arguments for ask: missing required field \"question\". The call was not executed.", true, true, false,
       false, 0},
      {"type mismatch on a path", parsed("c", "nested", R"({"a":{"b":"x"},"list":[]})"), nullptr,
       "Invalid arguments for nested: type mismatch at a.b. The call was not executed.", true, true, false, false, 0},
      {"array position", parsed("c", "nested", R"({"a":{"b":1},"list":[1,"two"]})"), nullptr,
       "Invalid arguments for nested: type mismatch at list.Index 1. The call was not executed.", true, true, false, false,
       0},
      {"null value", parsed("c", "nested", R"({"a":null,"list":[]})"), nullptr,
       "Invalid arguments for nested: missing value at a. The call was not executed.", true, true, false, false, 0},
      {"the tool's own JSON error", parsed("c", "parse", R"({"question":"{oops"})"), nullptr, "", true, false, false, false, 0},
      {"answer tool accepted", parsed("c", "deliver_outline", R"({"title":"T"})"), nullptr, "Deliverable deliver_outline accepted.",
       false, true, true, true, 0},
      {"answer tool rejected", parsed("c", "deliver_outline", R"({"title":""})"), nullptr, "deliver_outline failed: title is empty",
       true, false, false, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::mutex m;
    std::vector<AgentEvent::Payload> events;
    const ToolEventSink sink = [&](const AgentEvent::Payload& p) {
      std::lock_guard lock(m);
      events.push_back(p);
    };
    // The counter goes on through all rows, so the run check compares it with the value before the
    // row's own call.
    const int before = ask.runs->load();
    const auto result = ToolExecutor::executeCall(r.call, registry, kContext, r.broker, sink);
    if (!r.text.empty()) {
      EXPECT_EQ(result.event.modelText, r.text);
    } else {
      EXPECT_TRUE(result.event.modelText.starts_with("parse failed: ")) << result.event.modelText;
    }
    EXPECT_EQ(result.event.callID, "c");
    EXPECT_EQ(result.event.toolName, r.call.name);
    EXPECT_EQ(result.event.isError, r.isError);
    EXPECT_EQ(result.event.synthesized, r.synthesized);
    EXPECT_EQ(result.stopTurn, r.stopTurn);
    EXPECT_EQ(result.isAnswerTool, r.isAnswer);
    // An assertion that ends the test on a mismatch, because events[0] and events[1] are read
    // next.
    ASSERT_EQ(events.size(), r.events);
    if (r.events == 2) {
      const auto& req = std::get<PermissionRequestEvent>(events[0]);
      const auto& res = std::get<PermissionResolutionEvent>(events[1]);
      EXPECT_EQ(req.requestID, res.requestID);
      EXPECT_EQ(req.toolName, "ask");
      EXPECT_EQ(req.permission, ToolPermission::external);
      // A granted call runs the tool once; a denied one must leave the count as it was.
      const bool granted = res.decision == PermissionDecision::granted;
      EXPECT_EQ(ask.runs->load(), before + (granted ? 1 : 0));
    }
    if (std::string(r.name) == "answer tool accepted") {
      ASSERT_TRUE(result.event.uiPayload);
      EXPECT_EQ(result.event.uiPayload->kind, "deliver_outline");
    }
    if (std::string(r.name) == "external, granted" || std::string(r.name) == "external without a broker") {
      EXPECT_TRUE(result.event.untrustedEnvelope);
    }
  }
  EXPECT_EQ(ToolExecutor{4}.execute({}, registry, kContext, nullptr, {}).size(), 0u);
}

// The path parts are joined with dots, so an empty path leaves the text ending in "at ". A missing
// field is named by its key and the path is left out; corrupted data gives the error's own message
// unchanged.
TEST(ToolExecutor, DecodingErrorDetails) {
  const struct {
    DecodingError error;
    const char* detail;
  } rows[] = {
      {DecodingError(DecodingError::Kind::typeMismatch, {"a", "b"}, "x"), "type mismatch at a.b"},
      {DecodingError(DecodingError::Kind::typeMismatch, {}, "x"), "type mismatch at "},
      {DecodingError(DecodingError::Kind::valueNotFound, {"list", "Index 2"}, "x"), "missing value at list.Index 2"},
      {DecodingError(DecodingError::Kind::keyNotFound, {"a"}, "x", "question"), "missing required field \"question\""},
      {DecodingError(DecodingError::Kind::dataCorrupted, {}, "The given data was not valid JSON."),
       "The given data was not valid JSON."},
  };
  for (const auto& r : rows) EXPECT_EQ(describeDecodingError(r.error), r.detail);
}

}  // namespace
}  // namespace vantorel::agent
