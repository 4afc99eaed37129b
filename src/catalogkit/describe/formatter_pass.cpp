#include <algorithm>
#include <cmath>

#include "catalogkit/describe/format_timecode.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"
#include "platform/lm/model_container.h"

namespace vantorel::catalogkit {

namespace {

constexpr std::string_view kSafeEndPlaceholder = "{{SAFE_END_TIMECODE}}";
constexpr int kConstrainedAttempts = 3;

std::string replacingAll(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::string_view::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out += with;
  }
  out.append(text, from);
  return out;
}

std::string rateText(std::int64_t plain, std::int64_t fallback) {
  const std::int64_t sum = plain + fallback;
  const std::int64_t percent = sum > 0 ? 100 * plain / sum : 0;
  return "(" + std::to_string(plain) + "/" + std::to_string(sum) + " = " + std::to_string(percent) + "%)";
}

}  // namespace

int MLXDescriptionService::formatterTokenBudget(std::string_view source) {
  const auto half = static_cast<std::int64_t>(text::graphemeCount(source) / 2);
  return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(half, 100), 3596) + 500);
}

std::string MLXDescriptionService::safeEndTimecode(double duration) {
  // A continuous shot's one segment runs to the clip's end; a NaN or missing duration is held at
  // the lower bound.
  const double held = duration >= 0.5 ? duration : 0.5;
  return formatTimecode(held);
}

std::optional<FormattedInsights> MLXDescriptionService::runFormatterPass(
    const std::string& source, const std::optional<ChunkContext>& chunk, const std::string& logPrefix,
    const std::filesystem::path& url, const std::shared_ptr<lm::ModelContainer>& container, double duration,
    std::stop_token stop) {
  const std::string head = "[" + url.filename().string() + "] " + logPrefix;
  const bool debug = configuration_.enableFormatterDebugLogs;
  const double covered = chunk ? chunk->timeRange.duration.seconds() : duration;

  lm::UserInput input;
  const std::string userMessage = "[Formatter]Source text:\n[Formatter]" + source;
  input.messages = {
      {{"role", "system"},
       {"content", replacingAll(configuration_.formatterPrompt, kSafeEndPlaceholder, safeEndTimecode(covered))}},
      {{"role", "user"}, {"content", userMessage}}};

  lm::GenerateParameters parameters;
  parameters.maxTokens = formatterTokenBudget(source);
  parameters.temperature = 0;
  parameters.topP = 0.2f;
  parameters.topK = 0;
  parameters.minP = 0;
  if (configuration_.repetitionPenalty > 0) parameters.repetitionPenalty = configuration_.repetitionPenalty;
  parameters.repetitionContextSize = 64;
  parameters.prefillStepSize = 512;

  if (debug) {
    logger_->info([&] { return head + "[Formatter] ------ Starting formatter pass with max"; });
    logger_->info([&] {
      return head + "[Formatter] Input to formatter (" + std::to_string(text::graphemeCount(userMessage)) + " chars):\n" +
             text::truncateGraphemes(userMessage, 1800);
    });
    logger_->info([&] { return logPrefix + "[Formatter]" + input.messages.dump(); });
  }

  std::string output;
  {
    const InferenceGate::Permit permit = inferenceGate_.acquire(stop);
    output = generator().generate(*container, input, parameters, stop).text;
  }
  throwIfCancelled(stop);
  countGeneration();
  output = text::trimWhitespaceAndNewlines(output);
  if (debug) {
    logger_->info([&] {
      return head + "[Formatter] Plain output (" + std::to_string(text::graphemeCount(output)) + " chars):\n" +
             text::truncateGraphemes(output, 1200);
    });
  }

  const std::string json = stripJSONFences(output);
  std::optional<LLMStructuredResponse> response = decodeStructuredResponse(json, LLMStructuredResponse::Keys::convertSnakeCase);
  if (!response) response = decodeStructuredResponse(repairJSON(json), LLMStructuredResponse::Keys::convertSnakeCase);
  if (response) {
    const std::int64_t plain = ++formatterPlainSuccess_;
    const std::int64_t fallback = formatterConstrainedFallback_.load();
    logger_->info([&] { return head + "[Formatter] Plain parse OK " + rateText(plain, fallback); });
    return makeInsights(*response, json, chunk, duration);
  }

  const std::int64_t fallback = ++formatterConstrainedFallback_;
  const std::int64_t plain = formatterPlainSuccess_.load();
  logger_->warning([&] { return head + "[Formatter] Plain parse failed — constrained fallback " + rateText(plain, fallback); });
  const JSONSchema schema = structuredResponseSchema(duration);
  for (int attempt = 1; attempt <= kConstrainedAttempts; ++attempt) {
    std::optional<LLMStructuredResponse> constrained;
    try {
      const InferenceGate::Permit permit = inferenceGate_.acquire(stop);
      const GeneratedText generated = generator().generateConstrained(*container, input, parameters, schema, stop);
      throwIfCancelled(stop);
      constrained = LLMStructuredResponse::fromJson(nlohmann::json::parse(generated.text), LLMStructuredResponse::Keys::exact);
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& e) {
      logger_->warning([&] {
        return head + "[Formatter] Constrained attempt " + std::to_string(attempt) + " failed: " + e.what();
      });
      continue;
    }
    countGeneration();
    if (debug) logger_->info([&] { return head + "[Formatter] Constrained attempt " + std::to_string(attempt) + "/3"; });
    return makeInsights(*constrained, "", chunk, duration);
  }
  if (debug) {
    logger_->info([&] {
      return head + "[Formatter] ------ Finished with " + std::to_string(kConstrainedAttempts) + " constrained attempts";
    });
  }
  return std::nullopt;
}

FormattedInsights MLXDescriptionService::makeInsights(const LLMStructuredResponse& response, const std::string& rawText,
                                                      const std::optional<ChunkContext>& chunk, double duration) const {
  FormattedInsights out;
  out.summary = text::trimWhitespaceAndNewlines(response.description ? *response.description
                                                : response.summary   ? *response.summary
                                                                     : std::string());
  const double start = chunk ? chunk->timeRange.start.seconds() : 0;
  const std::optional<double> windowEnd = duration > 0 ? std::optional<double>(start + duration) : std::nullopt;
  std::vector<Scene> scenes;
  if (response.segments) {
    for (const LLMSegment& segment : *response.segments) {
      const std::optional<double> from = parseSegmentTime(segment.start, segment.startSeconds);
      const std::optional<double> to = parseSegmentTime(segment.end, segment.endSeconds);
      if (!from || !to) continue;
      // Held at the chunk's start, not the clip's: a negative time must not move a chunk's
      // scene onto an earlier chunk's stretch.
      const double a = std::max(start + *from, start);
      double b = std::max(start + *to, a);
      if (windowEnd) {
        if (*windowEnd <= a) continue;
        b = std::min(b, *windowEnd);
      }
      if (!(a < b)) continue;
      Scene scene;
      scene.start = a;
      scene.end = b;
      scene.title = text::trimWhitespaceAndNewlines(segment.title.value_or(""));
      scene.description = text::trimWhitespaceAndNewlines(segment.description.value_or(""));
      scenes.push_back(std::move(scene));
    }
  }
  if (out.summary.empty()) out.summary = rawText;
  std::stable_sort(scenes.begin(), scenes.end(), [](const Scene& x, const Scene& y) { return x.start < y.start; });
  out.scenes = normalizeScenes(std::move(scenes), configuration_.minimumSceneDuration);
  out.category = categoryFromFreeText(response.category);
  return out;
}

}  // namespace vantorel::catalogkit
