#include "platform/lm/vision/gemma4_vision.h"

#include "platform/lm/kernels/attention.h"
#include "platform/lm/kernels/blas_attention.h"
#include "platform/lm/kernels/elementwise.h"
#include "platform/lm/kernels/float_linear.h"
#include "platform/lm/lm_error.h"

#include <mlx/device.h>
#include <mlx/fast.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <cmath>
#include <limits>
#include <map>

namespace mx = mlx::core;

namespace vantorel::lm {

Gemma4VisionConfig Gemma4VisionConfig::read(const ConfigJson& c) {
  Gemma4VisionConfig v;
  v.hiddenSize = c.requireInt("hidden_size");
  v.intermediateSize = c.requireInt("intermediate_size");
  v.layers = c.requireInt("num_hidden_layers");
  v.heads = c.requireInt("num_attention_heads");
  v.kvHeads = c.intOr("num_key_value_heads", v.heads);
  v.headDim = c.intOr("head_dim", v.heads > 0 ? v.hiddenSize / v.heads : 0);
  v.patchSize = c.intOr("patch_size", v.patchSize);
  v.poolingKernelSize = c.intOr("pooling_kernel_size", v.poolingKernelSize);
  v.positionEmbeddingSize = c.intOr("position_embedding_size", v.positionEmbeddingSize);
  v.rmsNormEps = static_cast<float>(c.doubleOr("rms_norm_eps", 1e-6));
  if (auto rope = c.optionalObject("rope_parameters")) {
    v.ropeTheta = static_cast<float>(rope->doubleOr("rope_theta", 100.0));
  }
  v.useClippedLinears = c.boolOr("use_clipped_linears", false);
  v.standardize = c.boolOr("standardize", false);
  if (v.hiddenSize <= 0 || v.layers <= 0 || v.heads <= 0 || v.kvHeads <= 0 || v.headDim < 4 ||
      v.heads % v.kvHeads != 0 || v.patchSize <= 0 || v.poolingKernelSize <= 0) {
    throw LmError(c.source() + ": the vision tower sizes do not describe a usable model");
  }
  return v;
}

namespace {

std::string visionPrefix(const WeightStore& w) {
  for (const char* p : {"vision_tower.", "model.vision_tower."}) {
    if (w.has(std::string(p) + "patch_embedder.input_proj.weight")) return p;
  }
  throw LmError(w.origin() + " has no vision tower weights (\"vision_tower.patch_embedder.input_proj.weight\")");
}

std::string projectorPrefix(const WeightStore& w) {
  for (const char* p : {"embed_vision.", "model.embed_vision."}) {
    if (w.has(std::string(p) + "embedding_projection.weight")) return p;
  }
  return "embed_vision.";
}

}  // namespace

namespace {

// The tower's float products over a picture's patches run as blocks of rows on the kernel
// pool (see float_linear.h); others through the layer.
mx::array project(const Linear& linear, const mx::array& x) {
  if (!linear.quantized() && !linear.hasBias()) {
    const auto w = linear.dequantizedWeight();
    if (kernels::servesFloatLinear(x, w)) return kernels::floatLinear(x, w);
  }
  return linear(x);
}

mx::array clamped(const mx::array& x, const std::optional<std::pair<float, float>>& bounds, const mx::array& lo,
                  const mx::array& hi) {
  if (bounds && kernels::servesClip(x)) return kernels::clip(x, bounds->first, bounds->second);
  return mx::clip(x, lo, hi);
}

std::optional<kernels::ClipBounds> asClipBounds(const std::optional<std::pair<float, float>>& b) {
  if (!b) return std::nullopt;
  return kernels::ClipBounds{b->first, b->second};
}

}  // namespace

bool Gemma4VisionEncoder::ClippedLinear::clipsAsNumbers() const {
  return !linear.quantized() && !linear.hasBias() && (!inMin || inBounds) && (!outMin || outBounds);
}

mx::array Gemma4VisionEncoder::ClippedLinear::operator()(const mx::array& x) const {
  // Bounds read as numbers clip inside the pooled product, block by block.
  if (clipsAsNumbers()) {
    const auto w = linear.dequantizedWeight();
    if (kernels::servesFloatLinear(x, w)) {
      return kernels::floatLinear(x, w, asClipBounds(inBounds), asClipBounds(outBounds));
    }
  }
  auto y = inMin ? clamped(x, inBounds, *inMin, *inMax) : x;
  y = project(linear, y);
  return outMin ? clamped(y, outBounds, *outMin, *outMax) : y;
}

mx::array Gemma4VisionEncoder::gatedGelu(const ClippedLinear& gate, const ClippedLinear& up, const mx::array& x) {
  if (gate.clipsAsNumbers() && up.clipsAsNumbers()) {
    const auto wGate = gate.linear.dequantizedWeight();
    const auto wUp = up.linear.dequantizedWeight();
    if (kernels::servesGatedFloatLinear(x, wGate, wUp)) {
      return kernels::gatedFloatLinear(kernels::Gate::geluTanh, x, wGate, wUp,
                                       {asClipBounds(gate.inBounds), asClipBounds(gate.outBounds)},
                                       {asClipBounds(up.inBounds), asClipBounds(up.outBounds)});
    }
  }
  return lm::gatedGelu(gate(x), up(x));
}

void Gemma4VisionEncoder::ClippedLinear::readBounds() {
  auto read = [](const std::optional<mx::array>& lo, const std::optional<mx::array>& hi)
      -> std::optional<std::pair<float, float>> {
    if (!lo || lo->size() != 1 || hi->size() != 1) return std::nullopt;
    return std::pair{mx::astype(*lo, mx::float32).item<float>(), mx::astype(*hi, mx::float32).item<float>()};
  };
  inBounds = read(inMin, inMax);
  outBounds = read(outMin, outMax);
}

Gemma4VisionEncoder::ClippedLinear Gemma4VisionEncoder::clipped(
    const WeightStore& w, const std::string& prefix, const std::optional<QuantizationConfig>& q) const {
  ClippedLinear c{Linear::load(w, prefix + ".linear", q), {}, {}, {}, {}, {}, {}};
  if (config_.useClippedLinears) {
    const float inf = std::numeric_limits<float>::infinity();
    auto bound = [&](const char* name, float fallback) {
      const auto* a = w.find(prefix + "." + name);
      return a ? *a : mx::array(fallback);
    };
    c.inMin = bound("input_min", -inf);
    c.inMax = bound("input_max", inf);
    c.outMin = bound("output_min", -inf);
    c.outMax = bound("output_max", inf);
  }
  return c;
}

Gemma4VisionEncoder::Gemma4VisionEncoder(Gemma4VisionConfig config, const WeightStore& w,
                                         const std::optional<QuantizationConfig>& q)
    : config_(config),
      prefix_(visionPrefix(w)),
      inputProjection_(Linear::load(w, prefix_ + "patch_embedder.input_proj", q)),
      positionTable_(w.get(prefix_ + "patch_embedder.position_embedding_table")),
      projection_(Linear::load(w, projectorPrefix(w) + "embedding_projection", q)) {
  if (positionTable_.ndim() != 3 || positionTable_.shape(0) != 2 ||
      positionTable_.shape(2) != config_.hiddenSize) {
    throw LmError(w.origin() + ": the vision position table has the wrong shape");
  }
  for (int i = 0; i < config_.layers; ++i) {
    const std::string p = prefix_ + "encoder.layers." + std::to_string(i);
    layers_.push_back(Layer{clipped(w, p + ".self_attn.q_proj", q), clipped(w, p + ".self_attn.k_proj", q),
                            clipped(w, p + ".self_attn.v_proj", q), clipped(w, p + ".self_attn.o_proj", q),
                            clipped(w, p + ".mlp.gate_proj", q), clipped(w, p + ".mlp.up_proj", q),
                            clipped(w, p + ".mlp.down_proj", q), w.get(p + ".self_attn.q_norm.weight"),
                            w.get(p + ".self_attn.k_norm.weight"), w.get(p + ".input_layernorm.weight"),
                            w.get(p + ".post_attention_layernorm.weight"),
                            w.get(p + ".pre_feedforward_layernorm.weight"),
                            w.get(p + ".post_feedforward_layernorm.weight")});
  }
  if (config_.standardize) {
    stdBias_ = w.get(prefix_ + "std_bias");
    stdScale_ = w.get(prefix_ + "std_scale");
  }
  // MLX's CPU products in half precision run scalar loops, tens of times slower than float32
  // ones, which go through BLAS: on the CPU the tower computes in float32, its weights widened
  // once here.
  if (mx::default_device() == mx::Device::cpu) {
    std::vector<mx::array> widened;
    auto widen = [&](Linear& l) {
      l.promoteTo(mx::float32);
      l.collect(widened);
    };
    auto widenArray = [&](mx::array& a) {
      a = promoted(a, mx::float32);
      widened.push_back(a);
    };
    widen(inputProjection_);
    widen(projection_);
    widenArray(positionTable_);
    for (auto* a : {&stdBias_, &stdScale_}) {
      if (*a) widenArray(**a);
    }
    for (auto& l : layers_) {
      for (auto* c : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down}) {
        widen(c->linear);
        // The bounds too: a lazy array stays tied to the loading thread's stream.
        for (auto* bound : {&c->inMin, &c->inMax, &c->outMin, &c->outMax}) {
          if (*bound) widened.push_back(**bound);
        }
      }
      for (auto* a : {&l.qNorm, &l.kNorm, &l.inputNorm, &l.postAttentionNorm, &l.preFeedforwardNorm,
                      &l.postFeedforwardNorm}) {
        widenArray(*a);
      }
    }
    try {
      mx::eval(widened);
      for (auto& l : layers_) {
        for (auto* c : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down}) c->readBounds();
      }
    } catch (const std::exception& e) {
      throw LmError("Cannot read the vision weights in " + w.origin() + ": " + e.what());
    }
  }
}

mx::array Gemma4VisionEncoder::rotate(const mx::array& x, const mx::array& cos, const mx::array& sin) const {
  // x [B, N, heads, D]; each half of the head (columns, then rows) rotates on its own.
  const int D = x.shape(3);
  const int part = 2 * (D / 4);
  const int half = part / 2;
  std::vector<mx::array> out;
  for (int d = 0; d < 2; ++d) {
    auto xp = mx::slice(x, {0, 0, 0, d * part}, {x.shape(0), x.shape(1), x.shape(2), (d + 1) * part});
    auto x1 = mx::slice(xp, {0, 0, 0, 0}, {xp.shape(0), xp.shape(1), xp.shape(2), half});
    auto x2 = mx::slice(xp, {0, 0, 0, half}, {xp.shape(0), xp.shape(1), xp.shape(2), part});
    auto rotated = mx::concatenate({mx::negative(x2), x1}, -1);
    auto c = mx::slice(cos, {d, 0, 0, 0}, {d + 1, cos.shape(1), 1, part});
    auto s = mx::slice(sin, {d, 0, 0, 0}, {d + 1, sin.shape(1), 1, part});
    out.push_back(xp * c + rotated * s);
  }
  if (2 * part < D) {
    out.push_back(mx::slice(x, {0, 0, 0, 2 * part}, {x.shape(0), x.shape(1), x.shape(2), D}));
  }
  return mx::concatenate(out, -1);
}

mx::array Gemma4VisionEncoder::encode(const mx::array& pixels) const {
  if (pixels.ndim() != 4 || pixels.shape(1) != 3) throw LmError("vision input must be [batch, 3, height, width]");
  const int B = pixels.shape(0);
  const int p = config_.patchSize;
  const int k = config_.poolingKernelSize;
  const int pH = pixels.shape(2) / p;
  const int pW = pixels.shape(3) / p;
  if (pH * p != pixels.shape(2) || pW * p != pixels.shape(3) || pH % k != 0 || pW % k != 0) {
    throw LmError("the picture size is not a whole number of pooling blocks");
  }
  if (pH > config_.positionEmbeddingSize || pW > config_.positionEmbeddingSize) {
    throw LmError("the picture has more patches per side than the vision tower has positions");
  }
  const int N = pH * pW;
  const int W = config_.hiddenSize;

  // Patches [B, N, p*p*3] in (row, column, channel) order within each patch.
  auto patches = mx::reshape(pixels, {B, 3, pH, p, pW, p});
  patches = mx::transpose(patches, {0, 2, 4, 3, 5, 1});
  patches = mx::reshape(patches, {B, N, 3 * p * p});
  patches = (patches - mx::array(0.5f)) * mx::array(2.f);
  const auto dtype = positionTable_.dtype();
  auto h = project(inputProjection_, mx::astype(patches, dtype));

  std::vector<int> xs(N), ys(N);
  for (int i = 0; i < N; ++i) {
    xs[i] = i % pW;
    ys[i] = i / pW;
  }
  const mx::array colIds(xs.data(), {N}, mx::int32);
  const mx::array rowIds(ys.data(), {N}, mx::int32);
  auto table = positionTable_;
  auto columns = mx::take(mx::squeeze(mx::slice(table, {0, 0, 0}, {1, table.shape(1), W}), 0), colIds, 0);
  auto rows = mx::take(mx::squeeze(mx::slice(table, {1, 0, 0}, {2, table.shape(1), W}), 0), rowIds, 0);
  h = h + mx::expand_dims(columns + rows, 0);

  // Rotary tables [2 (column, row), N, 1, part].
  const int D = config_.headDim;
  const int part = 2 * (D / 4);
  const int half = part / 2;
  std::vector<float> scales(half);
  for (int i = 0; i < half; ++i) {
    scales[i] = std::pow(config_.ropeTheta, (2.f / static_cast<float>(part)) * static_cast<float>(i));
  }
  const mx::array timescale(scales.data(), {1, half}, mx::float32);
  std::vector<mx::array> angles;
  for (const auto* ids : {&colIds, &rowIds}) {
    auto a = mx::expand_dims(mx::astype(*ids, mx::float32), 1) / timescale;
    a = mx::concatenate({a, a}, -1);
    angles.push_back(mx::expand_dims(a, 1));
  }
  auto angle = mx::stack(angles, 0);
  auto cos = mx::astype(mx::cos(angle), h.dtype());
  auto sin = mx::astype(mx::sin(angle), h.dtype());

  const float eps = config_.rmsNormEps;
  // Normed and turned in one pass where the kernel serves the arrays.
  auto normRotate = [&](const mx::array& x, const mx::array& weight) {
    if (kernels::servesNormRotate(x, weight, cos, sin)) return kernels::normRotate(x, weight, eps, cos, sin);
    return rotate(mx::fast::rms_norm(x, weight, eps), cos, sin);
  };
  for (const auto& layer : layers_) {
    auto x = rmsNorm(h, layer.inputNorm, eps);
    auto q = mx::reshape(layer.q(x), {B, N, config_.heads, D});
    auto kk = mx::reshape(layer.k(x), {B, N, config_.kvHeads, D});
    auto v = mx::reshape(layer.v(x), {B, N, config_.kvHeads, D});
    q = normRotate(q, layer.qNorm);
    kk = normRotate(kk, layer.kNorm);
    v = rmsNorm(v, std::nullopt, eps);
    q = mx::transpose(q, {0, 2, 1, 3});
    kk = mx::transpose(kk, {0, 2, 1, 3});
    v = mx::transpose(v, {0, 2, 1, 3});
    // The kernels read the transposed views in place and write [B, N, heads, D] for o.
    auto a = kernels::servesBlasAttention(q, kk, v)                 ? kernels::blasAttention(q, kk, v, 1.f)
             : kernels::servesAttention(q, kk, v, "", std::nullopt) ? kernels::attendPositionsFirst(q, kk, v, 1.f)
                                                                    : mx::transpose(attend(q, kk, v, 1.f, AttentionMask{}), {0, 2, 1, 3});
    a = mx::reshape(a, {B, N, config_.heads * D});
    h = rmsNorm(layer.o(a), layer.postAttentionNorm, eps, h);
    x = rmsNorm(h, layer.preFeedforwardNorm, eps);
    x = layer.down(gatedGelu(layer.gate, layer.up, x));
    h = rmsNorm(x, layer.postFeedforwardNorm, eps, h);
  }

  // Average over kernel x kernel blocks, in row-major block order.
  const auto activations = h.dtype();
  auto blocks = mx::reshape(mx::astype(h, mx::float32), {B, pH / k, k, pW / k, k, W});
  auto pooled = mx::mean(blocks, std::vector<int>{2, 4});
  pooled = mx::astype(mx::reshape(pooled, {B, (pH / k) * (pW / k), W}), activations);
  pooled = pooled * scalarLike(std::sqrt(static_cast<float>(W)), pooled);
  if (stdBias_) pooled = (pooled - *stdBias_) * *stdScale_;
  pooled = rmsNorm(pooled, std::nullopt, eps);
  return project(projection_, pooled);
}

mx::array Gemma4VisionEncoder::encode(const std::vector<const ProcessedImage*>& images) const {
  if (images.empty()) throw LmError("no pictures to encode");
  // Pictures of one size share a batch; the result keeps the given order.
  std::map<std::pair<int, int>, std::vector<size_t>> groups;
  for (size_t i = 0; i < images.size(); ++i) groups[{images[i]->height, images[i]->width}].push_back(i);
  std::vector<std::optional<mx::array>> parts(images.size());
  for (const auto& [size, members] : groups) {
    std::vector<mx::array> pixels;
    for (size_t i : members) {
      const auto* img = images[i];
      pixels.push_back(mx::array(img->pixels.data(), {3, img->height, img->width}, mx::float32));
    }
    auto features = encode(mx::stack(pixels, 0));
    for (size_t j = 0; j < members.size(); ++j) {
      parts[members[j]] = mx::squeeze(mx::slice(features, {static_cast<int>(j), 0, 0},
                                                {static_cast<int>(j) + 1, features.shape(1), features.shape(2)}),
                                      0);
    }
  }
  std::vector<mx::array> ordered;
  for (auto& part : parts) ordered.push_back(*part);
  return mx::concatenate(ordered, 0);
}

}  // namespace vantorel::lm
