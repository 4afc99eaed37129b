// The AVX-512 attention variant. The task's rows are the vector lanes (two vectors of 16):
// the queries are transposed once, so a key or value element is broadcast against all rows,
// the keys and values are read in place, and the running softmax is lane-wise.
#include "platform/lm/kernels/attention_isa.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "platform/lm/kernels/avx512_exp.h"

namespace vantorel::lm::kernels::detail {
namespace {

constexpr int R = kAttentionRows;
constexpr int BK = kAttentionKeys;
// Keys (or value columns) one inner loop takes; two vectors of rows each.
constexpr int kTile = 8;

// exp(x), exactly 0 below -87 (where float32 leaves the normal range) and for -inf.
inline __m512 exp512(__m512 x) {
  const __mmask16 inRange = _mm512_cmp_ps_mask(x, _mm512_set1_ps(-87.0f), _CMP_GE_OQ);
  return _mm512_maskz_mov_ps(inRange, expReduced(_mm512_max_ps(x, _mm512_set1_ps(-87.0f))));
}

// s[j][r] = sum_d k_j[d] qT[d][r] for the block's keys (keys past bk repeat the last one).
void scores(const AttentionRows& a, const float* qT, int j0, int bk, float* s) {
  const int D = a.dims;
  for (int jj = 0; jj < bk; jj += kTile) {
    const float* k[kTile];
    for (int t = 0; t < kTile; ++t) k[t] = a.k + (j0 + (jj + t < bk ? jj + t : bk - 1)) * a.kRow;
    __m512 lo[kTile], hi[kTile];
    for (int t = 0; t < kTile; ++t) lo[t] = hi[t] = _mm512_setzero_ps();
    for (int d = 0; d < D; ++d) {
      const __m512 q0 = _mm512_loadu_ps(qT + d * R), q1 = _mm512_loadu_ps(qT + d * R + 16);
      for (int t = 0; t < kTile; ++t) {
        const __m512 kv = _mm512_set1_ps(k[t][d]);
        lo[t] = _mm512_fmadd_ps(kv, q0, lo[t]);
        hi[t] = _mm512_fmadd_ps(kv, q1, hi[t]);
      }
    }
    for (int t = 0; t < kTile && jj + t < bk; ++t) {
      _mm512_storeu_ps(s + (jj + t) * R, lo[t]);
      _mm512_storeu_ps(s + (jj + t) * R + 16, hi[t]);
    }
  }
}

// outT[d][r] += sum_j v_j[d] p[j][r].
void accumulate(const AttentionRows& a, const float* p, int j0, int bk, float* outT) {
  for (int d0 = 0; d0 < a.dims; d0 += kTile) {
    __m512 lo[kTile], hi[kTile];
    for (int t = 0; t < kTile; ++t) {
      lo[t] = _mm512_loadu_ps(outT + (d0 + t) * R);
      hi[t] = _mm512_loadu_ps(outT + (d0 + t) * R + 16);
    }
    for (int j = 0; j < bk; ++j) {
      const float* v = a.v + (j0 + j) * a.vRow + d0;
      const __m512 p0 = _mm512_loadu_ps(p + j * R), p1 = _mm512_loadu_ps(p + j * R + 16);
      for (int t = 0; t < kTile; ++t) {
        const __m512 vv = _mm512_set1_ps(v[t]);
        lo[t] = _mm512_fmadd_ps(vv, p0, lo[t]);
        hi[t] = _mm512_fmadd_ps(vv, p1, hi[t]);
      }
    }
    for (int t = 0; t < kTile; ++t) {
      _mm512_storeu_ps(outT + (d0 + t) * R, lo[t]);
      _mm512_storeu_ps(outT + (d0 + t) * R + 16, hi[t]);
    }
  }
}

void attendRows(const AttentionRows& a, float* qT, float* outT, float* rowMax, float* rowSum) {
  const int rows = a.rows(), D = a.dims;
  for (int r = 0; r < R; ++r) {
    const float* q = a.q + (r / a.queries) * a.qHead + (a.first + r % a.queries) * a.qRow;
    for (int d = 0; d < D; ++d) qT[d * R + r] = r < rows ? q[d] * a.scale : 0.0f;
  }
  for (int i = 0; i < D * R; i += 16) _mm512_storeu_ps(outT + i, _mm512_setzero_ps());
  const __m512 minusInf = _mm512_set1_ps(-__builtin_inff());
  __m512 m[2] = {minusInf, minusInf}, sum[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
  // Each lane's query position, for the causal limit.
  alignas(64) int position[R];
  for (int r = 0; r < R; ++r) position[r] = a.first + (r < rows ? r : rows - 1) % a.queries;
  const bool causal = a.causalOffset != kNotCausal;
  __m512i limit[2];
  int lowest = position[0], highest = position[0];
  for (int r = 0; r < R; ++r) {
    lowest = position[r] < lowest ? position[r] : lowest;
    highest = position[r] > highest ? position[r] : highest;
  }
  for (int h = 0; h < 2; ++h) {
    limit[h] = _mm512_add_epi32(_mm512_loadu_si512(position + 16 * h), _mm512_set1_epi32(causal ? a.causalOffset : 0));
  }
  int end = a.keyEnd;
  if (causal && highest + a.causalOffset + 1 < end) end = highest + a.causalOffset + 1;

  alignas(64) float s[BK * R];
  for (int j0 = a.keyBegin; j0 < end; j0 += BK) {
    const int bk = end - j0 < BK ? end - j0 : BK;
    scores(a, qT, j0, bk, s);
    const bool wholeBlockSeen = !a.mask && (!causal || j0 + bk - 1 <= lowest + a.causalOffset);
    if (!wholeBlockSeen) {
      for (int j = 0; j < bk; ++j) {
        const int key = j0 + j;
        for (int h = 0; h < 2; ++h) {
          __mmask16 keep = 0xffff;
          if (causal) keep = _mm512_cmp_epi32_mask(_mm512_set1_epi32(key), limit[h], _MM_CMPINT_LE);
          if (a.mask) {
            __mmask16 bits = 0;
            for (int lane = 0; lane < 16; ++lane) {
              bits |= static_cast<__mmask16>(
                  (a.mask[position[16 * h + lane] * a.maskRow + key * a.maskColumn] != 0) << lane);
            }
            keep &= bits;
          }
          float* row = s + j * R + 16 * h;
          _mm512_storeu_ps(row, _mm512_mask_blend_ps(keep, minusInf, _mm512_loadu_ps(row)));
        }
      }
    }
    for (int h = 0; h < 2; ++h) {
      __m512 top = m[h];
      for (int j = 0; j < bk; ++j) top = _mm512_max_ps(top, _mm512_loadu_ps(s + j * R + 16 * h));
      // Lanes that have seen no key yet keep -inf and weigh everything 0.
      const __mmask16 none = _mm512_cmp_ps_mask(top, minusInf, _CMP_EQ_OQ);
      const __m512 base = _mm512_mask_blend_ps(none, top, _mm512_setzero_ps());
      const __m512 correction = exp512(_mm512_sub_ps(m[h], base));
      __m512 total = _mm512_setzero_ps();
      for (int j = 0; j < bk; ++j) {
        float* row = s + j * R + 16 * h;
        const __m512 e = exp512(_mm512_sub_ps(_mm512_loadu_ps(row), base));
        _mm512_storeu_ps(row, e);
        total = _mm512_add_ps(total, e);
      }
      sum[h] = _mm512_fmadd_ps(sum[h], correction, total);
      m[h] = top;
      for (int d = 0; d < D; ++d) {
        float* o = outT + d * R + 16 * h;
        _mm512_storeu_ps(o, _mm512_mul_ps(_mm512_loadu_ps(o), correction));
      }
    }
    accumulate(a, s, j0, bk, outT);
  }
  for (int h = 0; h < 2; ++h) {
    _mm512_storeu_ps(rowMax + 16 * h, m[h]);
    _mm512_storeu_ps(rowSum + 16 * h, sum[h]);
  }
}

}  // namespace

const AttentionIsa& avx512Attention() {
  static constexpr AttentionIsa isa{"avx512", &attendRows};
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
