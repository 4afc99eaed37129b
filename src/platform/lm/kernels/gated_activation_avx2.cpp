// The AVX2 gates: the AVX-512 variant's arithmetic eight lanes at a time, x * sigmoid(v) =
// x / (1 + exp(-v)) with v = 2 * the tanh argument for gelu; the tail runs through the same
// vector code on a padded copy, so every element takes the same operations.
#include "platform/lm/kernels/gated_activation_isa.h"

#include <immintrin.h>

#include "platform/lm/kernels/avx2_exp.h"

namespace vantorel::lm::kernels::detail {
namespace {

inline __m256 exp8(__m256 x) {
  // min/max return their second operand when either is NaN: NaN stays NaN.
  return expReduced8(_mm256_max_ps(_mm256_set1_ps(-104.0f), _mm256_min_ps(_mm256_set1_ps(89.0f), x)));
}

template <int Act>
inline __m256 gated8(__m256 x, __m256 up) {
  __m256 minusV;
  if constexpr (Act == 0) {
    // -2 * sqrt(2 / pi) * (x + 0.044715 x^3)
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 inner = _mm256_mul_ps(x, _mm256_fmadd_ps(x2, _mm256_set1_ps(0.044715f), _mm256_set1_ps(1.0f)));
    minusV = _mm256_mul_ps(inner, _mm256_set1_ps(-1.59576912160573071f));
  } else {
    minusV = _mm256_sub_ps(_mm256_setzero_ps(), x);
  }
  const __m256 act = _mm256_div_ps(x, _mm256_add_ps(_mm256_set1_ps(1.0f), exp8(minusV)));
  return _mm256_mul_ps(act, up);
}

template <int Act>
void loop(const float* gate, const float* up, std::size_t count, float* out) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_ps(out + i, gated8<Act>(_mm256_loadu_ps(gate + i), _mm256_loadu_ps(up + i)));
  }
  if (i < count) {
    alignas(32) float g[8] = {}, u[8] = {}, o[8];
    for (std::size_t j = 0; i + j < count; ++j) {
      g[j] = gate[i + j];
      u[j] = up[i + j];
    }
    _mm256_store_ps(o, gated8<Act>(_mm256_load_ps(g), _mm256_load_ps(u)));
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = o[j];
  }
}

void run(int act, const float* gate, const float* up, std::size_t count, float* out) {
  if (act == 0) {
    loop<0>(gate, up, count, out);
  } else {
    loop<1>(gate, up, count, out);
  }
}

}  // namespace

const GateIsa& avx2Gate() {
  static const GateIsa isa{"avx2", run};
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
