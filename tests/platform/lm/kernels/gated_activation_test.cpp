// The fused feed-forward gates against the composed MLX graph they replace: every variant this
// processor runs, lengths that are not whole tasks or whole vectors, strided inputs (copied
// first), large and non-finite values.
#include "platform/lm/kernels/gated_activation.h"
#include "platform/lm/kernels/gated_activation_isa.h"
#include "platform/lm/layers.h"
#include "platform/lm/mlx_thread.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <cstring>
#include <limits>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

// Composes the gate from plain MLX operations, as the reference for both tests. The first test
// calls the pointer kernel directly, once per instruction-set variant, and needs evaluated inputs;
// the single-thread output is compared with the reference within a tolerance, and the other thread
// counts with that output bit for bit. The second goes through the lazy array operation, which
// picks its own variant and pool.
mx::array composed(Gate kind, const mx::array& gate, const mx::array& up) {
  return kind == Gate::geluTanh ? vantorel::lm::geluApprox(gate) * up : gate * mx::sigmoid(gate) * up;
}

TEST(GatedActivation, EveryVariantMatchesTheComposedGraphAtEveryThreadCount) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(21);
  for (const auto* isa : availableGateIsas()) {
    for (Gate kind : {Gate::geluTanh, Gate::silu}) {
      for (int count : {1, 17, 16384, 40000}) {
        auto gate = mx::random::normal({count}) * 4.0f;
        auto up = mx::random::normal({count});
        // The ten special values replace the first ten gates and the seven random ones after them
        // stay, so the length is still 17.
        if (count == 17) {
          const float special[] = {0.0f, -0.0f, 80.0f, -80.0f, std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), 1e-30f, -9.0f, 9.0f,
                                   std::numeric_limits<float>::quiet_NaN()};
          gate = mx::concatenate({mx::array(special, {10}), mx::slice(gate, {10}, {17})});
        }
        // The kernel reads raw pointers, and a lazy array has no data until it is evaluated.
        gate.eval();
        up.eval();
        auto want = composed(kind, gate, up);
        want.eval();
        std::vector<float> one(count), many(count);
        // One thread must come first: it fills the output that the runs at 2 and 8 threads are
        // compared with.
        for (int threads : {1, 2, 8}) {
          KernelPool pool(threads);
          gatedActivation(kind, gate.data<float>(), up.data<float>(), count, (threads == 1 ? one : many).data(),
                          pool, *isa);
          if (threads > 1) {
            // Comparing bytes also tells -0 from 0 and lets identical NaNs match, which comparing
            // floats would not.
            EXPECT_EQ(0, std::memcmp(one.data(), many.data(), count * sizeof(float)));
          }
        }
        const auto got = mx::array(one.data(), {count});
        // NaN is an expected result here: silu of -infinity is -infinity * 0.
        EXPECT_TRUE(mx::allclose(got, want, 1e-5, 1e-6, /*equal_nan=*/true).item<bool>())
            << isa->name << (kind == Gate::silu ? " silu " : " gelu ") << count;
      }
    }
  }
}

TEST(GatedActivation, LazyOperationTakesStridedInputsAndLeavesOthersToMlx) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(2);
  // Transposing 300x7 gives the 7x300 shape of the other input, but neighbours in a row lie 7
  // floats apart in memory.
  const auto gate = mx::transpose(mx::random::normal({300, 7}), {1, 0});
  const auto up = mx::random::normal({7, 300});
  ASSERT_TRUE(servesGatedActivation(gate, up));
  for (Gate kind : {Gate::geluTanh, Gate::silu}) {
    EXPECT_TRUE(mx::allclose(gatedActivation(kind, gate, up), composed(kind, gate, up), 1e-5, 1e-6).item<bool>());
  }
  EXPECT_FALSE(servesGatedActivation(mx::astype(gate, mx::bfloat16), up));
  EXPECT_FALSE(servesGatedActivation(gate, mx::random::normal({1, 300})));  // broadcast
}

}  // namespace
