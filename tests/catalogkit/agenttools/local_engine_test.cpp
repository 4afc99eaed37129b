/*
 * Checks the engine that turns an agent step into one local generation, with a scripted runtime in
 * place of a model. A request becomes a system text and merged messages, the runtime generates
 * under the schema of the offered tools, and the growing reply is streamed as reasoning and answer
 * text. Once the reply ends, the final deltas add what was not yet sent, then usage and a finish
 * reason. The first tests call those stages directly; the later ones drive whole streams,
 * including failures and stops, and check that the governor's lease is given back each time.
 */
#include "catalogkit/agenttools/local_engine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "catalogkit/agenttools/gemma_tool_envelope.h"
#include "platform/lm/tiny_model.h"
#include "scripted_runtime.h"

namespace vantorel::catalogkit {
namespace {

using agent::EngineDelta;
using agent::EngineMessage;
using Role = LocalEngine::RenderedMessage::Role;
using testing::GovernorFixture;
using testing::ScriptedRuntime;

// Only the name, summary and schema vary between the tests. The schema text reappears word for
// word in the expected system text, so its key order matters.
agent::AgentToolSpec tool(std::string name, std::string summary, std::string parameters) {
  return agent::AgentToolSpec(std::move(name), agent::ToolDescription{std::move(summary), ""},
                              JSONSchema::fromJsonText(parameters), agent::ToolPermission::readOnly,
                              agent::ToolConcurrency::shared, false);
}

const agent::AgentToolSpec kSearch = tool("search_footage", "Search the footage.",
                                          R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})");
const agent::AgentToolSpec kScenes = tool("get_scenes", "List a clip's scenes.",
                                          R"({"type":"object","properties":{"clip_ref":{"type":"string"}}})");

// One line per delta; call ids become "#" so that rows compare across runs.
std::vector<std::string> describe(const std::vector<EngineDelta>& deltas) {
  std::vector<std::string> out;
  for (const auto& d : deltas) {
    // The branches exclude each other by type, so a delta adds one line at most. A new delta type
    // needs a branch here, or it would be missing from the lines without any test noticing.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, EngineDelta::Text>) out.push_back("text:" + v.text);
          if constexpr (std::is_same_v<T, EngineDelta::Reasoning>) out.push_back("reasoning:" + v.text);
          if constexpr (std::is_same_v<T, EngineDelta::ToolCallStart>) out.push_back("start:" + v.name);
          if constexpr (std::is_same_v<T, EngineDelta::ToolCallDelta>) out.push_back("args:" + v.argumentsFragment);
          if constexpr (std::is_same_v<T, EngineDelta::ToolCallEnd>) out.push_back("end");
          if constexpr (std::is_same_v<T, EngineDelta::Usage>) {
            out.push_back("usage:" + std::to_string(v.inputTokens) + "/" + std::to_string(v.outputTokens));
          }
          if constexpr (std::is_same_v<T, EngineDelta::Finish>) out.push_back("finish:" + std::string(agent::toRaw(v.reason)));
        },
        d.value);
  }
  return out;
}

// Keeps what arrived before a failure beside the failure's message, so a test can check both.
struct Drained {
  std::vector<EngineDelta> deltas;
  std::optional<std::string> error;
};

Drained drain(agent::EngineStream stream) {
  Drained d;
  // Only the message survives here. The stop test runs its own loop because it has to tell a
  // cancellation from other exceptions.
  try {
    while (auto delta = stream.next()) d.deltas.push_back(std::move(*delta));
  } catch (const std::exception& e) {
    d.error = e.what();
  }
  return d;
}

TEST(LocalEngine, CapabilitiesReadTheSnapshotsContextLength) {
  GovernorFixture f;
  const lm::testing::TempFolder cache;
  const auto runtime = std::make_shared<ScriptedRuntime>(f.governor, std::vector<std::string>{});
  const std::string commit(40, 'a');
  // The layout of a Hugging Face cache: the repo "tiny/model" has the folder models--tiny--model,
  // refs/main holds a commit, and that commit names the snapshot folder.
  const auto repo = cache.path() / "models--tiny--model";
  std::filesystem::create_directories(repo / "refs");
  std::filesystem::create_directories(repo / "snapshots" / commit);
  // The temporary stream closes at the end of the statement, so the file is complete before an
  // engine reads it.
  std::ofstream(repo / "refs" / "main") << commit;

  // A snapshot without a context length, then with one.
  const LocalEngine bare("tiny/model", "main", 2048, runtime, &f.governor, cache.path());
  // With no config.json in the snapshot the context window falls back to 32768.
  EXPECT_EQ(bare.capabilities(), (agent::EngineCapabilities{32768, false, false,
                                                            agent::EngineCapabilities::CostClass::free, 50.0}));
  std::ofstream(repo / "snapshots" / commit / "config.json") << R"({"max_position_embeddings": 4096})";
  // Built anew instead of asking the first engine again, so the test does not depend on when an
  // engine reads the file. A repo that is not in the cache gets the same fallback as a snapshot
  // without a length.
  EXPECT_EQ(LocalEngine("tiny/model", "main", 2048, runtime, &f.governor, cache.path()).capabilities().contextWindow, 4096);
  EXPECT_EQ(LocalEngine("tiny/other", "main", 2048, runtime, &f.governor, cache.path()).capabilities().contextWindow,
            32768);
}

TEST(LocalEngine, SystemTextListsTheStepsTools) {
  agent::EngineRequest request;
  // The request's own respond_to_user must not show up: the expected text has that tool once,
  // first, with the built-in wording and not "dup". The other tools keep the order of the request.
  request.tools = {kSearch, tool("respond_to_user", "dup", R"({"type":"object"})"), kScenes};
  // Empty system blocks are dropped, so they leave no stray blank lines around the director's
  // text.
  EXPECT_EQ(LocalEngine::systemText({"", "You are the director.", ""}, LocalEngine::stepTools(request)),
            "You are the director.\n\n"
            "OUTPUT FORMAT: reply with exactly one JSON envelope: {\"tool\": <tool_name>, \"args\": {...}} \u2014 "
            "nothing else. Use {\"tool\":\"respond_to_user\",\"args\":{\"text\":\"...\"}} to talk to the user; any "
            "other tool runs an action and returns a TOOL RESULT to you.\n\n"
            "Tool args schemas:\n"
            "- respond_to_user \u2014 args {\"text\": string}. Talk to the user (answers, summaries, clarifying "
            "questions).\n"
            "- search_footage \u2014 Search the footage. Args schema: "
            "{\"type\":\"object\",\"properties\":{\"query\":{\"type\":\"string\"}},\"required\":[\"query\"]}\n"
            "- get_scenes \u2014 List a clip's scenes. Args schema: "
            "{\"type\":\"object\",\"properties\":{\"clip_ref\":{\"type\":\"string\"}}}");
  request.toolChoice = agent::ToolChoice::none;
  // Tool choice none empties the list even though the request still carries three tools.
  EXPECT_TRUE(LocalEngine::stepTools(request).empty());
  EXPECT_TRUE(LocalEngine::systemText({"", ""}, {}).starts_with("OUTPUT FORMAT: "));
  EXPECT_TRUE(LocalEngine::systemText({}, {}).ends_with("Tool args schemas:\n- respond_to_user \u2014 args {\"text\": "
                                                         "string}. Talk to the user (answers, summaries, clarifying "
                                                         "questions)."));
}

TEST(LocalEngine, RendersTheConversationByTheMergeRule) {
  // Chat roles are reduced to system, user and assistant. A tool result is rendered as user text
  // under a TOOL RESULT heading, and neighbours of the same role are joined by a blank line, so
  // the result and "Use the first" become one user message.
  const std::vector<EngineMessage> conversation = {
      {EngineMessage::Role::user, {EngineMessage::Text{"Find sunsets"}, EngineMessage::Text{"on the beach"}}},
      {EngineMessage::Role::assistant, {EngineMessage::ToolCall{"c1", "search_footage", R"({"query":"sunset"})", std::nullopt}}},
      {EngineMessage::Role::tool, {EngineMessage::ToolResult{"c1", "search_footage", "1. beach [0:12]"}}},
      {EngineMessage::Role::user, {EngineMessage::Text{"Use the first"}}},
  };
  EXPECT_EQ(LocalEngine::renderMessages("SYS", conversation),
            (std::vector<LocalEngine::RenderedMessage>{
                {Role::system, "SYS"},
                {Role::user, "Find sunsets\n\non the beach"},
                {Role::assistant, R"({"tool":"search_footage","args":{"query":"sunset"}})"},
                {Role::user, "TOOL RESULT (search_footage):\n1. beach [0:12]\n\nUse the first"},
            }));

  // Parts that do not fit their role are skipped: a tool result in an assistant message and plain
  // text in a tool message. A message left empty this way does not separate its neighbours, so
  // "Looking." with its call and "Done." end up in one assistant message. Inside an assistant
  // message the text and the call are joined by a single line break.
  const std::vector<EngineMessage> assistants = {
      {EngineMessage::Role::assistant, {EngineMessage::Text{"Looking."}, EngineMessage::ToolCall{"c2", "get_scenes", "{}", std::nullopt}}},
      {EngineMessage::Role::assistant, {EngineMessage::ToolResult{"c2", "get_scenes", "ignored"}}},
      {EngineMessage::Role::assistant, {EngineMessage::Text{"Done."}}},
      {EngineMessage::Role::tool, {EngineMessage::Text{"not a result"}}},
      {EngineMessage::Role::tool, {EngineMessage::ToolResult{"a", "get_scenes", "one"}, EngineMessage::ToolResult{"b", "find_similar", "two"}}},
  };
  EXPECT_EQ(LocalEngine::renderMessages("SYS", assistants),
            (std::vector<LocalEngine::RenderedMessage>{
                {Role::system, "SYS"},
                {Role::assistant, "Looking.\n{\"tool\":\"get_scenes\",\"args\":{}}\n\nDone."},
                {Role::user, "TOOL RESULT (get_scenes):\none\n\nTOOL RESULT (find_similar):\ntwo"},
            }));
}

TEST(LocalEngine, FinalDeltasFollowTheParseAndWhatWasStreamed) {
  // The streamed field is the answer text already sent while the reply grew; the final deltas must
  // not repeat it.
  struct Case {
    std::string reply;
    std::string streamed;
    std::optional<std::int64_t> generated;
    std::vector<std::string> deltas;  // empty: the step fails with unparsableEnvelope
  };
  // Cut inside the query string: the tool's name is complete, but its arguments are not.
  const std::string cutSearch = R"({"thought":"look","tool":"search_footage","args":{"query":"sun)";
  // The token limit is 2048 throughout. With "Hi" already sent, only " there" follows; with
  // "Hello", which is no start of the answer, nothing more is sent. A missing token count is
  // reported as 0. A complete call that reaches the limit is still delivered but finishes with
  // length. The cut call gives a start without arguments or end at 2048 tokens and fails at 2047.
  // A cut answer whose text was already sent finishes with length even at 30 tokens. A reply that
  // names no tool fails even at the limit.
  const std::vector<Case> cases = {
      {R"({"thought":"t","tool":"respond_to_user","args":{"text":"Hi there"}})", "", 9,
       {"text:Hi there", "usage:12/9", "finish:stop"}},
      {R"({"thought":"t","tool":"respond_to_user","args":{}})", "", 9, {"text:", "usage:12/9", "finish:stop"}},
      {R"({"thought":"t","tool":"respond_to_user","args":{"text":"Hi there"}})", "Hi", 9,
       {"text: there", "usage:12/9", "finish:stop"}},
      {R"({"thought":"t","tool":"respond_to_user","args":{"text":"Hi there"}})", "Hi there", std::nullopt,
       {"usage:12/0", "finish:stop"}},
      {R"({"thought":"t","tool":"respond_to_user","args":{"text":"Hi there"}})", "Hello", 9, {"usage:12/9", "finish:stop"}},
      {R"({"thought":"t","tool":"search_footage","args":{"query":"sun"}})", "", 10,
       {"start:search_footage", R"(args:{"query":"sun"})", "end", "usage:12/10", "finish:toolUse"}},
      {R"({"thought":"t","tool":"search_footage","args":{"query":"sun"}})", "", 2048,
       {"start:search_footage", R"(args:{"query":"sun"})", "end", "usage:12/2048", "finish:length"}},
      {R"({"thought":"t","tool":"respond_to_user","args":{"text":"Hi the)", "Hi the", 2048,
       {"usage:12/2048", "finish:length"}},
      {R"({"thought":"t","tool":"respond_to_user","args":{"text":"Hi the)", "Hi the", 30, {"usage:12/30", "finish:length"}},
      {cutSearch, "", 2048, {"start:search_footage", "usage:12/2048", "finish:length"}},
      {cutSearch, "", 2047, {}},
      {R"({"thought":"all thought and no)", "", 2048, {}},
      {"", "", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // The 12 is the prompt's token count, the left number in each usage line.
    const LocalEngine::GenerationOutput output{c.reply, 12, c.generated, c.streamed};
    if (c.deltas.empty()) {
      try {
        LocalEngine::finalDeltas(output, 2048);
        ADD_FAILURE() << "no failure for " << c.reply;
      } catch (const LocalEngine::LocalEngineError& e) {
        // The error carries the reply's length in bytes, which is 0 for the empty reply.
        EXPECT_EQ(e, LocalEngine::LocalEngineError::unparsableEnvelope(static_cast<std::int64_t>(c.reply.size())));
      }
      continue;
    }
    const auto deltas = LocalEngine::finalDeltas(output, 2048);
    EXPECT_EQ(describe(deltas), c.deltas) << c.reply;
    // One fresh id per call, shared by its start, arguments and end.
    std::set<std::string> ids;
    for (const auto& d : deltas) {
      if (const auto* s = std::get_if<EngineDelta::ToolCallStart>(&d.value)) ids.insert(s->id);
      if (const auto* a = std::get_if<EngineDelta::ToolCallDelta>(&d.value)) ids.insert(a->id);
      if (const auto* e = std::get_if<EngineDelta::ToolCallEnd>(&d.value)) ids.insert(e->id);
    }
    // An answer has no call id at all, so the set may be empty; a call must not spread over two
    // ids.
    EXPECT_LE(ids.size(), 1u);
    for (const auto& id : ids) EXPECT_EQ(id.size(), 36u);
  }
}

TEST(LocalEngine, StreamsThoughtAndAnswerWhileTheyGrow) {
  // Chunks split inside the "thought" key, inside escapes and inside a surrogate pair.
  const std::vector<std::string> chunks = {
      R"({"tho)", R"(ught":"caf\u00)", R"(e9 \ud83d)", R"(\ude00 \)", R"("q\")", R"(","tool":"respond_)",
      R"(to_user","args":{"te)", R"(xt":"Line\)", R"(nTwo \u2014)", R"( done"}})"};
  GovernorFixture f;
  auto runtime = std::make_shared<ScriptedRuntime>(f.governor, chunks, 40);
  LocalEngine engine("tiny/model", "main", 2048, runtime, &f.governor);
  agent::EngineRequest request;
  request.systemBlocks = {"Director."};
  request.messages = {{EngineMessage::Role::user, {EngineMessage::Text{"hi"}}}};
  request.tools = {kSearch};
  // The request offers a tool but forbids its use, so both the schema and the system text must
  // come out as if no tool had been offered.
  request.toolChoice = agent::ToolChoice::none;
  const Drained d = drain(engine.stream(request));
  ASSERT_FALSE(d.error) << *d.error;

  // Where the text is split into deltas depends on the chunks, so the pieces are joined before
  // comparing. Text sent twice, once while streaming and again at the end, would show up in the
  // joined string.
  std::string reasoning, text;
  std::vector<std::string> tail;
  for (const auto& line : describe(d.deltas)) {
    // The offsets are the lengths of the prefixes: 10 for "reasoning:" and 5 for "text:".
    if (line.starts_with("reasoning:")) reasoning += line.substr(10);
    else if (line.starts_with("text:")) text += line.substr(5);
    else tail.push_back(line);
  }
  EXPECT_EQ(reasoning, "caf\u00e9 \U0001F600 \"q\"");
  EXPECT_EQ(text, "Line\nTwo \u2014 done");
  EXPECT_EQ(tail, (std::vector<std::string>{"usage:12/40", "finish:stop"}));

  ASSERT_EQ(runtime->requests.size(), 1u);
  const auto& generation = runtime->requests[0];
  EXPECT_EQ(generation.schema, GemmaToolEnvelope::responseSchema({}));  // tool choice none: answer only
  // The system text comes first, then the single user message.
  EXPECT_EQ(generation.messages.size(), 2u);
  EXPECT_EQ(generation.messages[0].content, LocalEngine::systemText({"Director."}, {}));
  EXPECT_TRUE(testing::isGreedy(generation.parameters, 2048));
  EXPECT_EQ(generation.contextWindow, engine.capabilities().contextWindow);
  // The lease has to cover the generation and be gone once the stream is drained; these two checks
  // hold both ends.
  EXPECT_TRUE(runtime->leasedDuringGeneration);
  EXPECT_TRUE(f.noLeaseLeft());
}

TEST(LocalEngine, StepsEndWithTheirErrorAndNoLeaseLeft) {
  struct Case {
    std::vector<std::string> chunks;
    std::optional<std::int64_t> generated;
    std::optional<std::string> runtimeError;
    std::vector<agent::AgentToolSpec> tools;
    std::string error;  // a part of the message
    std::vector<std::string> deltas;
  };
  // The first two rows differ by one token. At 2047 the cut call is an error, at 2048 it is a
  // length finish, and the reasoning sent earlier stays in both. The third row shows the runtime's
  // message reaching the caller, and the fourth a tool name the step refuses, with the name in the
  // message.
  const std::vector<Case> cases = {
      {{R"({"thought":"look","tool":"search_fo)", R"(otage","args":{"query":"su)"}, 2047, std::nullopt, {kSearch},
       "is no tool envelope", {"reasoning:look"}},
      {{R"({"thought":"look","tool":"search_fo)", R"(otage","args":{"query":"su)"}, 2048, std::nullopt, {kSearch},
       "", {"reasoning:look", "start:search_footage", "usage:12/2048", "finish:length"}},
      {{}, std::nullopt, std::string("the prompt has 9000 tokens"), {kSearch}, "the prompt has 9000 tokens", {}},
      {{}, std::nullopt, std::nullopt, {tool("Bad-Name", "x", R"({"type":"object"})")}, "Bad-Name", {}},
  };
  for (const auto& c : cases) {
    GovernorFixture f;
    auto runtime = std::make_shared<ScriptedRuntime>(f.governor, c.chunks, c.generated);
    runtime->error = c.runtimeError;
    LocalEngine engine("tiny/model", "main", 2048, runtime, &f.governor);
    agent::EngineRequest request;
    request.tools = c.tools;
    const Drained d = drain(engine.stream(request));
    // An empty error text means that the step must end without an exception.
    if (c.error.empty()) {
      EXPECT_FALSE(d.error) << d.error.value_or("");
    } else {
      ASSERT_TRUE(d.error);
      EXPECT_NE(d.error->find(c.error), std::string::npos) << *d.error;
    }
    EXPECT_EQ(describe(d.deltas), c.deltas);
    // Checked for the failing steps too, since an error must not keep the lease.
    EXPECT_TRUE(f.noLeaseLeft());
  }
}

// Hands its chunks over one by one, but before chunk `holdAt` (the chunk count: after the last)
// it says so and waits for the step's stop; it never checks the stop itself, so only the
// engine's own checks can end the step.
class HoldingRuntime final : public LocalModelRuntime {
 public:
  // A holdAt above the chunk count never matches, so the runtime then runs straight through.
  HoldingRuntime(std::vector<std::string> chunks, std::size_t holdAt) : chunks_(std::move(chunks)), holdAt_(holdAt) {}

  LocalGenerationResult generate(const LocalGenerationRequest&, const std::function<void(std::string_view)>& onText,
                                 std::stop_token stop) override {
    ++generations;
    // Runs one step past the last chunk so that a hold after it is possible; the break below keeps
    // that extra step from reading beyond the vector.
    for (std::size_t i = 0; i <= chunks_.size(); ++i) {
      if (i == holdAt_) {
        // A promise can be set only once, so an instance can hold in one generation only.
        held.set_value();
        std::mutex m;
        std::condition_variable_any never;
        std::unique_lock lock(m);
        // The predicate is always false and nobody notifies, so only the stop request ends this
        // wait. That takes condition_variable_any, whose wait accepts a stop token.
        never.wait(lock, stop, [] { return false; });
      }
      if (i == chunks_.size()) break;
      try {
        // The engine's stop check throws out of this callback. The flag records that the step
        // ended here, and the rethrow lets the cancellation travel on. A chunk refused this way is
        // not counted as handed over.
        onText(chunks_[i]);
      } catch (const CancellationError&) {
        cancelledInCallback = true;
        throw;
      }
      ++handedOver;
    }
    // Returns normally even after a stop, so a stop that follows the last chunk has to be noticed
    // by the engine once generation is over.
    return {12, static_cast<std::int64_t>(chunks_.size())};
  }
  void prewarm(const std::string&) override {}

  // The test waits on this promise while the step runs, but reads the plain counters below only
  // after the stream has ended.
  std::promise<void> held;
  int generations = 0;
  std::size_t handedOver = 0;
  bool cancelledInCallback = false;

 private:
  std::vector<std::string> chunks_;
  std::size_t holdAt_;
};

// A governor whose first lease waits inside its acquisition, before the step's body, until
// opened.
struct GatedGovernor {
  // Declared before the governor, whose callback uses these members, so they are built before it
  // and destroyed after it.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, open = false;
  MLXResourceGovernor governor{MLXResourceGovernor::Policy{},
                               [this](std::int64_t) {
                                 std::unique_lock lock(mutex);
                                 // Later acquisitions pass straight through, which the probe in
                                 // noLeaseLeft needs.
                                 if (entered) return;
                                 entered = true;
                                 changed.notify_all();
                                 // Waiting releases the mutex, so openGate can take it and set the
                                 // flag.
                                 changed.wait(lock, [&] { return open; });
                               },
                               [] {}};

  void waitUntilEntered() {
    std::unique_lock lock(mutex);
    // The predicate covers both orders: if the lease was entered before this call, it returns at
    // once.
    changed.wait(lock, [&] { return entered; });
  }
  void openGate() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool noLeaseLeft() {
    // The probe's model is still listed after its release. A lease left over from the step would
    // add its own model to the set and make the comparison fail.
    governor.release(governor.acquire({"probe"}));
    return governor.protectedModels() == std::set<std::string>{"probe"};
  }
};

TEST(LocalEngine, AStopEndsTheStepAtItsNextCheckWithNoLeaseLeft) {
  // The first chunk completes the thought and the second the whole answer. The two blanks after
  // them let a stop arrive when the envelope is already closed.
  const std::vector<std::string> chunks = {R"({"thought":"look",)", R"("tool":"respond_to_user","args":{"text":"Hi there"}})",
                                           " ", " "};
  struct Case {
    std::string name;
    std::optional<std::size_t> holdAt;  // none: the stop comes before the step
    std::vector<std::string> deltas;
    std::size_t handedOver;
  };
  // With a hold at 1, the first chunk is through and the second meets the stop, so one chunk
  // counts as handed over. With a hold at 4, all four are through and the callback never sees the
  // stop.
  const std::vector<Case> cases = {
      {"before the step", std::nullopt, {}, 0},
      {"between two chunks", 1, {"reasoning:look"}, 1},
      {"after the last chunk", chunks.size(), {"reasoning:look", "text:Hi there"}, chunks.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatedGovernor g;
    auto runtime = std::make_shared<HoldingRuntime>(chunks, c.holdAt.value_or(chunks.size() + 1));
    LocalEngine engine("tiny/model", "main", 2048, runtime, &g.governor);
    agent::EngineRequest request;
    request.messages = {{EngineMessage::Role::user, {EngineMessage::Text{"hi"}}}};
    agent::EngineStream stream = engine.stream(request);
    // Every case starts from the same point, with the step inside its acquisition, so the order of
    // stop and start does not depend on thread timing.
    g.waitUntilEntered();
    if (c.holdAt) {
      g.openGate();
      // Cancelling only once the runtime reports its hold pins the stop to the chosen chunk.
      runtime->held.get_future().wait();
      stream.cancel();
    } else {
      // Cancelled while the gate is still shut, so the stop is already set when the lease comes
      // through and the runtime must never be called.
      stream.cancel();
      g.openGate();
    }

    std::vector<EngineDelta> deltas;
    bool cancelled = false;
    // Deltas sent before the stop are still read here, and the cancellation follows them.
    try {
      while (auto delta = stream.next()) deltas.push_back(std::move(*delta));
    } catch (const CancellationError&) {
      cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    // No usage and no finish: a stopped step reports nothing of its own.
    EXPECT_EQ(describe(deltas), c.deltas);
    EXPECT_EQ(runtime->generations, c.holdAt ? 1 : 0);
    EXPECT_EQ(runtime->handedOver, c.handedOver);
    // Stopped mid-stream, the very next chunk ends the step; the chunks after it never come.
    EXPECT_EQ(runtime->cancelledInCallback, c.holdAt && *c.holdAt < chunks.size());
    EXPECT_TRUE(g.noLeaseLeft());
  }
}

TEST(LocalEngine, PrewarmCompilesTheStepGrammarWithoutALease) {
  GovernorFixture f;
  auto runtime = std::make_shared<ScriptedRuntime>(f.governor, std::vector<std::string>{});
  LocalEngine engine("tiny/model", "main", 2048, runtime, &f.governor);
  engine.prewarm({kSearch, kScenes});
  // The schema must equal the one built for the same tools in the same order, since a grammar
  // prepared for a different text would not serve the step.
  EXPECT_EQ(runtime->prewarmed, (std::vector<std::string>{GemmaToolEnvelope::responseSchema({kSearch, kScenes})}));
  EXPECT_FALSE(f.governor.leasedOrGrace());
}

}  // namespace
}  // namespace vantorel::catalogkit
