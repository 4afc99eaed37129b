// The fused feed-forward gates at prompt sizes: 2,048 rows of Qwen3-4B's 9,728-wide silu gate
// and 2,100 rows of Gemma 4 E2B's 6,144-wide gelu gate (one layer of a clip description's
// prompt), every variant this processor runs, on all cores and on one, beside MLX's own
// composed graph on the same arrays in the same run. Ratios last.
#include "platform/lm/kernels/gated_activation.h"
#include "platform/lm/kernels/gated_activation_isa.h"
#include "platform/lm/layers.h"
#include "platform/lm/mlx_thread.h"

#include "bench/support/bench_support.h"

#include <benchmark/benchmark.h>
#include <mlx/mlx.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

struct Shape {
  const char* name;
  Gate kind;
  int rows, width;
};

const Shape kShapes[] = {{"qwen3-4b-silu", Gate::silu, 2048, 9728}, {"gemma4-e2b-gelu", Gate::geluTanh, 2100, 6144}};

std::string nameOf(const Shape& s, const std::string& who) { return who + "/" + s.name; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vantorel::lm::ensureMlxStream();
  mx::random::seed(3);
  static KernelPool one(1);
  for (const auto& shape : kShapes) {
    const auto gate = mx::random::normal({shape.rows, shape.width}) * 3.0f;
    const auto up = mx::random::normal({shape.rows, shape.width});
    mx::eval({gate, up});
    for (const auto* isa : availableGateIsas()) {
      for (KernelPool* pool : {&KernelPool::shared(), &one}) {
        const std::string who = std::string(isa->name) + (pool == &one ? "_1core" : "");
        benchmark::RegisterBenchmark(nameOf(shape, who).c_str(), [=](benchmark::State& state) {
          std::vector<float> out(gate.size());
          for (auto _ : state) {
            gatedActivation(shape.kind, gate.data<float>(), up.data<float>(), gate.size(), out.data(), *pool, *isa);
            benchmark::DoNotOptimize(out.data());
          }
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->MinTime(0.1);
      }
    }
    benchmark::RegisterBenchmark(nameOf(shape, "mlx").c_str(), [=](benchmark::State& state) {
      for (auto _ : state) {
        auto y = shape.kind == Gate::geluTanh ? vantorel::lm::geluApprox(gate) * up : gate * mx::sigmoid(gate) * up;
        mx::eval(y);
      }
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->MinTime(0.1);
  }
  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("\nmedian milliseconds; load average %s\n", load.c_str());
  const std::string best = bestGateIsa().name;
  for (const auto& shape : kShapes) {
    auto ms = [&](const std::string& who) {
      const auto it = reporter.medians.find(nameOf(shape, who));
      return it == reporter.medians.end() ? 0.0 : it->second;
    };
    const double ours = ms(best), portable = ms("portable"), mlx = ms("mlx");
    std::printf("%-16s %s %.2f, portable %.2f, %s on one core %.2f, portable on one core %.2f, mlx %.2f\n",
                shape.name, best.c_str(), ours, portable, best.c_str(), ms(best + "_1core"), ms("portable_1core"), mlx);
    std::printf("%-16s ratios: portable / %s %.2fx (one core %.2fx), mlx / %s %.2fx\n", shape.name, best.c_str(),
                portable / ours, ms("portable_1core") / ms(best + "_1core"), best.c_str(), mlx / ours);
  }
  benchmark::Shutdown();
  return 0;
}
