#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/models/model_hub.h"
#include "catalogkit/search/beat_ref.h"
#include "catalogkit/search/search_llm_responder.h"
#include "catalogkit/search/search_types.h"
#include "platform/foundation/json.h"
#include "platform/log/logger.h"

namespace vantorel::lm {
class ModelContainer;
struct GenerateParameters;
struct UserInput;
}  // namespace vantorel::lm

namespace vantorel::catalogkit {

class SharedVLMLoader;

// The query extractor: a small language model turns a chat message into a retrieval plan, and
// reads the beat-to-clip mapping out of a director answer when its text alone gives none. Its
// answers are data: whatever a model writes ends in a stated fallback, never an error. Holds no
// model state (the container lives in the shared loader), so it is safe from any thread.
//
// Its readers of model-written JSON are strict and throw json::JsonError and nothing else: a
// missing required key or a value of the wrong type fails the whole record; keys they do not
// know are ignored.
class QueryExtractor {
 public:
  // The "filters" object of an answer; every key optional, null read as absent.
  struct FilterResponse {
    std::optional<std::vector<std::string>> categories;  // category names such as "B-Roll"
    std::optional<double> minDuration;                   // "min_duration", seconds
    std::optional<double> maxDuration;                   // "max_duration"
    friend bool operator==(const FilterResponse&, const FilterResponse&) = default;

    static FilterResponse fromJson(const json::Value& v);
  };

  // One answer of the extraction model.
  struct Response {
    std::string query;
    std::string intent;  // "director", "retrieve" or "clarify" as asked; any text reads
    std::optional<bool> reuseContext;
    std::vector<std::string> negativeTerms;  // required, may be empty
    std::optional<std::vector<std::string>> paraphrases;
    std::optional<std::vector<std::string>> subQueries;
    std::optional<FilterResponse> filters;
    friend bool operator==(const Response&, const Response&) = default;

    static Response fromJson(const json::Value& v);
  };

  // The structured beat extraction's answer, the same form as a director answer's beats block.
  using BeatSheet = catalogkit::BeatSheet;

  // One generation: a system and a user message under the given settings; the generated text.
  using Generation =
      std::function<std::string(const lm::UserInput& input, const lm::GenerateParameters& parameters, std::stop_token)>;

  // What the extractor uses of the outside world; tests substitute parts.
  struct Environment {
    SharedVLMLoader* loader = nullptr;                    // null: SharedVLMLoader::shared()
    std::function<HubClientDownloader()> makeDownloader;  // null: ModelHub::makeHubClient
    Generation generate;  // null: the configured model, through the loader
  };

  static constexpr int kExtractionTokenLimit = 1500;
  static constexpr int kBeatTokenLimit = 2500;
  static constexpr std::size_t kHistoryEntries = 6;
  static constexpr std::size_t kPriorAnswerCharacters = 600;
  static constexpr std::size_t kBeatAnswerCharacters = 4000;

  // Reads only the configuration's modelIdentifier and modelRevision. Loads nothing.
  QueryExtractor(SearchLLMResponder::Configuration configuration, std::shared_ptr<const Logging> logger);
  QueryExtractor(SearchLLMResponder::Configuration configuration, std::shared_ptr<const Logging> logger,
                 Environment environment);

  const SearchLLMResponder::Configuration& configuration() const { return configuration_; }
  const std::shared_ptr<const Logging>& logger() const { return logger_; }

  // The retrieval plan of `message`. Throws only when the model cannot be loaded or the
  // generation fails (the caller logs and falls back); an unreadable answer is the fallback
  // plan. `hasContext` (director mode, or results on screen) makes the fallback intent director.
  QueryExtraction extract(const std::string& message, const std::vector<SearchHistoryEntry>& history,
                          bool hasContext, std::stop_token stop = {}) const;
  // Never throws.
  QueryExtraction parseResponse(std::string_view answer, const std::string& message, bool hasContext) const;
  // The beats a model reads out of a director answer; empty when its answer is unusable.
  // Throws only when the model cannot be loaded or the generation fails.
  std::vector<BeatRef> structuredBeatRefs(std::string_view answerText, std::stop_token stop = {}) const;
  // Downloads the model's files into the cache without loading them; a failure is a warning.
  void fetchModel(std::stop_token stop = {}) const;
  // The loader the shared container cache runs: the model as a vision-language container.
  std::shared_ptr<lm::ModelContainer> loadModel(std::stop_token stop = {}) const;

  // --- Pieces of the prompts
  // The last 6 entries, trimmed, empty ones dropped, as "user: " / "assistant: " lines (earlier
  // answers condensed to 600 characters); "(none)" when no line is left.
  static std::string historyText(const std::vector<SearchHistoryEntry>& history);
  static std::string extractionUserMessage(const std::string& message, const std::string& historyText);
  static const std::string& beatExtractionSystemPrompt();
  // Greedy, reasoning off, no repetition penalty (1.0 over 20 tokens), prefill in steps of 512.
  static lm::GenerateParameters generationParameters(int maxTokens);
  // The text from the first "{" through the last "}" after it; nothing without such a pair.
  static std::optional<std::string_view> jsonObjectSlice(std::string_view text);
  // A system and a user message with "enable_thinking" false and no tools.
  static lm::UserInput chatInput(const std::string& system, const std::string& user);

 private:
  std::string generate(const std::string& system, const std::string& user, int maxTokens, std::stop_token stop) const;
  HubClientDownloader downloader() const;

  const SearchLLMResponder::Configuration configuration_;
  const std::shared_ptr<const Logging> logger_;
  const Environment environment_;
};

}  // namespace vantorel::catalogkit
