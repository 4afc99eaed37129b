#pragma once

// The instruction-set-specific softmax step of blas_attention.h. Like qmm_isa.h, free of the
// standard library (the variants are compiled for their own instruction sets).
#include <cstddef>

namespace vantorel::lm::kernels::detail {

// One score row: s[i] = exp(s[i] - max(s)) in place; returns the sum of the new values. A NaN
// score makes the row NaN.
struct SoftmaxIsa {
  const char* name;
  float (*expShifted)(float* s, std::size_t count);
};

const SoftmaxIsa& portableSoftmax();
#if defined(__x86_64__)
const SoftmaxIsa& avx2Softmax();
#endif

}  // namespace vantorel::lm::kernels::detail
