#include "catalogkit/describe/mtp_speculative_drafting.h"

#include "mtp_drafter/generate_with_mtp_drafter.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/model_container.h"

#include <variant>

namespace vantorel::catalogkit {

SpeculativeGeneration MTPSpeculativeDrafter::generate(lm::ModelContext& main, const std::vector<int>& tokens,
                                                      const lm::GenerateParameters& parameters, int blockSize,
                                                      std::stop_token stop) {
  // No cache handed in (a fresh one) and no wired-memory ticket.
  const auto stream = mtp_drafter::generateWithMTPDrafter(tokens, {}, parameters, main, box_->model, blockSize);
  SpeculativeGeneration result;
  // Destroying the stream on the way out (a stop or an error) stops its thread and waits for it,
  // so the main model is free again before the caller's container action ends.
  while (true) {
    if (stop.stop_requested()) throw CancellationError();
    auto event = stream->pull(stop);
    if (!event) break;
    if (auto* text = std::get_if<std::string>(&*event)) {
      result.text += *text;
    } else if (const auto* info = std::get_if<lm::CompletionInfo>(&*event)) {
      result.generatedTokens = info->generationTokenCount;
      result.generationSeconds = info->generationTime;
      result.proposedDrafts = info->proposedDraftTokens;
      result.acceptedDrafts = info->acceptedDraftTokens;
    }  // tool calls are not part of a description
  }
  return result;
}

std::shared_ptr<SpeculativeDrafter> SharedSpeculativeDrafters::drafter(const std::string& identifier,
                                                                       const lm::ModelContainer& main,
                                                                       std::stop_token stop) {
  const auto container = loader_.drafter(identifier, std::move(stop));
  if (!container) throw lm::LmError("The drafter " + identifier + " did not load");
  auto box = std::make_shared<const DrafterModelBox>(
      container->perform([](mtp_drafter::MTPDrafterContext& context) { return context.model; }));
  if (!box->model) throw lm::LmError("The drafter " + identifier + " has no model");
  if (auto why = box->model->misfit(main.loadedModel())) throw DrafterUnfitError(*why);
  return std::make_shared<MTPSpeculativeDrafter>(std::move(box));
}

}  // namespace vantorel::catalogkit
