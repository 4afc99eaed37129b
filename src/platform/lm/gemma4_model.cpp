#include "platform/lm/gemma4_model.h"

#include "platform/lm/gemma4_config.h"
#include "platform/lm/gemma4_layer.h"
#include "platform/lm/kernels/elementwise.h"
#include "platform/lm/kernels/views.h"
#include "platform/lm/layers.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/mlx_thread.h"
#include "platform/lm/model_factory.h"

#include <mlx/fast.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <cmath>

namespace mx = mlx::core;

namespace vantorel::lm {

namespace {

class Gemma4Model final : public LanguageModel {
 public:
  Gemma4Model(ModelConfiguration configuration, const ConfigJson& config, const WeightStore& w)
      : configuration_(std::move(configuration)),
        args_(Gemma4TextConfig::fromModelConfig(config)),
        prefix_(weightPrefix(configuration_.modelType, w)),
        embed_(Embedding::load(w, prefix_ + "embed_tokens", configuration_.quantization)),
        norm_(w.get(prefix_ + "norm.weight")) {
    const auto& q = configuration_.quantization;
    const int firstShared = args_.layers - args_.kvSharedLayers;
    for (int i = 0; i < args_.layers; ++i) {
      const std::string p = prefix_ + "layers." + std::to_string(i);
      // Every layer of a model with per-layer inputs has its gate (a drafter's layers need not).
      if (args_.perLayerInputSize > 0) w.get(p + ".per_layer_input_gate.weight");
      layers_.emplace_back(w, p, args_, i,
                           i < firstShared ? Gemma4DecoderLayer::KeysValues::own
                                           : Gemma4DecoderLayer::KeysValues::shared,
                           q);
    }
    if (args_.perLayerInputSize > 0) {
      embedPerLayer_ = Embedding::load(w, prefix_ + "embed_tokens_per_layer", q);
      perLayerModelProjection_ = Linear::load(w, prefix_ + "per_layer_model_projection", q);
      perLayerProjectionNorm_ = w.get(prefix_ + "per_layer_projection_norm.weight");
    }
    if (!args_.tieWordEmbeddings) {
      lmHead_ = Linear::load(w, w.has("language_model.lm_head.weight") ? "language_model.lm_head"
                                                                        : "lm_head",
                             q);
    }
    if (const auto dtype = activationDtypeFor(configuration_)) {
      embed_.promoteTo(*dtype);
      if (embedPerLayer_) embedPerLayer_->promoteTo(*dtype);
      for (auto* lin : {&lmHead_, &perLayerModelProjection_}) {
        if (*lin) (*lin)->promoteTo(*dtype);
      }
      norm_ = promoted(norm_, dtype);
      if (perLayerProjectionNorm_) perLayerProjectionNorm_ = promoted(*perLayerProjectionNorm_, dtype);
      for (auto& l : layers_) l.promoteTo(*dtype);
    }
    // Read the weights now: a missing or unreadable tensor fails the load, and evaluated
    // arrays can be used from any thread (lazy ones are tied to the loading thread's stream).
    std::vector<mx::array> all{norm_};
    embed_.collect(all);
    if (lmHead_) lmHead_->collect(all);
    if (embedPerLayer_) embedPerLayer_->collect(all);
    if (perLayerModelProjection_) perLayerModelProjection_->collect(all);
    if (perLayerProjectionNorm_) all.push_back(*perLayerProjectionNorm_);
    for (const auto& l : layers_) l.collect(all);
    try {
      mx::eval(all);
    } catch (const std::exception& e) {
      throw LmError("Cannot read the weights in " + w.origin() + ": " + e.what());
    }
    for (int i = 0; i < firstShared; ++i) {
      const bool sliding = layers_[i].sliding();
      if (sliding && firstSliding_ < 0) firstSliding_ = i;
      if (!sliding && firstFull_ < 0) firstFull_ = i;
      (sliding ? lastSliding_ : lastFull_) = i;
    }
  }

  const ModelConfiguration& configuration() const override { return configuration_; }
  int vocabularySize() const override { return args_.vocabSize; }
  int hiddenSize() const override { return args_.hiddenSize; }

  KVCacheList newCache() const override {
    KVCacheList caches;
    const int firstShared = args_.layers - args_.kvSharedLayers;
    for (int i = 0; i < firstShared; ++i) {
      if (layers_[i].sliding()) {
        caches.push_back(std::make_unique<RotatingKVCache>(args_.slidingWindow));
      } else {
        caches.push_back(std::make_unique<StandardKVCache>());
      }
    }
    return caches;
  }

  ForwardOutput forward(const mx::array& tokens, KVCacheList& cache,
                        const ForwardOptions& options) override {
    ensureMlxStream();
    const size_t firstShared = static_cast<size_t>(args_.layers - args_.kvSharedLayers);
    if (cache.size() != firstShared) throw LmError("Gemma 4: the cache does not fit the model");
    const int B = tokens.shape(0);
    const int L = tokens.shape(1);
    mx::array h = options.inputEmbeddings ? *options.inputEmbeddings : embed_(tokens);
    if (!options.inputEmbeddings) h = h * scalarLike(std::sqrt(static_cast<float>(args_.hiddenSize)), h);

    std::vector<mx::array> perLayerInputs;
    const int N = args_.layers;
    const int P = args_.perLayerInputSize;
    if (P > 0) {
      auto fromTokens = (*embedPerLayer_)(tokens);
      fromTokens = fromTokens * scalarLike(std::sqrt(static_cast<float>(P)), fromTokens);
      fromTokens = mx::reshape(fromTokens, {B, L, N, P});
      auto projected = (*perLayerModelProjection_)(h);
      projected = projected * scalarLike(1.f / std::sqrt(static_cast<float>(args_.hiddenSize)),
                                         projected);
      projected = rmsNorm(mx::reshape(projected, {B, L, N, P}), *perLayerProjectionNorm_, args_.rmsNormEps);
      const auto all = (projected + fromTokens) * scalarLike(std::sqrt(0.5f), projected);
      // Each layer's [B, L, P], all in one operation where the kernels serve.
      if (mx::default_device() == mx::Device::cpu) {
        perLayerInputs = kernels::slicesAlong(all, 2);
      } else {
        for (int i = 0; i < N; ++i) perLayerInputs.push_back(mx::squeeze(mx::slice(all, {0, 0, i, 0}, {B, L, i + 1, P}), 2));
      }
    }

    AttentionMask slidingMask, fullMask;
    if (firstSliding_ >= 0) slidingMask = cache[firstSliding_]->maskForUpdate(L);
    if (firstFull_ >= 0) fullMask = cache[firstFull_]->maskForUpdate(L);

    struct Shared {
      std::optional<mx::array> keys, values;
      int offset = 0;
    };
    std::vector<Shared> shared(layers_.size());
    for (size_t i = 0; i < layers_.size(); ++i) {
      const auto& layer = layers_[i];
      const auto& mask = layer.sliding() ? slidingMask : fullMask;
      std::optional<mx::array> input;
      if (!perLayerInputs.empty()) input = perLayerInputs[i];
      if (i < firstShared) {
        auto step = layer.forward(h, *cache[i], mask, input);
        h = step.hidden;
        shared[i] = Shared{step.keys, step.values, step.offset};
      } else {
        const auto& from = shared[args_.donors[i]];
        h = layer.forwardShared(h, *from.keys, *from.values, from.offset, mask, input);
      }
    }

    ForwardOutput out{mx::array(0.f), std::nullopt, {}};
    if (options.sharedKeysValues) {
      if (lastSliding_ >= 0) {
        if (auto s = cache[lastSliding_]->orderedState()) {
          out.sharedKeysValues.emplace(kGemma4SlidingAttention, *s);
        }
      }
      if (lastFull_ >= 0) {
        if (auto s = cache[lastFull_]->orderedState()) {
          out.sharedKeysValues.emplace(kGemma4FullAttention, *s);
        }
      }
    }
    if (options.lastPositionOnly && L > 1) h = mx::slice(h, {0, L - 1, 0}, {B, L, h.shape(2)});
    h = rmsNorm(h, norm_, args_.rmsNormEps);
    auto logits = lmHead_ ? (*lmHead_)(h) : embed_.asLinear(h);
    if (args_.finalLogitSoftcap) {
      if (kernels::servesSoftcap(logits)) {
        logits = kernels::softcap(logits, *args_.finalLogitSoftcap);
      } else {
        auto cap = scalarLike(*args_.finalLogitSoftcap, logits);
        logits = mx::tanh(logits / cap) * cap;
      }
    }
    out.logits = logits;
    if (options.hiddenStates) out.hiddenStates = h;
    return out;
  }

 private:
  static std::string weightPrefix(const std::string& modelType, const WeightStore& w) {
    if (modelType == "gemma4_text" || modelType == "gemma4_unified_text") return "model.";
    // MLX conversions use "language_model.model."; the original release "model.language_model.".
    for (const char* p : {"language_model.model.", "model.language_model."}) {
      if (w.has(std::string(p) + "embed_tokens.weight")) return p;
    }
    return "language_model.model.";
  }

  ModelConfiguration configuration_;
  Gemma4TextConfig args_;
  std::string prefix_;
  Embedding embed_;
  mx::array norm_;
  std::vector<Gemma4DecoderLayer> layers_;
  std::optional<Embedding> embedPerLayer_;
  std::optional<Linear> perLayerModelProjection_;
  std::optional<mx::array> perLayerProjectionNorm_;
  std::optional<Linear> lmHead_;
  int firstSliding_ = -1, firstFull_ = -1, lastSliding_ = -1, lastFull_ = -1;
};

}  // namespace

Gemma4Layout describeGemma4(const ConfigJson& config) {
  const auto a = Gemma4TextConfig::fromModelConfig(config);
  Gemma4Layout layout;
  layout.hiddenSize = a.hiddenSize;
  layout.vocabSize = a.vocabSize;
  layout.slidingWindow = a.slidingWindow;
  layout.perLayerInputSize = a.perLayerInputSize;
  layout.layerTypes = a.layerTypes;
  layout.headDims = a.headDims;
  layout.kvHeads = a.kvHeadCounts;
  layout.kvSourceLayers = a.donors;
  layout.cacheCount = a.layers - a.kvSharedLayers;
  layout.finalLogitSoftcap = a.finalLogitSoftcap;
  return layout;
}

std::unique_ptr<LanguageModel> makeGemma4Model(ModelConfiguration configuration,
                                               const ConfigJson& config,
                                               const WeightStore& weights) {
  return std::make_unique<Gemma4Model>(std::move(configuration), config, weights);
}

void registerGemma4(ModelFactory& factory) {
  auto make = [](ModelConfiguration configuration, const ConfigJson& config,
                 const WeightStore& weights) {
    return makeGemma4Model(std::move(configuration), config, weights);
  };
  for (const char* type : {"gemma4", "gemma4_text", "gemma4_unified", "gemma4_unified_text"}) {
    factory.registerType(type, make);
  }
}

}  // namespace vantorel::lm
