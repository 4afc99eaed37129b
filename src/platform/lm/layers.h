#pragma once

#include "platform/lm/kv_cache.h"
#include "platform/lm/model_config.h"
#include "platform/lm/weight_store.h"

#include "platform/lm/kernels/quantized_linear.h"

#include <mlx/array.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::lm {

// A linear map y = x W^T (+ b), dense or quantized. Quantized layers hold the packed uint32
// weight with its scales (and biases for the affine mode) as the MLX checkpoints store them.
class Linear {
 public:
  // Loads `<prefix>.weight` (and `.scales`, `.biases`, `.bias` when present). A layer is
  // quantized exactly when its scales are present; its spec then comes from `quantization`.
  static Linear load(const WeightStore& weights, const std::string& prefix,
                     const std::optional<QuantizationConfig>& quantization);

  mlx::core::array operator()(const mlx::core::array& x) const;
  // Each layer of `layers` over the same x, their outputs in order: one operation for all where
  // they are quantized alike on the runtime's kernels (a decoding step hands the pool one job),
  // else one each. Each output is what the layer gives alone.
  static std::vector<mlx::core::array> each(std::initializer_list<const Linear*> layers, const mlx::core::array& x);
  // The operations on either side of the products: the input is gate(x) * up where `up` is set,
  // then its RMS norm where `inputNorm` is; the single output gets `residual` added, after its
  // RMS norm where `outputNorm` is set, and is multiplied by `scale` (one value) where that is.
  // Where the runtime's kernels serve the layers, one operation runs them all (the same bits,
  // fewer hand-offs a decoding token); else each in turn.
  struct Around {
    std::optional<mlx::core::array> up = std::nullopt;
    kernels::Gate gate = kernels::Gate::silu;
    std::optional<mlx::core::array> inputNorm = std::nullopt;
    float inputEps = 0;
    std::optional<mlx::core::array> residual = std::nullopt;
    std::optional<mlx::core::array> outputNorm = std::nullopt;
    float outputEps = 0;
    std::optional<mlx::core::array> scale = std::nullopt;
  };
  static std::vector<mlx::core::array> each(std::initializer_list<const Linear*> layers, const mlx::core::array& x,
                                            const Around& around);
  // Output features.
  int outputSize() const;
  bool quantized() const { return spec_.has_value(); }
  bool hasBias() const { return bias_.has_value(); }
  const std::optional<QuantizationSpec>& spec() const { return spec_; }
  // The weight in full precision (dequantized when needed); `dtype` of the activations.
  mlx::core::array dequantizedWeight() const;
  // Appends the layer's arrays (to evaluate them once at load).
  void collect(std::vector<mlx::core::array>& out) const;
  // Converts the floating-point arrays (all but the packed weight) to `dtype`; activations
  // then run in it.
  void promoteTo(mlx::core::Dtype dtype);

 private:
  friend class Embedding;
  // The layers' arrays for one operation of the runtime's kernels, where all are quantized
  // alike (and without a bias) in a layout the kernels serve; else none.
  static std::vector<kernels::QuantizedWeights> onKernelsTogether(std::initializer_list<const Linear*> layers);
  Linear(mlx::core::array weight) : weight_(std::move(weight)) {}
  mlx::core::array weight_;
  std::optional<mlx::core::array> scales_, biases_, bias_;
  std::optional<QuantizationSpec> spec_;
  std::optional<mlx::core::Dtype> activation_;  // set by promoteTo
};

// A token embedding table, dense or quantized, usable as the tied output head too.
class Embedding {
 public:
  static Embedding load(const WeightStore& weights, const std::string& prefix,
                        const std::optional<QuantizationConfig>& quantization);

  // ids [..] int32 -> [.., dims]
  mlx::core::array operator()(const mlx::core::array& ids) const;
  // x [.., dims] -> [.., rows]: the table as a linear map (tied output head).
  mlx::core::array asLinear(const mlx::core::array& x) const { return table_(x); }
  // The dtype activations take from this table.
  mlx::core::Dtype dtype() const;
  void collect(std::vector<mlx::core::array>& out) const { table_.collect(out); }
  void promoteTo(mlx::core::Dtype dtype) { table_.promoteTo(dtype); }

 private:
  explicit Embedding(Linear table) : table_(std::move(table)) {}
  Linear table_;
};

// mlx::core::fast::rms_norm(x, weight, eps) over the last axis, plus `residual` when given
// (`residual` + the norm): one pass on the runtime's threads where its kernel serves the arrays.
mlx::core::array rmsNorm(const mlx::core::array& x, const std::optional<mlx::core::array>& weight, float eps,
                         const std::optional<mlx::core::array>& residual = std::nullopt);

// Scaled dot-product attention of queries [B, H, L, D] over keys and values [B, Hkv, K, D].
mlx::core::array attend(const mlx::core::array& queries, const mlx::core::array& keys,
                        const mlx::core::array& values, float scale, const AttentionMask& mask);
// A projection's rows x [B, L, heads * head dim] as heads [B, heads, L, head dim], each head's
// row RMS-normed (by `weight` where given), without rotation: one operation where the kernels
// serve.
mlx::core::array normedHeads(const mlx::core::array& x, int heads, const std::optional<mlx::core::array>& weight,
                             float eps);

// The same, its result as rows [B, L, H * D] for the output projection.
mlx::core::array attendAsRows(const mlx::core::array& queries, const mlx::core::array& keys,
                              const mlx::core::array& values, float scale, const AttentionMask& mask);

// The dtype a quantized checkpoint's activations should run in on this device: on the CPU the
// quantized products compute in float32 (processors without bfloat16 arithmetic gain nothing
// from half-precision activations, measured by bench/lm/qmm_bench, and MLX's own kernels are
// many times slower with them), so the scales, biases and small full-precision arrays are
// widened once at load. Nothing elsewhere.
std::optional<mlx::core::Dtype> activationDtypeFor(const ModelConfiguration& configuration);
// `a` converted to `dtype` when it is a half-precision float and `dtype` is set.
mlx::core::array promoted(const mlx::core::array& a, std::optional<mlx::core::Dtype> dtype);

// A scalar of `like`'s dtype, so that arithmetic keeps half-precision activations.
inline mlx::core::array scalarLike(float value, const mlx::core::array& like) {
  return mlx::core::array(value, like.dtype());
}

// The tanh approximation of GELU, as the Gemma feed-forward blocks use it.
mlx::core::array geluApprox(const mlx::core::array& x);
// The feed-forward gates: geluApprox(gate) * up and silu(gate) * up, fused on the CPU.
mlx::core::array gatedGelu(const mlx::core::array& gate, const mlx::core::array& up);
mlx::core::array gatedSilu(const mlx::core::array& gate, const mlx::core::array& up);

// Rotary position embedding of one attention kind: plain (with a base and scale) or with
// explicit frequencies (partial rotation leaves the rest of the head untouched).
struct Rope {
  int dims = 0;
  bool traditional = false;
  float base = 10000.f;
  float scale = 1.f;
  std::optional<mlx::core::array> freqs;

  mlx::core::array operator()(const mlx::core::array& x, int offset) const;
  // A projection's rows x [B, L, heads * head dim] as rotated heads [B, heads, L, head dim], each
  // head's row RMS-normed by `weight` first: one operation where the kernels serve.
  mlx::core::array normedHeads(const mlx::core::array& x, int heads, const mlx::core::array& weight, float eps,
                               int offset) const;

  // The "proportional" kind: the first `rotatedDims` of `dims` rotate with frequencies
  // factor * base^(2i/dims); the remaining ones get infinite wavelength.
  static Rope proportional(int dims, int rotatedDims, float base, float factor);
  // Reads a rope entry ({"rope_type", "rope_theta", "factor", "partial_rotary_factor"}); fails
  // naming the source for a rope type the runtime does not know.
  static Rope fromParameters(int dims, const ConfigJson& parameters, float defaultBase);
};

}  // namespace vantorel::lm
