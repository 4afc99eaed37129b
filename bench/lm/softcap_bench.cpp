// The soft cap of one token's logits over Gemma 4's 262,144-word vocabulary (cap 30): MLX's
// composition, tanh(x / cap) * cap, which runs std::tanh element by element on the stream's
// thread, beside ours on the kernel pool and on one thread, in one run. Ratios last.
#include "platform/lm/kernels/elementwise.h"
#include "platform/lm/kernels/kernel_pool.h"
#include "platform/lm/mlx_thread.h"

#include <benchmark/benchmark.h>
#include <mlx/mlx.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

// Draws one row of random logits, evaluates it once, and registers three benchmarks whose bodies
// read that array by reference when main starts the run. The reporter collects the median of the
// seven repetitions under each benchmark's name, and the closing line divides those medians.
constexpr int kVocabulary = 262144;
constexpr float kCap = 30.0f;

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Picks out the median rows, then passes all runs on to the console. The key is the bare
  // function name without the repetitions suffix, so main finds it by the registered string; the
  // value is in microseconds because each benchmark sets that unit.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        micros[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> micros;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vantorel::lm::ensureMlxStream();
  mx::random::seed(4);
  auto logits = mx::random::normal({1, 1, kVocabulary}) * 12.0f;
  // MLX arrays are lazy: without this, the first timed eval would also pay for drawing the
  // numbers.
  logits.eval();
  const auto cap = mx::array(kCap);
  benchmark::RegisterBenchmark("mlx_composition", [&](benchmark::State& state) {
    for (auto _ : state) {
      // Built anew in each iteration, since eval on an array already computed does no work. For x
      // = 60 this gives tanh(2) * 30, about 28.9; x = 12 stays near 11.4.
      auto y = mx::tanh(logits / cap) * cap;
      y.eval();
    }
  })->Unit(benchmark::kMicrosecond)->Repetitions(7);
  benchmark::RegisterBenchmark("ours_lazy", [&](benchmark::State& state) {
    for (auto _ : state) {
      auto y = softcap(logits, kCap);
      y.eval();
    }
  })->Unit(benchmark::kMicrosecond)->Repetitions(7);
  std::vector<float> out(kVocabulary);
  benchmark::RegisterBenchmark("ours_one_thread", [&](benchmark::State& state) {
    // Built outside the timed loop, so the pool's construction is not measured.
    KernelPool one(1);
    for (auto _ : state) softcap(logits.data<float>(), kCap, kVocabulary, out.data(), one);
  })->Unit(benchmark::kMicrosecond)->Repetitions(7);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.micros;
  std::printf("\none token's soft cap over %d logits (medians): MLX %.0f us, ours %.0f us (%.1fx), ours on one thread "
              "%.0f us (%.1fx)\n",
              kVocabulary, m["mlx_composition"], m["ours_lazy"], m["mlx_composition"] / m["ours_lazy"],
              m["ours_one_thread"], m["mlx_composition"] / m["ours_one_thread"]);
  return 0;
}
