#include "platform/lm/kernels/quantized_linear.h"

#include "platform/lm/kernels/quantized_matmul.h"

#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/device.h>
#include <mlx/ops.h>
#include <mlx/primitives.h>
#include <mlx/stream.h>

#include <stdexcept>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

// A custom primitive keeps the product inside MLX's graph: it stays lazy, runs in order on the
// stream of the thread that built it, and its output comes from MLX's allocator, so memory
// limits and accounting see it. The stream's thread hands the work to the kernel pool and
// waits for it.
class QuantizedMatmulPrimitive : public mx::UnaryPrimitive {
 public:
  QuantizedMatmulPrimitive(mx::Stream stream, int groupSize, int bits, std::string mode)
      : mx::UnaryPrimitive(stream), groupSize_(groupSize), bits_(bits), mode_(std::move(mode)) {}

  void eval_cpu(const std::vector<mx::array>& inputs, mx::array& out) override {
    out.set_data(mx::allocator::malloc(out.nbytes()));
    auto& encoder = mx::cpu::get_command_encoder(stream());
    for (const auto& in : inputs) encoder.set_input_array(in);
    encoder.set_output_array(out);
    const bool affine = inputs.size() == 4;
    encoder.dispatch([x = mx::array::unsafe_weak_copy(inputs[0]),
                      w = mx::array::unsafe_weak_copy(inputs[1]),
                      scales = mx::array::unsafe_weak_copy(inputs[2]),
                      biases = mx::array::unsafe_weak_copy(inputs[affine ? 3 : 2]),
                      out = mx::array::unsafe_weak_copy(out), affine, groupSize = groupSize_,
                      owner = std::make_shared<const std::vector<mx::array>>(inputs.begin() + 1, inputs.end()),
                      bits = bits_, mode = mode_]() mutable {
      PackedMatrix m;
      m.weight = w.data<std::uint32_t>();
      m.scales = scales.data<void>();
      m.biases = affine ? biases.data<void>() : nullptr;
      m.scaleType = scales.dtype() == mx::bfloat16  ? ScaleType::bfloat16
                    : scales.dtype() == mx::float16 ? ScaleType::float16
                    : scales.dtype() == mx::uint8   ? ScaleType::e8m0
                                                    : ScaleType::float32;
      m.rows = w.shape(0);
      m.columns = x.shape(-1);
      m.groupSize = groupSize;
      m.bits = bits;
      m.mode = mode;
      m.owner = owner;
      const int M = m.columns == 0 ? 0 : static_cast<int>(x.size() / m.columns);
      quantizedMatmul(m, x.data<float>(), M, out.data<float>(), KernelPool::shared());
    });
  }

  void eval_gpu(const std::vector<mx::array>&, mx::array&) override {
    throw std::runtime_error("[quantized linear] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "QuantizedLinear"; }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const QuantizedMatmulPrimitive*>(&other);
    return o && o->groupSize_ == groupSize_ && o->bits_ == bits_ && o->mode_ == mode_;
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override {
    auto shape = inputs[0].shape();
    shape.back() = inputs[1].shape(0);
    return {shape};
  }

 private:
  int groupSize_;
  int bits_;
  std::string mode_;
};

// Weights are evaluated and contiguous once loaded; anything else gets a contiguous copy.
mx::array rowContiguous(const mx::array& a) {
  if (a.is_available() && a.flags().row_contiguous) return a;
  return mx::contiguous(a);
}

}  // namespace

bool servesQuantizedLinear(const std::string& mode, int bits, int groupSize) {
  return mx::default_device() == mx::Device::cpu && supportsLayout(mode, bits, groupSize);
}

mx::array quantizedLinear(const mx::array& x, const mx::array& weight, const mx::array& scales,
                          const std::optional<mx::array>& biases, int groupSize, int bits,
                          const std::string& mode) {
  const bool affine = mode == "affine";
  if (!supportsLayout(mode, bits, groupSize) || weight.dtype() != mx::uint32 ||
      weight.ndim() != 2 || scales.ndim() != 2 || affine != biases.has_value() || x.ndim() < 1) {
    throw std::invalid_argument("[quantized linear] unsupported weight layout");
  }
  const int columns = weight.shape(1) * 32 / bits;
  if (x.shape(-1) != columns || scales.shape(0) != weight.shape(0) ||
      scales.shape(1) * groupSize != columns) {
    throw std::invalid_argument("[quantized linear] x's last dimension " + std::to_string(x.shape(-1)) +
                                " does not match the weight's " + std::to_string(columns));
  }
  const mx::Dtype dtype = affine ? mx::promote_types(x.dtype(), scales.dtype()) : x.dtype();
  std::vector<mx::array> inputs{rowContiguous(mx::astype(x, mx::float32)), rowContiguous(weight),
                                rowContiguous(scales)};
  if (affine) inputs.push_back(rowContiguous(*biases));
  auto shape = x.shape();
  shape.back() = weight.shape(0);
  mx::array y(shape, mx::float32,
              std::make_shared<QuantizedMatmulPrimitive>(mx::default_stream(mx::default_device()),
                                                         groupSize, bits, mode),
              std::move(inputs));
  return dtype == mx::float32 ? y : mx::astype(y, dtype);
}

}  // namespace vantorel::lm::kernels
