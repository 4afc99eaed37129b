/*
 * Applies rotary position embedding to float32 rows on the CPU, either alone or straight after an
 * RMS norm that also splits a projection into heads. The array-level functions check their
 * arguments, then build a lazy array whose primitive holds the settings. When MLX evaluates it,
 * the primitive allocates the output and dispatches a task that fills a RopeArguments and calls
 * the pointer-level rope(). That call computes one table of cosines and sines, then shares the
 * rows out over the kernel pool. The order in which inputs are pushed has to match how eval_cpu
 * indexes them.
 */
#include "platform/lm/kernels/rope.h"

#include "platform/lm/kernels/dense_input.h"
#include "platform/lm/kernels/elementwise.h"

#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/device.h>
#include <mlx/ops.h>
#include <mlx/primitives.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

// Rows of one head dimension a task: a decoding step's few dozen run on the caller alone.
constexpr int kRowsPerTask = 256;

// The angles' cosines and sines for every position, as MLX's composed graph rounds them: the
// position (offset + l) * scale and the frequency exp(-i * (log(base) / half)) or 1 / freq in
// float, then their product.
void angleTable(const RopeArguments& a, std::vector<float>& cosines, std::vector<float>& sines) {
  const int half = a.dims / 2;
  std::vector<float> inverse(half);
  // With dims 4 and base 10000, half is 2 and step about 4.605, so the inverse frequencies are 1
  // and exp(-4.605) = 0.01; position 3 at scale 1 then has the angles 3 and 0.03. With dims 0,
  // half is 0: the loops over i do nothing, both tables stay empty and step goes unused.
  const float step = std::log(a.base) / static_cast<float>(half);
  for (int i = 0; i < half; ++i) {
    inverse[i] = a.freqs ? 1.f / a.freqs[i] : std::exp(static_cast<float>(-i) * step);
  }
  cosines.resize(static_cast<std::size_t>(a.positions) * half);
  sines.resize(cosines.size());
  for (int l = 0; l < a.positions; ++l) {
    const float position = (static_cast<float>(l) + static_cast<float>(a.offset)) * a.scale;
    for (int i = 0; i < half; ++i) {
      const float theta = position * inverse[i];
      cosines[static_cast<std::size_t>(l) * half + i] = std::cos(theta);
      sines[static_cast<std::size_t>(l) * half + i] = std::sin(theta);
    }
  }
}

// Rotates output rows r0 up to but not including r1, where a row is one head at one position.
// Ranges that don't overlap write separate parts of a.out, so tasks need no lock.
void rotateRows(const RopeArguments& a, const float* cosines, const float* sines, int r0, int r1) {
  const int half = a.dims / 2;
  for (int r = r0; r < r1; ++r) {
    // Positions vary fastest, then heads, then batch, which is the output's contiguous order. With
    // 5 positions and 2 heads, row 13 is l = 3, h = 0, b = 1, as 1 * 10 + 0 * 5 + 3 = 13. The
    // input is reached through its strides instead, so its axes may lie in another order.
    const int l = r % a.positions, h = (r / a.positions) % a.heads, b = r / (a.positions * a.heads);
    const float* x = a.x + b * a.strides[0] + h * a.strides[1] + l * a.strides[2];
    float* out = a.out + static_cast<std::ptrdiff_t>(r) * a.headDim;
    const float* c = cosines + static_cast<std::size_t>(l) * half;
    const float* s = sines + static_cast<std::size_t>(l) * half;
    if (a.traditional) {
      for (int i = 0; i < half; ++i) {
        const float x1 = x[2 * i], x2 = x[2 * i + 1];
        out[2 * i] = x1 * c[i] - x2 * s[i];
        out[2 * i + 1] = x1 * s[i] + x2 * c[i];
      }
    } else {
      for (int i = 0; i < half; ++i) {
        const float x1 = x[i], x2 = x[i + half];
        out[i] = x1 * c[i] - x2 * s[i];
        out[i + half] = x1 * s[i] + x2 * c[i];
      }
    }
    // Dimensions from dims on are copied unrotated: nothing where dims equals headDim, the whole
    // row where dims is 0.
    std::copy(x + a.dims, x + a.headDim, out + a.dims);
  }
}

// What a rotation is, apart from the arrays it rotates.
struct Rotation {
  int dims = 0;
  bool traditional = false;
  float base = 10000.f;
  float scale = 1.f;
  int offset = 0;
  bool operator==(const Rotation&) const = default;
  // Fills in only the settings; the caller still sets the pointers, strides, shape and freqs.
  void into(RopeArguments& a) const {
    a.dims = dims;
    a.traditional = traditional;
    a.base = base;
    a.scale = scale;
    a.offset = offset;
  }
};

// Inputs are x and, optionally, the frequencies; the number of inputs alone tells whether
// frequencies were given.
class RopePrimitive : public mx::UnaryPrimitive {
 public:
  RopePrimitive(mx::Stream stream, Rotation rotation) : mx::UnaryPrimitive(stream), rotation_(rotation) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    out.set_data(mx::allocator::malloc(out.nbytes()));
    auto& encoder = mx::cpu::get_command_encoder(stream());
    for (const auto& in : inputs) encoder.set_input_array(in);
    encoder.set_output_array(out);
    // The task may run after eval_cpu has returned, so it captures copies and not references to
    // the arguments. The weak copies don't keep the buffers alive. Without frequencies, inputs[0]
    // merely fills the freqs capture, and hasFreqs keeps it from being read.
    encoder.dispatch([x = mx::array::unsafe_weak_copy(inputs[0]),
                      freqs = mx::array::unsafe_weak_copy(inputs[inputs.size() == 2 ? 1 : 0]),
                      hasFreqs = inputs.size() == 2, out = mx::array::unsafe_weak_copy(out),
                      rotation = rotation_]() mutable {
      RopeArguments a;
      // Declared outside the headRows call so that it lives until rope() has finished reading a.x.
      std::vector<float> dense;
      a.x = headRows(x, dense, a.strides);
      a.batch = x.shape(0);
      a.heads = x.shape(1);
      a.positions = x.shape(2);
      a.headDim = x.shape(3);
      rotation.into(a);
      a.freqs = hasFreqs ? freqs.data<float>() : nullptr;
      a.out = out.data<float>();
      rope(a, KernelPool::shared());
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[rope] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "Rope"; }

  // Compares the settings only, not the inputs, so whether frequencies are given plays no part
  // here.
  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const RopePrimitive*>(&other);
    return o && o->rotation_ == rotation_;
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override { return {inputs[0].shape()}; }

 private:
  Rotation rotation_;
};

// A projection's rows [B, L, heads * D] as heads [B, heads, L, D]: each head's row RMS-normed
// (with `weight` where given), then rotated as rope() rotates (dims 0: not rotated). One
// operation where the graph took a reshape, a norm, a transpose and a rope, the same kernels
// in the same order.
class NormedHeadsPrimitive : public mx::UnaryPrimitive {
 public:
  NormedHeadsPrimitive(mx::Stream stream, int heads, bool weighted, float eps, Rotation rotation)
      : mx::UnaryPrimitive(stream), heads_(heads), weighted_(weighted), eps_(eps), rotation_(rotation) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    out.set_data(mx::allocator::malloc(out.nbytes()));
    auto& encoder = mx::cpu::get_command_encoder(stream());
    for (const auto& in : inputs) encoder.set_input_array(in);
    const mx::array x = denseInput(inputs[0], encoder);
    encoder.set_output_array(out);
    // Inputs are x, then weight if any, then freqs if any. With both there are 3 and freqs is at
    // index 2; with freqs alone there are 2 and it is at index 1.
    const bool hasFreqs = inputs.size() == 2u + weighted_;
    encoder.dispatch([x = mx::array::unsafe_weak_copy(x),
                      weight = mx::array::unsafe_weak_copy(inputs[weighted_ ? 1 : 0]),
                      freqs = mx::array::unsafe_weak_copy(inputs[hasFreqs ? inputs.size() - 1 : 0]), hasFreqs,
                      out = mx::array::unsafe_weak_copy(out), weighted = weighted_, eps = eps_,
                      rotation = rotation_]() mutable {
      const int B = out.shape(0), H = out.shape(1), L = out.shape(2), D = out.shape(3);
      KernelPool& pool = KernelPool::shared();
      const std::size_t rows = static_cast<std::size_t>(B) * L * H;
      // Left uninitialized because rmsNorm writes the rows before rope() reads them. It is freed
      // when the task ends, after rope() has returned.
      const auto normed = std::make_unique_for_overwrite<float[]>(rows * D);
      rmsNorm(x.data<float>(), weighted ? weight.data<float>() : nullptr, nullptr, eps, rows, D, normed.get(), pool);
      RopeArguments a;
      a.x = normed.get();
      // The normed rows keep the projection's order [B, L, H, D], and these strides do the
      // transpose without moving data. With L = 5, H = 4 and D = 8 they are 160, 8 and 32, so head
      // 2 at position 3 starts at 2 * 8 + 3 * 32 = 112.
      a.strides[0] = static_cast<std::ptrdiff_t>(L) * H * D;
      a.strides[1] = D;
      a.strides[2] = static_cast<std::ptrdiff_t>(H) * D;
      a.batch = B;
      a.heads = H;
      a.positions = L;
      a.headDim = D;
      rotation.into(a);
      a.freqs = hasFreqs ? freqs.data<float>() : nullptr;
      a.out = out.data<float>();
      rope(a, pool);
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[normed heads] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "NormedHeads"; }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const NormedHeadsPrimitive*>(&other);
    return o && o->heads_ == heads_ && o->weighted_ == weighted_ && o->eps_ == eps_ && o->rotation_ == rotation_;
  }

 private:
  int heads_;
  bool weighted_;
  float eps_;
  Rotation rotation_;
};

// Whether rope() rotates `dims` of a head of `headDim`: an even number within it, with float32
// frequencies of dims / 2 where given.
bool servesRotation(int dims, int headDim, const std::optional<mx::array>& freqs) {
  // The order matters: shape(0) is read only once freqs is known to have one dimension.
  return dims > 0 && dims % 2 == 0 && dims <= headDim &&
         (!freqs || (freqs->dtype() == mx::float32 && freqs->ndim() == 1 && freqs->shape(0) == dims / 2));
}

}  // namespace

void rope(const RopeArguments& a, KernelPool& pool) {
  const int rows = a.batch * a.heads * a.positions;
  // Returning on an empty shape also keeps rotateRows from taking a remainder by zero positions or
  // heads.
  if (rows <= 0 || a.headDim <= 0) return;
  std::vector<float> cosines, sines;
  angleTable(a, cosines, sines);
  // Rounds up: 600 rows make 3 tasks, the last covering rows 512 to 599. The tables are finished
  // before the pool starts and are only read by the tasks.
  const int tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
  pool.run(tasks, [&](int t) {
    rotateRows(a, cosines.data(), sines.data(), t * kRowsPerTask, std::min(rows, (t + 1) * kRowsPerTask));
  });
}

bool servesRope(const mx::array& x, int dims, const std::optional<mx::array>& freqs) {
  return mx::default_device() == mx::Device::cpu && x.dtype() == mx::float32 && x.ndim() == 4 &&
         servesRotation(dims, x.shape(3), freqs);
}

mx::array rope(const mx::array& x, int dims, bool traditional, float base, float scale, int offset,
               const std::optional<mx::array>& freqs) {
  if (!servesRope(x, dims, freqs)) throw std::invalid_argument("[rope] unsupported arrays");
  std::vector<mx::array> inputs{x};
  // The kernel reads frequencies as a plain run of floats, so they must be contiguous; x may keep
  // its strides, which eval_cpu handles.
  if (freqs) inputs.push_back(rowContiguous(*freqs));
  return mx::array(x.shape(), mx::float32,
                   std::make_shared<RopePrimitive>(mx::default_stream(mx::default_device()),
                                                   Rotation{dims, traditional, base, scale, offset}),
                   std::move(inputs));
}

bool servesNormedHeads(const mx::array& x, int heads, const std::optional<mx::array>& weight, int dims,
                       const std::optional<mx::array>& freqs) {
  // heads is tested before the remainder, so zero never divides; a width that heads doesn't divide
  // evenly is refused.
  if (mx::default_device() != mx::Device::cpu || x.dtype() != mx::float32 || x.ndim() != 3 || heads <= 0 ||
      x.shape(2) % heads != 0) {
    return false;
  }
  const int D = x.shape(2) / heads;
  if (weight && (weight->dtype() != mx::float32 || weight->ndim() != 1 || weight->shape(0) != D)) return false;
  // Without a rotation, frequencies are refused rather than ignored.
  return dims == 0 ? !freqs : servesRotation(dims, D, freqs);
}

mx::array normedHeads(const mx::array& x, int heads, const std::optional<mx::array>& weight, float eps, int dims,
                      bool traditional, float base, float scale, int offset, const std::optional<mx::array>& freqs) {
  if (!servesNormedHeads(x, heads, weight, dims, freqs)) throw std::invalid_argument("[normed heads] unsupported arrays");
  std::vector<mx::array> inputs{x};
  // Weight goes before freqs, the order eval_cpu counts on.
  if (weight) inputs.push_back(rowContiguous(*weight));
  if (freqs) inputs.push_back(rowContiguous(*freqs));
  return mx::array({x.shape(0), heads, x.shape(1), x.shape(2) / heads}, mx::float32,
                   std::make_shared<NormedHeadsPrimitive>(mx::default_stream(mx::default_device()), heads,
                                                          weight.has_value(), eps,
                                                          Rotation{dims, traditional, base, scale, offset}),
                   std::move(inputs));
}

}  // namespace vantorel::lm::kernels
