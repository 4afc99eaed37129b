#include "platform/lm/gemma4_layer.h"

#include <mlx/fast.h>
#include <mlx/ops.h>

namespace mx = mlx::core;

namespace vantorel::lm {

Gemma4DecoderLayer::Gemma4DecoderLayer(const WeightStore& w, const std::string& p,
                                       const Gemma4TextConfig& config, int index,
                                       KeysValues keysValues,
                                       const std::optional<QuantizationConfig>& q)
    : sliding_(config.layerTypes.at(index) == kGemma4SlidingAttention),
      heads_(config.heads),
      headDim_(config.headDims.at(index)),
      kvHeads_(config.kvHeadCounts.at(index)),
      eps_(config.rmsNormEps),
      rope_(sliding_ ? config.slidingRope : config.fullRope),
      q_(Linear::load(w, p + ".self_attn.q_proj", q)),
      o_(Linear::load(w, p + ".self_attn.o_proj", q)),
      gate_(Linear::load(w, p + ".mlp.gate_proj", q)),
      up_(Linear::load(w, p + ".mlp.up_proj", q)),
      down_(Linear::load(w, p + ".mlp.down_proj", q)),
      qNorm_(w.get(p + ".self_attn.q_norm.weight")),
      inputNorm_(w.get(p + ".input_layernorm.weight")),
      postAttentionNorm_(w.get(p + ".post_attention_layernorm.weight")),
      preFeedforwardNorm_(w.get(p + ".pre_feedforward_layernorm.weight")),
      postFeedforwardNorm_(w.get(p + ".post_feedforward_layernorm.weight")) {
  if (keysValues == KeysValues::own) {
    k_ = Linear::load(w, p + ".self_attn.k_proj", q);
    // Full-attention layers of the largest models use the keys as values.
    if (!(config.kEqV && !sliding_)) v_ = Linear::load(w, p + ".self_attn.v_proj", q);
    kNorm_ = w.get(p + ".self_attn.k_norm.weight");
  }
  if (config.perLayerInputSize > 0 && w.has(p + ".per_layer_input_gate.weight")) {
    perLayerGate_ = Linear::load(w, p + ".per_layer_input_gate", q);
    perLayerProjection_ = Linear::load(w, p + ".per_layer_projection", q);
    postPerLayerNorm_ = w.get(p + ".post_per_layer_input_norm.weight");
  }
  if (const auto* s = w.find(p + ".layer_scalar")) layerScalar_ = *s;
}

Gemma4DecoderLayer::Step Gemma4DecoderLayer::forward(
    const mx::array& h, KVCache& cache, const AttentionMask& mask,
    const std::optional<mx::array>& perLayerInput) const {
  const int offset = cache.offset();
  const Linear::Around normed{.inputNorm = inputNorm_, .inputEps = eps_};
  auto qkv = v_ ? Linear::each({&q_, &*k_, &*v_}, h, normed) : Linear::each({&q_, &*k_}, h, normed);
  // Values are the keys' projection where the layer has no values of its own, normed without scale.
  const auto k = rope_.normedHeads(qkv[1], kvHeads_, *kNorm_, eps_, offset);
  const auto v = lm::normedHeads(v_ ? qkv[2] : qkv[1], kvHeads_, std::nullopt, eps_);
  auto [keys, values] = cache.update(k, v);
  auto out = attend(h, qkv[0], keys, values, offset, mask, perLayerInput);
  return {out, keys, values, offset};
}

mx::array Gemma4DecoderLayer::forwardShared(const mx::array& h, const mx::array& keys,
                                            const mx::array& values, int offset,
                                            const AttentionMask& mask,
                                            const std::optional<mx::array>& perLayerInput) const {
  auto q = Linear::each({&q_}, h, {.inputNorm = inputNorm_, .inputEps = eps_})[0];
  return attend(h, q, keys, values, offset, mask, perLayerInput);
}

mx::array Gemma4DecoderLayer::attend(const mx::array& h, const mx::array& projected,
                                     const mx::array& keys, const mx::array& values, int offset,
                                     const AttentionMask& mask,
                                     const std::optional<mx::array>& perLayerInput) const {
  const auto q = rope_.normedHeads(projected, heads_, qNorm_, eps_, offset);
  const auto a = lm::attendAsRows(q, keys, values, 1.f, mask);
  auto out = Linear::each({&o_}, a, {.residual = h, .outputNorm = postAttentionNorm_, .outputEps = eps_})[0];

  auto gateUp = Linear::each({&gate_, &up_}, out, {.inputNorm = preFeedforwardNorm_, .inputEps = eps_});
  out = Linear::each({&down_}, gateUp[0],
                     {.up = gateUp[1], .gate = kernels::Gate::geluTanh, .residual = out,
                      .outputNorm = postFeedforwardNorm_, .outputEps = eps_})[0];

  if (perLayerInput && perLayerGate_) {
    // The layer scalar rides on the last product, one operation fewer a layer.
    return Linear::each({&*perLayerProjection_}, (*perLayerGate_)(out),
                        {.up = *perLayerInput, .gate = kernels::Gate::geluTanh, .residual = out,
                         .outputNorm = *postPerLayerNorm_, .outputEps = eps_, .scale = layerScalar_})[0];
  }
  if (layerScalar_) out = out * *layerScalar_;
  return out;
}

void Gemma4DecoderLayer::promoteTo(mx::Dtype dtype) {
  for (auto* lin : {&q_, &o_, &gate_, &up_, &down_}) lin->promoteTo(dtype);
  for (auto* lin : {&k_, &v_, &perLayerGate_, &perLayerProjection_}) {
    if (*lin) (*lin)->promoteTo(dtype);
  }
  for (auto* a : {&qNorm_, &inputNorm_, &postAttentionNorm_, &preFeedforwardNorm_,
                  &postFeedforwardNorm_}) {
    *a = promoted(*a, dtype);
  }
  for (auto* a : {&kNorm_, &postPerLayerNorm_, &layerScalar_}) {
    if (*a) *a = promoted(**a, dtype);
  }
}

void Gemma4DecoderLayer::collect(std::vector<mx::array>& out) const {
  for (const auto* lin : {&q_, &o_, &gate_, &up_, &down_}) lin->collect(out);
  for (const auto* lin : {&k_, &v_, &perLayerGate_, &perLayerProjection_}) {
    if (*lin) (*lin)->collect(out);
  }
  for (const auto& a : {qNorm_, inputNorm_, postAttentionNorm_, preFeedforwardNorm_,
                        postFeedforwardNorm_}) {
    out.push_back(a);
  }
  for (const auto* a : {&kNorm_, &postPerLayerNorm_, &layerScalar_}) {
    if (*a) out.push_back(**a);
  }
  if (rope_.freqs) out.push_back(*rope_.freqs);
}

}  // namespace vantorel::lm
