#pragma once

#include "platform/lm/kernels/kernel_pool.h"

#include <mlx/array.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::lm::kernels {

namespace detail {
struct AttentionIsa;
}

// Scaled dot-product attention over float32 arrays in place: queries [B][H][L][D], keys and
// values [B][Hkv][K][D] (H a multiple of Hkv), any strides but the last dimension's, which is
// 1; out [B][H][L][D] contiguous. Query l sees key j when j <= l + K - L (causal) and, with a
// mask, when mask[l * maskRow + j * maskColumn] is nonzero; a query that sees no key gets 0.
struct AttentionArguments {
  const float* q = nullptr;
  const float* k = nullptr;
  const float* v = nullptr;
  std::ptrdiff_t qStrides[3] = {}, kStrides[3] = {}, vStrides[3] = {};  // batch, head, position
  int batch = 1, heads = 1, kvHeads = 1, queries = 1, keys = 1, dims = 0;
  float scale = 1;
  bool causal = false;
  const std::uint8_t* mask = nullptr;
  std::ptrdiff_t maskRow = 0, maskColumn = 0;
  float* out = nullptr;
  // out [B][L][H][D] in place of [B][H][L][D]: the layout the output projection reads.
  bool positionsFirst = false;
};

// Queries are taken in blocks of whole head groups; the keys are scanned in blocks with a
// running softmax, so the score matrix is never materialised. Few blocks (decoding) split the
// keys into parts merged at the end; the split depends on the shapes only, so results do not
// depend on the number of threads.
void attention(const AttentionArguments& a, KernelPool& pool);
void attention(const AttentionArguments& a, KernelPool& pool, const detail::AttentionIsa& isa);

const detail::AttentionIsa& bestAttentionIsa();
std::vector<const detail::AttentionIsa*> availableAttentionIsas();

// Whether `attend` serves these arrays on the default device: float32 queries, keys and values
// of four dimensions with a head size that is a multiple of 8, and no mask, the causal mode or
// a boolean [L, K] mask (leading dimensions of one allowed).
bool servesAttention(const mlx::core::array& queries, const mlx::core::array& keys,
                     const mlx::core::array& values, const std::string& maskMode,
                     const std::optional<mlx::core::array>& mask);

// The lazy operation, with the arguments and result of mlx::core::fast::scaled_dot_product_attention.
mlx::core::array attend(const mlx::core::array& queries, const mlx::core::array& keys,
                        const mlx::core::array& values, float scale, const std::string& maskMode,
                        const std::optional<mlx::core::array>& mask);

// The same without a mask, its result [B, L, H, D] (queries' positions before their heads), so
// that the output projection reads it without a transposed copy.
mlx::core::array attendPositionsFirst(const mlx::core::array& queries, const mlx::core::array& keys,
                                      const mlx::core::array& values, float scale);

// As `attend`, its result as the rows the output projection reads, [B, L, H * D]: the graph
// needs no transpose and reshape of its own after every layer's attention.
mlx::core::array attendAsRows(const mlx::core::array& queries, const mlx::core::array& keys,
                              const mlx::core::array& values, float scale, const std::string& maskMode,
                              const std::optional<mlx::core::array>& mask);

}  // namespace vantorel::lm::kernels
