#include "platform/lm/kernels/quantized_linear.h"

#include "platform/lm/kernels/dense_input.h"
#include "platform/lm/kernels/elementwise.h"
#include "platform/lm/kernels/quantized_matmul.h"

#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/device.h>
#include <mlx/ops.h>
#include <mlx/primitives.h>
#include <mlx/stream.h>

#include <memory>
#include <stdexcept>

namespace mx = mlx::core;

namespace vantorel::lm::kernels {
namespace {

// What the operation runs beside its products (LinearFusion without the arrays, which follow
// x among the inputs in this order).
struct Fused {
  bool up = false;
  Gate gate = Gate::silu;
  bool inputNorm = false;
  float inputEps = 0;
  bool residual = false;
  bool outputNorm = false;
  float outputEps = 0;
  bool scale = false;
  int extra() const { return up + inputNorm + residual + outputNorm + scale; }
  bool operator==(const Fused&) const = default;
};

// A custom primitive keeps the products inside MLX's graph: they stay lazy, run in order on the
// stream of the thread that built them, and their outputs come from MLX's allocator, so memory
// limits and accounting see them. The stream's thread hands the work to the kernel pool and
// waits for it. Its inputs are x, then the fused operations' arrays (up, the input norm's
// weight, the residual, the output norm's weight, the scale, those that are set), then each weight's packed
// codes, scales and (affine) biases; one output per weight.
class QuantizedMatmulPrimitive : public mx::Primitive {
 public:
  QuantizedMatmulPrimitive(mx::Stream stream, int groupSize, int bits, std::string mode, Fused fused = {})
      : mx::Primitive(stream), groupSize_(groupSize), bits_(bits), mode_(std::move(mode)), fused_(fused) {}

  void eval_cpu(const std::vector<mx::array>& inputs, std::vector<mx::array>& outputs) override {
    auto& encoder = mx::cpu::get_command_encoder(stream());
    for (const auto& in : inputs) encoder.set_input_array(in);
    for (auto& out : outputs) {
      out.set_data(mx::allocator::malloc(out.nbytes()));
      encoder.set_output_array(out);
    }
    const int perWeight = mode_ == "affine" ? 3 : 2;
    const int first = 1 + fused_.extra();
    std::vector<mx::array> outs;
    for (const auto& out : outputs) outs.push_back(mx::array::unsafe_weak_copy(out));
    // Activations come as the graph made them: a strided view is copied here, in the same task
    // order, rather than by a contiguous operation of its own in every product's graph.
    const mx::array dense = denseInput(inputs[0], encoder);
    std::vector<mx::array> extras;
    for (int i = 1; i < first; ++i) extras.push_back(mx::array::unsafe_weak_copy(denseInput(inputs[i], encoder)));
    // The weights' arrays, which every product's tiles hold (a late run may outlast the job).
    auto owner = std::make_shared<const std::vector<mx::array>>(inputs.begin() + first, inputs.end());
    encoder.dispatch([x = mx::array::unsafe_weak_copy(dense), outs = std::move(outs), extras = std::move(extras),
                      owner = std::move(owner), perWeight, groupSize = groupSize_, bits = bits_, mode = mode_,
                      fused = fused_]() mutable {
      const std::vector<mx::array>& weights = *owner;
      std::vector<PackedMatrix> ms;
      std::vector<float*> ys;
      const int columns = x.shape(-1);
      const int M = columns == 0 ? 0 : static_cast<int>(x.size() / columns);
      KernelPool& pool = KernelPool::shared();
      std::size_t next = 0;
      const float* in = x.data<float>();
      // Scratch that is written in full before it is read.
      std::unique_ptr<float[]> gated, normed, product;
      if (fused.up) {
        gated = std::make_unique_for_overwrite<float[]>(x.size());
        gatedActivation(fused.gate, in, extras[next++].data<float>(), x.size(), gated.get(), pool);
        in = gated.get();
      }
      if (fused.inputNorm) {
        normed = std::make_unique_for_overwrite<float[]>(x.size());
        rmsNorm(in, extras[next++].data<float>(), nullptr, fused.inputEps, M, columns, normed.get(), pool);
        in = normed.get();
      }
      for (std::size_t i = 0; i < outs.size(); ++i) {
        const mx::array& w = weights[i * perWeight];
        const mx::array& scales = weights[i * perWeight + 1];
        PackedMatrix m;
        m.weight = w.data<std::uint32_t>();
        m.scales = scales.data<void>();
        m.biases = perWeight == 3 ? weights[i * perWeight + 2].data<void>() : nullptr;
        m.scaleType = scales.dtype() == mx::bfloat16  ? ScaleType::bfloat16
                      : scales.dtype() == mx::float16 ? ScaleType::float16
                      : scales.dtype() == mx::uint8   ? ScaleType::e8m0
                                                      : ScaleType::float32;
        m.rows = w.shape(0);
        m.columns = columns;
        m.groupSize = groupSize;
        m.bits = bits;
        m.mode = mode;
        m.owner = owner;
        ms.push_back(std::move(m));
        ys.push_back(outs[i].data<float>());
      }
      if (fused.outputNorm) {
        product = std::make_unique_for_overwrite<float[]>(outs[0].size());
        ys[0] = product.get();
      }
      quantizedMatmuls(ms, in, M, ys, pool);
      float* y = outs[0].data<float>();
      if (fused.residual) {
        const float* residual = extras[next++].data<float>();
        if (fused.outputNorm) {
          rmsNorm(product.get(), extras[next++].data<float>(), residual, fused.outputEps, M, ms[0].rows, y, pool);
        } else {
          for (std::size_t i = 0, n = outs[0].size(); i < n; ++i) y[i] = residual[i] + y[i];
        }
      }
      if (fused.scale) {
        const float by = *extras[next].data<float>();
        for (std::size_t i = 0, n = outs[0].size(); i < n; ++i) y[i] *= by;
      }
    });
  }

  void eval_gpu(const std::vector<mx::array>&, std::vector<mx::array>&) override {
    throw std::runtime_error("[quantized linear] the runtime's kernels run on the CPU only");
  }

  const char* name() const override { return "QuantizedLinear"; }

  bool is_equivalent(const mx::Primitive& other) const override {
    const auto* o = dynamic_cast<const QuantizedMatmulPrimitive*>(&other);
    return o && o->groupSize_ == groupSize_ && o->bits_ == bits_ && o->mode_ == mode_ && o->fused_ == fused_;
  }

  std::vector<mx::Shape> output_shapes(const std::vector<mx::array>& inputs) override {
    std::vector<mx::Shape> shapes;
    const std::size_t perWeight = mode_ == "affine" ? 3 : 2;
    for (std::size_t i = 1 + fused_.extra(); i < inputs.size(); i += perWeight) {
      auto shape = inputs[0].shape();
      shape.back() = inputs[i].shape(0);
      shapes.push_back(std::move(shape));
    }
    return shapes;
  }

 private:
  int groupSize_;
  int bits_;
  std::string mode_;
  Fused fused_;
};

mx::array asFloat(const mx::array& a) { return a.dtype() == mx::float32 ? a : mx::astype(a, mx::float32); }

}  // namespace

bool servesQuantizedLinear(const std::string& mode, int bits, int groupSize) {
  return mx::default_device() == mx::Device::cpu && supportsLayout(mode, bits, groupSize);
}

std::vector<mx::array> quantizedLinears(const mx::array& x, std::span<const QuantizedWeights> layers,
                                        int groupSize, int bits, const std::string& mode, const LinearFusion& fusion) {
  const bool affine = mode == "affine";
  if (!supportsLayout(mode, bits, groupSize) || layers.empty() || x.ndim() < 1) {
    throw std::invalid_argument("[quantized linear] unsupported weight layout");
  }
  Fused fused;
  std::vector<mx::array> inputs{asFloat(x)};
  if (fusion.up || fusion.inputNorm || fusion.residual || fusion.outputNorm || fusion.scale) {
    if (!servesFusion(x, layers[0].weight->shape(0), layers.size(), fusion)) {
      throw std::invalid_argument("[quantized linear] unsupported fusion");
    }
    fused = {fusion.up != nullptr, fusion.gate,       fusion.inputNorm != nullptr, fusion.inputEps,
             fusion.residual != nullptr, fusion.outputNorm != nullptr, fusion.outputEps, fusion.scale != nullptr};
    for (const auto* a : {fusion.up, fusion.inputNorm, fusion.residual, fusion.outputNorm, fusion.scale}) {
      if (a) inputs.push_back(asFloat(*a));
    }
  }
  std::vector<mx::Shape> shapes;
  std::vector<mx::Dtype> dtypes;
  for (const auto& layer : layers) {
    const mx::array& weight = *layer.weight;
    const mx::array& scales = *layer.scales;
    if (weight.dtype() != mx::uint32 || weight.ndim() != 2 || scales.ndim() != 2 ||
        affine != (layer.biases != nullptr)) {
      throw std::invalid_argument("[quantized linear] unsupported weight layout");
    }
    const int columns = weight.shape(1) * 32 / bits;
    if (x.shape(-1) != columns || scales.shape(0) != weight.shape(0) ||
        scales.shape(1) * groupSize != columns) {
      throw std::invalid_argument("[quantized linear] x's last dimension " + std::to_string(x.shape(-1)) +
                                  " does not match the weight's " + std::to_string(columns));
    }
    inputs.push_back(rowContiguous(weight));
    inputs.push_back(rowContiguous(scales));
    if (affine) inputs.push_back(rowContiguous(*layer.biases));
    auto shape = x.shape();
    shape.back() = weight.shape(0);
    shapes.push_back(std::move(shape));
    dtypes.push_back(mx::float32);
  }
  auto ys = mx::array::make_arrays(
      std::move(shapes), dtypes,
      std::make_shared<QuantizedMatmulPrimitive>(mx::default_stream(mx::default_device()), groupSize, bits, mode, fused),
      inputs);
  for (std::size_t i = 0; i < ys.size(); ++i) {
    const mx::Dtype dtype = affine ? mx::promote_types(x.dtype(), layers[i].scales->dtype()) : x.dtype();
    if (dtype != mx::float32) ys[i] = mx::astype(ys[i], dtype);
  }
  return ys;
}

std::vector<mx::array> quantizedLinears(const mx::array& x, std::span<const QuantizedWeights> layers,
                                        int groupSize, int bits, const std::string& mode) {
  return quantizedLinears(x, layers, groupSize, bits, mode, LinearFusion{});
}

bool servesFusion(const mx::array& x, int rows, std::size_t layers, const LinearFusion& fusion) {
  const auto isFloat = [](const mx::array* a) { return !a || a->dtype() == mx::float32; };
  if (x.dtype() != mx::float32 || x.ndim() < 1 || layers == 0) return false;
  if (!isFloat(fusion.up) || !isFloat(fusion.inputNorm) || !isFloat(fusion.residual) || !isFloat(fusion.outputNorm) ||
      !isFloat(fusion.scale)) {
    return false;
  }
  if (fusion.scale && (fusion.scale->size() != 1 || layers != 1)) return false;
  if (fusion.up && fusion.up->shape() != x.shape()) return false;
  const auto vectorOf = [](const mx::array* a, int size) { return a->ndim() == 1 && a->shape(0) == size; };
  if (fusion.inputNorm && !vectorOf(fusion.inputNorm, x.shape(-1))) return false;
  if (fusion.outputNorm && (!fusion.residual || !vectorOf(fusion.outputNorm, rows))) return false;
  if (fusion.residual) {
    auto shape = x.shape();
    shape.back() = rows;
    if (layers != 1 || fusion.residual->shape() != shape) return false;
  }
  return true;
}

mx::array quantizedLinear(const mx::array& x, const mx::array& weight, const mx::array& scales,
                          const std::optional<mx::array>& biases, int groupSize, int bits,
                          const std::string& mode) {
  const QuantizedWeights layer{&weight, &scales, biases ? &*biases : nullptr};
  return quantizedLinears(x, std::span(&layer, 1), groupSize, bits, mode)[0];
}

}  // namespace vantorel::lm::kernels
