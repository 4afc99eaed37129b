// Attention through the BLAS, and the fused pass, against MLX's own scaled_dot_product_attention:
// query counts that are not whole tasks or tiles, key counts that are not whole panels or
// blocks, grouped heads, every variant, 1, 2 and 8 threads, the projections' transposed views,
// and rows turned NaN by a NaN query.
#include "platform/lm/kernels/blas_attention.h"
#include "platform/lm/kernels/blas_attention_isa.h"
#include "platform/lm/blas.h"
#include "platform/lm/mlx_thread.h"

#include <gtest/gtest.h>
#include <mlx/fast.h>
#include <mlx/mlx.h>

#include <cstring>
#include <limits>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

// The one-thread result is held to MLX within a tolerance, since sums rounded in another order
// differ slightly. The results at 2 and 8 threads must then equal the one-thread result bit for
// bit, so the split into tasks may not change any value.
TEST(BlasAttention, MatchesMlxOverShapesVariantsAndThreadCounts) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(13);
  struct Shape {
    int batch, heads, kvHeads, queries, keys, dims;
  };
  const Shape shapes[] = {{1, 1, 1, 1, 1, 8}, {2, 3, 3, 130, 130, 64}, {1, 4, 2, 7, 300, 72}, {1, 2, 1, 257, 33, 13},
                         {1, 4, 2, 200, 300, 64}, {2, 2, 1, 13, 577, 32}, {1, 1, 1, 390, 40, 16}, {1, 3, 3, 9, 256, 48}};
  // Read before any kernel runs and compared at the end: the BLAS thread count belongs to the
  // whole process, so a kernel that changes it has to put it back.
  const int before = vantorel::lm::blasThreads();
  for (const auto* isa : availableSoftmaxIsas()) {
    for (const auto [B, H, Hkv, L, K, D] : shapes) {
      // As the projections give them: [B, N, heads, D], seen as [B, heads, N, D].
      auto qRows = mx::random::normal({B, L, H, D}) * 2.0f;
      // The values are read through data() below, which needs the lazy array computed first.
      qRows.eval();
      if (L > 3) {
        std::vector<float> v(qRows.data<float>(), qRows.data<float>() + qRows.size());
        // Rows lie as [B, L, H, D], so position 2 starts at 2 * H * D: with 4 heads of 64 that is
        // element 512. Only the first batch entry is touched, and the one NaN spreads over that
        // query's whole output row.
        v[static_cast<std::size_t>(2) * H * D] = std::numeric_limits<float>::quiet_NaN();  // query 2 of head 0
        qRows = mx::array(v.data(), qRows.shape());
      }
      const auto q = mx::transpose(qRows, {0, 2, 1, 3});
      const auto k = mx::transpose(mx::random::normal({B, K, Hkv, D}), {0, 2, 1, 3});
      const auto v = mx::transpose(mx::random::normal({B, K, Hkv, D}), {0, 2, 1, 3});
      // The raw pointers and strides taken below exist only once the views are evaluated.
      mx::eval({q, k, v});
      const float scale = 1.0f / static_cast<float>(D);
      // Transposed back to [B, L, H, D], the layout in which the kernel writes its output.
      auto want = mx::transpose(mx::fast::scaled_dot_product_attention(q, k, v, scale, ""), {0, 2, 1, 3});
      want.eval();
      std::vector<float> one(static_cast<std::size_t>(B) * L * H * D), many(one.size());
      // One thread has to come first, because the later counts are compared with what it left in
      // `one`.
      for (int threads : {1, 2, 8}) {
        BlasAttentionArguments a;
        a.q = q.data<float>();
        a.k = k.data<float>();
        a.v = v.data<float>();
        for (int i = 0; i < 3; ++i) {
          // Strides count elements, for batch, head and position. With B=2, H=3, L=130, D=64 the
          // query view has 24960, 64 and 192. The last dimension has no stride here, so it must be
          // contiguous.
          a.qStrides[i] = q.strides()[i];
          a.kStrides[i] = k.strides()[i];
          a.vStrides[i] = v.strides()[i];
        }
        a.batch = B;
        a.heads = H;
        a.kvHeads = Hkv;
        a.queries = L;
        a.keys = K;
        a.dims = D;
        a.scale = scale;
        a.out = (threads == 1 ? one : many).data();
        KernelPool pool(threads);
        blasAttention(a, pool, *isa);
        if (threads > 1) {
          // Comparing bytes lets the NaN row count as equal, which comparing floats would not.
          EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float))) << isa->name << " " << threads;
        }
      }
      // Without equal_nan the row of the NaN query would fail against MLX's own NaN.
      EXPECT_TRUE(mx::allclose(mx::array(one.data(), want.shape()), want, 2e-4, 2e-5, /*equal_nan=*/true).item<bool>())
          << isa->name << " " << B << "x" << H << "/" << Hkv << "x" << L << "x" << K << "x" << D;
    }
  }
  EXPECT_EQ(before, vantorel::lm::blasThreads());
}

TEST(BlasAttention, LazyOperationServesLongUnmaskedAttentionOnly) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(14);
  const int n = kBlasAttentionLeastKeys + 5;
  const auto q = mx::transpose(mx::random::normal({2, n, 4, 64}), {0, 2, 1, 3});
  const auto k = mx::transpose(mx::random::normal({2, n, 4, 64}), {0, 2, 1, 3});
  // Made directly as [B, heads, N, D], so the operation gets contiguous values beside transposed
  // queries and keys.
  const auto v = mx::random::normal({2, 4, n, 64});
  ASSERT_TRUE(servesBlasAttention(q, k, v));
  const auto ours = blasAttention(q, k, v, 0.125f);
  EXPECT_EQ(ours.shape(), (mx::Shape{2, n, 4, 64}));
  const auto want = mx::transpose(mx::fast::scaled_dot_product_attention(q, k, v, 0.125f, ""), {0, 2, 1, 3});
  EXPECT_TRUE(mx::allclose(ours, want, 2e-4, 2e-5).item<bool>());
  // A strided last dimension is copied first.
  const auto kT = mx::transpose(mx::random::normal({2, 4, 64, n}), {0, 1, 3, 2});
  EXPECT_TRUE(mx::allclose(blasAttention(q, kT, v, 0.125f),
                           mx::transpose(mx::fast::scaled_dot_product_attention(q, kT, v, 0.125f, ""), {0, 2, 1, 3}),
                           2e-4, 2e-5)
                  .item<bool>());
  EXPECT_FALSE(servesBlasAttention(mx::slice(q, {0, 0, 0, 0}, {2, 4, 9, 64}), k, v));  // few queries
  // Keys and values are cut together, so the shapes still agree and only the key count can be the
  // reason for refusal.
  EXPECT_FALSE(servesBlasAttention(q, mx::slice(k, {0, 0, 0, 0}, {2, 4, 9, 64}), mx::slice(v, {0, 0, 0, 0}, {2, 4, 9, 64})));
  EXPECT_FALSE(servesBlasAttention(mx::astype(q, mx::bfloat16), k, v));
}

}  // namespace
