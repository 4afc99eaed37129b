// The quantized products against MLX's own quantized_matmul on the same packed weights: every
// layout, every instruction-set variant this processor runs, at 1, 2 and 8 threads, over shapes
// that are not multiples of the kernels' blocks (a few rows, a vocabulary's worth of rows,
// prompts with leftover rows). The kernels read copies of the arrays in buffers of exactly
// their size, so the address sanitizer sees any read past an end.
#include "platform/lm/kernels/elementwise.h"
#include "platform/lm/kernels/gated_activation.h"
#include "platform/lm/kernels/qmm_isa.h"
#include "platform/lm/kernels/quantized_linear.h"
#include "platform/lm/kernels/quantized_matmul.h"
#include "platform/lm/mlx_thread.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <algorithm>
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
// Where the integer decoding path ran, `intBound` adds what int16 codes of x may lose.
void expectClose(const std::vector<float>& got, const std::vector<float>& want,
                 const std::vector<float>& magnitude, const std::string& what,
                 const std::vector<float>* intBound = nullptr) {
  ASSERT_EQ(got.size(), want.size());
  int bad = 0;
  for (std::size_t i = 0; i < got.size() && bad < 5; ++i) {
    if (std::isnan(want[i])) {
      if (!std::isnan(got[i])) ++bad, ADD_FAILURE() << what << " at " << i << ": " << got[i] << ", want NaN";
      continue;
    }
    const float limit = 2e-5f * magnitude[i] + (intBound ? (*intBound)[i] : 0.0f) + 1e-30f;
    if (!(std::abs(got[i] - want[i]) <= limit)) {
      ++bad;
      ADD_FAILURE() << what << " at " << i << ": " << got[i] << " vs " << want[i] << " (limit " << limit << ")";
    }
  }
}

struct Reference {
  std::vector<float> y, magnitude, intBound;
};

// The magnitudes of the two sums an affine product takes, scale * code * x and bias * x: these
// cancel where x holds a large value, and the float rounding of each counts then.
std::vector<float> termMagnitude(const Layout& l, const mx::array& x, const mx::array& w, const mx::array& s,
                                 const mx::array& b) {
  auto scaled = mx::dequantize(w, s, mx::zeros_like(b), l.groupSize, l.bits, l.mode, std::nullopt, mx::float32);
  auto biases = mx::dequantize(mx::zeros_like(w), mx::zeros_like(s), b, l.groupSize, l.bits, l.mode,
                               std::nullopt, mx::float32);
  return bytesOf<float>(mx::matmul(mx::abs(x), mx::transpose(mx::abs(scaled) + mx::abs(biases))));
}

// What int16 codes of x [M, columns] may lose from an affine product: 1/32767 of the group's
// max |x| an element, times |scale * (code - middle code)| (the rounding's share of the middle
// code is added back exactly).
mx::array intBoundOf(const Layout& l, const mx::array& x, const mx::array& w, const mx::array& s) {
  const int M = x.shape(0), K = x.shape(1), groups = K / l.groupSize;
  auto groupMax = mx::max(mx::reshape(mx::abs(x), {M, groups, l.groupSize}), -1, true);
  auto perElement = mx::reshape(mx::broadcast_to(groupMax, {M, groups, l.groupSize}), {M, K}) / 32767.0f;
  const float middle = l.bits == 4 ? 8.0f : 128.0f;
  auto s32 = mx::astype(s, mx::float32);
  auto centred = mx::dequantize(w, s32, -middle * s32, l.groupSize, l.bits, l.mode, std::nullopt, mx::float32);
  return mx::matmul(perElement, mx::transpose(mx::abs(centred)));
}

Reference reference(const Layout& l, const mx::array& x, const mx::array& w, const mx::array& s,
                    const std::optional<mx::array>& b) {
  auto y = mx::quantized_matmul(x, w, s, b, true, l.groupSize, l.bits, l.mode);
  auto dq = mx::dequantize(w, s, b, l.groupSize, l.bits, l.mode, std::nullopt, mx::float32);
  auto mag = mx::matmul(mx::abs(x), mx::transpose(mx::abs(dq)));
  Reference out{bytesOf<float>(mx::astype(y, mx::float32)), bytesOf<float>(mag), {}};
  if (b) out.intBound = bytesOf<float>(intBoundOf(l, x, w, s));
  return out;
}

using vantorel::lm::kernels::detail::Isa;

bool takesIntegerPath(const Isa& isa, const Layout& l, int M) {
  return l.mode == "affine" && (M < kPanelFromRows ? isa.matvecInt != nullptr : isa.promptRowsInt != nullptr);
}

// The variant with its integer decoding path taken out, so its float path is held to MLX too.
Isa floatPathOf(const Isa& isa) {
  Isa out = isa;
  out.quantizeX = nullptr;
  out.matvecInt = nullptr;
  out.quantizePromptX = nullptr;
  out.promptRowsInt = nullptr;
  return out;
}

std::vector<const Isa*> variantsToCheck() {
  static const std::vector<Isa> floatPaths = [] {
    std::vector<Isa> out;
    for (const auto* isa : availableIsas()) {
      if (isa->matvecInt || isa->promptRowsInt) out.push_back(floatPathOf(*isa));
    }
    return out;
  }();
  std::vector<const Isa*> out = availableIsas();
  for (const auto& isa : floatPaths) out.push_back(&isa);
  return out;
}

std::string nameOf(const Isa& isa) {
  const auto isas = availableIsas();
  const bool copy = std::find(isas.begin(), isas.end(), &isa) == isas.end();
  return std::string(isaName(isa)) + (copy ? " float path" : "");
}

// Checks every variant at 1, 2 and 8 threads against MLX, and the thread counts against each
// other bit for bit, with the weights' owner given (decoding tiles a held thread is on run
// again) and without.
void checkAll(const Layout& l, const mx::array& x, const mx::array& w, const mx::array& s,
              const std::optional<mx::array>& b, const std::string& what,
              const std::vector<int>& nanRows = {}, bool byTerms = false) {
  const int M = x.shape(0);
  auto ref = reference(l, x, w, s, b);
  if (byTerms) ref.magnitude = termMagnitude(l, x, w, s, *b);
  for (int r : nanRows) {
    for (int m = 0; m < M; ++m) ref.y[m * w.shape(0) + r] = std::numeric_limits<float>::quiet_NaN();
  }
  const auto packed = pack(l, w, s, b);
  const auto xs = bytesOf<float>(x);
  for (const auto* isa : variantsToCheck()) {
    const std::string name = what + " " + nameOf(*isa);
    const auto one = run(packed->matrix, xs, M, 1, *isa);
    expectClose(one, ref.y, ref.magnitude, name, takesIntegerPath(*isa, l, M) ? &ref.intBound : nullptr);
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
      {70, 4352, 33}, {700, 256, 40},
      // A token's row wide enough to be quantized in parts, ending on a whole part and on a
      // group that is not a whole part.
      {50, 9728, 1}, {30, 4160, 1}};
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

// Scales in half precision (a checkpoint's own dtype) are read by the kernels as they are:
// each variant gives bit for bit what it gives on their float32 values (the widening is exact),
// decoding and over prompts, at any thread count, over row blocks and group counts with tails.
TEST_P(QuantizedMatmul, HalfPrecisionScales) {
  const Layout l = GetParam();
  if (l.mode != "affine") GTEST_SKIP() << "mx scales are exponents";
  mx::random::seed(5);
  struct Shape {
    int rows, columns;
  };
  for (auto dtype : {mx::bfloat16, mx::float16}) {
    for (const Shape shape : {Shape{45, 256}, Shape{7, 384}, Shape{301, 2560}}) {
      if (shape.columns % l.groupSize != 0) continue;
      const auto q = quantize(l, shape.rows, shape.columns, dtype);
      const auto wide = pack(l, q.w, mx::astype(q.scales, mx::float32), mx::astype(*q.biases, mx::float32));
      const auto half = pack(l, q.w, q.scales, q.biases);
      for (int M : {1, 2, 3, 20}) {
        const auto xa = mx::astype(mx::astype(mx::random::normal({M, shape.columns}), dtype), mx::float32);
        if (shape.rows == 45 && (M == 1 || M == 20)) {
          checkAll(l, xa, q.w, mx::astype(q.scales, mx::float32), mx::astype(*q.biases, mx::float32), "widened");
        }
        const auto x = bytesOf<float>(xa);
        for (const auto* isa : variantsToCheck()) {
          const std::string name = std::string(dtype == mx::bfloat16 ? "bfloat16" : "float16") + " scales " +
                                   std::to_string(shape.rows) + "x" + std::to_string(shape.columns) +
                                   " M=" + std::to_string(M) + " " + nameOf(*isa);
          const auto want = run(wide->matrix, x, M, 1, *isa);
          for (int threads : {1, 8}) {
            const auto got = run(half->matrix, x, M, threads, *isa);
            EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
                << name << " at " << threads << " threads differs from the widened scales";
          }
        }
      }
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

// Where int16 codes of x differ from the floats, decoding and over prompts: each case against
// MLX within the int16 bound (and the thread counts bit for bit), on every variant; x that is
// not finite takes the float path, bit for bit.
TEST(QuantizedMatmulValues, IntegerPathCases) {
  mx::random::seed(23);
  struct Case {
    std::string name;
    Layout layout;
    int rows, columns, M;
    // Sets x (M x columns, normal values beforehand).
    void (*edit)(std::vector<float>& x, int columns);
    bool finite = true;
  };
  const std::vector<Case> cases{
      {"outlier beside tiny values", {"affine", 4, 64}, 37, 256, 1,
       [](std::vector<float>& x, int) {
         for (int k = 64; k < 128; ++k) x[k] = 1e-3f * x[k];
         x[100] = 1e4f;
       }},
      {"outlier, two rows, 8-bit", {"affine", 8, 32}, 21, 128, 2,
       [](std::vector<float>& x, int columns) {
         for (int k = 0; k < 32; ++k) x[columns + k] = 1e-5f * x[columns + k];
         x[columns + 7] = -3e5f;
       }},
      {"a group of zeros", {"affine", 4, 32}, 19, 192, 3,
       [](std::vector<float>& x, int) { std::fill(x.begin() + 32, x.begin() + 64, 0.0f); }},
      {"all zeros", {"affine", 8, 64}, 9, 128, 1, [](std::vector<float>& x, int) { std::fill(x.begin(), x.end(), 0.0f); }},
      {"subnormal x", {"affine", 4, 64}, 11, 128, 1,
       [](std::vector<float>& x, int) {
         for (auto& v : x) v *= 1e-40f;
       }},
      {"last group of 32 of an odd count", {"affine", 4, 32}, 23, 96, 1, [](std::vector<float>&, int) {}},
      {"odd count, 2,592 columns, M=3", {"affine", 4, 32}, 70, 2592, 3, [](std::vector<float>&, int) {}},
      {"odd count, M=15", {"affine", 4, 32}, 9, 160, 15, [](std::vector<float>&, int) {}},
      {"NaN in x", {"affine", 4, 64}, 13, 128, 1, [](std::vector<float>& x, int) { x[70] = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"NaN in the last part of a row quantized in parts", {"affine", 4, 64}, 13, 9728, 1,
       [](std::vector<float>& x, int) { x[9700] = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"infinity in the second row", {"affine", 8, 128}, 13, 256, 2,
       [](std::vector<float>& x, int columns) { x[columns + 3] = -std::numeric_limits<float>::infinity(); }, false},
      // Prompts: rows of x in more than one block, weight rows in part of a panel.
      {"prompt, outliers beside tiny values", {"affine", 4, 64}, 37, 512, 40,
       [](std::vector<float>& x, int columns) {
         for (int k = 64; k < 128; ++k) x[20 * columns + k] *= 1e-3f;
         x[20 * columns + 100] = 1e4f;
         x[39 * columns + 511] = -2e5f;
       }},
      {"prompt, 8-bit, groups and a row of zeros", {"affine", 8, 32}, 70, 128, 23,
       [](std::vector<float>& x, int columns) {
         std::fill(x.begin() + 32, x.begin() + 64, 0.0f);
         std::fill(x.begin() + 5 * columns, x.begin() + 6 * columns, 0.0f);
       }},
      {"prompt, subnormal x, 4-bit in groups of 128", {"affine", 4, 128}, 17, 384, 300,
       [](std::vector<float>& x, int) {
         for (auto& v : x) v *= 1e-40f;
       }},
      {"prompt, NaN in row 40", {"affine", 4, 64}, 13, 128, 45,
       [](std::vector<float>& x, int columns) { x[39 * columns + 5] = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"prompt, infinity in the last row", {"affine", 8, 128}, 13, 256, 33,
       [](std::vector<float>& x, int columns) { x[32 * columns + 3] = std::numeric_limits<float>::infinity(); }, false},
  };
  for (const auto& c : cases) {
    const auto q = quantize(c.layout, c.rows, c.columns);
    std::vector<float> xs = bytesOf<float>(mx::random::normal({c.M, c.columns}));
    c.edit(xs, c.columns);
    const auto x = mx::array(xs.data(), {c.M, c.columns}, mx::float32);
    if (c.finite) {
      checkAll(c.layout, x, q.w, q.scales, q.biases, c.name, {}, true);
      continue;
    }
    const auto packed = pack(c.layout, q.w, q.scales, q.biases);
    for (const auto* isa : availableIsas()) {
      const auto want = run(packed->matrix, xs, c.M, 1, floatPathOf(*isa));
      for (int threads : {1, 2, 8}) {
        const auto got = run(packed->matrix, xs, c.M, threads, *isa);
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)))
            << c.name << " " << isaName(*isa) << " at " << threads << " threads";
      }
      EXPECT_TRUE(std::all_of(want.begin(), want.begin() + c.rows, [](float v) { return std::isfinite(v); }) ==
                  (c.M > 1))
          << c.name << ": the first row of x is finite only where M > 1";
    }
  }

  // 8-bit codes of 255 in groups of 128 against x at its group's max: each int32 lane takes its
  // largest sum. Scales of 1 and biases of 0 make the exact result 255 * 128 * groups.
  const Layout l{"affine", 8, 128};
  const int rows = 5, columns = 512;
  const std::vector<std::uint8_t> codes(static_cast<std::size_t>(rows) * columns, 255);
  const auto w = mx::array(reinterpret_cast<const std::uint32_t*>(codes.data()), {rows, columns / 4}, mx::uint32);
  const auto s = mx::ones({rows, columns / 128});
  const auto b = mx::zeros({rows, columns / 128});
  for (int M : {1, 17}) {
    for (float v : {1.0f, -1.0f, 3e30f}) {
      const std::string what = "codes of 255, M=" + std::to_string(M) + ", x = " + std::to_string(v);
      checkAll(l, mx::full({M, columns}, v), w, s, b, what);
      const auto packed = pack(l, w, s, b);
      // Exact on the integer paths only: a float path (AMX's bfloat16 pairs) keeps the float
      // tolerance checkAll holds it to.
      for (const auto* isa : availableIsas()) {
        if (!takesIntegerPath(*isa, l, M)) continue;
        const auto y = run(packed->matrix, std::vector<float>(static_cast<std::size_t>(M) * columns, v), M, 2, *isa);
        for (float got : y) EXPECT_FLOAT_EQ(got, v * 255.0f * columns) << what << " " << isaName(*isa);
      }
    }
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

// Several products of one x: each output equals its own product bit for bit, for every variant,
// at 1, 2 and 8 threads, with and without an owner, where the tiles of one product run into the
// next (row counts that are not multiples of a tile) and where the layouts differ (then one
// product after another).
TEST(QuantizedMatmuls, EachOutputEqualsItsOwnProduct) {
  mx::random::seed(23);
  struct Case {
    std::vector<std::pair<Layout, int>> weights;  // layout, rows
    int columns, M;
  };
  const Layout a4{"affine", 4, 64}, a8{"affine", 8, 32}, f4{"mxfp4", 4, 32};
  const std::vector<Case> cases{
      {{{a4, 300}, {a4, 33}, {a4, 33}}, 256, 1},
      {{{a4, 1}, {a4, 4096}, {a4, 7}}, 128, 3},
      {{{a8, 1000}, {a8, 1000}}, 384, 1},
      {{{f4, 65}, {f4, 129}}, 256, 2},
      {{{a4, 40}, {a4, 70}}, 256, 20},   // a prompt: x quantized once on the integer path
      {{{a8, 130}, {a8, 7}, {a8, 64}}, 128, 300},
      {{{a4, 50}, {a8, 50}}, 256, 1},    // layouts differ
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<Packed>> packed;
    for (const auto& [layout, rows] : c.weights) {
      const auto q = quantize(layout, rows, c.columns);
      packed.push_back(pack(layout, q.w, q.scales, q.biases));
    }
    const auto x = bytesOf<float>(mx::random::normal({c.M, c.columns}));
    const std::string what = std::to_string(c.weights.size()) + " weights, M=" + std::to_string(c.M);
    for (const auto* isa : variantsToCheck()) {
      for (bool owned : {true, false}) {
        std::vector<PackedMatrix> ms;
        for (const auto& p : packed) {
          ms.push_back(p->matrix);
          if (!owned) ms.back().owner = nullptr;
        }
        for (int threads : {1, 2, 8}) {
          KernelPool pool(threads);
          std::vector<std::vector<float>> ys;
          std::vector<float*> outs;
          for (const auto& m : ms) ys.emplace_back(static_cast<std::size_t>(c.M) * m.rows, -1.0f);
          for (auto& y : ys) outs.push_back(y.data());
          quantizedMatmuls(ms, x.data(), c.M, outs, pool, *isa);
          for (std::size_t i = 0; i < ms.size(); ++i) {
            const auto alone = run(ms[i], x, c.M, 1, *isa);
            EXPECT_EQ(0, std::memcmp(alone.data(), ys[i].data(), alone.size() * sizeof(float)))
                << what << " " << nameOf(*isa) << ": output " << i << " at " << threads << " threads"
                << (owned ? "" : " (no owner)");
          }
        }
      }
    }
  }
  KernelPool pool(2);
  std::vector<float> y(4);
  std::vector<float*> one{y.data()};
  const std::vector<PackedMatrix> two(2);  // one output for two weights
  EXPECT_THROW(quantizedMatmuls(two, y.data(), 1, one, pool), std::invalid_argument);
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
    // Ten rows decode, on the integer path where the processor has one: its int16 bound on
    // top, and a bfloat16 result may round the other way.
    const bool integer = takesIntegerPath(bestIsa(), l, 10);
    const auto bound = integer ? 2.0f * mx::reshape(intBoundOf(l, mx::reshape(mx::astype(x, mx::float32), {10, 192}),
                                                               q.w, q.scales),
                                                    {5, 2, 96})
                               : mx::zeros({5, 2, 96});
    const float rounding = integer && dtype == mx::bfloat16 ? 1.0f / 128 : 1e-4f;
    const auto diff = mx::abs(mx::astype(ours, mx::float32) - mx::astype(want, mx::float32));
    EXPECT_TRUE(mx::all(diff <= 1e-4f + rounding * mx::abs(mx::astype(want, mx::float32)) + bound).item<bool>())
        << mx::max(diff - bound).item<float>();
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

// Several layers over one x in one operation: each output is what the layer gives alone, in
// shape, dtype and value, decoding and over a prompt; a layer that does not fit x is refused.
TEST(QuantizedLinear, SeveralLayersInOneOperation) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(4);
  const Layout l{"affine", 4, 64};
  const auto q = quantize(l, 96, 192), k = quantize(l, 33, 192), v = quantize(l, 1, 192);
  const std::vector<QuantizedWeights> layers{{&q.w, &q.scales, &*q.biases}, {&k.w, &k.scales, &*k.biases},
                                             {&v.w, &v.scales, &*v.biases}};
  for (const auto& shape : {mx::Shape{1, 1, 192}, mx::Shape{2, 3, 192}, mx::Shape{1, 40, 192}}) {
    for (auto dtype : {mx::float32, mx::bfloat16}) {
      const auto x = mx::astype(mx::random::normal(shape), dtype);
      auto ours = quantizedLinears(x, layers, 64, 4, "affine");
      ASSERT_EQ(ours.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        const auto alone = quantizedLinear(x, *layers[i].weight, *layers[i].scales, *layers[i].biases, 64, 4, "affine");
        EXPECT_EQ(ours[i].shape(), alone.shape());
        EXPECT_EQ(ours[i].dtype(), alone.dtype());
        EXPECT_TRUE(mx::array_equal(ours[i], alone).item<bool>()) << i;
      }
    }
  }
  const auto wide = quantize(l, 8, 256);
  const std::vector<QuantizedWeights> mismatched{layers[0], {&wide.w, &wide.scales, &*wide.biases}};
  EXPECT_THROW(quantizedLinears(mx::ones({1, 192}), mismatched, 64, 4, "affine"), std::invalid_argument);
}


// The operations a product runs beside it (the gated activation or the norm of its input, the
// residual of its output, after a norm of it, a scale of it) give the bits of the same operations one by one,
// decoding and over a prompt, for the 4-bit and 8-bit layouts, with dense and strided arrays;
// a fusion that does not fit is refused.
TEST(QuantizedLinear, FusedNeighboursGiveTheBitsOfTheOperationsOneByOne) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(9);
  struct Case {
    const char* name;
    bool up;
    Gate gate;
    bool inputNorm, residual, outputNorm;
    int layers;
    bool scale = false;
  };
  const Case cases[] = {{"input norm, three layers", false, Gate::silu, true, false, false, 3},
                        {"residual", false, Gate::silu, false, true, false, 1},
                        {"residual after a norm", false, Gate::silu, false, true, true, 1},
                        {"silu input, residual", true, Gate::silu, false, true, false, 1},
                        {"gelu input, residual after a norm", true, Gate::geluTanh, false, true, true, 1},
                        {"gelu input, norm of it", true, Gate::geluTanh, true, false, false, 1},
                        {"gelu input, residual after a norm, scaled", true, Gate::geluTanh, false, true, true, 1, true},
                        {"scaled", false, Gate::silu, false, false, false, 1, true}};
  constexpr int K = 192, N = 128;
  for (const Layout& l : {Layout{"affine", 4, 64}, Layout{"affine", 8, 64}}) {
    std::vector<Quantized> ws;
    for (int i = 0; i < 3; ++i) ws.push_back(quantize(l, N, K));
    std::vector<QuantizedWeights> layers;
    for (const auto& w : ws) layers.push_back({&w.w, &w.scales, &*w.biases});
    const auto inputWeight = mx::random::normal({K}), outputWeight = mx::random::normal({N});
    const auto scale = mx::random::normal({1});
    for (const auto& [M, strided] : {std::pair{1, false}, std::pair{7, false}, std::pair{7, true}}) {
      // Strided: views of transposed arrays, as the graph hands a product a head's rows.
      const auto made = [&, M = M, strided = strided](int columns) {
        return strided ? mx::transpose(mx::random::normal({1, columns, M}), {0, 2, 1})
                       : mx::random::normal({1, M, columns});
      };
      const auto x = made(K), up = made(K), residual = made(N);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(l.bits) + " bits, M " + std::to_string(M) +
                     (strided ? ", strided" : ""));
        const std::span<const QuantizedWeights> some(layers.data(), c.layers);
        LinearFusion f;
        f.up = c.up ? &up : nullptr;
        f.gate = c.gate;
        f.inputNorm = c.inputNorm ? &inputWeight : nullptr;
        f.inputEps = 1e-6f;
        f.residual = c.residual ? &residual : nullptr;
        f.outputNorm = c.outputNorm ? &outputWeight : nullptr;
        f.outputEps = 1e-5f;
        f.scale = c.scale ? &scale : nullptr;
        ASSERT_TRUE(servesFusion(x, N, some.size(), f));
        auto fused = quantizedLinears(x, some, l.groupSize, l.bits, l.mode, f);
        auto in = c.up ? gatedActivation(c.gate, x, up) : x;
        if (c.inputNorm) in = rmsNorm(in, inputWeight, 1e-6f);
        auto apart = quantizedLinears(in, some, l.groupSize, l.bits, l.mode);
        if (c.residual) apart[0] = c.outputNorm ? rmsNorm(apart[0], outputWeight, 1e-5f, residual) : residual + apart[0];
        if (c.scale) apart[0] = apart[0] * scale;
        ASSERT_EQ(fused.size(), apart.size());
        for (std::size_t i = 0; i < fused.size(); ++i) {
          EXPECT_TRUE(mx::array_equal(fused[i], apart[i]).item<bool>()) << "output " << i;
        }
      }
    }
  }
  const auto x = mx::random::normal({1, 1, K}), residual = mx::random::normal({1, 1, N});
  const auto wrong = mx::random::normal({1, 1, N + 1}), one = mx::ones({1});
  const auto q = quantize(Layout{"affine", 4, 64}, N, K);
  const std::vector<QuantizedWeights> two{{&q.w, &q.scales, &*q.biases}, {&q.w, &q.scales, &*q.biases}};
  for (const auto& [what, layers, f] :
       {std::tuple{"a residual over two outputs", 2, LinearFusion{.residual = &residual}},
        std::tuple{"a residual of another shape", 1, LinearFusion{.residual = &wrong}},
        std::tuple{"an output norm without a residual", 1, LinearFusion{.outputNorm = &residual}},
        std::tuple{"a scale over two outputs", 2, LinearFusion{.scale = &one}},
        std::tuple{"a scale of several values", 1, LinearFusion{.scale = &residual}}}) {
    SCOPED_TRACE(what);
    const std::span<const QuantizedWeights> some(two.data(), layers);
    EXPECT_FALSE(servesFusion(x, N, some.size(), f));
    EXPECT_THROW(quantizedLinears(x, some, 64, 4, "affine", f), std::invalid_argument);
  }
}

}  // namespace
