// The quantized products against MLX's own quantized_matmul on the same packed weights: every
// layout, every instruction-set variant this processor runs, at 1, 2 and 8 threads, over shapes
// that are not multiples of the kernels' blocks (a few rows, a vocabulary's worth of rows,
// prompts with leftover rows). The kernels read copies of the arrays in buffers of exactly
// their size, so the address sanitizer sees any read past an end.
#include "platform/lm/kernels/qmm_isa.h"
#include "platform/lm/kernels/quantized_linear.h"
#include "platform/lm/kernels/quantized_matmul.h"
#include "platform/lm/mlx_thread.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

struct Layout {
  std::string mode;
  int bits;
  int groupSize;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.mode << l.bits << "g" << l.groupSize; }

// MLX arrays copied into exactly sized buffers, with the view the kernels take (which holds
// the buffers, as the runtime's layers hold their arrays).
struct Packed {
  struct Bytes {
    std::vector<std::uint32_t> weight;
    std::vector<std::uint8_t> scales, biases;
  };
  std::shared_ptr<Bytes> bytes = std::make_shared<Bytes>();
  PackedMatrix matrix;
};

ScaleType scaleTypeOf(mx::Dtype d) {
  if (d == mx::bfloat16) return ScaleType::bfloat16;
  if (d == mx::float16) return ScaleType::float16;
  if (d == mx::uint8) return ScaleType::e8m0;
  return ScaleType::float32;
}

template <class T>
std::vector<T> bytesOf(mx::array a) {
  a = mx::contiguous(a);
  mx::eval(a);
  std::vector<T> out(a.nbytes() / sizeof(T));
  std::memcpy(out.data(), a.data<void>(), a.nbytes());
  return out;
}

std::unique_ptr<Packed> pack(const Layout& l, const mx::array& w, const mx::array& scales,
                             const std::optional<mx::array>& biases) {
  auto p = std::make_unique<Packed>();
  auto& b = *p->bytes;
  b.weight = bytesOf<std::uint32_t>(w);
  b.scales = bytesOf<std::uint8_t>(scales);
  if (biases) b.biases = bytesOf<std::uint8_t>(*biases);
  p->matrix = {b.weight.data(), b.scales.data(), biases ? b.biases.data() : nullptr,
               scaleTypeOf(scales.dtype()), w.shape(0), w.shape(1) * 32 / l.bits,
               l.groupSize, l.bits, l.mode, p->bytes};
  return p;
}

std::vector<float> run(const PackedMatrix& m, const std::vector<float>& x, int M, int threads,
                       const vantorel::lm::kernels::detail::Isa& isa) {
  KernelPool pool(threads);
  std::vector<float> y(static_cast<std::size_t>(M) * m.rows);
  quantizedMatmul(m, x.data(), M, y.data(), pool, isa);
  return y;
}

// |got - want| within float rounding of a sum of products: a small multiple of the sum of
// the products' magnitudes.
void expectClose(const std::vector<float>& got, const std::vector<float>& want,
                 const std::vector<float>& magnitude, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  int bad = 0;
  for (std::size_t i = 0; i < got.size() && bad < 5; ++i) {
    if (std::isnan(want[i])) {
      if (!std::isnan(got[i])) ++bad, ADD_FAILURE() << what << " at " << i << ": " << got[i] << ", want NaN";
      continue;
    }
    const float limit = 2e-5f * magnitude[i] + 1e-30f;
    if (!(std::abs(got[i] - want[i]) <= limit)) {
      ++bad;
      ADD_FAILURE() << what << " at " << i << ": " << got[i] << " vs " << want[i] << " (limit " << limit << ")";
    }
  }
}

struct Reference {
  std::vector<float> y, magnitude;
};

Reference reference(const Layout& l, const mx::array& x, const mx::array& w, const mx::array& s,
                    const std::optional<mx::array>& b) {
  auto y = mx::quantized_matmul(x, w, s, b, true, l.groupSize, l.bits, l.mode);
  auto dq = mx::dequantize(w, s, b, l.groupSize, l.bits, l.mode, std::nullopt, mx::float32);
  auto mag = mx::matmul(mx::abs(x), mx::transpose(mx::abs(dq)));
  return {bytesOf<float>(mx::astype(y, mx::float32)), bytesOf<float>(mag)};
}

// Checks every variant at 1, 2 and 8 threads against MLX, and the thread counts against each
// other bit for bit, with the weights' owner given (decoding tiles a held thread is on run
// again) and without.
void checkAll(const Layout& l, const mx::array& x, const mx::array& w, const mx::array& s,
              const std::optional<mx::array>& b, const std::string& what,
              const std::vector<int>& nanRows = {}) {
  const int M = x.shape(0);
  auto ref = reference(l, x, w, s, b);
  for (int r : nanRows) {
    for (int m = 0; m < M; ++m) ref.y[m * w.shape(0) + r] = std::numeric_limits<float>::quiet_NaN();
  }
  const auto packed = pack(l, w, s, b);
  const auto xs = bytesOf<float>(x);
  for (const auto* isa : availableIsas()) {
    const std::string name = what + " " + isaName(*isa);
    const auto one = run(packed->matrix, xs, M, 1, *isa);
    expectClose(one, ref.y, ref.magnitude, name);
    PackedMatrix unowned = packed->matrix;
    unowned.owner = nullptr;
    for (int threads : {2, 8}) {
      for (const PackedMatrix* m : {&packed->matrix, &unowned}) {
        const auto many = run(*m, xs, M, threads, *isa);
        EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float)))
            << name << ": " << threads << " threads differ from one" << (m->owner ? "" : " (no owner)");
      }
    }
  }
}

struct Quantized {
  mx::array w, scales;
  std::optional<mx::array> biases;
};

Quantized quantize(const Layout& l, int rows, int columns, mx::Dtype dtype = mx::float32) {
  auto weights = mx::astype(mx::random::normal({rows, columns}), dtype);
  auto q = mx::quantize(weights, l.groupSize, l.bits, l.mode);
  Quantized out{q[0], q[1], std::nullopt};
  if (q.size() > 2) out.biases = q[2];
  return out;
}

class QuantizedMatmul : public ::testing::TestWithParam<Layout> {};

TEST_P(QuantizedMatmul, MatchesMlxOverShapesVariantsAndThreadCounts) {
  const Layout l = GetParam();
  struct Shape {
    int rows, columns, M;
  };
  // Columns are whole groups; rows and prompt lengths are not multiples of any block.
  const std::vector<Shape> shapes{
      {1, 128, 1},   {7, 128, 3},   {33, 384, 1},  {33, 384, 15}, {33, 384, 16},
      {65, 384, 29}, {40, 384, 500}, {24, 128, 530}, {300, 2560, 1}, {300, 2560, 4}, {151936, 128, 1},
      {5000, 128, 17}, {262144, 32, 1},
      // Prompts over more than one block of depth, and with rows that split into calls of
      // different sizes at different thread counts.
      {70, 4352, 33}, {700, 256, 40}};
  mx::random::seed(17);
  for (const auto& shape : shapes) {
    if (shape.columns % l.groupSize != 0) continue;
    const auto q = quantize(l, shape.rows, shape.columns);
    const auto x = mx::random::normal({shape.M, shape.columns});
    checkAll(l, x, q.w, q.scales, q.biases,
             std::to_string(shape.rows) + "x" + std::to_string(shape.columns) + " M=" +
                 std::to_string(shape.M));
  }
}

// Scales in half precision (a checkpoint's own dtype) are widened inside the kernels.
TEST_P(QuantizedMatmul, HalfPrecisionScales) {
  const Layout l = GetParam();
  if (l.mode != "affine") GTEST_SKIP() << "mx scales are exponents";
  mx::random::seed(5);
  for (auto dtype : {mx::bfloat16, mx::float16}) {
    const auto q = quantize(l, 45, 256, dtype);
    for (int M : {1, 20}) {
      const auto x = mx::astype(mx::astype(mx::random::normal({M, 256}), dtype), mx::float32);
      checkAll(l, x, q.w, mx::astype(q.scales, mx::float32),
               mx::astype(*q.biases, mx::float32), "widened");
      // The same values, read as half precision by the kernels.
      const auto ref = reference(l, x, q.w, mx::astype(q.scales, mx::float32),
                                 mx::astype(*q.biases, mx::float32));
      const auto packed = pack(l, q.w, q.scales, q.biases);
      expectClose(run(packed->matrix, bytesOf<float>(x), M, 2, bestIsa()), ref.y, ref.magnitude,
                  "half scales");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, QuantizedMatmul,
                         ::testing::Values(Layout{"affine", 4, 32}, Layout{"affine", 4, 64},
                                           Layout{"affine", 4, 128}, Layout{"affine", 8, 32},
                                           Layout{"affine", 8, 64}, Layout{"affine", 8, 128},
                                           Layout{"mxfp4", 4, 32}, Layout{"mxfp8", 8, 32}),
                         [](const auto& info) {
                           return info.param.mode + std::to_string(info.param.bits) + "g" +
                                  std::to_string(info.param.groupSize);
                         });

// Denormal and NaN scales, and every fp8 code and every e8m0 exponent extreme: the kernels
// give what MLX gives (NaN where MLX has NaN), on both paths.
TEST(QuantizedMatmulValues, DenormalAndNanScalesAndEveryCode) {
  mx::random::seed(9);
  for (int M : {1, 19}) {
    const Layout affine{"affine", 4, 64};
    auto q = quantize(affine, 6, 128);
    std::vector<float> scales = bytesOf<float>(q.scales);
    scales[0] = std::numeric_limits<float>::quiet_NaN();  // row 0, first group
    scales[2] = 1e-40f;                                   // row 1: denormal scales
    scales[3] = 3e-39f;
    const auto s = mx::array(scales.data(), q.scales.shape(), mx::float32);
    checkAll(affine, mx::random::normal({M, 128}), q.w, s, q.biases, "affine specials");

    // mxfp8: row r holds code r everywhere (0x7f and 0xff are NaN); a few rows take the
    // smallest exponent (a denormal scale) or exponent 0xff, which is NaN in the MX formats
    // (this MLX release reads it as infinity; later ones read NaN too).
    const Layout fp8{"mxfp8", 8, 32};
    std::vector<std::uint8_t> codes(256 * 64), exponents(256 * 2, 127);
    for (int r = 0; r < 256; ++r) {
      for (int k = 0; k < 64; ++k) codes[r * 64 + k] = static_cast<std::uint8_t>(r);
    }
    exponents[2 * 10] = 0;
    exponents[2 * 11 + 1] = 255;
    exponents[2 * 12] = 254;
    const auto w8 = mx::array(reinterpret_cast<const std::uint32_t*>(codes.data()), {256, 16}, mx::uint32);
    const auto s8 = mx::array(exponents.data(), {256, 2}, mx::uint8);
    checkAll(fp8, mx::random::normal({M, 64}), w8, s8, std::nullopt, "every fp8 code", {11});

    // mxfp4: every code in each row.
    const Layout fp4{"mxfp4", 4, 32};
    std::vector<std::uint8_t> nibbles(16 * 16);
    for (int r = 0; r < 16; ++r) {
      for (int b = 0; b < 16; ++b) nibbles[r * 16 + b] = static_cast<std::uint8_t>(((b + r) % 16) | (((b + 2 * r + 1) % 16) << 4));
    }
    const auto w4 = mx::array(reinterpret_cast<const std::uint32_t*>(nibbles.data()), {16, 4}, mx::uint32);
    std::vector<std::uint8_t> e4(16, 120);
    e4[3] = 0;
    const auto s4 = mx::array(e4.data(), {16, 1}, mx::uint8);
    checkAll(fp4, mx::random::normal({M, 32}), w4, s4, std::nullopt, "every fp4 code");
  }
}

TEST(QuantizedMatmulValues, LayoutsTheKernelsDoNotReadAreRefused) {
  std::vector<std::uint32_t> w(4 * 3);
  std::vector<float> s(4 * 2), b(4 * 2), x(48), y(4);
  KernelPool pool(1);
  PackedMatrix m{w.data(), s.data(), b.data(), ScaleType::float32, 4, 48, 32, 8, "affine", nullptr};
  EXPECT_THROW(quantizedMatmul(m, x.data(), 1, y.data(), pool), std::invalid_argument);  // 48 % 32
  m.columns = 96;
  m.bits = 2;
  EXPECT_THROW(quantizedMatmul(m, x.data(), 1, y.data(), pool), std::invalid_argument);
  m.bits = 4;
  m.mode = "mxfp4";  // float scales are not exponents
  EXPECT_THROW(quantizedMatmul(m, x.data(), 1, y.data(), pool), std::invalid_argument);
  EXPECT_FALSE(supportsLayout("nvfp4", 4, 16));
  EXPECT_FALSE(supportsLayout("affine", 4, 16));
}

// The lazy operation: batched and strided activations, half-precision inputs, the result's
// dtype, and evaluation from a thread with its own stream.
TEST(QuantizedLinear, SameResultAndDtypeAsMlxInAGraph) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(3);
  const Layout l{"affine", 4, 64};
  const auto q = quantize(l, 96, 192);
  const auto xt = mx::transpose(mx::random::normal({192, 5, 2}), {1, 2, 0});  // [5, 2, 192], strided
  for (auto dtype : {mx::float32, mx::bfloat16}) {
    const auto x = mx::astype(xt, dtype);
    auto ours = quantizedLinear(x, q.w, q.scales, q.biases, 64, 4, "affine") * 2.0f;
    auto want = mx::quantized_matmul(x, q.w, q.scales, q.biases, true, 64, 4, "affine") * 2.0f;
    EXPECT_EQ(ours.dtype(), want.dtype());
    EXPECT_EQ(ours.shape(), want.shape());
    EXPECT_TRUE(mx::allclose(ours, want, 1e-4, 1e-4).item<bool>());
  }
  const auto s8 = quantize(Layout{"mxfp8", 8, 32}, 40, 64);
  const auto x16 = mx::astype(mx::random::normal({3, 64}), mx::bfloat16);
  auto ours = quantizedLinear(x16, s8.w, s8.scales, std::nullopt, 32, 8, "mxfp8");
  EXPECT_EQ(ours.dtype(), mx::bfloat16);
  // MLX sums bfloat16 activations in bfloat16; these sum in float32 and round once.
  const auto wide = mx::quantized_matmul(mx::astype(x16, mx::float32), s8.w, s8.scales, std::nullopt,
                                         true, 32, 8, "mxfp8");
  EXPECT_TRUE(mx::allclose(mx::astype(ours, mx::float32), wide, 1e-2, 1e-2).item<bool>());

  std::thread other([&] {
    vantorel::lm::ensureMlxStream();
    auto y = quantizedLinear(mx::ones({1, 192}), q.w, q.scales, q.biases, 64, 4, "affine");
    auto want = mx::quantized_matmul(mx::ones({1, 192}), q.w, q.scales, q.biases, true, 64, 4, "affine");
    EXPECT_TRUE(mx::allclose(y, want, 1e-4, 1e-4).item<bool>());
  });
  other.join();
  EXPECT_THROW(quantizedLinear(mx::ones({1, 128}), q.w, q.scales, q.biases, 64, 4, "affine"),
               std::invalid_argument);
}

}  // namespace
