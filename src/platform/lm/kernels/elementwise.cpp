/*
 * Normalises, clips, rotates and soft-caps rows of floats on the CPU, both as plain functions over
 * pointers and as lazy MLX operations. The pointer functions split the work into pool tasks and
 * call their inner loops through a table of function pointers, chosen once per process. The array
 * functions check their operands and pack parameters and inputs into one primitive type shared by
 * the four operations. On evaluation the primitive makes the inputs dense and queues a task, which
 * unpacks them in the order they were packed and calls the pointer functions on the shared pool.
 */
#include "platform/lm/kernels/elementwise.h"

#include "platform/lm/kernels/dense_input.h"
#include "platform/lm/kernels/elementwise_isa.h"

#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/device.h>
#include <mlx/primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

using detail::ElementwiseIsa;
using detail::RotaryRow;

// Big enough that claiming a task costs nothing beside it, small enough that eight threads
// share a [2304, 768] picture evenly.
constexpr std::size_t kElementsPerTask = 32768;

float portableSumOfSquares(const float* x, std::size_t count) {
  float s = 0;
  for (std::size_t i = 0; i < count; ++i) s += x[i] * x[i];
  return s;
}

void portableScaleRow(const float* x, float scale, const float* weight, const float* residual, std::size_t count,
                      float* out) {
  // Element i is read before out[i] is written, so out may be x or residual itself. The residual
  // is added last and takes neither the scale nor the weight.
  for (std::size_t i = 0; i < count; ++i) {
    float v = x[i] * scale;
    if (weight) v = v * weight[i];
    out[i] = residual ? residual[i] + v : v;
  }
}

void portableClip(const float* x, float lo, float hi, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i) {
    float v = x[i];
    if (!std::isnan(v)) {
      // The lower bound goes first, so crossed bounds give hi: lo = 5, hi = 1 and x = 3 become 5,
      // then 1. The second NaN test matters for a NaN lo, which the comparison with hi would
      // otherwise replace by hi.
      v = v > lo ? v : lo;
      if (!std::isnan(v)) v = v < hi ? v : hi;
    }
    out[i] = v;
  }
}

// Rotates the first two runs of r.part elements, each with its own cosines and sines, pairing
// element i with element i + half. With part = 4, o[0] = x[0] * c[0] - x[2] * s[0] and o[2] = x[2]
// * c[2] + x[0] * s[2]. The second loop reads inputs whose output positions the first has already
// written, so out must not overlap x.
void portableRotate(const float* x, const RotaryRow& r, int dims, float* out) {
  const int half = r.part / 2;
  for (int d = 0; d < 2; ++d) {
    const float* xp = x + d * r.part;
    const float* c = d == 0 ? r.cos0 : r.cos1;
    const float* s = d == 0 ? r.sin0 : r.sin1;
    float* o = out + d * r.part;
    for (int i = 0; i < half; ++i) o[i] = xp[i] * c[i] + -xp[i + half] * s[i];
    for (int i = half; i < r.part; ++i) o[i] = xp[i] * c[i] + xp[i - half] * s[i];
  }
  // Elements past the two runs carry no position and pass unchanged: with dims = 10 and part = 4
  // these are 8 and 9.
  for (int i = 2 * r.part; i < dims; ++i) out[i] = x[i];
}

void portableSoftcap(const float* x, float cap, std::size_t count, float* out) {
  // Nearly linear for small x and bounded by cap in magnitude: with cap = 30, x = 60 gives tanh(2)
  // * 30, about 28.9.
  for (std::size_t i = 0; i < count; ++i) out[i] = std::tanh(x[i] / cap) * cap;
}

// 1 / sqrt(mean + eps), the normaliser of one row as MLX's fallback takes it.
inline float normaliser(float sumOfSquares, std::size_t dims, float eps) {
  // With eps above zero, a row of zeros gets a finite factor and stays zero; without it the factor
  // would be infinite and the products NaN. The row (3, 4) with eps = 0 has mean square 12.5 and
  // factor 0.283.
  return 1.0f / std::sqrt(sumOfSquares / static_cast<float>(dims) + eps);
}

// Rows per task: about kElementsPerTask elements, at least one row.
std::size_t rowsPerTask(std::size_t dims) { return std::max<std::size_t>(1, kElementsPerTask / std::max<std::size_t>(1, dims)); }

}  // namespace

namespace detail {
const ElementwiseIsa& portableElementwise() {
  // The entries are positional and must follow the order of ElementwiseIsa's fields.
  static const ElementwiseIsa isa{"portable", portableSumOfSquares, portableScaleRow, portableClip, portableRotate,
                                  portableSoftcap};
  return isa;
}
}  // namespace detail

void rmsNorm(const float* x, const float* weight, const float* residual, float eps, std::size_t rows,
             std::size_t dims, float* out, KernelPool& pool, const ElementwiseIsa& isa) {
  // An empty row has no mean to divide by, so zero dims leaves here as well.
  if (rows == 0 || dims == 0) return;
  // Tasks take whole rows, as a row's factor needs the sum over all of it. For [2304, 768] that is
  // 32768 / 768 = 42 rows a task and 55 tasks, the last with the remaining 36 rows.
  const std::size_t per = rowsPerTask(dims);
  pool.run(static_cast<int>((rows + per - 1) / per), [&](int t) {
    const std::size_t end = std::min(rows, (static_cast<std::size_t>(t) + 1) * per);
    for (std::size_t r = static_cast<std::size_t>(t) * per; r < end; ++r) {
      const float* row = x + r * dims;
      // The sum is complete before scaleRow writes anything, so a row may be normalised onto
      // itself. The weight is shared by the rows, while the residual advances with them.
      const float scale = normaliser(isa.sumOfSquares(row, dims), dims, eps);
      isa.scaleRow(row, scale, weight, residual ? residual + r * dims : nullptr, dims, out + r * dims);
    }
  });
}

void rmsNorm(const float* x, const float* weight, const float* residual, float eps, std::size_t rows,
             std::size_t dims, float* out, KernelPool& pool) {
  rmsNorm(x, weight, residual, eps, rows, dims, out, pool, bestElementwiseIsa());
}

void clip(const float* x, float lo, float hi, std::size_t count, float* out, KernelPool& pool,
          const ElementwiseIsa& isa) {
  // A NaN bound makes the whole output NaN, whatever x holds. Settling it here means the variants'
  // clip steps are not called with NaN bounds.
  if (std::isnan(lo) || std::isnan(hi)) {
    std::fill(out, out + count, std::numeric_limits<float>::quiet_NaN());
    return;
  }
  // Elements are independent, so tasks are plain ranges with a short last one: 70000 elements give
  // 32768, 32768 and 4464.
  pool.run(static_cast<int>((count + kElementsPerTask - 1) / kElementsPerTask), [&](int t) {
    const std::size_t begin = static_cast<std::size_t>(t) * kElementsPerTask;
    isa.clip(x + begin, lo, hi, std::min(kElementsPerTask, count - begin), out + begin);
  });
}

// The same result as clip, computed wholly on the calling thread, without a pool.
void clipInline(const float* x, float lo, float hi, std::size_t count, float* out) {
  if (std::isnan(lo) || std::isnan(hi)) {
    std::fill(out, out + count, std::numeric_limits<float>::quiet_NaN());
    return;
  }
  bestElementwiseIsa().clip(x, lo, hi, count, out);
}

void clip(const float* x, float lo, float hi, std::size_t count, float* out, KernelPool& pool) {
  clip(x, lo, hi, count, out, pool, bestElementwiseIsa());
}

void softcap(const float* x, float cap, std::size_t count, float* out, KernelPool& pool, const ElementwiseIsa& isa) {
  pool.run(static_cast<int>((count + kElementsPerTask - 1) / kElementsPerTask), [&](int t) {
    const std::size_t begin = static_cast<std::size_t>(t) * kElementsPerTask;
    isa.softcap(x + begin, cap, std::min(kElementsPerTask, count - begin), out + begin);
  });
}

void softcap(const float* x, float cap, std::size_t count, float* out, KernelPool& pool) {
  softcap(x, cap, count, out, pool, bestElementwiseIsa());
}

void normRotate(const NormRotateArguments& a, KernelPool& pool, const ElementwiseIsa& isa) {
  // The rotation needs an even part, to split it into halves, and room for two parts within a row.
  if (a.dims <= 0 || a.part < 0 || 2 * a.part > a.dims || a.part % 2 != 0) {
    throw std::invalid_argument("normRotate: unsupported shapes");
  }
  // Rows are numbered over batch, then position, then head, the head running fastest; the position
  // is recovered from this number below.
  const std::size_t rows = static_cast<std::size_t>(a.batch) * a.positions * a.heads;
  const std::size_t dims = static_cast<std::size_t>(a.dims);
  const std::size_t per = rowsPerTask(dims);
  pool.run(static_cast<int>((rows + per - 1) / per), [&](int t) {
    // The scratch row is needed because rotate cannot work in place. Each task has its own: on the
    // stack up to 1024 dims, on the heap beyond that.
    float normed[1024];
    std::vector<float> wide;
    float* tmp = normed;
    if (dims > std::size(normed)) {
      wide.resize(dims);
      tmp = wide.data();
    }
    const std::size_t end = std::min(rows, (static_cast<std::size_t>(t) + 1) * per);
    for (std::size_t r = static_cast<std::size_t>(t) * per; r < end; ++r) {
      const float* row = a.x + r * dims;
      isa.scaleRow(row, normaliser(isa.sumOfSquares(row, dims), dims, a.eps), a.weight, nullptr, dims, tmp);
      // With 12 heads and 100 positions, row 1234 gives 1234 / 12 = 102 and 102 % 100 = 2:
      // position 2 of the second batch entry, whose head is 10.
      const std::size_t n = r / static_cast<std::size_t>(a.heads) % static_cast<std::size_t>(a.positions);
      // The tables hold the first axis's rows for all positions, then the second's. For n = 2, 100
      // positions and part = 4 the offsets are 8 and 408.
      const std::size_t first = n * a.part, second = (a.positions + n) * static_cast<std::size_t>(a.part);
      const RotaryRow rotary{a.cos + first, a.sin + first, a.cos + second, a.sin + second, a.part};
      isa.rotate(tmp, rotary, a.dims, a.out + r * dims);
    }
  });
}

void normRotate(const NormRotateArguments& a, KernelPool& pool) { normRotate(a, pool, bestElementwiseIsa()); }

const ElementwiseIsa& bestElementwiseIsa() {
  // Takes the last entry of the list, so availableElementwiseIsas must append variants in rising
  // order of preference. The choice is made on the first call and kept.
  static const ElementwiseIsa& chosen = *availableElementwiseIsas().back();
  return chosen;
}

std::vector<const ElementwiseIsa*> availableElementwiseIsas() {
  std::vector<const ElementwiseIsa*> isas{&detail::portableElementwise()};
#if defined(__x86_64__)
  // Needed before the feature queries if this runs during static initialisation, ahead of the
  // runtime's own set-up.
  __builtin_cpu_init();
  // FMA is a separate CPU feature from AVX2, so both are tested before this variant is offered.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) isas.push_back(&detail::avx2Elementwise());
#endif
  return isas;
}

namespace {

enum class Kind { rmsNorm, clip, normRotate, softcap };

// One primitive for the four: inputs are made dense first (the models hand over dense arrays;
// a view gets a copy), and the output takes over the first input's buffer when nothing else
// holds it, as MLX's own elementwise operations do, so no fresh pages are touched.
class ElementwisePrimitive : public mx::UnaryPrimitive {
 public:
  // The parameters of all four kinds together; softcap keeps its cap in hi. The two flags say
  // which optional inputs follow x, since the input list alone cannot tell a weight from a
  // residual.
  struct Options {
    Kind kind = Kind::clip;
    float eps = 0, lo = 0, hi = 0;
    bool weight = false, residual = false;
  };
  ElementwisePrimitive(mx::Stream stream, Options o) : mx::UnaryPrimitive(stream), o_(o) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    auto& encoder = mx::cpu::get_command_encoder(stream());
    std::vector<mx::array> rows;
    // denseInput may queue a copy on this encoder, so it has to come before the kernel's own
    // dispatch, which reads that copy.
    for (const auto& in : inputs) rows.push_back(denseInput(in, encoder));
    if (isDense(inputs[0]) && inputs[0].is_donatable()) {
      out.copy_shared_buffer(inputs[0]);
    } else {
      out.set_data(mx::allocator::malloc(out.nbytes()));
    }
    for (const auto& in : rows) encoder.set_input_array(in);
    encoder.set_output_array(out);
    std::vector<mx::array> weak;
    for (const auto& in : rows) weak.push_back(mx::array::unsafe_weak_copy(in));
    // The options are copied into the task, so that it does not depend on the primitive still
    // existing when it runs.
    encoder.dispatch([in = std::move(weak), out = mx::array::unsafe_weak_copy(out), o = o_]() mutable {
      run(o, in, out);
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[elementwise] the runtime's kernels run on the CPU only");
  }

  const char* name() const override {
    switch (o_.kind) {
      case Kind::rmsNorm: return "RmsNorm";
      case Kind::clip: return "Clip";
      case Kind::normRotate: return "NormRotate";
      case Kind::softcap: return "Softcap";
    }
    return "Elementwise";
  }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* p = dynamic_cast<const ElementwisePrimitive*>(&other);
    if (!p) return false;
    const auto& b = p->o_;
    // Bounds compared bitwise: a NaN bound equals itself.
    auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    // A bitwise test also tells 0 from -0, which at worst keeps two equal operations apart.
    return b.kind == o_.kind && same(b.eps, o_.eps) && same(b.lo, o_.lo) && same(b.hi, o_.hi) &&
           b.weight == o_.weight && b.residual == o_.residual;
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override {
    // Each kind keeps the shape of x, which the builders put first among the inputs.
    return {inputs[0].shape()};
  }

 private:
  static void run(const Options& o, const std::vector<mx::array>& in, mx::array& out) {
    auto& pool = KernelPool::shared();
    const float* x = in[0].data<float>();
    switch (o.kind) {
      case Kind::clip:
        clip(x, o.lo, o.hi, out.size(), out.data<float>(), pool);
        return;
      case Kind::softcap:
        softcap(x, o.hi, out.size(), out.data<float>(), pool);
        return;
      case Kind::rmsNorm: {
        const std::size_t dims = static_cast<std::size_t>(in[0].shape(-1));
        const float* weight = o.weight ? in[1].data<float>() : nullptr;
        // The residual moves up to index 1 when there is no weight, matching the order in which
        // the array rmsNorm pushes its inputs.
        const float* residual = o.residual ? in[o.weight ? 2 : 1].data<float>() : nullptr;
        // The row count is zero for empty rows, which avoids a division by zero; the pointer
        // rmsNorm then returns at once.
        rmsNorm(x, weight, residual, o.eps, dims == 0 ? 0 : out.size() / dims, dims, out.data<float>(), pool);
        return;
      }
      case Kind::normRotate: {
        NormRotateArguments a;
        a.x = x;
        a.weight = in[1].data<float>();
        a.cos = in[2].data<float>();
        a.sin = in[3].data<float>();
        a.batch = in[0].shape(0);
        a.positions = in[0].shape(1);
        a.heads = in[0].shape(2);
        a.dims = in[0].shape(3);
        // The table's last axis sets how much of each row is rotated: two runs of this length.
        a.part = in[2].shape(3);
        a.eps = o.eps;
        a.out = out.data<float>();
        normRotate(a, pool);
        return;
      }
    }
  }

  Options o_;
};

// Tests the dtype alone; the serves functions check the device themselves.
bool onCpuFloat(const mx::array& a) { return a.dtype() == mx::float32; }

mx::array lazy(const mx::Shape& shape, ElementwisePrimitive::Options o, std::vector<mx::array> inputs) {
  return mx::array(shape, mx::float32,
                   std::make_shared<ElementwisePrimitive>(mx::default_stream(mx::default_device()), o),
                   std::move(inputs));
}

}  // namespace

bool servesRmsNorm(const mx::array& x, const std::optional<mx::array>& weight, const std::optional<mx::array>& residual) {
  // A scalar is refused because it has no last axis to normalise over.
  if (mx::default_device() != mx::Device::cpu || !onCpuFloat(x) || x.ndim() == 0) return false;
  if (weight && (!onCpuFloat(*weight) || weight->ndim() != 1 || weight->shape(0) != x.shape(-1))) return false;
  if (residual && (!onCpuFloat(*residual) || residual->shape() != x.shape())) return false;
  return true;
}

mx::array rmsNorm(const mx::array& x, const std::optional<mx::array>& weight, float eps,
                  const std::optional<mx::array>& residual) {
  if (!servesRmsNorm(x, weight, residual)) throw std::invalid_argument("[rms norm] unsupported arrays");
  ElementwisePrimitive::Options o;
  o.kind = Kind::rmsNorm;
  o.eps = eps;
  o.weight = weight.has_value();
  o.residual = residual.has_value();
  // The order x, weight, residual is what run relies on to find its operands.
  std::vector<mx::array> inputs{x};
  if (weight) inputs.push_back(*weight);
  if (residual) inputs.push_back(*residual);
  return lazy(x.shape(), o, std::move(inputs));
}

// Any rank will do, scalars included, as clipping counts elements and ignores the shape.
bool servesClip(const mx::array& x) { return mx::default_device() == mx::Device::cpu && onCpuFloat(x); }

mx::array clip(const mx::array& x, float lo, float hi) {
  if (!servesClip(x)) throw std::invalid_argument("[clip] unsupported arrays");
  ElementwisePrimitive::Options o;
  o.kind = Kind::clip;
  o.lo = lo;
  o.hi = hi;
  return lazy(x.shape(), o, {x});
}

bool servesSoftcap(const mx::array& x) { return servesClip(x); }

mx::array softcap(const mx::array& x, float cap) {
  if (!servesSoftcap(x)) throw std::invalid_argument("[softcap] unsupported arrays");
  ElementwisePrimitive::Options o;
  o.kind = Kind::softcap;
  o.hi = cap;
  return lazy(x.shape(), o, {x});
}

bool servesNormRotate(const mx::array& x, const mx::array& weight, const mx::array& cos, const mx::array& sin) {
  if (mx::default_device() != mx::Device::cpu) return false;
  for (const auto* a : {&x, &weight, &cos, &sin}) {
    if (!onCpuFloat(*a)) return false;
  }
  if (x.ndim() != 4 || weight.ndim() != 1 || weight.shape(0) != x.shape(3) || cos.ndim() != 4 ||
      cos.shape() != sin.shape()) {
    return false;
  }
  // The tables are [2, positions, 1, part]: one block for each rotated axis, shared by the batch
  // and the heads. With 72 dims, part = 32 is accepted and leaves 8 elements unrotated; part = 38
  // is refused, since 76 exceeds 72.
  return cos.shape(0) == 2 && cos.shape(1) == x.shape(1) && cos.shape(2) == 1 && cos.shape(3) % 2 == 0 &&
         2 * cos.shape(3) <= x.shape(3);
}

mx::array normRotate(const mx::array& x, const mx::array& weight, float eps, const mx::array& cos,
                     const mx::array& sin) {
  if (!servesNormRotate(x, weight, cos, sin)) throw std::invalid_argument("[norm rotate] unsupported arrays");
  ElementwisePrimitive::Options o;
  o.kind = Kind::normRotate;
  o.eps = eps;
  o.weight = true;
  return lazy(x.shape(), o, {x, weight, cos, sin});
}

}  // namespace vantorel::lm::kernels
