// Attention at real sizes: a Qwen3-4B decoding step over 2,100 cached keys (32 heads over 8 key
// heads of 128), a Gemma 4 E2B prompt of 2,100 causal queries (8 heads over 1 of 256), its
// decoding step in a full-attention layer over 4,096 cached keys (8 heads over 1 of 512) and its
// vision tower's 256 patches of one picture (16 heads of 72, every patch sees every patch),
// every variant this processor runs on all cores, beside MLX's own scaled_dot_product_attention
// on the same arrays in the same run. And a clip's eight pictures through the tower's attention
// (12 heads of 64 over 2,304 patches each): the BLAS products with each softmax variant beside the
// fused pass. Ratios last, with the load average.
#include "platform/lm/kernels/attention.h"
#include "platform/lm/kernels/attention_isa.h"
#include "platform/lm/kernels/blas_attention.h"
#include "platform/lm/kernels/blas_attention_isa.h"
#include "platform/lm/mlx_thread.h"

#include "bench/support/bench_support.h"

#include <benchmark/benchmark.h>
#include <mlx/mlx.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

struct Shape {
  const char* name;
  int heads, kvHeads, queries, keys, dims;
  bool causal;
};

const Shape kShapes[] = {{"qwen3-4b-decode", 32, 8, 1, 2100, 128, false},
                         {"gemma4-e2b-prompt", 8, 1, 2100, 2100, 256, true},
                         {"gemma4-e2b-decode", 8, 1, 1, 4096, 512, false},
                         {"gemma4-e2b-vision", 16, 16, 256, 256, 72, false}};

std::string nameOf(const Shape& s, const std::string& who) { return who + "/" + s.name; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vantorel::lm::ensureMlxStream();
  mx::random::seed(5);
  for (const auto& shape : kShapes) {
    const auto q = mx::random::normal({1, shape.heads, shape.queries, shape.dims});
    const auto k = mx::random::normal({1, shape.kvHeads, shape.keys, shape.dims});
    const auto v = mx::random::normal({1, shape.kvHeads, shape.keys, shape.dims});
    mx::eval({q, k, v});
    const float scale = 1.0f / std::sqrt(static_cast<float>(shape.dims));
    for (const auto* isa : availableAttentionIsas()) {
      benchmark::RegisterBenchmark(nameOf(shape, isa->name).c_str(), [=](benchmark::State& state) {
        std::vector<float> out(q.size());
        AttentionArguments a;
        a.q = q.data<float>();
        a.k = k.data<float>();
        a.v = v.data<float>();
        const std::ptrdiff_t D = shape.dims;
        const std::ptrdiff_t qs[3] = {shape.heads * shape.queries * D, shape.queries * D, D};
        const std::ptrdiff_t ks[3] = {shape.kvHeads * shape.keys * D, shape.keys * D, D};
        for (int i = 0; i < 3; ++i) {
          a.qStrides[i] = qs[i];
          a.kStrides[i] = a.vStrides[i] = ks[i];
        }
        a.heads = shape.heads;
        a.kvHeads = shape.kvHeads;
        a.queries = shape.queries;
        a.keys = shape.keys;
        a.dims = shape.dims;
        a.scale = scale;
        a.causal = shape.causal;
        a.out = out.data();
        for (auto _ : state) {
          attention(a, KernelPool::shared(), *isa);
          benchmark::DoNotOptimize(out.data());
        }
      })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->MinTime(0.1);
    }
    benchmark::RegisterBenchmark(nameOf(shape, "mlx").c_str(), [=](benchmark::State& state) {
      for (auto _ : state) {
        mx::eval(mx::fast::scaled_dot_product_attention(q, k, v, scale, shape.causal ? "causal" : ""));
      }
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->MinTime(0.1);
  }
  // The tower's attention as the projections leave it: [B, N, H, D] seen as [B, H, N, D].
  constexpr int kPictures = 8, kTowerHeads = 12, kPatches = 2304, kTowerDims = 64;
  const auto towerQ = mx::random::normal({kPictures, kPatches, kTowerHeads, kTowerDims});
  const auto towerK = mx::random::normal({kPictures, kPatches, kTowerHeads, kTowerDims});
  const auto towerV = mx::random::normal({kPictures, kPatches, kTowerHeads, kTowerDims});
  mx::eval({towerQ, towerK, towerV});
  std::vector<std::string> towerNames;
  for (const auto* isa : availableSoftmaxIsas()) {
    const std::string name = std::string("tower/") + (isa->attendQueries ? "fused-" : "blas-") + isa->name;
    towerNames.push_back(name);
    benchmark::RegisterBenchmark(name.c_str(), [&, isa](benchmark::State& state) {
      std::vector<float> out(towerQ.size());
      BlasAttentionArguments a;
      a.q = towerQ.data<float>();
      a.k = towerK.data<float>();
      a.v = towerV.data<float>();
      const std::ptrdiff_t strides[3] = {kPatches * kTowerHeads * kTowerDims, kTowerDims, kTowerHeads * kTowerDims};
      for (int i = 0; i < 3; ++i) a.qStrides[i] = a.kStrides[i] = a.vStrides[i] = strides[i];
      a.batch = kPictures;
      a.heads = a.kvHeads = kTowerHeads;
      a.queries = a.keys = kPatches;
      a.dims = kTowerDims;
      a.out = out.data();
      for (auto _ : state) {
        blasAttention(a, KernelPool::shared(), *isa);
        benchmark::DoNotOptimize(out.data());
      }
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->Iterations(1);
  }
  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("\nmedian milliseconds; load average %s\n", load.c_str());
  const std::string best = bestAttentionIsa().name;
  for (const auto& shape : kShapes) {
    auto ms = [&](const std::string& who) {
      const auto it = reporter.medians.find(nameOf(shape, who));
      return it == reporter.medians.end() ? 0.0 : it->second;
    };
    const double ours = ms(best), portable = ms("portable"), mlx = ms("mlx");
    std::printf("%-18s %s %.3f, portable %.3f, mlx %.3f; portable / %s %.2fx, mlx / %s %.2fx\n", shape.name,
                best.c_str(), ours, portable, mlx, best.c_str(), portable / ours, best.c_str(), mlx / ours);
  }
  const auto fastest = [&](const char* kind) {
    double best = 0;
    for (const auto& name : towerNames) {
      if (name.find(kind) == std::string::npos) continue;
      const double ms = reporter.medians[name];
      if (best == 0 || ms < best) best = ms;
    }
    return best;
  };
  if (const double fused = fastest("fused-"), blas = fastest("blas-"); fused > 0 && blas > 0) {
    std::printf("tower attention (8 pictures): fused %.1f, BLAS %.1f; BLAS / fused %.2fx\n", fused, blas, blas / fused);
  }
  benchmark::Shutdown();
  return 0;
}
