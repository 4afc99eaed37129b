#pragma once

#include "platform/lm/kernels/kernel_pool.h"

#include <mlx/array.h>

#include <cstddef>
#include <vector>

namespace vantorel::lm::kernels {

namespace detail {
struct SoftmaxIsa;
}

// Unmasked attention over many keys through the BLAS: each task takes one head's block of
// queries, its scores as one single-threaded product, their softmax, and the weighted values as
// a second product. For the vision tower, where every patch sees every patch of its picture, the
// products run near the BLAS's speed, which the key-block kernel (attention.h) does not reach.
// Where the variant has a fused pass (AVX2 and AVX-512, heads of 16 to 64 in steps of 16), the
// keys are packed once a head and each task runs its queries through scores, an online softmax
// and the weighted values block by block: no score matrix goes through memory and no product
// packs its operands again for each block of queries (a quarter less time than the BLAS's on a
// clip with AVX-512).
// Queries [B][H][L][D], keys and values [B][Hkv][K][D], by strides (the last dimension's 1);
// out [B][L][H][D] contiguous, the layout the output projection reads.
struct BlasAttentionArguments {
  const float* q = nullptr;
  const float* k = nullptr;
  const float* v = nullptr;
  std::ptrdiff_t qStrides[3] = {}, kStrides[3] = {}, vStrides[3] = {};  // batch, head, position
  int batch = 1, heads = 1, kvHeads = 1, queries = 1, keys = 1, dims = 0;
  float scale = 1;
  float* out = nullptr;
};
void blasAttention(const BlasAttentionArguments& a, KernelPool& pool);
void blasAttention(const BlasAttentionArguments& a, KernelPool& pool, const detail::SoftmaxIsa& isa);

const detail::SoftmaxIsa& bestSoftmaxIsa();
std::vector<const detail::SoftmaxIsa*> availableSoftmaxIsas();

// The fewest keys (and queries) for which blasAttention takes over.
inline constexpr int kBlasAttentionLeastKeys = 256;

// Whether blasAttention serves float32 queries [B, H, L, D], keys and values [B, Hkv, K, D] on
// the CPU with at least kBlasAttentionLeastKeys keys and queries.
bool servesBlasAttention(const mlx::core::array& queries, const mlx::core::array& keys,
                         const mlx::core::array& values);
// The lazy operation: scaled_dot_product_attention(q, k, v, scale) transposed to [B, L, H, D].
mlx::core::array blasAttention(const mlx::core::array& queries, const mlx::core::array& keys,
                               const mlx::core::array& values, float scale);

}  // namespace vantorel::lm::kernels
