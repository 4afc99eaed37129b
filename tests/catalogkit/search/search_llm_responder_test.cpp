// The answer writer's prompt texts, history messages, tool list and reasoning form.
#include "catalogkit/search/search_llm_responder.h"

#include <gtest/gtest.h>

#include <limits>

#include "catalogkit/models/prompts.h"
#include "catalogkit/search/answer_formatting.h"
#include "platform/foundation/text.h"
#include "search_fixtures.h"

namespace vantorel::catalogkit {
namespace {

using testing::searchClip;
using Responder = SearchLLMResponder;
using Segment = VideoAsset::AIInsights::SceneSegment;
using Role = SearchHistoryEntry::Role;

Segment segment(double start, double end, std::string title, std::string description) {
  return Segment{start, end, std::move(title), std::move(description), std::nullopt, std::nullopt};
}

SectionSearchResult section(const VideoAsset& clip, Segment segment) {
  return SectionSearchResult(SectionSearchResult::makeKey(clip.id(), segment), clip, segment, 0.9);
}

TEST(ResponderPrompt, UserPromptWithClipsAndASection) {
  const VideoAsset harbour = searchClip({.path = "/f/GX010286.MP4",
                                         .summary = "Boats leave the harbour at dawn.",
                                         .tags = {"boats", "harbour"},
                                         .category = VideoAsset::Category::bRoll,
                                         .duration = 75});
  const VideoAsset talk = searchClip({.path = "/f/talk.mov", .category = VideoAsset::Category::interview});
  const std::vector<SectionSearchResult> sections = {section(harbour, segment(5, 75.5, "Departure", "Boats move out."))};
  const std::string clipsAndSections =
      "User request: boats at dawn\n\n"
      "TOOL RESULT: hybrid_search\nquery: boats at dawn\nresults:\n" +
      candidateBlock(harbour, 220) + "\n" + candidateBlock(talk, 220) +
      "\nsections:\n"
      "- Section:\n"
      "  section_ref: GX010286:00:05-01:15\n"
      "  from_video: GX010286.MP4\n"
      "  video_duration: 01:15\n"
      "  time_range: 00:05-01:15\n"
      "  title: Departure\n"
      "  description: Boats move out.\n"
      "END TOOL RESULT\n";
  const std::string closing =
      "\nUse only the tool results above. Do not mention tool names or internal identifiers in the response.";
  EXPECT_EQ(Responder::buildUserPrompt("boats at dawn", {harbour, talk}, sections, std::nullopt, std::nullopt, 220),
            clipsAndSections + closing);
  EXPECT_EQ(Responder::buildUserPrompt("boats at dawn", {harbour, talk}, sections, std::string("2 clips | B-Roll: 1"),
                                       std::string("- more.mov | B-Roll | 5s |  | x"), 220),
            "Library: 2 clips | B-Roll: 1\n\n" + clipsAndSections +
                "\nTOOL RESULT: search_additional (auto-fetched for sparse initial results)\n"
                "- more.mov | B-Roll | 5s |  | x\nEND TOOL RESULT" +
                closing);
  EXPECT_EQ(Responder::buildUserPrompt("q", {}, {}, std::nullopt, std::nullopt, 220),
            "User request: q\n\nTOOL RESULT: hybrid_search\nquery: q\nresults:\n(none)\nsections:\n(none)\n"
            "END TOOL RESULT\n" +
                closing);
}

TEST(ResponderPrompt, AtMostTwentySections) {
  const VideoAsset clip = searchClip({.path = "/f/a.mov"});
  std::vector<SectionSearchResult> sections;
  for (int i = 0; i < 25; ++i) sections.push_back(section(clip, segment(double(i), double(i + 1), "s", "")));
  const std::string prompt = Responder::buildUserPrompt("q", {clip}, sections, std::nullopt, std::nullopt, 220);
  std::size_t count = 0;
  for (std::size_t at = prompt.find("- Section:"); at != std::string::npos; at = prompt.find("- Section:", at + 1)) ++count;
  EXPECT_EQ(count, 20u);
  EXPECT_NE(prompt.find("section_ref: a:00:19-00:20"), std::string::npos);
  EXPECT_EQ(prompt.find("section_ref: a:00:20-00:21"), std::string::npos);
}

TEST(ResponderPrompt, SectionBlocks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* label;
    std::optional<double> duration;
    Segment scene;
    std::string lines;  // the last five lines
  } rows[] = {
      {"no duration, empty texts", std::nullopt, segment(0, 4, "", ""),
       "  video_duration: unknown\n  time_range: 00:00-00:04\n  title: none\n  description: none"},
      {"hours from 3600 s", 3725, segment(3600, 3725, "T", "D"),
       "  video_duration: 01:02:05\n  time_range: 60:00-62:05\n  title: T\n  description: D"},
      {"times that cannot be written", nan, segment(nan, -1, "T", "abcdef"),
       "  video_duration: unknown\n  time_range: 0:00---\n  title: T\n  description: abcde..."},
  };
  for (const auto& r : rows) {
    const VideoAsset clip = searchClip({.path = "/f/My clip.v2.mov", .duration = r.duration});
    const std::string block = Responder::sectionBlock(section(clip, r.scene), 5);
    EXPECT_TRUE(block.starts_with("- Section:\n  section_ref: My clip.v2:")) << r.label << "\n" << block;
    EXPECT_NE(block.find("\n  from_video: My clip.v2.mov\n"), std::string::npos) << r.label;
    EXPECT_TRUE(block.ends_with(r.lines)) << r.label << "\n" << block;
  }
}

TEST(ResponderPrompt, SystemPromptHistoryAndTool) {
  const std::string system = Responder::systemPromptText("Direct the edit.");
  EXPECT_EQ(text::graphemeCount(system), 783u + 16u);
  EXPECT_TRUE(system.ends_with("\n\nDirect the edit."));

  const auto messages = Responder::historyMessages(
      {{Role::user, "  find boats \n"}, {Role::assistant, " \n\t"}, {Role::assistant, "Here they are."}, {Role::user, ""}});
  EXPECT_EQ(messages, nlohmann::ordered_json::parse(
                          R"([{"role":"user","content":"find boats"},{"role":"assistant","content":"Here they are."}])"));

  EXPECT_EQ(Responder::searchAdditionalTool().dump(),
            R"([{"type":"function","function":{"name":"search_additional","description":"Search for more footage clips )"
            R"(matching a specific visual description. Call this when the initial results don't cover a required edit )"
            R"(beat (hook, body, payoff, transition, etc.).","parameters":{"type":"object","properties":{"query":{"type":)"
            R"("string","description":"5-12 word visual description: subjects, motion, mood, setting, lighting, camera )"
            R"(style"}},"required":["query"]}}}])");
}

TEST(ResponderReasoning, Normalisation) {
  const struct {
    std::string raw, normalized;
  } rows[] = {
      {"<|channel>thought\nweigh the hooks\n<channel|>\n\n## Brief\n- x\n",
       "<think>\nweigh the hooks\n</think>\n\n## Brief\n- x"},
      {"<|channel>thought<channel|>answer", "<think>\n\n</think>\n\nanswer"},
      {"reasoned</think>\n\nanswer", "<think>\nreasoned</think>\n\nanswer"},
      {"<think>a</think>b", "<think>a</think>b"},
      {"<|channel>thought unfinished", "<|channel>thought unfinished"},
      {"plain answer", "plain answer"},
  };
  for (const auto& r : rows) EXPECT_EQ(Responder::normalizeReasoning(r.raw), r.normalized) << r.raw;
}

}  // namespace
}  // namespace vantorel::catalogkit
