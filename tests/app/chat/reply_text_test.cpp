/*
 * Checks the functions that take a model's reply apart: splitting off its reasoning, putting
 * headings, lists and tables on their own lines, cutting a machine-readable tail, and reading the
 * items of a section. A last test takes the clip part out of a scene reference. The functions are
 * called directly with strings and share no state, so a test is mostly a table of inputs and exact
 * results. The row's name or input is printed on failure, as the loop alone would not show which
 * row broke.
 */
#include "app/chat/reply_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel::app {
namespace {

// The expected split lists the reasoning, whether its block is still open, and the answer. Missing
// or blank reasoning is nullopt, not an empty string.
struct SplitCase {
  const char* name;
  std::string text;
  ThinkingSplit expected;
};

TEST(SplitThinkingChannel, SplitsTheFirstReasoningBlock) {
  // With a block present, the answer is the text on both sides of it, joined and then trimmed at
  // its ends: "a " and " b" give "a  b" with both inner spaces. Without a block the text keeps
  // even its outer spaces. An open block leaves the answer empty, so "Sure. " is lost. The tag
  // form counts at the very start alone, and a closing marker ahead of the opening one does not
  // end the block.
  const std::vector<SplitCase> cases = {
      {"channel block with answer", "<|channel>thought\n  weigh the clips \n<channel|>\n The plan. ",
       {"weigh the clips", false, "The plan."}},
      {"no closing marker drops the text before", "Sure. <|channel>thought still thinking ",
       {"still thinking", true, ""}},
      {"spaces around the block join", "a <|channel>thought r<channel|> b", {"r", false, "a  b"}},
      {"empty tag block", "<think></think>word", {std::nullopt, false, "word"}},
      {"tag opening alone", "<think>", {std::nullopt, true, ""}},
      {"tag block after a leading space", " <think>x</think>y", {std::nullopt, false, " <think>x</think>y"}},
      {"capital C is no marker", "<|Channel>thought x<channel|>y", {std::nullopt, false, "<|Channel>thought x<channel|>y"}},
      {"closing ahead of opening", "<channel|>a<|channel>thought b", {"b", true, ""}},
      {"second block stays in the answer", "<|channel>thought a<channel|>b<|channel>thought c<channel|>d",
       {"a", false, "b<|channel>thought c<channel|>d"}},
      {"channel wins over tag form", "<think>t</think><|channel>thought c<channel|>x",
       {"c", false, "<think>t</think>x"}},
      {"no markers: untouched", "  plain answer \n", {std::nullopt, false, "  plain answer \n"}},
      {"blank reasoning is absent", "<|channel>thought \n <channel|>ok", {std::nullopt, false, "ok"}},
      {"empty text", "", {std::nullopt, false, ""}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(splitThinkingChannel(c.text), c.expected) << c.name;
  }
}

// Shared by the normalising and the tail-cutting tables, which both map one string to another.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// A found heading gets a blank line before it and none after, and runs of blank lines shrink to
// one. Tables are the exception to the list rules: their rows must come through byte for byte,
// though a blank line is put on either side, so the hyphen in "Hook - open" starts no bullet
// there.
TEST(NormalizeQuestionsSection, RewritesTheReplyIntoItsSections) {
  // In "sentence. Beat Sheet - a - b" the heading moves to its own line with "## ", and each " - "
  // starts a new bullet. A number counts as an item after a sentence's end, as in "Done.2. next",
  // but not as the tail of a name, as in "interview_take2.". Where no delimiter row is recognised,
  // pipes are plain text and lose their protection: "| - | x |" breaks at the hyphen, and "| 1. c
  // | d |" breaks at the number.
  const std::vector<TextCase> cases = {
      {"CRLF and lone CR", "one\r\ntwo\rthree", "one\ntwo\nthree"},
      {"heading after a sentence with spaced items", "sentence. Beat Sheet - a - b",
       "sentence.\n\n## Beat Sheet\n- a\n- b"},
      {"numbered items after a sentence", "Plan: 1. open 2. close", "Plan:\n1. open\n2. close"},
      {"a number glued to a sentence's end is an item", "Done.2. next", "Done.\n2. next"},
      {"clip names ending in digits stay whole", "Use interview_take2. Then C1636. or A12. again",
       "Use interview_take2. Then C1636. or A12. again"},
      {"questions saying None", "## Questions\nNone", "## Questions (if needed)\n- None."},
      {"questions, blank line, None.", "## Questions (if needed)\n\nNone.", "## Questions (if needed)\n- None."},
      {"questions with a bulleted none", "## Questions (if needed)\n- none", "## Questions (if needed)\n- None."},
      {"heading glued to a capitalised word (ICU closes \\p{Ll} over case)",
       "Ask the CREWQuestions: who?", "Ask the CREW\n\n## Questions (if needed)\n: who?"},
      {"questions glued to a lowercase word", "ask the crewQuestions", "ask the crew\n\n## Questions (if needed)"},
      {"glued fixed heading after capitals", "THE PLANBeat Sheet- a", "THE PLAN\n\n## Beat Sheet\n- a"},
      {"glued fixed heading needs a character after it", "the planBeat Sheet", "the planBeat Sheet"},
      {"questions before a parenthesis stay", "the crew Questions (see below)", "the crew Questions (see below)"},
      {"heading line with blank lines around", "Intro\n\n\n##   Brief\n\nShort.", "Intro\n\n## Brief\nShort."},
      {"four line feeds become two", "a\n\n\n\nb", "a\n\nb"},
      {"only white space", "  \n \n\t ", ""},
      {"table with a body hyphen, byte for byte",
       "Intro text\n| Beat | Clip |\n|:---|---:|\n| Hook - open | C1 |\nOutro",
       "Intro text\n\n| Beat | Clip |\n|:---|---:|\n| Hook - open | C1 |\n\nOutro"},
      {"an indented delimiter row has an empty first cell: no table", "x\n  | a | b |\n  |---|---|\n  | 1. c | d |",
       "x\n  | a | b |\n  |---|---|\n  |\n1. c | d |"},
      {"rows without a delimiter row are text", "| a | b |\n| - | x |", "| a | b |\n|\n- | x |"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(normalizeQuestionsSection(c.input), c.expected) << c.name;
  }
}

TEST(NormalizeQuestionsSection, RestoresEveryTableInOrder) {
  // Two tables with different cells show that each returns to its own place. The second has a
  // header and a delimiter row but no body, and still counts as a table.
  const std::string input = "First\n|a|b|\n|-|-|\n|1|2|\nMiddle\n|c|d|\n|-|-|\nLast";
  EXPECT_EQ(normalizeQuestionsSection(input), "First\n\n|a|b|\n|-|-|\n|1|2|\n\nMiddle\n\n|c|d|\n|-|-|\n\nLast");
  // A reply that itself holds a placeholder's characters is not confused with a table.
  EXPECT_EQ(normalizeQuestionsSection("\xEF\xBF\xBCTBL0\xEF\xBF\xBC"), "\xEF\xBF\xBCTBL0\xEF\xBF\xBC");
}

TEST(IsTableSeparatorRow, AcceptsOnlyDelimiterCells) {
  // The outer pipes are optional, so "---" passes. A cell needs at least one hyphen and may have
  // one colon at each end: "|:|" lacks the hyphen and "|::-|" has a colon too many. Spaces may pad
  // a cell but not split its hyphens, and white space outside the outer pipes is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"|---|:--:|", true},   {"| --- | :-- |", true}, {"|:-|--:|", true},    {"---", true},
      {"| -a- |", false},     {"|- -|", false},        {"|", false},          {"||", false},
      {"|---| ", false},      {"\t|---|", false},      {"", false},           {"|:|", false},
      {"|::-|", false},       {"| --- |\t", false},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(isTableSeparatorRow(line), expected) << line;
}

TEST(StripStructuredTail, CutsTheMachineReadableTail) {
  // The cut runs from the first fence or beats object to the end of the text, so prose after a
  // closed fence goes too: "later prose" is lost. What remains is trimmed, and may be empty.
  const std::vector<TextCase> cases = {
      {"fenced JSON", "Prose.\n\n```json\n{\"beats\":[]}\n```", "Prose."},
      {"capital language tag", "Prose.\n```JSON\n{}\n```", "Prose."},
      {"bare beats object", "Prose. { \"beats\": [] }", "Prose."},
      {"fence in the middle cuts later prose", "A\n```\ncode\n```\nlater prose", "A"},
      {"only a JSON block", "```json\n{}\n```", ""},
      {"only a beats object", "{\"beats\": [1]}\ntrailing", ""},
      {"plain prose trimmed", "  just text \n", "just text"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(stripStructuredTail(c.input), c.expected) << c.name;
}

TEST(ExtractSectionItems, ReadsTheItemsOfTheFirstSection) {
  using Items = std::vector<std::string>;
  // The heading is passed in lower case and without its "##"; "questions" also finds "Questions
  // (if needed)".
  struct Case {
    const char* name;
    std::string text;
    std::string heading;
    Items expected;
  };
  // Several rows show that headings and items are first put on lines of their own: "- one - two"
  // gives two items, and "Text ## Beat Sheet" is found. The same step splits "### Sub" into "#"
  // and "## Sub", so the stray "#" is read as an item before the new heading ends the section.
  // Bullet signs are removed, but numbers stay, as in "1. **Hook**: x". A missing heading and a
  // section without items both give an empty list.
  const std::vector<Case> cases = {
      {"heading on the last line", "Intro\n## Beat Sheet", "beat sheet", {}},
      {"section to the end", "## Beat Sheet\n- a\n\n- b\n", "beat sheet", {"a", "b"}},
      {"a level-1 heading ends it", "## Beat Sheet\n- a\n# Next\n- c", "beat sheet", {"a"}},
      {"a level-3 heading splits into # and a level-2 heading", "## Beat Sheet\n- a\n### Sub\n- c", "beat sheet",
       {"a", "#"}},
      {"items on one line", "## Questions (if needed)\n- one - two", "questions", {"one", "two"}},
      {"bullets stripped", "## Questions\n\xE2\x80\xA2 x\n* y\n  \t- z  ", "questions", {"x", "y", "z"}},
      {"numbered items keep numbers", "## Beat Sheet\n1. **Hook**: x", "beat sheet", {"1. **Hook**: x"}},
      {"first section only", "## Beat Sheet\n- a\n## Beat Sheet\n- b", "beat sheet", {"a"}},
      {"glued heading gets its own line", "Text ## Beat Sheet\n- a", "beat sheet", {"a"}},
      {"two spaces after ## are not found", "##  Beat Sheet\n- a", "beat sheet", {}},
      {"absent heading", "- a", "beat sheet", {}},
      {"case of the heading ignored", "## BEAT SHEET\n- a", "beat sheet", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extractSectionItems(c.text, c.heading), c.expected) << c.name;
}

TEST(RefStem, TakesTheClipPartOfAReference) {
  // The stem is the first non-empty part between colons, so ":abc:def" gives "abc" and the time
  // range of a full reference falls away. When there is no such part, as in "::", the input comes
  // back unchanged. A "#" does not end the stem.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clip_0042:00:12-00:18", "clip_0042"}, {"clip_0042", "clip_0042"}, {":abc:def", "abc"},
      {"abc:", "abc"},                         {"", ""},                    {"::", "::"},
      {"IMG_1#9f1c:1:02:03-1:02:09", "IMG_1#9f1c"},
  };
  for (const auto& [ref, stem] : cases) EXPECT_EQ(refStem(ref), stem) << ref;
}

}  // namespace
}  // namespace vantorel::app
