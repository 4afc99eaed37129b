#pragma once

// The instruction-set-specific loop of the feed-forward gates. Like qmm_isa.h, free of the
// standard library (the variants are compiled for their own instruction sets).
#include <cstddef>

namespace vantorel::lm::kernels::detail {

struct GateIsa {
  const char* name;
  // out[i] = act(gate[i]) * up[i] for i in [0, count); act 0 is gelu's tanh approximation,
  // 1 silu.
  void (*run)(int act, const float* gate, const float* up, std::size_t count, float* out);
};

const GateIsa& portableGate();
#if defined(__x86_64__)
const GateIsa& avx2Gate();
const GateIsa& avx512Gate();
#endif

}  // namespace vantorel::lm::kernels::detail
