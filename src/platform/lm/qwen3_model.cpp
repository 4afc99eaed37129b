#include "platform/lm/qwen3_model.h"

#include "platform/lm/layers.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/model_factory.h"
#include "platform/lm/mlx_thread.h"

#include <mlx/fast.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <cmath>

namespace mx = mlx::core;

namespace vantorel::lm {

namespace {

struct Qwen3Args {
  int hiddenSize;
  int layers;
  int heads;
  int kvHeads;
  int headDim;
  int vocabSize;
  float rmsNormEps;
  std::optional<bool> tieWordEmbeddings;
  Rope rope;

  static Qwen3Args read(const ConfigJson& c) {
    Qwen3Args a;
    a.hiddenSize = c.requireInt("hidden_size");
    a.layers = c.requireInt("num_hidden_layers");
    c.requireInt("intermediate_size");
    a.heads = c.requireInt("num_attention_heads");
    a.kvHeads = c.requireInt("num_key_value_heads");
    a.headDim = c.intOr("head_dim", a.heads > 0 ? a.hiddenSize / a.heads : 0);
    a.vocabSize = c.requireInt("vocab_size");
    a.rmsNormEps = static_cast<float>(c.requireDouble("rms_norm_eps"));
    a.tieWordEmbeddings = c.optionalBool("tie_word_embeddings");
    // Newer exports nest rope_theta and the scaling under "rope_parameters".
    std::optional<ConfigJson> ropeParameters = c.optionalObject("rope_parameters");
    std::optional<ConfigJson> scaling = c.optionalObject("rope_scaling");
    std::optional<double> theta = c.optionalDouble("rope_theta");
    if (!theta && ropeParameters) theta = ropeParameters->optionalDouble("rope_theta");
    if (!theta) throw LmError(c.source() + " lacks the key \"rope_theta\"");
    const ConfigJson* ropeEntry = scaling ? &*scaling : (ropeParameters ? &*ropeParameters : nullptr);
    if (ropeEntry) {
      a.rope = Rope::fromParameters(a.headDim, *ropeEntry, static_cast<float>(*theta));
    } else {
      a.rope.dims = a.headDim;
      a.rope.base = static_cast<float>(*theta);
    }
    if (a.hiddenSize <= 0 || a.layers <= 0 || a.heads <= 0 || a.kvHeads <= 0 ||
        a.heads % a.kvHeads != 0 || a.headDim <= 0 || a.vocabSize <= 0) {
      throw LmError(c.source() + ": the layer sizes do not describe a usable model");
    }
    return a;
  }
};

struct Qwen3Layer {
  Linear q, k, v, o, gate, up, down;
  mx::array qNorm, kNorm, inputNorm, postAttentionNorm;
};

class Qwen3Model final : public LanguageModel {
 public:
  Qwen3Model(ModelConfiguration configuration, const ConfigJson& config, const WeightStore& w)
      : configuration_(std::move(configuration)),
        args_(Qwen3Args::read(config)),
        embed_(Embedding::load(w, "model.embed_tokens", configuration_.quantization)),
        norm_(w.get("model.norm.weight")) {
    const auto& q = configuration_.quantization;
    for (int i = 0; i < args_.layers; ++i) {
      const std::string p = "model.layers." + std::to_string(i);
      layers_.push_back(Qwen3Layer{
          Linear::load(w, p + ".self_attn.q_proj", q), Linear::load(w, p + ".self_attn.k_proj", q),
          Linear::load(w, p + ".self_attn.v_proj", q), Linear::load(w, p + ".self_attn.o_proj", q),
          Linear::load(w, p + ".mlp.gate_proj", q), Linear::load(w, p + ".mlp.up_proj", q),
          Linear::load(w, p + ".mlp.down_proj", q), w.get(p + ".self_attn.q_norm.weight"),
          w.get(p + ".self_attn.k_norm.weight"), w.get(p + ".input_layernorm.weight"),
          w.get(p + ".post_attention_layernorm.weight")});
    }
    const bool tied = args_.tieWordEmbeddings.value_or(!w.has("lm_head.weight"));
    if (!tied) lmHead_ = Linear::load(w, "lm_head", q);
    scale_ = 1.f / std::sqrt(static_cast<float>(args_.headDim));
    // Read the weights now: a missing or unreadable tensor fails the load, and evaluated
    // arrays can be used from any thread (lazy ones are tied to the loading thread's stream).
    if (const auto dtype = activationDtypeFor(configuration_)) {
      embed_.promoteTo(*dtype);
      if (lmHead_) lmHead_->promoteTo(*dtype);
      norm_ = promoted(norm_, dtype);
      for (auto& l : layers_) {
        for (auto* lin : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down}) lin->promoteTo(*dtype);
        for (auto* a : {&l.qNorm, &l.kNorm, &l.inputNorm, &l.postAttentionNorm}) *a = promoted(*a, dtype);
      }
    }
    std::vector<mx::array> all{norm_};
    embed_.collect(all);
    if (lmHead_) lmHead_->collect(all);
    for (const auto& l : layers_) {
      for (const auto* lin : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down}) lin->collect(all);
      for (const auto& a : {l.qNorm, l.kNorm, l.inputNorm, l.postAttentionNorm}) all.push_back(a);
    }
    try {
      mx::eval(all);
    } catch (const std::exception& e) {
      throw LmError("Cannot read the weights in " + w.origin() + ": " + e.what());
    }
  }

  const ModelConfiguration& configuration() const override { return configuration_; }
  int vocabularySize() const override { return args_.vocabSize; }
  int hiddenSize() const override { return args_.hiddenSize; }

  KVCacheList newCache() const override {
    KVCacheList caches;
    for (int i = 0; i < args_.layers; ++i) caches.push_back(std::make_unique<StandardKVCache>());
    return caches;
  }

  ForwardOutput forward(const mx::array& tokens, KVCacheList& cache,
                        const ForwardOptions& options) override {
    ensureMlxStream();
    if (cache.size() != layers_.size()) throw LmError("Qwen3: the cache does not fit the model");
    const int B = tokens.shape(0);
    const int L = tokens.shape(1);
    auto h = embed_(tokens);
    const AttentionMask mask = cache[0]->maskForUpdate(L);
    ForwardOutput out{mx::array(0.f), std::nullopt, {}};
    for (size_t i = 0; i < layers_.size(); ++i) {
      const auto& layer = layers_[i];
      auto& c = *cache[i];
      auto qkv = Linear::each({&layer.q, &layer.k, &layer.v}, h,
                              {.inputNorm = layer.inputNorm, .inputEps = args_.rmsNormEps});
      const int offset = c.offset();
      const auto q = args_.rope.normedHeads(qkv[0], args_.heads, layer.qNorm, args_.rmsNormEps, offset);
      const auto k = args_.rope.normedHeads(qkv[1], args_.kvHeads, layer.kNorm, args_.rmsNormEps, offset);
      const auto v = mx::transpose(mx::reshape(qkv[2], {B, L, args_.kvHeads, args_.headDim}), {0, 2, 1, 3});
      auto [keys, values] = c.update(k, v);
      if (options.sharedKeysValues && i + 1 == layers_.size()) {
        out.sharedKeysValues.emplace("full_attention", std::pair{keys, values});
      }
      const auto a = attendAsRows(q, keys, values, scale_, mask);
      h = Linear::each({&layer.o}, a, {.residual = h})[0];
      auto gateUp = Linear::each({&layer.gate, &layer.up}, h,
                                 {.inputNorm = layer.postAttentionNorm, .inputEps = args_.rmsNormEps});
      h = Linear::each({&layer.down}, gateUp[0], {.up = gateUp[1], .gate = kernels::Gate::silu, .residual = h})[0];
    }
    if (options.lastPositionOnly && L > 1) {
      h = mx::slice(h, {0, L - 1, 0}, {B, L, h.shape(2)});
    }
    h = rmsNorm(h, norm_, args_.rmsNormEps);
    out.logits = lmHead_ ? (*lmHead_)(h) : embed_.asLinear(h);
    if (options.hiddenStates) out.hiddenStates = h;
    return out;
  }

 private:
  ModelConfiguration configuration_;
  Qwen3Args args_;
  Embedding embed_;
  mx::array norm_;
  std::vector<Qwen3Layer> layers_;
  std::optional<Linear> lmHead_;
  float scale_ = 1.f;
};

}  // namespace

std::unique_ptr<LanguageModel> makeQwen3Model(ModelConfiguration configuration,
                                              const ConfigJson& config,
                                              const WeightStore& weights) {
  return std::make_unique<Qwen3Model>(std::move(configuration), config, weights);
}

void registerQwen3(ModelFactory& factory) {
  factory.registerType("qwen3", [](ModelConfiguration configuration, const ConfigJson& config,
                                   const WeightStore& weights) {
    return makeQwen3Model(std::move(configuration), config, weights);
  });
}

}  // namespace vantorel::lm
