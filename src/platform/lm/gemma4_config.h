#pragma once

#include "platform/lm/layers.h"
#include "platform/lm/model_config.h"

#include <optional>
#include <string>
#include <vector>

namespace vantorel::lm {

inline constexpr const char* kGemma4FullAttention = "full_attention";
inline constexpr const char* kGemma4SlidingAttention = "sliding_attention";

// The Gemma 4 text configuration (the "text_config" of the vision-language checkpoints, or the
// whole config.json of the text-only form), as the decoder and the drafter read it.
struct Gemma4TextConfig {
  int hiddenSize = 0;
  int layers = 0;
  int heads = 0;
  int headDim = 0;
  int globalHeadDim = 0;
  int kvHeads = 0;
  std::optional<int> globalKvHeads;
  int kvSharedLayers = 0;
  int perLayerInputSize = 0;
  int vocabSize = 0;
  float rmsNormEps = 1e-6f;
  int slidingWindow = 0;
  bool kEqV = false;
  std::optional<float> finalLogitSoftcap;
  bool tieWordEmbeddings = true;
  std::vector<std::string> layerTypes;
  Rope slidingRope, fullRope;
  // Per layer: head size, key/value heads, and the layer whose keys and values it attends
  // over (itself, or for a shared layer the last earlier layer of its type with its own).
  std::vector<int> headDims, kvHeadCounts, donors;

  // Reads a text configuration; `outerVocab` is the wrapper's "vocab_size" when the text
  // configuration lacks its own. Fails naming the key at fault.
  static Gemma4TextConfig read(const ConfigJson& text, std::optional<int> outerVocab);
  // Reads the text configuration out of a whole config.json of any Gemma 4 form.
  static Gemma4TextConfig fromModelConfig(const ConfigJson& config);
};

}  // namespace vantorel::lm
