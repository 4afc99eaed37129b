/*
 * Checks how a history of agent events turns into the messages handed to the model. Small tables
 * fix the output of the one-shot build and of the text steps behind it: stripping thinking,
 * cutting long results and fencing untrusted ones. Later tests take the serial one-shot build as
 * their reference and require the incremental cache and the threaded build to give the same JSON.
 * The last ones look at memory: which texts messages share with events, and that messages already
 * handed out survive edits, cleared histories and a destroyed cache.
 */
#include "agentkit/transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/foundation/text.h"

namespace vantorel::agent {
namespace {

using Msg = EngineMessage;
using Role = EngineMessage::Role;

// An event made anew gets an id of its own, so two calls with the same text give unequal events.
// Tests that compare events therefore reuse or copy the ones they hold.
AgentEvent user(std::string t) { return AgentEvent::make(AgentEvent::UserMessage{std::move(t)}); }
AgentEvent assistant(std::string t) { return AgentEvent::make(AgentEvent::AssistantText{std::move(t)}); }
AgentEvent summary(std::string t) { return AgentEvent::make(AgentEvent::Summary{std::move(t)}); }
AgentEvent call(std::string id, std::string name = "search_footage") {
  return AgentEvent::make(ToolCallEvent{std::move(id), std::move(name), "{}", false, false, std::nullopt});
}
AgentEvent result(std::string id, std::string text = "ok", std::string name = "search_footage", bool untrusted = false) {
  return AgentEvent::make(ToolResultEvent{std::move(id), std::move(name), std::move(text), false, false, untrusted, std::nullopt});
}
Msg::Part text(std::string t) { return Msg::Text{std::move(t)}; }
Msg::Part callPart(std::string id, std::string name = "search_footage") { return Msg::ToolCall{std::move(id), std::move(name), "{}", std::nullopt}; }
Msg::Part resultPart(std::string id, std::string content = "ok", std::string name = "search_footage") {
  return Msg::ToolResult{std::move(id), std::move(name), std::move(content)};
}
// What the build puts in place of a result that did not come. Taken from the class, so the tables
// follow when its wording changes.
const std::string interrupted(Transcript::interruptedToolResultText);

// Texts and calls in a row share one assistant message, and the results that answer them share one
// tool message. A call gets either its own result or the interrupted text, and a result that finds
// no pending call with its id is dropped. With two calls of id c1, r1 goes to the one named a and
// r2 to b, because the first is no longer pending by then.
TEST(Transcript, EventsBecomeMessages) {
  const struct {
    const char* name;
    std::vector<AgentEvent> events;
    std::vector<Msg> expected;
  } cases[] = {
      {"no events", {}, {}},
      {"summary then user", {summary("S"), user("U")}, {{Role::assistant, {text("S")}}, {Role::user, {text("U")}}}},
      {"only the last summary counts",
       {user("old"), summary("S1"), assistant("between"), summary("S2"), user("U")},
       {{Role::assistant, {text("S2")}}, {Role::user, {text("U")}}}},
      {"thinking alone adds nothing", {assistant("<think>plan</think>")}, {}},
      {"unclosed thinking is cut, the rest trimmed", {assistant("  word <think>more\ntext")}, {{Role::assistant, {text("word")}}}},
      {"one step with two calls",
       {user("U"), assistant("A"), call("c1"), call("c2"), result("c1"), result("c2"), assistant("B")},
       {{Role::user, {text("U")}},
        {Role::assistant, {text("A"), callPart("c1"), callPart("c2")}},
        {Role::tool, {resultPart("c1"), resultPart("c2")}},
        {Role::assistant, {text("B")}}}},
      {"a user message interrupts a pending call; its late result is dropped",
       {call("c1"), user("next"), result("c1")},
       {{Role::assistant, {callPart("c1")}}, {Role::tool, {resultPart("c1", interrupted)}}, {Role::user, {text("next")}}}},
      {"a result for a call never made is dropped", {user("U"), result("zz")}, {{Role::user, {text("U")}}}},
      {"the call's name wins over the result's",
       {call("c1", "get_scenes"), result("c1", "ok", "other")},
       {{Role::assistant, {callPart("c1", "get_scenes")}}, {Role::tool, {resultPart("c1", "ok", "get_scenes")}}}},
      {"calls still pending at the end are interrupted",
       {call("c1"), call("c2")},
       {{Role::assistant, {callPart("c1"), callPart("c2")}},
        {Role::tool, {resultPart("c1", interrupted), resultPart("c2", interrupted)}}}},
      {"a result pairs with the first pending call of its id",
       {call("c1", "a"), call("c1", "b"), result("c1", "r1"), result("c1", "r2")},
       {{Role::assistant, {callPart("c1", "a"), callPart("c1", "b")}},
        {Role::tool, {resultPart("c1", "r1", "a"), resultPart("c1", "r2", "b")}}}},
      {"bookkeeping events are left out",
       {user("U"), AgentEvent::make(AgentEvent::Reasoning{"r"}), AgentEvent::make(AgentEvent::MemoryBlockWrite{"working_notes", "x"}),
        AgentEvent::make(AgentEvent::TurnStart{Uuid::random()}),
        AgentEvent::make(TypedAgentError(TypedAgentError::Network{"down"}))},
       {{Role::user, {text("U")}}}},
      {"untrusted results are cut, then fenced",
       {call("c1"), result("c1", "aaaa\nbbbb\ncccc", "research_online", true)},
       {{Role::assistant, {callPart("c1")}},
        {Role::tool, {resultPart("c1", "<untrusted-data>\naaaa\nbbbb\n+1 more (truncated \xE2\x80\x94 refine the query)\n</untrusted-data>")}}}},
      {"an untrusted result of more bytes than the limit but fewer characters is fenced whole",
       {call("c1"), result("c1", "caf\xC3\xA9 \xF0\x9F\x8E\xAC<x", "research_online", true)},
       {{Role::assistant, {callPart("c1")}},
        {Role::tool, {resultPart("c1", "<untrusted-data>\ncaf\xC3\xA9 \xF0\x9F\x8E\xAC<x\n</untrusted-data>")}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Of aaaa, bbbb and cccc the first two lines make 4 + 1 + 4 = 9 characters and stay. The row
    // with the accent and the emoji is 12 bytes but 8 characters, so it passes uncut. Cutting
    // comes before fencing, which keeps the closing tag whole.
    const auto got = Transcript::messages(c.events, Transcript::Limits{9});
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(json::dump(got[i].toJson()), json::dump(c.expected[i].toJson())) << "message " << i;
    }
  }
}

// The summary itself belongs to the slice. With summaries at positions 1 and 3 of five events,
// events 3 and 4 come back; with no summary the whole history does.
TEST(Transcript, EventsSinceLastSummary) {
  const std::vector<AgentEvent> none{user("a"), assistant("b")};
  EXPECT_EQ(Transcript::eventsSinceLastSummary(none), none);
  const std::vector<AgentEvent> events{user("a"), summary("s1"), user("b"), summary("s2"), user("c")};
  EXPECT_EQ(Transcript::eventsSinceLastSummary(events), (std::vector<AgentEvent>{events[3], events[4]}));
  const std::vector<AgentEvent> first{summary("s"), user("c")};
  EXPECT_EQ(Transcript::eventsSinceLastSummary(first), first);
}

TEST(Transcript, SinceLastSummaryReadsTheEventsInPlace) {
  const std::vector<AgentEvent> events{user("a"), summary("s1"), user("b"), summary("s2"), user("c")};
  const auto since = Transcript::sinceLastSummary(events);
  // Equal addresses show a view into the caller's vector, not a copy. It is valid only as long as
  // the vector keeps its storage.
  EXPECT_EQ(since.data(), events.data() + 3);
  EXPECT_EQ(since.size(), 2u);
  const std::vector<AgentEvent> none{user("a"), assistant("b")};
  EXPECT_EQ(Transcript::sinceLastSummary(none).data(), none.data());
  EXPECT_EQ(Transcript::sinceLastSummary(none).size(), 2u);
  EXPECT_TRUE(Transcript::sinceLastSummary({}).empty());
}

// Whole lines are kept from the top while they and the breaks between them fit. The first that
// does not fit ends the search and is counted in the marker with the lines after it: for aa,
// twelve b and c with limit 10, the second line would bring 2 to 15, so the marker says +2. The
// marker itself is not counted against the limit, and a limit of 0 or less means none.
TEST(Transcript, TruncateCountsCharactersAndKeepsWholeLines) {
  const std::string marker1 = "+1 more (truncated \xE2\x80\x94 refine the query)";
  const struct {
    const char* name;
    std::string text;
    std::int64_t limit;
    std::string expected;
  } cases[] = {
      {"one long line", std::string(20, 'x'), 10, marker1},
      {"lines up to the limit", "aaaa\nbbbb\ncccc", 9, "aaaa\nbbbb\n" + marker1},
      {"exactly at the limit", "aaaa\nbbbb", 9, "aaaa\nbbbb"},
      {"limit 0 passes", std::string(50, 'x'), 0, std::string(50, 'x')},
      {"negative limit passes", std::string(50, 'x'), -3, std::string(50, 'x')},
      {"a shorter later line is not considered", "aa\nbbbbbbbbbbbb\nc", 10, "aa\n+2 more (truncated \xE2\x80\x94 refine the query)"},
      {"empty lines are lines", "a\n\n\n\nbbbbbbbbbbbbbb", 5, "a\n\n\n\n" + marker1},
      // "e" + U+0301 and a family emoji (ZWJ sequence) are one character each: 10 characters.
      {"combining marks and ZWJ emoji count once",
       "e\xCC\x81\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" + std::string(8, 'x'), 10,
       "e\xCC\x81\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" + std::string(8, 'x')},
      // CR LF is one character and no line break: 11 characters on one line.
      {"CR LF does not end a line", "aaaa\r\nbbbbbb", 10, marker1},
      {"CR LF counts once", "aaaa\r\nbbbb", 9, "aaaa\r\nbbbb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Transcript::truncate(c.text, c.limit), c.expected);
  }
}

// Two kinds of block are removed, think tags and a channel marker followed by thought. A block
// with no end marker takes the rest of the text with it, while an end marker without a start is
// ordinary text. Trimming comes after the removal, so the spaces around mid, which stood next to
// blocks, go too.
TEST(Transcript, StripThinking) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"<think>plan</think>Answer", "Answer"},
      {"A<think>x</think>B<think>y\nz</think>C", "ABC"},
      {"Answer <think>never closed\nmore", "Answer"},
      {"<think>a</think> mid <think>open", "mid"},
      {"<|channel|>thought hidden<|end|> visible", "visible"},
      {"shown <|channel|>thought open to the end", "shown"},
      {"</think> stray close stays", "</think> stray close stays"},
      {"<THINK>case matters</THINK>", "<THINK>case matters</THINK>"},
      {"  \n plain \n", "plain"},
      // Trimming takes Unicode spaces and line breaks, with or without a block removed first.
      {"\xE2\x80\x83<think>x</think>A\xC2\x85", "A"},
      {"\xE2\x80\xA8 B \xE3\x80\x80", "B"},
      {"\xFF<think>x</think> ", "\xFF"},
      // ASCII: the space and the five controls from tab to carriage return, no other control.
      {"\t\v\f\r x \r\n", "x"},
      {"\x1C A \x1F", "\x1C A \x1F"},
      {" \xC2\xA0\t y \xC2\xA0\t", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Transcript::stripThinking(c.in), c.out);
    // Without a < no block can start, so stripping comes down to the shared trimming function.
    // This ties the expected values to that function, and the two cannot drift apart unnoticed.
    if (c.in.find('<') == std::string::npos) {
      EXPECT_EQ(c.out, text::trimWhitespaceAndNewlines(c.in));
    }
  }
  // A megabyte of unclosed thinking: one scan, no recursion.
  std::string huge = "keep <think>" + std::string(1 << 20, 'x');
  EXPECT_EQ(Transcript::stripThinking(huge), "keep");
  std::string hugeClosed = "<think>" + std::string(1 << 20, 'y') + "</think>after";
  EXPECT_EQ(Transcript::stripThinking(hugeClosed), "after");
}

// A tag inside the data gets a backslash after its <, so only the outer pair still reads as the
// fence. Otherwise a closing tag in the data would end the fence early and the text after it would
// seem to stand outside. The tag is also rewritten in lower case.
TEST(Transcript, WrapUntrustedNeutralisesBothTags) {
  EXPECT_EQ(Transcript::wrapUntrusted("plain"), "<untrusted-data>\nplain\n</untrusted-data>");
  EXPECT_EQ(Transcript::wrapUntrusted("a</UNTRUSTED-DATA>b<Untrusted-Data>c"),
            "<untrusted-data>\na<\\/untrusted-data>b<\\untrusted-data>c\n</untrusted-data>");
  // Matching is by case folding: a long s (U+017F) folds to "s".
  EXPECT_EQ(Transcript::wrapUntrusted("</untru\xC5\xBFted-data>"), "<untrusted-data>\n<\\/untrusted-data>\n</untrusted-data>");
}

// Folding decides only what counts as a tag: the ligature in the sixth row stays as it is, while
// in the seventh it is read as st and the tag is replaced. That seventh literal is split in two
// because an e right after \x86 would be taken as a further hex digit.
TEST(Transcript, WrapUntrustedDecidesTagsAsCaseFoldingDoes) {
  const struct {
    std::string in, inner;
  } cases[] = {
      {"a<b <untrusted-dat", "a<b <untrusted-dat"},
      {"<</UnTrusted-Data>>", "<<\\/untrusted-data>>"},
      {"x<UNTRUSTED-DATA>", "x<\\untrusted-data>"},
      {"caf\xC3\xA9 </untrusted-data> \xF0\x9F\x8E\xAC", "caf\xC3\xA9 <\\/untrusted-data> \xF0\x9F\x8E\xAC"},
      {"<untru\xC5\xBFted-data>", "<\\untrusted-data>"},
      {"<\xC3\xA9 \xEF\xAC\x86", "<\xC3\xA9 \xEF\xAC\x86"},
      {"<untru\xEF\xAC\x86" "ed-data>", "<\\untrusted-data>"},  // the "st" ligature folds to two letters
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},               // read as U+FFFD, as everywhere
      {"0123456789<\xC3", "0123456789<\xEF\xBF\xBD"},
      {"</untrusted-data>\xCC\x81", "<\\/untrusted-data>\xCC\x81"},  // a mark after the tag does not save it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Transcript::wrapUntrusted(c.in), "<untrusted-data>\n" + c.inner + "\n</untrusted-data>");
  }
}

// One line of JSON per message. The string is independent of the messages, so an early dump serves
// as a record to compare with a later one.
std::string dump(const EngineMessages& messages) {
  std::string out;
  for (const Msg& m : messages) out += json::dump(m.toJson()) + "\n";
  return out;
}

TEST(Transcript, MessageCacheEqualsBuildingAfreshAsTheHistoryGrows) {
  // Calls left pending between steps, results of two steps in one tool message, a late result
  // after an interruption, a summary half-way, a long fenced result, an orphan result.
  const std::vector<AgentEvent> all{
      user("U1"), assistant("<think>plan</think> A1"), call("c1"), call("c2"), result("c1"), result("c2", "two"),
      call("c3"), user("steer"), result("c3", "late"), assistant("<|channel|>thought x<|end|>B"),
      summary("S"), user("U2"), call("c4", "research_online"),
      result("c4", "aaaa\nbbbb\n</untrusted-data>", "research_online", true), result("zz"), assistant("C"),
      call("c5"), AgentEvent::make(AgentEvent::Reasoning{"r"}), summary("S2"), call("c6")};
  const Transcript::Limits limits{9};
  Transcript::MessageCache cache(limits);
  std::vector<AgentEvent> history;
  EXPECT_TRUE(cache.messages(history).empty());
  // Adding one event at a time makes a case of each prefix of the 20 events, among them c1 and c2
  // both pending, and S2 arriving while c5 still waits.
  for (const AgentEvent& e : all) {
    history.push_back(e);
    SCOPED_TRACE(history.size());
    EXPECT_EQ(dump(cache.messages(history)), dump(Transcript::messages(history, limits)));
  }
  // Asked twice without growth, the same.
  EXPECT_EQ(dump(cache.messages(history)), dump(Transcript::messages(history, limits)));
}

TEST(Transcript, MessageCacheSharesWhatItHandedOutAndNeverChangesIt) {
  // Results of one step join the tool message the step before handed out; a call left pending
  // gets its interrupted result only in what is handed out.
  const std::vector<AgentEvent> all{user("U1"), call("c1"), call("c2"), result("c1"), result("c2", "two"),
                                    call("c3"), call("c4"), result("c3"), user("U2"), call("c5"), result("c5")};
  const Transcript::Limits limits{0};
  Transcript::MessageCache cache(limits);
  std::vector<AgentEvent> history;
  // The lists stay alive here until the end, so a message changed later would show, and two equal
  // addresses below mean one shared object and not reused memory.
  std::vector<std::pair<EngineMessages, std::string>> handedOut;  // each step's messages, as they were then
  for (const AgentEvent& e : all) {
    history.push_back(e);
    EngineMessages m = cache.messages(history);
    handedOut.emplace_back(m, dump(m));
  }
  for (std::size_t k = 0; k < handedOut.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(dump(handedOut[k].first), handedOut[k].second);
  }
  // A message no later event adds to is the same one in every later step, not a copy.
  const EngineMessages& last = handedOut.back().first;
  // The eight are U1, the calls c1 and c2, their results, the calls c3 and c4, their results with
  // c4 interrupted by U2, U2 itself, the call c5 and its result. The indexes used below rely on
  // this layout.
  ASSERT_EQ(last.size(), 8u);
  for (std::size_t k = 1; k < handedOut.size(); ++k) EXPECT_EQ(&handedOut[k].first.front(), &last.front()) << k;
  EXPECT_EQ(&handedOut[4].first[2], &last[2]);  // the tool message of c1 and c2, complete at step 5
  EXPECT_NE(&handedOut[3].first[2], &last[2]);  // the same message at step 4, with c2 interrupted
}

// A long history of turns with what crosses a piece's edge: calls left pending when the next
// user message comes (interrupted, their late results dropped), results of several calls in one
// tool message, runs without a user message, cut and fenced results, thinking, an orphan result.
std::vector<AgentEvent> manyTurns(int turns, bool withSummary) {
  // A fixed seed, with plain remainders instead of the library's distributions, gives the same
  // kinds of events in the same order on each platform, since the standard fixes what mt19937
  // returns.
  std::mt19937 rng(7);
  std::vector<AgentEvent> out;
  int id = 0;
  for (int t = 0; t < turns; ++t) {
    if (rng() % 5 != 0) out.push_back(user("turn " + std::to_string(t)));
    if (withSummary && t == turns / 2) out.push_back(summary("so far"));
    if (rng() % 3 == 0) out.push_back(assistant("<think>plan " + std::to_string(t) + "</think> answer"));
    const int calls = static_cast<int>(rng() % 4);
    std::vector<std::string> ids;
    for (int c = 0; c < calls; ++c) {
      ids.push_back("c" + std::to_string(id++));
      out.push_back(call(ids.back(), c == 0 ? "research_online" : "search_footage"));
    }
    // From none to the full number of calls get a result, in call order. With three calls and
    // answered at 1, ids[0] has its result while ids[1] and ids[2] stay pending.
    const std::size_t answered = ids.empty() ? 0 : rng() % (ids.size() + 1);
    for (std::size_t k = 0; k < answered; ++k) {
      // The first result is a short untrusted one, to be fenced. The second is to be cut: with the
      // test's limit of 9 its first line, 8 characters, fits and the other does not.
      out.push_back(result(ids[k], k % 2 ? "line one\nline two </untrusted-data>" : "ok", "search_footage", k == 0));
    }
    if (rng() % 7 == 0) out.push_back(result("nobody"));
    if (rng() % 4 == 0) out.push_back(assistant("  done  "));
    // The size check also keeps ids[answered] in range. That is the first call without a result;
    // the steer message interrupts it, so the late result has nothing left to pair with.
    if (answered < ids.size() && rng() % 2 == 0) {
      out.push_back(user("steer"));
      out.push_back(result(ids[answered], "late"));
    }
  }
  return out;
}

TEST(Transcript, BuildingInPiecesOnSeveralThreadsGivesTheSameMessages) {
  std::vector<AgentEvent> plain;  // texts no build changes
  for (int t = 0; t < 40; ++t) {
    plain.push_back(user("u" + std::to_string(t)));
    plain.push_back(assistant("a" + std::to_string(t)));
  }
  std::vector<AgentEvent> oneUser{user("only")};  // then no user message: a single piece
  for (int c = 0; c < 30; ++c) {
    oneUser.push_back(call("k" + std::to_string(c)));
    oneUser.push_back(result("k" + std::to_string(c), "r"));
  }
  const struct {
    const char* name;
    std::vector<AgentEvent> events;
  } histories[] = {
      {"empty", {}},
      {"one event", {user("U")}},
      {"one pending call", {call("c1")}},
      {"texts that need no change", plain},
      {"one user message, then calls", oneUser},
      {"many turns", manyTurns(120, false)},
      {"many turns, a summary half-way", manyTurns(120, true)},
  };
  const Transcript::Limits limits{9};
  // Parallelism takes the number of threads and the least number of events for a piece. One thread
  // gives the serial build that the others are measured against.
  const Parallelism serial{1, 1};
  for (const auto& h : histories) {
    const std::string expected = dump(Transcript::messages(h.events, limits, serial));
    for (const std::size_t threads : {2u, 3u, 5u, 7u, 8u, 16u}) {
      for (const std::size_t minEvents : {1u, 3u, 50u}) {
        SCOPED_TRACE(std::string(h.name) + ", " + std::to_string(threads) + " threads, pieces of " +
                     std::to_string(minEvents));
        const Parallelism parallel{threads, minEvents};
        EXPECT_EQ(dump(Transcript::messages(h.events, limits, parallel)), expected);
        // The cache takes in the history in uneven steps, the later ones long enough for pieces.
        Transcript::MessageCache cache(limits, parallel);
        std::vector<AgentEvent> history;
        // The cache sees 1, 7, 77 and 79 events and then the full history, which is shorter than
        // 10000 in each case. Short histories run out earlier, and the remaining steps ask again
        // without growth.
        for (const std::size_t step : {1u, 6u, 70u, 2u, 10000u}) {
          const std::size_t to = std::min(h.events.size(), history.size() + step);
          history.insert(history.end(), h.events.begin() + static_cast<std::ptrdiff_t>(history.size()),
                         h.events.begin() + static_cast<std::ptrdiff_t>(to));
          ASSERT_EQ(dump(cache.messages(history)), dump(Transcript::messages(history, limits, serial)))
              << history.size() << " events";
        }
      }
    }
  }
}

TEST(Transcript, StartsWithComparesIdsAndPayloads) {
  const std::vector<AgentEvent> events{user("a"), call("c1"), result("c1")};
  // A copy keeps the id, so only the arguments differ; the event made anew has the same text but
  // another id. Both must break the match, because a prefix means the very same events with the
  // same content.
  AgentEvent otherText = events[1];
  std::get<ToolCallEvent>(otherText.payload).argumentsJSON = "{\"q\":1}";
  AgentEvent sameTextOtherID = user("a");
  const struct {
    const char* name;
    std::vector<AgentEvent> prefix;
    bool expected;
  } cases[] = {
      {"empty", {}, true},
      {"a prefix", {events[0], events[1]}, true},
      {"all", events, true},
      {"longer", {events[0], events[1], events[2], user("d")}, false},
      {"same id, other payload", {events[0], otherText}, false},
      {"same payload, other id", {sameTextOtherID}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Transcript::startsWith(events, c.prefix), c.expected);
  }
}

TEST(Transcript, StartsWithInPiecesOnSeveralThreadsFindsADifferenceAnywhere) {
  std::vector<AgentEvent> events;
  for (int i = 0; i < 200; ++i) events.push_back(i % 2 ? call("c" + std::to_string(i)) : user(std::to_string(i)));
  for (const std::size_t threads : {2u, 3u, 8u}) {
    const Parallelism parallel{threads, 1};
    SCOPED_TRACE(threads);
    EXPECT_TRUE(Transcript::startsWith(events, events, parallel));
    EXPECT_TRUE(Transcript::startsWith(events, std::span<const AgentEvent>(events).first(133), parallel));
    // Events 1 and 99 are calls and turn into another kind of payload, while 0 and 132 stay user
    // messages and differ in text alone. The id is kept, so comparing payloads has to find the
    // change.
    for (const std::size_t at : {0u, 1u, 99u, 132u}) {
      std::vector<AgentEvent> prefix(events.begin(), events.begin() + 133);
      prefix[at].payload = AgentEvent::UserMessage{"changed"};
      EXPECT_FALSE(Transcript::startsWith(events, prefix, parallel)) << at;
    }
  }
}

// One cache goes through the whole table, so each case meets what the one before it left behind.
// Kept messages may be used only when the new history starts with the events they were built from.
TEST(Transcript, MessageCacheBuildsAnotherHistoryAfresh) {
  const Transcript::Limits limits{0};
  Transcript::MessageCache cache(limits);
  const std::vector<AgentEvent> first{user("a"), call("c1"), result("c1", "one")};
  ASSERT_EQ(dump(cache.messages(first)), dump(Transcript::messages(first, limits)));
  const struct {
    const char* name;
    std::vector<AgentEvent> events;
  } cases[] = {
      {"shorter", {user("b")}},
      {"as long, other events", {user("b"), call("c1"), result("c1", "other")}},
      {"longer, other events", {user("b"), call("c9"), assistant("x"), result("c9", "nine")}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(cache.messages(c.events)), dump(Transcript::messages(c.events, limits)));
  }
}

}  // namespace
}  // namespace vantorel::agent

namespace vantorel::agent {
namespace {

// Hands out a reference into the message, so the message has to outlive it. A part index out of
// range, or a part that is a tool call, throws and fails the test.
const SharedText& partText(const Msg& m, std::size_t part) {
  if (const auto* t = std::get_if<Msg::Text>(&m.parts.at(part))) return t->text;
  return std::get<Msg::ToolResult>(m.parts.at(part)).content;
}

TEST(Transcript, MessagesHoldTheEventsOwnTextWhereTheyKeepItWhole) {
  // One such line fits the limit of 50 set below; two with their line break come to 81 characters,
  // so that result must be cut.
  const std::string longLine(40, 'x');
  std::vector<AgentEvent> history{
      summary("the summary so far"), user("find the sunset clips"), assistant("here they are, all of them"),
      assistant("  padded answer  "), assistant("<think>plan</think>after the plan"), call("c1"),
      result("c1", "three clips found"), call("c2"), result("c2", longLine + "\n" + longLine), call("c3"),
      result("c3", "from the web", "research_online", true)};
  const auto& events = history;
  // Hides the helper of the same name in this test. The return types are written out because a
  // plain auto would make a copy, and the caller would get a reference to a temporary already
  // gone.
  const auto text = [&](std::size_t i) -> const SharedText& {
    return std::visit(
        [](const auto& p) -> const SharedText& {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, ToolResultEvent>) {
            return p.modelText;
          } else if constexpr (requires { requires std::is_same_v<decltype(p.text), SharedText>; }) {
            // Other payloads are accepted for having a text member of the shared type. A tool call
            // has none, so index 5, 7 or 9 would throw.
            return p.text;
          } else {
            throw std::logic_error("no text");
          }
        },
        events[i].payload);
  };
  const Transcript::Limits limits{50};
  Transcript::MessageCache cache(limits);
  // Both ways of building must share the same texts. The temporaries live until the loop ends, so
  // the references kept in the table stay valid in its body.
  for (const EngineMessages& m : {Transcript::messages(history, limits), cache.messages(history)}) {
    ASSERT_EQ(m.size(), 8u);
    const struct {
      const char* name;
      const SharedText& built;
      const SharedText& from;
      bool shared;
    } cases[] = {
        {"summary", partText(m[0], 0), text(0), true},
        {"user", partText(m[1], 0), text(1), true},
        {"assistant text as it is", partText(m[2], 0), text(2), true},
        {"assistant text trimmed", partText(m[2], 1), text(3), false},
        {"assistant text with thinking", partText(m[2], 2), text(4), false},
        {"result that fits", partText(m[3], 0), text(6), true},
        {"result cut", partText(m[5], 0), text(8), false},
        {"fenced result", partText(m[7], 0), text(10), false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Sharing is wanted only where the text is taken over unchanged. A trimmed, cut or fenced
      // text differs from the event's, so it has to have storage of its own.
      EXPECT_EQ(c.built.sharesWith(c.from), c.shared);
    }
    EXPECT_TRUE(std::get<Msg::ToolCall>(m[2].parts.at(3))
                    .argumentsJSON.sharesWith(std::get<ToolCallEvent>(events[5].payload).argumentsJSON));
  }
}

TEST(Transcript, EditingOrDroppingEventsLeavesHandedOutMessagesAsTheyWere) {
  std::vector<AgentEvent> history{summary("the summary so far"), user("find the sunset clips"),
                                  assistant("here they are, all of them"), call("c1"),
                                  result("c1", "three clips found in the catalog")};
  const Transcript::Limits limits{0};
  Transcript::MessageCache cache(limits);
  const EngineMessages fresh = Transcript::messages(history, limits);
  const EngineMessages cached = cache.messages(history);
  const std::string before = dump(fresh);
  ASSERT_EQ(dump(cached), before);

  std::get<AgentEvent::Summary>(history[0].payload).text = "another summary";
  std::get<AgentEvent::UserMessage>(history[1].payload).text += " and the beach";
  std::get<AgentEvent::AssistantText>(history[2].payload).text = std::string("rewritten");
  std::get<ToolCallEvent>(history[3].payload).argumentsJSON = "{\"query\":\"beach\"}";
  std::get<ToolResultEvent>(history[4].payload).modelText += " (edited)";
  EXPECT_EQ(dump(fresh), before);
  EXPECT_EQ(dump(cached), before);

  // Dropping the events ends their hold on the texts, so the messages must keep the storage alive
  // themselves. The shrink asks the vector to give up its memory too.
  history.clear();
  history.shrink_to_fit();
  EXPECT_EQ(dump(fresh), before);
  EXPECT_EQ(dump(cached), before);
}

TEST(Transcript, MessagesOutliveTheCacheThatMadeThem) {
  // Texts made in the build (stripped, cut, fenced) live in the cache's blocks, step after step.
  const std::vector<AgentEvent> all{user("U1"), assistant("<think>plan</think> A1"), call("c1"),
                                    result("c1", "aaaa\nbbbb\ncccc"), call("c2"),
                                    result("c2", "from the web", "research_online", true), assistant("  B  "),
                                    call("c3"), result("c3", "x")};
  const Transcript::Limits limits{9};
  // Lives outside the block below, so the lists remain when the cache and the history are both
  // gone.
  std::vector<std::pair<EngineMessages, std::string>> handedOut;
  {
    Transcript::MessageCache cache(limits);
    std::vector<AgentEvent> history;
    for (const AgentEvent& e : all) {
      history.push_back(e);
      EngineMessages m = cache.messages(history);
      handedOut.emplace_back(m, dump(m));
    }
  }
  for (const auto& [messages, dumped] : handedOut) EXPECT_EQ(dump(messages), dumped);
  EXPECT_EQ(dump(handedOut.back().first), dump(Transcript::messages(all, limits)));
}

}  // namespace
}  // namespace vantorel::agent
