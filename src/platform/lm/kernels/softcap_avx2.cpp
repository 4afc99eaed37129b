// The logits' soft cap with AVX2 and FMA, apart from the other row kernels, which keep
// products and sums separate to round as MLX does: its tanh is a polynomial and an exponential
// of its own whatever the rounding of each step.
#include "platform/lm/kernels/elementwise_isa.h"

#include "platform/lm/kernels/avx2_exp.h"

#include <immintrin.h>

namespace vantorel::lm::kernels::detail {
namespace {

// tanh(z): an odd Taylor polynomial below |z| = 0.4, where 1 - exp(-2|z|) would lose the
// leading digits; above, (1 - t) / (1 + t) with t = exp(-2|z|), the argument held at 88 (where
// t is below float's least normal, so the quotient is 1; min takes 88 first so a NaN z passes).
inline __m256 tanh8(__m256 z) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 a = _mm256_andnot_ps(sign, z);
  const __m256 z2 = _mm256_mul_ps(z, z);
  __m256 p = _mm256_set1_ps(21844.0f / 6081075.0f);
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(-1382.0f / 155925.0f));
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(62.0f / 2835.0f));
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(-17.0f / 315.0f));
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(2.0f / 15.0f));
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(-1.0f / 3.0f));
  const __m256 small = _mm256_fmadd_ps(_mm256_mul_ps(z, z2), p, z);
  const __m256 t = expReduced8(_mm256_xor_ps(sign, _mm256_min_ps(_mm256_set1_ps(88.0f), _mm256_add_ps(a, a))));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 large = _mm256_or_ps(_mm256_div_ps(_mm256_sub_ps(one, t), _mm256_add_ps(one, t)), _mm256_and_ps(sign, z));
  return _mm256_blendv_ps(large, small, _mm256_cmp_ps(a, _mm256_set1_ps(0.4f), _CMP_LT_OQ));
}

inline __m256 softcap8(__m256 x, __m256 cap) { return _mm256_mul_ps(tanh8(_mm256_div_ps(x, cap)), cap); }

}  // namespace

void softcapAvx2(const float* x, float cap, std::size_t count, float* out) {
  const __m256 c = _mm256_set1_ps(cap);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, softcap8(_mm256_loadu_ps(x + i), c));
  if (i < count) {
    alignas(32) float xs[8] = {}, o[8];
    for (std::size_t j = 0; i + j < count; ++j) xs[j] = x[i + j];
    _mm256_store_ps(o, softcap8(_mm256_load_ps(xs), c));
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = o[j];
  }
}


}  // namespace vantorel::lm::kernels::detail
