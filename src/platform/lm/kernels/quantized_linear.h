#pragma once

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

}  // namespace vantorel::lm::kernels
