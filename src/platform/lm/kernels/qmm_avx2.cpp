// The AVX2 + FMA variant, for processors without AVX-512. Eight codes a vector on the float
// path, where the 4-bit codes are shifted out of one broadcast word, so x keeps its natural
// order; sixteen on the integer decoding path, which takes x as int16 codes.
#include "platform/lm/kernels/qmm_isa.h"

#include <immintrin.h>

namespace vantorel::lm::kernels::detail {
namespace {

template <class T>
constexpr T smaller(T a, T b) {
  return a < b ? a : b;
}

inline __m256i codes4(const std::uint8_t* p) {
  int w;
  __builtin_memcpy(&w, p, sizeof w);
  return _mm256_srlv_epi32(_mm256_set1_epi32(w), _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
}

inline __m256 e4m3(__m256i code) {
  const __m256i magnitude = _mm256_and_si256(code, _mm256_set1_epi32(0x7f));
  const __m256 normal = _mm256_castsi256_ps(
      _mm256_add_epi32(_mm256_slli_epi32(magnitude, 20), _mm256_set1_epi32(120 << 23)));
  const __m256 subnormal =
      _mm256_mul_ps(_mm256_cvtepi32_ps(magnitude), _mm256_set1_ps(0.001953125f));
  const __m256 isSubnormal =
      _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(8), magnitude));
  const __m256 isNan =
      _mm256_castsi256_ps(_mm256_cmpeq_epi32(magnitude, _mm256_set1_epi32(0x7f)));
  __m256 f = _mm256_blendv_ps(normal, subnormal, isSubnormal);
  f = _mm256_blendv_ps(f, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fc00000)), isNan);
  const __m256i sign = _mm256_slli_epi32(_mm256_and_si256(code, _mm256_set1_epi32(0x80)), 24);
  return _mm256_castsi256_ps(_mm256_or_si256(_mm256_castps_si256(f), sign));
}

// 8 quantized values (before scale and bias) starting at `p`.
template <Format F, int B>
inline __m256 decode8(const std::uint8_t* p) {
  if constexpr (B == 4) {
    const __m256i code = codes4(p);
    if constexpr (F == Format::mxfp4) {
      // The permute reads the low three bits (the magnitude); bit 3 is the sign.
      const __m256 magnitudes = _mm256_setr_ps(0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f);
      const __m256 m = _mm256_permutevar8x32_ps(magnitudes, code);
      const __m256i sign =
          _mm256_and_si256(_mm256_slli_epi32(code, 28), _mm256_set1_epi32(static_cast<int>(0x80000000u)));
      return _mm256_xor_ps(m, _mm256_castsi256_ps(sign));
    }
    return _mm256_cvtepi32_ps(_mm256_and_si256(code, _mm256_set1_epi32(0xf)));
  } else {
    long long v;
    __builtin_memcpy(&v, p, sizeof v);
    const __m256i code = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(v));
    if constexpr (F == Format::mxfp8) return e4m3(code);
    return _mm256_cvtepi32_ps(code);
  }
}

inline float horizontalSum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  lo = _mm_add_ps(lo, _mm256_extractf128_ps(v, 1));
  lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_add_ss(lo, _mm_movehdup_ps(lo));
  return _mm_cvtss_f32(lo);
}

void prepareX(int, const float* x, int columns, float* out) {
  for (int k = 0; k < columns; ++k) out[k] = x[k];
}

// Every (row, x row) pair takes the same operations whatever RB and MC are.
template <Format F, int B, int GS, int RB, int MC>
void rowsDot(const Rows& w, int r0, const float* x, const float* groupSums, int m0, float* y,
             std::ptrdiff_t ldy) {
  const int groups = w.groups();
  const std::ptrdiff_t K = w.columns;
  const std::uint8_t* p[RB];
  const float* s[RB];
  __m256 acc[RB][MC];
  // The same bytes of the next block's rows are fetched ahead: rows shorter than a few pages
  // end before the hardware prefetcher has caught up with them.
  const std::uint8_t* ahead[RB];
  for (int i = 0; i < RB; ++i) {
    p[i] = w.weight + (r0 + i) * w.rowBytes;
    ahead[i] = r0 + i + RB < w.rows ? p[i] + RB * w.rowBytes : p[i];
    s[i] = w.scales + static_cast<std::ptrdiff_t>(r0 + i) * groups;
    for (int m = 0; m < MC; ++m) acc[i][m] = _mm256_setzero_ps();
  }
  const float* xm[MC];
  for (int m = 0; m < MC; ++m) xm[m] = x + (m0 + m) * K;
  for (int g = 0; g < groups; ++g) {
    for (int i = 0; i < RB; ++i) _mm_prefetch(reinterpret_cast<const char*>(ahead[i] + g * GS * B / 8), _MM_HINT_T0);
    __m256 gacc[RB][MC];
    for (int i = 0; i < RB; ++i) {
      for (int m = 0; m < MC; ++m) gacc[i][m] = _mm256_setzero_ps();
    }
    for (int c = 0; c < GS / 8; ++c) {
      const int k = g * GS + c * 8;
      for (int i = 0; i < RB; ++i) {
        const __m256 wv = decode8<F, B>(p[i] + k * B / 8);
        for (int m = 0; m < MC; ++m) {
          gacc[i][m] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(xm[m] + k), gacc[i][m]);
        }
      }
    }
    for (int i = 0; i < RB; ++i) {
      const __m256 scale = _mm256_set1_ps(s[i][g]);
      for (int m = 0; m < MC; ++m) acc[i][m] = _mm256_fmadd_ps(gacc[i][m], scale, acc[i][m]);
    }
  }
  for (int i = 0; i < RB; ++i) {
    for (int m = 0; m < MC; ++m) {
      if constexpr (F == Format::affine) {
        // The biases' share: sum_g bias[g] * (sum of x over group g).
        const float* b = w.biases + static_cast<std::ptrdiff_t>(r0 + i) * groups;
        const float* sums = groupSums + static_cast<std::ptrdiff_t>(m0 + m) * groups;
        int g = 0;
        for (; g + 8 <= groups; g += 8) {
          acc[i][m] = _mm256_fmadd_ps(_mm256_loadu_ps(b + g), _mm256_loadu_ps(sums + g), acc[i][m]);
        }
        if (g < groups) {
          const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
          const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(groups - g), lanes);
          acc[i][m] = _mm256_fmadd_ps(_mm256_maskload_ps(b + g, tail), _mm256_maskload_ps(sums + g, tail),
                                      acc[i][m]);
        }
      }
      y[(m0 + m) * ldy + r0 + i] = horizontalSum(acc[i][m]);
    }
  }
}

template <Format F, int B, int GS>
void matvecOf(const Rows& w, const float* x, const float* groupSums, int M, float* y,
              std::ptrdiff_t ldy) {
  int r = 0;
  if (M == 1) {
    for (; r + 4 <= w.rows; r += 4) rowsDot<F, B, GS, 4, 1>(w, r, x, groupSums, 0, y, ldy);
    for (; r < w.rows; ++r) rowsDot<F, B, GS, 1, 1>(w, r, x, groupSums, 0, y, ldy);
    return;
  }
  for (; r + 2 <= w.rows; r += 2) {
    int m = 0;
    for (; m + 2 <= M; m += 2) rowsDot<F, B, GS, 2, 2>(w, r, x, groupSums, m, y, ldy);
    if (m < M) rowsDot<F, B, GS, 2, 1>(w, r, x, groupSums, m, y, ldy);
  }
  for (; r < w.rows; ++r) {
    int m = 0;
    for (; m + 2 <= M; m += 2) rowsDot<F, B, GS, 1, 2>(w, r, x, groupSums, m, y, ldy);
    if (m < M) rowsDot<F, B, GS, 1, 1>(w, r, x, groupSums, m, y, ldy);
  }
}

template <Format F, int B, int GS>
void panelOf(const Rows& w, int k0, int kc, float* panel) {
  const int groups = w.groups();
  for (int r = 0; r < kPanelColumns; ++r) {
    if (r >= w.rows) {
      for (int k = 0; k < kc; ++k) panel[k * kPanelColumns + r] = 0;
      continue;
    }
    const std::uint8_t* row = w.weight + r * w.rowBytes;
    for (int kk = 0; kk < kc; kk += 8) {
      const int k = k0 + kk;
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(r) * groups + k / GS;
      const __m256 q = decode8<F, B>(row + k * B / 8);
      const __m256 v = F == Format::affine
                           ? _mm256_fmadd_ps(q, _mm256_set1_ps(w.scales[at]), _mm256_set1_ps(w.biases[at]))
                           : _mm256_mul_ps(q, _mm256_set1_ps(w.scales[at]));
      alignas(32) float lanes[8];
      _mm256_store_ps(lanes, v);
      for (int j = 0; j < 8; ++j) panel[(kk + j) * kPanelColumns + r] = lanes[j];
    }
  }
}

constexpr int kRowsPerKernel = 6;

// MR rows of packed x against 16 panel columns.
template <int MR>
void microKernel(const float* x, std::ptrdiff_t, const float* panel, int kc, float* y,
                 std::ptrdiff_t ldy, bool accumulate) {
  __m256 c0[MR], c1[MR];
  for (int i = 0; i < MR; ++i) {
    c0[i] = accumulate ? _mm256_loadu_ps(y + i * ldy) : _mm256_setzero_ps();
    c1[i] = accumulate ? _mm256_loadu_ps(y + i * ldy + 8) : _mm256_setzero_ps();
  }
  for (int k = 0; k < kc; ++k) {
    const __m256 b0 = _mm256_loadu_ps(panel + k * kPanelColumns);
    const __m256 b1 = _mm256_loadu_ps(panel + k * kPanelColumns + 8);
    for (int i = 0; i < MR; ++i) {
      const __m256 a = _mm256_broadcast_ss(x + k * kRowsPerKernel + i);
      c0[i] = _mm256_fmadd_ps(a, b0, c0[i]);
      c1[i] = _mm256_fmadd_ps(a, b1, c1[i]);
    }
  }
  for (int i = 0; i < MR; ++i) {
    _mm256_storeu_ps(y + i * ldy, c0[i]);
    _mm256_storeu_ps(y + i * ldy + 8, c1[i]);
  }
}

template <int... MR>
struct Kernels {
  using Fn = void (*)(const float*, std::ptrdiff_t, const float*, int, float*, std::ptrdiff_t, bool);
  static constexpr Fn table[] = {&microKernel<MR>...};
};

void gemmPanel(const float* x, std::ptrdiff_t ldx, int M, const float* panel, int kc, float* y,
               std::ptrdiff_t ldy, int columns, bool accumulate) {
  using K = Kernels<1, 2, 3, 4, 5, 6>;
  alignas(32) float tile[kRowsPerKernel * 16];
  for (int m = 0; m < M; m += kRowsPerKernel) {
    const int mr = smaller(kRowsPerKernel, M - m);
    for (int n = 0; n < columns; n += 16) {
      const int nc = smaller(16, columns - n);
      float* out = y + m * ldy + n;
      if (nc == 16) {
        K::table[mr - 1](x + m / kRowsPerKernel * ldx, ldx, panel + n, kc, out, ldy, accumulate);
        continue;
      }
      // A partial block goes through a local tile, so nothing past the row's end is touched.
      for (int i = 0; i < mr; ++i) {
        for (int j = 0; j < 16; ++j) tile[i * 16 + j] = accumulate && j < nc ? out[i * ldy + j] : 0.0f;
      }
      K::table[mr - 1](x + m / kRowsPerKernel * ldx, ldx, panel + n, kc, tile, 16, accumulate);
      for (int i = 0; i < mr; ++i) {
        for (int j = 0; j < nc; ++j) out[i * ldy + j] = tile[i * 16 + j];
      }
    }
  }
}

// The integer decoding path. A 16-bit word of 4-bit codes holds columns 4i..4i+3 of its
// block of 64 and one of 8-bit codes columns 2i, 2i+1 of its block of 32, so shifting and
// masking the words gives the codes widened to int16 in place, and x is laid out to match:
// code v of word lane l sits at v * 16 + l. (A last block of 32 columns of 4-bit codes, in an
// odd number of groups of 32, fills half the lanes: its code v of word l sits at v * 8 + l.)
// _mm256_madd_epi16 then sums products in pairs into int32 lanes; a lane takes at most 16
// products in a group of 128, 16 * 255 * 32767 < 2^31.
//
// Places n codes of x from column k0 (within one block, n a multiple of 8) in that order, a
// group's codes a step in loops of constant stride: working out each code's slot in turn took
// about a tenth of the stream thread's time between a token's products.
void placeDecodeCodes(int bits, int columns, int k0, const std::int32_t* rounded, int n, std::int16_t* codes) {
  if (bits == 8) {
    const int base = k0 - k0 % 32;
    for (int j = k0 - base, i = 0; i < n; j += 2, i += 2) {
      codes[base + j / 2] = static_cast<std::int16_t>(rounded[i]);
      codes[base + 16 + j / 2] = static_cast<std::int16_t>(rounded[i + 1]);
    }
    return;
  }
  const int base = k0 - k0 % 64;
  const int stride = base + 64 <= columns ? 16 : 8;
  std::int16_t* out = codes + base;
  for (int l = (k0 - base) / 4, i = 0; i < n; ++l, i += 4) {
    out[l] = static_cast<std::int16_t>(rounded[i]);
    out[stride + l] = static_cast<std::int16_t>(rounded[i + 1]);
    out[2 * stride + l] = static_cast<std::int16_t>(rounded[i + 2]);
    out[3 * stride + l] = static_cast<std::int16_t>(rounded[i + 3]);
  }
}

inline float horizontalMax(__m256 v) {
  __m128 lo = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  lo = _mm_max_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_max_ss(lo, _mm_movehdup_ps(lo));
  return _mm_cvtss_f32(lo);
}

// Codes of each group of x (placed by `place(k0, rounded, n)`), the groups' scales and rounding
// corrections, and where `sums` is set the groups' sums of x.
template <class Place>
bool quantizeGroups(int bits, int groupSize, const float* x, int columns, float* scales, float* sums,
                    Place place) {
  const int groups = columns / groupSize;
  const float middle = bits == 4 ? 8.0f : 128.0f;
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 infinity = _mm256_set1_ps(__builtin_inff());
  alignas(32) std::int32_t rounded[128];
  for (int g = 0; g < groups; ++g) {
    const float* xg = x + g * groupSize;
    __m256 largest = _mm256_setzero_ps(), unusable = _mm256_setzero_ps(), total = _mm256_setzero_ps();
    for (int k = 0; k < groupSize; k += 8) {
      const __m256 v = _mm256_loadu_ps(xg + k);
      const __m256 a = _mm256_and_ps(v, magnitude);
      unusable = _mm256_or_ps(unusable, _mm256_cmp_ps(a, infinity, _CMP_NLT_UQ));  // infinite or NaN
      largest = _mm256_max_ps(largest, a);
      total = _mm256_add_ps(total, v);
    }
    if (_mm256_movemask_ps(unusable) != 0) return false;
    const float top = horizontalMax(largest);
    // x / max stays within [-1, 1] even where max / 32767 is subnormal, so no code passes 32767.
    const __m256 scale = _mm256_set1_ps(top / 32767.0f);
    const __m256 divisor = _mm256_set1_ps(top == 0 ? 1.0f : top);
    __m256 residual = _mm256_setzero_ps();
    for (int k = 0; k < groupSize; k += 8) {
      const __m256 v = _mm256_loadu_ps(xg + k);
      const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_div_ps(v, divisor), _mm256_set1_ps(32767.0f)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(rounded + k), q);
      residual = _mm256_add_ps(residual, _mm256_fnmadd_ps(scale, _mm256_cvtepi32_ps(q), v));
    }
    place(g * groupSize, rounded, groupSize);
    // sum_k q_k r_k differs from sum_k (q_k - middle) r_k, which has half the spread, by
    // middle * sum_k r_k: adding that leaves the rounding error of centred codes.
    scales[g] = top / 32767.0f;
    scales[groups + g] = middle * horizontalSum(residual);
    if (sums) sums[g] = horizontalSum(total);
  }
  return true;
}

bool quantizeX(int bits, int groupSize, const float* x, int columns, std::int16_t* codes, float* scales) {
  // A group of 128 spans two blocks of 64 or four of 32.
  const int block = bits == 8 ? 32 : 64;
  return quantizeGroups(bits, groupSize, x, columns, scales, nullptr,
                        [&](int k0, const std::int32_t* rounded, int n) {
                          for (int i = 0; i < n; i += block) {
                            placeDecodeCodes(bits, columns, k0 + i, rounded + i, n - i < block ? n - i : block, codes);
                          }
                        });
}

// A weight's scales and biases as floats, or as bfloat16 (the upper half of the same float,
// so widening is exact and the products are those of the float path).
inline float valueAt(const float* v, int g) { return v[g]; }
inline float valueAt(const std::uint16_t* v, int g) {
  return __builtin_bit_cast(float, static_cast<std::uint32_t>(v[g]) << 16);
}
inline __m128 twoValues(const float* v, int g) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + g)));
}
inline __m128 twoValues(const std::uint16_t* v, int g) {
  int pair;
  __builtin_memcpy(&pair, v + g, sizeof pair);
  return _mm_castsi128_ps(_mm_slli_epi32(_mm_cvtepu16_epi32(_mm_cvtsi32_si128(pair)), 16));
}
inline __m256 eightValues(const float* v) { return _mm256_loadu_ps(v); }
inline __m256 eightValues(const std::uint16_t* v) {
  return _mm256_castsi256_ps(
      _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), 16));
}
// The first n < 8 values, the other lanes zero.
inline __m256 firstValues(const float* v, int n) {
  const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm256_maskload_ps(v, tail);
}
inline __m256 firstValues(const std::uint16_t* v, int n) {
  alignas(16) std::uint16_t lanes[8] = {};
  for (int i = 0; i < n; ++i) lanes[i] = v[i];
  return eightValues(lanes);
}

inline __m256 broadcastScale(const float* ws, const float* xs, int g) {
  return _mm256_set1_ps(ws[g] * xs[g]);
}
// The word broadcast to both halves of each lane and shifted up: two vector instructions, where
// widening it in a general register and moving it over takes three.
inline __m256 broadcastScale(const std::uint16_t* ws, const float* xs, int g) {
  short word;
  __builtin_memcpy(&word, ws + g, sizeof word);
  const __m256 w = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_set1_epi16(word), 16));
  return _mm256_mul_ps(w, _mm256_set1_ps(xs[g]));
}

// Lanes 0-3 take group g's scale, lanes 4-7 group g + 1's (the int32 lanes of two groups of 32).
template <class S>
inline __m256 pairedScale(const S* ws, const float* xs, int g) {
  const __m128 both = _mm_mul_ps(twoValues(ws, g), twoValues(xs, g));
  return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(both), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

template <class S>
inline void addBiasShare(const S* b, const float* sums, int groups, __m256& acc) {
  int g = 0;
  for (; g + 8 <= groups; g += 8) acc = _mm256_fmadd_ps(eightValues(b + g), _mm256_loadu_ps(sums + g), acc);
  if (g < groups) acc = _mm256_fmadd_ps(firstValues(b + g, groups - g), firstValues(sums + g, groups - g), acc);
}

// Where a row block's scales and biases are read from.
inline const float* scalesOf(const Rows& w, const float*) { return w.scales; }
inline const float* biasesOf(const Rows& w, const float*) { return w.biases; }
inline const std::uint16_t* scalesOf(const Rows& w, const std::uint16_t*) { return w.scales16; }
inline const std::uint16_t* biasesOf(const Rows& w, const std::uint16_t*) { return w.biases16; }

// Adds a block's products of RB weight rows and MC rows of codes to the int32 sums. `p` points
// at each row's block, `c` at each x row's codes of the block.
template <int B, int RB, int MC>
inline void blockProducts(const std::uint8_t* const* p, const std::int16_t* const* c, __m256i (&sums)[RB][MC]) {
  for (int i = 0; i < RB; ++i) {
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[i]));
    if constexpr (B == 4) {
      const __m256i nibble = _mm256_set1_epi16(0xf);
      const __m256i q0 = _mm256_and_si256(words, nibble);
      const __m256i q1 = _mm256_and_si256(_mm256_srli_epi16(words, 4), nibble);
      const __m256i q2 = _mm256_and_si256(_mm256_srli_epi16(words, 8), nibble);
      const __m256i q3 = _mm256_srli_epi16(words, 12);
      for (int m = 0; m < MC; ++m) {
        const __m256i* x = reinterpret_cast<const __m256i*>(c[m]);
        const __m256i a = _mm256_add_epi32(_mm256_madd_epi16(q0, _mm256_loadu_si256(x)),
                                           _mm256_madd_epi16(q1, _mm256_loadu_si256(x + 1)));
        const __m256i b = _mm256_add_epi32(_mm256_madd_epi16(q2, _mm256_loadu_si256(x + 2)),
                                           _mm256_madd_epi16(q3, _mm256_loadu_si256(x + 3)));
        sums[i][m] = _mm256_add_epi32(sums[i][m], _mm256_add_epi32(a, b));
      }
    } else {
      const __m256i q0 = _mm256_and_si256(words, _mm256_set1_epi16(0xff));
      const __m256i q1 = _mm256_srli_epi16(words, 8);
      for (int m = 0; m < MC; ++m) {
        const __m256i* x = reinterpret_cast<const __m256i*>(c[m]);
        sums[i][m] = _mm256_add_epi32(sums[i][m], _mm256_add_epi32(_mm256_madd_epi16(q0, _mm256_loadu_si256(x)),
                                                                   _mm256_madd_epi16(q1, _mm256_loadu_si256(x + 1))));
      }
    }
  }
}

// Every (row, x row) pair takes the same operations whatever RB and MC are.
template <int B, int GS, int RB, int MC, class S>
void rowsDotInt(const Rows& w, int r0, const std::int16_t* codes, const float* xScales, const float* groupSums,
                int m0, float* y, std::ptrdiff_t ldy) {
  constexpr int kBlock = B == 4 ? 64 : 32;  // columns of one 32-byte load
  const int groups = w.groups();
  const int K = w.columns;
  const std::uint8_t* row[RB];
  const std::uint8_t* ahead[RB];
  const S* ws[RB];
  __m256 acc[RB][MC];
  for (int i = 0; i < RB; ++i) {
    row[i] = w.weight + (r0 + i) * w.rowBytes;
    ahead[i] = r0 + i + RB < w.rows ? row[i] + RB * w.rowBytes : row[i];
    ws[i] = scalesOf(w, static_cast<const S*>(nullptr)) + static_cast<std::ptrdiff_t>(r0 + i) * groups;
    for (int m = 0; m < MC; ++m) acc[i][m] = _mm256_setzero_ps();
  }
  const std::int16_t* xc[MC];
  const float* xs[MC];
  for (int m = 0; m < MC; ++m) {
    xc[m] = codes + static_cast<std::ptrdiff_t>(m0 + m) * K;
    xs[m] = xScales + static_cast<std::ptrdiff_t>(m0 + m) * 2 * groups;
  }
  // A step is one group, or for 4-bit codes in groups of 32 a pair of groups (one load).
  constexpr int kStep = GS < kBlock ? kBlock : GS;
  int k = 0;
  for (; k + kStep <= K; k += kStep) {
    for (int i = 0; i < RB; ++i) _mm_prefetch(reinterpret_cast<const char*>(ahead[i] + k * B / 8), _MM_HINT_T0);
    const int g = k / GS;
    // One row's group to its float sums before the next row's: with every row's int32 sums
    // live at once GCC ran out of registers and kept the float sums on the stack.
    for (int i = 0; i < RB; ++i) {
      __m256i sums[1][MC];
      for (int m = 0; m < MC; ++m) sums[0][m] = _mm256_setzero_si256();
      for (int b = 0; b < kStep; b += kBlock) {
        const std::uint8_t* p[1] = {row[i] + (k + b) * B / 8};
        const std::int16_t* c[MC];
        for (int m = 0; m < MC; ++m) c[m] = xc[m] + k + b;
        blockProducts<B, 1, MC>(p, c, sums);
      }
      for (int m = 0; m < MC; ++m) {
        const __m256 scale = GS < kBlock ? pairedScale(ws[i], xs[m], g) : broadcastScale(ws[i], xs[m], g);
        acc[i][m] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums[0][m]), scale, acc[i][m]);
      }
    }
  }
  if (k < K) {
    // The last group of 32 of 4-bit codes in an odd number of groups: 16 bytes, half the lanes.
    const int g = k / GS;
    for (int i = 0; i < RB; ++i) {
      const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[i] + k / 2));
      const __m128i nibble = _mm_set1_epi16(0xf);
      const __m128i q[4] = {_mm_and_si128(words, nibble), _mm_and_si128(_mm_srli_epi16(words, 4), nibble),
                            _mm_and_si128(_mm_srli_epi16(words, 8), nibble), _mm_srli_epi16(words, 12)};
      for (int m = 0; m < MC; ++m) {
        __m128i sum = _mm_setzero_si128();
        for (int v = 0; v < 4; ++v) {
          sum = _mm_add_epi32(sum, _mm_madd_epi16(q[v], _mm_loadu_si128(reinterpret_cast<const __m128i*>(xc[m] + k + v * 8))));
        }
        acc[i][m] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_zextsi128_si256(sum)), broadcastScale(ws[i], xs[m], g),
                                    acc[i][m]);
      }
    }
  }
  for (int i = 0; i < RB; ++i) {
    for (int m = 0; m < MC; ++m) {
      addBiasShare(biasesOf(w, static_cast<const S*>(nullptr)) + static_cast<std::ptrdiff_t>(r0 + i) * groups,
                   groupSums + static_cast<std::ptrdiff_t>(m0 + m) * groups, groups, acc[i][m]);
      addBiasShare(ws[i], xs[m] + groups, groups, acc[i][m]);
      y[(m0 + m) * ldy + r0 + i] = horizontalSum(acc[i][m]);
    }
  }
}

template <int B, int GS, class S>
void matvecIntOf(const Rows& w, const std::int16_t* codes, const float* xScales, const float* groupSums, int M,
                 float* y, std::ptrdiff_t ldy) {
  int r = 0;
  if (M == 1) {
    for (; r + 4 <= w.rows; r += 4) rowsDotInt<B, GS, 4, 1, S>(w, r, codes, xScales, groupSums, 0, y, ldy);
    for (; r < w.rows; ++r) rowsDotInt<B, GS, 1, 1, S>(w, r, codes, xScales, groupSums, 0, y, ldy);
    return;
  }
  for (; r + 2 <= w.rows; r += 2) {
    int m = 0;
    for (; m + 2 <= M; m += 2) rowsDotInt<B, GS, 2, 2, S>(w, r, codes, xScales, groupSums, m, y, ldy);
    if (m < M) rowsDotInt<B, GS, 2, 1, S>(w, r, codes, xScales, groupSums, m, y, ldy);
  }
  for (; r < w.rows; ++r) {
    int m = 0;
    for (; m + 2 <= M; m += 2) rowsDotInt<B, GS, 1, 2, S>(w, r, codes, xScales, groupSums, m, y, ldy);
    if (m < M) rowsDotInt<B, GS, 1, 1, S>(w, r, codes, xScales, groupSums, m, y, ldy);
  }
}

template <int B, int GS>
void matvecIntOfGroup(const Rows& w, const std::int16_t* codes, const float* xScales, const float* groupSums, int M,
                      float* y, std::ptrdiff_t ldy) {
  if (w.scales16) return matvecIntOf<B, GS, std::uint16_t>(w, codes, xScales, groupSums, M, y, ldy);
  matvecIntOf<B, GS, float>(w, codes, xScales, groupSums, M, y, ldy);
}

template <int B>
void matvecIntOfBits(const Rows& w, const std::int16_t* codes, const float* xScales, const float* groupSums, int M,
                     float* y, std::ptrdiff_t ldy) {
  switch (w.groupSize) {
    case 32: return matvecIntOfGroup<B, 32>(w, codes, xScales, groupSums, M, y, ldy);
    case 64: return matvecIntOfGroup<B, 64>(w, codes, xScales, groupSums, M, y, ldy);
    default: return matvecIntOfGroup<B, 128>(w, codes, xScales, groupSums, M, y, ldy);
  }
}

void matvecInt(const Rows& w, const std::int16_t* codes, const float* xScales, const float* groupSums, int M,
               float* y, std::ptrdiff_t ldy) {
  return w.bits == 4 ? matvecIntOfBits<4>(w, codes, xScales, groupSums, M, y, ldy)
                     : matvecIntOfBits<8>(w, codes, xScales, groupSums, M, y, ldy);
}

// The integer prompt path. x keeps its codes in natural order, and each weight panel holds 16
// rows' codes widened to int16 in pairs of columns, [column pair][row], so that one int32 of x
// broadcast against a panel vector gives _mm256_madd_epi16 eight rows' products of that pair.
// A kernel call takes up to four rows of x against the panel's 16 rows (eight int32 sums a group,
// in registers), then adds each group's share to its float outputs: scale * (x scale * sum +
// rounding correction) + bias * (sum of x). A lane takes GS / 2 pairs, at most
// 64 * 2 * 255 * 32767 < 2^31.
bool quantizePromptX(int bits, int groupSize, const float* x, int columns, std::int16_t* codes, float* meta) {
  return quantizeGroups(bits, groupSize, x, columns, meta, meta + 2 * (columns / groupSize),
                        [&](int k0, const std::int32_t* rounded, int n) {
                          for (int i = 0; i < n; i += 16) {
                            const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(rounded + i));
                            const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(rounded + i + 8));
                            // packs works within 128-bit halves: the permute restores the order.
                            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xd8);
                            _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + k0 + i), packed);
                          }
                        });
}

constexpr int kIntPanelRows = 16;
constexpr int kIntKernelRows = 4;  // six leave too few registers: the sums spill to the stack

// Rows [r0, r0 + 16) of `w` at columns [k0, k0 + kc) as int16 pairs, with their scales and
// biases [group][row]; rows past the weight's end are zero.
template <int B>
void intPanel(const Rows& w, int r0, int k0, int kc, std::int32_t* panel, float* scales, float* biases) {
  const int groups = w.groups();
  const int kcGroups = kc / w.groupSize;
  alignas(32) std::int32_t pairs[kIntPromptDepth / 2];
  for (int i = 0; i < kIntPanelRows; ++i) {
    const int r = r0 + i;
    if (r >= w.rows) {
      for (int kp = 0; kp < kc / 2; ++kp) panel[kp * kIntPanelRows + i] = 0;
      for (int g = 0; g < kcGroups; ++g) scales[g * kIntPanelRows + i] = biases[g * kIntPanelRows + i] = 0;
      continue;
    }
    const std::uint8_t* row = w.weight + r * w.rowBytes + k0 * B / 8;
    for (int kp = 0; kp < kc / 2; kp += 8) {
      __m256i v;
      if constexpr (B == 4) {
        // Byte j holds columns 2j (low nibble) and 2j + 1.
        v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + kp)));
        v = _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(0xf)),
                            _mm256_slli_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xf0)), 12));
      } else {
        v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * kp)));
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + kp), v);
    }
    for (int kp = 0; kp < kc / 2; ++kp) panel[kp * kIntPanelRows + i] = pairs[kp];
    const float* s = w.scales + static_cast<std::ptrdiff_t>(r) * groups + k0 / w.groupSize;
    const float* b = w.biases + static_cast<std::ptrdiff_t>(r) * groups + k0 / w.groupSize;
    for (int g = 0; g < kcGroups; ++g) {
      scales[g * kIntPanelRows + i] = s[g];
      biases[g * kIntPanelRows + i] = b[g];
    }
  }
}

// The sums of four rows of x (codes `ldx` apart, at the group's first column) against the panel
// from `p` to `end`, one pair of columns a step. Written out because GCC gives the same loop in
// intrinsics a register copy for every sum each step, a quarter more instructions than the
// multiply-adds and additions themselves.
inline void multiplyAddFour(const std::int32_t* p, const std::int32_t* end, const std::int16_t* x, std::ptrdiff_t ldx,
                            __m256i (&acc0)[4], __m256i (&acc1)[4]) {
  const std::ptrdiff_t one = ldx * 2, three = ldx * 6;
  __asm__(
      "1:\n\t"
      "vmovdqu (%[p]), %%ymm0\n\t"
      "vmovdqu 32(%[p]), %%ymm1\n\t"
      "vpbroadcastd (%[x]), %%ymm2\n\t"
      "vpbroadcastd (%[x],%[one]), %%ymm3\n\t"
      "vpmaddwd %%ymm2, %%ymm0, %%ymm4\n\t"
      "vpmaddwd %%ymm2, %%ymm1, %%ymm5\n\t"
      "vpaddd %%ymm4, %[a00], %[a00]\n\t"
      "vpaddd %%ymm5, %[a01], %[a01]\n\t"
      "vpmaddwd %%ymm3, %%ymm0, %%ymm4\n\t"
      "vpmaddwd %%ymm3, %%ymm1, %%ymm5\n\t"
      "vpaddd %%ymm4, %[a10], %[a10]\n\t"
      "vpaddd %%ymm5, %[a11], %[a11]\n\t"
      "vpbroadcastd (%[x],%[one],2), %%ymm2\n\t"
      "vpbroadcastd (%[x],%[three]), %%ymm3\n\t"
      "vpmaddwd %%ymm2, %%ymm0, %%ymm4\n\t"
      "vpmaddwd %%ymm2, %%ymm1, %%ymm5\n\t"
      "vpaddd %%ymm4, %[a20], %[a20]\n\t"
      "vpaddd %%ymm5, %[a21], %[a21]\n\t"
      "vpmaddwd %%ymm3, %%ymm0, %%ymm4\n\t"
      "vpmaddwd %%ymm3, %%ymm1, %%ymm5\n\t"
      "vpaddd %%ymm4, %[a30], %[a30]\n\t"
      "vpaddd %%ymm5, %[a31], %[a31]\n\t"
      "add $64, %[p]\n\t"
      "add $4, %[x]\n\t"
      "cmp %[end], %[p]\n\t"
      "jne 1b"
      : [a00] "+x"(acc0[0]), [a01] "+x"(acc1[0]), [a10] "+x"(acc0[1]), [a11] "+x"(acc1[1]), [a20] "+x"(acc0[2]),
        [a21] "+x"(acc1[2]), [a30] "+x"(acc0[3]), [a31] "+x"(acc1[3]), [p] "+r"(p), [x] "+r"(x)
      : [one] "r"(one), [three] "r"(three), [end] "r"(end)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "cc", "memory");
}

// MR rows of x (codes `ldx` apart, meta `ldm` apart, both at the panel's first column and
// group) against one panel of kc columns; y (16 floats a row, `ldy` apart) is set by the
// first panel of the depth and added to by the rest.
template <int GS, int MR>
void intKernel(const std::int32_t* panel, const float* scales, const float* biases, const std::int16_t* x,
               std::ptrdiff_t ldx, const float* meta, std::ptrdiff_t ldm, int groups, int kc, float* y,
               std::ptrdiff_t ldy, bool first) {
  for (int g = 0; g < kc / GS; ++g) {
    __m256i acc0[MR], acc1[MR];
    for (int i = 0; i < MR; ++i) acc0[i] = acc1[i] = _mm256_setzero_si256();
    const std::int32_t* p = panel + g * (GS / 2) * kIntPanelRows;
    const std::int16_t* xg = x + g * GS;
    if constexpr (MR == 4) {
      multiplyAddFour(p, p + (GS / 2) * kIntPanelRows, xg, ldx, acc0, acc1);
    } else {
      for (int kp = 0; kp < GS / 2; ++kp) {
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kp * kIntPanelRows));
        const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kp * kIntPanelRows + 8));
        for (int i = 0; i < MR; ++i) {
          int pair;
          __builtin_memcpy(&pair, xg + i * ldx + 2 * kp, sizeof pair);
          const __m256i a = _mm256_set1_epi32(pair);
          acc0[i] = _mm256_add_epi32(acc0[i], _mm256_madd_epi16(w0, a));
          acc1[i] = _mm256_add_epi32(acc1[i], _mm256_madd_epi16(w1, a));
        }
      }
    }
    const __m256 s0 = _mm256_loadu_ps(scales + g * kIntPanelRows), s1 = _mm256_loadu_ps(scales + g * kIntPanelRows + 8);
    const __m256 b0 = _mm256_loadu_ps(biases + g * kIntPanelRows), b1 = _mm256_loadu_ps(biases + g * kIntPanelRows + 8);
    for (int i = 0; i < MR; ++i) {
      const float* m = meta + i * ldm + g;
      const __m256 xs = _mm256_broadcast_ss(m), corr = _mm256_broadcast_ss(m + groups),
                   sum = _mm256_broadcast_ss(m + 2 * groups);
      float* yi = y + i * ldy;
      const bool set = first && g == 0;
      __m256 y0 = set ? _mm256_setzero_ps() : _mm256_loadu_ps(yi);
      __m256 y1 = set ? _mm256_setzero_ps() : _mm256_loadu_ps(yi + 8);
      y0 = _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_cvtepi32_ps(acc0[i]), xs, corr), s0, y0);
      y1 = _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_cvtepi32_ps(acc1[i]), xs, corr), s1, y1);
      _mm256_storeu_ps(yi, _mm256_fmadd_ps(b0, sum, y0));
      _mm256_storeu_ps(yi + 8, _mm256_fmadd_ps(b1, sum, y1));
    }
  }
}

template <int GS, int... MR>
struct IntKernels {
  using Fn = void (*)(const std::int32_t*, const float*, const float*, const std::int16_t*, std::ptrdiff_t,
                      const float*, std::ptrdiff_t, int, int, float*, std::ptrdiff_t, bool);
  static constexpr Fn table[] = {&intKernel<GS, MR>...};
};

template <int B, int GS>
void promptRowsIntOf(const Rows& w, const std::int16_t* codes, const float* meta, int M, float* y,
                     std::ptrdiff_t ldy, float* work) {
  using K = IntKernels<GS, 1, 2, 3, 4>;
  const int columns = w.columns, groups = w.groups();
  const int tiles = (w.rows + kIntPanelRows - 1) / kIntPanelRows;
  const std::ptrdiff_t ldo = static_cast<std::ptrdiff_t>(tiles) * kIntPanelRows;
  float* out = work;
  auto* panel = reinterpret_cast<std::int32_t*>(out + M * ldo);
  float* scales = reinterpret_cast<float*>(panel + kIntPromptDepth / 2 * kIntPanelRows);
  float* biases = scales + kIntPanelRows * kIntPromptDepth / 32;
  for (int k0 = 0; k0 < columns; k0 += kIntPromptDepth) {
    const int kc = smaller(kIntPromptDepth, columns - k0);
    for (int t = 0; t < tiles; ++t) {
      intPanel<B>(w, t * kIntPanelRows, k0, kc, panel, scales, biases);
      for (int m = 0; m < M; m += kIntKernelRows) {
        const int mr = smaller(kIntKernelRows, M - m);
        K::table[mr - 1](panel, scales, biases, codes + static_cast<std::ptrdiff_t>(m) * columns + k0, columns,
                         meta + static_cast<std::ptrdiff_t>(m) * 3 * groups + k0 / GS, 3 * groups, groups, kc,
                         out + m * ldo + t * kIntPanelRows, ldo, k0 == 0);
      }
    }
  }
  for (int m = 0; m < M; ++m) {
    for (int r = 0; r < w.rows; ++r) y[m * ldy + r] = out[m * ldo + r];
  }
}

void promptRowsInt(const Rows& w, const std::int16_t* codes, const float* meta, int M, float* y, std::ptrdiff_t ldy,
                   float* work) {
  if (w.bits == 4) {
    switch (w.groupSize) {
      case 32: return promptRowsIntOf<4, 32>(w, codes, meta, M, y, ldy, work);
      case 64: return promptRowsIntOf<4, 64>(w, codes, meta, M, y, ldy, work);
      default: return promptRowsIntOf<4, 128>(w, codes, meta, M, y, ldy, work);
    }
  }
  switch (w.groupSize) {
    case 32: return promptRowsIntOf<8, 32>(w, codes, meta, M, y, ldy, work);
    case 64: return promptRowsIntOf<8, 64>(w, codes, meta, M, y, ldy, work);
    default: return promptRowsIntOf<8, 128>(w, codes, meta, M, y, ldy, work);
  }
}

}  // namespace
}  // namespace vantorel::lm::kernels::detail

#include "platform/lm/kernels/qmm_dispatch.h"

namespace vantorel::lm::kernels::detail {

const Isa& avx2Isa() {
  static constexpr Isa isa{"avx2",     &prepareX, &matvec,  &dequantizePanel, kRowsPerKernel,
                           &gemmPanel, nullptr,   nullptr, nullptr,          &quantizeX,
                           &matvecInt, &quantizePromptX, &promptRowsInt, true};
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
