// The one-pass rotary embedding against MLX's own fast::rope (composed of MLX operations on the
// CPU): both layouts, partial rotation, given frequencies, long offsets, the transposed layout
// the attention projections give, odd sizes, non-finite values, and every thread count.
#include "platform/lm/kernels/elementwise.h"
#include "platform/lm/kernels/rope.h"
#include "platform/lm/mlx_thread.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

struct Case {
  const char* name;
  int batch, heads, positions, headDim, dims;
  bool traditional;
  float base, scale;
  int offset;
  bool givenFreqs, transposed;
};

TEST(Rope, EqualsMlxsRopeOverATableOfShapesAtEveryThreadCount) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(5);
  const Case cases[] = {
      {"decode step, Qwen3-4B heads", 1, 32, 1, 128, 128, false, 1e6f, 1.f, 37, false, true},
      {"prompt, grouped keys", 1, 8, 300, 128, 128, false, 1e6f, 1.f, 0, false, true},
      {"far offset", 1, 4, 3, 64, 64, false, 1e4f, 1.f, 120000, false, false},
      {"partial rotation", 2, 3, 5, 80, 32, false, 1e4f, 1.f, 7, false, false},
      {"traditional pairs", 1, 2, 9, 64, 64, true, 1e4f, 1.f, 3, false, false},
      {"traditional and partial", 1, 3, 4, 48, 16, true, 500.f, 1.f, 0, false, true},
      {"scaled positions", 1, 2, 17, 64, 64, false, 1e4f, 0.25f, 11, false, false},
      {"given frequencies", 1, 4, 6, 256, 128, false, 1.f, 1.f, 40, true, true},
      {"one of everything", 1, 1, 1, 2, 2, false, 1e4f, 1.f, 0, false, false},
      {"more rows than a task", 3, 5, 41, 36, 36, false, 1e4f, 1.f, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = mx::random::normal(c.transposed ? mx::Shape{c.batch, c.positions, c.heads, c.headDim}
                                             : mx::Shape{c.batch, c.heads, c.positions, c.headDim});
    if (c.transposed) x = mx::transpose(x, {0, 2, 1, 3});
    std::optional<mx::array> freqs;
    if (c.givenFreqs) freqs = mx::exp(mx::random::uniform(0.f, 9.f, {c.dims / 2}));
    mx::eval(x);
    if (freqs) mx::eval(*freqs);
    auto want = freqs ? mx::fast::rope(x, c.dims, c.traditional, std::nullopt, c.scale, c.offset, freqs)
                      : mx::fast::rope(x, c.dims, c.traditional, c.base, c.scale, c.offset);
    want = mx::contiguous(want);
    mx::eval(want);

    // Through the kernel with each pool, and lazily through the graph.
    RopeArguments a;
    a.x = x.data<float>();
    for (int d = 0; d < 3; ++d) a.strides[d] = x.strides()[d];
    ASSERT_EQ(x.strides()[3], 1);
    a.batch = x.shape(0);
    a.heads = x.shape(1);
    a.positions = x.shape(2);
    a.headDim = x.shape(3);
    a.dims = c.dims;
    a.traditional = c.traditional;
    a.base = c.base;
    a.scale = c.scale;
    a.offset = c.offset;
    a.freqs = freqs ? freqs->data<float>() : nullptr;
    std::vector<float> one(x.size()), many(x.size());
    for (int threads : {1, 2, 8}) {
      KernelPool pool(threads);
      a.out = (threads == 1 ? one : many).data();
      rope(a, pool);
      if (threads > 1) {
        EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float))) << threads;
      }
    }
    const auto got = mx::array(one.data(), want.shape());
    // A float angle of position p is known to p * 2^-23 radians: both sides' cosines and sines
    // may differ by a few of those units (times |x|, a few here), and no more.
    const float largestAngle = static_cast<float>(c.offset + c.positions) * c.scale;
    const float tolerance = 2e-5f + 16.f * largestAngle * 0x1p-23f;
    EXPECT_TRUE(mx::allclose(got, want, tolerance, tolerance).item<bool>())
        << mx::max(mx::abs(got - want)).item<float>();
    auto lazy = rope(x, c.dims, c.traditional, c.base, c.scale, c.offset, freqs);
    EXPECT_TRUE(mx::array_equal(lazy, got).item<bool>());
  }
}

TEST(Rope, NonFiniteValuesStayInTheirRowsAndTheUnrotatedTailPassesThrough) {
  vantorel::lm::ensureMlxStream();
  auto x = mx::random::normal({1, 2, 3, 8});
  mx::eval(x);
  std::vector<float> values(x.data<float>(), x.data<float>() + x.size());
  values[0] = std::numeric_limits<float>::quiet_NaN();
  values[9] = std::numeric_limits<float>::infinity();
  x = mx::array(values.data(), {1, 2, 3, 8});
  const auto want = mx::fast::rope(x, 4, false, 1e4f, 1.f, 2);
  const auto got = rope(x, 4, false, 1e4f, 1.f, 2, std::nullopt);
  EXPECT_TRUE(mx::allclose(got, want, 2e-5, 2e-5, /*equal_nan=*/true).item<bool>());
  // The columns past dims are x's own, NaN and infinity included.
  const auto tail = mx::slice(got, {0, 0, 0, 4}, {1, 2, 3, 8});
  EXPECT_TRUE(mx::array_equal(tail, mx::slice(x, {0, 0, 0, 4}, {1, 2, 3, 8}), /*equal_nan=*/true).item<bool>());
}

TEST(Rope, ServesOnlyWhatItComputes) {
  vantorel::lm::ensureMlxStream();
  const auto x = mx::zeros({1, 2, 3, 8});
  EXPECT_TRUE(servesRope(x, 8, std::nullopt));
  EXPECT_FALSE(servesRope(x, 7, std::nullopt));   // odd
  EXPECT_FALSE(servesRope(x, 10, std::nullopt));  // past the head dimension
  EXPECT_FALSE(servesRope(mx::zeros({2, 3, 8}), 8, std::nullopt));
  EXPECT_FALSE(servesRope(mx::astype(x, mx::bfloat16), 8, std::nullopt));
  EXPECT_FALSE(servesRope(x, 8, mx::ones({3})));
  EXPECT_TRUE(servesRope(x, 8, mx::ones({4})));
}

// A projection's rows as normed, rotated heads give the bits of the reshape, norm, transpose and
// rope one by one: decoding and over a prompt, with and without a norm weight, the whole head or
// part of it rotating (by base or by frequencies, in halves or in pairs), and no rotation at all;
// a strided projection too. Shapes the operation does not serve are refused.
TEST(NormedHeads, GiveTheBitsOfTheOperationsOneByOne) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(12);
  struct Case {
    const char* name;
    int heads, headDim, dims;
    bool weighted, traditional, withFreqs;
  };
  const Case cases[] = {{"whole head, weighted", 4, 32, 32, true, false, false},
                        {"part of the head, by frequencies", 2, 64, 16, true, false, true},
                        {"pairs", 3, 16, 16, true, true, false},
                        {"no weight, no rotation", 2, 32, 0, false, false, false}};
  for (const Case& c : cases) {
    for (const int L : {1, 7}) {
      for (const bool strided : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", L " + std::to_string(L) + (strided ? ", strided" : ""));
        const int width = c.heads * c.headDim;
        const auto x = strided ? mx::transpose(mx::random::normal({2, width, L}), {0, 2, 1})
                               : mx::random::normal({2, L, width});
        const auto weight = mx::random::normal({c.headDim});
        const std::optional<mx::array> w = c.weighted ? std::optional(weight) : std::nullopt;
        const std::optional<mx::array> freqs =
            c.withFreqs ? std::optional(mx::exp(mx::random::uniform({c.dims / 2}) * 5.0f)) : std::nullopt;
        ASSERT_TRUE(servesNormedHeads(x, c.heads, w, c.dims, freqs));
        const auto ours = normedHeads(x, c.heads, w, 1e-6f, c.dims, c.traditional, 10000.f, 1.f, 5, freqs);
        auto want = mx::transpose(rmsNorm(mx::reshape(x, {2, L, c.heads, c.headDim}), w, 1e-6f), {0, 2, 1, 3});
        if (c.dims > 0) want = rope(want, c.dims, c.traditional, 10000.f, 1.f, 5, freqs);
        ASSERT_EQ(ours.shape(), (mx::Shape{2, c.heads, L, c.headDim}));
        EXPECT_TRUE(mx::array_equal(ours, want).item<bool>());
      }
    }
  }
  const auto x = mx::ones({1, 1, 64});
  EXPECT_FALSE(servesNormedHeads(x, 3, std::nullopt, 0, std::nullopt));            // heads do not divide the rows
  EXPECT_FALSE(servesNormedHeads(x, 2, mx::ones({64}), 0, std::nullopt));          // a weight of the wrong size
  EXPECT_FALSE(servesNormedHeads(x, 2, std::nullopt, 34, std::nullopt));           // more rotated than a head has
  EXPECT_FALSE(servesNormedHeads(mx::ones({1, 64}), 2, std::nullopt, 0, std::nullopt));
}

}  // namespace
