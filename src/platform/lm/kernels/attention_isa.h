#pragma once

// The instruction-set-specific half of attention: one task's rows against a range of keys.
// Like qmm_isa.h, free of the standard library (the variants are compiled for their own
// instruction sets).
#include <cstddef>
#include <cstdint>

namespace vantorel::lm::kernels::detail {

// Rows (query vectors) one task takes at most, and the keys it scores at once.
inline constexpr int kAttentionRows = 32;
inline constexpr int kAttentionKeys = 64;
// A causal offset meaning "no causal mask".
inline constexpr int kNotCausal = -2147483647 - 1;

// A task's rows: row r is query `first + r % queries` of head `r / queries` of one group of
// heads that share their keys and values. heads * queries <= kAttentionRows.
struct AttentionRows {
  const float* q = nullptr;
  std::ptrdiff_t qHead = 0, qRow = 0;  // strides, in floats
  int heads = 1, queries = 1, first = 0;
  const float* k = nullptr;
  const float* v = nullptr;
  std::ptrdiff_t kRow = 0, vRow = 0;
  int keyBegin = 0, keyEnd = 0;
  int dims = 0;  // a multiple of 8
  float scale = 1;
  // Key j is seen by query l when j <= l + causalOffset (kNotCausal: every key), and, with a
  // mask, when mask[l * maskRow + j * maskColumn] is nonzero.
  int causalOffset = kNotCausal;
  const std::uint8_t* mask = nullptr;
  std::ptrdiff_t maskRow = 0, maskColumn = 0;
  int rows() const { return heads * queries; }
};

struct AttentionIsa {
  const char* name;
  // The softmax-weighted sum of the values over the task's keys, before its division by the
  // weights' sum: outT[d * kAttentionRows + r], with rowMax[r] the largest score (-inf when no
  // key is seen) and rowSum[r] the sum of exp(score - rowMax). `qT` is scratch of dims *
  // kAttentionRows floats. Rows past rows() are unspecified.
  void (*attendRows)(const AttentionRows& a, float* qT, float* outT, float* rowMax, float* rowSum);
};

const AttentionIsa& portableAttention();
#if defined(__x86_64__)
const AttentionIsa& avx2Attention();
const AttentionIsa& avx512Attention();
#endif

}  // namespace vantorel::lm::kernels::detail
