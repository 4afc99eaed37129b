#include "platform/lm/kernels/views.h"

#include <mlx/backend/common/utils.h>
#include <mlx/device.h>
#include <mlx/primitives.h>

#include <stdexcept>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

class SlicesAlongPrimitive : public mx::Primitive {
 public:
  SlicesAlongPrimitive(mx::Stream stream, int axis) : mx::Primitive(stream), axis_(axis) {}

  void eval_cpu(const std::vector<mx::array>& inputs, std::vector<mx::array>& outputs) override {
    const mx::array& in = inputs[0];
    mx::Strides strides;
    for (int d = 0; d < static_cast<int>(in.ndim()); ++d) {
      if (d != axis_) strides.push_back(in.strides()[d]);
    }
    const mx::Shape& shape = outputs[0].shape();
    const auto [unbroadcast, rowContiguous, columnContiguous] = mx::check_contiguity(shape, strides);
    // The elements a view spans from its first (strides are never negative here).
    std::size_t span = 1;
    for (std::size_t d = 0; d < shape.size(); ++d) {
      if (shape[d] == 0) span = 0;
    }
    if (span != 0) {
      for (std::size_t d = 0; d < shape.size(); ++d) span += static_cast<std::size_t>(shape[d] - 1) * strides[d];
    }
    auto flags = in.flags();
    flags.row_contiguous = rowContiguous;
    flags.col_contiguous = columnContiguous;
    flags.contiguous = unbroadcast == span;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      outputs[i].copy_shared_buffer(in, strides, flags, span, static_cast<std::int64_t>(i) * in.strides()[axis_]);
    }
  }

  void eval_gpu(const std::vector<mx::array>&, std::vector<mx::array>&) override {
    throw std::runtime_error("[slices along] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "SlicesAlong"; }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const SlicesAlongPrimitive*>(&other);
    return o && o->axis_ == axis_;
  }

 private:
  int axis_;
};

}  // namespace

std::vector<mx::array> slicesAlong(const mx::array& a, int axis) {
  const int n = static_cast<int>(a.ndim());
  if (axis < 0) axis += n;
  if (axis < 0 || axis >= n || a.shape(axis) == 0 || mx::default_device() != mx::Device::cpu) {
    throw std::invalid_argument("[slices along] unsupported array or axis");
  }
  mx::Shape shape;
  for (int d = 0; d < n; ++d) {
    if (d != axis) shape.push_back(a.shape(d));
  }
  return mx::array::make_arrays(std::vector<mx::Shape>(a.shape(axis), shape),
                                std::vector<mx::Dtype>(a.shape(axis), a.dtype()),
                                std::make_shared<SlicesAlongPrimitive>(mx::default_stream(mx::default_device()), axis),
                                {a});
}

}  // namespace vantorel::lm::kernels
