#include "platform/lm/kernels/float_linear.h"

#include "platform/lm/kernels/dense_input.h"
#include "platform/lm/kernels/elementwise.h"

#include <cblas.h>
#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/device.h>
#include <mlx/primitives.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

// A task is one block of rows against one block of columns; the BLAS packs the block's rows
// of x and of w once each, so the larger both are the less of the time goes to packing. Blocks
// of 256 rows keep a picture's 2,304 rows in tasks for every thread; a clip's eight pictures
// take 768, which packs each weight a third as often. Columns split past 1,024, in whole
// panels. The shapes depend on the product's sizes only, so results do not depend on the
// thread count.
constexpr std::size_t kRowsPerBlock = 256;
constexpr std::size_t kMostRowsPerBlock = 768;
constexpr std::size_t kMostColumnsPerBlock = 1024;
constexpr std::size_t kColumnPanel = 64;

struct Blocks {
  std::size_t rows, columns;
};

Blocks blocksOf(std::size_t rows, std::size_t n) {
  Blocks b{kRowsPerBlock, n};
  if (rows >= kMostRowsPerBlock * 24) b.rows = kMostRowsPerBlock;
  if (n > kMostColumnsPerBlock) {
    const std::size_t parts = (n + kMostColumnsPerBlock - 1) / kMostColumnsPerBlock;
    b.columns = ((n + parts - 1) / parts + kColumnPanel - 1) / kColumnPanel * kColumnPanel;
  }
  return b;
}

std::mutex blasSetting;

thread_local std::vector<float> clippedInput;

}  // namespace

SingleThreadedBlas::SingleThreadedBlas() {
  blasSetting.lock();
  before_ = openblas_get_num_threads();
  if (before_ != 1) openblas_set_num_threads(1);
}

SingleThreadedBlas::~SingleThreadedBlas() {
  if (before_ != 1) openblas_set_num_threads(before_);
  blasSetting.unlock();
}

void floatLinear(const float* x, const float* w, std::size_t rows, std::size_t k, std::size_t n, float* out,
                 KernelPool& pool, const ClipBounds* in, const ClipBounds* outBounds) {
  if (rows == 0 || n == 0) return;
  if (k == 0) {
    std::fill(out, out + rows * n, 0.0f);
    if (outBounds) clipInline(out, outBounds->lo, outBounds->hi, rows * n, out);
    return;
  }
  const SingleThreadedBlas single;
  const Blocks size = blocksOf(rows, n);
  const int rowBlocks = static_cast<int>((rows + size.rows - 1) / size.rows);
  const int columnBlocks = static_cast<int>((n + size.columns - 1) / size.columns);
  pool.run(rowBlocks * columnBlocks, [&](int task) {
    const std::size_t first = static_cast<std::size_t>(task / columnBlocks) * size.rows;
    const std::size_t count = std::min(size.rows, rows - first);
    const std::size_t column = static_cast<std::size_t>(task % columnBlocks) * size.columns;
    const std::size_t width = std::min(size.columns, n - column);
    const float* block = x + first * k;
    if (in) {
      clippedInput.resize(size.rows * k);
      clipInline(block, in->lo, in->hi, count * k, clippedInput.data());
      block = clippedInput.data();
    }
    float* y = out + first * n + column;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), static_cast<int>(width),
                static_cast<int>(k), 1.0f, block, static_cast<int>(k), w + column * k, static_cast<int>(k), 0.0f, y,
                static_cast<int>(n));
    if (outBounds) {
      for (std::size_t r = 0; r < count; ++r) clipInline(y + r * n, outBounds->lo, outBounds->hi, width, y + r * n);
    }
  });
}

namespace {

class FloatLinearPrimitive : public mx::UnaryPrimitive {
 public:
  FloatLinearPrimitive(mx::Stream stream, std::optional<ClipBounds> in, std::optional<ClipBounds> out)
      : mx::UnaryPrimitive(stream), in_(in), out_(out) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    auto& encoder = mx::cpu::get_command_encoder(stream());
    std::vector<mx::array> dense_;
    for (const auto& in : inputs) dense_.push_back(denseInput(in, encoder));
    out.set_data(mx::allocator::malloc(out.nbytes()));
    for (const auto& in : dense_) encoder.set_input_array(in);
    encoder.set_output_array(out);
    encoder.dispatch([x = mx::array::unsafe_weak_copy(dense_[0]), w = mx::array::unsafe_weak_copy(dense_[1]),
                      out = mx::array::unsafe_weak_copy(out), in = in_, outBounds = out_]() mutable {
      const std::size_t k = static_cast<std::size_t>(w.shape(1));
      floatLinear(x.data<float>(), w.data<float>(), x.size() / k, k, static_cast<std::size_t>(w.shape(0)),
                  out.data<float>(), KernelPool::shared(), in ? &*in : nullptr, outBounds ? &*outBounds : nullptr);
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[float linear] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "FloatLinear"; }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const FloatLinearPrimitive*>(&other);
    return o && same(o->in_, in_) && same(o->out_, out_);
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override {
    auto shape = inputs[0].shape();
    shape.back() = inputs[1].shape(0);
    return {shape};
  }

 private:
  // Bounds compared bitwise: a NaN bound equals itself.
  static bool same(const std::optional<ClipBounds>& a, const std::optional<ClipBounds>& b) {
    return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(ClipBounds)) == 0);
  }

  std::optional<ClipBounds> in_, out_;
};

}  // namespace

bool servesFloatLinear(const mx::array& x, const mx::array& w) {
  if (mx::default_device() != mx::Device::cpu || x.dtype() != mx::float32 || w.dtype() != mx::float32 ||
      x.ndim() == 0 || w.ndim() != 2 || w.shape(1) == 0 || x.shape(-1) != w.shape(1)) {
    return false;
  }
  return x.size() / static_cast<std::size_t>(w.shape(1)) >= static_cast<std::size_t>(kFloatLinearLeastRows);
}

mx::array floatLinear(const mx::array& x, const mx::array& w, std::optional<ClipBounds> in,
                      std::optional<ClipBounds> out) {
  if (!servesFloatLinear(x, w)) throw std::invalid_argument("[float linear] unsupported arrays");
  auto shape = x.shape();
  shape.back() = w.shape(0);
  return mx::array(shape, mx::float32,
                   std::make_shared<FloatLinearPrimitive>(mx::default_stream(mx::default_device()), in, out), {x, w});
}

}  // namespace vantorel::lm::kernels
