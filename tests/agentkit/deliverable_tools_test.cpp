/*
 * Checks what the three answer tools for a script, a storyboard and a content plan accept, and the
 * exact words with which they refuse. Most tests hand a payload to a tool's validate and compare
 * the message it throws. Validation has two steps: first the structure, then, if that passed, the
 * refs against an optional validator, here a spy that records each request. The last test goes
 * through the registry and the executor to check the schemas and the result of an accepted call.
 */
#include "agentkit/deliverable_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "agentkit/tool_executor.h"

namespace vantorel::agent {
namespace {

// The messages contain this dash as UTF-8 bytes, and the tests compare whole strings, so a plain
// hyphen would fail them.
const std::string dash = "\xE2\x80\x94";

// Accepts only the listed refs and records what it was asked.
class SpyValidator final : public DeliverableValidating {
 public:
  SpyValidator(std::vector<std::string> valid, std::vector<std::string> available)
      : valid_(std::move(valid)), available_(std::move(available)) {}
  // An unknown ref is returned as often as it was asked and in the same order, which is why a ref
  // used by two shots shows up twice in the message.
  std::vector<std::string> invalidRefs(const std::vector<std::string>& refs) const override {
    std::lock_guard lock(mutex_);
    asked.push_back(refs);
    std::vector<std::string> out;
    for (const auto& r : refs) {
      if (std::find(valid_.begin(), valid_.end(), r) == valid_.end()) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> availableRefs() const override { return available_; }
  mutable std::vector<std::vector<std::string>> asked;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> valid_, available_;
};

// An empty string means that validate returned normally. This works for any tool with a nested
// Payload type and a validate that reports problems by throwing.
template <typename Tool>
std::string problemText(const Tool& tool, const typename Tool::Payload& p) {
  try {
    tool.validate(p);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(DeliverableTools, ScriptStructure) {
  using S = ScriptPayload::Section;
  const DeliverScriptTool tool;
  std::vector<S> many(31, S{"vo", "line", std::nullopt});
  // Index 4 is reported as section 5, since the messages count from 1. The payload now has two
  // problems, and the message must list both, the count before the section.
  many[4].kind = " ";
  const struct {
    const char* name;
    ScriptPayload payload;
    std::string text;
  } rows[] = {
      {"blank format and no sections", {" ", {}},
       "Invalid deliver_script payload: format is empty; sections is empty " + dash +
           " provide 1-30 sections. Fix these fields and call deliver_script again."},
      {"31 sections, one without a kind", {"vo", many},
       "Invalid deliver_script payload: too many sections (31) " + dash +
           " maximum is 30; section 5 has an empty kind. Fix these fields and call deliver_script again."},
      {"kind and text empty in order", {"vo", {S{"", "\n", std::nullopt}}},
       "Invalid deliver_script payload: section 1 has an empty kind; section 1 has an empty text. Fix these fields and "
       "call deliver_script again."},
      {"a kind outside the schema passes", {"vo", {S{"interlude", "x", std::nullopt}}}, ""},
      {"30 sections pass", {"vo", std::vector<S>(30, S{"hook", "x", std::nullopt})}, ""},
  };
  // All problems go into one message, joined by "; ", so they can be mended with a single new
  // call. Text of nothing but whitespace counts as empty. A kind outside the schema's enum passes,
  // as only a blank one is refused.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(problemText(tool, r.payload), r.text);
  }
}

TEST(DeliverableTools, StoryboardStructure) {
  using Shot = StoryboardPayload::Shot;
  const DeliverStoryboardTool tool;
  const struct {
    const char* name;
    StoryboardPayload payload;
    std::string text;
  } rows[] = {
      {"no shots", {{}}, "Invalid deliver_storyboard payload: shots is empty " + dash +
                             " provide 1-30 shots. Fix these fields and call deliver_storyboard again."},
      {"every field, in order", {{Shot{" ", "", "\t", std::nullopt, 0.0}}},
       "Invalid deliver_storyboard payload: shot 1 has an empty framing; shot 1 has an empty motion; shot 1 has an empty "
       "description; shot 1 duration_seconds must be a finite value > 0. Fix these fields and call deliver_storyboard "
       "again."},
      {"negative duration", {{Shot{"w", "s", "d", std::nullopt, -1.0}}},
       "Invalid deliver_storyboard payload: shot 1 duration_seconds must be a finite value > 0. Fix these fields and call "
       "deliver_storyboard again."},
      {"infinite duration", {{Shot{"w", "s", "d", std::nullopt, std::numeric_limits<double>::infinity()}}},
       "Invalid deliver_storyboard payload: shot 1 duration_seconds must be a finite value > 0. Fix these fields and call "
       "deliver_storyboard again."},
      {"not a number", {{Shot{"w", "s", "d", std::nullopt, std::nan("")}}},
       "Invalid deliver_storyboard payload: shot 1 duration_seconds must be a finite value > 0. Fix these fields and call "
       "deliver_storyboard again."},
      {"no duration passes", {{Shot{"w", "s", "d", std::nullopt, std::nullopt}}}, ""},
  };
  // The rule for durations needs both of its halves: infinity is above 0, and a NaN compares false
  // with every number, so a test for "0 or less" alone would let both through. An absent duration
  // isn't checked.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(problemText(tool, r.payload), r.text);
  }
}

TEST(DeliverableTools, ContentPlanStructure) {
  using Idea = ContentPlanPayload::Idea;
  const DeliverContentPlanTool tool;
  // 13 ideas are one above the limit of 12. The ideas themselves are well formed, so only the
  // platform and the count are reported.
  EXPECT_EQ(problemText(tool, {" ", std::vector<Idea>(13, Idea{"h", "a", "f"})}),
            "Invalid deliver_content_plan payload: platform is empty; too many ideas (13) " + dash +
                " maximum is 12. Fix these fields and call deliver_content_plan again.");
  EXPECT_EQ(problemText(tool, {"TikTok", {Idea{"h", "a", "f"}, Idea{"h", " ", ""}}}),
            "Invalid deliver_content_plan payload: idea 2 has an empty angle; idea 2 has an empty format_note. Fix these "
            "fields and call deliver_content_plan again.");
  EXPECT_EQ(problemText(tool, {"", {}}),
            "Invalid deliver_content_plan payload: platform is empty; ideas is empty " + dash +
                " provide 1-12 ideas. Fix these fields and call deliver_content_plan again.");
  EXPECT_EQ(problemText(tool, {"TikTok", {Idea{"h", "a", "f"}}}), "");
}

TEST(DeliverableTools, RefsAreTrimmedAndCheckedAfterTheStructure) {
  using Shot = StoryboardPayload::Shot;
  auto spy = std::make_shared<SpyValidator>(std::vector<std::string>{"STEM"}, std::vector<std::string>{"STEM", "C1636"});
  const DeliverStoryboardTool tool{spy};
  // The two shots show both effects of trimming: "  " becomes empty and counts as no ref, while "
  // STEM\n" becomes "STEM" and resolves.
  EXPECT_EQ(problemText(tool, {{Shot{"w", "s", "d", "  ", std::nullopt}, Shot{"w", "s", "d", " STEM\n", 2.0}}}), "");
  // One request carries the refs of the whole payload, so the validator is asked once and not once
  // for each shot.
  ASSERT_EQ(spy->asked.size(), 1u);
  EXPECT_EQ(spy->asked[0], std::vector<std::string>{"STEM"}) << "the blank ref never reaches the validator";

  EXPECT_EQ(problemText(tool, {{Shot{"w", "s", "d", "GX1", std::nullopt}, Shot{"w", "s", "d", "GX1", std::nullopt}}}),
            "Invalid refs " + dash +
                " these do not resolve against the catalog: GX1, GX1. Use exact clip stems / scene refs from footage tool "
                "results, or omit the ref. Available refs from this catalog: STEM, C1636.");
  // A structure problem suppresses the ref check.
  const std::size_t asked = spy->asked.size();
  // This payload has both a blank framing and an unknown ref. Only the first is reported, and the
  // unchanged request count shows that the validator wasn't called at all.
  EXPECT_TRUE(problemText(tool, {{Shot{"", "s", "d", "GX1", std::nullopt}}}).starts_with("Invalid deliver_storyboard payload"));
  EXPECT_EQ(spy->asked.size(), asked);

  const DeliverScriptTool script{std::make_shared<SpyValidator>(std::vector<std::string>{}, std::vector<std::string>{})};
  // With nothing available, the closing sentence that lists the refs is left out, rather than
  // ending in an empty list.
  EXPECT_EQ(problemText(script, {"vo", {ScriptPayload::Section{"hook", "x", "NOPE"}}}),
            "Invalid refs " + dash +
                " these do not resolve against the catalog: NOPE. Use exact clip stems / scene refs from footage tool "
                "results, or omit the ref.");
  // Without a validator there is nothing to check against, so even an invented ref passes.
  EXPECT_EQ(problemText(DeliverScriptTool{}, {"vo", {ScriptPayload::Section{"hook", "x", "anything"}}}), "");
}

TEST(DeliverableTools, SchemasDescriptionsAndAcceptedPayload) {
  const ToolRegistry registry({AnyAgentTool::fromAnswerTool(DeliverScriptTool{}),
                               AnyAgentTool::fromAnswerTool(DeliverStoryboardTool{}),
                               AnyAgentTool::fromAnswerTool(DeliverContentPlanTool{})});
  const AgentToolSpec& script = registry.tool("deliver_script")->spec;
  EXPECT_TRUE(script.isAnswerTool);
  EXPECT_EQ(script.concurrency, ToolConcurrency::exclusive);
  EXPECT_EQ(script.description.rendered(),
            "Deliver the final script (hook, VO lines, on-screen text, CTA). Call once, when the content is decided; this "
            "ends the turn. Do NOT use when: answering questions about scripting or mid-research " +
                dash + " only for delivering the finished script the user asked for.");
  // The schema is compared as text, so the order of its keys and the wording of each description
  // are fixed here too. The optional ref is described but missing from "required". The limit of 30
  // sections isn't in the schema, so validate has to catch a longer list.
  EXPECT_EQ(script.parameters.toJsonText(),
            R"({"type":"object","properties":{"format":{"type":"string","description":"Script format, e.g. talking-head, voiceover, skit, tutorial"},"sections":{"type":"array","description":"Ordered script sections (hook first).","items":{"type":"object","properties":{"kind":{"description":"Section type: hook, vo (voiceover line), on_screen (on-screen text), cta.","enum":["hook","vo","on_screen","cta"]},"text":{"type":"string","description":"The section's spoken or displayed text"},"ref":{"type":"string","description":"Optional clip stem or scene ref (STEM:MM:SS-MM:SS) from a tool result. Default: none."}},"required":["kind","text"]}}},"required":["format","sections"]})");
  // The schema gives duration_seconds no lower bound, so it is validate that turns away 0 and
  // negative values.
  EXPECT_EQ(registry.tool("deliver_storyboard")->spec.parameters.toJsonText(),
            R"({"type":"object","properties":{"shots":{"type":"array","description":"Ordered storyboard shots.","items":{"type":"object","properties":{"framing":{"type":"string","description":"Shot framing, e.g. wide, medium, close-up, POV"},"motion":{"type":"string","description":"Camera motion, e.g. static, pan left, push-in, handheld"},"description":{"type":"string","description":"What's on screen in this shot"},"ref":{"type":"string","description":"Optional clip stem or scene ref (STEM:MM:SS-MM:SS) from a tool result. Default: none."},"duration_seconds":{"type":"number","description":"Intended shot length in seconds. Default: none."}},"required":["framing","motion","description"]}}},"required":["shots"]})");
  EXPECT_EQ(registry.tool("deliver_content_plan")->spec.parameters.toJsonText(),
            R"({"type":"object","properties":{"platform":{"type":"string","description":"Target platform, e.g. TikTok, YouTube, Reels"},"ideas":{"type":"array","description":"Content ideas, strongest first.","items":{"type":"object","properties":{"hook":{"type":"string","description":"The opening hook for this idea"},"angle":{"type":"string","description":"The story angle or premise"},"format_note":{"type":"string","description":"Format guidance, e.g. 20s fast-cut POV, talking-head with b-roll"}},"required":["hook","angle","format_note"]}}},"required":["platform","ideas"]})");

  const auto result = ToolExecutor::executeCall(
      ParsedToolCall{"c", "deliver_storyboard", R"({"shots":[{"framing":" wide ","motion":"static","description":"d","extra":1}]})",
                     false, false, std::nullopt},
      registry, ToolContext{AgentThreadID{"T"}, Uuid::random()}, nullptr, {});
  // The text for the model is only this short confirmation; the deliverable itself travels in the
  // UI payload, and stopTurn ends the turn.
  EXPECT_EQ(result.event.modelText, "Deliverable deliver_storyboard accepted.");
  EXPECT_TRUE(result.stopTurn);
  ASSERT_TRUE(result.event.uiPayload);
  EXPECT_EQ(result.event.uiPayload->kind, "deliver_storyboard");
  // The data is written out again from the parsed fields: the unknown key "extra" is gone, the
  // absent ref and duration don't appear as null, and " wide " keeps its spaces, as a framing is
  // checked for being blank but not trimmed.
  EXPECT_EQ(result.event.uiPayload->data, R"({"shots":[{"framing":" wide ","motion":"static","description":"d"}]})");
}

}  // namespace
}  // namespace vantorel::agent
