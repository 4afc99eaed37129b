#include "platform/lm/kernels/attention.h"

#include "platform/lm/kernels/attention_isa.h"
#include "platform/lm/kernels/dense_input.h"

#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/device.h>
#include <mlx/fast.h>
#include <mlx/ops.h>
#include <mlx/primitives.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

using detail::AttentionIsa;
using detail::AttentionRows;
using detail::kAttentionKeys;
using detail::kAttentionRows;

// Tasks below which the keys are split into parts, the fewest keys a part takes, and the keys a
// part's length is a multiple of. Parts this short let a decoding step's one block of rows spread
// a sliding window over every thread, and split a long context into parts of near one length.
constexpr int kTasksWanted = 16;
constexpr int kKeysPerPart = 32;
constexpr int kPartKeysMultiple = 8;

struct Plan {
  int groupHeads = 1;      // heads sharing one key head
  int headsPerTask = 1;    // of a group
  int headGroups = 1;      // per key head
  int queriesPerTask = 1;
  int queryBlocks = 1;
  int blocks = 1;
  int parts = 1;
};

Plan plan(const AttentionArguments& a) {
  Plan p;
  p.groupHeads = a.heads / a.kvHeads;
  p.headsPerTask = std::min(p.groupHeads, kAttentionRows);
  p.headGroups = (p.groupHeads + p.headsPerTask - 1) / p.headsPerTask;
  p.queriesPerTask = std::max(1, kAttentionRows / p.headsPerTask);
  p.queryBlocks = (a.queries + p.queriesPerTask - 1) / p.queriesPerTask;
  p.blocks = a.batch * a.kvHeads * p.headGroups * p.queryBlocks;
  if (p.blocks < kTasksWanted) {
    p.parts = std::max(1, std::min((kTasksWanted + p.blocks - 1) / p.blocks,
                                   (a.keys + kKeysPerPart - 1) / kKeysPerPart));
  }
  return p;
}

// One block's rows and the keys they can see.
AttentionRows blockRows(const AttentionArguments& a, const Plan& p, int block) {
  const int qb = block % p.queryBlocks;
  const int hg = block / p.queryBlocks % p.headGroups;
  const int kvh = block / p.queryBlocks / p.headGroups % a.kvHeads;
  const int b = block / p.queryBlocks / p.headGroups / a.kvHeads;
  const int head = kvh * p.groupHeads + hg * p.headsPerTask;
  AttentionRows r;
  r.q = a.q + b * a.qStrides[0] + head * a.qStrides[1];
  r.qHead = a.qStrides[1];
  r.qRow = a.qStrides[2];
  r.heads = std::min(p.headsPerTask, p.groupHeads - hg * p.headsPerTask);
  r.first = qb * p.queriesPerTask;
  r.queries = std::min(p.queriesPerTask, a.queries - r.first);
  r.k = a.k + b * a.kStrides[0] + kvh * a.kStrides[1];
  r.v = a.v + b * a.vStrides[0] + kvh * a.vStrides[1];
  r.kRow = a.kStrides[2];
  r.vRow = a.vStrides[2];
  r.dims = a.dims;
  r.scale = a.scale;
  r.keyBegin = 0;
  r.keyEnd = a.keys;
  if (a.causal) {
    r.causalOffset = a.keys - a.queries;
    r.keyEnd = std::clamp(r.first + r.queries + r.causalOffset, 0, a.keys);
  }
  if (a.mask) {
    r.mask = a.mask;
    r.maskRow = a.maskRow;
    r.maskColumn = a.maskColumn;
    // The keys between the first and the last any of the rows sees (a sliding window sees few).
    int lo = r.keyEnd, hi = r.keyBegin;
    for (int l = r.first; l < r.first + r.queries; ++l) {
      const std::uint8_t* m = a.mask + l * a.maskRow;
      for (int j = r.keyBegin; j < std::min(lo, r.keyEnd); ++j) {
        if (m[j * a.maskColumn]) {
          lo = j;
          break;
        }
      }
      for (int j = r.keyEnd - 1; j >= std::max(hi, r.keyBegin); --j) {
        if (m[j * a.maskColumn]) {
          hi = j + 1;
          break;
        }
      }
    }
    r.keyBegin = lo;
    r.keyEnd = std::max(lo, hi);
  }
  return r;
}

struct Partial {
  std::vector<float> outT, max, sum;
  // Grows only: a shorter head's call must not cost the next longer one a fresh zeroing.
  void size(int dims) {
    const std::size_t n = static_cast<std::size_t>(dims) * kAttentionRows;
    if (outT.size() < n) outT.resize(n);
    max.resize(kAttentionRows);
    sum.resize(kAttentionRows);
  }
};

// One thread's scratch, kept from call to call: sized afresh, every decoding step's sixteen parts
// of up to 64 KB would be allocated and zeroed anew.
struct Scratch {
  std::vector<float> q;
  Partial partial;
  std::vector<Partial> parts;  // the parts of one call, on the calling thread
};

// Every living thread's scratch, reachable from this list and not only from the thread's own
// storage: the MLX stream threads that call these kernels are never ended (MLX keeps them to the
// process's end), and the exit leak check does not always reach a living thread's own storage,
// so it took their scratch for leaks. A thread's entry goes when the thread ends.
class ScratchList {
 public:
  static ScratchList& shared() {
    static auto* list = new ScratchList;  // outlives the threads that end during exit
    return *list;
  }
  std::list<Scratch>::iterator add() {
    std::lock_guard lock(mutex_);
    return all_.emplace(all_.end());
  }
  void remove(std::list<Scratch>::iterator entry) {
    std::lock_guard lock(mutex_);
    all_.erase(entry);
  }

 private:
  std::mutex mutex_;
  std::list<Scratch> all_;  // guarded by mutex_
};

struct ThreadScratch {
  std::list<Scratch>::iterator entry = ScratchList::shared().add();
  ~ThreadScratch() { ScratchList::shared().remove(entry); }
};

Scratch& threadScratch() {
  thread_local ThreadScratch mine;
  return *mine.entry;
}

// Dimensions one task of the parts' merge takes: a decoding step has a single block, whose merge
// on one thread reads every part from the other threads' caches.
constexpr int kMergeDims = 64;

// The keys of part `part` of `parts` of [begin, end).
void partRange(AttentionRows& r, int part, int parts) {
  const int span = r.keyEnd - r.keyBegin;
  const int chunk = ((span + parts - 1) / parts + kPartKeysMultiple - 1) / kPartKeysMultiple * kPartKeysMultiple;
  const int begin = std::min(r.keyEnd, r.keyBegin + part * chunk);
  r.keyEnd = std::min(r.keyEnd, begin + chunk);
  r.keyBegin = begin;
}

// Writes dimensions [d0, d1) of the block's rows: the parts' sums weighed by exp(max - overall
// max), over their weights. The rows run innermost, where the parts keep them side by side.
void finish(const AttentionArguments& a, const AttentionRows& r, const Partial* parts, int count,
            int headOffset, int d0, int d1) {
  const int D = a.dims;
  const int rows = r.rows();
  float weights[64][kAttentionRows];
  float inverse[kAttentionRows];
  bool none[kAttentionRows];  // the row saw no key: zeros
  float* out[kAttentionRows];
  for (int row = 0; row < rows; ++row) {
    float top = -std::numeric_limits<float>::infinity();
    for (int p = 0; p < count; ++p) top = std::max(top, parts[p].max[row]);
    const std::ptrdiff_t head = static_cast<std::ptrdiff_t>(headOffset) + row / r.queries;  // batch * heads + h
    const std::ptrdiff_t position = r.first + row % r.queries;
    out[row] = a.out + (a.positionsFirst ? ((head / a.heads * a.queries + position) * a.heads + head % a.heads) * D
                                         : (head * a.queries + position) * D);
    float total = 0;
    for (int p = 0; p < count; ++p) {
      weights[p][row] = parts[p].max[row] == -std::numeric_limits<float>::infinity()
                            ? 0.0f
                            : (count == 1 ? 1.0f : std::exp(parts[p].max[row] - top));
      total += weights[p][row] * parts[p].sum[row];
    }
    none[row] = top == -std::numeric_limits<float>::infinity();
    inverse[row] = 1.0f / total;
  }
  for (int d = d0; d < d1; ++d) {
    float s[kAttentionRows] = {};
    for (int p = 0; p < count; ++p) {
      const float* o = parts[p].outT.data() + static_cast<std::size_t>(d) * kAttentionRows;
      for (int row = 0; row < rows; ++row) s[row] += weights[p][row] * o[row];
    }
    for (int row = 0; row < rows; ++row) out[row][d] = none[row] ? 0.0f : s[row] * inverse[row];
  }
}

int headOffsetOf(const AttentionArguments& a, const Plan& p, int block) {
  const int hg = block / p.queryBlocks % p.headGroups;
  const int kvh = block / p.queryBlocks / p.headGroups % a.kvHeads;
  const int b = block / p.queryBlocks / p.headGroups / a.kvHeads;
  return b * a.heads + kvh * p.groupHeads + hg * p.headsPerTask;
}

}  // namespace

void attention(const AttentionArguments& a, KernelPool& pool, const AttentionIsa& isa) {
  if (a.dims % 8 != 0 || a.dims <= 0 || a.kvHeads <= 0 || a.heads % a.kvHeads != 0) {
    throw std::invalid_argument("attention: unsupported shapes");
  }
  if (a.batch == 0 || a.heads == 0 || a.queries == 0) return;
  const Plan p = plan(a);
  auto compute = [&](AttentionRows& r, Partial& out) {
    out.size(a.dims);
    std::vector<float>& q = threadScratch().q;
    q.resize(static_cast<std::size_t>(a.dims) * kAttentionRows);
    isa.attendRows(r, q.data(), out.outT.data(), out.max.data(), out.sum.data());
  };
  if (p.parts == 1) {
    pool.run(p.blocks, [&](int block) {
      AttentionRows r = blockRows(a, p, block);
      Partial& partial = threadScratch().partial;
      compute(r, partial);
      finish(a, r, &partial, 1, headOffsetOf(a, p, block), 0, a.dims);
    });
    return;
  }
  const std::size_t count = static_cast<std::size_t>(p.blocks) * p.parts;
  std::vector<Partial>& parts = threadScratch().parts;
  if (parts.size() < count) parts.resize(count);
  Partial* partials = parts.data();
  pool.run(p.blocks * p.parts, [&](int task) {
    AttentionRows r = blockRows(a, p, task / p.parts);
    partRange(r, task % p.parts, p.parts);
    compute(r, partials[task]);
  });
  const int chunks = (a.dims + kMergeDims - 1) / kMergeDims;
  pool.run(p.blocks * chunks, [&](int task) {
    const int block = task / chunks, chunk = task % chunks;
    const AttentionRows r = blockRows(a, p, block);
    finish(a, r, partials + static_cast<std::ptrdiff_t>(block) * p.parts, p.parts, headOffsetOf(a, p, block),
           chunk * kMergeDims, std::min(a.dims, (chunk + 1) * kMergeDims));
  });
}

const AttentionIsa& bestAttentionIsa() {
  static const AttentionIsa& chosen = *availableAttentionIsas().back();
  return chosen;
}

std::vector<const AttentionIsa*> availableAttentionIsas() {
  std::vector<const AttentionIsa*> isas{&detail::portableAttention()};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    isas.push_back(&detail::avx2Attention());
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
      isas.push_back(&detail::avx512Attention());
    }
  }
#endif
  return isas;
}

void attention(const AttentionArguments& a, KernelPool& pool) { attention(a, pool, bestAttentionIsa()); }

namespace {

// Like the quantized products, a custom primitive keeps attention lazy, on the stream that
// built it, with its output from MLX's allocator.
class AttentionPrimitive : public mx::UnaryPrimitive {
 public:
  // positionsFirst: the result [B, L, H, D]; asRows: the same memory as [B, L, H * D].
  AttentionPrimitive(mx::Stream stream, float scale, bool causal, bool positionsFirst = false, bool asRows = false)
      : mx::UnaryPrimitive(stream), scale_(scale), causal_(causal), positionsFirst_(positionsFirst || asRows),
        asRows_(asRows) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    out.set_data(mx::allocator::malloc(out.nbytes()));
    auto& encoder = mx::cpu::get_command_encoder(stream());
    for (const auto& in : inputs) encoder.set_input_array(in);
    encoder.set_output_array(out);
    const bool masked = inputs.size() == 4;
    encoder.dispatch([q = mx::array::unsafe_weak_copy(inputs[0]), k = mx::array::unsafe_weak_copy(inputs[1]),
                      v = mx::array::unsafe_weak_copy(inputs[2]),
                      mask = mx::array::unsafe_weak_copy(inputs[masked ? 3 : 0]),
                      out = mx::array::unsafe_weak_copy(out), masked, scale = scale_, causal = causal_,
                      positionsFirst = positionsFirst_]() mutable {
      AttentionArguments a;
      std::vector<float> qCopy, kCopy, vCopy;
      a.q = headRows(q, qCopy, a.qStrides);
      a.k = headRows(k, kCopy, a.kStrides);
      a.v = headRows(v, vCopy, a.vStrides);
      a.batch = q.shape(0);
      a.heads = q.shape(1);
      a.queries = q.shape(2);
      a.dims = q.shape(3);
      a.kvHeads = k.shape(1);
      a.keys = k.shape(2);
      a.scale = scale;
      a.causal = causal;
      if (masked) {
        a.mask = reinterpret_cast<const std::uint8_t*>(mask.data<bool>());
        a.maskRow = static_cast<std::ptrdiff_t>(mask.strides()[0]);
        a.maskColumn = static_cast<std::ptrdiff_t>(mask.strides()[1]);
      }
      a.out = out.data<float>();
      a.positionsFirst = positionsFirst;
      attention(a, KernelPool::shared());
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[attention] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "Attention"; }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const AttentionPrimitive*>(&other);
    return o && o->scale_ == scale_ && o->causal_ == causal_ && o->positionsFirst_ == positionsFirst_ &&
           o->asRows_ == asRows_;
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override {
    const auto& q = inputs[0].shape();
    if (asRows_) return {{q[0], q[2], q[1] * q[3]}};
    if (positionsFirst_) return {{q[0], q[2], q[1], q[3]}};
    return {q};
  }

 private:
  float scale_;
  bool causal_;
  bool positionsFirst_;
  bool asRows_;
};

// The mask as the kernel reads it, [L, K]: a reshape only where it has leading dimensions.
mx::array maskRows(const mx::array& mask) {
  return mask.ndim() == 2 ? mask : mx::reshape(mask, {mask.shape(-2), mask.shape(-1)});
}


}  // namespace

bool servesAttention(const mx::array& q, const mx::array& k, const mx::array& v, const std::string& maskMode,
                     const std::optional<mx::array>& mask) {
  if (mx::default_device() != mx::Device::cpu) return false;
  for (const auto* a : {&q, &k, &v}) {
    if (a->dtype() != mx::float32 || a->ndim() != 4) return false;
  }
  if (k.shape() != v.shape() || q.shape(0) != k.shape(0) || q.shape(3) != k.shape(3) || k.shape(1) == 0 ||
      q.shape(1) % k.shape(1) != 0 || q.shape(3) % 8 != 0 || q.shape(3) == 0) {
    return false;
  }
  if (maskMode != "" && maskMode != "causal") return false;
  if (mask) {
    if (maskMode == "causal" || mask->dtype() != mx::bool_ || mask->ndim() < 2) return false;
    for (int i = 0; i + 2 < static_cast<int>(mask->ndim()); ++i) {
      if (mask->shape(i) != 1) return false;
    }
    if (mask->shape(-2) != q.shape(2) || mask->shape(-1) != k.shape(2)) return false;
  }
  return true;
}

mx::array attend(const mx::array& q, const mx::array& k, const mx::array& v, float scale, const std::string& maskMode,
                 const std::optional<mx::array>& mask) {
  if (!servesAttention(q, k, v, maskMode, mask)) {
    throw std::invalid_argument("[attention] unsupported arrays");
  }
  std::vector<mx::array> inputs{q, k, v};
  if (mask) inputs.push_back(maskRows(*mask));
  return mx::array(q.shape(), mx::float32,
                   std::make_shared<AttentionPrimitive>(mx::default_stream(mx::default_device()), scale,
                                                        maskMode == "causal"),
                   std::move(inputs));
}

mx::array attendAsRows(const mx::array& q, const mx::array& k, const mx::array& v, float scale,
                       const std::string& maskMode, const std::optional<mx::array>& mask) {
  if (!servesAttention(q, k, v, maskMode, mask)) throw std::invalid_argument("[attention] unsupported arrays");
  std::vector<mx::array> inputs{q, k, v};
  if (mask) inputs.push_back(maskRows(*mask));
  return mx::array({q.shape(0), q.shape(2), q.shape(1) * q.shape(3)}, mx::float32,
                   std::make_shared<AttentionPrimitive>(mx::default_stream(mx::default_device()), scale,
                                                        maskMode == "causal", true, true),
                   std::move(inputs));
}

mx::array attendPositionsFirst(const mx::array& q, const mx::array& k, const mx::array& v, float scale) {
  if (!servesAttention(q, k, v, "", std::nullopt)) throw std::invalid_argument("[attention] unsupported arrays");
  return mx::array({q.shape(0), q.shape(2), q.shape(1), q.shape(3)}, mx::float32,
                   std::make_shared<AttentionPrimitive>(mx::default_stream(mx::default_device()), scale, false, true),
                   {q, k, v});
}

}  // namespace vantorel::lm::kernels
