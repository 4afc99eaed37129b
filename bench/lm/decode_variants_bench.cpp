// Every decoding variant this processor runs, over the quantized layers of one token of
// Qwen3-4B (affine 4-bit) and Gemma 4 E2B (affine 8-bit), groups of 64, paired round by round in
// one process: each round runs one token's products with every variant in turn, the weights
// cycled through enough copies to leave the caches, as a model's layers do. A variant with an
// integer decoding path also runs with it taken out ("float"). Prints each variant's median
// milliseconds a token and its median ratio to the fastest-by-default variant (bestIsa) of the
// same rounds, so a shared machine's swings move both sides of every ratio alike.
//
//   decode_variants_bench [rounds=9]
#include "platform/lm/kernels/kernel_pool.h"
#include "platform/lm/kernels/qmm_isa.h"
#include "platform/lm/kernels/quantized_matmul.h"

#include <mlx/mlx.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;
using detail::Isa;

namespace {

struct LayerShape {
  int rows, columns, perToken;
};

struct Model {
  const char* name;
  int bits;
  std::vector<LayerShape> layers;
};

constexpr int kGroup = 64;
constexpr std::size_t kBytesPerShape = std::size_t{160} << 20;  // past the 36 MiB L3 many times

struct Layer {
  LayerShape shape;
  std::vector<std::array<mx::array, 3>> copies;
  int next = 0;
};

std::vector<Layer> layersOf(const Model& model) {
  std::vector<Layer> out;
  for (const auto& shape : model.layers) {
    auto q = mx::quantize(mx::random::normal({shape.rows, shape.columns}), kGroup, model.bits);
    mx::eval(q);
    const std::size_t bytes = q[0].nbytes() + q[1].nbytes() + q[2].nbytes();
    Layer layer{shape, {{q[0], q[1], q[2]}}};
    for (std::size_t i = 1; i < std::max<std::size_t>(1, kBytesPerShape / bytes); ++i) {
      std::array<mx::array, 3> c{mx::copy(q[0]), mx::copy(q[1]), mx::copy(q[2])};
      mx::eval({c[0], c[1], c[2]});
      layer.copies.push_back(c);
    }
    out.push_back(std::move(layer));
  }
  return out;
}

// Seconds of one token's products with `isa`.
double token(std::vector<Layer>& layers, int bits, const Isa& isa, std::vector<float>& x, std::vector<float>& y) {
  const auto start = std::chrono::steady_clock::now();
  for (auto& layer : layers) {
    for (int n = 0; n < layer.shape.perToken; ++n) {
      const auto& w = layer.copies[layer.next];
      layer.next = (layer.next + 1) % static_cast<int>(layer.copies.size());
      const PackedMatrix m{w[0].data<std::uint32_t>(), w[1].data<void>(), w[2].data<void>(), ScaleType::float32,
                           layer.shape.rows, layer.shape.columns, kGroup, bits, "affine", nullptr};
      quantizedMatmul(m, x.data(), 1, y.data(), KernelPool::shared(), isa);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  mx::set_default_device(mx::Device::cpu);
  const std::vector<Model> models{
      {"Qwen3-4B 4-bit", 4, {{4096, 2560, 36}, {1024, 2560, 72}, {2560, 4096, 36}, {9728, 2560, 72}, {2560, 9728, 36},
                             {151936, 2560, 1}}},
      {"Gemma 4 E2B 8-bit", 8, {{2048, 1536, 35}, {256, 1536, 30}, {1536, 2048, 35}, {6144, 1536, 70},
                                {1536, 6144, 35}, {8960, 1536, 1}, {262144, 1536, 1}}}};

  // Every variant, and each integer path taken out.
  std::vector<Isa> variants;
  std::vector<std::string> names;
  for (const Isa* isa : availableIsas()) {
    if (std::string(isaName(*isa)) == "portable") continue;  // tens of times slower: seconds a round
    variants.push_back(*isa);
    names.push_back(isaName(*isa));
    if (isa->matvecInt) {
      Isa f = *isa;
      f.quantizeX = nullptr;
      f.matvecInt = nullptr;
      variants.push_back(f);
      names.push_back(std::string(isaName(*isa)) + " float");
    }
  }
  std::size_t best = 0;
  for (std::size_t v = 0; v < variants.size(); ++v) {
    if (names[v] == isaName(bestIsa())) best = v;
  }
  std::printf("kernel threads: %d; default variant: %s; %d rounds\n", KernelPool::shared().threads(),
              names[best].c_str(), rounds);

  for (const auto& model : models) {
    auto layers = layersOf(model);
    int columns = 0, rows = 0;
    for (const auto& l : model.layers) columns = std::max(columns, l.columns), rows = std::max(rows, l.rows);
    std::vector<float> x(columns), y(rows);
    for (int k = 0; k < columns; ++k) x[k] = std::sin(0.37f * k);
    for (auto& v : variants) token(layers, model.bits, v, x, y);  // warm-up
    std::vector<std::vector<double>> seconds(variants.size()), ratios(variants.size());
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> round(variants.size());
      // Alternate the order so no variant always follows the same one.
      for (std::size_t i = 0; i < variants.size(); ++i) {
        const std::size_t v = r % 2 ? variants.size() - 1 - i : i;
        round[v] = token(layers, model.bits, variants[v], x, y);
      }
      for (std::size_t v = 0; v < variants.size(); ++v) {
        seconds[v].push_back(round[v]);
        ratios[v].push_back(round[best] / round[v]);
      }
    }
    std::printf("%s, the quantized products of one token:\n", model.name);
    for (std::size_t v = 0; v < variants.size(); ++v) {
      std::printf("  %-14s %7.1f ms (best %7.1f), speed %.3fx %s\n", names[v].c_str(), 1e3 * median(seconds[v]),
                  1e3 * *std::min_element(seconds[v].begin(), seconds[v].end()), median(ratios[v]),
                  names[best].c_str());
    }
  }
  return 0;
}
