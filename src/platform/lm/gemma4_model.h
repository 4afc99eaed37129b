#pragma once

#include "platform/lm/language_model.h"
#include "platform/lm/weight_store.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::lm {

class ModelFactory;

// The Gemma 4 text decoder: the language half of the Gemma 4 vision-language checkpoints
// (model_type "gemma4", settings under "text_config", weights under "language_model.model.")
// and the text-only form (model_type "gemma4_text", weights under "model."). Sliding-window
// and full-attention layers (with their own head sizes and rotary kinds), per-layer input
// embeddings, layers that reuse the keys and values of an earlier layer of the same kind,
// value normalisation, attention scale 1 and a soft cap on the logits.
std::unique_ptr<LanguageModel> makeGemma4Model(ModelConfiguration configuration,
                                               const ConfigJson& config,
                                               const WeightStore& weights);

void registerGemma4(ModelFactory& factory);

// How a Gemma 4 config lays out the decoder, as the runtime reads it.
struct Gemma4Layout {
  int hiddenSize = 0;
  int vocabSize = 0;
  int slidingWindow = 0;
  int perLayerInputSize = 0;
  int cacheCount = 0;  // layers with their own keys and values
  std::vector<std::string> layerTypes;
  std::vector<int> headDims, kvHeads, kvSourceLayers;
  std::optional<float> finalLogitSoftcap;
};

// Reads the decoder layout from config.json (either form); fails naming the key at fault.
Gemma4Layout describeGemma4(const ConfigJson& config);

}  // namespace vantorel::lm
