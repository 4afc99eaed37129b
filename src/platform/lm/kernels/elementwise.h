#pragma once

#include "platform/lm/kernels/kernel_pool.h"

#include <mlx/array.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace vantorel::lm::kernels {

namespace detail {
struct ElementwiseIsa;
}

// The row kernels the models run between their products. MLX's CPU versions run each on the
// stream's thread, several passes each (RMS norm: square, sum, multiply, multiply; clip: maximum,
// then minimum); these take one pass over the rows, split over the pool. Each row is computed by
// one thread in one order, so results do not depend on the number of threads.

// out[r] = (residual[r] +) x[r] / sqrt(mean(x[r]^2) + eps) (* weight), rows of `dims` floats.
// `weight` ([dims]) and `residual` ([rows][dims]) may be null.
void rmsNorm(const float* x, const float* weight, const float* residual, float eps, std::size_t rows,
             std::size_t dims, float* out, KernelPool& pool);
void rmsNorm(const float* x, const float* weight, const float* residual, float eps, std::size_t rows,
             std::size_t dims, float* out, KernelPool& pool, const detail::ElementwiseIsa& isa);

// out[i] = min(max(x[i], lo), hi); a NaN x stays NaN and a NaN bound makes every element NaN,
// as mlx::core::clip does.
void clip(const float* x, float lo, float hi, std::size_t count, float* out, KernelPool& pool);
void clip(const float* x, float lo, float hi, std::size_t count, float* out, KernelPool& pool,
          const detail::ElementwiseIsa& isa);

// The same on the calling thread, for a kernel that clips the block it works on.
void clipInline(const float* x, float lo, float hi, std::size_t count, float* out);

// out[i] = tanh(x[i] / cap) * cap, the soft cap of a model's logits. Within a few units in the
// last place of cap of MLX's composition (the portable variant is that composition).
void softcap(const float* x, float cap, std::size_t count, float* out, KernelPool& pool);
void softcap(const float* x, float cap, std::size_t count, float* out, KernelPool& pool,
             const detail::ElementwiseIsa& isa);

// The vision tower's query and key step: each row of x [B][N][H][D] RMS-normed with `weight`,
// then its first 2 * part columns turned by the angles of its position n: cos and sin are
// [2][N][part], the column axis's angles then the row axis's.
struct NormRotateArguments {
  const float* x = nullptr;
  const float* weight = nullptr;
  const float* cos = nullptr;
  const float* sin = nullptr;
  int batch = 1, positions = 1, heads = 1, dims = 0, part = 0;
  float eps = 0;
  float* out = nullptr;
};
void normRotate(const NormRotateArguments& a, KernelPool& pool);
void normRotate(const NormRotateArguments& a, KernelPool& pool, const detail::ElementwiseIsa& isa);

const detail::ElementwiseIsa& bestElementwiseIsa();
std::vector<const detail::ElementwiseIsa*> availableElementwiseIsas();

// The lazy operations, on the default stream, for float32 arrays on the CPU.
// Whether rmsNorm serves x: float32 of at least one dimension, with a float32 weight of x's
// last size if any (and a residual of x's shape and dtype if any).
bool servesRmsNorm(const mlx::core::array& x, const std::optional<mlx::core::array>& weight,
                   const std::optional<mlx::core::array>& residual = std::nullopt);
// mlx::core::fast::rms_norm(x, weight, eps), plus `residual` when given.
mlx::core::array rmsNorm(const mlx::core::array& x, const std::optional<mlx::core::array>& weight, float eps,
                         const std::optional<mlx::core::array>& residual = std::nullopt);

bool servesClip(const mlx::core::array& x);
// mlx::core::clip(x, lo, hi) for scalar bounds.
mlx::core::array clip(const mlx::core::array& x, float lo, float hi);

bool servesSoftcap(const mlx::core::array& x);
// mlx::core::tanh(x / cap) * cap.
mlx::core::array softcap(const mlx::core::array& x, float cap);

// Whether normRotate serves x [B, N, H, D] with weight [D] and cos, sin [2, N, 1, part]
// (2 * part <= D).
bool servesNormRotate(const mlx::core::array& x, const mlx::core::array& weight, const mlx::core::array& cos,
                      const mlx::core::array& sin);
mlx::core::array normRotate(const mlx::core::array& x, const mlx::core::array& weight, float eps,
                            const mlx::core::array& cos, const mlx::core::array& sin);

}  // namespace vantorel::lm::kernels
