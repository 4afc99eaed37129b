// A filtered-out line should cost about as much as the level check alone: compare a filtered
// log call that would build an expensive message with a bare relaxed load of an atomic.
#include "platform/log/logger.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

namespace {

std::atomic<int> gLevel{1};

void BM_BareAtomicCompare(benchmark::State& state) {
  for (auto _ : state) {
    bool pass = gLevel.load(std::memory_order_relaxed) <= 0;
    benchmark::DoNotOptimize(pass);
  }
}
BENCHMARK(BM_BareAtomicCompare);

void BM_FilteredInfoLine(benchmark::State& state) {
  vantorel::Logger::setMinimumLevel(vantorel::Logger::Level::warning);
  vantorel::Logger logger;
  const std::string path = "/Volumes/Footage/A001_C002.mov";
  for (auto _ : state) {
    logger.info([&] { return "[Scanner] visiting " + path + " (" + std::to_string(42) + ")"; });
  }
}
BENCHMARK(BM_FilteredInfoLine);

void BM_PassingLineNoHandler(benchmark::State& state) {
  vantorel::Logger::setMinimumLevel(vantorel::Logger::Level::info);
  vantorel::Logger logger;
  const std::string path = "/Volumes/Footage/A001_C002.mov";
  for (auto _ : state) {
    logger.info([&] { return "[Scanner] visiting " + path + " (" + std::to_string(42) + ")"; });
  }
}
BENCHMARK(BM_PassingLineNoHandler);

}  // namespace

BENCHMARK_MAIN();
