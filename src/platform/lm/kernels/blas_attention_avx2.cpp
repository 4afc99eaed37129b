// The AVX2 steps of blas_attention.h: the softmax row (the row's maximum, then exp(s - max) with
// the kernels' own exponential, avx2_exp.h, eight lanes at a time, the tail through the same code
// on a padded copy), and the fused pass of the AVX-512 variant in eight lanes: a tile of six
// queries' scores and outputs in registers sixteen keys or sixteen dimensions at a time (twelve
// accumulators of the sixteen registers), no score matrix through memory.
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

constexpr int R = kFusedTileRows;
constexpr int P = kFusedPanelKeys;
constexpr int B = kFusedBlockKeys;

// The maximum of `start` and `count` floats, NaN winning over every number.
float rowMax(const float* s, int count, float start) {
  __m256 m = _mm256_set1_ps(start);
  __m256 nan = _mm256_cmp_ps(m, m, _CMP_UNORD_Q);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 x = _mm256_loadu_ps(s + i);
    nan = _mm256_or_ps(nan, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
    m = _mm256_max_ps(m, x);
  }
  bool anyNan = _mm256_movemask_ps(nan) != 0;
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float r = lanes[0];
  for (int j = 1; j < 8; ++j) r = lanes[j] > r ? lanes[j] : r;
  for (; i < count; ++i) {
    anyNan = anyNan || s[i] != s[i];
    r = s[i] > r ? s[i] : r;
  }
  return anyNan ? __builtin_nanf("") : r;
}

// s[i] = exp(s[i] - shift) for i < count; returns their sum.
float expInPlace(float* s, int count, float shift) {
  const __m256 by = _mm256_set1_ps(shift);
  __m256 sum8 = _mm256_setzero_ps();
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(s + i), by));
    _mm256_storeu_ps(s + i, e);
    sum8 = _mm256_add_ps(sum8, e);
  }
  float sum = horizontalSum(sum8);
  if (i < count) {
    alignas(32) float t[8];
    for (int j = 0; j < 8; ++j) t[j] = i + j < count ? s[i + j] : shift;
    _mm256_store_ps(t, exp8(_mm256_sub_ps(_mm256_load_ps(t), by)));
    for (int j = 0; i + j < count; ++j) {
      s[i + j] = t[j];
      sum += t[j];
    }
  }
  return sum;
}

// Scores of a tile's R (pre-scaled) queries against one panel's 64 keys, sixteen keys at a time.
template <int D>
inline void scorePanel(const float* q, const float* panel, float* s) {
  for (int c = 0; c < P; c += 16) {
    __m256 acc[R][2];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    for (int d = 0; d < D; ++d) {
      const float* k = panel + d * P + c;
      const __m256 k0 = _mm256_loadu_ps(k), k1 = _mm256_loadu_ps(k + 8);
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        const __m256 x = _mm256_broadcast_ss(q + r * D + d);
        acc[r][0] = _mm256_fmadd_ps(x, k0, acc[r][0]);
        acc[r][1] = _mm256_fmadd_ps(x, k1, acc[r][1]);
      }
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      _mm256_storeu_ps(s + r * B + c, acc[r][0]);
      _mm256_storeu_ps(s + r * B + c + 8, acc[r][1]);
    }
  }
}

// o[r] = o[r] * alpha[r] + sum over the block's keys of p[r][j] * v[j], sixteen dimensions at a
// time.
template <int D>
inline void weighValues(const float* p, const float* v, std::ptrdiff_t vRow, int count, const float* alpha, float* o) {
  for (int x = 0; x < D; x += 16) {
    __m256 acc[R][2];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      const __m256 a = _mm256_set1_ps(alpha[r]);
      acc[r][0] = _mm256_mul_ps(a, _mm256_loadu_ps(o + r * D + x));
      acc[r][1] = _mm256_mul_ps(a, _mm256_loadu_ps(o + r * D + x + 8));
    }
    for (int j = 0; j < count; ++j) {
      const float* row = v + j * vRow + x;
      const __m256 w0 = _mm256_loadu_ps(row), w1 = _mm256_loadu_ps(row + 8);
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        const __m256 e = _mm256_broadcast_ss(p + r * B + j);
        acc[r][0] = _mm256_fmadd_ps(e, w0, acc[r][0]);
        acc[r][1] = _mm256_fmadd_ps(e, w1, acc[r][1]);
      }
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      _mm256_storeu_ps(o + r * D + x, acc[r][0]);
      _mm256_storeu_ps(o + r * D + x + 8, acc[r][1]);
    }
  }
}

template <int D>
void attend(const FusedQueries& t) {
  const int rows = (t.queries + R - 1) / R * R;
  float* qs = t.scratch;     // [rows][D], scaled; rows past the queries zero
  float* o = qs + rows * D;  // [rows][D], the unnormalised outputs
  float* m = o + rows * D;   // running maxima
  float* l = m + rows;       // running sums
  float* s = l + rows;       // [R][B], one tile's scores of one block, then their weights
  const __m256 scale = _mm256_set1_ps(t.scale);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < D; x += 8) {
      const __m256 v = r < t.queries ? _mm256_mul_ps(scale, _mm256_loadu_ps(t.q + r * t.qRow + x)) : _mm256_setzero_ps();
      _mm256_storeu_ps(qs + r * D + x, v);
      _mm256_storeu_ps(o + r * D + x, _mm256_setzero_ps());
    }
    m[r] = -__builtin_inff();
    l[r] = 0;
  }
  for (int first = 0; first < t.keys; first += B) {
    const int count = t.keys - first < B ? t.keys - first : B;
    const int panels = (count + P - 1) / P;
    const float* block = t.keyPanels + static_cast<std::ptrdiff_t>(first / P) * D * P;
    for (int r0 = 0; r0 < rows; r0 += R) {
      for (int p = 0; p < panels; ++p) scorePanel<D>(qs + r0 * D, block + p * D * P, s + p * P);
      float alpha[R];
      for (int r = 0; r < R; ++r) {
        float* row = s + r * B;
        const float before = m[r0 + r];
        const float after = rowMax(row, count, before);
        // exp(-inf) is 0 for the first block: nothing to rescale yet.
        alpha[r] = _mm256_cvtss_f32(exp8(_mm256_set1_ps(before - after)));
        l[r0 + r] = l[r0 + r] * alpha[r] + expInPlace(row, count, after);
        m[r0 + r] = after;
      }
      weighValues<D>(s, t.v + static_cast<std::ptrdiff_t>(first) * t.vRow, t.vRow, count, alpha, o + r0 * D);
    }
  }
  for (int r = 0; r < t.queries; ++r) {
    const __m256 inverse = _mm256_set1_ps(1.0f / l[r]);
    for (int x = 0; x < D; x += 8) {
      _mm256_storeu_ps(t.out + r * t.outRow + x, _mm256_mul_ps(inverse, _mm256_loadu_ps(o + r * D + x)));
    }
  }
}

void attendQueries(const FusedQueries& t) {
  switch (t.dims) {
    case 16: return attend<16>(t);
    case 32: return attend<32>(t);
    case 48: return attend<48>(t);
    case 64: return attend<64>(t);
    default: return;
  }
}

}  // namespace

const SoftmaxIsa& avx2Softmax() {
  static const SoftmaxIsa isa{"avx2", expShifted, attendQueries, 64};
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
