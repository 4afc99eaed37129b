// The texts of the answer writer's generations: system and user prompt, history, tool list and
// the reasoning form of the returned answer.
#include <algorithm>
#include <filesystem>

#include "catalogkit/data/file_url.h"
#include "catalogkit/models/prompts.h"
#include "catalogkit/search/answer_formatting.h"
#include "catalogkit/search/search_llm_responder.h"
#include "catalogkit/search/search_text.h"
#include "platform/foundation/text.h"
#include "platform/foundation/text_join.h"

namespace vantorel::catalogkit {

namespace {

std::string timeRange(const VideoAsset::AIInsights::SceneSegment& segment) {
  return positionalDuration(segment.start, false).value_or("0:00") + "-" +
         positionalDuration(segment.end, false).value_or("--");
}

}  // namespace

const nlohmann::ordered_json& SearchLLMResponder::searchAdditionalTool() {
  static const nlohmann::ordered_json kTools = nlohmann::ordered_json::array({{
      {"type", "function"},
      {"function",
       {{"name", "search_additional"},
        {"description",
         "Search for more footage clips matching a specific visual description. Call this when the initial "
         "results don't cover a required edit beat (hook, body, payoff, transition, etc.)."},
        {"parameters",
         {{"type", "object"},
          {"properties",
           {{"query",
             {{"type", "string"},
              {"description", "5-12 word visual description: subjects, motion, mood, setting, lighting, camera style"}}}}},
          {"required", {"query"}}}}}},
  }});
  return kTools;
}

std::string SearchLLMResponder::systemPromptText(std::string_view instructions) {
  return std::string(Prompts::visionPolicyPreamble) + std::string(instructions);
}

std::string SearchLLMResponder::sectionBlock(const SectionSearchResult& section, std::size_t maxSummaryCharacters) {
  const VideoAsset& clip = section.asset();
  const auto& segment = section.segment();
  const std::string fileName = urlLastPathComponent(clip.url);
  const std::string stem = std::filesystem::path(fileName).stem().string();
  const auto duration = clip.metadata.duration;
  const auto durationText = duration ? positionalDuration(*duration, *duration >= 3600) : std::nullopt;
  const std::string range = timeRange(segment);
  return "- Section:\n  section_ref: " + stem + ":" + range + "\n  from_video: " + fileName +
         "\n  video_duration: " + durationText.value_or("unknown") + "\n  time_range: " + range +
         "\n  title: " + (segment.title.empty() ? std::string("none") : segment.title) + "\n  description: " +
         (segment.description.empty() ? std::string("none")
                                      : text::truncateGraphemes(segment.description, maxSummaryCharacters, "..."));
}

std::string SearchLLMResponder::buildUserPrompt(const std::string& query, const std::vector<VideoAsset>& assets,
                                                const std::vector<SectionSearchResult>& sections,
                                                const std::optional<std::string>& libraryContext,
                                                const std::optional<std::string>& additionalResults,
                                                std::size_t maxSummaryCharacters) {
  std::string out;
  if (libraryContext) out += "Library: " + *libraryContext + "\n\n";
  out += "User request: " + query + "\n\nTOOL RESULT: hybrid_search\nquery: " + query + "\nresults:\n";
  std::vector<std::string> blocks;
  for (const auto& clip : assets) blocks.push_back(candidateBlock(clip, maxSummaryCharacters));
  out += blocks.empty() ? "(none)" : text::joined(blocks, "\n");
  out += "\nsections:\n";
  blocks.clear();
  for (std::size_t i = 0; i < std::min<std::size_t>(20, sections.size()); ++i) {
    blocks.push_back(sectionBlock(sections[i], maxSummaryCharacters));
  }
  out += blocks.empty() ? "(none)" : text::joined(blocks, "\n");
  out += "\nEND TOOL RESULT\n";
  if (additionalResults) {
    out += "\nTOOL RESULT: search_additional (auto-fetched for sparse initial results)\n" + *additionalResults +
           "\nEND TOOL RESULT";
  }
  out += "\nUse only the tool results above. Do not mention tool names or internal identifiers in the response.";
  return out;
}

nlohmann::ordered_json SearchLLMResponder::historyMessages(const std::vector<SearchHistoryEntry>& history) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const auto& entry : history) {
    std::string content = text::trimWhitespaceAndNewlines(entry.content);
    if (content.empty()) continue;
    messages.push_back({{"role", entry.role == SearchHistoryEntry::Role::user ? "user" : "assistant"},
                        {"content", std::move(content)}});
  }
  return messages;
}

std::string SearchLLMResponder::normalizeReasoning(std::string_view text) {
  static constexpr std::string_view kChannelOpen = "<|channel>thought";
  static constexpr std::string_view kChannelClose = "<channel|>";
  if (const std::size_t open = text.find(kChannelOpen); open != std::string_view::npos) {
    const std::size_t from = open + kChannelOpen.size();
    if (const std::size_t close = text.find(kChannelClose, from); close != std::string_view::npos) {
      return "<think>\n" + search_text::trimLineBreaks(text.substr(from, close - from)) + "\n</think>\n\n" +
             search_text::trimLineBreaks(text.substr(close + kChannelClose.size()));
    }
  }
  if (!text.starts_with("<think>") && text.find("</think>") != std::string_view::npos) {
    return "<think>\n" + std::string(text);
  }
  return std::string(text);
}

}  // namespace vantorel::catalogkit
