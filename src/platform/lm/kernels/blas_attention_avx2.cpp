// The AVX2 softmax step: the row's maximum, then exp(s - max) with the kernels' own exponential
// (avx2_exp.h), eight lanes at a time, the tail through the same code on a padded copy.
#include "platform/lm/kernels/blas_attention_isa.h"

#include <immintrin.h>

#include "platform/lm/kernels/avx2_exp.h"

namespace vantorel::lm::kernels::detail {
namespace {

inline __m256 exp8(__m256 x) {
  // min/max return their second operand when either is NaN: NaN stays NaN.
  return expReduced8(_mm256_max_ps(_mm256_set1_ps(-104.0f), _mm256_min_ps(_mm256_set1_ps(89.0f), x)));
}

float horizontalMax(__m256 v) {
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, v);
  float m = lanes[0];
  for (int i = 1; i < 8; ++i) m = lanes[i] > m || lanes[i] != lanes[i] ? lanes[i] : m;
  return m;
}

float horizontalSum(__m256 v) {
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, v);
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

float expShifted(float* s, std::size_t count) {
  // The maximum, NaN winning (a NaN score makes the row NaN, as MLX's softmax does).
  __m256 m8 = _mm256_set1_ps(-__builtin_inff());
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 x = _mm256_loadu_ps(s + i);
    m8 = _mm256_max_ps(m8, x);                                                 // x if either is NaN
    m8 = _mm256_blendv_ps(m8, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));          // keep a NaN x
  }
  float m = horizontalMax(m8);
  for (; i < count; ++i) m = s[i] > m || s[i] != s[i] ? s[i] : m;
  const __m256 shift = _mm256_set1_ps(m);
  __m256 sum8 = _mm256_setzero_ps();
  for (i = 0; i + 8 <= count; i += 8) {
    const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(s + i), shift));
    _mm256_storeu_ps(s + i, e);
    sum8 = _mm256_add_ps(sum8, e);
  }
  float sum = horizontalSum(sum8);
  if (i < count) {
    alignas(32) float t[8];
    for (int j = 0; j < 8; ++j) t[j] = i + j < count ? s[i + j] : m;
    _mm256_store_ps(t, exp8(_mm256_sub_ps(_mm256_load_ps(t), shift)));
    for (std::size_t j = 0; i + j < count; ++j) {
      s[i + j] = t[j];
      sum += t[j];
    }
  }
  return sum;
}

}  // namespace

const SoftmaxIsa& avx2Softmax() {
  static const SoftmaxIsa isa{"avx2", expShifted};
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
