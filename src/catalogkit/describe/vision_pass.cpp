#include <algorithm>
#include <chrono>

#include "catalogkit/describe/cleanup_once.h"
#include "catalogkit/describe/memory_usage_probe.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/describe/mtp_speculative_drafting.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"
#include "platform/lm/generate.h"
#include "platform/lm/model_container.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "platform/lm/vision/user_input.h"

namespace vantorel::catalogkit {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDraftBlockSize = 4;
constexpr std::size_t kPreviewCharacters = 1200;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string seconds(double value) { return text::formatPrintf("%.2fs", value < 0 ? 0.0 : value); }

struct Generated {
  std::string text;
  std::int64_t generatedTokens = 0;
  double promptSeconds = 0;
  double generationSeconds = 0;
  double prepareSeconds = 0;
  double generateSeconds = 0;
};

SpeculativeDrafterSource& sharedDrafters() {
  static SharedSpeculativeDrafters drafters;
  return drafters;
}

}  // namespace

double passShareDone(std::int64_t generated, std::int64_t limit) {
  constexpr double kPromptRead = 0.25, kMostBeforeTheEnd = 0.95;
  if (generated < 1) return 0;
  const double tokens = limit > 0 ? static_cast<double>(generated) / static_cast<double>(limit) : 0;
  return std::min(kPromptRead + (1 - kPromptRead) * tokens, kMostBeforeTheEnd);
}

std::shared_ptr<SpeculativeDrafter> MLXDescriptionService::drafterFor(const PreparedVisionInput& input,
                                                                   std::stop_token stop) const {
  if (!configuration_.drafterModelIdentifier || !input.container) return nullptr;
  try {
    SpeculativeDrafterSource& drafters = environment_.drafters ? *environment_.drafters : sharedDrafters();
    return drafters.drafter(*configuration_.drafterModelIdentifier, *input.container, stop);
  } catch (const DrafterUnfitError& e) {
    logger_->warning([&, what = std::string(e.what())] {
      return input.chunkPrefix + "[Description] Drafter " + *configuration_.drafterModelIdentifier +
             " does not fit the model; generating without it: " + what;
    });
  } catch (const std::exception&) {
    // A drafter that cannot be had leaves the plain route.
  }
  return nullptr;
}

void MLXDescriptionService::reportGeneration(std::int64_t tokens, double encode, double prompt, double generation) const {
  const std::shared_ptr<ChunkProgressReporting> reporter = chunkProgressReporter();
  if (!reporter) return;
  (void)WorkerPool::shared().submit(
      [reporter, tokens, encode, prompt, generation] { reporter->reportGenerationTimings(tokens, encode, prompt, generation); });
  const double rate = generation > 0 ? static_cast<double>(tokens) / generation : 0;
  (void)WorkerPool::shared().submit([reporter, rate] { reporter->reportTokensPerSecond(rate); });
}

VisionPassOutput MLXDescriptionService::runVisionPass(const PreparedVisionInput& input, std::stop_token stop) {
  CleanupOnce cleanup(input.cleanup);
  MemoryUsageProbe probe(environment_.memorySampler ? environment_.memorySampler
                                                    : MemoryUsageProbe::Sampler(&SystemMemoryMeter::snapshot));
  probe.start();

  lm::GenerateParameters parameters = input.generationParameters;
  const int maxTokens = input.effectiveMaxTokens;

  const std::shared_ptr<SpeculativeDrafter> drafter = drafterFor(input, stop);

  Generated generated;
  {
    const InferenceGate::Permit permit = inferenceGate_.acquire(stop);
    generated = input.container->perform([&](lm::ModelContext& context) {
      Generated g;
      const lm::GenerateParameters settings =
          lm::GenerationDefaults::load(context.model->configuration().directory).applied(parameters);
      const auto t0 = Clock::now();
      const lm::PreparedVisionInput tokens = lm::prepareVisionInput(context, input.baseInput);
      const auto t1 = Clock::now();
      const auto t2 = Clock::now();
      if (drafter) {
        lm::GenerateParameters speculative = settings;
        speculative.temperature = 0.1f;
        speculative.repetitionPenalty = std::nullopt;
        // The speculative iterator ends at its own limit, so the pass's limit becomes that.
        if (!speculative.maxTokens || *speculative.maxTokens > maxTokens) speculative.maxTokens = maxTokens;
        SpeculativeGeneration result = drafter->generate(context, tokens.tokens, speculative, kDraftBlockSize, stop);
        g.text = std::move(result.text);
        g.generatedTokens = result.generatedTokens;
        g.generationSeconds = result.generationSeconds;
      } else {
        std::vector<std::int32_t> ids;
        const lm::CompletionInfo info = lm::generate(
            *context.model, tokens.tokens, settings,
            [&](int token) {
              ids.push_back(token);
              const auto n = static_cast<std::int64_t>(ids.size());
              if (input.progress && reportsPassShareAt(n)) input.progress(passShareDone(n, maxTokens));
              return static_cast<int>(ids.size()) >= maxTokens ? lm::TokenDisposition::stop : lm::TokenDisposition::more;
            },
            stop, context.stopTokens());  // the tokenizer's end id too, as every other pass
        g.text = context.tokenizer ? context.tokenizer->decode(ids, lm::Tokenizer::SpecialTokenText::Skip) : std::string();
        g.generatedTokens = static_cast<std::int64_t>(ids.size());
        g.promptSeconds = info.promptTime;
        g.generationSeconds = info.generationTime;
      }
      g.prepareSeconds = secondsBetween(t0, t1);
      g.generateSeconds = secondsBetween(t2, Clock::now());
      return g;
    });
  }
  // A failed generation has released its permit and leaves here with its error; the probe
  // stops and the cleanup runs as they go.

  countGeneration();

  reportGeneration(generated.generatedTokens, input.encodeDuration, generated.promptSeconds, generated.generationSeconds);

  const std::string output = text::trimWhitespaceAndNewlines(generated.text);
  logger_->info([&] {
    return input.chunkPrefix + "[Description] Raw VL output (" + std::to_string(text::graphemeCount(output)) +
           " chars):\n" + text::truncateGraphemes(output, kPreviewCharacters);
  });
  if (output.empty()) {
    logger_->warning([&] {
      return input.chunkPrefix + "[Description] Model returned empty output (tokens=" +
             std::to_string(generated.generatedTokens) + "); using fallback summary";
    });
  }
  const std::string fileName = input.url.filename().string();
  logger_->info([&] {
    return input.chunkPrefix + "Perf " + fileName + ": media=" + seconds(input.mediaDuration) +
           " encode=" + seconds(input.encodeDuration) + " prepare=" + seconds(generated.prepareSeconds) +
           " generate=" + seconds(generated.generateSeconds) +
           " total=" + seconds(secondsBetween(input.totalStart, Clock::now()));
  });

  const std::vector<SystemMemorySnapshot> snapshots = probe.stop();
  const SamplingPlan& plan = input.sampling;
  if (plan.pixelBudget > 0) {
    const std::optional<std::uint64_t> peak = SystemMemorySnapshot::highestProcessBytes(snapshots);
    const std::optional<std::uint64_t> lowestFree = SystemMemorySnapshot::lowestSystemFreeBytes(snapshots);
    logger_->info([&] {
      const double ratio = plan.pixelLoad / plan.pixelBudget;
      const double percent = ratio >= 0 ? 100 * std::min(ratio, 1.0) : 0;
      std::string notes;
      for (const std::string& note : plan.notes) notes += (notes.empty() ? "" : "; ") + note;
      return text::formatPrintf("[MemoryBudget] %s load %.0f/%.0f (%.1f%%, headroom %.0f) fps=%.2f frame=%s path=%s",
                                fileName.c_str(), plan.pixelLoad, plan.pixelBudget, percent,
                                plan.pixelBudget - plan.pixelLoad, plan.fps, frameLimitDescription(plan.maxPixels).c_str(),
                                input.url.string().c_str()) +
             memoryProbeSummary(peak, lowestFree, &snapshots) + " notes: " + (notes.empty() ? "none" : notes);
    });
    MemoryBudgetSample sample;
    sample.clipName = fileName;
    sample.fileURL = input.url;
    sample.duration = input.metadata.duration;
    if (input.metadata.resolution) {
      sample.resolution = MemoryBudgetSample::Resolution{input.metadata.resolution->width, input.metadata.resolution->height};
    }
    sample.fps = plan.fps;
    sample.maxPixels = plan.maxPixels;
    sample.totalPixels = plan.maxPixels;
    sample.pixelBudget = plan.pixelBudget;
    sample.pixelLoad = plan.pixelLoad;
    sample.notes = plan.notes;
    sample.peakProcessBytes = peak;
    sample.minSystemFreeBytes = lowestFree;
    sample.samplesCollected = static_cast<std::int64_t>(snapshots.size());
    memoryTracker_->record(std::move(sample));
  }

  VisionPassOutput result;
  result.rawOutput = output;
  for (const auto& path : input.previewPaths) result.previewImagePaths.push_back(path.string());
  result.context = input.chunkContext;
  result.metadata = input.metadata;
  result.sourceURL = input.url;
  cleanup.run();
  return result;
}

}  // namespace vantorel::catalogkit
