#include "catalogkit/search/search_llm_responder.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/models/model_container_loading.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "catalogkit/search/answer_formatting.h"
#include "catalogkit/search/search_text.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"
#include "platform/lm/model_container.h"
#include "platform/lm/vision/user_input.h"

namespace vantorel::catalogkit {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kChannelOpen = "<|channel>thought";
constexpr std::string_view kChannelClose = "<channel|>";
constexpr std::string_view kThinkClose = "</think>";

// Gemma 4 writes its reasoning in a thought channel, the others between think tags.
std::string_view closingMarker(std::string_view raw) {
  return raw.find(kChannelOpen) != std::string_view::npos ? kChannelClose : kThinkClose;
}

// The reasoning written so far, without the channel's opening line.
std::string reasoningOf(std::string_view text) {
  if (!text.starts_with(kChannelOpen)) return std::string(text);
  const std::size_t lineEnd = text.find('\n');
  return lineEnd == std::string_view::npos ? std::string() : std::string(text.substr(lineEnd + 1));
}

// Byte length bounds the character count from above, so the count is only taken near the limit.
bool longerThan(const std::string& text, std::size_t characters) {
  return text.size() > characters && text::graphemeCount(text) > characters;
}

std::string completionSummary(const lm::CompletionInfo& info) {
  const auto fixed1 = [](double v) {
    const double rounded = std::isfinite(v) ? std::round(v * 10) / 10 : 0;
    std::string s = std::to_string(rounded);
    return s.substr(0, s.find('.') + 2);
  };
  return std::to_string(info.promptTokenCount) + " prompt tokens (" + fixed1(info.promptTokensPerSecond()) +
         " tok/s), " + std::to_string(info.generationTokenCount) + " generated tokens (" +
         fixed1(info.tokensPerSecond()) + " tok/s)";
}

lm::UserInput chatInput(ordered_json messages, bool enableThinking, const ordered_json& tools) {
  lm::UserInput input;
  input.messages = std::move(messages);
  input.tools = tools;
  input.additionalContext = {{"enable_thinking", enableThinking}};
  return input;
}

ordered_json messageList(const std::string& system, const ordered_json& history, const std::string& user) {
  ordered_json messages = ordered_json::array();
  messages.push_back({{"role", "system"}, {"content", system}});
  for (const auto& m : history) messages.push_back(m);
  messages.push_back({{"role", "user"}, {"content", user}});
  return messages;
}

// The answer model's container through the shared loader, each call one turn of it.
class ContainerModel final : public SearchLLMResponder::Model {
 public:
  explicit ContainerModel(std::shared_ptr<lm::ModelContainer> container) : container_(std::move(container)) {}

  std::size_t tokenCount(const lm::UserInput& input) override {
    return container_->perform([&](lm::ModelContext& context) { return lm::prepareUserInput(context, input).size(); });
  }

  void generate(const lm::UserInput& input, const lm::GenerateParameters& parameters,
                const lm::GenerationEventCallback& onEvent, std::stop_token stop) override {
    container_->perform([&](lm::ModelContext& context) {
      lm::generateEvents(context, lm::prepareUserInput(context, input), parameters, lm::toolCallFormatOf(context),
                         onEvent, stop);
    });
    throwIfCancelled(stop);
  }

 private:
  std::shared_ptr<lm::ModelContainer> container_;
};

// The stream of one plain answer: everything after the reasoning's closing marker is visible.
struct PlainSplit {
  explicit PlainSplit(bool reasoningOn) : reasoningFinished(!reasoningOn) {}
  bool reasoningFinished;
  bool announced = false;
  std::string raw, visible;
};

// The stream of one director cycle.
struct Cycle {
  explicit Cycle(bool reasoningOn) : reasoningFinished(!reasoningOn) {}
  bool reasoningFinished;
  bool announced = false;
  bool budgetExceeded = false;
  std::string raw, reasoning, visible;
  std::vector<lm::ToolCall> toolCalls;
};

}  // namespace

SearchLLMResponder::SearchLLMResponder(Configuration configuration, std::shared_ptr<const Logging> logger, Mode mode,
                                       Environment environment)
    : configuration_(std::move(configuration)),
      logger_(logger ? std::move(logger) : std::make_shared<Logger>()),
      mode_(mode),
      environment_(std::move(environment)) {}

SearchLLMResponder::Configuration SearchLLMResponder::Configuration::serviceFactoryLocal(
    const CatalogConfiguration& catalog) {
  return catalog.searchResponderConfiguration(5000, 220, 0.4f, 0.8f, 1.1f);
}

SearchLLMResponder::SearchLLMResponder(Configuration configuration, std::shared_ptr<const Logging> logger, Mode mode)
    : SearchLLMResponder(std::move(configuration), std::move(logger), mode, Environment{}) {}

HubClientDownloader SearchLLMResponder::downloader() const {
  return environment_.makeDownloader ? environment_.makeDownloader() : ModelHub::makeHubClient();
}

lm::GenerateParameters SearchLLMResponder::generationParameters() const {
  lm::GenerateParameters parameters;
  parameters.maxTokens = configuration_.maxGeneratedTokens;
  parameters.temperature = configuration_.temperature;
  parameters.topP = configuration_.topP;
  parameters.topK = 0;
  parameters.minP = 0;
  parameters.repetitionPenalty = configuration_.repetitionPenalty;
  parameters.repetitionContextSize = 128;
  parameters.prefillStepSize = 512;
  return parameters;
}

std::shared_ptr<lm::ModelContainer> SearchLLMResponder::loadModel(std::stop_token stop) const {
  logger_->info("Loading search LLM (" + configuration_.modelIdentifier + ")");
  auto container = loadModelContainer(ModelFactoryKind::visionLanguage, downloader(),
                                      {configuration_.modelIdentifier, configuration_.modelRevision}, [](double) {},
                                      std::move(stop));
  logger_->info("Search LLM ready.");
  return container;
}

void SearchLLMResponder::fetchModel(std::stop_token stop) const {
  try {
    // The loader's own file set: a snapshot without its chat template would count as complete
    // and then fail to load.
    downloader().download(
        configuration_.modelIdentifier, configuration_.modelRevision, ModelHub::downloadPatterns(), false,
        [this](double fraction) {
          const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
          logger_->info("Downloading search LLM assets: " + std::to_string(static_cast<int>(clamped * 100)) + "%");
        },
        std::move(stop));
  } catch (const CancellationError&) {
  } catch (const std::exception& e) {
    logger_->warning(std::string("Search LLM download failed: ") + e.what());
  }
}

std::shared_ptr<SearchLLMResponder::Model> SearchLLMResponder::openModel(std::stop_token stop) const {
  return environment_.openModel ? environment_.openModel(stop) : sharedModel(std::move(stop));
}

std::shared_ptr<SearchLLMResponder::Model> SearchLLMResponder::sharedModel(std::stop_token stop) const {
  SharedVLMLoader& loader = environment_.loader ? *environment_.loader : SharedVLMLoader::shared();
  // The flight may outlive this caller's wait, so the load holds a copy of the responder's
  // parts, not the responder.
  auto container = loader.container(
      configuration_.modelIdentifier, nullptr,
      [self = SearchLLMResponder(configuration_, logger_, mode_, environment_)](std::stop_token flightStop) {
        return self.loadModel(std::move(flightStop));
      },
      stop);
  return std::make_shared<ContainerModel>(std::move(container));
}

std::optional<std::int64_t> SearchLLMResponder::contextLength() const {
  if (environment_.contextLength) return environment_.contextLength();
  const auto snapshot = ModelHub::snapshotDirectoryIn(downloader().client().options().cacheRoot,
                                                      configuration_.modelIdentifier, configuration_.modelRevision);
  if (!snapshot) return std::nullopt;
  return ModelHub::contextLengthInDirectory(*snapshot);
}

std::string SearchLLMResponder::fallback(const std::string& query, const std::vector<VideoAsset>& assets) const {
  return fallbackEditPlan(query, assets, static_cast<std::size_t>(std::max(configuration_.maxSummaryCharacters, 0)));
}

std::string SearchLLMResponder::respond(const std::string& query, const std::vector<SearchHistoryEntry>& history,
                                        const std::vector<VideoAsset>& assets,
                                        const std::vector<SectionSearchResult>& sections,
                                        const std::optional<std::string>& libraryContext, const StageCallback& onStage,
                                        const PartialCallback& onPartial, std::stop_token stop) {
  const auto stage = [&](SearchStage s) {
    if (onStage) onStage(s);
  };
  if (assets.empty()) {
    stage(SearchStage::done());
    return emptyEditPlan(query);
  }
  const std::size_t summaryLimit = static_cast<std::size_t>(std::max(configuration_.maxSummaryCharacters, 0));
  const std::string user = buildUserPrompt(query, assets, sections, libraryContext, std::nullopt, summaryLimit);
  const std::string system = systemPromptText(configuration_.systemPrompt);
  ordered_json historyList = historyMessages(history);
  const lm::GenerateParameters parameters = generationParameters();
  const bool thinking = mode_ == Mode::director && configuration_.enableThinking;
  stage(SearchStage::thinking());
  logger_->info("Search LLM response started for query: " + query);
  try {
    const auto model = openModel(stop);
    const auto contextTokens = contextLength();
    const std::int64_t maxTokens = configuration_.maxGeneratedTokens;
    lm::UserInput input = chatInput(messageList(system, historyList, user), thinking, nullptr);
    std::int64_t count = static_cast<std::int64_t>(model->tokenCount(input));
    if (!contextTokens) {
      logger_->info("[Search] Prompt tokens: " + std::to_string(count) +
                    ". Context limit: unknown. History used: " + std::to_string(historyList.size()) + ".");
    } else {
      const std::int64_t budget = std::max<std::int64_t>(*contextTokens - maxTokens, 0);
      std::size_t trimmed = 0;
      while (count > budget && !historyList.empty()) {
        historyList.erase(historyList.begin());
        ++trimmed;
        input = chatInput(messageList(system, historyList, user), thinking, nullptr);
        count = static_cast<std::int64_t>(model->tokenCount(input));
      }
      if (trimmed > 0) logger_->info("[Search] Trimmed " + std::to_string(trimmed) + " history message(s) to fit context.");
      logger_->info("[Search] Prompt tokens: " + std::to_string(count) + "/" + std::to_string(*contextTokens) +
                    ". Reserved for response: " + std::to_string(maxTokens) +
                    ". Remaining: " + std::to_string(*contextTokens - count) +
                    ". History used: " + std::to_string(historyList.size()) + ".");
      if (count > budget) logger_->warning("[Search] Prompt tokens exceed context limit even after trimming history.");
    }

    PlainSplit split(thinking);
    model->generate(
        input, parameters,
        [&](const lm::GenerationEvent& event) {
          if (const auto* chunk = std::get_if<lm::TextChunk>(&event)) {
            split.raw += chunk->text;
            if (!split.reasoningFinished) {
              const std::string_view marker = closingMarker(split.raw);
              if (const std::size_t at = split.raw.find(marker); at != std::string::npos) {
                split.visible = search_text::trimLineBreaks(std::string_view(split.raw).substr(at + marker.size()));
                split.reasoningFinished = true;
                if (!split.visible.empty()) {
                  stage(SearchStage::responding());
                  split.announced = true;
                  if (onPartial) onPartial(split.visible);
                }
              }
            } else {
              split.visible += chunk->text;
              if (!split.announced) {
                stage(SearchStage::responding());
                split.announced = true;
              }
              if (onPartial) onPartial(split.visible);
            }
          } else if (const auto* call = std::get_if<lm::ToolCall>(&event)) {
            stage(SearchStage::toolCall(call->name));
          } else {
            logger_->info("Search LLM completed: " + completionSummary(std::get<lm::CompletionInfo>(event)));
          }
          return lm::TokenDisposition::more;
        },
        stop);

    const std::string text = thinking ? normalizeReasoning(split.raw) : split.raw;
    logger_->info("Search LLM raw response:\n" + text);
    std::string answer = text::trimWhitespaceAndNewlines(text);
    if (answer.empty()) answer = fallback(query, assets);
    stage(SearchStage::done());
    return answer;
  } catch (const std::exception& e) {
    logger_->warning(std::string("Search LLM response failed: ") + e.what());
    stage(SearchStage::error(e.what()));
    return fallback(query, assets);
  }
}

std::string SearchLLMResponder::respondAgentic(
    const std::string& query, const std::vector<SearchHistoryEntry>& history, const std::vector<VideoAsset>& assets,
    const std::vector<SectionSearchResult>& sections, const std::optional<std::string>& libraryContext,
    const std::optional<std::string>& additionalResults, const ToolExecutor& toolExecutor,
    const StageCallback& onStage, const PartialCallback& onPartial, std::stop_token stop) const {
  const auto stage = [&](SearchStage s) {
    if (onStage) onStage(s);
  };
  const auto partial = [&](const std::string& text) {
    if (onPartial) onPartial(text);
  };
  if (assets.empty() && !additionalResults) {
    stage(SearchStage::done());
    return emptyEditPlan(query);
  }
  const std::size_t summaryLimit = static_cast<std::size_t>(std::max(configuration_.maxSummaryCharacters, 0));
  const std::string user = buildUserPrompt(query, assets, sections, libraryContext, additionalResults, summaryLimit);
  const bool thinking = configuration_.enableThinking;
  const lm::GenerateParameters parameters = generationParameters();
  stage(SearchStage::thinking());
  logger_->info("[Director] Agentic response started: '" + query + "'");
  try {
    const auto model = openModel(stop);
    int cycleIndex = 0;
    ordered_json messages =
        messageList(systemPromptText(configuration_.systemPrompt), historyMessages(history), user);
    lm::UserInput input = chatInput(messages, thinking, searchAdditionalTool());
    std::string answer;
    while (true) {
      if (thinking) stage(SearchStage::thinking());
      Cycle cycle(thinking);
      // The visible text after the reasoning block: always where the reasoning closes, later
      // only when there was reasoning.
      const auto report = [&](bool atClose) {
        if (!cycle.toolCalls.empty()) return;
        if (!cycle.announced) {
          stage(SearchStage::responding());
          cycle.announced = true;
        }
        partial(atClose || !cycle.reasoning.empty() ? "<think>\n" + cycle.reasoning + "\n</think>\n\n" + cycle.visible
                                                    : cycle.visible);
      };
      model->generate(
          input, parameters,
          [&](const lm::GenerationEvent& event) {
            if (const auto* chunk = std::get_if<lm::TextChunk>(&event)) {
              cycle.raw += chunk->text;
              if (cycle.reasoningFinished) {
                cycle.visible += chunk->text;
                report(false);
                return lm::TokenDisposition::more;
              }
              const std::string_view marker = closingMarker(cycle.raw);
              const std::size_t at = cycle.raw.find(marker);
              if (at == std::string::npos) {
                if (longerThan(cycle.raw, kReasoningBudgetCharacters)) {
                  cycle.budgetExceeded = true;
                  return lm::TokenDisposition::stop;
                }
                if (cycle.toolCalls.empty()) partial("<think>\n" + reasoningOf(cycle.raw));
                return lm::TokenDisposition::more;
              }
              cycle.reasoning = reasoningOf(std::string_view(cycle.raw).substr(0, at));
              cycle.visible = search_text::trimLineBreaks(std::string_view(cycle.raw).substr(at + marker.size()));
              cycle.reasoningFinished = true;
              report(true);
            } else if (const auto* call = std::get_if<lm::ToolCall>(&event)) {
              cycle.toolCalls.push_back(*call);
              stage(SearchStage::toolCall(call->name));
            } else {
              logger_->info("[Director] Round " + std::to_string(cycleIndex + 1) + ": " +
                            completionSummary(std::get<lm::CompletionInfo>(event)));
            }
            return lm::TokenDisposition::more;
          },
          stop);

      std::string raw = cycle.raw;
      std::string visible = cycle.visible;
      if (thinking && !cycle.reasoningFinished && cycle.toolCalls.empty()) {
        // Reasoning that never closed: one pass with reasoning off writes the answer.
        logger_->info("[Director] Thinking budget exceeded (" + std::to_string(text::graphemeCount(cycle.raw)) +
                      " chars). Running recovery pass.");
        lm::GenerateParameters recoveryParameters = parameters;
        recoveryParameters.maxTokens = std::min(configuration_.maxGeneratedTokens, kRecoveryTokenLimit);
        const std::string head = "<think>\n" + cycle.raw;
        partial(head + "\n\n*[Thinking reached limit — generating response...]*\n</think>\n\n");
        stage(SearchStage::responding());
        std::string recovery;
        model->generate(
            chatInput(messages, false, nullptr), recoveryParameters,
            [&](const lm::GenerationEvent& event) {
              if (const auto* chunk = std::get_if<lm::TextChunk>(&event)) {
                recovery += chunk->text;
                partial(head + "\n</think>\n\n" + recovery);
              } else if (const auto* info = std::get_if<lm::CompletionInfo>(&event)) {
                logger_->info("[Director] Recovery pass: " + completionSummary(*info));
              }
              return lm::TokenDisposition::more;
            },
            stop);
        raw = head + "\n</think>\n\n" + recovery;
        visible = recovery;
      }

      if (!cycle.toolCalls.empty() && cycleIndex < kToolCycles) {
        if (const std::string said = text::trimWhitespaceAndNewlines(visible); !said.empty()) {
          messages.push_back({{"role", "assistant"}, {"content", said}});
        }
        for (const auto& call : cycle.toolCalls) {
          std::string result = toolExecutor ? toolExecutor(call.name, call.arguments)
                                            : "Error: unknown tool '" + call.name + "' or missing query argument";
          logger_->info("[Director] Tool '" + call.name + "' → " + text::graphemePrefix(result, 120));
          messages.push_back({{"role", "tool"}, {"content", std::move(result)}});
        }
        ++cycleIndex;
        stage(SearchStage::thinking());
        input = chatInput(messages, thinking, cycleIndex < kToolCycles ? searchAdditionalTool() : ordered_json());
        continue;
      }
      answer = thinking ? normalizeReasoning(raw) : raw;
      break;
    }
    answer = text::trimWhitespaceAndNewlines(answer);
    if (answer.empty()) answer = fallback(query, assets);
    stage(SearchStage::done());
    return answer;
  } catch (const std::exception& e) {
    logger_->warning(std::string("[Director] Agentic response failed: ") + e.what());
    stage(SearchStage::error(e.what()));
    return fallback(query, assets);
  }
}

}  // namespace vantorel::catalogkit
