/*
 * Tests agent memory in layers: first the policy that decides whether text is written, queued or
 * rejected, then the JSON form of a record, then the two tools that apply the policy. Tool calls
 * go through the real executor and registry with raw JSON arguments, so argument errors and store
 * errors are covered too. A test double stands behind the tools, and the tests read it afterwards
 * to see what was really stored.
 */
#include "agentkit/memory.h"
#include "agentkit/memory_tools.h"
#include "agentkit/tool_executor.h"

#include <gtest/gtest.h>

#include <string>

#include "agentkit/memory_store_double.h"

namespace vantorel::agent {
namespace {

using Cost = EngineCapabilities::CostClass;
using Kind = MemoryPolicy::Route::Kind;
using testing::InMemoryMemoryStore;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Builds the full rejection text, so the tests pin the count, the label and the cap reported to
// the caller. The cap passed here is the effective one: a configured 0 is reported as 1.
std::string capText(int count, std::string_view label, int cap) {
  return "Content is " + std::to_string(count) + " characters; the " + std::string(label) + " block is capped at " +
         std::to_string(cap) + ". Write a shorter version keeping only what matters.";
}

TEST(MemoryPolicy, Routing) {
  // One visible character made of 18 bytes. Repeated 2000 times it is 36000 bytes, yet it must
  // still fit a cap of 2000, which a count of bytes or code points would refuse.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  // Each row gives the engine's cost class and configured cap, then the block and its content,
  // then the expected route. The message is part of the expected route, and it is empty unless the
  // content is rejected.
  const struct {
    const char* name;
    Cost cost;
    std::int64_t max;
    MemoryBlockLabel label;
    std::string content;
    MemoryPolicy::Route expected;
  } rows[] = {
      {"at the cap", Cost::free, 2000, MemoryBlockLabel::workingNotes, std::string(2000, 'a'), {Kind::writeBlock, ""}},
      {"one over", Cost::free, 2000, MemoryBlockLabel::workingNotes, std::string(2001, 'a'),
       {Kind::reject, capText(2001, "working_notes", 2000)}},
      {"multi-code-point emoji count once", Cost::metered, 2000, MemoryBlockLabel::projectState, repeat(family, 2000),
       {Kind::writeBlock, ""}},
      {"cap 0 acts as 1", Cost::free, 0, MemoryBlockLabel::workingNotes, "ab", {Kind::reject, capText(2, "working_notes", 1)}},
      {"negative cap acts as 1", Cost::free, -5, MemoryBlockLabel::projectState, "x", {Kind::writeBlock, ""}},
      {"profile on a free engine is queued", Cost::free, 2000, MemoryBlockLabel::creatorProfile, "likes drones",
       {Kind::queueProposal, ""}},
      {"profile on a metered engine is queued too", Cost::metered, 2000, MemoryBlockLabel::creatorProfile,
       "likes drones", {Kind::queueProposal, ""}},
      {"length is checked first", Cost::free, 3, MemoryBlockLabel::creatorProfile, "abcd",
       {Kind::reject, capText(4, "creator_profile", 3)}},
      {"notes on a metered engine", Cost::metered, 2000, MemoryBlockLabel::workingNotes, "n", {Kind::writeBlock, ""}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(MemoryPolicy(r.cost, r.max).route(r.label, r.content), r.expected);
  }
  // The lower limit of 1 is applied to the field itself, so code that reads the cap directly sees
  // the same value that route uses.
  EXPECT_EQ(MemoryPolicy(Cost::free, -5).maxBlockCharacters, 1);
}

TEST(MemoryBlockRecord, JsonFormAndLabels) {
  const MemoryBlockRecord r{MemoryBlockLabel::projectState, "x", 3, dates::fromReferenceSeconds(10)};
  // The whole text is compared, which fixes the key order, the snake case label and the time
  // written as 10.0 reference seconds.
  EXPECT_EQ(r.toJson().dump(), R"({"label":"project_state","content":"x","version":3,"updatedAt":10.0})");
  EXPECT_EQ(MemoryBlockRecord::fromJson(json::parse(r.toJson().dump())), r);
  // A label outside the known set has to fail the parse instead of falling back to some other
  // block.
  EXPECT_THROW(MemoryBlockRecord::fromJson(json::parse(R"({"label":"notes","content":"x","version":3,"updatedAt":10})")),
               json::JsonError);
  EXPECT_EQ(memoryBlockLabelFromRaw("creator_profile"), MemoryBlockLabel::creatorProfile);
  // Raw labels match by exact case, and an unknown one gives nullopt here, while fromJson throws.
  EXPECT_EQ(memoryBlockLabelFromRaw("Creator_Profile"), std::nullopt);
}

// Wires both tools to one store and one policy, so a write made by either tool can be read back
// through store.
struct Fixture {
  std::shared_ptr<InMemoryMemoryStore> store = std::make_shared<InMemoryMemoryStore>();
  ToolRegistry registry;
  Fixture(Cost cost, std::int64_t max = 2000) {
    const MemoryPolicy policy(cost, max);
    registry.registerTool(AnyAgentTool(RememberTool{store, policy}));
    registry.registerTool(AnyAgentTool(UpdateWorkingNotesTool{store, policy}));
  }
  // Runs one call the way an agent would, with the arguments as JSON text that the executor still
  // has to parse. The thread goes in through the context, not the arguments, and decides whose
  // blocks are written.
  ToolResultEvent call(const std::string& tool, const std::string& args, const std::string& thread = "T1") {
    return ToolExecutor::executeCall(ParsedToolCall{"c", tool, args, false, false, std::nullopt}, registry, ToolContext{AgentThreadID{thread}, Uuid::random()},
                                     nullptr, {})
        .event;
  }
};

TEST(MemoryTools, SpecsAndSchemas) {
  Fixture f(Cost::free);
  const AgentToolSpec& remember = f.registry.tool("remember")->spec;
  EXPECT_EQ(remember.permission, ToolPermission::mutatingLocal);
  EXPECT_EQ(remember.concurrency, ToolConcurrency::exclusive);
  EXPECT_FALSE(remember.isAnswerTool);
  // The schema is compared as exact text, so a changed description, a reordered key or a renamed
  // label fails here. The content description also states the contract: a write replaces the whole
  // block and does not append.
  EXPECT_EQ(remember.parameters.toJsonText(),
            R"({"type":"object","properties":{"block":{"description":"Which memory block to replace.","enum":["working_notes","project_state","creator_profile"]},"content":{"type":"string","description":"The full new content of the block (replaces the old content)."}},"required":["block","content"]})");
  EXPECT_EQ(f.registry.tool("update_working_notes")->spec.parameters.toJsonText(),
            R"({"type":"object","properties":{"text":{"type":"string","description":"The full new scratchpad text (replaces the old notes)."}},"required":["text"]})");
}

TEST(MemoryTools, WritesThroughThePolicy) {
  Fixture f(Cost::free);
  const std::string emptyContent = "remember failed: Empty content \xE2\x80\x94 to record something, provide the block's full new text.";
  const std::string emptyText =
      "update_working_notes failed: Empty text \xE2\x80\x94 to clear or set the notes, provide the full new scratchpad text.";
  // The last two columns tell failures apart. Blank text is refused by the tool itself, so
  // synthesized stays false; an unknown block fails as an invalid argument, and synthesized is
  // true.
  const struct {
    const char* name;
    std::string tool;
    std::string args;
    std::string thread;
    std::string text;
    bool isError;
    bool synthesized;
  } rows[] = {
      {"blank content", "remember", R"({"block":"working_notes","content":"  \n "})", "T1", emptyContent, true, false},
      {"blank text", "update_working_notes", R"({"text":""})", "T1", emptyText, true, false},
      {"trimmed before storing", "remember", R"({"block":"project_state","content":"\n  beat 3 done  "})", "T1",
       "Memory block project_state updated.", false, false},
      {"notes of thread 1", "update_working_notes", R"({"text":" plan A "})", "T1", "Memory block working_notes updated.",
       false, false},
      {"notes of thread 2", "update_working_notes", R"({"text":"plan B"})", "T2", "Memory block working_notes updated.",
       false, false},
      {"profile proposal", "remember", R"({"block":"creator_profile","content":"shoots on GoPro"})", "T1",
       "Noted as a creator-profile proposal; the user reviews it before it joins the profile. Do not retry.", false, false},
      {"unknown block", "remember", R"({"block":"notes","content":"x"})", "T1", "", true, true},
  };
  // The rows share one fixture and run in order, so their effects add up for the checks after the
  // loop.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const ToolResultEvent e = f.call(r.tool, r.args, r.thread);
    // An empty expected text means the message is not compared in full; the unknown block's
    // message is checked by its prefix below.
    if (!r.text.empty()) {
      EXPECT_EQ(e.modelText, r.text);
    }
    EXPECT_EQ(e.isError, r.isError);
    EXPECT_EQ(e.synthesized, r.synthesized);
  }
  EXPECT_TRUE(f.call("remember", R"({"block":"notes","content":"x"})").modelText.starts_with("Invalid arguments for remember: "));
  const auto t1 = f.store->threadBlocks(AgentThreadID{"T1"});
  ASSERT_EQ(t1.size(), 2u);
  // Working notes come first although project_state was written earlier, because the double
  // returns blocks in label order.
  EXPECT_EQ(t1[0].label, MemoryBlockLabel::workingNotes);
  EXPECT_EQ(t1[0].content, "plan A");
  EXPECT_EQ(t1[1].content, "beat 3 done");
  const auto t2 = f.store->threadBlocks(AgentThreadID{"T2"});
  ASSERT_EQ(t2.size(), 1u);
  // Both threads wrote working notes, and neither replaced the other's: T1 still holds plan A and
  // T2 holds plan B.
  EXPECT_EQ(t2[0].content, "plan B");
  EXPECT_EQ(f.store->creatorProfile(), std::nullopt) << "a free engine only proposes";
  EXPECT_EQ(f.store->proposals().size(), 1u);
  // The four are project_state, the notes of T1, the notes of T2 and the queued proposal. The
  // blank and unknown-block calls never reach the store, the repeated one above included.
  EXPECT_EQ(f.store->writes(), 4);
}

TEST(MemoryTools, CapCountsTheTrimmedTextAndStoreErrorsFailTheCall) {
  Fixture f(Cost::metered, 2000);
  // 2000 characters with blanks around them: trimmed first, then counted.
  EXPECT_EQ(f.call("update_working_notes", R"({"text":"  )" + std::string(2000, 'a') + R"(\n"})").modelText,
            "Memory block working_notes updated.");
  // The argument decoded to 2003 characters, with two leading spaces and a newline, so counting
  // before trimming would have rejected it.
  EXPECT_EQ(f.store->threadBlocks(AgentThreadID{"T1"})[0].content, std::string(2000, 'a'));
  // A metered engine proposes too: the profile is the user's to approve.
  EXPECT_EQ(f.call("remember", R"({"block":"creator_profile","content":"edits fast"})").modelText,
            "Noted as a creator-profile proposal; the user reviews it before it joins the profile. Do not retry.");
  EXPECT_EQ(f.store->creatorProfile(), std::nullopt);
  // The proposal was queued once, and the lookup above shows that it did not reach the profile.
  EXPECT_EQ(f.store->proposals().size(), 1u);
  EXPECT_EQ(f.call("remember", R"({"block":"working_notes","content":")" + std::string(2001, 'b') + R"("})").modelText,
            "remember failed: " + capText(2001, "working_notes", 2000));
  // The switch stays on from here, so this case comes after the calls that need a working store.
  f.store->failWrites(true);
  // One character is well within the cap, so the policy lets it through and only the store can
  // fail. The exception's text has to come back as a tool error rather than escape from the
  // executor.
  const ToolResultEvent failed = f.call("remember", R"({"block":"project_state","content":"x"})");
  EXPECT_EQ(failed.modelText, "remember failed: disk I/O error");
  // The failure arose while the tool was running, so it is not marked synthesized, unlike the
  // invalid arguments in the test above.
  EXPECT_FALSE(failed.synthesized);
}

}  // namespace
}  // namespace vantorel::agent
