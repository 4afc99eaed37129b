#pragma once

#include <mlx/allocator.h>
#include <mlx/array.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/ops.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel::lm::kernels {

// Whether the kernels can read `a` as one run of floats in row-major order.
inline bool isDense(const mlx::core::array& a) { return a.flags().row_contiguous && a.data_size() == a.size(); }

// The elements of a strided float array in row-major order.
inline void denseCopy(const mlx::core::array& in, float* out) {
  const int n = static_cast<int>(in.ndim());
  const float* from = in.data<float>();
  std::vector<int> index(n, 0);
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::int64_t at = 0;
    for (int d = 0; d < n; ++d) at += static_cast<std::int64_t>(index[d]) * in.strides()[d];
    out[i] = from[at];
    for (int d = n - 1; d >= 0 && ++index[d] == in.shape(d); --d) index[d] = 0;
  }
}

// A lazy operation's operand that must be row-contiguous when it runs: an evaluated array that
// already is (a model's weights, loaded once) goes in as it is; anything else through a
// contiguous copy in the graph.
inline mlx::core::array rowContiguous(const mlx::core::array& a) {
  if (a.is_available() && a.flags().row_contiguous) return a;
  return mlx::core::contiguous(a);
}

// `in` itself where it is dense, else a dense copy that the encoder makes before the kernel
// dispatched next, held as a temporary of this evaluation.
inline mlx::core::array denseInput(const mlx::core::array& in, mlx::core::cpu::CommandEncoder& encoder) {
  namespace mx = mlx::core;
  if (isDense(in)) return in;
  mx::array copy(mx::allocator::malloc(in.nbytes()), in.shape(), in.dtype());
  encoder.set_input_array(in);
  encoder.set_output_array(copy);
  encoder.dispatch([in = mx::array::unsafe_weak_copy(in), copy = mx::array::unsafe_weak_copy(copy)]() mutable {
    denseCopy(in, copy.data<float>());
  });
  encoder.add_temporary(copy);
  return copy;
}

// The rows of an evaluated [batch, head, position, dim] array with their strides in elements
// (batch, head, position): in place (the key-value caches are views of larger buffers) unless
// the last dimension is strided, then a dense copy. `asLeadingDimension`: also copy where a
// position stride is shorter than a row (a broadcast), which a BLAS cannot take as one.
inline const float* headRows(const mlx::core::array& a, std::vector<float>& copy, std::ptrdiff_t strides[3],
                             bool asLeadingDimension = false) {
  const auto& s = a.strides();
  if (s[3] == 1 || a.shape(3) == 1) {
    for (int i = 0; i < 3; ++i) strides[i] = static_cast<std::ptrdiff_t>(s[i]);
    if (!asLeadingDimension || strides[2] >= a.shape(3)) return a.data<float>();
  }
  copy.resize(a.size());
  const float* from = a.data<float>();
  std::size_t at = 0;
  for (int b = 0; b < a.shape(0); ++b) {
    for (int h = 0; h < a.shape(1); ++h) {
      for (int n = 0; n < a.shape(2); ++n) {
        const float* row = from + b * s[0] + h * s[1] + n * s[2];
        for (int d = 0; d < a.shape(3); ++d) copy[at++] = row[d * s[3]];
      }
    }
  }
  strides[2] = a.shape(3);
  strides[1] = strides[2] * a.shape(2);
  strides[0] = strides[1] * a.shape(1);
  return copy.data();
}

}  // namespace vantorel::lm::kernels
