/*
 * Runs a vision-language model on text-only prompts to turn a chat message into a retrieval query,
 * and a finished answer into beat-to-clip references. Both paths go through `generate`, which uses
 * the environment's generator when one is set and otherwise takes the model from a shared loader;
 * the JSON in the reply is then parsed. `fetchModel` stands apart and only downloads files. The
 * methods are const and keep no result between calls.
 */
#include "catalogkit/search/query_extractor.h"

#include <algorithm>
#include <cmath>

#include "catalogkit/models/model_container_loading.h"
#include "catalogkit/models/prompts.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "catalogkit/search/answer_formatting.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"
#include "platform/lm/chat_stream.h"
#include "platform/lm/model_container.h"
#include "platform/lm/text_generation.h"
#include "platform/lm/vision/user_input.h"

namespace vantorel::catalogkit {

// A null logger is replaced by a default `Logger`, so the other methods use `logger_` without a
// check.
QueryExtractor::QueryExtractor(SearchLLMResponder::Configuration configuration, std::shared_ptr<const Logging> logger,
                               Environment environment)
    : configuration_(std::move(configuration)),
      logger_(logger ? std::move(logger) : std::make_shared<Logger>()),
      environment_(std::move(environment)) {}

QueryExtractor::QueryExtractor(SearchLLMResponder::Configuration configuration, std::shared_ptr<const Logging> logger)
    : QueryExtractor(std::move(configuration), std::move(logger), Environment{}) {}

HubClientDownloader QueryExtractor::downloader() const {
  return environment_.makeDownloader ? environment_.makeDownloader() : ModelHub::makeHubClient();
}

// Takes the newest entries, oldest of them first. The size is compared before subtracting because
// the unsigned difference would wrap for a short history: with a limit of 4, ten entries start at
// index 6 and three start at 0. Blank entries are dropped after that window is chosen, so they use
// up places in it.
std::string QueryExtractor::historyText(const std::vector<SearchHistoryEntry>& history) {
  const std::size_t first = history.size() > kHistoryEntries ? history.size() - kHistoryEntries : 0;
  std::string out;
  for (std::size_t i = first; i < history.size(); ++i) {
    const std::string content = text::trimWhitespaceAndNewlines(history[i].content);
    if (content.empty()) continue;
    if (!out.empty()) out += '\n';
    // User turns go in whole; earlier answers are condensed so that they don't crowd out the rest
    // of the prompt.
    out += history[i].role == SearchHistoryEntry::Role::user
               ? "user: " + content
               : "assistant: " + condensePriorAnswer(content, kPriorAnswerCharacters);
  }
  return out.empty() ? "(none)" : out;
}

std::string QueryExtractor::extractionUserMessage(const std::string& message, const std::string& historyText) {
  return "Conversation history:\n" + historyText + "\n\nCurrent message: " + message +
         "\n\nExtract the retrieval query as JSON.";
}

// The reply is decoded by `BeatSheet::fromJson` in `structuredBeatRefs`, so the keys in the format
// line must change together with that decoder.
const std::string& QueryExtractor::beatExtractionSystemPrompt() {
  static const std::string kPrompt =
      "You are a JSON extraction assistant. Given a video director response, extract the beat-to-clip mapping.\n\n"
      "Output ONLY a single-line compact JSON object. No explanation, no markdown fences, no text before or after.\n\n"
      "Format: {\"beats\":[{\"beat\":\"Hook\",\"desc\":\"...\",\"ref\":\"GX010286\",\"type\":\"clip\"}]}\n\n"
      "Rules:\n"
      "- \"beat\": the bold label exactly as the ## Beat Sheet section writes it (for example Hook, Build, Payoff).\n"
      "- \"desc\": one short line on the beat's shot or action, copied from the beat sheet, without timecodes.\n"
      "- \"ref\": a clip's file name stem without extension or path, or a scene written as stem:MM:SS-MM:SS.\n"
      "- \"type\": \"clip\" for a whole clip, \"scene\" for a time-ranged segment of a clip.\n"
      "- Exactly one entry per beat, using the best-matching clip from ## Recommended Clips or ## Timeline Proposal.";
  return kPrompt;
}

// Temperature 0 asks for the likeliest token each time, which suits extraction. A repetition
// penalty of 1 is neutral, so keys that recur in the JSON, such as "beat", are not pushed down.
lm::GenerateParameters QueryExtractor::generationParameters(int maxTokens) {
  lm::GenerateParameters parameters;
  parameters.maxTokens = maxTokens;
  parameters.temperature = 0;
  parameters.topP = 0;
  parameters.topK = 0;
  parameters.minP = 0;
  parameters.repetitionPenalty = 1.0f;
  parameters.repetitionContextSize = 20;
  parameters.prefillStepSize = 512;
  return parameters;
}

// `enable_thinking` is handed to the chat template; a template that reads it then leaves out the
// reasoning, which would spend the token limit before the JSON begins.
lm::UserInput QueryExtractor::chatInput(const std::string& system, const std::string& user) {
  lm::UserInput input;
  input.messages = {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}};
  input.additionalContext = {{"enable_thinking", false}};
  return input;
}

std::shared_ptr<lm::ModelContainer> QueryExtractor::loadModel(std::stop_token stop) const {
  logger_->info("[QueryExtractor] Loading " + configuration_.modelIdentifier);
  auto container = loadModelContainer(ModelFactoryKind::visionLanguage, downloader(),
                                      {configuration_.modelIdentifier, configuration_.modelRevision}, [](double) {},
                                      std::move(stop));
  logger_->info("[QueryExtractor] Model ready.");
  return container;
}

std::string QueryExtractor::generate(const std::string& system, const std::string& user, int maxTokens,
                                     std::stop_token stop) const {
  const lm::UserInput input = chatInput(system, user);
  const lm::GenerateParameters parameters = generationParameters(maxTokens);
  // An environment generator replaces both the loading and the model run, so nothing below applies
  // to it, including the final cancellation check.
  if (environment_.generate) return environment_.generate(input, parameters, stop);

  SharedVLMLoader& loader = environment_.loader ? *environment_.loader : SharedVLMLoader::shared();
  // The flight may outlive this caller's wait, so the load holds a copy of the extractor's
  // parts, not the extractor.
  const auto container = loader.container(
      configuration_.modelIdentifier, nullptr,
      [self = QueryExtractor(configuration_, logger_, environment_)](std::stop_token flightStop) {
        // The load listens to the flight's own token; this caller's `stop` is passed separately to
        // `container`.
        return self.loadModel(std::move(flightStop));
      },
      stop);
  return container->perform([&](lm::ModelContext& context) {
    std::string answer;
    lm::generateText(
        context, lm::prepareUserInput(context, input), parameters,
        [&](std::string_view piece) {
          answer += piece;
          return lm::TokenDisposition::more;
        },
        stop);
    // If a stop ends generation early, `answer` may hold half a JSON object. Throwing here keeps
    // that fragment from being parsed as a finished reply.
    throwIfCancelled(stop);
    return answer;
  });
}

QueryExtraction QueryExtractor::extract(const std::string& message, const std::vector<SearchHistoryEntry>& history,
                                        bool hasContext, std::stop_token stop) const {
  const std::string answer = generate(Prompts::queryExtractionSystemPrompt(),
                                      extractionUserMessage(message, historyText(history)), kExtractionTokenLimit, stop);
  // `hasContext` does not change the prompt; it matters only to the parsing, which also gets the
  // original message.
  return parseResponse(answer, message, hasContext);
}

std::vector<BeatRef> QueryExtractor::structuredBeatRefs(std::string_view answerText, std::stop_token stop) const {
  // The cut counts graphemes, so it doesn't split a character; beats described beyond the limit
  // are not seen by the model.
  const std::string answer = text::trimWhitespaceAndNewlines(
      generate(beatExtractionSystemPrompt(), text::graphemePrefix(answerText, kBeatAnswerCharacters), kBeatTokenLimit,
               stop));
  const auto slice = jsonObjectSlice(answer);
  if (!slice) {
    // Logs the reply's length, not its text.
    logger_->warning([&] {
      return "[QueryExtractor] Beat ref JSON parse failed (" + std::to_string(text::graphemeCount(answer)) + " chars)";
    });
    return {};
  }
  std::vector<BeatRef> beats;
  try {
    // Parsing and decoding share one try, so a `JsonError` from either gives an empty list.
    // Cancellation and model errors come from `generate` above, outside it, and reach the caller.
    beats = BeatSheet::fromJson(json::parse(*slice)).beats;
  } catch (const json::JsonError&) {
    logger_->warning("[QueryExtractor] Beat ref decode failed");
    return {};
  }
  logger_->info("[QueryExtractor] Structured beat extraction: " + std::to_string(beats.size()) + " beats");
  return beats;
}

// Returns normally after a failed or stopped download: a stop is silent and other exceptions are
// logged, so the caller can't tell from the return that the files are there.
void QueryExtractor::fetchModel(std::stop_token stop) const {
  try {
    // The loader's own file set: a snapshot without the chat template would count as complete
    // and then fail to load.
    downloader().download(
        configuration_.modelIdentifier, configuration_.modelRevision, ModelHub::downloadPatterns(), false,
        [this](double fraction) {
          // The finite check comes first because `clamp` would let NaN through, and converting
          // that to int is undefined. A fraction of 0.425 logs 42%, 1.2 logs 100% and NaN logs 0%.
          const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
          logger_->info("[QueryExtractor] Downloading: " + std::to_string(static_cast<int>(clamped * 100)) + "%");
        },
        std::move(stop));
  } catch (const CancellationError&) {
  } catch (const std::exception& e) {
    logger_->warning(std::string("[QueryExtractor] Download failed: ") + e.what());
  }
}

}  // namespace vantorel::catalogkit
