// The AVX2 attention variant: the AVX-512 variant's blocks with the task's rows in vectors of
// eight lanes, and only as many vectors as the task has rows (a decoding step's group of heads
// sharing one key head fills one or two), so few rows cost few lanes.
#include "platform/lm/kernels/attention_isa.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "platform/lm/kernels/avx2_exp.h"

namespace vantorel::lm::kernels::detail {
namespace {

constexpr int R = kAttentionRows;
constexpr int BK = kAttentionKeys;

// exp(x), exactly 0 below -87 (where float32 leaves the normal range) and for -inf and NaN.
inline __m256 exp256(__m256 x) {
  const __m256 inRange = _mm256_cmp_ps(x, _mm256_set1_ps(-87.0f), _CMP_GE_OQ);
  return _mm256_and_ps(inRange, expReduced8(_mm256_max_ps(x, _mm256_set1_ps(-87.0f))));
}

// V vectors of rows; keys (or value columns) one inner loop takes, within the 16 registers.
template <int V>
constexpr int kTile = V == 1 ? 8 : V == 2 ? 4 : 2;

// s[j][r] = sum_d k_j[d] qT[d][r] for the block's keys (keys past bk repeat the last one).
template <int V>
void scores(const AttentionRows& a, const float* qT, int j0, int bk, float* s) {
  constexpr int S = 8 * V;
  constexpr int T = kTile<V>;
  const int D = a.dims;
  for (int jj = 0; jj < bk; jj += T) {
    const float* k[T];
    for (int t = 0; t < T; ++t) k[t] = a.k + (j0 + (jj + t < bk ? jj + t : bk - 1)) * a.kRow;
    __m256 acc[T][V];
    for (int t = 0; t < T; ++t) {
      for (int v = 0; v < V; ++v) acc[t][v] = _mm256_setzero_ps();
    }
    for (int d = 0; d < D; ++d) {
      __m256 q[V];
      for (int v = 0; v < V; ++v) q[v] = _mm256_loadu_ps(qT + d * S + 8 * v);
      for (int t = 0; t < T; ++t) {
        const __m256 kv = _mm256_broadcast_ss(k[t] + d);
        for (int v = 0; v < V; ++v) acc[t][v] = _mm256_fmadd_ps(kv, q[v], acc[t][v]);
      }
    }
    for (int t = 0; t < T && jj + t < bk; ++t) {
      for (int v = 0; v < V; ++v) _mm256_storeu_ps(s + (jj + t) * S + 8 * v, acc[t][v]);
    }
  }
}

// outT[d][r] += sum_j v_j[d] p[j][r].
template <int V>
void accumulate(const AttentionRows& a, const float* p, int j0, int bk, float* outT) {
  constexpr int S = 8 * V;
  constexpr int T = kTile<V>;
  for (int d0 = 0; d0 < a.dims; d0 += T) {
    __m256 acc[T][V];
    for (int t = 0; t < T; ++t) {
      for (int v = 0; v < V; ++v) acc[t][v] = _mm256_loadu_ps(outT + (d0 + t) * S + 8 * v);
    }
    for (int j = 0; j < bk; ++j) {
      const float* vr = a.v + (j0 + j) * a.vRow + d0;
      __m256 pj[V];
      for (int v = 0; v < V; ++v) pj[v] = _mm256_loadu_ps(p + j * S + 8 * v);
      for (int t = 0; t < T; ++t) {
        const __m256 vv = _mm256_broadcast_ss(vr + t);
        for (int v = 0; v < V; ++v) acc[t][v] = _mm256_fmadd_ps(vv, pj[v], acc[t][v]);
      }
    }
    for (int t = 0; t < T; ++t) {
      for (int v = 0; v < V; ++v) _mm256_storeu_ps(outT + (d0 + t) * S + 8 * v, acc[t][v]);
    }
  }
}

// The same sum with the keys outermost, G at a time: each value row is read once, front to back.
// With one or two vectors of rows (a decoding step) a value element feeds too few products to
// hide the misses of walking G-key columns down rows a whole row apart, which left decoding
// attention waiting on memory. Each element's products are added in the same key order as
// above, so the two give the same bits.
template <int V, int G>
void accumulateRows(const AttentionRows& a, const float* p, int j0, int bk, float* outT) {
  constexpr int S = 8 * V;
  const int D = a.dims;
  int j = 0;
  for (; j + G <= bk; j += G) {
    const float* vr[G];
    __m256 pj[G][V];
    for (int t = 0; t < G; ++t) {
      vr[t] = a.v + (j0 + j + t) * a.vRow;
      for (int v = 0; v < V; ++v) pj[t][v] = _mm256_loadu_ps(p + (j + t) * S + 8 * v);
    }
    for (int d = 0; d < D; ++d) {
      for (int v = 0; v < V; ++v) {
        float* o = outT + d * S + 8 * v;
        __m256 acc = _mm256_loadu_ps(o);
        for (int t = 0; t < G; ++t) acc = _mm256_fmadd_ps(_mm256_broadcast_ss(vr[t] + d), pj[t][v], acc);
        _mm256_storeu_ps(o, acc);
      }
    }
  }
  for (; j < bk; ++j) {
    const float* vr = a.v + (j0 + j) * a.vRow;
    __m256 pj[V];
    for (int v = 0; v < V; ++v) pj[v] = _mm256_loadu_ps(p + j * S + 8 * v);
    for (int d = 0; d < D; ++d) {
      for (int v = 0; v < V; ++v) {
        float* o = outT + d * S + 8 * v;
        _mm256_storeu_ps(o, _mm256_fmadd_ps(_mm256_broadcast_ss(vr + d), pj[v], _mm256_loadu_ps(o)));
      }
    }
  }
}

template <int V>
void attend(const AttentionRows& a, float* qT, float* outT, float* rowMax, float* rowSum) {
  constexpr int S = 8 * V;  // floats between a dimension's rows in qT, s and outT
  constexpr int lanes = S;
  const int rows = a.rows(), D = a.dims;
  for (int r = 0; r < lanes; ++r) {
    const float* q = a.q + (r / a.queries) * a.qHead + (a.first + r % a.queries) * a.qRow;
    for (int d = 0; d < D; ++d) qT[d * S + r] = r < rows ? q[d] * a.scale : 0.0f;
  }
  for (int d = 0; d < D; ++d) {
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(outT + d * S + 8 * v, _mm256_setzero_ps());
  }
  const __m256 minusInf = _mm256_set1_ps(-__builtin_inff());
  __m256 m[V], sum[V];
  for (int v = 0; v < V; ++v) {
    m[v] = minusInf;
    sum[v] = _mm256_setzero_ps();
  }
  // Each lane's query position, for the causal limit.
  alignas(32) int position[R];
  for (int r = 0; r < lanes; ++r) position[r] = a.first + (r < rows ? r : rows - 1) % a.queries;
  const bool causal = a.causalOffset != kNotCausal;
  __m256i limit[V];
  int lowest = position[0], highest = position[0];
  for (int r = 0; r < lanes; ++r) {
    lowest = position[r] < lowest ? position[r] : lowest;
    highest = position[r] > highest ? position[r] : highest;
  }
  for (int v = 0; v < V; ++v) {
    limit[v] = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(position + 8 * v)),
                                _mm256_set1_epi32(causal ? a.causalOffset : 0));
  }
  int end = a.keyEnd;
  if (causal && highest + a.causalOffset + 1 < end) end = highest + a.causalOffset + 1;

  alignas(32) float s[BK * S];
  for (int j0 = a.keyBegin; j0 < end; j0 += BK) {
    const int bk = end - j0 < BK ? end - j0 : BK;
    scores<V>(a, qT, j0, bk, s);
    const bool wholeBlockSeen = !a.mask && (!causal || j0 + bk - 1 <= lowest + a.causalOffset);
    if (!wholeBlockSeen) {
      for (int j = 0; j < bk; ++j) {
        const int key = j0 + j;
        for (int v = 0; v < V; ++v) {
          // All ones in the lanes that see the key.
          __m256i keep = _mm256_set1_epi32(-1);
          if (causal) keep = _mm256_xor_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(key), limit[v]), keep);
          if (a.mask) {
            alignas(32) int bits[8];
            for (int lane = 0; lane < 8; ++lane) {
              bits[lane] = a.mask[position[8 * v + lane] * a.maskRow + key * a.maskColumn] != 0 ? -1 : 0;
            }
            keep = _mm256_and_si256(keep, _mm256_load_si256(reinterpret_cast<const __m256i*>(bits)));
          }
          float* row = s + j * S + 8 * v;
          _mm256_storeu_ps(row, _mm256_blendv_ps(minusInf, _mm256_loadu_ps(row), _mm256_castsi256_ps(keep)));
        }
      }
    }
    for (int v = 0; v < V; ++v) {
      __m256 top = m[v];
      for (int j = 0; j < bk; ++j) top = _mm256_max_ps(top, _mm256_loadu_ps(s + j * S + 8 * v));
      // Lanes that have seen no key yet keep -inf and weigh everything 0.
      const __m256 none = _mm256_cmp_ps(top, minusInf, _CMP_EQ_OQ);
      const __m256 base = _mm256_andnot_ps(none, top);
      const __m256 correction = exp256(_mm256_sub_ps(m[v], base));
      __m256 total = _mm256_setzero_ps();
      for (int j = 0; j < bk; ++j) {
        float* row = s + j * S + 8 * v;
        const __m256 e = exp256(_mm256_sub_ps(_mm256_loadu_ps(row), base));
        _mm256_storeu_ps(row, e);
        total = _mm256_add_ps(total, e);
      }
      sum[v] = _mm256_fmadd_ps(sum[v], correction, total);
      m[v] = top;
      for (int d = 0; d < D; ++d) {
        float* o = outT + d * S + 8 * v;
        _mm256_storeu_ps(o, _mm256_mul_ps(_mm256_loadu_ps(o), correction));
      }
    }
    if constexpr (V == 1) {
      accumulateRows<1, 8>(a, s, j0, bk, outT);
    } else if constexpr (V == 2) {
      accumulateRows<2, 4>(a, s, j0, bk, outT);
    } else {
      accumulate<V>(a, s, j0, bk, outT);
    }
  }
  // The sums were kept S rather than R floats apart, so that few rows keep their queries and
  // sums within the first-level cache; the caller reads them R apart. From the last dimension
  // down, each moves to a place no lower dimension still reads.
  if constexpr (S < R) {
    for (int d = D - 1; d > 0; --d) {
      __m256 x[V];
      for (int v = 0; v < V; ++v) x[v] = _mm256_loadu_ps(outT + d * S + 8 * v);
      for (int v = 0; v < V; ++v) _mm256_storeu_ps(outT + d * R + 8 * v, x[v]);
    }
  }
  for (int v = 0; v < V; ++v) {
    _mm256_storeu_ps(rowMax + 8 * v, m[v]);
    _mm256_storeu_ps(rowSum + 8 * v, sum[v]);
  }
}

void attendRows(const AttentionRows& a, float* qT, float* outT, float* rowMax, float* rowSum) {
  switch ((a.rows() + 7) / 8) {
    case 1: return attend<1>(a, qT, outT, rowMax, rowSum);
    case 2: return attend<2>(a, qT, outT, rowMax, rowSum);
    case 3: return attend<3>(a, qT, outT, rowMax, rowSum);
    default: return attend<4>(a, qT, outT, rowMax, rowSum);
  }
}

}  // namespace

const AttentionIsa& avx2Attention() {
  static constexpr AttentionIsa isa{"avx2", &attendRows};
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
