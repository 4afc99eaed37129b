#pragma once

#include "platform/lm/language_model.h"
#include "platform/lm/weight_store.h"

#include <memory>

namespace vantorel::lm {

class ModelFactory;

// The Qwen3 dense decoder (model_type "qwen3"): grouped-query attention with per-head RMS
// normalisation of queries and keys, rotary positions, SwiGLU feed-forward blocks, tied or
// separate output head. Weight names are those of the published checkpoints ("model.layers.N.
// self_attn.q_proj.weight", "lm_head.weight").
std::unique_ptr<LanguageModel> makeQwen3Model(ModelConfiguration configuration,
                                              const ConfigJson& config,
                                              const WeightStore& weights);

void registerQwen3(ModelFactory& factory);

}  // namespace vantorel::lm
