// The AVX-512 gates: both through x * sigmoid(v) = x / (1 + exp(-v)), with v = 2 * the tanh
// argument for gelu, since 0.5 * (1 + tanh(a)) = sigmoid(2a); the exponential is a degree-7
// polynomial (avx512_exp.h), with overflow to infinity and NaN passed through, so the limits
// agree with the composed graph's.
#include "platform/lm/kernels/gated_activation_isa.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "platform/lm/kernels/avx512_exp.h"

namespace vantorel::lm::kernels::detail {
namespace {

inline __m512 exp16(__m512 x) {
  // min/max return their second operand when either is NaN: NaN stays NaN.
  return expReduced(_mm512_max_ps(_mm512_set1_ps(-104.0f), _mm512_min_ps(_mm512_set1_ps(89.0f), x)));
}

template <int Act>
inline __m512 gated16(__m512 x, __m512 up) {
  __m512 minusV;
  if constexpr (Act == 0) {
    // -2 * sqrt(2 / pi) * (x + 0.044715 x^3)
    const __m512 x2 = _mm512_mul_ps(x, x);
    const __m512 inner = _mm512_mul_ps(x, _mm512_fmadd_ps(x2, _mm512_set1_ps(0.044715f), _mm512_set1_ps(1.0f)));
    minusV = _mm512_mul_ps(inner, _mm512_set1_ps(-1.59576912160573071f));
  } else {
    minusV = _mm512_sub_ps(_mm512_setzero_ps(), x);
  }
  const __m512 act = _mm512_div_ps(x, _mm512_add_ps(_mm512_set1_ps(1.0f), exp16(minusV)));
  return _mm512_mul_ps(act, up);
}

template <int Act>
void loop(const float* gate, const float* up, std::size_t count, float* out) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm512_storeu_ps(out + i, gated16<Act>(_mm512_loadu_ps(gate + i), _mm512_loadu_ps(up + i)));
  }
  if (i < count) {
    const __mmask16 tail = static_cast<__mmask16>((1u << (count - i)) - 1);
    _mm512_mask_storeu_ps(out + i, tail,
                          gated16<Act>(_mm512_maskz_loadu_ps(tail, gate + i), _mm512_maskz_loadu_ps(tail, up + i)));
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

const GateIsa& avx512Gate() {
  static const GateIsa isa{"avx512", run};
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
