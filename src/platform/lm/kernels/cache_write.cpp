/*
 * Writes a run of slots into axis 2 of a four-dimensional cache buffer as one lazy MLX operation
 * on the CPU. Both public builders check the arrays and create the same primitive, differing only
 * in a flag, and nothing is written until the graph is evaluated. Evaluation chooses the output's
 * memory at once, then queues one task that fills this memory with the old contents where it is
 * new and lays the update over it.
 */
#include "platform/lm/kernels/cache_write.h"

#include "platform/lm/kernels/kernel_pool.h"

#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/device.h>
#include <mlx/primitives.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

// Copies src (any strides) into dst (dense, row-contiguous, of dst's shape) at slot `first` of
// axis 2, an element of `bytes` bytes at a time, a row of the last axis at once where it is
// contiguous.
void place(const mx::array& src, char* dst, const mx::Shape& dstShape, int first) {
  const std::size_t bytes = src.itemsize();
  const char* base = src.data<char>();
  const auto& st = src.strides();
  const int D = src.shape(3);
  const std::size_t slots = static_cast<std::size_t>(dstShape[2]);
  for (int b = 0; b < src.shape(0); ++b) {
    for (int h = 0; h < src.shape(1); ++h) {
      for (int s = 0; s < src.shape(2); ++s) {
        // MLX strides count elements, so the offset is scaled to bytes here, in a signed type that
        // also takes negative strides.
        const char* from = base + (b * st[0] + h * st[1] + s * st[2]) * static_cast<std::ptrdiff_t>(bytes);
        // The index uses dst's slot count, not src's, since an update spans only part of axis 2:
        // with dst [1, 2, 8, 4], h = 1, first = 3 and s = 0 the row starts at element (1 * 8 + 3)
        // * 4 = 44.
        char* to = dst + (((static_cast<std::size_t>(b) * dstShape[1] + h) * slots + first + s) * D) * bytes;
        if (st[3] == 1) {
          std::memcpy(to, from, D * bytes);
        } else {
          for (int d = 0; d < D; ++d) std::memcpy(to + d * bytes, from + d * st[3] * static_cast<std::ptrdiff_t>(bytes), bytes);
        }
      }
    }
  }
}

// Copies `bytes` from `from` to `to` over the pool, in parts large enough to be worth a task.
void pooledCopy(const char* from, char* to, std::size_t bytes) {
  constexpr std::size_t kLeastPart = 64 * 1024;
  KernelPool& pool = KernelPool::shared();
  // With three or more threads, 200 KB gives 3 parts of 68267 bytes, the last one byte shorter;
  // anything under 128 KB stays a single part.
  const std::size_t parts = std::clamp<std::size_t>(bytes / kLeastPart, 1, static_cast<std::size_t>(pool.threads()));
  const std::size_t part = (bytes + parts - 1) / parts;
  pool.run(static_cast<int>(parts), [&](int i) {
    const std::size_t begin = static_cast<std::size_t>(i) * part;
    // The test keeps a copy of zero bytes away from memcpy.
    if (begin < bytes) std::memcpy(to + begin, from + begin, std::min(part, bytes - begin));
  });
}

class CacheWritePrimitive : public mx::UnaryPrimitive {
 public:
  // fresh: into a buffer of the output's own, the input buffer left as it was.
  CacheWritePrimitive(mx::Stream stream, int first, bool fresh)
      : mx::UnaryPrimitive(stream), first_(first), fresh_(fresh) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    const mx::array& buffer = inputs[0];
    auto& encoder = mx::cpu::get_command_encoder(stream());
    // Only a buffer whose memory is laid out exactly as the output's shape can be shared or copied
    // in one run; place handles the rest by strides.
    const bool dense = buffer.flags().row_contiguous && buffer.data_size() == buffer.size();
    const bool own = dense && !fresh_;
    if (own) {
      out.copy_shared_buffer(buffer);
    } else {
      out.set_data(mx::allocator::malloc(out.nbytes()));
    }
    encoder.set_input_array(buffer);
    encoder.set_input_array(inputs[1]);
    encoder.set_output_array(out);
    // The task runs later, so it takes first_ by value instead of reaching through the primitive;
    // the weak copies hold no reference to the data.
    encoder.dispatch([buffer = mx::array::unsafe_weak_copy(buffer), update = mx::array::unsafe_weak_copy(inputs[1]),
                      out = mx::array::unsafe_weak_copy(out), own, dense, first = first_]() mutable {
      char* dst = out.data<char>();
      if (!own) {
        if (dense) {
          pooledCopy(buffer.data<char>(), dst, out.nbytes());
        } else {
          place(buffer, dst, out.shape(), 0);
        }
      }
      // The update comes last, because the copy above also covers slots [first, first + n) and
      // would put their old contents back.
      place(update, dst, out.shape(), first);
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[cache write] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "CacheWrite"; }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const CacheWritePrimitive*>(&other);
    return o && o->first_ == first_ && o->fresh_ == fresh_;
  }

 private:
  int first_;
  bool fresh_;
};

}  // namespace

bool servesCacheWrite(const mx::array& buffer, const mx::array& update, int first) {
  // The rank tests precede the shape tests, which index axes up to 3. An update may end exactly at
  // the last slot: 256 slots take 6 new ones at first = 250, but not 7.
  return mx::default_device() == mx::Device::cpu && buffer.ndim() == 4 && update.ndim() == 4 &&
         buffer.dtype() == update.dtype() && buffer.shape(0) == update.shape(0) &&
         buffer.shape(1) == update.shape(1) && buffer.shape(3) == update.shape(3) && first >= 0 &&
         first + update.shape(2) <= buffer.shape(2);
}

mx::array writeIntoCache(const mx::array& buffer, const mx::array& update, int first) {
  if (!servesCacheWrite(buffer, update, first)) throw std::invalid_argument("[cache write] unsupported arrays");
  return mx::array(buffer.shape(), buffer.dtype(),
                   std::make_shared<CacheWritePrimitive>(mx::default_stream(mx::default_device()), first, false),
                   {buffer, update});
}

mx::array copyWithUpdate(const mx::array& buffer, const mx::array& update, int first) {
  if (!servesCacheWrite(buffer, update, first)) throw std::invalid_argument("[cache write] unsupported arrays");
  return mx::array(buffer.shape(), buffer.dtype(),
                   std::make_shared<CacheWritePrimitive>(mx::default_stream(mx::default_device()), first, true),
                   {buffer, update});
}

}  // namespace vantorel::lm::kernels
