#include "platform/lm/kernels/float_linear.h"

#include "platform/lm/kernels/dense_input.h"
#include "platform/lm/kernels/elementwise.h"
#include "platform/lm/kernels/gated_activation_isa.h"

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
// The last quarter of a clip's rows goes in the small blocks: threads claim blocks in order, so
// the product ends on tasks a third as long. With large blocks to the end, the threads that
// finished waited up to a whole block (57 ms for a clip's down projection) for the last one: a
// tenth of the tower's time on eight cores.
constexpr std::size_t kSmallBlocksShare = 4;

struct Blocks {
  std::size_t large, bigRows, columns;  // bigRows rows in blocks of `large`, the rest of 256
  std::size_t rowBlocks(std::size_t rows) const {
    return bigRows / large + (rows - bigRows + kRowsPerBlock - 1) / kRowsPerBlock;
  }
  // The first row of row block i.
  std::size_t first(std::size_t i) const {
    const std::size_t big = bigRows / large;
    return i < big ? i * large : bigRows + (i - big) * kRowsPerBlock;
  }
  std::size_t count(std::size_t i, std::size_t rows) const {
    return std::min(i < bigRows / large ? large : kRowsPerBlock, rows - first(i));
  }
};

Blocks blocksOf(std::size_t rows, std::size_t n) {
  Blocks b{kRowsPerBlock, 0, n};
  if (rows >= kMostRowsPerBlock * 24) {
    b.large = kMostRowsPerBlock;
    b.bigRows = (rows - rows / kSmallBlocksShare) / kMostRowsPerBlock * kMostRowsPerBlock;
  }
  if (n > kMostColumnsPerBlock) {
    const std::size_t parts = (n + kMostColumnsPerBlock - 1) / kMostColumnsPerBlock;
    b.columns = ((n + parts - 1) / parts + kColumnPanel - 1) / kColumnPanel * kColumnPanel;
  }
  return b;
}

std::mutex blasSetting;

thread_local std::vector<float> clippedInput;
thread_local std::vector<float> gateBlock;

// y [count][width] (rows `ldy` apart) = rows [first, first + count) of x times columns
// [column, column + width) of w, clipped on the way as floatLinear says.
void productBlock(const float* x, const float* w, std::size_t k, std::size_t first, std::size_t count,
                  std::size_t column, std::size_t width, std::size_t capacity, float* y, std::size_t ldy,
                  const ClipBounds* in, const ClipBounds* outBounds) {
  const float* block = x + first * k;
  if (in) {
    clippedInput.resize(capacity * k);
    clipInline(block, in->lo, in->hi, count * k, clippedInput.data());
    block = clippedInput.data();
  }
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), static_cast<int>(width),
              static_cast<int>(k), 1.0f, block, static_cast<int>(k), w + column * k, static_cast<int>(k), 0.0f, y,
              static_cast<int>(ldy));
  if (outBounds) {
    for (std::size_t r = 0; r < count; ++r) clipInline(y + r * ldy, outBounds->lo, outBounds->hi, width, y + r * ldy);
  }
}

// Runs body(first, count, column, width, capacity) over the pool for every block of an
// [rows][n] product, with the BLAS single-threaded: rows [first, first + count) and columns
// [column, column + width); `capacity` is the most rows any block has.
template <class Body>
void forEachBlock(std::size_t rows, std::size_t n, KernelPool& pool, Body&& body);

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

namespace {

template <class Body>
void forEachBlock(std::size_t rows, std::size_t n, KernelPool& pool, Body&& body) {
  const SingleThreadedBlas single;
  const Blocks size = blocksOf(rows, n);
  const int rowBlocks = static_cast<int>(size.rowBlocks(rows));
  const int columnBlocks = static_cast<int>((n + size.columns - 1) / size.columns);
  pool.run(rowBlocks * columnBlocks, [&](int task) {
    const std::size_t first = size.first(static_cast<std::size_t>(task / columnBlocks));
    const std::size_t count = size.count(static_cast<std::size_t>(task / columnBlocks), rows);
    const std::size_t column = static_cast<std::size_t>(task % columnBlocks) * size.columns;
    body(first, count, column, std::min(size.columns, n - column), size.large);
  });
}

}  // namespace

void floatLinear(const float* x, const float* w, std::size_t rows, std::size_t k, std::size_t n, float* out,
                 KernelPool& pool, const ClipBounds* in, const ClipBounds* outBounds) {
  if (rows == 0 || n == 0) return;
  if (k == 0) {
    std::fill(out, out + rows * n, 0.0f);
    if (outBounds) clipInline(out, outBounds->lo, outBounds->hi, rows * n, out);
    return;
  }
  forEachBlock(rows, n, pool, [&](std::size_t first, std::size_t count, std::size_t column, std::size_t width,
                                  std::size_t capacity) {
    productBlock(x, w, k, first, count, column, width, capacity, out + first * n + column, n, in, outBounds);
  });
}

void gatedFloatLinear(Gate kind, const float* x, const float* wGate, const float* wUp, std::size_t rows, std::size_t k,
                      std::size_t n, float* out, KernelPool& pool, LinearBounds gate, LinearBounds up) {
  if (rows == 0 || n == 0) return;
  const auto& isa = bestGateIsa();
  const int act = kind == Gate::geluTanh ? 0 : 1;
  if (k == 0) {
    std::vector<float> g(n, 0.0f), u(n, 0.0f);
    if (gate.out) clipInline(g.data(), gate.out->lo, gate.out->hi, n, g.data());
    if (up.out) clipInline(u.data(), up.out->lo, up.out->hi, n, u.data());
    for (std::size_t r = 0; r < rows; ++r) isa.run(act, g.data(), u.data(), n, out + r * n);
    return;
  }
  forEachBlock(rows, n, pool, [&](std::size_t first, std::size_t count, std::size_t column, std::size_t width,
                                  std::size_t capacity) {
    // The up product lands in the output, the gate's beside it; the gate then runs over both
    // while they are in the cache.
    gateBlock.resize(capacity * width);
    float* g = gateBlock.data();
    float* y = out + first * n + column;
    productBlock(x, wGate, k, first, count, column, width, capacity, g, width, gate.in, gate.out);
    productBlock(x, wUp, k, first, count, column, width, capacity, y, n, up.in, up.out);
    for (std::size_t r = 0; r < count; ++r) isa.run(act, g + r * width, y + r * n, width, y + r * n);
  });
}

namespace {

// Bounds compared bitwise: a NaN bound equals itself.
bool sameBounds(const std::optional<ClipBounds>& a, const std::optional<ClipBounds>& b) {
  return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(ClipBounds)) == 0);
}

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
    return o && sameBounds(o->in_, in_) && sameBounds(o->out_, out_);
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override {
    auto shape = inputs[0].shape();
    shape.back() = inputs[1].shape(0);
    return {shape};
  }

 private:
  std::optional<ClipBounds> in_, out_;
};

class GatedFloatLinearPrimitive : public mx::UnaryPrimitive {
 public:
  GatedFloatLinearPrimitive(mx::Stream stream, Gate kind, OptionalBounds gate, OptionalBounds up)
      : mx::UnaryPrimitive(stream), kind_(kind), gate_(gate), up_(up) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    auto& encoder = mx::cpu::get_command_encoder(stream());
    std::vector<mx::array> dense_;
    for (const auto& in : inputs) dense_.push_back(denseInput(in, encoder));
    out.set_data(mx::allocator::malloc(out.nbytes()));
    for (const auto& in : dense_) encoder.set_input_array(in);
    encoder.set_output_array(out);
    encoder.dispatch([x = mx::array::unsafe_weak_copy(dense_[0]), wGate = mx::array::unsafe_weak_copy(dense_[1]),
                      wUp = mx::array::unsafe_weak_copy(dense_[2]), out = mx::array::unsafe_weak_copy(out),
                      kind = kind_, gate = gate_, up = up_]() mutable {
      const std::size_t k = static_cast<std::size_t>(wGate.shape(1));
      auto bounds = [](const OptionalBounds& b) {
        return LinearBounds{b.in ? &*b.in : nullptr, b.out ? &*b.out : nullptr};
      };
      gatedFloatLinear(kind, x.data<float>(), wGate.data<float>(), wUp.data<float>(), x.size() / k, k,
                       static_cast<std::size_t>(wGate.shape(0)), out.data<float>(), KernelPool::shared(), bounds(gate),
                       bounds(up));
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[gated float linear] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "GatedFloatLinear"; }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const GatedFloatLinearPrimitive*>(&other);
    return o && o->kind_ == kind_ && same(o->gate_, gate_) && same(o->up_, up_);
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override {
    auto shape = inputs[0].shape();
    shape.back() = inputs[1].shape(0);
    return {shape};
  }

 private:
  static bool same(const OptionalBounds& a, const OptionalBounds& b) {
    return sameBounds(a.in, b.in) && sameBounds(a.out, b.out);
  }

  Gate kind_;
  OptionalBounds gate_, up_;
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

bool servesGatedFloatLinear(const mx::array& x, const mx::array& wGate, const mx::array& wUp) {
  return servesFloatLinear(x, wGate) && wUp.dtype() == mx::float32 && wUp.shape() == wGate.shape();
}

mx::array gatedFloatLinear(Gate kind, const mx::array& x, const mx::array& wGate, const mx::array& wUp,
                           OptionalBounds gate, OptionalBounds up) {
  if (!servesGatedFloatLinear(x, wGate, wUp)) throw std::invalid_argument("[gated float linear] unsupported arrays");
  auto shape = x.shape();
  shape.back() = wGate.shape(0);
  return mx::array(
      shape, mx::float32,
      std::make_shared<GatedFloatLinearPrimitive>(mx::default_stream(mx::default_device()), kind, gate, up),
      {x, wGate, wUp});
}

}  // namespace vantorel::lm::kernels
