// Attention against MLX's own scaled_dot_product_attention: grouped heads (one key head for
// many, more heads than a task's rows), prompts that are not whole blocks, keys beyond the
// queries (a prompt after a cached one), decoding over many keys (split into parts), sliding-
// window masks, every variant at 1, 2 and 8 threads, bit for bit the same at every count. The
// kernels read exact-size buffers, so the address sanitizer sees any read past an end.
#include "platform/lm/kernels/attention.h"
#include "platform/lm/kernels/attention_isa.h"
#include "platform/lm/mlx_thread.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

enum class Mask { none, causal, window };

struct Case {
  int batch, heads, kvHeads, queries, keys, dims;
  Mask mask;
};

std::vector<float> floats(const mx::array& a) {
  auto c = mx::contiguous(mx::astype(a, mx::float32));
  c.eval();
  return std::vector<float>(c.data<float>(), c.data<float>() + c.size());
}

// Query l (at position keys - queries + l) sees the keys of the last `window` positions.
std::vector<std::uint8_t> windowMask(int queries, int keys, int window) {
  std::vector<std::uint8_t> m(static_cast<std::size_t>(queries) * keys);
  for (int l = 0; l < queries; ++l) {
    const int position = keys - queries + l;
    for (int j = 0; j < keys; ++j) m[l * keys + j] = j <= position && position - j < window;
  }
  return m;
}

std::vector<float> run(const Case& c, const std::vector<float>& q, const std::vector<float>& k,
                       const std::vector<float>& v, const std::vector<std::uint8_t>& mask, float scale,
                       int threads, const detail::AttentionIsa& isa) {
  // Exact-size copies, so that a read past an end is a sanitizer error.
  auto copy = [](const auto& from) {
    auto p = std::make_unique<std::remove_cvref_t<decltype(from[0])>[]>(from.size());
    std::memcpy(p.get(), from.data(), from.size() * sizeof from[0]);
    return p;
  };
  const auto qc = copy(q), kc = copy(k), vc = copy(v);
  std::unique_ptr<std::uint8_t[]> mc;
  AttentionArguments a;
  a.q = qc.get();
  a.k = kc.get();
  a.v = vc.get();
  const std::ptrdiff_t D = c.dims;
  const std::ptrdiff_t qs[3] = {c.heads * c.queries * D, c.queries * D, D};
  const std::ptrdiff_t ks[3] = {c.kvHeads * c.keys * D, c.keys * D, D};
  std::copy(qs, qs + 3, a.qStrides);
  std::copy(ks, ks + 3, a.kStrides);
  std::copy(ks, ks + 3, a.vStrides);
  a.batch = c.batch;
  a.heads = c.heads;
  a.kvHeads = c.kvHeads;
  a.queries = c.queries;
  a.keys = c.keys;
  a.dims = c.dims;
  a.scale = scale;
  a.causal = c.mask == Mask::causal;
  if (c.mask == Mask::window) {
    mc = copy(mask);
    a.mask = mc.get();
    a.maskRow = c.keys;
    a.maskColumn = 1;
  }
  std::vector<float> out(q.size(), -1.0f);
  a.out = out.data();
  KernelPool pool(threads);
  attention(a, pool, isa);
  return out;
}

void expectClose(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  int bad = 0;
  for (std::size_t i = 0; i < got.size() && bad < 5; ++i) {
    if (!(std::abs(got[i] - want[i]) <= 2e-5f + 2e-4f * std::abs(want[i]))) {
      ++bad;
      ADD_FAILURE() << what << " at " << i << ": " << got[i] << " vs " << want[i];
    }
  }
}

TEST(Attention, MatchesMlxOverShapesVariantsAndThreadCounts) {
  const std::vector<Case> cases{
      {1, 4, 4, 1, 1, 8, Mask::none},
      {1, 32, 8, 37, 37, 128, Mask::causal},   // a prompt, four heads a key head
      {2, 8, 1, 5, 300, 256, Mask::causal},    // a prompt after 295 cached positions
      {1, 8, 1, 1, 2100, 512, Mask::none},     // decoding over many keys, in parts
      {1, 40, 1, 3, 70, 64, Mask::none},       // more heads in a group than a task's rows
      {3, 2, 2, 100, 100, 72, Mask::none},     // vision: every patch sees every patch
      {1, 8, 1, 130, 200, 256, Mask::window},  // a sliding window over a cached prompt
      {1, 4, 2, 1, 700, 128, Mask::window},    // decoding in a window
      {1, 8, 1, 2, 333, 256, Mask::window},    // two drafted tokens checked in one step
  };
  mx::random::seed(11);
  for (const auto& c : cases) {
    const auto q = mx::random::normal({c.batch, c.heads, c.queries, c.dims});
    const auto k = mx::random::normal({c.batch, c.kvHeads, c.keys, c.dims});
    const auto v = mx::random::normal({c.batch, c.kvHeads, c.keys, c.dims});
    const float scale = 1.0f / std::sqrt(static_cast<float>(c.dims));
    std::vector<std::uint8_t> mask;
    std::optional<mx::array> maskArray;
    if (c.mask == Mask::window) {
      mask = windowMask(c.queries, c.keys, 64);
      maskArray = mx::astype(mx::array(mask.data(), {c.queries, c.keys}, mx::uint8), mx::bool_);
    }
    const auto want = floats(mx::fast::scaled_dot_product_attention(
        q, k, v, scale, c.mask == Mask::causal ? "causal" : "", maskArray));
    const auto qs = floats(q), ks = floats(k), vs = floats(v);
    const std::string what = std::to_string(c.batch) + "x" + std::to_string(c.heads) + "/" +
                             std::to_string(c.kvHeads) + " L=" + std::to_string(c.queries) + " K=" +
                             std::to_string(c.keys) + " D=" + std::to_string(c.dims);
    for (const auto* isa : availableAttentionIsas()) {
      const auto one = run(c, qs, ks, vs, mask, scale, 1, *isa);
      expectClose(one, want, what + " " + isa->name);
      for (int threads : {2, 8}) {
        const auto many = run(c, qs, ks, vs, mask, scale, threads, *isa);
        EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float)))
            << what << " " << isa->name << ": " << threads << " threads differ from one";
      }
    }
  }
}

// A query that sees no key (MLX gives NaN there) gets zeros; the others are unaffected.
TEST(Attention, AQueryThatSeesNoKeyGetsZeros) {
  const Case c{1, 2, 1, 3, 40, 16, Mask::window};
  mx::random::seed(4);
  const auto q = floats(mx::random::normal({1, 2, 3, 16}));
  const auto k = floats(mx::random::normal({1, 1, 40, 16}));
  const auto v = floats(mx::random::normal({1, 1, 40, 16}));
  auto mask = windowMask(3, 40, 8);
  std::fill(mask.begin() + 40, mask.begin() + 80, 0);  // query 1 sees nothing
  for (const auto* isa : availableAttentionIsas()) {
    const auto out = run(c, q, k, v, mask, 0.25f, 2, *isa);
    for (int h = 0; h < 2; ++h) {
      for (int l = 0; l < 3; ++l) {
        for (int d = 0; d < 16; ++d) {
          const float x = out[(h * 3 + l) * 16 + d];
          if (l == 1) {
            EXPECT_EQ(x, 0.0f) << isa->name;
          } else {
            EXPECT_TRUE(std::isfinite(x) && x != -1.0f) << isa->name;
          }
        }
      }
    }
  }
}

// The lazy operation reads strided views in place (queries transposed from [B, L, H, D], keys
// sliced out of a larger cache buffer) and copies a strided last dimension.
TEST(Attention, LazyOperationOnStridedViews) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(8);
  const auto q = mx::transpose(mx::random::normal({1, 9, 8, 64}), {0, 2, 1, 3});
  const auto buffer = mx::random::normal({1, 2, 256, 64});
  const auto k = mx::slice(buffer, {0, 0, 0, 0}, {1, 2, 30, 64});
  const auto v = mx::slice(mx::random::normal({1, 2, 256, 64}), {0, 0, 0, 0}, {1, 2, 30, 64});
  const auto kT = mx::transpose(mx::random::normal({1, 2, 64, 30}), {0, 1, 3, 2});  // last dim strided
  ASSERT_TRUE(servesAttention(q, k, v, "causal", std::nullopt));
  for (const auto& keys : {k, kT}) {
    auto ours = attend(q, keys, v, 0.125f, "causal", std::nullopt);
    auto want = mx::fast::scaled_dot_product_attention(q, keys, v, 0.125f, "causal");
    EXPECT_EQ(ours.shape(), want.shape());
    EXPECT_TRUE(mx::allclose(ours, want, 1e-4, 1e-5).item<bool>());
  }
  const auto windowed = mx::array(windowMask(9, 30, 5).data(), {1, 1, 9, 30}, mx::uint8);
  auto ours = attend(q, k, v, 0.125f, "", mx::astype(windowed, mx::bool_));
  auto want = mx::fast::scaled_dot_product_attention(q, k, v, 0.125f, "", mx::astype(windowed, mx::bool_));
  EXPECT_TRUE(mx::allclose(ours, want, 1e-4, 1e-5).item<bool>());
  // What the kernels do not serve stays with MLX.
  EXPECT_FALSE(servesAttention(mx::astype(q, mx::bfloat16), k, v, "", std::nullopt));
  EXPECT_FALSE(servesAttention(q, k, v, "", mx::zeros({9, 30})));
  EXPECT_FALSE(servesAttention(mx::random::normal({1, 8, 9, 60}), mx::random::normal({1, 2, 30, 60}),
                               mx::random::normal({1, 2, 30, 60}), "", std::nullopt));
}

// The result in the output projection's layout is the usual one transposed (and, as rows, reshaped),
// both for queries in whole blocks (a picture's patches) and for few queries over keys split into
// parts, without a mask, causal and with a boolean mask.
TEST(Attention, PositionsFirstResultIsTheTransposedOne) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(9);
  struct Shape {
    int batch, heads, kvHeads, queries, keys;
  };
  for (const auto [B, H, Hkv, L, K] : {Shape{2, 3, 3, 37, 37}, Shape{1, 4, 2, 2, 900}, Shape{2, 12, 12, 130, 130}}) {
    // Queries, keys and values as the projections give them: [B, N, heads, D] seen transposed.
    const auto q = mx::transpose(mx::random::normal({B, L, H, 64}), {0, 2, 1, 3});
    const auto k = mx::transpose(mx::random::normal({B, K, Hkv, 64}), {0, 2, 1, 3});
    const auto v = mx::transpose(mx::random::normal({B, K, Hkv, 64}), {0, 2, 1, 3});
    const auto ours = attendPositionsFirst(q, k, v, 0.125f);
    ASSERT_EQ(ours.shape(), (mx::Shape{B, L, H, 64}));
    EXPECT_TRUE(mx::array_equal(ours, mx::transpose(attend(q, k, v, 0.125f, "", std::nullopt), {0, 2, 1, 3}))
                    .item<bool>())
        << B << " " << H << " " << L << " " << K;
    const auto masked = mx::random::bernoulli(0.7f, {1, L, K});
    for (const auto& [mode, mask] : {std::pair{std::string(), std::optional<mx::array>()},
                                     std::pair{std::string("causal"), std::optional<mx::array>()},
                                     std::pair{std::string(), std::optional<mx::array>(masked)}}) {
      SCOPED_TRACE(mode + (mask ? "mask" : "") + " " + std::to_string(L) + " x " + std::to_string(K));
      const auto rows = attendAsRows(q, k, v, 0.125f, mode, mask);
      ASSERT_EQ(rows.shape(), (mx::Shape{B, L, H * 64}));
      const auto want = mx::reshape(mx::transpose(attend(q, k, v, 0.125f, mode, mask), {0, 2, 1, 3}), {B, L, H * 64});
      EXPECT_TRUE(mx::array_equal(rows, want).item<bool>());
    }
  }
}

}  // namespace
