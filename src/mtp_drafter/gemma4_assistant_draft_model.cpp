#include "mtp_drafter/gemma4_assistant_draft_model.h"

#include "mtp_drafter/gemma4_assistant_masked_embedder.h"
#include "platform/lm/gemma4_layer.h"
#include "platform/lm/layers.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/vision/gemma4_vlm.h"

#include <mlx/fast.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <cassert>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace mx = mlx::core;

namespace vantorel::mtp_drafter {

namespace {

constexpr const char* kLmHead = "lm_head.weight";
constexpr const char* kTokenOrdering = "masked_embedding.token_ordering";

std::string typeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string shapeText(const mx::array& a) {
  std::string s = "[";
  for (int i = 0; i < static_cast<int>(a.ndim()); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
  return s + "]";
}

}  // namespace

struct Gemma4AssistantDraftModel::Modules {
  lm::Linear preProjection, postProjection;
  lm::Embedding embedTokens;
  std::vector<lm::Gemma4DecoderLayer> layers;
  mx::array norm;
  std::optional<lm::Linear> lmHead;
  std::optional<Gemma4AssistantMaskedEmbedder> maskedEmbedding;
};

Gemma4AssistantDraftModel::Gemma4AssistantDraftModel(Gemma4AssistantConfiguration config)
    : config_(std::move(config)) {}

Gemma4AssistantDraftModel::~Gemma4AssistantDraftModel() = default;

WeightMap Gemma4AssistantDraftModel::sanitize(WeightMap weights) const {
  if (config_.tieWordEmbeddings) weights.erase(kLmHead);
  if (auto it = weights.find(kTokenOrdering); it != weights.end()) it->second = mx::astype(it->second, mx::int32);
  return weights;
}

std::vector<DrafterParameter> Gemma4AssistantDraftModel::parameters() const {
  std::vector<DrafterParameter> out{{"pre_projection.weight", true},
                                    {"post_projection.weight", true},
                                    {"model.embed_tokens.weight", true},
                                    {"model.norm.weight", false}};
  for (int i = 0; i < config_.text.layers; ++i) {
    const std::string p = "model.layers." + std::to_string(i) + ".";
    for (const char* linear : {"self_attn.q_proj", "self_attn.o_proj", "mlp.gate_proj", "mlp.up_proj", "mlp.down_proj"}) {
      out.push_back({p + linear + ".weight", true});
    }
    for (const char* norm : {"self_attn.q_norm", "input_layernorm", "post_attention_layernorm",
                             "pre_feedforward_layernorm", "post_feedforward_layernorm"}) {
      out.push_back({p + norm + ".weight", false});
    }
    out.push_back({p + "layer_scalar", false});
    if (config_.text.perLayerInputSize > 0) {
      out.push_back({p + "per_layer_input_gate.weight", true});
      out.push_back({p + "per_layer_projection.weight", true});
      out.push_back({p + "post_per_layer_input_norm.weight", false});
    }
  }
  if (!config_.tieWordEmbeddings) out.push_back({kLmHead, true});
  if (config_.useOrderedEmbeddings) {
    out.push_back({"masked_embedding.centroids.weight", true});
    out.push_back({kTokenOrdering, false});
  }
  return out;
}

void Gemma4AssistantDraftModel::load(const lm::WeightStore& w, const std::optional<lm::QuantizationConfig>& q) {
  auto m = std::unique_ptr<Modules>(new Modules{lm::Linear::load(w, "pre_projection", q),
                                                lm::Linear::load(w, "post_projection", q),
                                                lm::Embedding::load(w, "model.embed_tokens", q),
                                                {},
                                                w.get("model.norm.weight"),
                                                std::nullopt,
                                                std::nullopt});
  for (int i = 0; i < config_.text.layers; ++i) {
    m->layers.emplace_back(w, "model.layers." + std::to_string(i), config_.text, i,
                           lm::Gemma4DecoderLayer::KeysValues::shared, q);
  }
  if (!config_.tieWordEmbeddings) m->lmHead = lm::Linear::load(w, "lm_head", q);
  if (config_.useOrderedEmbeddings) m->maskedEmbedding.emplace(config_, w, "masked_embedding", q);
  if (m->postProjection.outputSize() != config_.backboneHiddenSize) {
    throw lm::LmError("\"post_projection\" gives " + std::to_string(m->postProjection.outputSize()) +
                      " features, \"backbone_hidden_size\" is " + std::to_string(config_.backboneHiddenSize));
  }
  lm::ModelConfiguration quantized;
  quantized.quantization = q;
  if (const auto dtype = lm::activationDtypeFor(quantized)) {
    m->preProjection.promoteTo(*dtype);
    m->postProjection.promoteTo(*dtype);
    m->embedTokens.promoteTo(*dtype);
    for (auto& layer : m->layers) layer.promoteTo(*dtype);
    m->norm = lm::promoted(m->norm, dtype);
    if (m->lmHead) m->lmHead->promoteTo(*dtype);
    if (m->maskedEmbedding) m->maskedEmbedding->promoteTo(*dtype);
  }
  std::vector<mx::array> all{m->norm};
  m->preProjection.collect(all);
  m->postProjection.collect(all);
  m->embedTokens.collect(all);
  for (const auto& layer : m->layers) layer.collect(all);
  if (m->lmHead) m->lmHead->collect(all);
  if (m->maskedEmbedding) m->maskedEmbedding->collect(all);
  try {
    mx::eval(all);
  } catch (const std::exception& e) {
    throw lm::LmError("Cannot read the drafter weights in " + w.origin() + ": " + e.what());
  }
  modules_ = std::move(m);
}

std::pair<mx::array, mx::array> Gemma4AssistantDraftModel::draftStep(const mx::array& x, const SharedKeysValues& shared,
                                                                     int position) const {
  if (!modules_) throw lm::LmError("Gemma4 drafter: its weights are not loaded");
  const auto& m = *modules_;
  if (x.ndim() != 3 || x.shape(2) != 2 * config_.backboneHiddenSize) {
    throw lm::LmError("Gemma4 drafter: the step input is " + shapeText(x) + ", its last axis must be twice "
                      "backbone_hidden_size " + std::to_string(config_.backboneHiddenSize));
  }
  auto h = m.preProjection(x);
  const int B = h.shape(0);
  const int L = h.shape(1);
  const auto dtype = h.dtype();
  const auto length = [&](const char* type) {
    auto it = shared.find(type);
    // A pair of another shape is refused by name below.
    return it == shared.end() || it->second.first.ndim() != 4 ? 0 : it->second.first.shape(2);
  };
  const int kSlide = length(lm::kGemma4SlidingAttention);
  const int window = config_.text.slidingWindow;

  // Full-attention layers see every shared key; sliding-window layers only the last `window`
  // of them. Boolean masks (true = attend) in the runtime's form, which its attention kernels
  // take, rather than additive ones.
  const lm::AttentionMask fullMask;
  lm::AttentionMask slidingMask;
  if (window < kSlide) {
    auto keep = mx::arange(kSlide) >= mx::array(kSlide - window);
    slidingMask.array = mx::broadcast_to(mx::reshape(keep, {1, kSlide}), {L, kSlide});
  }

  for (size_t i = 0; i < m.layers.size(); ++i) {
    const std::string& type = config_.text.layerTypes[i];
    auto it = shared.find(type);
    if (it == shared.end()) throw lm::LmError("Gemma4 drafter: missing sharedKV for layer_type " + type);
    auto keys = it->second.first;
    auto values = it->second.second;
    const int headDim = config_.text.headDims[i];
    if (keys.ndim() != 4 || values.shape() != keys.shape() || keys.shape(0) != B) {
      throw lm::LmError("Gemma4 drafter: the main model's " + type + " keys " + shapeText(keys) + " and values " +
                        shapeText(values) + " do not fit a batch of " + std::to_string(B) +
                        " ([batch, key/value heads, positions, head size] each)");
    }
    if (keys.shape(3) != headDim) {
      throw lm::LmError("Gemma4 drafter: layer " + std::to_string(i) + " takes " + type + " keys of head size " +
                        std::to_string(headDim) + ", the main model's have head size " + std::to_string(keys.shape(3)));
    }
    if (keys.shape(1) <= 0 || config_.text.heads % keys.shape(1) != 0) {
      throw lm::LmError("Gemma4 drafter: layer " + std::to_string(i) + " has " + std::to_string(config_.text.heads) +
                        " query heads, which the main model's " + std::to_string(keys.shape(1)) + " " + type +
                        " key/value heads do not divide");
    }
    if (keys.dtype() != dtype) keys = mx::astype(keys, dtype);
    if (values.dtype() != dtype) values = mx::astype(values, dtype);
    const bool full = type == lm::kGemma4FullAttention;
    h = m.layers[i].forwardShared(h, keys, values, position, full ? fullMask : slidingMask, std::nullopt);
  }
  const auto n = mx::fast::rms_norm(h, m.norm, config_.text.rmsNormEps);
  auto next = m.postProjection(n);
  mx::array logits = n;
  if (m.maskedEmbedding) {
    logits = m.maskedEmbedding->maskedLogits(n, m.embedTokens);
  } else if (config_.tieWordEmbeddings) {
    logits = m.embedTokens.asLinear(n);
  } else if (m.lmHead) {
    logits = (*m.lmHead)(n);
  } else {
    throw lm::LmError("Gemma4 drafter: lm_head missing despite tieWordEmbeddings=false");
  }
  return {next, logits};
}

std::optional<std::string> Gemma4AssistantDraftModel::misfit(const lm::LanguageModel& target) const {
  const auto* vlm = dynamic_cast<const lm::Gemma4VisionLanguageModel*>(&target);
  if (!vlm) return "Gemma4AssistantDraftModel.draftBlock: target is not a Gemma 4 VLM (got " + typeName(typeid(target)) + ")";
  if (vlm->hiddenSize() != config_.backboneHiddenSize) {
    return "Gemma4 drafter: backbone_hidden_size " + std::to_string(config_.backboneHiddenSize) +
           " does not fit the main model's hidden size " + std::to_string(vlm->hiddenSize());
  }
  if (config_.text.vocabSize > vlm->vocabularySize()) {
    return "Gemma4 drafter: its vocabulary of " + std::to_string(config_.text.vocabSize) +
           " tokens exceeds the main model's " + std::to_string(vlm->vocabularySize());
  }
  return std::nullopt;
}

mx::array Gemma4AssistantDraftModel::draftBlock(lm::LanguageModel& target, const mx::array& lastToken,
                                                const mx::array& hidden, const SharedKeysValues& shared, int position,
                                                int blockLength, lm::Sampler& sampler) {
  assert(blockLength > 1 && "a block drafts at least one token");
  if (auto why = misfit(target)) throw lm::LmError(*why);
  auto* vlm = static_cast<lm::Gemma4VisionLanguageModel*>(&target);
  if (hidden.ndim() != 3 || hidden.shape(2) != config_.backboneHiddenSize) {
    throw lm::LmError("Gemma4 drafter: the main model's hidden state is " + shapeText(hidden) +
                      ", [batch, 1, " + std::to_string(config_.backboneHiddenSize) + "] expected");
  }
  const auto& table = vlm->textEmbeddings();
  const float scale = vlm->embeddingScale();
  auto token = lastToken.ndim() == 1 ? mx::reshape(lastToken, {lastToken.shape(0), 1}) : lastToken;
  auto state = hidden;
  std::vector<mx::array> drafted;
  for (int step = 0; step + 1 < blockLength; ++step) {
    auto e = table(mx::astype(token, mx::int32));
    e = e * mx::array(scale, state.dtype());
    auto [next, logits] = draftStep(mx::concatenate({e, state}, -1), shared, position);
    const int B = logits.shape(0);
    const int L = logits.shape(1);
    auto last = mx::squeeze(mx::slice(logits, {0, L - 1, 0}, {B, L, logits.shape(2)}), 1);
    auto sampled = sampler.sample(last);
    if (sampled.ndim() == 1) sampled = mx::reshape(sampled, {B, 1});
    token = mx::astype(sampled, mx::int32);
    drafted.push_back(token);
    state = next;
  }
  return mx::concatenate(drafted, 1);
}

}  // namespace vantorel::mtp_drafter
