#pragma once

#include "mtp_drafter/gemma4_assistant_configuration.h"
#include "mtp_drafter/mtp_drafter_model.h"

#include <mlx/array.h>

#include <memory>
#include <utility>

namespace vantorel::mtp_drafter {

// The drafter of the Gemma 4 vision-language models ("gemma4_assistant"): a small Gemma 4 text
// stack with no key/value cache of its own. Each of its layers attends over the keys and
// values the main model holds for that layer's attention type; its input is the main model's
// embedding of the last token beside the main model's last hidden state, projected to the
// drafter's width, and its head is the tied embedding table, "lm_head" or the ordered-embedding
// head. Weight names are the module keys joined by dots ("pre_projection.weight",
// "model.layers.0.self_attn.q_proj.weight", "masked_embedding.token_ordering").
class Gemma4AssistantDraftModel final : public MTPDrafterModel {
 public:
  // A drafter with every module of `config`, its parameters not loaded yet.
  explicit Gemma4AssistantDraftModel(Gemma4AssistantConfiguration config);
  ~Gemma4AssistantDraftModel() override;

  const Gemma4AssistantConfiguration& config() const { return config_; }
  bool loaded() const { return modules_ != nullptr; }

  // Drops "lm_head.weight" of a tied checkpoint and reads "masked_embedding.token_ordering" as
  // int32; nothing else changes.
  WeightMap sanitize(WeightMap weights) const override;
  std::vector<DrafterParameter> parameters() const override;
  void load(const lm::WeightStore& weights, const std::optional<lm::QuantizationConfig>& quantization) override;

  // Not the Gemma 4 vision-language model, a main width other than backbone_hidden_size, or a
  // vocabulary larger than the main model's.
  std::optional<std::string> misfit(const lm::LanguageModel& target) const override;

  // The target must be the Gemma 4 vision-language model, whose token embeddings (times its
  // embedding scale) feed each step. Every step passes the same `position`. Fails with an
  // LmError for another target or one whose sizes do not fit.
  mlx::core::array draftBlock(lm::LanguageModel& target, const mlx::core::array& lastToken,
                              const mlx::core::array& hidden, const SharedKeysValues& shared, int position,
                              int blockLength, lm::Sampler& sampler) override;

  // One pass over x [batch, positions, 2 * backbone]: (next hidden state [batch, positions,
  // backbone], logits [batch, positions, vocabulary]). The queries rotate from `position`. A
  // sliding-window layer sees only the last "sliding_window" shared keys. Lazy.
  std::pair<mlx::core::array, mlx::core::array> draftStep(const mlx::core::array& x, const SharedKeysValues& shared,
                                                          int position) const;

 private:
  struct Modules;

  Gemma4AssistantConfiguration config_;
  std::unique_ptr<Modules> modules_;  // set by load
};

}  // namespace vantorel::mtp_drafter
