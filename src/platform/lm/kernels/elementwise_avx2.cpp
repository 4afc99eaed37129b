// The AVX2 row kernels: eight lanes at a time, the tail through the same vector code on a
// padded copy, so every element takes the same operations. Products and sums stay separate
// (no fused multiply-add) so that each element rounds as MLX's composed operations do.
#include "platform/lm/kernels/elementwise_isa.h"

#include <immintrin.h>

namespace vantorel::lm::kernels::detail {
namespace {

// Two eight-lane accumulators take alternate blocks, then one leftover block of eight goes to the
// first, and the rest is added one by one: 27 floats make one step of 16, one of 8 and three
// scalar adds. A count of 0 gives 0.
float sumOfSquares(const float* x, std::size_t count) {
  __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256 u = _mm256_loadu_ps(x + i), v = _mm256_loadu_ps(x + i + 8);
    a = _mm256_add_ps(a, _mm256_mul_ps(u, u));
    b = _mm256_add_ps(b, _mm256_mul_ps(v, v));
  }
  if (i + 8 <= count) {
    const __m256 u = _mm256_loadu_ps(x + i);
    a = _mm256_add_ps(a, _mm256_mul_ps(u, u));
    i += 8;
  }
  a = _mm256_add_ps(a, b);
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, a);
  // Float addition is not associative, so this grouping is part of the result: regrouping the
  // lanes can change the last bits of the sum.
  float s = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
  for (; i < count; ++i) s += x[i] * x[i];
  return s;
}

// The flags are compile-time, so a null weight or residual is never loaded. Scale is applied
// before weight, and swapping them could round differently.
template <bool Weight, bool Residual>
inline __m256 scaled8(const float* x, __m256 scale, const float* weight, const float* residual, std::size_t i) {
  __m256 v = _mm256_mul_ps(_mm256_loadu_ps(x + i), scale);
  if constexpr (Weight) v = _mm256_mul_ps(v, _mm256_loadu_ps(weight + i));
  if constexpr (Residual) v = _mm256_add_ps(_mm256_loadu_ps(residual + i), v);
  return v;
}

template <bool Weight, bool Residual>
void scaleLoop(const float* x, float scale, const float* weight, const float* residual, std::size_t count,
               float* out) {
  const __m256 s = _mm256_set1_ps(scale);
  std::size_t i = 0;
  // Each block is loaded in full before it is stored, so out may be exactly x or residual, but not
  // a shifted overlap of them.
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, scaled8<Weight, Residual>(x, s, weight, residual, i));
  // With count 11, i is 8 here: three values go into zeroed buffers, since a full load would read
  // past the row's end. Only those three results are copied back.
  if (i < count) {
    alignas(32) float xs[8] = {}, ws[8] = {}, rs[8] = {}, o[8];
    for (std::size_t j = 0; i + j < count; ++j) {
      xs[j] = x[i + j];
      if (Weight) ws[j] = weight[i + j];
      if (Residual) rs[j] = residual[i + j];
    }
    _mm256_store_ps(o, scaled8<Weight, Residual>(xs, s, ws, rs, 0));
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = o[j];
  }
}

// The null checks happen once per row and pick one of four loops. Adding a zero residual instead
// of skipping the sum would turn -0 into +0.
void scaleRow(const float* x, float scale, const float* weight, const float* residual, std::size_t count,
              float* out) {
  if (weight) {
    residual ? scaleLoop<true, true>(x, scale, weight, residual, count, out)
             : scaleLoop<true, false>(x, scale, weight, residual, count, out);
  } else {
    residual ? scaleLoop<false, true>(x, scale, weight, residual, count, out)
             : scaleLoop<false, false>(x, scale, weight, residual, count, out);
  }
}

// max_ps and min_ps return their second operand when either is NaN: with the bound first, a
// NaN x comes through both.
inline __m256 clip8(__m256 x, __m256 lo, __m256 hi) { return _mm256_min_ps(hi, _mm256_max_ps(lo, x)); }

// The upper bound is applied last, so it wins when lo exceeds hi: x 2, lo 3, hi 1 gives 1. A NaN
// bound has no effect in this loop, as the comparison then yields x.
void clip(const float* x, float lo, float hi, std::size_t count, float* out) {
  const __m256 l = _mm256_set1_ps(lo), h = _mm256_set1_ps(hi);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int k = 0; k < 32; k += 8) _mm256_storeu_ps(out + i + k, clip8(_mm256_loadu_ps(x + i + k), l, h));
  }
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, clip8(_mm256_loadu_ps(x + i), l, h));
  if (i < count) {
    alignas(32) float xs[8] = {}, o[8];
    for (std::size_t j = 0; i + j < count; ++j) xs[j] = x[i + j];
    _mm256_store_ps(o, clip8(_mm256_load_ps(xs), l, h));
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = o[j];
  }
}

// o = a * c + b * s, as two products and a sum.
inline void turn8(const float* a, const float* b, const float* c, const float* s, float* o, __m256 sign) {
  // Flipping the sign bit of b turns the sum into a difference; an all-zero mask leaves b as it
  // is.
  const __m256 bs = _mm256_xor_ps(_mm256_loadu_ps(b), sign);
  _mm256_storeu_ps(o, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(c)),
                                    _mm256_mul_ps(bs, _mm256_loadu_ps(s))));
}

// Within each axis, column i pairs with column i + half. For part 4, out[0] = x[0] * c[0] - x[2] *
// s[0] and out[2] = x[2] * c[2] + x[0] * s[2]. Both outputs need both inputs, so out must not
// overlap x, and part must be even for every column to be written.
void rotate(const float* x, const RotaryRow& r, int dims, float* out) {
  const int half = r.part / 2;
  const __m256 negate = _mm256_set1_ps(-0.0f), keep = _mm256_setzero_ps();
  for (int d = 0; d < 2; ++d) {
    const float* xp = x + d * r.part;
    const float* c = d == 0 ? r.cos0 : r.cos1;
    const float* s = d == 0 ? r.sin0 : r.sin1;
    float* o = out + d * r.part;
    int i = 0;
    for (; i + 8 <= half; i += 8) {
      turn8(xp + i, xp + i + half, c + i, s + i, o + i, negate);
      turn8(xp + half + i, xp + i, c + half + i, s + half + i, o + half + i, keep);
    }
    for (; i < half; ++i) {
      o[i] = xp[i] * c[i] + -xp[i + half] * s[i];
      o[half + i] = xp[half + i] * c[half + i] + xp[i] * s[half + i];
    }
  }
  for (int i = 2 * r.part; i < dims; ++i) out[i] = x[i];
}

}  // namespace

// The initializers are positional and must follow the field order of ElementwiseIsa. Nothing here
// checks the processor, so the caller must know it supports these instructions before using the
// table.
const ElementwiseIsa& avx2Elementwise() {
  static const ElementwiseIsa isa{"avx2", sumOfSquares, scaleRow, clip, rotate, softcapAvx2};
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
