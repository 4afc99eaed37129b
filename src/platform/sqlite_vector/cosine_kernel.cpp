#include "platform/sqlite_vector/cosine_kernel.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTOREL_VECTOR_X86 1
#endif

namespace vantorel::sqlite_vector {

static_assert(std::endian::native == std::endian::little,
              "stored vectors are little-endian float32, read in place");

DotAndNorm scalarDotAndNorm(const float* query, const unsigned char* stored, std::size_t count) {
  // Four independent sums let the compiler keep several lanes busy without reassociating.
  float dot[4] = {0, 0, 0, 0};
  float sq[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    float v[4];
    std::memcpy(v, stored + i * sizeof(float), sizeof v);  // stored bytes may be unaligned
    for (int j = 0; j < 4; ++j) {
      dot[j] += query[i + j] * v[j];
      sq[j] += v[j] * v[j];
    }
  }
  for (; i < count; ++i) {
    float v;
    std::memcpy(&v, stored + i * sizeof(float), sizeof v);
    dot[0] += query[i] * v;
    sq[0] += v * v;
  }
  return {(dot[0] + dot[1]) + (dot[2] + dot[3]), (sq[0] + sq[1]) + (sq[2] + sq[3])};
}

#ifdef VANTOREL_VECTOR_X86
namespace {

__attribute__((target("avx2,fma"))) float horizontalSum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  __m128 hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_add_ss(lo, _mm_movehdup_ps(lo));
  return _mm_cvtss_f32(lo);
}

__attribute__((target("avx2,fma"))) DotAndNorm avx2DotAndNorm(const float* query,
                                                                const unsigned char* stored,
                                                                std::size_t count) {
  const auto* s = reinterpret_cast<const float*>(stored);  // only through unaligned loads
  __m256 d0 = _mm256_setzero_ps(), d1 = _mm256_setzero_ps();
  __m256 d2 = _mm256_setzero_ps(), d3 = _mm256_setzero_ps();
  __m256 n0 = _mm256_setzero_ps(), n1 = _mm256_setzero_ps();
  __m256 n2 = _mm256_setzero_ps(), n3 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256 v0 = _mm256_loadu_ps(s + i), v1 = _mm256_loadu_ps(s + i + 8);
    const __m256 v2 = _mm256_loadu_ps(s + i + 16), v3 = _mm256_loadu_ps(s + i + 24);
    d0 = _mm256_fmadd_ps(_mm256_loadu_ps(query + i), v0, d0);
    d1 = _mm256_fmadd_ps(_mm256_loadu_ps(query + i + 8), v1, d1);
    d2 = _mm256_fmadd_ps(_mm256_loadu_ps(query + i + 16), v2, d2);
    d3 = _mm256_fmadd_ps(_mm256_loadu_ps(query + i + 24), v3, d3);
    n0 = _mm256_fmadd_ps(v0, v0, n0);
    n1 = _mm256_fmadd_ps(v1, v1, n1);
    n2 = _mm256_fmadd_ps(v2, v2, n2);
    n3 = _mm256_fmadd_ps(v3, v3, n3);
  }
  for (; i + 8 <= count; i += 8) {
    const __m256 v = _mm256_loadu_ps(s + i);
    d0 = _mm256_fmadd_ps(_mm256_loadu_ps(query + i), v, d0);
    n0 = _mm256_fmadd_ps(v, v, n0);
  }
  DotAndNorm out{horizontalSum(_mm256_add_ps(_mm256_add_ps(d0, d1), _mm256_add_ps(d2, d3))),
                 horizontalSum(_mm256_add_ps(_mm256_add_ps(n0, n1), _mm256_add_ps(n2, n3)))};
  if (i < count) {
    const DotAndNorm tail = scalarDotAndNorm(query + i, stored + i * sizeof(float), count - i);
    out.dot += tail.dot;
    out.storedSquares += tail.storedSquares;
  }
  return out;
}

}  // namespace
#endif

CosineKernel bestCosineKernel() {
  static const CosineKernel chosen = [] {
#ifdef VANTOREL_VECTOR_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &avx2DotAndNorm;
#endif
    return &scalarDotAndNorm;
  }();
  return chosen;
}

double cosineDistance(DotAndNorm sums, float querySquares) {
  const float denominator = std::sqrt(querySquares) * std::sqrt(sums.storedSquares);
  if (!(denominator > 0.0f)) return 2.0;
  const float cosine = sums.dot / denominator;
  if (std::isnan(cosine)) return 2.0;
  return 1.0 - static_cast<double>(cosine);
}

}  // namespace vantorel::sqlite_vector
