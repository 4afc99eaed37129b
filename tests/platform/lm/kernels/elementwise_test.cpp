// The row kernels against the MLX operations they replace: every variant this processor runs,
// at 1, 2 and 8 threads, rows that are not whole vectors or whole tasks, one row, huge rows, and
// non-finite values.
#include "platform/lm/kernels/elementwise.h"
#include "platform/lm/kernels/elementwise_isa.h"
#include "platform/lm/mlx_thread.h"

#include <gtest/gtest.h>
#include <mlx/fast.h>
#include <mlx/mlx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// x with some rows overwritten by non-finite and extreme values.
mx::array withSpecialRows(mx::array x, int rows, int dims) {
  if (rows < 4) return x;
  std::vector<float> v(x.data<float>(), x.data<float>() + x.size());
  v[0] = kNaN;                                                  // row 0: one NaN
  v[static_cast<std::size_t>(dims)] = kInf;                     // row 1: one inf
  std::fill(v.begin() + 2 * dims, v.begin() + 3 * dims, 0.0f);  // row 2: zeros
  for (int i = 0; i < dims; ++i) v[static_cast<std::size_t>(3 * dims + i)] = i % 2 ? 3e19f : -1e-30f;  // overflows
  return mx::array(v.data(), x.shape(), mx::float32);
}

bool close(const mx::array& got, const mx::array& want, double rtol, double atol = 1e-6) {
  return mx::allclose(got, want, rtol, atol, /*equal_nan=*/true).item<bool>();
}

struct Shape {
  int rows, dims;
};

TEST(RmsNorm, EveryVariantMatchesMlxAtEveryThreadCount) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(5);
  const Shape shapes[] = {{1, 1}, {1, 7}, {3, 17}, {6, 64}, {41, 768}, {5, 1000}, {1, 262147}};
  for (const auto* isa : availableElementwiseIsas()) {
    for (const auto [rows, dims] : shapes) {
      auto x = mx::random::normal({rows, dims}) * 3.0f;
      x.eval();
      x = withSpecialRows(x, rows, dims);
      auto weight = mx::random::normal({dims});
      auto residual = mx::random::normal({rows, dims});
      mx::eval({x, weight, residual});
      for (int variant = 0; variant < 3; ++variant) {
        const bool weighted = variant != 1, added = variant == 2;
        std::optional<mx::array> w;
        if (weighted) w = weight;
        auto want = mx::fast::rms_norm(x, w, 1e-6f);
        if (added) want = residual + want;
        want.eval();
        std::vector<float> one(x.size()), many(x.size());
        for (int threads : {1, 2, 8}) {
          KernelPool pool(threads);
          rmsNorm(x.data<float>(), weighted ? weight.data<float>() : nullptr, added ? residual.data<float>() : nullptr,
                  1e-6f, rows, dims, (threads == 1 ? one : many).data(), pool, *isa);
          if (threads > 1) {
            EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float)));
          }
        }
        // A long row's float sum rounds differently in another order (a few 1e-5 of it), and
        // that relative error of the norm stays absolute where a residual cancels it.
        const bool longRow = dims > 10000;
        EXPECT_TRUE(close(mx::array(one.data(), {rows, dims}), want, longRow ? 1e-4 : 1e-5, longRow ? 1e-3 : 1e-6))
            << isa->name << " " << rows << "x" << dims << " variant " << variant << " max difference "
            << mx::max(mx::abs(mx::array(one.data(), {rows, dims}) - want)).item<float>();
      }
    }
  }
}

TEST(Clip, EveryVariantMatchesMlxIncludingNonFiniteValuesAndBounds) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(6);
  struct Bounds {
    float lo, hi;
  };
  const Bounds bounds[] = {{-1.5f, 2.0f}, {-kInf, kInf}, {0.0f, 0.0f}, {3.0f, -3.0f}, {kNaN, 1.0f}, {-1.0f, kNaN}};
  for (const auto* isa : availableElementwiseIsas()) {
    for (int count : {1, 7, 8, 33, 32768 + 5, 100003}) {
      auto x = mx::random::normal({count}) * 4.0f;
      x.eval();
      if (count >= 7) {
        std::vector<float> v(x.data<float>(), x.data<float>() + count);
        const float special[] = {kNaN, kInf, -kInf, -0.0f, 1e38f, -1e38f, 1e-40f};
        std::copy(std::begin(special), std::end(special), v.begin());
        x = mx::array(v.data(), {count});
      }
      for (const auto [lo, hi] : bounds) {
        auto want = mx::clip(x, mx::array(lo), mx::array(hi));
        want.eval();
        std::vector<float> one(count), many(count);
        for (int threads : {1, 2, 8}) {
          KernelPool pool(threads);
          clip(x.data<float>(), lo, hi, count, (threads == 1 ? one : many).data(), pool, *isa);
          if (threads > 1) {
            EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float)));
          }
        }
        EXPECT_TRUE(mx::array_equal(mx::array(one.data(), {count}), want, /*equal_nan=*/true).item<bool>())
            << isa->name << " " << count << " [" << lo << ", " << hi << "]";
      }
    }
  }
}

// The composed graph the tower ran: RMS norm, then each half of the head's rotated part turned
// by rotate-half with its own angles.
// The soft cap against MLX's composition, tanh(x / cap) * cap: a sweep over the polynomial's
// and the exponential's ranges, the point where they meet, the specials, and tails of every
// length; within four units in the last place of the larger of the result and cap, bit for bit
// across thread counts. The portable variant is MLX's composition itself.
TEST(Softcap, EveryVariantMatchesMlxIncludingNonFiniteValues) {
  vantorel::lm::ensureMlxStream();
  for (float cap : {30.0f, 1.0f, 0.125f}) {
    std::vector<float> v;
    for (int i = -40000; i <= 40000; ++i) v.push_back(static_cast<float>(i) * 1e-4f * cap * 3);  // |x| up to 12 caps
    for (float z : {0.4f, 0.39999998f, 0.40000001f, 44.0f, 45.0f, 1e-20f, 1e-3f}) {
      v.push_back(z * cap);
      v.push_back(-z * cap);
    }
    const float special[] = {kNaN, kInf, -kInf, 0.0f, -0.0f, 1e38f, -1e38f, 1e-40f, -1e-45f};
    v.insert(v.end(), std::begin(special), std::end(special));
    for (int count : {1, 7, 8, 13, static_cast<int>(v.size())}) {
      // Short counts take the specials, so the tail's padded lanes hold them too.
      const std::vector<float> xs = count == static_cast<int>(v.size()) ? v : std::vector<float>(v.end() - count, v.end());
      auto x = mx::array(xs.data(), {count});
      auto want = mx::tanh(x / mx::array(cap)) * mx::array(cap);
      want.eval();
      const float* w = want.data<float>();
      for (const auto* isa : availableElementwiseIsas()) {
        std::vector<float> one(count), many(count);
        for (int threads : {1, 2, 8}) {
          KernelPool pool(threads);
          softcap(xs.data(), cap, count, (threads == 1 ? one : many).data(), pool, *isa);
          if (threads > 1) {
            EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float))) << isa->name;
          }
        }
        int bad = 0;
        for (int i = 0; i < count && bad < 5; ++i) {
          if (std::isnan(w[i]) != std::isnan(one[i]) ||
              (!std::isnan(w[i]) && !(std::abs(one[i] - w[i]) <= 4 * 0x1p-23f * std::max(std::abs(w[i]), cap)))) {
            ++bad;
            ADD_FAILURE() << isa->name << " cap " << cap << " x " << xs[i] << ": " << one[i] << " vs " << w[i];
          }
        }
        if (std::string(isa->name) == "portable") {
          EXPECT_TRUE(mx::array_equal(mx::array(one.data(), {count}), want, /*equal_nan=*/true).item<bool>());
        }
      }
    }
  }
}

mx::array composedNormRotate(const mx::array& x, const mx::array& weight, const mx::array& cos, const mx::array& sin) {
  const int B = x.shape(0), N = x.shape(1), H = x.shape(2), D = x.shape(3);
  const int part = cos.shape(3), half = part / 2;
  auto n = mx::fast::rms_norm(x, weight, 1e-6f);
  std::vector<mx::array> out;
  for (int d = 0; d < 2; ++d) {
    auto xp = mx::slice(n, {0, 0, 0, d * part}, {B, N, H, (d + 1) * part});
    auto x1 = mx::slice(xp, {0, 0, 0, 0}, {B, N, H, half});
    auto x2 = mx::slice(xp, {0, 0, 0, half}, {B, N, H, part});
    auto rotated = mx::concatenate({mx::negative(x2), x1}, -1);
    auto c = mx::slice(cos, {d, 0, 0, 0}, {d + 1, N, 1, part});
    auto s = mx::slice(sin, {d, 0, 0, 0}, {d + 1, N, 1, part});
    out.push_back(xp * c + rotated * s);
  }
  if (2 * part < D) out.push_back(mx::slice(n, {0, 0, 0, 2 * part}, {B, N, H, D}));
  return mx::concatenate(out, -1);
}

TEST(NormRotate, EveryVariantMatchesTheComposedGraphAtEveryThreadCount) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(7);
  struct Case {
    int batch, positions, heads, dims;
  };
  // Head sizes whose rotated halves are whole vectors, not (8: half of 2), with a remainder
  // that stays (10), and wider than the kernel's row buffer (1100).
  const Case cases[] = {{1, 1, 1, 64}, {2, 5, 3, 64}, {1, 9, 2, 8}, {1, 4, 3, 10}, {2, 3, 1, 72}, {1, 3, 2, 1100}};
  for (const auto* isa : availableElementwiseIsas()) {
    for (const auto [B, N, H, D] : cases) {
      const int part = 2 * (D / 4);
      auto x = mx::random::normal({B, N, H, D}) * 2.0f;
      x.eval();
      if (B * N * H * D > 8) {
        std::vector<float> v(x.data<float>(), x.data<float>() + x.size());
        v[1] = kNaN;  // the first row turns to NaN wholly
        x = mx::array(v.data(), x.shape());
      }
      auto weight = mx::random::normal({D});
      auto angle = mx::random::uniform({2, N, 1, part}) * 20.0f;
      auto cos = mx::cos(angle), sin = mx::sin(angle);
      auto want = composedNormRotate(x, weight, cos, sin);
      mx::eval({x, weight, cos, sin, want});
      std::vector<float> one(x.size()), many(x.size());
      for (int threads : {1, 2, 8}) {
        KernelPool pool(threads);
        NormRotateArguments a;
        a.x = x.data<float>();
        a.weight = weight.data<float>();
        a.cos = cos.data<float>();
        a.sin = sin.data<float>();
        a.batch = B;
        a.positions = N;
        a.heads = H;
        a.dims = D;
        a.part = part;
        a.eps = 1e-6f;
        a.out = (threads == 1 ? one : many).data();
        normRotate(a, pool, *isa);
        if (threads > 1) {
          EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float)));
        }
      }
      EXPECT_TRUE(close(mx::array(one.data(), x.shape()), want, 1e-5)) << isa->name << " D " << D;
    }
  }
}

TEST(Elementwise, LazyOperationsTakeViewsAndReuseOnlyBuffersNothingElseHolds) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(8);
  auto base = mx::random::normal({40, 96});
  auto weight = mx::random::normal({40});
  base.eval();
  weight.eval();
  // A transposed view is copied first.
  const auto view = mx::transpose(base, {1, 0});
  ASSERT_TRUE(servesRmsNorm(view, weight));
  EXPECT_TRUE(close(rmsNorm(view, weight, 1e-5f), mx::fast::rms_norm(view, weight, 1e-5f), 1e-5));
  EXPECT_TRUE(close(rmsNorm(view, std::nullopt, 1e-5f, view), view + mx::fast::rms_norm(view, std::nullopt, 1e-5f),
                    1e-5));
  EXPECT_TRUE(mx::array_equal(clip(view, -0.5f, 0.5f), mx::clip(view, mx::array(-0.5f), mx::array(0.5f))).item<bool>());

  // An intermediate read by another operation of the same evaluation keeps its values; one
  // only the kernel reads may be overwritten in place.
  const auto [clipped, other] = [&] {
    const auto shared = base * 2.0f;  // held by the two operations only, once this returns
    return std::pair{clip(shared, -1.0f, 1.0f), shared + 1.0f};
  }();
  mx::eval({clipped, other});
  EXPECT_TRUE(mx::allclose(other, base * 2.0f + 1.0f).item<bool>());
  EXPECT_TRUE(mx::array_equal(clipped, mx::clip(base * 2.0f, mx::array(-1.0f), mx::array(1.0f))).item<bool>());
  const auto alone = rmsNorm(mx::transpose(base * 3.0f, {1, 0}) + 0.0f, weight, 1e-6f);
  EXPECT_TRUE(close(alone, mx::fast::rms_norm(mx::transpose(base * 3.0f, {1, 0}), weight, 1e-6f), 1e-5));

  // Others stay with MLX.
  EXPECT_FALSE(servesRmsNorm(mx::astype(base, mx::bfloat16), std::nullopt));
  EXPECT_FALSE(servesRmsNorm(base, weight));  // weight of the wrong size
  EXPECT_FALSE(servesRmsNorm(base, std::nullopt, mx::zeros({1, 96})));
  EXPECT_FALSE(servesClip(mx::astype(base, mx::float16)));
  const auto x = mx::zeros({1, 4, 2, 64});
  EXPECT_TRUE(servesNormRotate(x, mx::ones({64}), mx::zeros({2, 4, 1, 32}), mx::zeros({2, 4, 1, 32})));
  EXPECT_FALSE(servesNormRotate(x, mx::ones({64}), mx::zeros({2, 4, 1, 40}), mx::zeros({2, 4, 1, 40})));
  EXPECT_FALSE(servesNormRotate(x, mx::ones({64}), mx::zeros({2, 3, 1, 32}), mx::zeros({2, 3, 1, 32})));
}

}  // namespace
