#pragma once

#include "platform/lm/kernels/gated_activation.h"
#include "platform/lm/kernels/kernel_pool.h"

#include <mlx/array.h>

#include <cstddef>
#include <optional>

namespace vantorel::lm::kernels {

// While one lives, the BLAS runs single-threaded (its thread count is one setting for the
// process; holders take turns, and the count is set back as it was): for the pool's tasks that
// each call it on their own rows.
class SingleThreadedBlas {
 public:
  SingleThreadedBlas();
  ~SingleThreadedBlas();
  SingleThreadedBlas(const SingleThreadedBlas&) = delete;
  SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

 private:
  int before_;
};

// y = x w^T for float32 x [rows][K] and w [N][K], y [rows][N]: blocks of rows over the pool,
// each one single-threaded BLAS product. The BLAS's own threads split one product statically and
// wait for each other's packed panels, spinning: on a busy machine one descheduled thread stalls
// all of them. Here a thread that is descheduled holds up only its block, and the blocks (of a
// size that depends on the shapes only) give the same result at any thread count.
// With bounds, x is clipped to `in` and y to `out` on the way (as mlx::core::clip does, NaN
// kept), each block while it is in the cache.
struct ClipBounds {
  float lo, hi;
};
void floatLinear(const float* x, const float* w, std::size_t rows, std::size_t k, std::size_t n, float* out,
                 KernelPool& pool, const ClipBounds* in = nullptr, const ClipBounds* outBounds = nullptr);

// The feed-forward's first half, act(x wGate^T) * (x wUp^T) for wGate and wUp [N][K], each with
// its own bounds as floatLinear takes them: a block's gate and up products, their clips and the
// gate run while the block is in the cache, so neither product goes through memory whole (a
// clip's are 226 MB each). The blocks and the gate's arithmetic are floatLinear's and
// gatedActivation's: the result is theirs bit for bit.
struct LinearBounds {
  const ClipBounds* in = nullptr;
  const ClipBounds* out = nullptr;
};
void gatedFloatLinear(Gate kind, const float* x, const float* wGate, const float* wUp, std::size_t rows, std::size_t k,
                      std::size_t n, float* out, KernelPool& pool, LinearBounds gate = {}, LinearBounds up = {});

// The fewest rows floatLinear takes from MLX's own product (below them the BLAS's threads,
// waking once, do better).
inline constexpr int kFloatLinearLeastRows = 1024;

// Whether floatLinear serves x [..., K] times w [N, K] transposed: float32 on the CPU, at least
// kFloatLinearLeastRows rows.
bool servesFloatLinear(const mlx::core::array& x, const mlx::core::array& w);
// The lazy operation: mlx::core::matmul(x, transpose(w)), its input and output clipped when
// bounds are given.
mlx::core::array floatLinear(const mlx::core::array& x, const mlx::core::array& w,
                             std::optional<ClipBounds> in = std::nullopt, std::optional<ClipBounds> out = std::nullopt);

// Bounds of one product of the lazy gated operation.
struct OptionalBounds {
  std::optional<ClipBounds> in, out;
};
// Whether gatedFloatLinear serves x with wGate and wUp: both as floatLinear serves them, of one
// shape.
bool servesGatedFloatLinear(const mlx::core::array& x, const mlx::core::array& wGate, const mlx::core::array& wUp);
// The lazy operation: gatedActivation(kind, floatLinear(x, wGate, ...), floatLinear(x, wUp, ...)).
mlx::core::array gatedFloatLinear(Gate kind, const mlx::core::array& x, const mlx::core::array& wGate,
                                  const mlx::core::array& wUp, OptionalBounds gate = {}, OptionalBounds up = {});

}  // namespace vantorel::lm::kernels
