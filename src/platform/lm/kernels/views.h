#pragma once

#include <mlx/array.h>

#include <vector>

namespace vantorel::lm::kernels {

// Every index of `axis` of `a` as its own array without that axis, views of a's buffer made by
// one operation: a layer's slice of the per-layer inputs, taken one by one, cost every layer of
// every decoding token a slice and a squeeze, each with its own hand-off on the stream's thread.
// Lazily, on the default stream, on the CPU.
std::vector<mlx::core::array> slicesAlong(const mlx::core::array& a, int axis);

}  // namespace vantorel::lm::kernels
