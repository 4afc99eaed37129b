#pragma once

#include "platform/lm/kernels/kernel_pool.h"

#include <mlx/array.h>

#include <cstddef>
#include <optional>

namespace vantorel::lm::kernels {

// Rotary position embedding of x [batch, heads, positions, head dim] in one pass, as MLX's
// fast::rope computes it: on the CPU MLX composes it of some fifteen operations, a few hundred
// of them a token across a model's layers, each with its own dispatch and buffers. Positions
// are offset + 0, 1, ...; the first `dims` of the head dimension rotate, in halves or (traditional)
// in adjacent pairs; the rest pass through. Frequencies are base^(-2i/dims), or 1/freqs[i].
struct RopeArguments {
  const float* x = nullptr;
  // x's element strides for its four axes; the head dimension's must be 1.
  std::ptrdiff_t strides[3] = {0, 0, 0};
  int batch = 0, heads = 0, positions = 0, headDim = 0;
  int dims = 0;
  bool traditional = false;
  float base = 10000.f;
  float scale = 1.f;
  int offset = 0;
  const float* freqs = nullptr;  // dims / 2 values, or none
  float* out = nullptr;          // contiguous [batch, heads, positions, head dim]
};

void rope(const RopeArguments& a, KernelPool& pool);

// Whether rope() serves x: float32 of four dimensions on the CPU, with an even dims within the
// head dimension and float32 freqs of dims / 2 where given.
bool servesRope(const mlx::core::array& x, int dims, const std::optional<mlx::core::array>& freqs);

// Lazily, on the default stream, like mx::fast::rope with an integer offset (base ignored when
// freqs is given).
mlx::core::array rope(const mlx::core::array& x, int dims, bool traditional, float base, float scale, int offset,
                      const std::optional<mlx::core::array>& freqs);

// A projection's rows x [batch, positions, heads * head dim] as heads [batch, heads, positions,
// head dim], each head's row RMS-normed (times `weight` [head dim] where given), then rotated as
// rope() with these arguments rotates, or not at all where dims is 0: what the graph made of a
// reshape, a norm, a transpose and a rope, in one operation, the same bits.
bool servesNormedHeads(const mlx::core::array& x, int heads, const std::optional<mlx::core::array>& weight, int dims,
                       const std::optional<mlx::core::array>& freqs);
mlx::core::array normedHeads(const mlx::core::array& x, int heads, const std::optional<mlx::core::array>& weight,
                             float eps, int dims, bool traditional, float base, float scale, int offset,
                             const std::optional<mlx::core::array>& freqs);

}  // namespace vantorel::lm::kernels
