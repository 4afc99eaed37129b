// The model-free texts of the search: edit plans, candidate blocks, result lines and condensed
// answers, with their character (not byte) cuts.
#include "catalogkit/search/answer_formatting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "catalogkit/search/hybrid_search_service.h"
#include "search_fixtures.h"

namespace vantorel::catalogkit {
namespace {

using testing::ClipSpec;
using testing::searchClip;
using Category = VideoAsset::Category;

// Counts overlapping matches too, because the search resumes one byte after the last hit: "aa"
// occurs twice in "aaa". An empty needle would match at each position, including the end.
std::size_t countOf(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Counts newlines plus one, so an empty text is one line and a trailing newline adds an empty last
// line.
std::size_t lineCount(const std::string& text) { return countOf(text, "\n") + 1; }

// "é" as e + U+0301: one character, three bytes.
std::string decomposedE(std::size_t n) {
  std::string out;
  // With n = 5 this gives 15 bytes and 10 code points but 5 characters, so a cut that counted
  // either bytes or code points would show up in the expectations.
  for (std::size_t i = 0; i < n; ++i) out += "e\xCC\x81";
  return out;
}

// Minutes are the largest unit here and nothing is padded: 3725 s is 62 * 60 + 5, hence "62m5s".
// Fractions are dropped towards zero, so 59.99 stays below the minute and -0.5 reads "0s". NaN and
// infinity are treated like a missing duration, since neither has a whole number of seconds.
TEST(CompactDuration, WholeSecondsTruncated) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> seconds;
    const char* text;
  } rows[] = {{std::nullopt, "?"}, {0, "0s"},       {45.9, "45s"},   {59.99, "59s"}, {60, "1m0s"},
              {125, "2m5s"},       {3725, "62m5s"}, {-0.5, "0s"},    {nan, "?"},     {inf, "?"}};
  for (const auto& r : rows) {
    EXPECT_EQ(formatCompactDuration(r.seconds), r.text) << (r.seconds ? std::to_string(*r.seconds) : "none");
  }
}

// Without the hours flag the minutes run past 59, so 7200 s is "120:00". With it, 7325.9 s splits
// into 2 h, 2 min and 5 s. Two digits are a minimum width, not a limit: 360000 s gives
// "100:00:00". Negative and NaN input yields no text at all, which leaves the wording for an
// unknown duration to the caller.
TEST(PositionalDuration, ZeroPaddedUnits) {
  const struct {
    double seconds;
    bool hours;
    std::optional<std::string> text;
  } rows[] = {{0, false, "00:00"},      {59.9, false, "00:59"},        {65, false, "01:05"},
              {3599.99, false, "59:59"}, {7200, false, "120:00"},      {3600, true, "01:00:00"},
              {7325.9, true, "02:02:05"}, {360000, true, "100:00:00"}, {-1, false, std::nullopt},
              {std::numeric_limits<double>::quiet_NaN(), true, std::nullopt}};
  for (const auto& r : rows) EXPECT_EQ(positionalDuration(r.seconds, r.hours), r.text) << r.seconds;
}

TEST(EditPlans, EmptyPlanNamesTheQueryTwiceInStraightQuotes) {
  const std::string plan = emptyEditPlan("beach day");
  EXPECT_EQ(plan,
            "## Brief\n"
            "- Planning a 45-60s 9:16 vertical short-form edit for \"beach day\", retention-focused.\n"
            "\n"
            "## Questions (if needed)\n"
            "- Platform/aspect ratio? (9:16, 16:9, etc.)\n"
            "- Target length?\n"
            "- Any must-use or must-avoid clips/people/topics?\n"
            "\n"
            "## Beat Sheet\n"
            "- Hook\n"
            "- Setup\n"
            "- Build\n"
            "- Peak\n"
            "- Payoff/Ending\n"
            "\n"
            "## Recommended Clips (Ranked)\n"
            "- No matching clips found for \"beach day\".\n"
            "\n"
            "## Timeline Proposal (Simple)\n"
            "- None yet.\n"
            "\n"
            "## Alternatives\n"
            "- 2 alternative hooks: None yet.\n"
            "- 2 alternative endings: None yet.");
  // The plan has 23 newlines and none at the end; a trailing one would make this 25.
  EXPECT_EQ(lineCount(plan), 24u);
  // One mention is in the brief and one in the line that reports no matching clips.
  EXPECT_EQ(countOf(plan, "\"beach day\""), 2u);
}

// Common start of the fallback plans below. It contains the query, so a test that uses it must ask
// for "surf reel", and it stops right after the clips heading so that the expected clip list can
// be appended directly.
constexpr const char* kPlanHead =
    "## Brief\n"
    "- Planning a 45-60s 9:16 vertical short-form edit for \"surf reel\", retention-focused.\n"
    "\n"
    "## Questions (if needed)\n"
    "- None.\n"
    "\n"
    "## Beat Sheet\n"
    "- Hook\n"
    "- Setup\n"
    "- Build\n"
    "- Peak\n"
    "- Payoff/Ending\n"
    "\n"
    "## Recommended Clips (Ranked)\n";

// With no clips the sections stay in place and read "None.", whereas the empty plan above says
// "None yet." and asks its questions.
TEST(EditPlans, FallbackWithoutClips) {
  EXPECT_EQ(fallbackEditPlan("surf reel", {}, 220), std::string(kPlanHead) +
                                                        "- None.\n"
                                                        "\n"
                                                        "## Timeline Proposal (Simple)\n"
                                                        "- None.\n"
                                                        "\n"
                                                        "## Alternatives\n"
                                                        "- 2 alternative hooks: None.\n"
                                                        "- 2 alternative endings: None.");
}

// The clip has neither summary nor tags, so both its description and its reason fall back to fixed
// wording, and the file name doesn't stand in for them. Being first and last at once, it serves as
// hook and as ending, but is listed once in each.
TEST(EditPlans, FallbackWithOneBareClipUsesItForHooksAndEndings) {
  const std::vector<VideoAsset> clips = {searchClip({.path = "/f/GX01.mov"})};
  EXPECT_EQ(fallbackEditPlan("surf reel", clips, 220),
            std::string(kPlanHead) +
                "- Clip: Clip with available metadata\n"
                "  - Why it fits: Matches the request based on available metadata.\n"
                "  - Best use: hook\n"
                "  - Confidence: Medium\n"
                "\n"
                "## Timeline Proposal (Simple)\n"
                "1. Clip with available metadata \u2014 Hook, 2-3s, fast\n"
                "\n"
                "## Alternatives\n"
                "- 2 alternative hooks: Clip with available metadata\n"
                "- 2 alternative endings: Clip with available metadata");
}

// The first three clips are planned, in order, as hook, setup and payoff, and the role also sets
// the length and pace in the timeline. Alternative hooks are clips 1 and 2; alternative endings
// are read from the back, clip 5 before clip 4. Clips 4 and 5 therefore appear nowhere else in the
// plan.
TEST(EditPlans, FallbackWithFiveClipsPlansThreeAndAltersFromBothEnds) {
  const std::vector<VideoAsset> clips = {
      searchClip({.summary = "Surfer paddles out at dawn.", .tags = {"surf"}}),
      searchClip({.tags = {"beach", "sand", "sun", "kids", "dog"}}),
      searchClip({.summary = "   "}),
      searchClip({.summary = "Wave crashes on rocks."}),
      searchClip({.summary = "Sunset over the bay."}),
  };
  const std::string plan = fallbackEditPlan("surf reel", clips, 220);
  EXPECT_EQ(plan, std::string(kPlanHead) +
                      "- Clip: Surfer paddles out at dawn.\n"
                      "  - Why it fits: Surfer paddles out at dawn.\n"
                      "  - Best use: hook\n"
                      "  - Confidence: Medium\n"
                      "- Clip: Clip featuring beach, sand, sun, kids\n"
                      "  - Why it fits: Tags: beach, sand, sun, kids, dog.\n"
                      "  - Best use: setup\n"
                      "  - Confidence: Medium\n"
                      "- Clip: Clip with available metadata\n"
                      "  - Why it fits:    \n"
                      "  - Best use: payoff\n"
                      "  - Confidence: Medium\n"
                      "\n"
                      "## Timeline Proposal (Simple)\n"
                      "1. Surfer paddles out at dawn. \u2014 Hook, 2-3s, fast\n"
                      "2. Clip featuring beach, sand, sun, kids \u2014 Setup, 3-5s, steady\n"
                      "3. Clip with available metadata \u2014 Payoff, 2-4s, punchy\n"
                      "\n"
                      "## Alternatives\n"
                      "- 2 alternative hooks: Surfer paddles out at dawn., Clip featuring beach, sand, sun, kids\n"
                      "- 2 alternative endings: Sunset over the bay., Wave crashes on rocks.");
}

// The three texts differ in what they do before and after the cut. The dots come on top of the
// limit, so a cut text has up to 8 characters here. For " abcde " the description trims first and
// fits exactly, while the other two count the leading space, keep " abcd" and add dots. Without a
// summary, the description names up to four tags and the reason up to six, and the candidate block
// just says "none".
TEST(ClipTexts, SummaryCutsCountCharactersNotBytes) {
  // Limit 5. The plain and the decomposed texts of the same length are treated alike.
  const struct {
    std::string summary;
    std::vector<std::string> tags;
    std::string description;  // clipDescription(clip, 5)
    std::string reason;       // recommendedClipEntry's "Why it fits" at limit 5
    std::string candidate;    // candidateBlock's summary at limit 5
  } rows[] = {
      {"abcde", {}, "abcde", "abcde", "abcde"},
      {"abcdef", {}, "abcde...", "abcde...", "abcde..."},
      {decomposedE(5), {}, decomposedE(5), decomposedE(5), decomposedE(5)},
      {decomposedE(6), {}, decomposedE(5) + "...", decomposedE(5) + "...", decomposedE(5) + "..."},
      // Trimmed before the cut only where the description reads it.
      {" abcde ", {}, "abcde", " abcd...", " abcd..."},
      {"   ", {"a", "b"}, "Clip featuring a, b", "   ", "   "},
      {"", {"a", "b", "c", "d", "e", "f", "g"}, "Clip featuring a, b, c, d", "Tags: a, b, c, d, e, f.", "none"},
      {"", {}, "Clip with available metadata", "Matches the request based on available metadata.", "none"},
  };
  for (const auto& r : rows) {
    const VideoAsset clip = searchClip({.summary = r.summary, .tags = r.tags});
    EXPECT_EQ(clipDescription(clip, 5), r.description) << r.summary;
    const std::string entry = recommendedClipEntry(1, clip, 5);
    // The newlines on both sides anchor the whole line, so a reason that was cut too late can't
    // match as a mere prefix.
    const std::string whyLine = "\n  - Why it fits: " + r.reason + "\n";
    EXPECT_NE(entry.find(whyLine), std::string::npos) << r.summary << "\n" << entry;
    const std::string block = candidateBlock(clip, 5);
    // The summary is the block's last line with no newline after it, which is why a suffix check
    // is enough.
    EXPECT_TRUE(block.ends_with("\n  summary: " + r.candidate)) << r.summary << "\n" << block;
  }
}

// The reference is the file name without its last extension, so "night.harbour.mov" keeps its
// first dot. A duration below an hour is shown as "00:59" and the one above it with an hours
// field. NaN reads "unknown", just like a missing duration, because it has no positional text.
TEST(ClipTexts, CandidateBlocks) {
  // Two more tags than the block shows, so that the list visibly ends at t10.
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("t" + std::to_string(i));
  const struct {
    ClipSpec spec;
    const char* block;
  } rows[] = {
      {{.path = "/f/GX010286.MP4", .category = Category::bRoll},
       "- Candidate:\n  clip_ref: GX010286\n  category: B-Roll\n  duration: unknown\n  tags: none\n  summary: none"},
      {{.path = "/f/night.harbour.mov", .summary = "Harbour at night.", .tags = twelve, .category = Category::bts,
        .duration = 7325.9},
       "- Candidate:\n  clip_ref: night.harbour\n  category: BehindTheScenes\n  duration: 02:02:05\n"
       "  tags: t1, t2, t3, t4, t5, t6, t7, t8, t9, t10\n  summary: Harbour at night."},
      {{.path = "/f/short.mov", .category = Category::interview, .duration = 59.9},
       "- Candidate:\n  clip_ref: short\n  category: Interview\n  duration: 00:59\n  tags: none\n  summary: none"},
      {{.path = "/f/broken.mov", .duration = std::numeric_limits<double>::quiet_NaN()},
       "- Candidate:\n  clip_ref: broken\n  category: Miscellaneous\n  duration: unknown\n  tags: none\n  summary: none"},
  };
  for (const auto& r : rows) EXPECT_EQ(candidateBlock(searchClip(r.spec), 220), r.block) << r.spec.path;
}

// Here the summary is cut to 180 characters with no dots and no trimming: the leading space takes
// one place and leaves 179 of the 200 x. That space follows the separator's own, hence the double
// space in the expected line. Six of the seven tags are kept, and the file name keeps its
// extension, unlike in candidate blocks.
TEST(ResultLines, CompactClipLine) {
  const VideoAsset clip = searchClip({.path = "/f/My Clip.mov",
                                      .summary = " " + std::string(200, 'x'),
                                      .tags = {"a", "b", "c", "d", "e", "f", "g"},
                                      .category = Category::bRoll,
                                      .duration = 125.7});
  EXPECT_EQ(HybridSearchService::compactClipLine(clip),
            "- My Clip.mov | B-Roll | 2m5s | a, b, c, d, e, f |  " + std::string(179, 'x'));
  // Missing tags and a missing summary leave their columns empty rather than dropping them, so the
  // number of separators stays the same.
  EXPECT_EQ(HybridSearchService::compactClipLine(searchClip({.path = "/f/a.mp4"})),
            "- a.mp4 | Miscellaneous | ? |  | ");
}

TEST(ResultLines, OverviewCountsCategoriesDurationsAndMonths) {
  const TimePoint lateJanuaryUtc = dates::fromMillis(1706743800000);  // 2024-01-31T23:30Z
  // Noon UTC on 1 May 2024, far enough from the month's start that the switch to Berlin time below
  // moves just the January end.
  const TimePoint may = dates::fromMillis(1714564800000);
  const TimePoint november = dates::fromMillis(1700035200000);
  // The clips are out of order on purpose: neither the categories nor the months in the line
  // follow the input order. None has a duration, so that part of the line is left out.
  const std::vector<VideoAsset> undated = {
      searchClip({.category = Category::bts, .lastIndexed = may}),
      searchClip({.category = Category::bRoll, .lastIndexed = lateJanuaryUtc}),
      searchClip({.category = Category::aRoll, .lastIndexed = may}),
      searchClip({.category = Category::bRoll, .lastIndexed = may}),
  };
  EXPECT_EQ(HybridSearchService::resultOverviewLine(undated, "UTC"),
            "4 clips | A-Roll: 1  B-Roll: 2  BehindTheScenes: 1 | Indexed: Jan 2024\u2013May 2024");
  // The user's time zone decides the month.
  EXPECT_EQ(HybridSearchService::resultOverviewLine(undated, "Europe/Berlin"),
            "4 clips | A-Roll: 1  B-Roll: 2  BehindTheScenes: 1 | Indexed: Feb 2024\u2013May 2024");

  // The range covers the clips that have a duration and passes over the one without. It runs from
  // shortest to longest although the longest comes first here, and it uses minutes even for two
  // hours: 7200 s is "120:00".
  const std::vector<VideoAsset> timed = {
      searchClip({.category = Category::interview, .duration = 7200, .lastIndexed = may}),
      searchClip({.category = Category::establishing, .lastIndexed = november}),
      searchClip({.category = Category::interview, .duration = 65.4, .lastIndexed = may}),
  };
  EXPECT_EQ(HybridSearchService::resultOverviewLine(timed, "UTC"),
            "3 clips | Establishing: 1  Interview: 2 | Duration: 01:05\u2013120:00 | Indexed: Nov 2023\u2013May 2024");
  // No clips means no line at all, not a line with a count of zero; that holds with or without a
  // named time zone.
  EXPECT_EQ(HybridSearchService::resultOverviewLine({}, "UTC"), std::nullopt);
  EXPECT_EQ(HybridSearchService::resultOverviewLine({}), std::nullopt);
}

// Headings are matched without regard to case but must start their line. When neither section is
// found, the answer is the plain start of the text, untrimmed: in the third row "## Brief", a
// newline, "b", a newline and one space make exactly 12 characters. Inside a kept section an
// indented heading neither ends it nor starts another, so it stays as content. In the last cut,
// the heading and its newline take 14 of the 15 characters, which leaves room for one accented
// letter; no dots are added.
TEST(CondensedAnswer, KeepsTheBeatSheetAndRecommendedClipsSections) {
  const struct {
    const char* label;
    std::string text;
    std::size_t max;
    std::string condensed;
  } rows[] = {
      {"heading in capitals", "## Brief\nx\n## RECOMMENDED CLIPS (RANKED)\n- a\n- b\n## Timeline\nz", 600,
       "## RECOMMENDED CLIPS (RANKED)\n- a\n- b"},
      {"both, another between", "## Beat Sheet\n- Hook\n\n## Brief\nno\n## Recommended Clips (Ranked)\n- c", 600,
       "## Beat Sheet\n- Hook\n\n## Recommended Clips (Ranked)\n- c"},
      {"a heading after a space is no heading", "## Brief\nb\n ## Recommended Clips\n- c", 12, "## Brief\nb\n "},
      {"inside a kept section it is content", "## Beat Sheet\n- Hook\n ## Recommended Clips\n- c", 600,
       "## Beat Sheet\n- Hook\n ## Recommended Clips\n- c"},
      {"neither section", "Just words here", 4, "Just"},
      {"cut counts characters", "## Beat Sheet\n" + decomposedE(3), 15, "## Beat Sheet\n" + decomposedE(1)},
      {"nothing", "", 10, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(condensePriorAnswer(r.text, r.max), r.condensed) << r.label;
}

}  // namespace
}  // namespace vantorel::catalogkit
