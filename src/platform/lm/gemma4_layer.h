#pragma once

#include "platform/lm/gemma4_config.h"
#include "platform/lm/kv_cache.h"
#include "platform/lm/layers.h"
#include "platform/lm/weight_store.h"

#include <mlx/array.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel::lm {

// One decoder layer of the Gemma 4 text stack: attention (query and key normalisation, value
// normalisation without scale, rotary positions of its kind, scale 1), a GELU-gated
// feed-forward block, four norms around them, the optional per-layer input gate and the layer
// scalar. A layer either projects its own keys and values or attends over keys and values
// handed to it (a layer sharing an earlier layer's, or a drafter's layer over the main
// model's).
class Gemma4DecoderLayer {
 public:
  enum class KeysValues { own, shared };

  // Loads the weights under `prefix` ("language_model.model.layers.3"), index `index` of
  // `config`.
  Gemma4DecoderLayer(const WeightStore& weights, const std::string& prefix,
                     const Gemma4TextConfig& config, int index, KeysValues keysValues,
                     const std::optional<QuantizationConfig>& quantization);

  bool sliding() const { return sliding_; }

  struct Step {
    mlx::core::array hidden;
    mlx::core::array keys, values;  // what this layer attended over
    int offset;                     // the rotary offset of this step's first position
  };
  // Projects this step's keys and values, appends them to `cache` and attends.
  Step forward(const mlx::core::array& h, KVCache& cache, const AttentionMask& mask,
               const std::optional<mlx::core::array>& perLayerInput) const;
  // Attends over `keys` and `values` [batch, kv heads, positions, head dim] from outside; the
  // queries are rotated from position `offset`.
  mlx::core::array forwardShared(const mlx::core::array& h, const mlx::core::array& keys,
                                 const mlx::core::array& values, int offset,
                                 const AttentionMask& mask,
                                 const std::optional<mlx::core::array>& perLayerInput) const;

  void promoteTo(mlx::core::Dtype dtype);
  void collect(std::vector<mlx::core::array>& out) const;

 private:
  // `projected`: this step's queries as the query projection gives them.
  mlx::core::array attend(const mlx::core::array& h, const mlx::core::array& projected,
                          const mlx::core::array& keys, const mlx::core::array& values, int offset,
                          const AttentionMask& mask,
                          const std::optional<mlx::core::array>& perLayerInput) const;

  bool sliding_;
  int heads_, headDim_, kvHeads_;
  float eps_;
  Rope rope_;
  Linear q_, o_, gate_, up_, down_;
  std::optional<Linear> k_, v_;
  mlx::core::array qNorm_;
  std::optional<mlx::core::array> kNorm_;
  mlx::core::array inputNorm_, postAttentionNorm_, preFeedforwardNorm_, postFeedforwardNorm_;
  std::optional<Linear> perLayerGate_, perLayerProjection_;
  std::optional<mlx::core::array> postPerLayerNorm_, layerScalar_;
};

}  // namespace vantorel::lm
