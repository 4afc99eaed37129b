// The pooled float product against MLX's own matmul: row counts that are not whole blocks,
// one row, odd inner and output sizes, outputs split into column blocks, 1, 2 and 8 threads, non-finite inputs; and the BLAS's
// own thread count back as it was.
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
                          {18437, 8, 1100}};  // a clip's blocks: 768 rows, columns in two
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

}  // namespace
