#include "platform/lm/kernels/blas_attention.h"

#include "platform/lm/kernels/blas_attention_isa.h"
#include "platform/lm/kernels/dense_input.h"
#include "platform/lm/kernels/float_linear.h"

#include <cblas.h>
#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/device.h>
#include <mlx/primitives.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

using detail::SoftmaxIsa;

// Queries of one task: their scores (128 x a picture's 2,304 keys, about 1 MB) stay in the
// cache between the two products, and the keys and values packed for one product serve many.
constexpr int kQueriesPerTask = 128;

float portableExpShifted(float* s, std::size_t count) {
  float m = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < count; ++i) m = s[i] > m || std::isnan(s[i]) ? s[i] : m;
  float sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    s[i] = std::exp(s[i] - m);
    sum += s[i];
  }
  return sum;
}

// Queries of one fused task: enough that a block's keys and values, loaded into L2 once, serve
// many tiles, few enough that a picture's heads make tasks for every thread many times over.
constexpr int kFusedQueriesPerTask = 192;

thread_local std::vector<float> scores;

// Every head's keys as the fused pass reads them, [B][Hkv][panel][D][64], zero past the last key;
// and its values as contiguous rows, [B][Hkv][K][D]: a tile walks a block's rows once for every
// tile, and rows a projection's width apart would miss the TLB on every one.
void packKeysAndValues(const BlasAttentionArguments& a, float* panels, float* values, KernelPool& pool) {
  const int D = a.dims, P = detail::kFusedPanelKeys;
  const int perHead = (a.keys + P - 1) / P;
  pool.run(a.batch * a.kvHeads * perHead, [&](int task) {
    const int p = task % perHead;
    const int head = task / perHead % a.kvHeads;
    const int b = task / perHead / a.kvHeads;
    const float* k = a.k + b * a.kStrides[0] + head * a.kStrides[1];
    const float* v = a.v + b * a.vStrides[0] + head * a.vStrides[1];
    float* panel = panels + static_cast<std::ptrdiff_t>(task) * D * P;
    float* rows = values + (static_cast<std::ptrdiff_t>(b) * a.kvHeads + head) * a.keys * D;
    for (int j = 0; j < P; ++j) {
      const int key = p * P + j;
      if (key >= a.keys) {
        for (int d = 0; d < D; ++d) panel[d * P + j] = 0.0f;
        continue;
      }
      const float* row = k + key * a.kStrides[2];
      for (int d = 0; d < D; ++d) panel[d * P + j] = row[d];
      std::copy_n(v + key * a.vStrides[2], D, rows + static_cast<std::ptrdiff_t>(key) * D);
    }
  });
}

class PooledBuffer {
 public:
  explicit PooledBuffer(std::size_t floats) : data_(mx::allocator::malloc(floats * sizeof(float))) {}
  float* data() const { return static_cast<float*>(data_.buffer().raw_ptr()); }

 private:
  mx::allocator::Data data_;
};

void fusedAttention(const BlasAttentionArguments& a, KernelPool& pool, const SoftmaxIsa& isa) {
  const int D = a.dims, P = detail::kFusedPanelKeys;
  const std::size_t headPanels = static_cast<std::size_t>((a.keys + P - 1) / P) * D * P;
  const std::size_t headValues = static_cast<std::size_t>(a.keys) * D;
  // From MLX's allocator, whose cache hands the same pages back layer after layer: fresh ones
  // would be faulted in and zeroed on the stream's thread.
  const PooledBuffer panels(static_cast<std::size_t>(a.batch) * a.kvHeads * headPanels);
  const PooledBuffer values(static_cast<std::size_t>(a.batch) * a.kvHeads * headValues);
  packKeysAndValues(a, panels.data(), values.data(), pool);
  const int blocks = (a.queries + kFusedQueriesPerTask - 1) / kFusedQueriesPerTask;
  const int group = a.heads / a.kvHeads;
  const std::ptrdiff_t outRow = static_cast<std::ptrdiff_t>(a.heads) * D;
  pool.run(a.batch * a.heads * blocks, [&](int task) {
    const int block = task % blocks;
    const int h = task / blocks % a.heads;
    const int b = task / blocks / a.heads;
    const int first = block * kFusedQueriesPerTask;
    detail::FusedQueries t;
    t.queries = std::min(kFusedQueriesPerTask, a.queries - first);
    t.q = a.q + b * a.qStrides[0] + h * a.qStrides[1] + first * a.qStrides[2];
    t.qRow = a.qStrides[2];
    t.keyPanels = panels.data() + (static_cast<std::size_t>(b) * a.kvHeads + h / group) * headPanels;
    t.v = values.data() + (static_cast<std::size_t>(b) * a.kvHeads + h / group) * headValues;
    t.vRow = D;
    t.keys = a.keys;
    t.dims = D;
    t.scale = a.scale;
    t.out = a.out + (static_cast<std::ptrdiff_t>(b) * a.queries + first) * outRow + static_cast<std::ptrdiff_t>(h) * D;
    t.outRow = outRow;
    scores.resize(detail::fusedScratchFloats(kFusedQueriesPerTask, D));
    t.scratch = scores.data();
    isa.attendQueries(t);
  });
}

}  // namespace

namespace detail {
const SoftmaxIsa& portableSoftmax() {
  static const SoftmaxIsa isa{"portable", portableExpShifted};
  return isa;
}
}  // namespace detail

void blasAttention(const BlasAttentionArguments& a, KernelPool& pool, const SoftmaxIsa& isa) {
  if (a.dims <= 0 || a.kvHeads <= 0 || a.heads % a.kvHeads != 0 || a.keys <= 0) {
    throw std::invalid_argument("blasAttention: unsupported shapes");
  }
  if (a.batch == 0 || a.heads == 0 || a.queries == 0) return;
  if (isa.attendQueries && a.dims % 16 == 0 && a.dims <= isa.fusedMaxDims) return fusedAttention(a, pool, isa);
  const int blocks = (a.queries + kQueriesPerTask - 1) / kQueriesPerTask;
  const int group = a.heads / a.kvHeads;
  const int D = a.dims, K = a.keys;
  const std::ptrdiff_t outRow = static_cast<std::ptrdiff_t>(a.heads) * D;
  const SingleThreadedBlas single;
  pool.run(a.batch * a.heads * blocks, [&](int task) {
    const int block = task % blocks;
    const int h = task / blocks % a.heads;
    const int b = task / blocks / a.heads;
    const int first = block * kQueriesPerTask;
    const int rows = std::min(kQueriesPerTask, a.queries - first);
    const float* q = a.q + b * a.qStrides[0] + h * a.qStrides[1] + first * a.qStrides[2];
    const float* k = a.k + b * a.kStrides[0] + (h / group) * a.kStrides[1];
    const float* v = a.v + b * a.vStrides[0] + (h / group) * a.vStrides[1];
    float* out = a.out + (static_cast<std::ptrdiff_t>(b) * a.queries + first) * outRow + static_cast<std::ptrdiff_t>(h) * D;
    scores.resize(static_cast<std::size_t>(kQueriesPerTask) * K);
    float* s = scores.data();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, K, D, a.scale, q, static_cast<int>(a.qStrides[2]), k,
                static_cast<int>(a.kStrides[2]), 0.0f, s, K);
    float inverse[kQueriesPerTask];
    for (int r = 0; r < rows; ++r) inverse[r] = 1.0f / isa.expShifted(s + static_cast<std::ptrdiff_t>(r) * K, K);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, D, K, 1.0f, s, K, v, static_cast<int>(a.vStrides[2]),
                0.0f, out, static_cast<int>(outRow));
    for (int r = 0; r < rows; ++r) {
      float* o = out + r * outRow;
      for (int d = 0; d < D; ++d) o[d] *= inverse[r];
    }
  });
}

void blasAttention(const BlasAttentionArguments& a, KernelPool& pool) { blasAttention(a, pool, bestSoftmaxIsa()); }

const SoftmaxIsa& bestSoftmaxIsa() {
  static const SoftmaxIsa& chosen = *availableSoftmaxIsas().back();
  return chosen;
}

std::vector<const SoftmaxIsa*> availableSoftmaxIsas() {
  std::vector<const SoftmaxIsa*> isas{&detail::portableSoftmax()};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    isas.push_back(&detail::avx2Softmax());
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) isas.push_back(&detail::avx512Softmax());
  }
#endif
  return isas;
}

namespace {

class BlasAttentionPrimitive : public mx::UnaryPrimitive {
 public:
  BlasAttentionPrimitive(mx::Stream stream, float scale) : mx::UnaryPrimitive(stream), scale_(scale) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    out.set_data(mx::allocator::malloc(out.nbytes()));
    auto& encoder = mx::cpu::get_command_encoder(stream());
    for (const auto& in : inputs) encoder.set_input_array(in);
    encoder.set_output_array(out);
    encoder.dispatch([q = mx::array::unsafe_weak_copy(inputs[0]), k = mx::array::unsafe_weak_copy(inputs[1]),
                      v = mx::array::unsafe_weak_copy(inputs[2]), out = mx::array::unsafe_weak_copy(out),
                      scale = scale_]() mutable {
      BlasAttentionArguments a;
      std::vector<float> qCopy, kCopy, vCopy;
      a.q = headRows(q, qCopy, a.qStrides, /*asLeadingDimension=*/true);
      a.k = headRows(k, kCopy, a.kStrides, /*asLeadingDimension=*/true);
      a.v = headRows(v, vCopy, a.vStrides, /*asLeadingDimension=*/true);
      a.batch = q.shape(0);
      a.heads = q.shape(1);
      a.queries = q.shape(2);
      a.dims = q.shape(3);
      a.kvHeads = k.shape(1);
      a.keys = k.shape(2);
      a.scale = scale;
      a.out = out.data<float>();
      blasAttention(a, KernelPool::shared());
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[blas attention] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "BlasAttention"; }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const BlasAttentionPrimitive*>(&other);
    return o && o->scale_ == scale_;
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override {
    const auto& q = inputs[0].shape();
    return {{q[0], q[2], q[1], q[3]}};
  }

 private:
  float scale_;
};

}  // namespace

bool servesBlasAttention(const mx::array& q, const mx::array& k, const mx::array& v) {
  if (mx::default_device() != mx::Device::cpu) return false;
  for (const auto* a : {&q, &k, &v}) {
    if (a->dtype() != mx::float32 || a->ndim() != 4) return false;
  }
  return k.shape() == v.shape() && q.shape(0) == k.shape(0) && q.shape(3) == k.shape(3) && q.shape(3) > 0 &&
         k.shape(1) > 0 && q.shape(1) % k.shape(1) == 0 && k.shape(2) >= kBlasAttentionLeastKeys &&
         q.shape(2) >= kBlasAttentionLeastKeys;
}

mx::array blasAttention(const mx::array& q, const mx::array& k, const mx::array& v, float scale) {
  if (!servesBlasAttention(q, k, v)) throw std::invalid_argument("[blas attention] unsupported arrays");
  return mx::array({q.shape(0), q.shape(2), q.shape(1), q.shape(3)}, mx::float32,
                   std::make_shared<BlasAttentionPrimitive>(mx::default_stream(mx::default_device()), scale), {q, k, v});
}

}  // namespace vantorel::lm::kernels
