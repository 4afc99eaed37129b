#include <algorithm>

#include "catalogkit/describe/cleanup_once.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"
#include "platform/lm/grammar/structured_generation.h"
#include "platform/lm/model_container.h"
#include "platform/lm/tokenizer/tokenizer.h"

namespace vantorel::catalogkit {

namespace {

constexpr int kDraftBlockSize = 4;
constexpr int kConstrainedAttempts = 3;
constexpr std::size_t kLogPieceCharacters = 800;
constexpr std::size_t kStrippedPreviewCharacters = 400;

std::string seconds2(double value) { return text::formatPrintf("%.2fs", value < 0 ? 0.0 : value); }

std::string orNil(const std::optional<std::string>& value) { return value ? *value : "nil"; }
std::string orNil(const std::optional<double>& value) { return value ? text::formatDouble(*value) : "nil"; }

struct Generation {
  std::string text;
  std::int64_t tokens = 0;
  double promptSeconds = 0;
  double generationSeconds = 0;
};

}  // namespace

bool MLXDescriptionService::isFastTier() const {
  return text::toLower(configuration_.modelIdentifier).find("e2b") != std::string::npos;
}

VideoAsset::AIInsights MLXDescriptionService::noMediaInsights(const std::filesystem::path& url,
                                                              const VideoAsset::MediaMetadata& metadata) {
  VideoAsset::AIInsights insights;
  insights.summary = fallbackInsights(url, metadata);
  insights.tags = heuristicTags(metadata, insights.summary);
  return insights;
}

VideoAsset::AIInsights MLXDescriptionService::describePreparedInput(const PreparedVisionInput& input, std::stop_token stop) {
  CleanupOnce cleanup(input.cleanup);
  const std::string fileName = input.url.filename().string();
  const std::string bare = "[" + fileName + "] ";
  const std::string head = bare + input.chunkPrefix;

  logger_->info([&] {
    const std::string chunk = input.chunkContext ? " chunk " + std::to_string(input.chunkContext->index + 1) + "/" +
                                                       std::to_string(input.chunkContext->total)
                                                 : "";
    return "[Processing] " + fileName + chunk + " | model=" + configuration_.modelIdentifier;
  });

  const double duration = input.chunkContext ? input.chunkContext->timeRange.duration.seconds()
                                             : input.metadata.duration.value_or(0);
  const int limit = tokenBudget(duration > 0 ? std::optional<double>(duration) : std::nullopt, MemoryMode::normal);
  lm::GenerateParameters settings;
  settings.maxTokens = limit;
  settings.temperature = 0;
  settings.topP = 0.2f;
  settings.topK = 0;
  settings.minP = 0;
  settings.repetitionPenalty = input.generationParameters.repetitionPenalty;
  settings.repetitionContextSize = 64;
  settings.prefillStepSize = 512;

  VideoAsset::AIInsights result;
  for (const auto& path : input.previewPaths) result.previewImagePaths.push_back(path.string());
  const auto finish = [&](std::string summary, std::vector<Scene> scenes, std::optional<VideoAsset::Category> category) {
    result.tags = heuristicTags(input.metadata, summary);
    result.summary = std::move(summary);
    result.scenes = std::move(scenes);
    result.category = category;
    cleanup.run();
    return result;
  };

  const std::shared_ptr<SpeculativeDrafter> drafter = drafterFor(input, stop);
  Generation generated;
  try {
    const InferenceGate::Permit permit = inferenceGate_.acquire(stop);
    if (drafter) {
      generated = input.container->perform([&](lm::ModelContext& context) {
        const lm::PreparedVisionInput tokens = lm::prepareVisionInput(context, input.baseInput);
        SpeculativeGeneration g = drafter->generate(context, tokens.tokens, settings, kDraftBlockSize, stop);
        return Generation{std::move(g.text), g.generatedTokens, 0, g.generationSeconds};
      });
    } else {
      const auto counted = [&input, limit](std::int64_t n) {
        if (input.progress && reportsPassShareAt(n)) input.progress(passShareDone(n, limit));
      };
      GeneratedText g = generator().generateCounting(*input.container, input.baseInput, settings, counted, stop);
      generated = Generation{std::move(g.text), g.info.generationTokenCount, g.info.promptTime, g.info.generationTime};
    }
    throwIfCancelled(stop);
  } catch (const CancellationError&) {
    throw;  // the cleanup runs as it goes
  } catch (const std::exception& e) {
    logger_->warning([&, what = std::string(e.what())] { return head + "[Combined] Inference failed: " + what; });
    logger_->warning([&] { return head + "[Combined] All parsing failed — using single-segment fallback"; });
    // Recognisably the could-not-be-described result: that sentence, no scenes, no category.
    return finish(fallbackInsights(input.url, input.metadata), {}, std::nullopt);
  }

  countGeneration();
  const double rate = generated.generationSeconds > 0 ? static_cast<double>(generated.tokens) / generated.generationSeconds : 0;
  logger_->info([&] {
    return head + "[Combined] Perf: encode=" + seconds2(input.encodeDuration) + " prefill=" + seconds2(generated.promptSeconds) +
           " decode=" + seconds2(generated.generationSeconds) + " (" + std::to_string(generated.tokens) + " tok, " +
           text::formatPrintf("%.1f", rate) + " tok/s) model=" + configuration_.modelIdentifier;
  });
  reportGeneration(generated.tokens, input.encodeDuration, generated.promptSeconds, generated.generationSeconds);

  const std::string output = text::trimWhitespaceAndNewlines(generated.text);
  const std::vector<std::string> characters = text::graphemes(output);
  const std::string stats = "[Combined] Raw output (" + std::to_string(characters.size()) +
                            " chars, tokens=" + std::to_string(generated.tokens) + ", maxTokens=" + std::to_string(limit);
  if (characters.size() <= kLogPieceCharacters) {
    logger_->info([&] { return head + stats + "):\n" + output; });
  } else {
    logger_->info([&] { return head + stats + ") — logging in parts:\n" + output; });
    for (std::size_t from = 0, piece = 1; from < characters.size(); from += kLogPieceCharacters, ++piece) {
      logger_->info([&] {
        std::string part;
        for (std::size_t i = from; i < std::min(from + kLogPieceCharacters, characters.size()); ++i) part += characters[i];
        return bare + "[Combined] Part " + std::to_string(piece) + ": " + part;
      });
    }
  }

  const std::string stripped = stripJSONFences(output);
  if (stripped != output) {
    logger_->info([&] {
      return head + "[Combined] After stripJSONFences (" + std::to_string(text::graphemeCount(stripped)) +
             " chars): " + text::graphemePrefix(stripped, kStrippedPreviewCharacters);
    });
  }
  std::optional<LLMStructuredResponse> response = decodeStructuredResponse(stripped, LLMStructuredResponse::Keys::convertSnakeCase);
  if (!response) response = decodeStructuredResponse(repairJSON(stripped), LLMStructuredResponse::Keys::convertSnakeCase);

  const auto categoryOf = [&](const FormattedInsights& formatted) {
    return formatted.category ? formatted.category : classifyCategory(formatted.summary, input.container, stop);
  };

  if (response) {
    const std::int64_t plain = ++formatterPlainSuccess_;
    const std::int64_t total = plain + formatterConstrainedFallback_.load();
    FormattedInsights formatted = makeInsights(*response, stripped, input.chunkContext, duration);
    const std::string share = std::to_string(plain) + "/" + std::to_string(total);
    if (!formatted.scenes.empty()) {
      logger_->info([&] {
        std::string lines = head + "[Combined] Plain parse OK (" + share + ") — " + std::to_string(formatted.scenes.size()) +
                            " segment(s):";
        for (const Scene& scene : formatted.scenes) {
          lines += "\n  [" + text::formatPrintf("%.2f", scene.start) + "\u2013" + text::formatPrintf("%.2f", scene.end) +
                   "] \"" + scene.title + "\"";
        }
        return lines;
      });
    } else {
      logger_->warning([&] { return head + "[Combined] Plain parse OK but segments=[] (" + share + ")"; });
    }
    const std::optional<VideoAsset::Category> category = categoryOf(formatted);
    return finish(std::move(formatted.summary), std::move(formatted.scenes), category);
  }

  const std::int64_t fallbacks = ++formatterConstrainedFallback_;
  const std::int64_t plainSoFar = formatterPlainSuccess_.load();
  const std::int64_t percent = 100 * plainSoFar / (plainSoFar + fallbacks);
  const bool fastTier = isFastTier();
  logger_->warning([&] {
    return head + "[Combined] Plain parse failed — " +
           (fastTier ? "single-segment (fast tier skip)" : "constrained fallback") + " (" + std::to_string(percent) + "%)";
  });

  if (!fastTier) {
    const JSONSchema schema = structuredResponseSchema(duration);
    for (int attempt = 1; attempt <= kConstrainedAttempts; ++attempt) {
      std::optional<LLMStructuredResponse> constrained;
      try {
        const InferenceGate::Permit permit = inferenceGate_.acquire(stop);
        const GeneratedText answer = generator().generateConstrained(*input.container, input.baseInput, settings, schema, stop);
        throwIfCancelled(stop);
        constrained = LLMStructuredResponse::fromJson(nlohmann::json::parse(answer.text), LLMStructuredResponse::Keys::exact);
      } catch (const CancellationError&) {
        throw;
      } catch (const std::exception& e) {
        logger_->warning([&, what = std::string(e.what())] {
          return head + "[Combined] Constrained attempt " + std::to_string(attempt) + " failed: " + what;
        });
        continue;
      }
      countGeneration();
      logger_->info([&] {
        const std::optional<std::string> desc = constrained->description ? constrained->description : constrained->summary;
        return head + "[Combined] Constrained attempt " + std::to_string(attempt) +
               " raw: desc=" + (desc ? text::graphemePrefix(*desc, 120) : std::string("nil")) +
               " segs=" + std::to_string(constrained->segments ? static_cast<long long>(constrained->segments->size()) : -1LL);
      });
      if (constrained->segments) {
        for (std::size_t i = 0; i < constrained->segments->size(); ++i) {
          const LLMSegment& seg = (*constrained->segments)[i];
          logger_->info([&] {
            return bare + "[Combined] Constrained seg[" + std::to_string(i) + "]: start=" + orNil(seg.start) +
                   " end=" + orNil(seg.end) + " startSec=" + orNil(seg.startSeconds) + " endSec=" + orNil(seg.endSeconds) +
                   " title=" + orNil(seg.title);
          });
        }
      }
      FormattedInsights formatted = makeInsights(*constrained, "", input.chunkContext, duration);
      if (formatted.scenes.empty()) {
        logger_->warning([&] {
          return head + "[Combined] Constrained parse OK but segments=[] after filter (clipDuration=" +
                 text::formatDouble(duration) + ")";
        });
      }
      const std::optional<VideoAsset::Category> category = categoryOf(formatted);
      return finish(std::move(formatted.summary), std::move(formatted.scenes), category);
    }
  }

  logger_->warning([&] { return head + "[Combined] All parsing failed — using single-segment fallback"; });
  if (output.empty()) return finish(fallbackInsights(input.url, input.metadata), {}, std::nullopt);
  // Degraded, and flagged so: the queue reports such clips by this flag. A chunk's scene lies on
  // the chunk's own stretch of the clip.
  result.sceneParseFallback = true;
  const double start = input.chunkContext ? input.chunkContext->timeRange.start.seconds() : 0;
  return finish(output, singleSceneFallback(output, duration > 0 ? duration : 5, start), std::nullopt);
}

}  // namespace vantorel::catalogkit
