/*
 * Multiplies `up` elementwise by a GELU or SiLU of `gate`, either at once on raw floats or as a
 * lazy MLX operation. The lazy overload checks its arrays and builds a graph node; when the node
 * is evaluated, it makes its inputs dense and queues a task that calls the raw overload. That one
 * cuts the range into tasks for the pool, each running the chosen instruction-set variant's loop
 * on its own slice.
 */
#include "platform/lm/kernels/gated_activation.h"

#include "platform/lm/kernels/dense_input.h"
#include "platform/lm/kernels/gated_activation_isa.h"

#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/device.h>
#include <mlx/primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <stdexcept>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

// Both are multiples of 64, as is the rounded spread between them, so with the 8- and 16-lane
// variants only the last task can have a partial vector.
constexpr std::size_t kElementsPerTask = 16384, kLeastElementsPerTask = 2048;

inline float geluTanh(float x) {
  const float c = std::sqrt(2.f / static_cast<float>(M_PI));
  const float inner = c * (x + 0.044715f * x * x * x);
  return 0.5f * x * (1.f + std::tanh(inner));
}

// For a very negative x such as -100, exp overflows to infinity, the reciprocal is 0 and the
// result is -0, not NaN.
inline float silu(float x) { return x * (1.f / (1.f + std::exp(-x))); }

// The same float operations in the same order as the composed MLX graph.
void portableRun(int act, const float* gate, const float* up, std::size_t count, float* out) {
  if (act == 0) {
    for (std::size_t i = 0; i < count; ++i) out[i] = geluTanh(gate[i]) * up[i];
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = silu(gate[i]) * up[i];
  }
}

class GatedActivationPrimitive : public mx::UnaryPrimitive {
 public:
  GatedActivationPrimitive(mx::Stream stream, Gate kind) : mx::UnaryPrimitive(stream), kind_(kind) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    auto& encoder = mx::cpu::get_command_encoder(stream());
    std::vector<mx::array> rows;
    for (const auto& in : inputs) rows.push_back(denseInput(in, encoder));
    // Allocated before the weak copy of `out` below, which takes over the buffer pointer as it is
    // at that moment.
    out.set_data(mx::allocator::malloc(out.nbytes()));
    for (const auto& in : rows) encoder.set_input_array(in);
    encoder.set_output_array(out);
    // The weak copies hold no reference to their buffers, which must stay alive by other means
    // until the queued task has run.
    encoder.dispatch([gate = mx::array::unsafe_weak_copy(rows[0]), up = mx::array::unsafe_weak_copy(rows[1]),
                      out = mx::array::unsafe_weak_copy(out), kind = kind_]() mutable {
      gatedActivation(kind, gate.data<float>(), up.data<float>(), out.size(), out.data<float>(),
                      KernelPool::shared());
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[gated activation] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "GatedActivation"; }

  // MLX may merge equivalent nodes with the same inputs, so the kind must match too, or a GELU
  // could stand in for a SiLU.
  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const GatedActivationPrimitive*>(&other);
    return o && o->kind_ == kind_;
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override {
    return {inputs[0].shape()};
  }

 private:
  Gate kind_;
};

}  // namespace

namespace detail {
const GateIsa& portableGate() {
  static const GateIsa isa{"portable", portableRun};
  return isa;
}
}  // namespace detail

void gatedActivation(Gate kind, const float* gate, const float* up, std::size_t count, float* out,
                     KernelPool& pool, const detail::GateIsa& isa) {
  // A decoding token's rows (ten thousand elements; the tanh of GELU takes a few nanoseconds
  // each) in a few tasks too: alone they held the pool's threads idle for tens of microseconds.
  const std::size_t spread = (count / (4 * static_cast<std::size_t>(pool.threads())) + 63) / 64 * 64;
  const std::size_t per = std::clamp(spread, kLeastElementsPerTask, kElementsPerTask);
  // Rounds up: 10000 elements on 8 threads give a spread of 320, raised to 2048, hence 5 tasks,
  // the last with 1808 elements. A count of 0 gives no tasks.
  const int tasks = static_cast<int>((count + per - 1) / per);
  const int act = kind == Gate::geluTanh ? 0 : 1;
  pool.run(tasks, [&](int t) {
    const std::size_t begin = static_cast<std::size_t>(t) * per;
    const std::size_t end = begin + per < count ? begin + per : count;
    isa.run(act, gate + begin, up + begin, end - begin, out + begin);
  });
}

void gatedActivation(Gate kind, const float* gate, const float* up, std::size_t count, float* out,
                     KernelPool& pool) {
  gatedActivation(kind, gate, up, count, out, pool, bestGateIsa());
}

const detail::GateIsa& bestGateIsa() {
  // Relies on availableGateIsas listing the preferred variant last.
  static const detail::GateIsa& chosen = *availableGateIsas().back();
  return chosen;
}

std::vector<const detail::GateIsa*> availableGateIsas() {
  std::vector<const detail::GateIsa*> isas{&detail::portableGate()};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    isas.push_back(&detail::avx2Gate());
    // Nested, so AVX-512 is offered only where AVX2 and FMA are present too.
    if (__builtin_cpu_supports("avx512f")) isas.push_back(&detail::avx512Gate());
  }
#endif
  return isas;
}

bool servesGatedActivation(const mx::array& gate, const mx::array& up) {
  return mx::default_device() == mx::Device::cpu && gate.dtype() == mx::float32 && up.dtype() == mx::float32 &&
         gate.shape() == up.shape();
}

mx::array gatedActivation(Gate kind, const mx::array& gate, const mx::array& up) {
  // Throws while the graph is built, not when it is evaluated; mismatched shapes are refused,
  // never broadcast.
  if (!servesGatedActivation(gate, up)) throw std::invalid_argument("[gated activation] unsupported arrays");
  return mx::array(gate.shape(), mx::float32,
                   std::make_shared<GatedActivationPrimitive>(mx::default_stream(mx::default_device()), kind),
                   {gate, up});
}

}  // namespace vantorel::lm::kernels
