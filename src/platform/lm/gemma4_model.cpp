#include "platform/lm/gemma4_model.h"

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

constexpr const char* kFull = "full_attention";
constexpr const char* kSliding = "sliding_attention";

struct Gemma4Args {
  int hiddenSize;
  int layers;
  int heads;
  int headDim;
  int globalHeadDim;
  int kvHeads;
  std::optional<int> globalKvHeads;
  int kvSharedLayers;
  int perLayerInputSize;
  int vocabSize;
  float rmsNormEps;
  int slidingWindow;
  bool kEqV;
  std::optional<float> finalLogitSoftcap;
  bool tieWordEmbeddings;
  std::vector<std::string> layerTypes;
  Rope slidingRope, fullRope;
  // Per layer: head size, key/value heads, and the layer whose keys and values it attends
  // over (itself, or for a shared layer the last earlier layer of its type with its own).
  std::vector<int> headDims, kvHeadCounts, donors;

  static Gemma4Args read(const ConfigJson& c, std::optional<int> outerVocab) {
    Gemma4Args a;
    a.hiddenSize = c.requireInt("hidden_size");
    a.layers = c.requireInt("num_hidden_layers");
    c.requireInt("intermediate_size");
    a.heads = c.requireInt("num_attention_heads");
    a.headDim = c.requireInt("head_dim");
    a.globalHeadDim = c.intOr("global_head_dim", 512);
    a.kvHeads = c.requireInt("num_key_value_heads");
    a.globalKvHeads = c.optionalInt("num_global_key_value_heads");
    a.kvSharedLayers = c.intOr("num_kv_shared_layers", 0);
    a.perLayerInputSize = c.intOr("hidden_size_per_layer_input", 0);
    auto vocab = c.optionalInt("vocab_size");
    if (!vocab) vocab = outerVocab;
    if (!vocab) throw LmError(c.source() + " lacks the key \"vocab_size\"");
    a.vocabSize = *vocab;
    a.rmsNormEps = static_cast<float>(c.requireDouble("rms_norm_eps"));
    a.slidingWindow = c.requireInt("sliding_window");
    a.kEqV = c.boolOr("attention_k_eq_v", false);
    // An explicit null turns the cap off; an absent key keeps the family's 30.
    const auto& json = c.json();
    if (auto it = json.find("final_logit_softcapping"); it == json.end()) {
      a.finalLogitSoftcap = 30.f;
    } else if (!it->is_null()) {
      a.finalLogitSoftcap = static_cast<float>(c.requireDouble("final_logit_softcapping"));
    }
    a.tieWordEmbeddings = c.boolOr("tie_word_embeddings", true);
    if (c.boolOr("enable_moe_block", false)) {
      throw LmError(c.source() + ": Gemma 4 mixture-of-experts layers (\"enable_moe_block\") "
                                 "are not supported");
    }
    if (auto types = c.optionalStrings("layer_types")) {
      a.layerTypes = *types;
    } else {
      const int pattern = c.intOr("sliding_window_pattern", 5);
      for (int i = 0; i < a.layers; ++i) {
        a.layerTypes.push_back((i + 1) % pattern == 0 ? kFull : kSliding);
      }
    }
    if (static_cast<int>(a.layerTypes.size()) != a.layers) {
      throw LmError(c.source() + ": \"layer_types\" names " + std::to_string(a.layerTypes.size()) +
                    " layers, \"num_hidden_layers\" is " + std::to_string(a.layers));
    }
    for (const auto& t : a.layerTypes) {
      if (t != kFull && t != kSliding) {
        throw LmError(c.source() + ": layer type \"" + t + "\" is not supported");
      }
    }
    if (a.kvSharedLayers < 0 || a.kvSharedLayers >= a.layers || a.heads <= 0 ||
        a.kvHeads <= 0 || a.headDim <= 0 || a.slidingWindow <= 0) {
      throw LmError(c.source() + ": the layer sizes do not describe a usable model");
    }
    // Per-layer sizes: newer exports list them under "per_layer_config" (keyed by layer index);
    // the original release gives the full-attention layers "global_head_dim" and, with shared
    // keys and values, "num_global_key_value_heads".
    const auto perLayer = c.optionalObject("per_layer_config");
    for (int i = 0; i < a.layers; ++i) {
      const bool full = a.layerTypes[i] == kFull;
      int dim = a.headDim;
      int kv = a.kvHeads;
      if (perLayer) {
        for (const auto& [key, entry] : perLayer->json().items()) {
          int index = -1;
          try {
            index = std::stoi(key);
          } catch (const std::exception&) {
            throw LmError(perLayer->source() + ": \"" + key + "\" is not a layer index");
          }
          if (index != i) continue;
          ConfigJson override(entry, perLayer->source() + " (" + key + ")");
          dim = override.intOr("head_dim", dim);
          kv = override.intOr("num_key_value_heads", kv);
        }
      } else if (full) {
        dim = a.globalHeadDim;
        if (a.kEqV && a.globalKvHeads) kv = *a.globalKvHeads;
      }
      a.headDims.push_back(dim);
      a.kvHeadCounts.push_back(kv);
    }
    int fullDim = a.globalHeadDim;
    for (int i = 0; i < a.layers; ++i) {
      if (a.layerTypes[i] == kFull) {
        fullDim = a.headDims[i];
        break;
      }
    }
    a.globalHeadDim = fullDim;
    const int firstShared = a.layers - a.kvSharedLayers;
    std::map<std::string, int> lastOwnOfType;
    for (int i = 0; i < a.layers; ++i) {
      if (i < firstShared) {
        lastOwnOfType[a.layerTypes[i]] = i;
        a.donors.push_back(i);
        continue;
      }
      auto it = lastOwnOfType.find(a.layerTypes[i]);
      if (it == lastOwnOfType.end()) {
        throw LmError(c.source() + ": layer " + std::to_string(i) + " shares keys and values, but "
                      "no earlier layer of type \"" + a.layerTypes[i] + "\" has its own");
      }
      a.donors.push_back(it->second);
    }
    if (auto rope = c.optionalObject("rope_parameters")) {
      a.slidingRope = rope->optionalObject(kSliding)
                          ? Rope::fromParameters(a.headDim, rope->requireObject(kSliding), 10000.f)
                          : Rope{a.headDim, false, 10000.f, 1.f, std::nullopt};
      a.fullRope = rope->optionalObject(kFull)
                       ? Rope::fromParameters(a.globalHeadDim, rope->requireObject(kFull), 10000.f)
                       : Rope{a.globalHeadDim, false, 10000.f, 1.f, std::nullopt};
    } else {
      a.slidingRope = Rope{a.headDim, false, 10000.f, 1.f, std::nullopt};
      a.fullRope = Rope::proportional(a.globalHeadDim, a.globalHeadDim / 4, 1e6f, 1.f);
    }
    return a;
  }
};

struct Gemma4Layer {
  bool sliding;
  int headDim;
  int kvHeads;
  Linear q, o, gate, up, down;
  std::optional<Linear> k, v;
  mx::array qNorm;
  std::optional<mx::array> kNorm;
  mx::array inputNorm, postAttentionNorm, preFeedforwardNorm, postFeedforwardNorm;
  std::optional<Linear> perLayerGate, perLayerProjection;
  std::optional<mx::array> postPerLayerNorm, layerScalar;
};

Gemma4Args readGemma4Args(const ConfigJson& config);

class Gemma4Model final : public LanguageModel {
 public:
  Gemma4Model(ModelConfiguration configuration, const ConfigJson& config, const WeightStore& w)
      : configuration_(std::move(configuration)),
        args_(readGemma4Args(config)),
        prefix_(weightPrefix(configuration_.modelType, w)),
        embed_(Embedding::load(w, prefix_ + "embed_tokens", configuration_.quantization)),
        norm_(w.get(prefix_ + "norm.weight")) {
    const auto& q = configuration_.quantization;
    const int firstShared = args_.layers - args_.kvSharedLayers;
    for (int i = 0; i < args_.layers; ++i) {
      const std::string p = prefix_ + "layers." + std::to_string(i);
      const bool sliding = args_.layerTypes[i] == kSliding;
      const bool hasKV = i < firstShared;
      const bool kEqV = args_.kEqV && !sliding;
      Gemma4Layer layer{
          sliding,
          args_.headDims[i],
          args_.kvHeadCounts[i],
          Linear::load(w, p + ".self_attn.q_proj", q),
          Linear::load(w, p + ".self_attn.o_proj", q),
          Linear::load(w, p + ".mlp.gate_proj", q),
          Linear::load(w, p + ".mlp.up_proj", q),
          Linear::load(w, p + ".mlp.down_proj", q),
          std::nullopt,
          std::nullopt,
          w.get(p + ".self_attn.q_norm.weight"),
          std::nullopt,
          w.get(p + ".input_layernorm.weight"),
          w.get(p + ".post_attention_layernorm.weight"),
          w.get(p + ".pre_feedforward_layernorm.weight"),
          w.get(p + ".post_feedforward_layernorm.weight"),
          std::nullopt,
          std::nullopt,
          std::nullopt,
          std::nullopt};
      if (hasKV) {
        layer.k = Linear::load(w, p + ".self_attn.k_proj", q);
        if (!kEqV) layer.v = Linear::load(w, p + ".self_attn.v_proj", q);
        layer.kNorm = w.get(p + ".self_attn.k_norm.weight");
      }
      if (args_.perLayerInputSize > 0) {
        layer.perLayerGate = Linear::load(w, p + ".per_layer_input_gate", q);
        layer.perLayerProjection = Linear::load(w, p + ".per_layer_projection", q);
        layer.postPerLayerNorm = w.get(p + ".post_per_layer_input_norm.weight");
      }
      if (const auto* s = w.find(p + ".layer_scalar")) layer.layerScalar = *s;
      layers_.push_back(std::move(layer));
    }
    if (args_.perLayerInputSize > 0) {
      embedPerLayer_ = Embedding::load(w, prefix_ + "embed_tokens_per_layer", q);
      perLayerModelProjection_ = Linear::load(w, prefix_ + "per_layer_model_projection", q);
      perLayerProjectionNorm_ = w.get(prefix_ + "per_layer_projection_norm.weight");
    }
    if (!args_.tieWordEmbeddings) {
      const std::string head = w.has("language_model.lm_head.weight")
                                   ? "language_model.lm_head"
                                   : "lm_head";
      lmHead_ = Linear::load(w, head, q);
    }
    // Read the weights now: a missing or unreadable tensor fails the load, and evaluated
    // arrays can be used from any thread (lazy ones are tied to the loading thread's stream).
    if (const auto dtype = activationDtypeFor(configuration_)) {
      embed_.promoteTo(*dtype);
      for (auto* e : {&embedPerLayer_}) {
        if (*e) (*e)->promoteTo(*dtype);
      }
      for (auto* lin : {&lmHead_, &perLayerModelProjection_}) {
        if (*lin) (*lin)->promoteTo(*dtype);
      }
      norm_ = promoted(norm_, dtype);
      if (perLayerProjectionNorm_) perLayerProjectionNorm_ = promoted(*perLayerProjectionNorm_, dtype);
      for (auto& l : layers_) {
        for (auto* lin : {&l.q, &l.o, &l.gate, &l.up, &l.down}) lin->promoteTo(*dtype);
        for (auto* lin : {&l.k, &l.v, &l.perLayerGate, &l.perLayerProjection}) {
          if (*lin) (*lin)->promoteTo(*dtype);
        }
        for (auto* a : {&l.qNorm, &l.inputNorm, &l.postAttentionNorm, &l.preFeedforwardNorm,
                        &l.postFeedforwardNorm}) {
          *a = promoted(*a, dtype);
        }
        for (auto* a : {&l.kNorm, &l.postPerLayerNorm, &l.layerScalar}) {
          if (*a) *a = promoted(**a, dtype);
        }
      }
    }
    std::vector<mx::array> all{norm_};
    embed_.collect(all);
    if (lmHead_) lmHead_->collect(all);
    if (embedPerLayer_) embedPerLayer_->collect(all);
    if (perLayerModelProjection_) perLayerModelProjection_->collect(all);
    if (perLayerProjectionNorm_) all.push_back(*perLayerProjectionNorm_);
    for (const auto* rope : {&args_.slidingRope, &args_.fullRope}) {
      if (rope->freqs) all.push_back(*rope->freqs);
    }
    for (const auto& l : layers_) {
      for (const auto* lin : {&l.q, &l.o, &l.gate, &l.up, &l.down}) lin->collect(all);
      for (const auto* lin : {&l.k, &l.v, &l.perLayerGate, &l.perLayerProjection}) {
        if (*lin) (*lin)->collect(all);
      }
      for (const auto& a : {l.qNorm, l.inputNorm, l.postAttentionNorm, l.preFeedforwardNorm,
                            l.postFeedforwardNorm}) {
        all.push_back(a);
      }
      for (const auto* a : {&l.kNorm, &l.postPerLayerNorm, &l.layerScalar}) {
        if (*a) all.push_back(**a);
      }
    }
    try {
      mx::eval(all);
    } catch (const std::exception& e) {
      throw LmError("Cannot read the weights in " + w.origin() + ": " + e.what());
    }
    for (int i = 0; i < firstShared; ++i) {
      if (layers_[i].sliding && firstSliding_ < 0) firstSliding_ = i;
      if (!layers_[i].sliding && firstFull_ < 0) firstFull_ = i;
      if (layers_[i].sliding) lastSliding_ = i;
      if (!layers_[i].sliding) lastFull_ = i;
    }
  }

  const ModelConfiguration& configuration() const override { return configuration_; }
  int vocabularySize() const override { return args_.vocabSize; }
  int hiddenSize() const override { return args_.hiddenSize; }

  KVCacheList newCache() const override {
    KVCacheList caches;
    const int firstShared = args_.layers - args_.kvSharedLayers;
    for (int i = 0; i < firstShared; ++i) {
      if (layers_[i].sliding) {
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
    auto h = embed_(tokens);
    h = h * scalarLike(std::sqrt(static_cast<float>(args_.hiddenSize)), h);

    std::optional<mx::array> perLayerInputs;
    const int N = args_.layers;
    const int P = args_.perLayerInputSize;
    if (P > 0) {
      auto fromTokens = (*embedPerLayer_)(tokens);
      fromTokens = fromTokens * scalarLike(std::sqrt(static_cast<float>(P)), fromTokens);
      fromTokens = mx::reshape(fromTokens, {B, L, N, P});
      auto projected = (*perLayerModelProjection_)(h);
      projected = projected * scalarLike(1.f / std::sqrt(static_cast<float>(args_.hiddenSize)),
                                         projected);
      projected = mx::fast::rms_norm(mx::reshape(projected, {B, L, N, P}),
                                     *perLayerProjectionNorm_, args_.rmsNormEps);
      perLayerInputs = (projected + fromTokens) * scalarLike(std::sqrt(0.5f), projected);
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
      auto residual = h;
      auto x = mx::fast::rms_norm(h, layer.inputNorm, args_.rmsNormEps);
      const Rope& rope = layer.sliding ? args_.slidingRope : args_.fullRope;

      auto q = mx::reshape(layer.q(x), {B, L, args_.heads, layer.headDim});
      q = mx::fast::rms_norm(q, layer.qNorm, args_.rmsNormEps);
      q = mx::transpose(q, {0, 2, 1, 3});
      if (i < firstShared) {
        auto& c = *cache[i];
        const int offset = c.offset();
        auto k = mx::reshape((*layer.k)(x), {B, L, layer.kvHeads, layer.headDim});
        auto v = layer.v ? mx::reshape((*layer.v)(x), {B, L, layer.kvHeads, layer.headDim}) : k;
        k = mx::transpose(mx::fast::rms_norm(k, *layer.kNorm, args_.rmsNormEps), {0, 2, 1, 3});
        k = rope(k, offset);
        v = mx::transpose(mx::fast::rms_norm(v, std::nullopt, args_.rmsNormEps), {0, 2, 1, 3});
        auto [keys, values] = c.update(k, v);
        shared[i] = Shared{keys, values, offset};
      } else {
        shared[i] = shared[args_.donors[i]];
      }
      q = rope(q, shared[i].offset);
      auto a = attend(q, *shared[i].keys, *shared[i].values, 1.f,
                      layer.sliding ? slidingMask : fullMask);
      a = mx::reshape(mx::transpose(a, {0, 2, 1, 3}), {B, L, args_.heads * layer.headDim});
      a = mx::fast::rms_norm(layer.o(a), layer.postAttentionNorm, args_.rmsNormEps);
      h = residual + a;

      residual = h;
      x = mx::fast::rms_norm(h, layer.preFeedforwardNorm, args_.rmsNormEps);
      x = layer.down(geluApprox(layer.gate(x)) * layer.up(x));
      h = residual + mx::fast::rms_norm(x, layer.postFeedforwardNorm, args_.rmsNormEps);

      if (perLayerInputs) {
        auto input = mx::squeeze(
            mx::slice(*perLayerInputs, {0, 0, static_cast<int>(i), 0}, {B, L, static_cast<int>(i) + 1, P}),
            2);
        auto g = geluApprox((*layer.perLayerGate)(h)) * input;
        g = mx::fast::rms_norm((*layer.perLayerProjection)(g), *layer.postPerLayerNorm,
                               args_.rmsNormEps);
        h = h + g;
      }
      if (layer.layerScalar) h = h * *layer.layerScalar;
    }

    ForwardOutput out{mx::array(0.f), std::nullopt, {}};
    if (options.sharedKeysValues) {
      if (lastSliding_ >= 0) {
        if (auto s = cache[lastSliding_]->orderedState()) out.sharedKeysValues.emplace(kSliding, *s);
      }
      if (lastFull_ >= 0) {
        if (auto s = cache[lastFull_]->orderedState()) out.sharedKeysValues.emplace(kFull, *s);
      }
    }
    if (options.lastPositionOnly && L > 1) h = mx::slice(h, {0, L - 1, 0}, {B, L, h.shape(2)});
    h = mx::fast::rms_norm(h, norm_, args_.rmsNormEps);
    auto logits = lmHead_ ? (*lmHead_)(h) : embed_.asLinear(h);
    if (args_.finalLogitSoftcap) {
      auto cap = scalarLike(*args_.finalLogitSoftcap, logits);
      logits = mx::tanh(logits / cap) * cap;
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
  Gemma4Args args_;
  std::string prefix_;
  Embedding embed_;
  mx::array norm_;
  std::vector<Gemma4Layer> layers_;
  std::optional<Embedding> embedPerLayer_;
  std::optional<Linear> perLayerModelProjection_;
  std::optional<mx::array> perLayerProjectionNorm_;
  std::optional<Linear> lmHead_;
  int firstSliding_ = -1, firstFull_ = -1, lastSliding_ = -1, lastFull_ = -1;
};

Gemma4Args readGemma4Args(const ConfigJson& config) {
  const auto type = config.optionalString("model_type");
  if (type == "gemma4" || type == "gemma4_unified") {
    return Gemma4Args::read(config.requireObject("text_config"), config.optionalInt("vocab_size"));
  }
  return Gemma4Args::read(config, std::nullopt);
}

}  // namespace

Gemma4Layout describeGemma4(const ConfigJson& config) {
  const auto a = readGemma4Args(config);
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
