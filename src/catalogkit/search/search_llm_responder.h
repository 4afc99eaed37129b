#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/search/search_response_generating.h"
#include "catalogkit/search/search_types.h"
#include "catalogkit/search/section_search_result.h"
#include "platform/lm/chat_stream.h"
#include "platform/log/logger.h"

namespace vantorel::lm {
class ModelContainer;
struct UserInput;
}  // namespace vantorel::lm

namespace vantorel::catalogkit {

class SharedVLMLoader;
struct CatalogConfiguration;

// The on-device search responder: the written answer or edit plan of a search conversation,
// from clips the turn has ranked. Owns no model (the container comes from the shared loader by
// identifier) and keeps no state between answers, so several answers may run at once. Never
// throws: a failure becomes the model-free fallback plan.
class SearchLLMResponder final : public SearchResponseGenerating {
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

    // The service factory's local search writer: the catalog's search phase (model, prompts,
    // thinking) with revision "main", 5000 tokens, temperature 0.4, top-p 0.8, repetition 1.1
    // and summaries of 220 characters.
    static Configuration serviceFactoryLocal(const CatalogConfiguration& catalog);
  };

  // An answer model as the responder drives it: the real one runs each call inside the shared
  // container (a prepared input and its generation in one turn of the container, as another
  // user of the same model may attach pictures in between); tests script it.
  class Model {
   public:
    virtual ~Model() = default;
    // The token count of the input once prepared.
    virtual std::size_t tokenCount(const lm::UserInput& input) = 0;
    // Prepares the input and streams its generation: text, tool calls in the family's syntax,
    // the completion summary last.
    virtual void generate(const lm::UserInput& input, const lm::GenerateParameters& parameters,
                          const lm::GenerationEventCallback& onEvent, std::stop_token stop) = 0;
  };

  // What the responder uses of the outside world; tests substitute parts.
  struct Environment {
    SharedVLMLoader* loader = nullptr;                    // null: SharedVLMLoader::shared()
    std::function<HubClientDownloader()> makeDownloader;  // null: ModelHub::makeHubClient
    // null: the configured model's container from the loader
    std::function<std::shared_ptr<Model>(std::stop_token)> openModel;
    // null: from the model's snapshot in the downloader's cache
    std::function<std::optional<std::int64_t>()> contextLength;
  };

  // Receives a tool's name and argument object; returns the result text for the model.
  using ToolExecutor = std::function<std::string(const std::string& name, const nlohmann::ordered_json& arguments)>;

  static constexpr std::size_t kReasoningBudgetCharacters = 16000;
  static constexpr int kRecoveryTokenLimit = 3000;
  static constexpr int kToolCycles = 2;  // cycles that are offered the tool list

  SearchLLMResponder(Configuration configuration, std::shared_ptr<const Logging> logger, Mode mode);
  SearchLLMResponder(Configuration configuration, std::shared_ptr<const Logging> logger, Mode mode,
                     Environment environment);

  const Configuration& configuration() const { return configuration_; }
  const std::shared_ptr<const Logging>& logger() const { return logger_; }
  Mode mode() const { return mode_; }
  std::string agentName() const override { return "SearchLLMResponder"; }

  // The plain answer, without tools; history dropped oldest first to keep maxGeneratedTokens
  // free in the model's context.
  std::string respond(const std::string& query, const std::vector<SearchHistoryEntry>& history,
                      const std::vector<VideoAsset>& assets, const std::vector<SectionSearchResult>& sections,
                      const std::optional<std::string>& libraryContext, const StageCallback& onStage,
                      const PartialCallback& onPartial, std::stop_token stop = {}) override;
  // The director answer: up to two cycles with the tool list, a third without, reasoning held
  // to kReasoningBudgetCharacters after which one pass with reasoning off writes the answer.
  // The partial texts carry the reasoning as a leading <think> block.
  std::string respondAgentic(const std::string& query, const std::vector<SearchHistoryEntry>& history,
                             const std::vector<VideoAsset>& assets, const std::vector<SectionSearchResult>& sections,
                             const std::optional<std::string>& libraryContext,
                             const std::optional<std::string>& additionalResults, const ToolExecutor& toolExecutor,
                             const StageCallback& onStage, const PartialCallback& onPartial,
                             std::stop_token stop = {}) const;

  // The loader the shared container cache runs: the model as a vision-language container.
  std::shared_ptr<lm::ModelContainer> loadModel(std::stop_token stop = {}) const;
  // The configured model's container from the shared loader, as the runtime drives it: what an
  // environment without openModel answers with.
  std::shared_ptr<Model> sharedModel(std::stop_token stop = {}) const;
  // Downloads the model's files into the cache without loading them; a failure is a warning.
  void fetchModel(std::stop_token stop = {}) const;

  // The settings of every generation but the recovery pass.
  lm::GenerateParameters generationParameters() const;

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

 private:
  std::shared_ptr<Model> openModel(std::stop_token stop) const;
  std::optional<std::int64_t> contextLength() const;
  HubClientDownloader downloader() const;
  std::string fallback(const std::string& query, const std::vector<VideoAsset>& assets) const;

  const Configuration configuration_;
  const std::shared_ptr<const Logging> logger_;
  const Mode mode_;
  const Environment environment_;
};

}  // namespace vantorel::catalogkit
