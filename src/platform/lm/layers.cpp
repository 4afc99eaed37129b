#include "platform/lm/layers.h"

#include "platform/lm/kernels/attention.h"
#include "platform/lm/kernels/elementwise.h"
#include "platform/lm/kernels/gated_activation.h"
#include "platform/lm/kernels/quantized_linear.h"
#include "platform/lm/kernels/rope.h"
#include "platform/lm/lm_error.h"

#include <mlx/device.h>
#include <mlx/fast.h>
#include <mlx/ops.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mx = mlx::core;

namespace vantorel::lm {

Linear Linear::load(const WeightStore& weights, const std::string& prefix,
                    const std::optional<QuantizationConfig>& quantization) {
  Linear layer(weights.get(prefix + ".weight"));
  if (const auto* b = weights.find(prefix + ".bias")) layer.bias_ = *b;
  const auto* scales = weights.find(prefix + ".scales");
  if (!scales) {
    if (layer.weight_.dtype() == mx::uint32) {
      throw LmError("The weights in " + weights.origin() + " lack \"" + prefix + ".scales\"");
    }
    return layer;
  }
  std::optional<QuantizationSpec> spec;
  if (quantization) spec = quantization->forLayer(prefix);
  if (!spec) {
    throw LmError("\"" + prefix + "\" is quantized but config.json has no quantization for it");
  }
  layer.scales_ = *scales;
  if (const auto* biases = weights.find(prefix + ".biases")) layer.biases_ = *biases;
  if (spec->mode == "affine" && !layer.biases_) {
    throw LmError("The weights in " + weights.origin() + " lack \"" + prefix + ".biases\"");
  }
  const auto& w = layer.weight_;
  if (w.dtype() != mx::uint32 || w.ndim() != 2 || scales->ndim() != 2 ||
      static_cast<long long>(w.shape(1)) * 32 !=
          static_cast<long long>(scales->shape(1)) * spec->groupSize * spec->bits) {
    throw LmError("\"" + prefix + "\" does not match its quantization (" +
                  std::to_string(spec->bits) + " bits, group size " +
                  std::to_string(spec->groupSize) + ", mode " + spec->mode + ")");
  }
  layer.spec_ = spec;
  return layer;
}

mx::array Linear::operator()(const mx::array& x) const {
  mx::array y = !spec_ ? mx::matmul(x, mx::transpose(weight_))
                : kernels::servesQuantizedLinear(spec_->mode, spec_->bits, spec_->groupSize)
                    ? kernels::quantizedLinear(x, weight_, *scales_, biases_, spec_->groupSize,
                                               spec_->bits, spec_->mode)
                    : mx::quantized_matmul(x, weight_, *scales_, biases_, /*transpose=*/true,
                                           spec_->groupSize, spec_->bits, spec_->mode);
  if (bias_) y = y + *bias_;
  return y;
}

std::vector<kernels::QuantizedWeights> Linear::onKernelsTogether(std::initializer_list<const Linear*> layers) {
  const Linear& first = **layers.begin();
  const auto together = [&](const Linear* l) {
    return l->spec_ && first.spec_ && l->spec_->mode == first.spec_->mode && l->spec_->bits == first.spec_->bits &&
           l->spec_->groupSize == first.spec_->groupSize && !l->bias_ &&
           l->scales_->dtype() == first.scales_->dtype();
  };
  std::vector<kernels::QuantizedWeights> weights;
  if (!std::all_of(layers.begin(), layers.end(), together) ||
      !kernels::servesQuantizedLinear(first.spec_->mode, first.spec_->bits, first.spec_->groupSize)) {
    return weights;
  }
  for (const Linear* l : layers) weights.push_back({&l->weight_, &*l->scales_, l->biases_ ? &*l->biases_ : nullptr});
  return weights;
}

std::vector<mx::array> Linear::each(std::initializer_list<const Linear*> layers, const mx::array& x) {
  const Linear& first = **layers.begin();
  if (layers.size() > 1) {
    if (const auto weights = onKernelsTogether(layers); !weights.empty()) {
      return kernels::quantizedLinears(x, weights, first.spec_->groupSize, first.spec_->bits, first.spec_->mode);
    }
  }
  std::vector<mx::array> out;
  for (const Linear* l : layers) out.push_back((*l)(x));
  return out;
}

std::vector<mx::array> Linear::each(std::initializer_list<const Linear*> layers, const mx::array& x,
                                    const Around& around) {
  const Linear& first = **layers.begin();
  kernels::LinearFusion fusion;
  fusion.up = around.up ? &*around.up : nullptr;
  fusion.gate = around.gate;
  fusion.inputNorm = around.inputNorm ? &*around.inputNorm : nullptr;
  fusion.inputEps = around.inputEps;
  fusion.residual = around.residual ? &*around.residual : nullptr;
  fusion.outputNorm = around.outputNorm ? &*around.outputNorm : nullptr;
  fusion.outputEps = around.outputEps;
  fusion.scale = around.scale ? &*around.scale : nullptr;
  if (kernels::servesFusion(x, first.outputSize(), layers.size(), fusion) &&
      (!around.up || kernels::servesGatedActivation(x, *around.up)) &&
      (!around.inputNorm || kernels::servesRmsNorm(x, around.inputNorm))) {
    if (const auto weights = onKernelsTogether(layers); !weights.empty()) {
      return kernels::quantizedLinears(x, weights, first.spec_->groupSize, first.spec_->bits, first.spec_->mode, fusion);
    }
  }
  auto in = x;
  if (around.up) in = around.gate == kernels::Gate::silu ? gatedSilu(in, *around.up) : gatedGelu(in, *around.up);
  if (around.inputNorm) in = rmsNorm(in, around.inputNorm, around.inputEps);
  auto out = each(layers, in);
  if (around.residual) {
    out[0] = around.outputNorm ? rmsNorm(out[0], around.outputNorm, around.outputEps, around.residual)
                               : *around.residual + out[0];
  }
  if (around.scale) out[0] = out[0] * *around.scale;
  return out;
}

void Linear::collect(std::vector<mx::array>& out) const {
  out.push_back(weight_);
  for (const auto* a : {&scales_, &biases_, &bias_}) {
    if (*a) out.push_back(**a);
  }
}

void Linear::promoteTo(mx::Dtype dtype) {
  if (!spec_) weight_ = promoted(weight_, dtype);
  // The runtime's kernels read bfloat16 scales and biases as they are (each widens exactly to
  // the same float32), and a decoding token then reads 36 bytes a group of 64 weights, not 40.
  const bool keepScales = spec_ && scales_->dtype() == mx::bfloat16 &&
                          kernels::servesQuantizedLinear(spec_->mode, spec_->bits, spec_->groupSize);
  for (auto* a : {&scales_, &biases_}) {
    if (*a && !keepScales) **a = promoted(**a, dtype);
  }
  if (bias_) *bias_ = promoted(*bias_, dtype);
  activation_ = dtype;
}

std::optional<mx::Dtype> activationDtypeFor(const ModelConfiguration& configuration) {
  if (!configuration.quantization) return std::nullopt;
  if (mx::default_device() != mx::Device::cpu) return std::nullopt;
  return mx::float32;
}

mx::array promoted(const mx::array& a, std::optional<mx::Dtype> dtype) {
  if (!dtype || (a.dtype() != mx::bfloat16 && a.dtype() != mx::float16)) return a;
  return mx::astype(a, *dtype);
}

int Linear::outputSize() const { return weight_.shape(0); }

mx::array Linear::dequantizedWeight() const {
  if (!spec_) return weight_;
  // Scales kept in bfloat16 for the kernels dequantize in the activations' dtype all the same.
  std::optional<mx::array> biases;
  if (biases_) biases = promoted(*biases_, activation_);
  return mx::dequantize(weight_, promoted(*scales_, activation_), biases, spec_->groupSize, spec_->bits,
                        spec_->mode, std::nullopt,
                        scales_->dtype() == mx::uint8 ? std::optional(mx::float32) : std::nullopt);
}

Embedding Embedding::load(const WeightStore& weights, const std::string& prefix,
                          const std::optional<QuantizationConfig>& quantization) {
  return Embedding(Linear::load(weights, prefix, quantization));
}

mx::array Embedding::operator()(const mx::array& ids) const {
  const auto& t = table_;
  if (!t.spec_) return mx::take(t.weight_, ids, 0);
  auto w = mx::take(t.weight_, ids, 0);
  // Only the rows looked up are widened where the table keeps bfloat16 scales for its kernels.
  auto s = promoted(mx::take(*t.scales_, ids, 0), t.activation_);
  std::optional<mx::array> b;
  if (t.biases_) b = promoted(mx::take(*t.biases_, ids, 0), t.activation_);
  return mx::dequantize(w, s, b, t.spec_->groupSize, t.spec_->bits, t.spec_->mode, std::nullopt,
                        s.dtype() == mx::uint8 ? std::optional(dtype()) : std::nullopt);
}

mx::Dtype Embedding::dtype() const {
  if (table_.activation_) return *table_.activation_;
  if (!table_.spec_) return table_.weight_.dtype();
  // mx modes keep 8-bit exponent scales; their activations run in bfloat16.
  return table_.scales_->dtype() == mx::uint8 ? mx::bfloat16 : table_.scales_->dtype();
}

mx::array rmsNorm(const mx::array& x, const std::optional<mx::array>& weight, float eps,
                  const std::optional<mx::array>& residual) {
  if (kernels::servesRmsNorm(x, weight, residual)) return kernels::rmsNorm(x, weight, eps, residual);
  auto normed = mx::fast::rms_norm(x, weight, eps);
  return residual ? *residual + normed : normed;
}

mx::array attend(const mx::array& queries, const mx::array& keys, const mx::array& values,
                 float scale, const AttentionMask& mask) {
  if (kernels::servesAttention(queries, keys, values, mask.mode, mask.array)) {
    return kernels::attend(queries, keys, values, scale, mask.mode, mask.array);
  }
  return mx::fast::scaled_dot_product_attention(queries, keys, values, scale, mask.mode,
                                                mask.array);
}

mx::array normedHeads(const mx::array& x, int heads, const std::optional<mx::array>& weight, float eps) {
  if (kernels::servesNormedHeads(x, heads, weight, 0, std::nullopt)) {
    return kernels::normedHeads(x, heads, weight, eps, 0, false, 0.f, 1.f, 0, std::nullopt);
  }
  const auto h = mx::reshape(x, {x.shape(0), x.shape(1), heads, x.shape(2) / heads});
  return mx::transpose(rmsNorm(h, weight, eps), {0, 2, 1, 3});
}

mx::array attendAsRows(const mx::array& queries, const mx::array& keys, const mx::array& values, float scale,
                       const AttentionMask& mask) {
  if (kernels::servesAttention(queries, keys, values, mask.mode, mask.array)) {
    return kernels::attendAsRows(queries, keys, values, scale, mask.mode, mask.array);
  }
  const auto a = mx::fast::scaled_dot_product_attention(queries, keys, values, scale, mask.mode, mask.array);
  return mx::reshape(mx::transpose(a, {0, 2, 1, 3}), {queries.shape(0), queries.shape(2), -1});
}

mx::array geluApprox(const mx::array& x) {
  const float c = std::sqrt(2.f / static_cast<float>(M_PI));
  auto inner = scalarLike(c, x) * (x + scalarLike(0.044715f, x) * x * x * x);
  return scalarLike(0.5f, x) * x * (scalarLike(1.f, x) + mx::tanh(inner));
}

mx::array gatedGelu(const mx::array& gate, const mx::array& up) {
  if (kernels::servesGatedActivation(gate, up)) return kernels::gatedActivation(kernels::Gate::geluTanh, gate, up);
  return geluApprox(gate) * up;
}

mx::array gatedSilu(const mx::array& gate, const mx::array& up) {
  if (kernels::servesGatedActivation(gate, up)) return kernels::gatedActivation(kernels::Gate::silu, gate, up);
  return gate * mx::sigmoid(gate) * up;
}

mx::array Rope::operator()(const mx::array& x, int offset) const {
  if (kernels::servesRope(x, dims, freqs)) return kernels::rope(x, dims, traditional, base, scale, offset, freqs);
  if (freqs) return mx::fast::rope(x, dims, traditional, std::nullopt, scale, offset, freqs);
  return mx::fast::rope(x, dims, traditional, base, scale, offset);
}

mx::array Rope::normedHeads(const mx::array& x, int heads, const mx::array& weight, float eps, int offset) const {
  if (kernels::servesNormedHeads(x, heads, weight, dims, freqs)) {
    return kernels::normedHeads(x, heads, weight, eps, dims, traditional, base, scale, offset, freqs);
  }
  return (*this)(lm::normedHeads(x, heads, weight, eps), offset);
}

Rope Rope::proportional(int dims, int rotatedDims, float base, float factor) {
  std::vector<float> f;
  for (int i = 0; i < rotatedDims; i += 2) {
    f.push_back(factor * std::pow(base, static_cast<float>(i) / static_cast<float>(dims)));
  }
  for (int i = 0; i < (dims - rotatedDims) / 2; ++i) {
    f.push_back(std::numeric_limits<float>::infinity());
  }
  Rope rope;
  rope.dims = dims;
  rope.freqs = mx::array(f.data(), {static_cast<int>(f.size())}, mx::float32);
  return rope;
}

Rope Rope::fromParameters(int dims, const ConfigJson& parameters, float defaultBase) {
  const std::string type = parameters.optionalString("rope_type")
                               .value_or(parameters.optionalString("type").value_or("default"));
  const float base = static_cast<float>(parameters.doubleOr("rope_theta", defaultBase));
  if (type == "default" || type == "linear") {
    Rope rope;
    rope.dims = dims;
    rope.base = base;
    if (type == "linear") rope.scale = 1.f / static_cast<float>(parameters.requireDouble("factor"));
    return rope;
  }
  if (type == "proportional") {
    const double partial = parameters.doubleOr("partial_rotary_factor", 1.0);
    return proportional(dims, static_cast<int>(dims * partial), base,
                        static_cast<float>(parameters.doubleOr("factor", 1.0)));
  }
  throw LmError(parameters.source() + ": rope type \"" + type + "\" is not supported");
}

}  // namespace vantorel::lm
