// The pooled float product against MLX's own matmul: row counts that are not whole blocks,
// one row, odd inner and output sizes, outputs split into column blocks, 1, 2 and 8 threads, non-finite inputs; and the BLAS's
// own thread count back as it was. The feed-forward's gated pair against the two products and
// the gate run one after the other.
#include "platform/lm/kernels/float_linear.h"
#include "platform/lm/blas.h"
#include "platform/lm/mlx_thread.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

TEST(FloatLinear, MatchesMlxMatmulAtEveryThreadCount) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(11);
  struct Shape {
    int rows, k, n;
  };
  const Shape shapes[] = {{1, 1, 1}, {1, 768, 17}, {7, 13, 5}, {300, 64, 96}, {257, 768, 768}, {1030, 100, 3},
                          {18437, 8, 1100}};  // a clip's blocks: 768 rows, the last quarter 256, columns in two
  const int before = vantorel::lm::blasThreads();
  for (const auto [rows, k, n] : shapes) {
    auto x = mx::random::normal({rows, k});
    auto w = mx::random::normal({n, k});
    mx::eval({x, w});
    if (rows > 2) {
      std::vector<float> v(x.data<float>(), x.data<float>() + x.size());
      v[0] = std::numeric_limits<float>::quiet_NaN();                   // row 0 turns NaN
      v[static_cast<std::size_t>(k)] = std::numeric_limits<float>::infinity();  // row 1 too, or inf
      x = mx::array(v.data(), x.shape());
    }
    auto want = mx::matmul(x, mx::transpose(w));
    want.eval();
    std::vector<float> one(static_cast<std::size_t>(rows) * n), many(one.size());
    for (int threads : {1, 2, 8}) {
      KernelPool pool(threads);
      floatLinear(x.data<float>(), w.data<float>(), rows, k, n, (threads == 1 ? one : many).data(), pool);
      if (threads > 1) {
        EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float))) << rows << " " << threads;
      }
    }
    EXPECT_TRUE(mx::allclose(mx::array(one.data(), {rows, n}), want, 1e-4, 1e-4, /*equal_nan=*/true).item<bool>())
        << rows << "x" << k << "x" << n;
  }
  EXPECT_EQ(before, vantorel::lm::blasThreads());
}

// Bounds clip the input and the output as mlx::core::clip around the product does; a NaN
// bound turns everything it clips NaN.
TEST(FloatLinear, ClipsInputAndOutputAsMlxClipDoes) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(15);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<ClipBounds> in, out;
  };
  const Case cases[] = {{ClipBounds{-0.5f, 0.7f}, std::nullopt},
                        {std::nullopt, ClipBounds{-2.0f, 1.0f}},
                        {ClipBounds{-1.0f, 1.0f}, ClipBounds{-3.0f, 3.0f}},
                        {ClipBounds{nan, 1.0f}, std::nullopt},
                        {std::nullopt, ClipBounds{0.0f, nan}}};
  for (const auto& [rows, k, n] : {std::tuple{300, 64, 96}, std::tuple{7, 13, 5}, std::tuple{18437, 4, 1100}}) {
    const auto x = mx::random::normal({rows, k});
    const auto w = mx::random::normal({n, k});
    mx::eval({x, w});
    for (const auto& c : cases) {
      auto clipped = [](const mx::array& a, const std::optional<ClipBounds>& b) {
        return b ? mx::clip(a, mx::array(b->lo), mx::array(b->hi)) : a;
      };
      auto want = clipped(mx::matmul(clipped(x, c.in), mx::transpose(w)), c.out);
      want.eval();
      std::vector<float> one(static_cast<std::size_t>(rows) * n), many(one.size());
      for (int threads : {1, 8}) {
        KernelPool pool(threads);
        floatLinear(x.data<float>(), w.data<float>(), rows, k, n, (threads == 1 ? one : many).data(), pool,
                    c.in ? &*c.in : nullptr, c.out ? &*c.out : nullptr);
      }
      EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float)));
      EXPECT_TRUE(mx::allclose(mx::array(one.data(), {rows, n}), want, 1e-4, 1e-4, /*equal_nan=*/true).item<bool>())
          << rows << " in " << c.in.has_value() << " out " << c.out.has_value();
    }
  }
  // The lazy operation takes the same bounds.
  const auto x = mx::random::normal({kFloatLinearLeastRows, 24});
  const auto w = mx::random::normal({8, 24});
  const auto want = mx::clip(mx::matmul(mx::clip(x, mx::array(-0.5f), mx::array(0.5f)), mx::transpose(w)),
                             mx::array(-1.0f), mx::array(1.0f));
  EXPECT_TRUE(mx::allclose(floatLinear(x, w, ClipBounds{-0.5f, 0.5f}, ClipBounds{-1.0f, 1.0f}), want, 1e-4, 1e-4)
                  .item<bool>());
}

TEST(FloatLinear, LazyOperationServesLargeFloatProductsOnly) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(12);
  const auto x = mx::random::normal({2, kFloatLinearLeastRows / 2 + 3, 40});
  const auto w = mx::random::normal({24, 40});
  ASSERT_TRUE(servesFloatLinear(x, w));
  const auto y = floatLinear(x, w);
  EXPECT_EQ(y.shape(), (mx::Shape{2, kFloatLinearLeastRows / 2 + 3, 24}));
  EXPECT_TRUE(mx::allclose(y, mx::matmul(x, mx::transpose(w)), 1e-4, 1e-4).item<bool>());
  // A transposed view is copied first.
  const auto xT = mx::transpose(mx::random::normal({40, kFloatLinearLeastRows}), {1, 0});
  EXPECT_TRUE(mx::allclose(floatLinear(xT, w), mx::matmul(xT, mx::transpose(w)), 1e-4, 1e-4).item<bool>());
  EXPECT_FALSE(servesFloatLinear(mx::random::normal({kFloatLinearLeastRows - 1, 40}), w));
  EXPECT_FALSE(servesFloatLinear(mx::astype(x, mx::bfloat16), w));
  EXPECT_FALSE(servesFloatLinear(x, mx::random::normal({24, 41})));
}

// The gated pair is the two products (each with its own bounds) and the gate run in turn, bit
// for bit, at every thread count: a clip's rows (large blocks, then small ones, columns split),
// a picture's, odd sizes; both gates; bounds on either side, a NaN bound among them.
TEST(GatedFloatLinear, EqualsTheProductsThenTheGateBitForBit) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(21);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ClipBounds gateIn{-1.5f, 1.0f}, gateOut{-2.0f, 2.5f}, upIn{-0.5f, 0.75f}, upOut{nan, 1.0f};
  const LinearBounds cases[][2] = {
      {{}, {}}, {{&gateIn, &gateOut}, {&upIn, nullptr}}, {{nullptr, &gateOut}, {&upIn, &upOut}}};
  struct Shape {
    int rows, k, n;
  };
  for (const auto [rows, k, n] : {Shape{18437, 8, 1100}, Shape{2304, 24, 70}, Shape{7, 13, 5}, Shape{1, 3, 1}}) {
    const auto x = mx::random::normal({rows, k});
    const auto wGate = mx::random::normal({n, k});
    const auto wUp = mx::random::normal({n, k});
    mx::eval({x, wGate, wUp});
    const std::size_t size = static_cast<std::size_t>(rows) * n;
    for (const auto kind : {Gate::geluTanh, Gate::silu}) {
      for (const auto& [gate, up] : cases) {
        std::vector<float> g(size), u(size), want(size);
        KernelPool one(1);
        floatLinear(x.data<float>(), wGate.data<float>(), rows, k, n, g.data(), one, gate.in, gate.out);
        floatLinear(x.data<float>(), wUp.data<float>(), rows, k, n, u.data(), one, up.in, up.out);
        gatedActivation(kind, g.data(), u.data(), size, want.data(), one);
        for (int threads : {1, 2, 8}) {
          KernelPool pool(threads);
          std::vector<float> got(size);
          gatedFloatLinear(kind, x.data<float>(), wGate.data<float>(), wUp.data<float>(), rows, k, n, got.data(), pool,
                           gate, up);
          EXPECT_EQ(0, std::memcmp(want.data(), got.data(), size * sizeof(float)))
              << rows << "x" << k << "x" << n << " threads " << threads << " bounds " << (gate.in != nullptr);
        }
      }
    }
  }
}

TEST(GatedFloatLinear, LazyOperationEqualsTheComposedOne) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(22);
  const auto x = mx::random::normal({2, kFloatLinearLeastRows / 2 + 5, 40});
  const auto wGate = mx::random::normal({24, 40});
  const auto wUp = mx::random::normal({24, 40});
  ASSERT_TRUE(servesGatedFloatLinear(x, wGate, wUp));
  const OptionalBounds gate{ClipBounds{-1.0f, 1.0f}, std::nullopt}, up{std::nullopt, ClipBounds{-0.5f, 0.5f}};
  const auto got = gatedFloatLinear(Gate::geluTanh, x, wGate, wUp, gate, up);
  const auto want =
      gatedActivation(Gate::geluTanh, floatLinear(x, wGate, gate.in, gate.out), floatLinear(x, wUp, up.in, up.out));
  mx::eval({got, want});
  ASSERT_EQ(got.shape(), want.shape());
  EXPECT_EQ(0, std::memcmp(got.data<float>(), want.data<float>(), got.nbytes()));
  EXPECT_FALSE(servesGatedFloatLinear(x, wGate, mx::random::normal({25, 40})));
  EXPECT_FALSE(servesGatedFloatLinear(mx::random::normal({kFloatLinearLeastRows - 1, 40}), wGate, wUp));
}

}  // namespace
