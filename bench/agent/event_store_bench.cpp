// What a streamed answer costs the agent loop per token: appendPartial latency on the catalog
// event store (flush interval 0.25 s, high-water mark 32) while its ticks write to SQLite, with
// one partial every 20 ms as a 50 tokens-per-second stream sends them. Median and 99th
// percentile are printed beside the 20 ms interval; their ratio to it is printed last.
#include "catalogkit/agentstore/agent_event_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

using namespace vantorel;
using namespace vantorel::agent;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTokens = 150;  // 3 s of stream
constexpr auto kInterval = std::chrono::milliseconds(20);

std::vector<double> latenciesMicros;
std::filesystem::path folder;

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void BM_StreamedAnswer(benchmark::State& state) {
  for (auto _ : state) {
    const auto file = folder / ("catalog-" + std::to_string(latenciesMicros.size()) + ".sqlite3");
    catalogkit::AgentEventStore store(file, 0.25, 32, std::make_shared<Logger>());
    const AgentThreadID thread{"bench"};
    const Uuid id = Uuid::random();
    std::string text;
    auto next = Clock::now();
    double total = 0;
    for (int i = 0; i < kTokens; ++i) {
      text += " token" + std::to_string(i);
      const AgentEvent partial(AgentEvent::AssistantText{text}, id, std::chrono::system_clock::now());
      const auto start = Clock::now();
      store.appendPartial(partial, thread);
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      latenciesMicros.push_back(us);
      total += us;
      next += kInterval;
      std::this_thread::sleep_until(next);
    }
    store.append(AgentEvent(AgentEvent::AssistantText{text}, id, std::chrono::system_clock::now()), thread);
    state.SetIterationTime(total / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  folder = std::filesystem::temp_directory_path() / ("vantorel-event-store-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  benchmark::RegisterBenchmark("AgentEventStore/appendPartial_50_tok_s", BM_StreamedAnswer)
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double median = percentile(latenciesMicros, 0.5), p99 = percentile(latenciesMicros, 0.99);
  const double interval = std::chrono::duration<double, std::micro>(kInterval).count();
  std::printf("\nappendPartial over %zu calls: median %.1f us, p99 %.1f us, stream interval %.0f us\n",
              latenciesMicros.size(), median, p99, interval);
  std::printf("ratio p99 / interval %.4f\n", p99 / interval);
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
