#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/search_types.h"
#include "catalogkit/search/section_search_result.h"

namespace vantorel::catalogkit {

// The on-device search responder: the written answer or edit plan of a search conversation.
class SearchLLMResponder {
 public:
  enum class Mode { director, summarizer };

  struct Configuration {
    std::string modelIdentifier;
    std::string modelRevision;
    float temperature = 0;
    float topP = 0;
    int maxGeneratedTokens = 0;
    float repetitionPenalty = 0;
    std::string systemPrompt;  // the director persona
    std::string summarizerPrompt;
    std::string intentSystemPrompt;
    std::string clarifierPrompt;
    bool enableThinking = false;
    int maxSummaryCharacters = 0;
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  // --- Pieces of a generation
  // The one tool the director may call, "search_additional", in the chat-template function
  // format; built once.
  static const nlohmann::ordered_json& searchAdditionalTool();
  // The content-policy preamble followed directly by the mode's instruction text.
  static std::string systemPromptText(std::string_view instructions);
  // The clips as candidate blocks and the first 20 sections, between the tool-result markers,
  // after the library overview and the request.
  static std::string buildUserPrompt(const std::string& query, const std::vector<VideoAsset>& assets,
                                     const std::vector<SectionSearchResult>& sections,
                                     const std::optional<std::string>& libraryContext,
                                     const std::optional<std::string>& additionalResults,
                                     std::size_t maxSummaryCharacters);
  // Seven lines naming one scene section by "stem:MM:SS-MM:SS".
  static std::string sectionBlock(const SectionSearchResult& section, std::size_t maxSummaryCharacters);
  // The history as chat messages: contents trimmed, empty ones dropped, order kept.
  static nlohmann::ordered_json historyMessages(const std::vector<SearchHistoryEntry>& history);
  // An answer written with reasoning, with the reasoning as a leading <think> block: the
  // "<|channel>thought ... <channel|>" form rewritten, a lone "</think>" given its opener.
  static std::string normalizeReasoning(std::string_view text);
};

}  // namespace vantorel::catalogkit
