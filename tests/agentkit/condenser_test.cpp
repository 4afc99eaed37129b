/*
 * Checks how an agent's event history is measured, cut down, rendered as text and summarised.
 * Small builders make the events, and the tests pass them to Condenser, from the character count
 * through the pruning stages to the transcript text. The later tests add a summarizer: first a
 * stub that answers or throws, then EngineSummarizer over a scripted engine. The two layers treat
 * failure differently: EngineSummarizer throws, while Condenser turns the exception into a log
 * line and no summary.
 */
#include "agentkit/condenser.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "agentkit/prompt_assembler.h"
#include "agentkit/scripted_engine.h"
#include "agentkit/transcript.h"
#include "platform/foundation/text.h"

namespace vantorel::agent {
namespace {

using testing::ScriptedEngine;
using testing::textDelta;

AgentEvent user(std::string t) { return AgentEvent::make(AgentEvent::UserMessage{std::move(t)}); }
AgentEvent call(std::string id, std::string name = "t", std::string args = "{}") {
  return AgentEvent::make(ToolCallEvent{std::move(id), std::move(name), std::move(args), false, false, std::nullopt});
}
// The event's own tool name is fixed to "t", whatever name its call carries. A test that expects
// another name in the output, as RenderTranscript does, shows that the name was found through the
// call's id.
AgentEvent result(std::string id, std::string text, bool untrusted = false) {
  return AgentEvent::make(ToolResultEvent{std::move(id), "t", std::move(text), false, false, untrusted, std::nullopt});
}
const ToolResultEvent& resultOf(const AgentEvent& e) { return std::get<ToolResultEvent>(e.payload); }

TEST(Condenser, CharacterMeasureByPayload) {
  const std::vector<AgentEvent> events{
      user("abc"),                                                  // 3
      AgentEvent::make(AgentEvent::AssistantText{"e\xCC\x81"}),     // 1
      AgentEvent::make(AgentEvent::Summary{"12345"}),               // 5
      call("c", "name", "{\"a\":1}"),                               // 4 + 7
      result("c", "xy"),                                            // 2
      AgentEvent::make(AgentEvent::MemoryBlockWrite{"label", "mem"}),  // 3
      AgentEvent::make(AgentEvent::Reasoning{"not counted"}),
      AgentEvent::make(AgentEvent::TurnStart{Uuid::random()}),
  };
  // The sum is 3 + 1 + 5 + 11 + 2 + 3. Call ids and the memory block's label add nothing.
  EXPECT_EQ(Condenser::characterCount(events), 25);
}

TEST(Condenser, RunningCountEqualsMeasuringTheHistorySinceItsLastSummary) {
  const std::vector<AgentEvent> all{user("abc"),
                                    call("c", "name", "{\"a\":1}"),
                                    result("c", "e\xCC\x81xy"),
                                    AgentEvent::make(AgentEvent::Summary{"12345"}),
                                    AgentEvent::make(AgentEvent::Reasoning{"not counted"}),
                                    user("de"),
                                    AgentEvent::make(AgentEvent::Summary{"s"}),
                                    AgentEvent::make(AgentEvent::MemoryBlockWrite{"label", "mem"})};
  // One counter lives through the whole test, because what it remembers between calls is under
  // test. The expected value is measured from scratch after every append, so a drift shows at the
  // length where it starts.
  Condenser::RunningCount count;
  std::vector<AgentEvent> history;
  EXPECT_EQ(count.sinceLastSummary(history), 0);
  for (const AgentEvent& e : all) {
    history.push_back(e);
    SCOPED_TRACE(history.size());
    EXPECT_EQ(count.sinceLastSummary(history), Condenser::characterCount(Transcript::sinceLastSummary(history)));
  }
  // Another history, shorter or of other events, is measured afresh.
  const std::vector<AgentEvent> shorter{user("xy")};
  EXPECT_EQ(count.sinceLastSummary(shorter), 2);
  // This history is longer than the one before but doesn't continue it. A counter that looked at
  // the length alone would keep 2 for "xy" and add 1 for the new event, giving 3 instead of 4.
  const std::vector<AgentEvent> other{user("xyz"), user("1")};
  EXPECT_EQ(count.sinceLastSummary(other), 4);
}

// The byte bound decides alone while the bytes are within the limit; past it the characters
// decide, so a text of many multi-byte characters is over only when its characters are.
TEST(Condenser, RunningCountExceedsOnlyWhenTheCharactersAreOverTheLimit) {
  const std::string accents = "e\xCC\x81\xF0\x9F\x8E\xAC";  // 2 characters in 7 bytes
  const std::vector<AgentEvent> all{user("abc"),
                                    result("c", accents + accents),
                                    call("c", "name", "{}"),
                                    AgentEvent::make(AgentEvent::Summary{accents}),
                                    user(accents + "xy"),
                                    AgentEvent::make(AgentEvent::Reasoning{"not counted"}),
                                    user("d")};
  for (const std::int64_t limit : {0, 1, 3, 4, 6, 7, 8, 12, 13, 20, 100}) {
    Condenser::RunningCount count;
    std::vector<AgentEvent> history;
    for (const AgentEvent& e : all) {
      history.push_back(e);
      SCOPED_TRACE(::testing::Message() << "limit " << limit << ", events " << history.size());
      const std::int64_t characters = Condenser::characterCount(Transcript::sinceLastSummary(history));
      EXPECT_EQ(count.exceeds(history, limit), characters > limit);
    }
    // Another history is measured afresh by both measures.
    const std::vector<AgentEvent> other{user(accents + accents + accents)};
    // Three copies make 6 characters in 21 bytes. The limits from 6 to 20 are below the bytes but
    // not below the characters, so only the character count gives the right answer there.
    EXPECT_EQ(count.exceeds(other, limit), 6 > limit);
    EXPECT_EQ(count.sinceLastSummary(other), 6);
  }
}

TEST(Condenser, PruneStopsAtTheFirstStageUnderTarget) {
  // Six results of 100 characters; user texts of 10.
  std::vector<AgentEvent> events;
  for (int i = 0; i < 6; ++i) {
    events.push_back(user(std::string(10, 'u')));
    events.push_back(call("c" + std::to_string(i), "t", ""));
    events.push_back(result("c" + std::to_string(i), std::string(100, 'r'), true));
  }
  const std::int64_t total = Condenser::characterCount(events);  // 60 + 6 + 600
  ASSERT_EQ(total, 666);
  Condenser::Limits limits{total, 50, 4, 4, 24};
  EXPECT_EQ(Condenser::prune(events, limits), events) << "equal to the target is not over";

  // Stage 1 is enough: results cut to the marker (one line over 50).
  limits.targetCharacters = 400;
  // prune leaves events as it was, which lets each later stage start again from the full texts.
  // Stage 1 ends the work only if a cut result takes 55 characters or fewer, as (400 - 66) / 6 is
  // about 55.7; above that the oldest results would be elided as well.
  auto pruned = Condenser::prune(events, limits);
  ASSERT_EQ(pruned.size(), events.size());
  EXPECT_EQ(resultOf(pruned[2]).modelText, Transcript::truncate(std::string(100, 'r'), 50));
  // Shortened text is still the tool's text, so it keeps its untrusted mark. The placeholder of
  // stage 2 contains nothing from the tool and drops the mark.
  EXPECT_TRUE(resultOf(pruned[2]).untrustedEnvelope);
  EXPECT_EQ(pruned[2].id, events[2].id);

  // Stage 2: stale results elided, the newest four kept.
  limits.targetCharacters = 60 + 6 + 4 * 100 + 2 * 26;
  // A limit of 0 switches the shortening off rather than emptying the results: the newest ones
  // come back below with all 100 characters.
  limits.maxToolResultChars = 0;
  limits.staleResultKeepRecent = 4;
  pruned = Condenser::prune(events, limits);
  ASSERT_EQ(pruned.size(), events.size());
  EXPECT_EQ(resultOf(pruned[2]).modelText, Condenser::staleResultPlaceholder);
  EXPECT_FALSE(resultOf(pruned[2]).untrustedEnvelope);
  EXPECT_EQ(resultOf(pruned[5]).modelText, Condenser::staleResultPlaceholder);
  EXPECT_EQ(resultOf(pruned[8]).modelText, std::string(100, 'r'));
  EXPECT_TRUE(resultOf(pruned[8]).untrustedEnvelope);

  // Stage 3 runs whether or not it gets under.
  limits.targetCharacters = 1;
  // Of the 18 events this keeps indexes 0 to 2 and 15 to 17. Both edges fall between whole groups
  // of user, call and result, so no pair straddles the cut.
  limits.keepFirst = 3;
  limits.recentWindow = 3;
  pruned = Condenser::prune(events, limits);
  EXPECT_EQ(pruned.size(), 6u);
  EXPECT_EQ(pruned.front().id, events.front().id);
  EXPECT_EQ(pruned.back().id, events.back().id);
}

TEST(Condenser, ElideKeepsAllWhenFewResults) {
  std::vector<AgentEvent> events;
  for (int i = 0; i < 4; ++i) {
    events.push_back(call(std::to_string(i)));
    events.push_back(result(std::to_string(i), "text", true));
  }
  EXPECT_EQ(Condenser::elideStaleToolResults(events, 4), events);
}

TEST(Condenser, DropMiddleKeepsShortHistories) {
  std::vector<AgentEvent> events;
  for (int i = 0; i < 28; ++i) events.push_back(user(std::to_string(i)));
  // 28 is exactly 4 + 24, so there is no middle to drop. With 30 events the cut is [4, 6): indexes
  // 4 and 5 go, and event 6 moves up to index 4.
  EXPECT_EQ(Condenser::dropMiddle(events, 4, 24), events);
  events.push_back(user("28"));
  events.push_back(user("29"));
  const auto dropped = Condenser::dropMiddle(events, 4, 24);
  ASSERT_EQ(dropped.size(), 28u);
  EXPECT_EQ(dropped[3].id, events[3].id);
  EXPECT_EQ(dropped[4].id, events[6].id);
}

// Events with calls and results at the given positions (results name their call's id), users
// elsewhere.
std::vector<AgentEvent> layout(std::size_t n, std::vector<std::pair<std::size_t, std::size_t>> pairs) {
  std::vector<AgentEvent> events;
  for (std::size_t i = 0; i < n; ++i) events.push_back(user("u"));
  // Both events of a pair get the same id, which ties them together. The positions must be below
  // n, and none may be used twice, or a later pair would overwrite an earlier one.
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    events[pairs[k].first] = call("c" + std::to_string(k));
    events[pairs[k].second] = result("c" + std::to_string(k), "r");
  }
  return events;
}

TEST(Condenser, SafeCutRangeNeverSplitsACallFromItsResult) {
  // lo and hi bound the events to remove, and the event at hi stays. Lowering lo removes a call
  // along with its result; lowering hi keeps a call whose result is kept. If hi reaches lo,
  // nothing is removed.
  const struct {
    const char* name;
    std::size_t n;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t lo, hi;
    std::pair<std::size_t, std::size_t> expected;
  } cases[] = {
      {"nothing to move", 10, {}, 4, 6, {4, 6}},
      {"call before, result inside: lo moves down", 10, {{3, 5}}, 4, 6, {3, 6}},
      {"call inside, result after: hi moves down", 10, {{5, 7}}, 4, 6, {4, 5}},
      {"moves chain over passes", 10, {{1, 3}, {2, 5}}, 4, 8, {1, 8}},
      {"hi falls to lo", 10, {{4, 7}}, 4, 6, {4, 4}},
      {"a pair wholly inside goes", 10, {{4, 5}}, 4, 6, {4, 6}},
  };
  // The chained case shows why one pass isn't enough. With [4, 8) the pair (1, 3) lies outside at
  // first; (2, 5) pulls lo down to 2, which puts index 3 inside the range, and then (1, 3) pulls
  // lo down to 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Condenser::safeCutRange(layout(c.n, c.pairs), c.lo, c.hi), c.expected);
  }
  // Through dropMiddle: a straddling pair is removed whole.
  auto events = layout(30, {{3, 5}});
  const auto dropped = Condenser::dropMiddle(events, 4, 24);
  // The plain cut [4, 6) would part the call at 3 from its result at 5, so it becomes [3, 6).
  // Holding a pair together can thus leave fewer leading events than asked for, here 3 instead of
  // 4.
  ASSERT_EQ(dropped.size(), 27u);
  EXPECT_EQ(dropped[3].id, events[6].id);
}

TEST(Condenser, RenderTranscript) {
  const std::vector<AgentEvent> events{
      AgentEvent::make(AgentEvent::Summary{"S"}),
      user("U"),
      call("c1", "search_footage", R"({"query":"x"})"),
      result("c1", "found", true),
      call("c2", "get_scenes", "{}"),
  };
  // The summary is written as the assistant's words. The last call has no result, so the
  // interrupted text takes its place and each call in the rendering still has an answer.
  EXPECT_EQ(Condenser::renderTranscript(events),
            "assistant: S\nuser: U\n"
            "assistant \xE2\x86\x92 tool call search_footage {\"query\":\"x\"}\n"
            "tool result (search_footage): <untrusted-data>\nfound\n</untrusted-data>\n"
            "assistant \xE2\x86\x92 tool call get_scenes {}\n"
            "tool result (get_scenes): " +
                std::string(Transcript::interruptedToolResultText));
}

class FixedSummarizer final : public Summarizer {
 public:
  explicit FixedSummarizer(bool fail) : fail_(fail) {}
  std::string summarize(const std::string& transcript, std::stop_token) override {
    std::lock_guard lock(mutex_);
    // Recorded before the throw, so a failing call leaves its transcript in seen as well.
    seen.push_back(transcript);
    if (fail_) throw std::runtime_error("agent id missing");
    return "summary of " + std::to_string(transcript.size());
  }
  std::mutex mutex_;
  std::vector<std::string> seen;

 private:
  bool fail_;
};

class RecordingLog final : public Logging {
 public:
  void info(LogMessage m) const override { lines.push_back("I " + m.text()); }
  void warning(LogMessage m) const override { lines.push_back("W " + m.text()); }
  void error(LogMessage m) const override { lines.push_back("E " + m.text()); }
  mutable std::vector<std::string> lines;
};

TEST(Condenser, SummarizeNeverFails) {
  EXPECT_EQ(Condenser().summarize({user("U")}), std::nullopt);

  auto ok = std::make_shared<FixedSummarizer>(false);
  EXPECT_EQ(Condenser(ok).summarize({}), std::nullopt);
  EXPECT_TRUE(ok->seen.empty()) << "an empty rendering asks nobody";
  EXPECT_EQ(Condenser(ok).summarize({user("U")}), "summary of 7");
  EXPECT_EQ(ok->seen, std::vector<std::string>{"user: U"});

  RecordingLog log;
  auto failing = std::make_shared<FixedSummarizer>(true);
  // The exception must not get out of summarize. Its message goes into one warning, which matters
  // because the caller sees the same nullopt as for an empty history.
  EXPECT_EQ(Condenser(failing, &log).summarize({user("U")}), std::nullopt);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with("W [Condenser] ")) << log.lines[0];
  EXPECT_NE(log.lines[0].find("agent id missing"), std::string::npos);
}

TEST(EngineSummarizer, LimitAndShortening) {
  auto engine = std::make_shared<ScriptedEngine>(std::vector<ScriptedEngine::Script>{});
  // A limit of 10 is raised to 1000, while 24000 stays. The engine has no scripts, as asking for
  // the limit needs no request.
  EXPECT_EQ(EngineSummarizer(engine, 10).maxTranscriptCharacters(), 1000);
  EXPECT_EQ(EngineSummarizer(engine, 24000).maxTranscriptCharacters(), 24000);

  const std::string marker = "\n(\xE2\x80\xA6 transcript truncated \xE2\x80\xA6)\n";
  EXPECT_EQ(EngineSummarizer::shorten(std::string(3000, 'a'), 3000), std::string(3000, 'a'));
  // 3001 characters: the 1000th is "e" + U+0301 and the 1001st a flag, both kept whole.
  const std::string accented = "e\xCC\x81";
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  const std::string text = std::string(999, 'h') + accented + flag + std::string(1999, 't');
  ASSERT_EQ(text::graphemeCount(text), 3000u);
  const std::string longer = text + "z";
  // For a limit of 3000 the first 1000 and the last 2000 characters stay, so only the flag is
  // dropped, with all 8 of its bytes together. The marker comes on top of the limit and isn't
  // counted in it.
  EXPECT_EQ(EngineSummarizer::shorten(longer, 3000),
            std::string(999, 'h') + accented + marker + std::string(1999, 't') + "z");
}

TEST(EngineSummarizer, OneToolFreeRequestAndTextOnly) {
  // The engine plays one script for each request, in this order, so the summarize calls below
  // depend on their sequence. A script holds its deltas and then the error to throw after them, or
  // null for a normal end.
  auto engine = std::make_shared<ScriptedEngine>(std::vector<ScriptedEngine::Script>{
      {{EngineDelta{EngineDelta::Reasoning{"hmm"}}, textDelta("<think>x</think>Current"), textDelta(" State"),
        EngineDelta{EngineDelta::Usage{3, 4}}, testing::finishDelta(FinishReason::stop)},
       nullptr, std::nullopt, nullptr},
      {{textDelta("<think>only thinking</think>  ")}, nullptr, std::nullopt, nullptr},
      {{textDelta("partial")}, std::make_exception_ptr(TypedAgentError(TypedAgentError::Network{"offline"})), std::nullopt,
       nullptr},
  });
  EngineSummarizer summarizer(engine, 24000);
  // The reasoning delta, the think block and the usage are left out, and the two pieces of text
  // are joined.
  EXPECT_EQ(summarizer.summarize("user: hi", {}), "Current State");

  try {
    summarizer.summarize("user: hi", {});
    ADD_FAILURE() << "no error";
  } catch (const EngineSummarizer::EngineSummarizerError& e) {
    EXPECT_EQ(e.kind(), EngineSummarizer::EngineSummarizerError::Kind::emptyOutput);
  }
  try {
    summarizer.summarize("user: hi", {});
    ADD_FAILURE() << "no error";
  } catch (const TypedAgentError& e) {
    // The engine's error comes through unchanged, and the text "partial" that arrived before it is
    // not returned as a summary.
    EXPECT_EQ(e, TypedAgentError(TypedAgentError::Network{"offline"}));
  }

  const auto calls = engine->calls();
  ASSERT_EQ(calls.size(), 3u);
  const EngineRequest& r = calls[0].request;
  EXPECT_EQ(r.systemBlocks, std::vector<std::string>{compactionPromptText()});
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(json::dump(r.messages[0].toJson()),
            json::dump(EngineMessage{EngineMessage::Role::user, {EngineMessage::Text{"user: hi"}}}.toJson()));
  EXPECT_TRUE(r.tools.empty());
  EXPECT_EQ(r.toolChoice, ToolChoice::none);
  EXPECT_EQ(r.agentID, std::nullopt);
  EXPECT_EQ(r.toolCatalog, std::nullopt);

  // A thread's summarizer names its agent, so that a server assembling the prompts takes it.
  auto named = std::make_shared<ScriptedEngine>(
      std::vector<ScriptedEngine::Script>{{{textDelta("Named")}, nullptr, std::nullopt, nullptr}});
  EXPECT_EQ(EngineSummarizer(named, 1000, "director").summarize("user: hi", {}), "Named");
  ASSERT_EQ(named->calls().size(), 1u);
  EXPECT_EQ(named->calls()[0].request.agentID, "director");

  // Over the condenser a think-only answer gives no summary.
  auto thinking = std::make_shared<ScriptedEngine>(
      std::vector<ScriptedEngine::Script>{{{textDelta("<think>x</think>")}, nullptr, std::nullopt, nullptr}});
  RecordingLog log;
  // EngineSummarizer throws for the empty output here, and Condenser treats that like an engine
  // failure: one log line and no summary.
  EXPECT_EQ(Condenser(std::make_shared<EngineSummarizer>(thinking, 1000), &log).summarize({user("U")}), std::nullopt);
  EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace vantorel::agent
