#pragma once

// The instruction-set-specific loops of the row kernels (RMS norm, clip, the vision tower's
// rotary step, the logits' soft cap). Like qmm_isa.h, free of the standard library: the variants are compiled for
// their own instruction sets.
#include <cstddef>

namespace vantorel::lm::kernels::detail {

// One row of the vision tower's two-axis rotary step: the head's first `part` columns turn by
// the column angles, the next `part` by the row angles, the rest stays.
struct RotaryRow {
  const float* cos0;  // [part] of the first half, then of the second
  const float* sin0;
  const float* cos1;
  const float* sin1;
  int part = 0;
};

struct ElementwiseIsa {
  const char* name;
  // The sum of x[i]^2 over [0, count), in float32.
  float (*sumOfSquares)(const float* x, std::size_t count);
  // out[i] = (residual ? residual[i] : 0) + (x[i] * scale) * (weight ? weight[i] : 1);
  // without a residual the sum is not taken at all.
  void (*scaleRow)(const float* x, float scale, const float* weight, const float* residual, std::size_t count,
                   float* out);
  // out[i] = min(max(x[i], lo), hi) with MLX's NaN rule: a NaN x stays NaN.
  void (*clip)(const float* x, float lo, float hi, std::size_t count, float* out);
  // out = x rotated as `rotary` says; x and out of `dims` floats, not overlapping.
  void (*rotate)(const float* x, const RotaryRow& rotary, int dims, float* out);
  // out[i] = tanh(x[i] / cap) * cap.
  void (*softcap)(const float* x, float cap, std::size_t count, float* out);
};

const ElementwiseIsa& portableElementwise();
#if defined(__x86_64__)
const ElementwiseIsa& avx2Elementwise();
// The AVX2 and FMA soft cap, in a translation unit of its own.
void softcapAvx2(const float* x, float cap, std::size_t count, float* out);
#endif

}  // namespace vantorel::lm::kernels::detail
