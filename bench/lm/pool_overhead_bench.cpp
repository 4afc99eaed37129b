// What one job of the kernel pool costs its caller when the tasks themselves cost nothing: 64
// empty tasks through run() and through runReplicable(), right after the previous job and after
// 30 us of the caller's own work (the graph's single-threaded operations between a token's
// products), over pools whose workers spin 0, 20 or 200 (the default) us before they sleep.
// Only the job is timed. A worker that has gone to sleep is woken by the caller, which on a
// virtual machine costs it tens of microseconds; the load average prints last.
#include "platform/lm/kernels/kernel_pool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

using namespace vantorel::lm::kernels;
using Clock = std::chrono::steady_clock;

namespace {

struct Empty final : Replicable {
  void compute(int) override {}
  void commit(int) override {}
};

void job(benchmark::State& state, int spinUs, int gapUs, bool replicable) {
  KernelPool pool(physicalCores(), PoolSpin{std::chrono::microseconds(spinUs), std::chrono::microseconds(50)});
  for (auto _ : state) {
    const auto until = Clock::now() + std::chrono::microseconds(gapUs);
    while (Clock::now() < until) {
    }
    const auto start = Clock::now();
    if (replicable) {
      pool.runReplicable(64, std::make_shared<Empty>());
    } else {
      pool.run(64, [](int) {});
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int spin : {0, 20, 200}) {
    for (int gap : {0, 30}) {
      for (bool replicable : {false, true}) {
        const std::string name = std::string(replicable ? "replicable" : "run") + "/spin" + std::to_string(spin) +
                                 "us/gap" + std::to_string(gap) + "us";
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { job(s, spin, gap, replicable); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(3000)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("load average %s\n", load.c_str());
  benchmark::Shutdown();
  return 0;
}
