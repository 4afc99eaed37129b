#pragma once

#include "platform/lm/kernels/kernel_pool.h"

#include <mlx/array.h>

#include <cstddef>
#include <vector>

namespace vantorel::lm::kernels {

namespace detail {
struct GateIsa;
}

// The feed-forward gates: gelu's tanh approximation or silu of `gate`, times `up`.
enum class Gate { geluTanh, silu };

// out[i] = act(gate[i]) * up[i] over float32 rows, split over the pool (the composed MLX
// graph's elementwise passes run on one thread each). The portable variant takes the graph's
// float operations in its order; the vector one computes x * sigmoid(v) with its own
// exponential, within float rounding of it.
void gatedActivation(Gate kind, const float* gate, const float* up, std::size_t count, float* out,
                     KernelPool& pool);
// The same with one instruction-set variant (tests hold every variant against the graph).
void gatedActivation(Gate kind, const float* gate, const float* up, std::size_t count, float* out,
                     KernelPool& pool, const detail::GateIsa& isa);

// The fastest variant this processor runs, chosen once; and every variant it can run.
const detail::GateIsa& bestGateIsa();
std::vector<const detail::GateIsa*> availableGateIsas();

// Whether gatedActivation serves these arrays: float32 of the same shape on the CPU.
bool servesGatedActivation(const mlx::core::array& gate, const mlx::core::array& up);
// The lazy operation: act(gate) * up.
mlx::core::array gatedActivation(Gate kind, const mlx::core::array& gate, const mlx::core::array& up);

}  // namespace vantorel::lm::kernels
