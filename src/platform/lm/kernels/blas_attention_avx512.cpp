// The AVX-512 steps of blas_attention.h: the softmax row sixteen lanes at a time, and the fused
// pass, which keeps a tile of six queries' scores in registers and L1: no score matrix goes
// through memory, and no product packs its operands again for every block of queries.
#include "platform/lm/kernels/blas_attention_isa.h"

#include <immintrin.h>

// GCC 12 sees the unused pass-through operand of the masked builtins behind _mm512_max_ps and
// its kin as maybe uninitialised once they are inlined into these loops.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "platform/lm/kernels/avx512_exp.h"

namespace vantorel::lm::kernels::detail {
namespace {

inline __m512 exp16(__m512 x) {
  // min/max return their second operand when either is NaN: NaN stays NaN.
  return expReduced(_mm512_max_ps(_mm512_set1_ps(-104.0f), _mm512_min_ps(_mm512_set1_ps(89.0f), x)));
}

// Lane by lane: the reduce intrinsics' extracts trip GCC 12's uninitialised-use warning.
inline float laneMax(__m512 v) {
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, v);
  float m = lanes[0];
  for (int i = 1; i < 16; ++i) m = lanes[i] > m ? lanes[i] : m;
  return m;
}

inline float laneSum(__m512 v) {
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, v);
  float s = 0;
  for (int i = 0; i < 16; ++i) s += lanes[i];
  return s;
}

inline __mmask16 tailMask(int count) { return static_cast<__mmask16>((1u << count) - 1u); }

// The maximum of `count` floats, NaN winning over every number.
float rowMax(const float* s, int count, float start) {
  __m512 m = _mm512_set1_ps(start);
  __mmask16 nan = start != start ? 1 : 0;
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512 x = _mm512_loadu_ps(s + i);
    nan |= _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q);
    m = _mm512_max_ps(m, x);
  }
  if (i < count) {
    const __mmask16 k = tailMask(count - i);
    const __m512 x = _mm512_mask_loadu_ps(_mm512_set1_ps(start), k, s + i);
    nan |= _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q);
    m = _mm512_max_ps(m, x);
  }
  return nan ? __builtin_nanf("") : laneMax(m);
}

// s[i] = exp(s[i] - shift) for i < count; returns their sum.
float expInPlace(float* s, int count, float shift) {
  const __m512 by = _mm512_set1_ps(shift);
  __m512 sum = _mm512_setzero_ps();
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512 e = exp16(_mm512_sub_ps(_mm512_loadu_ps(s + i), by));
    _mm512_storeu_ps(s + i, e);
    sum = _mm512_add_ps(sum, e);
  }
  if (i < count) {
    const __mmask16 k = tailMask(count - i);
    const __m512 e = _mm512_maskz_mov_ps(k, exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(k, s + i), by)));
    _mm512_mask_storeu_ps(s + i, k, e);
    sum = _mm512_add_ps(sum, e);
  }
  return laneSum(sum);
}

float expShifted(float* s, std::size_t count) {
  const int n = static_cast<int>(count);
  return expInPlace(s, n, rowMax(s, n, -__builtin_inff()));
}

constexpr int R = kFusedTileRows;
constexpr int P = kFusedPanelKeys;
constexpr int B = kFusedBlockKeys;

// Scores of a tile's R (pre-scaled) queries against one panel's 64 keys.
template <int DV>
inline void scorePanel(const float* q, const float* panel, float* s) {
  constexpr int D = DV * 16;
  __m512 acc[R][4];
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) acc[r][j] = _mm512_setzero_ps();
  }
  for (int d = 0; d < D; ++d) {
    const float* k = panel + d * P;
    const __m512 k0 = _mm512_loadu_ps(k), k1 = _mm512_loadu_ps(k + 16), k2 = _mm512_loadu_ps(k + 32),
                 k3 = _mm512_loadu_ps(k + 48);
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      const __m512 x = _mm512_set1_ps(q[r * D + d]);
      acc[r][0] = _mm512_fmadd_ps(x, k0, acc[r][0]);
      acc[r][1] = _mm512_fmadd_ps(x, k1, acc[r][1]);
      acc[r][2] = _mm512_fmadd_ps(x, k2, acc[r][2]);
      acc[r][3] = _mm512_fmadd_ps(x, k3, acc[r][3]);
    }
  }
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) _mm512_storeu_ps(s + r * B + j * 16, acc[r][j]);
  }
}

// o[r] = o[r] * alpha[r] + sum over the block's keys of p[r][j] * v[j].
template <int DV>
inline void weighValues(const float* p, const float* v, std::ptrdiff_t vRow, int count, const float* alpha, float* o) {
  constexpr int D = DV * 16;
  __m512 acc[R][DV];
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
    const __m512 a = _mm512_set1_ps(alpha[r]);
#pragma GCC unroll 4
    for (int x = 0; x < DV; ++x) acc[r][x] = _mm512_mul_ps(a, _mm512_loadu_ps(o + r * D + x * 16));
  }
  for (int j = 0; j < count; ++j) {
    const float* row = v + j * vRow;
    __m512 w[DV];
#pragma GCC unroll 4
    for (int x = 0; x < DV; ++x) w[x] = _mm512_loadu_ps(row + x * 16);
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      const __m512 e = _mm512_set1_ps(p[r * B + j]);
#pragma GCC unroll 4
      for (int x = 0; x < DV; ++x) acc[r][x] = _mm512_fmadd_ps(e, w[x], acc[r][x]);
    }
  }
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
    for (int x = 0; x < DV; ++x) _mm512_storeu_ps(o + r * D + x * 16, acc[r][x]);
  }
}

template <int DV>
void attend(const FusedQueries& t) {
  constexpr int D = DV * 16;
  const int rows = (t.queries + R - 1) / R * R;
  float* qs = t.scratch;    // [rows][D], scaled; rows past the queries zero
  float* o = qs + rows * D;  // [rows][D], the unnormalised outputs
  float* m = o + rows * D;   // running maxima
  float* l = m + rows;       // running sums
  float* s = l + rows;       // [R][B], one tile's scores of one block, then their weights
  const __m512 scale = _mm512_set1_ps(t.scale);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < DV; ++x) {
      const __m512 v = r < t.queries ? _mm512_mul_ps(scale, _mm512_loadu_ps(t.q + r * t.qRow + x * 16)) : _mm512_setzero_ps();
      _mm512_storeu_ps(qs + r * D + x * 16, v);
      _mm512_storeu_ps(o + r * D + x * 16, _mm512_setzero_ps());
    }
    m[r] = -__builtin_inff();
    l[r] = 0;
  }
  for (int first = 0; first < t.keys; first += B) {
    const int count = t.keys - first < B ? t.keys - first : B;
    const int panels = (count + P - 1) / P;
    const float* block = t.keyPanels + static_cast<std::ptrdiff_t>(first / P) * D * P;
    for (int r0 = 0; r0 < rows; r0 += R) {
      for (int p = 0; p < panels; ++p) scorePanel<DV>(qs + r0 * D, block + p * D * P, s + p * P);
      float alpha[R];
      for (int r = 0; r < R; ++r) {
        float* row = s + r * B;
        const float before = m[r0 + r];
        const float after = rowMax(row, count, before);
        // exp(-inf) is 0 for the first block: nothing to rescale yet.
        alpha[r] = _mm512_cvtss_f32(exp16(_mm512_set1_ps(before - after)));
        l[r0 + r] = l[r0 + r] * alpha[r] + expInPlace(row, count, after);
        m[r0 + r] = after;
      }
      weighValues<DV>(s, t.v + static_cast<std::ptrdiff_t>(first) * t.vRow, t.vRow, count, alpha, o + r0 * D);
    }
  }
  for (int r = 0; r < t.queries; ++r) {
    const __m512 inverse = _mm512_set1_ps(1.0f / l[r]);
    for (int x = 0; x < DV; ++x) {
      _mm512_storeu_ps(t.out + r * t.outRow + x * 16, _mm512_mul_ps(inverse, _mm512_loadu_ps(o + r * D + x * 16)));
    }
  }
}

void attendQueries(const FusedQueries& t) {
  switch (t.dims) {
    case 16: return attend<1>(t);
    case 32: return attend<2>(t);
    case 48: return attend<3>(t);
    case 64: return attend<4>(t);
    default: return;
  }
}

}  // namespace

const SoftmaxIsa& avx512Softmax() {
  static const SoftmaxIsa isa{"avx512", expShifted, attendQueries, 64};
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
