// Beat references read from the text of a director answer, stage by stage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogkit/search/hybrid_search_service.h"

namespace vantorel::catalogkit {
namespace {

using Service = HybridSearchService;

// Leaves the three optional fields unset, so a row built from it alone expects an extraction that
// filled in none of them.
BeatRef beat(std::string label, std::string ref, std::string type) {
  return BeatRef{std::move(label), std::move(ref), std::move(type), std::nullopt, std::nullopt, std::nullopt};
}

// The two raw literals join into one line of JSON with no break between the beats. The second beat
// carries the unknown key "extra", and the rows below still expect both beats, so an unknown key
// must not fail a block.
constexpr const char* kTwoBeats =
    R"({"beats":[{"beat":"Hook","ref":"GX010286","type":"clip","desc":"Wave"},)"
    R"({"beat":"Payoff","ref":"GX010287:00:12-00:30","type":"scene","timeRange":"0:05-0:09","extra":1}]})";

BeatRef hookWithDesc() {
  BeatRef b = beat("Hook", "GX010286", "clip");
  b.desc = "Wave";
  return b;
}
// The reference keeps its whole range, since a JSON beat is taken as written. A numbered line is
// cut shorter: "GX010300:00:12-00:30" there comes out as "GX010300:00:12".
BeatRef payoffWithRange() {
  BeatRef b = beat("Payoff", "GX010287:00:12-00:30", "scene");
  b.timeRange = "0:05-0:09";
  return b;
}

// Each row sends a whole answer through extractBeatRefs, which tries JSON first and falls back to
// numbered lines and then to the paired sections. JSON that yields beats is cut out of the display
// text. Beats read from lines or sections leave the answer as it was, and so does JSON that fails.
TEST(BeatExtraction, StagesInOrder) {
  // No newline follows the closing fence, so each row decides what comes after it. The first row
  // adds trailing words to show that text behind the block is dropped from the display too.
  const std::string fence = std::string("```json\n") + kTwoBeats + "\n```";
  // The sheet has an en dash inside the parentheses and the clip entry an em dash after the name.
  // The label "Hook" must still pair with "Hook — opening".
  const std::string sections =
      "## Beat Sheet\n"
      "- **Hook (0:00\u20130:03):** wave breaks\n"
      "## Recommended Clips (Ranked)\n"
      "- **Hook \u2014 opening:** GX010286 (strong open)\n";
  const struct {
    const char* label;
    std::string answer;
    // What is left to show, with the space before the JSON trimmed: "Here: " plus an object
    // becomes "Here:". Reasoning stays in front, split at its last closer, so in
    // "<think>x</think>y</think>" the y still counts as reasoning and no blank line follows when
    // the prose is empty.
    std::string display;
    std::vector<BeatRef> beats;
  } rows[] = {
      {"fenced block at the end", "Plan text.\n\n" + fence + "\ntrailing words", "Plan text.",
       {hookWithDesc(), payoffWithRange()}},
      {"the last of two blocks",
       "A\n```json\n{\"beats\":[{\"beat\":\"Old\",\"ref\":\"OLD01\",\"type\":\"clip\"}]}\n```\nB\n" + fence, "A\n```json\n"
       "{\"beats\":[{\"beat\":\"Old\",\"ref\":\"OLD01\",\"type\":\"clip\"}]}\n```\nB",
       {hookWithDesc(), payoffWithRange()}},
      {"opener in any case, no closer", std::string("Plan\n```JSON\n") + kTwoBeats + "\n", "Plan",
       {hookWithDesc(), payoffWithRange()}},
      {"empty beats fall through", "Plan\n```json\n{\"beats\":[]}\n```", "Plan\n```json\n{\"beats\":[]}\n```", {}},
      {"a beat without type fails its block", "P\n```json\n{\"beats\":[{\"beat\":\"Hook\",\"ref\":\"GX010286\"}]}\n```",
       "P\n```json\n{\"beats\":[{\"beat\":\"Hook\",\"ref\":\"GX010286\"}]}\n```", {}},
      {"a failed block leaves the later stages",
       "1. (Hook): GX010286 - wave\n```json\n{\"beats\":[]}\n```", "1. (Hook): GX010286 - wave\n```json\n{\"beats\":[]}\n```",
       {beat("Hook", "GX010286", "clip")}},
      {"reasoning kept before the prose", "<think>a</think>\n\nPlan\n" + fence, "<think>a</think>\n\nPlan",
       {hookWithDesc(), payoffWithRange()}},
      {"every newline class after the reasoning", "<think>a</think>\r\n\u2028\u0085\x0b Plan\n" + fence,
       "<think>a</think>\n\nPlan", {hookWithDesc(), payoffWithRange()}},
      {"the last reasoning closer splits", "<think>x</think>y</think>\n" + std::string(kTwoBeats),
       "<think>x</think>y</think>", {hookWithDesc(), payoffWithRange()}},
      {"reasoning only", "<think>all thought</think>", "<think>all thought</think>", {}},
      {"bare object", std::string("Here: ") + kTwoBeats, "Here:", {hookWithDesc(), payoffWithRange()}},
      {"bare object with a space", "Here:\n{ \"beats\": [{\"beat\":\"B\",\"ref\":\"CLIP01\",\"type\":\"clip\"}]}",
       "Here:", {beat("B", "CLIP01", "clip")}},
      {"a closing remark holding } fails the bare object",
       "Plan { \"beats\": [{\"beat\":\"B\",\"ref\":\"CLIP01\",\"type\":\"clip\"}]} and {that} is it",
       "Plan { \"beats\": [{\"beat\":\"B\",\"ref\":\"CLIP01\",\"type\":\"clip\"}]} and {that} is it", {}},
      {"undecodable bytes in a block", "P\n```json\n{\"beats\":[{\"beat\":\"\xff\",\"ref\":\"GX010286\",\"type\":\"clip\"}]}",
       "P\n```json\n{\"beats\":[{\"beat\":\"\xff\",\"ref\":\"GX010286\",\"type\":\"clip\"}]}", {}},
      {"numbered lines",
       "Plan\n2. 0:03\u20130:12 (Setup): GX010287 - walking in\n4. (Payoff): IMG1 - x\n- 1 (Hook): GX010299\n"
       "Hook (Hook): GX010298\n\t3. (Peak): **GX010300:00:12-00:30** fast",
       "Plan\n2. 0:03\u20130:12 (Setup): GX010287 - walking in\n4. (Payoff): IMG1 - x\n- 1 (Hook): GX010299\n"
       "Hook (Hook): GX010298\n\t3. (Peak): **GX010300:00:12-00:30** fast",
       {beat("Setup", "GX010287", "clip"), beat("Peak", "GX010300:00:12", "scene")}},
      {"a duplicate numbered label keeps the first", "1. (Hook): FIRST01 x\n2. (Hook): SECOND2 y",
       "1. (Hook): FIRST01 x\n2. (Hook): SECOND2 y", {beat("Hook", "FIRST01", "clip")}},
      {"a number of another script opens a line", "\u0663. (Hook): GX010286", "\u0663. (Hook): GX010286",
       {beat("Hook", "GX010286", "clip")}},
      {"sections paired through the normalised dash", sections, sections, {beat("Hook", "GX010286", "clip")}},
      {"recommended clips alone", "## Recommended Clips\n- **Hook:** GX010286\n",
       "## Recommended Clips\n- **Hook:** GX010286\n", {}},
      {"nothing", "Just prose.", "Just prose.", {}},
  };
  // Text and beats are checked separately without stopping, so one failing row names itself and
  // the later rows still run.
  for (const auto& r : rows) {
    const auto got = Service::extractBeatRefs(r.answer);
    EXPECT_EQ(got.displayText, r.display) << r.label;
    EXPECT_EQ(got.beats, r.beats) << r.label;
  }
}

// Labels come from the beat sheet and references from the recommended clips. In the first row Peak
// has no separator, Payoff is not bold and the second Hook is a duplicate, so Hook and Build
// remain. Build takes GX010290 because that entry comes before GX010291. In the second row
// "Hookline" and "Setup" run on past their labels, while the dash in "Set–closing" is a boundary,
// and the colon in "CC:1" makes it a scene.
TEST(BeatExtraction, BeatSheetSections) {
  const struct {
    const char* label;
    std::string text;
    std::vector<BeatRef> beats;
  } rows[] = {
      {"labels by parenthesis or colon, entries by name",
       "## Beat Sheet\n"
       "  - **Hook (0:00-0:03):** wave\n"
       "- **Build:** more\n"
       "- **Peak** no separator\n"
       "- Payoff (plain): skipped\n"
       "- **Hook (again):** duplicate\n"
       "## Recommended Clips (Ranked)\n"
       "- **Hook:** GX010286, strong\n"
       "- **Build - middle:** **GX010290** (more)\n"
       "- **Build:** GX010291\n",
       {beat("Hook", "GX010286", "clip"), beat("Build", "GX010290", "clip")}},
      {"a label matches a name's start only at a boundary",
       "## Beat Sheet\n- **Hook:** a\n- **Set (x):** b\n## Recommended Clips\n- **Hookline:** AAA111\n"
       "- **Setup:** BBB222\n- **Set\u2013closing:** CC:1\n",
       {beat("Set", "CC:1", "scene")}},
      {"a reference shorter than 3 is no entry",
       "## Beat Sheet\n- **Hook:** a\n## Recommended Clips\n- **Hook:** ab\n- **Hook:** abc\n",
       {beat("Hook", "abc", "clip")}},
      {"another heading ends a section",
       "## Beat Sheet\n- **Hook:** a\n## Notes\n- **Build:** b\n## Recommended Clips\n- **Hook:** GX1\n"
       "## Alternatives\n- **Build:** GX2\n",
       {beat("Hook", "GX1", "clip")}},
      {"entry lines must open with the bold marker",
       "## Beat Sheet\n- **Hook:** a\n## Recommended Clips\n- Hook: GX010286\n* **Hook:** GX010287\n", {}},
      {"a heading in another case is no heading", "## beat sheet\n- **Hook:** a\n## Recommended Clips\n- **Hook:** GX1\n",
       {}},
  };
  // The parser is called directly, so no JSON or numbered-line stage can answer first.
  for (const auto& r : rows) EXPECT_EQ(Service::parseBeatSheetSections(r.text), r.beats) << r.label;
}

// Both parts are trimmed, Unicode spaces such as U+2029 and U+00A0 included, and the blank line is
// added only when both have text left. Reasoning is the second argument but comes first in the
// result.
TEST(BeatExtraction, JoinReasoningAndProse) {
  const struct {
    std::string prose, reasoning, joined;
  } rows[] = {
      {"  Plan \n", "", "Plan"},
      {"\u2029Plan\u00a0", "<think>r</think>", "<think>r</think>\n\nPlan"},
      {"  ", "<think>r</think>", "<think>r</think>"},
      {"", " \n", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(Service::joinReasoningAndProse(r.prose, r.reasoning), r.joined) << r.prose;
}

TEST(BeatExtraction, LongAnswersStayLinear) {
  // 20,000 numbered lines with one label each: a quadratic duplicate check would show here.
  std::string answer;
  // Every label differs, so no line may be dropped as a duplicate. The last line reads "20000.
  // (Beat 19999): CLIP199990".
  for (int i = 0; i < 20000; ++i) answer += std::to_string(i + 1) + ". (Beat " + std::to_string(i) + "): CLIP" + std::to_string(i) + "0\n";
  const auto got = Service::extractBeatRefs(answer);
  // Stops here on a wrong count, since back() on an empty vector is undefined.
  ASSERT_EQ(got.beats.size(), 20000u);
  // The last line giving the last beat shows that input order is kept to the end.
  EXPECT_EQ(got.beats.back(), beat("Beat 19999", "CLIP199990", "clip"));
}

}  // namespace
}  // namespace vantorel::catalogkit
