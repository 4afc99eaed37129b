#pragma once

#include "platform/lm/language_model.h"
#include "platform/lm/model_config.h"
#include "platform/lm/sampling.h"
#include "platform/lm/weight_store.h"

#include <mlx/array.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel::mtp_drafter {

// Attention layer type ("full_attention", "sliding_attention") -> the main model's (keys,
// values), each [batch, kv heads, cached positions, head size], oldest position first.
using SharedKeysValues = std::map<std::string, std::pair<mlx::core::array, mlx::core::array>>;

using WeightMap = std::unordered_map<std::string, mlx::core::array>;

// One parameter of a drafter, by its checkpoint name. A quantizable parameter is the weight of
// a linear map or embedding table: a quantized checkpoint stores it packed, beside its
// "<prefix>.scales" (and "<prefix>.biases" in the affine mode).
struct DrafterParameter {
  std::string name;
  bool quantizable = false;
};

// A multi-token prediction drafter: a small network that proposes the tokens after the main
// model's last one from the main model's last hidden state and its keys and values. Created
// from a checkpoint's config.json, filled once by the drafter weight loader, then only read:
// one loaded drafter serves any number of blocks, but one at a time (MTPDrafterContainer).
class MTPDrafterModel {
 public:
  virtual ~MTPDrafterModel();

  // The weight sanitize step, run on the checkpoint's weights before they are checked against
  // `parameters()` and loaded.
  virtual WeightMap sanitize(WeightMap weights) const = 0;
  // Every parameter the drafter needs, in full precision.
  virtual std::vector<DrafterParameter> parameters() const = 0;
  // Takes the parameters out of `weights` (already checked against `parameters()`) and reads
  // them; quantized layers take their settings from `quantization`.
  virtual void load(const lm::WeightStore& weights,
                    const std::optional<lm::QuantizationConfig>& quantization) = 0;

  // Proposes blockLength - 1 tokens after `lastToken` ([batch] or [batch, 1]), the main model's
  // last token, not yet in its cache. `hidden` [batch, 1, main hidden size] is the main
  // model's final hidden state at the position that produced it, `position` the number of
  // positions in its cache. Returns [batch, blockLength - 1] int32, lazy. `sampler` advances.
  // Why this drafter cannot draft for `target` (another family, or sizes that do not fit), or
  // nothing when it can. Reads only the target's fixed properties.
  virtual std::optional<std::string> misfit(const lm::LanguageModel& target) const;

  virtual mlx::core::array draftBlock(lm::LanguageModel& target, const mlx::core::array& lastToken,
                                      const mlx::core::array& hidden, const SharedKeysValues& shared,
                                      int position, int blockLength, lm::Sampler& sampler) = 0;
};

}  // namespace vantorel::mtp_drafter
