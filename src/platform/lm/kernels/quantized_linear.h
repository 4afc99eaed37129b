#pragma once

#include "platform/lm/kernels/gated_activation.h"

#include <mlx/array.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorel::lm::kernels {

// Whether quantizedLinear serves a layer of this layout on the default device (the CPU).
bool servesQuantizedLinear(const std::string& mode, int bits, int groupSize);

// x [..., columns] times the packed weight [rows, columns * bits / 32] transposed, as one lazy
// MLX operation evaluated on the CPU stream by the runtime's kernels: the same arguments and
// result (shape and dtype) as mlx::core::quantized_matmul with transpose.
mlx::core::array quantizedLinear(const mlx::core::array& x, const mlx::core::array& weight,
                                 const mlx::core::array& scales,
                                 const std::optional<mlx::core::array>& biases, int groupSize,
                                 int bits, const std::string& mode);

// One layer's packed weight, its scales and (affine mode) biases.
struct QuantizedWeights {
  const mlx::core::array* weight;
  const mlx::core::array* scales;
  const mlx::core::array* biases;  // null outside the affine mode
};

// Several layers of one layout over the same x as one lazy operation, an output each (what
// quantizedLinear gives each alone): a decoding step hands their products to the pool at once.
std::vector<mlx::core::array> quantizedLinears(const mlx::core::array& x, std::span<const QuantizedWeights> layers,
                                               int groupSize, int bits, const std::string& mode);

// The operations on either side of the products that the same operation can run: the gated
// activation that makes their input (x the gate), the RMS norm of their input, and a residual
// added to the single output, after an RMS norm of it where outputNorm is set. A decoding token
// then takes one operation where it took up to three, each with its dispatch, its buffer and its
// hand-off on the stream's thread; the kernels and their order are the unfused graph's, so the
// results are the same bits. Every array given is float32: up of x's shape, a norm's weight of
// the normed rows' size, the residual of the output's shape. `scale`, one float, then multiplies
// the single output (after its residual, where one is set).
struct LinearFusion {
  const mlx::core::array* up = nullptr;
  Gate gate = Gate::silu;
  const mlx::core::array* inputNorm = nullptr;
  float inputEps = 0;
  const mlx::core::array* residual = nullptr;
  const mlx::core::array* outputNorm = nullptr;
  float outputEps = 0;
  const mlx::core::array* scale = nullptr;
};

// Whether quantizedLinears serves this fusion for x and the layers' output size.
bool servesFusion(const mlx::core::array& x, int rows, std::size_t layers, const LinearFusion& fusion);

std::vector<mlx::core::array> quantizedLinears(const mlx::core::array& x, std::span<const QuantizedWeights> layers,
                                               int groupSize, int bits, const std::string& mode,
                                               const LinearFusion& fusion);

}  // namespace vantorel::lm::kernels
