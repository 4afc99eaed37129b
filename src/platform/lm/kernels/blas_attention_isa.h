#pragma once

// The instruction-set-specific steps of blas_attention.h. Like qmm_isa.h, free of the
// standard library (the variants are compiled for their own instruction sets).
#include <cstddef>

namespace vantorel::lm::kernels::detail {

// Keys of one fused pass, transposed into panels of kFusedPanelKeys: panel p holds `dims` rows
// of kFusedPanelKeys floats (keys p * 64 ... p * 64 + 63), zero past the last key.
inline constexpr int kFusedPanelKeys = 64;
// Keys of one block of the fused pass: their scores for a tile of queries stay in L1, and the
// block's keys and values (2 x 64 KB at 64 dims) in L2 across the task's tiles.
inline constexpr int kFusedBlockKeys = 256;
inline constexpr int kFusedTileRows = 6;

// One head's run of queries against all of its keys, in one pass: scores, an online softmax and
// the weighted values block by block, never the whole score matrix.
struct FusedQueries {
  const float* q = nullptr;  // queries rows, `qRow` apart, `dims` contiguous floats each
  std::ptrdiff_t qRow = 0;
  const float* keyPanels = nullptr;
  const float* v = nullptr;  // value rows, `vRow` apart
  std::ptrdiff_t vRow = 0;
  int queries = 0, keys = 0, dims = 0;
  float scale = 1;
  float* out = nullptr;  // output rows, `outRow` apart
  std::ptrdiff_t outRow = 0;
  float* scratch = nullptr;  // fusedScratchFloats(queries, dims) floats
};

inline std::size_t fusedScratchFloats(int queries, int dims) {
  const std::size_t rows = static_cast<std::size_t>((queries + kFusedTileRows - 1) / kFusedTileRows) * kFusedTileRows;
  return rows * (2 * static_cast<std::size_t>(dims) + 2) + static_cast<std::size_t>(kFusedTileRows) * kFusedBlockKeys;
}

struct SoftmaxIsa {
  const char* name;
  // One score row: s[i] = exp(s[i] - max(s)) in place; returns the sum of the new values. A NaN
  // score makes the row NaN.
  float (*expShifted)(float* s, std::size_t count);
  // The fused pass, where the variant has one (null otherwise), for dims a multiple of 16 up to
  // fusedMaxDims.
  void (*attendQueries)(const FusedQueries& task) = nullptr;
  int fusedMaxDims = 0;
};

const SoftmaxIsa& portableSoftmax();
#if defined(__x86_64__)
const SoftmaxIsa& avx2Softmax();
const SoftmaxIsa& avx512Softmax();
#endif

}  // namespace vantorel::lm::kernels::detail
