// The quantized products at real layer sizes: Qwen3-4B (affine 4-bit, groups of 64) and
// Gemma 4 E2B (affine 8-bit, groups of 64), decoding (one row of activations) and prompts of
// 512 and 2,048 rows, ours beside MLX's own quantized_matmul on the same packed weights in one
// run. Decoding is bound by memory: the machine's read bandwidth is measured here and each
// decode time is set against the time to read the layer's bytes once (its scales and biases in
// bfloat16, as the checkpoints hold them). The weights of a decoding layer are cycled through
// enough copies to leave the caches, as a model's layers do.
// MLX takes seconds per prompt-sized product, so it runs those once and on the smaller layers
// only. Where the processor has AMX tiles (which then take the prompts), the AVX-512 float
// panels run the prompt products of two layers beside them; where it has an integer prompt path
// (AVX2), its own float panels do. Figures last: per layer, then per model (the layers of one
// token), then the ratios.
#include "platform/lm/kernels/kernel_pool.h"
#include "platform/lm/kernels/qmm_isa.h"
#include "platform/lm/kernels/quantized_linear.h"
#include "platform/lm/kernels/quantized_matmul.h"

#include "bench/support/bench_support.h"

#include <benchmark/benchmark.h>
#include <mlx/mlx.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mx = mlx::core;
using vantorel::lm::kernels::KernelPool;
using vantorel::lm::kernels::quantizedLinear;

namespace {

struct LayerShape {
  const char* name;
  int rows, columns;
  int perToken;  // how many of this layer one token passes
};

struct Model {
  const char* name;
  int bits;
  std::vector<LayerShape> layers;
};

const std::vector<Model>& models() {
  static const std::vector<Model> all{
      {"Qwen3-4B", 4,
       {{"q_proj", 4096, 2560, 36}, {"k_proj", 1024, 2560, 72}, {"o_proj", 2560, 4096, 36},
        {"gate_proj", 9728, 2560, 72}, {"down_proj", 2560, 9728, 36}, {"lm_head", 151936, 2560, 1}}},
      {"Gemma-4-E2B", 8,
       {{"q_proj", 2048, 1536, 35}, {"kv_proj", 256, 1536, 30}, {"o_proj", 1536, 2048, 35},
        {"gate_proj", 6144, 1536, 70}, {"down_proj", 1536, 6144, 35},
        {"per_layer_model_projection", 8960, 1536, 1}, {"lm_head", 262144, 1536, 1}}}};
  return all;
}

constexpr int kGroup = 64;
constexpr std::size_t kDecodeBytes = std::size_t{320} << 20;  // well past the 36 MiB L3

struct Layer {
  std::vector<std::array<mx::array, 3>> copies;  // weight, scales, biases
  std::size_t bytes = 0;                         // one copy
  int next = 0;
  const std::array<mx::array, 3>& take() {
    const auto& c = copies[next];
    next = (next + 1) % static_cast<int>(copies.size());
    return c;
  }
};

std::map<std::string, std::unique_ptr<Layer>> layers;

void release() {
  layers.clear();
  mx::clear_cache();
}

// One layer's weights at a time: the benchmarks of one shape run one after another.
Layer& layerFor(const Model& model, const LayerShape& shape, bool decoding) {
  const std::string key = std::string(model.name) + shape.name + (decoding ? "d" : "p");
  if (!layers.count(key)) release();
  auto& slot = layers[key];
  if (slot) return *slot;
  slot = std::make_unique<Layer>();
  auto q = mx::quantize(mx::random::normal({shape.rows, shape.columns}), kGroup, model.bits);
  // Decoding reads the scales and biases in bfloat16, as the checkpoints hold them.
  if (decoding) {
    q[1] = mx::astype(q[1], mx::bfloat16);
    q[2] = mx::astype(q[2], mx::bfloat16);
  }
  mx::eval(q);
  slot->bytes = q[0].nbytes() + q[1].nbytes() + q[2].nbytes();
  const std::size_t count = decoding ? std::max<std::size_t>(1, kDecodeBytes / slot->bytes) : 1;
  slot->copies.push_back({q[0], q[1], q[2]});
  for (std::size_t i = 1; i < count; ++i) {
    // A sum, not mx::copy: MLX's copy of a contiguous array shares its buffer, which left every
    // copy the same bytes and the smaller layers read from the L3 cache.
    const auto fresh = [](const mx::array& a) { return mx::add(a, mx::zeros_like(a)); };
    std::array<mx::array, 3> c{fresh(q[0]), fresh(q[1]), fresh(q[2])};
    mx::eval({c[0], c[1], c[2]});
    slot->copies.push_back(c);
  }
  return *slot;
}

enum class Peer { ours, oursBf16, mlx, oursOneCore, oursAvx512, oursFloatPanels };

// The AVX-512 variant, where the processor has a faster one for prompts (AMX tiles).
const vantorel::lm::kernels::detail::Isa* avx512Beside() {
  using namespace vantorel::lm::kernels;
  if (!bestIsa().promptRows) return nullptr;
  for (const auto* isa : availableIsas()) {
    if (std::string(isaName(*isa)) == "avx512") return isa;
  }
  return nullptr;
}

// The best variant with its integer prompt path taken out (its float panels), where it has one.
const vantorel::lm::kernels::detail::Isa* floatPanelsBeside() {
  using namespace vantorel::lm::kernels;
  static const detail::Isa panels = [] {
    detail::Isa out = bestIsa();
    out.quantizePromptX = nullptr;
    out.promptRowsInt = nullptr;
    return out;
  }();
  return bestIsa().promptRowsInt ? &panels : nullptr;
}

vantorel::lm::kernels::PackedMatrix packedOf(const std::array<mx::array, 3>& w, const Model& model,
                                             const LayerShape& shape) {
  return {w[0].data<std::uint32_t>(), w[1].data<void>(), w[2].data<void>(),
          w[1].dtype() == mx::bfloat16 ? vantorel::lm::kernels::ScaleType::bfloat16
                                       : vantorel::lm::kernels::ScaleType::float32,
          shape.rows, shape.columns, kGroup, model.bits, "affine", nullptr};
}

void runProduct(benchmark::State& state, const Model& model, const LayerShape& shape, int M, Peer peer) {
  Layer& layer = layerFor(model, shape, M == 1);
  auto x = mx::random::normal({M, shape.columns});
  if (peer == Peer::oursBf16) x = mx::astype(x, mx::bfloat16);
  mx::eval(x);
  if (peer == Peer::oursAvx512 || peer == Peer::oursFloatPanels) {
    const auto& isa = peer == Peer::oursAvx512 ? *avx512Beside() : *floatPanelsBeside();
    std::vector<float> y(static_cast<std::size_t>(M) * shape.rows);
    for (auto _ : state) {
      vantorel::lm::kernels::quantizedMatmul(packedOf(layer.take(), model, shape), x.data<float>(), M, y.data(),
                                             KernelPool::shared(), isa);
    }
    state.counters["bytes"] = static_cast<double>(layer.bytes);
    return;
  }
  if (peer == Peer::oursOneCore) {
    // One core, timed by its own processor time, which other load on the machine barely moves.
    static KernelPool one(1);
    std::vector<float> y(static_cast<std::size_t>(M) * shape.rows);
    for (auto _ : state) {
      vantorel::lm::kernels::quantizedMatmul(packedOf(layer.take(), model, shape), x.data<float>(), M, y.data(), one);
    }
    state.counters["bytes"] = static_cast<double>(layer.bytes);
    return;
  }
  for (auto _ : state) {
    const auto& w = layer.take();
    auto y = peer == Peer::mlx ? mx::quantized_matmul(x, w[0], w[1], w[2], true, kGroup, model.bits)
                               : quantizedLinear(x, w[0], w[1], w[2], kGroup, model.bits, "affine");
    mx::eval(y);
  }
  state.counters["bytes"] = static_cast<double>(layer.bytes);
}

// Reads a buffer far larger than the caches with every core, as decoding reads weights.
double measureReadBandwidth() {
  const std::size_t words = (std::size_t{1} << 30) / sizeof(std::uint64_t);
  std::vector<std::uint64_t> buffer(words, 1);
  auto& pool = KernelPool::shared();
  const int tasks = pool.threads() * 8;
  std::vector<std::uint64_t> sums(tasks);
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    pool.run(tasks, [&](int t) {
      const std::size_t begin = words / tasks * t, end = words / tasks * (t + 1);
      std::uint64_t a = 0, b = 0, c = 0, d = 0;
      for (std::size_t i = begin; i + 4 <= end; i += 4) {
        a += buffer[i];
        b += buffer[i + 1];
        c += buffer[i + 2];
        d += buffer[i + 3];
      }
      sums[t] = a + b + c + d;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, static_cast<double>(words * sizeof(std::uint64_t)) / seconds);
  }
  benchmark::DoNotOptimize(sums.data());
  return best;
}

// One thread reading a buffer far larger than the caches, over its own processor time.
double measureOneCoreReadBandwidth() {
  const std::size_t words = (std::size_t{1} << 28) / sizeof(std::uint64_t);
  std::vector<std::uint64_t> buffer(words, 1);
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t i = 0; i + 4 <= words; i += 4) {
      s0 += buffer[i];
      s1 += buffer[i + 1];
      s2 += buffer[i + 2];
      s3 += buffer[i + 3];
    }
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    const double seconds = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9;
    best = std::max(best, static_cast<double>(words * sizeof(std::uint64_t)) / seconds);
  }
  return best;
}

std::string nameOf(const Model& m, const LayerShape& s, int M, Peer p) {
  return std::string(p == Peer::mlx            ? "mlx"
                     : p == Peer::oursBf16     ? "ours_bf16"
                     : p == Peer::oursOneCore  ? "ours_1core"
                     : p == Peer::oursAvx512   ? "ours_avx512"
                     : p == Peer::oursFloatPanels ? "ours_float_panels"
                                               : "ours") + "/" +
         m.name + "/" + s.name + "/M" + std::to_string(M);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mx::set_default_device(mx::Device::cpu);
  std::printf("kernel threads: %d\n", KernelPool::shared().threads());
  const double bandwidth = measureReadBandwidth();
  std::printf("measured read bandwidth: %.1f GB/s\n", bandwidth / 1e9);
  const double oneCoreBandwidth = measureOneCoreReadBandwidth();
  std::printf("one core's read bandwidth (its processor time): %.1f GB/s\n", oneCoreBandwidth / 1e9);

  for (const auto& model : models()) {
    for (const auto& shape : model.layers) {
      for (int M : {1, 512, 2048}) {
        const bool big = M > 1 && static_cast<double>(shape.rows) * shape.columns > 4e7;
        if (M == 2048 && big) continue;  // a vocabulary's products at 2,048 rows: minutes
        auto* ours = benchmark::RegisterBenchmark(nameOf(model, shape, M, Peer::ours).c_str(),
                                                  [&model, &shape, M](benchmark::State& s) {
                                                    runProduct(s, model, shape, M, Peer::ours);
                                                  });
        ours->Unit(benchmark::kMillisecond)->UseRealTime();
        if (M == 1) ours->Repetitions(5)->MinTime(0.2); else ours->Iterations(M == 512 ? 3 : 1);
        const bool mlxRuns = M == 1 || (shape.rows <= 1024 && M == 512);
        if (mlxRuns) {
          auto* peer = benchmark::RegisterBenchmark(nameOf(model, shape, M, Peer::mlx).c_str(),
                                                    [&model, &shape, M](benchmark::State& s) {
                                                      runProduct(s, model, shape, M, Peer::mlx);
                                                    });
          peer->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(M == 1 ? 3 : 1);
        }
        if (M > 1 && !big && avx512Beside() &&
            (std::string(shape.name) == "gate_proj" || std::string(shape.name) == "down_proj")) {
          auto* wide = benchmark::RegisterBenchmark(nameOf(model, shape, M, Peer::oursAvx512).c_str(),
                                                    [&model, &shape, M](benchmark::State& s) {
                                                      runProduct(s, model, shape, M, Peer::oursAvx512);
                                                    });
          wide->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(M == 512 ? 3 : 1);
        }
        if (M > 1 && !big && floatPanelsBeside() &&
            (std::string(shape.name) == "gate_proj" || std::string(shape.name) == "down_proj")) {
          auto* panels = benchmark::RegisterBenchmark(nameOf(model, shape, M, Peer::oursFloatPanels).c_str(),
                                                      [&model, &shape, M](benchmark::State& s) {
                                                        runProduct(s, model, shape, M, Peer::oursFloatPanels);
                                                      });
          panels->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(M == 512 ? 3 : 1);
        }
        if ((std::string(shape.name) == "gate_proj" || std::string(shape.name) == "down_proj") && M != 2048) {
          auto* one = benchmark::RegisterBenchmark(nameOf(model, shape, M, Peer::oursOneCore).c_str(),
                                                   [&model, &shape, M](benchmark::State& s) {
                                                     runProduct(s, model, shape, M, Peer::oursOneCore);
                                                   });
          one->Unit(benchmark::kMillisecond);
          if (M == 1) one->Repetitions(3)->MinTime(0.2); else one->Iterations(1);
        }
        if (std::string(shape.name) == "gate_proj" && M != 2048) {
          auto* half = benchmark::RegisterBenchmark(nameOf(model, shape, M, Peer::oursBf16).c_str(),
                                                    [&model, &shape, M](benchmark::State& s) {
                                                      runProduct(s, model, shape, M, Peer::oursBf16);
                                                    });
          half->Unit(benchmark::kMillisecond)->UseRealTime();
          if (M == 1) half->Repetitions(5)->MinTime(0.2); else half->Iterations(3);
        }
      }
    }
  }
  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  release();
  // Seconds per benchmark name (the reporter keeps milliseconds, the unit of every run).
  std::map<std::string, double> seconds, cpuSeconds;
  for (const auto& [name, ms] : reporter.medians) seconds[name] = ms / 1e3;
  for (const auto& [name, ms] : reporter.cpuMedians) cpuSeconds[name] = ms / 1e3;

  std::printf("\n%-12s %-27s %5s %10s %10s %10s %8s %8s %9s\n", "model", "layer", "M", "ours ms",
              "mlx ms", "bound ms", "of bound", "GFLOPS", "mlx/ours");
  std::vector<std::string> ratios;
  for (const auto& model : models()) {
    double tokenOurs = 0, tokenMlx = 0, tokenBound = 0;
    for (const auto& shape : model.layers) {
      for (int M : {1, 512, 2048}) {
        const double bytes = static_cast<double>(shape.rows) * shape.columns * model.bits / 8 +
                             2.0 * shape.rows * (shape.columns / kGroup) * (M == 1 ? 2 : sizeof(float));
        const auto ours = seconds.find(nameOf(model, shape, M, Peer::ours));
        if (ours == seconds.end()) continue;
        const auto mlx = seconds.find(nameOf(model, shape, M, Peer::mlx));
        const double bound = bytes / bandwidth;
        const double flops = 2.0 * M * shape.rows * shape.columns;
        std::printf("%-12s %-27s %5d %10.3f %10s %10.3f %8.2f %8.1f %9s\n", model.name, shape.name, M,
                    ours->second * 1e3,
                    mlx == seconds.end() ? "-" : std::to_string(mlx->second * 1e3).c_str(),
                    bound * 1e3, bound / ours->second, flops / ours->second / 1e9,
                    mlx == seconds.end() ? "-" : std::to_string(mlx->second / ours->second).c_str());
        if (M == 1) {
          tokenOurs += ours->second * shape.perToken;
          tokenBound += bound * shape.perToken;
          if (mlx != seconds.end()) tokenMlx += mlx->second * shape.perToken;
        }
      }
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s decode, quantized layers of one token: ours %.1f ms (%.1f tokens/s), bound %.1f ms "
                  "(%.2f of bound), mlx %.1f ms (mlx/ours %.1fx)",
                  model.name, tokenOurs * 1e3, 1 / tokenOurs, tokenBound * 1e3, tokenBound / tokenOurs,
                  tokenMlx * 1e3, tokenMlx / tokenOurs);
    ratios.push_back(line);
  }
  for (const auto& model : models()) {
    for (int M : {1, 512}) {
      const auto f = seconds.find(nameOf(model, model.layers[3], M, Peer::ours));
      const auto h = seconds.find(nameOf(model, model.layers[3], M, Peer::oursBf16));
      if (f != seconds.end() && h != seconds.end()) {
        std::printf("%s gate_proj M=%d: bfloat16 activations / float32 activations (time) %.2f\n",
                    model.name, M, h->second / f->second);
      }
    }
  }
  for (const auto& model : models()) {
    for (const auto& shape : model.layers) {
      for (int M : {512, 2048}) {
        const auto t = seconds.find(nameOf(model, shape, M, Peer::ours));
        const auto w = seconds.find(nameOf(model, shape, M, Peer::oursAvx512));
        if (t == seconds.end() || w == seconds.end()) continue;
        std::printf("%s %s M=%d: avx512 float panels / %s (time) %.2f\n", model.name, shape.name, M,
                    vantorel::lm::kernels::isaName(vantorel::lm::kernels::bestIsa()), w->second / t->second);
      }
      for (int M : {512, 2048}) {
        const auto t = seconds.find(nameOf(model, shape, M, Peer::ours));
        const auto f = seconds.find(nameOf(model, shape, M, Peer::oursFloatPanels));
        if (t == seconds.end() || f == seconds.end()) continue;
        std::printf("%s %s M=%d: %s float panels / its integer prompt path (time) %.2f\n", model.name, shape.name, M,
                    vantorel::lm::kernels::isaName(vantorel::lm::kernels::bestIsa()), f->second / t->second);
      }
    }
  }
  for (const auto& model : models()) {
    for (const auto& shape : model.layers) {
      for (int M : {1, 512}) {
        const auto one = cpuSeconds.find(nameOf(model, shape, M, Peer::oursOneCore));
        if (one == cpuSeconds.end()) continue;
        const double bytes = static_cast<double>(shape.rows) * shape.columns * model.bits / 8 +
                             2.0 * shape.rows * (shape.columns / kGroup) * (M == 1 ? 2 : sizeof(float));
        if (M == 1) {
          std::printf("%s %s on one core (processor time): decode reads %.1f GB/s, %.2f of one core's read bandwidth\n",
                      model.name, shape.name, bytes / one->second / 1e9, bytes / one->second / oneCoreBandwidth);
        } else {
          std::printf("%s %s on one core (processor time): M=%d at %.1f GFLOPS\n", model.name, shape.name, M,
                      2.0 * M * shape.rows * shape.columns / one->second / 1e9);
        }
      }
    }
  }
  for (const auto& r : ratios) std::printf("%s\n", r.c_str());
  return 0;
}
