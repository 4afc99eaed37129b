// What reopening a saved conversation costs: rebuildChatMessages of a 2,000-event thread (250
// turns of a question, reasoning, a clip list and a scene list with their calls, an answer and
// the turn's end, over a 500-clip catalog) beside loading those events from the catalog file,
// which the reopening does anyway. Paired medians of the runs, then the ratio rebuild / load.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/director/conversation_rebuild.h"
#include "app/director/director_events.h"
#include "catalogkit/agentstore/agent_event_store.h"

namespace {

using namespace vantorel;
using namespace vantorel::app;
namespace fs = std::filesystem;

constexpr int kClips = 500;
// 250 turns of 8 events make the 2,000 events; the summary in main multiplies by the same 8, so a
// change to the turn's length must be made there too.
constexpr int kTurns = 250;  // 8 events each

struct Thread {
  Thread() {
    std::string pattern = (fs::temp_directory_path() / "director-rebuild-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    file = folder / "catalog.sqlite3";
    { catalogkit::CatalogStore create(file, std::make_shared<Logger>()); }
    for (int i = 0; i < kClips; ++i) clips.push_back(testing::clipNamed("clip" + std::to_string(i) + ".mov"));
    // The catalog store in the block above is already destroyed when this second store opens the
    // same file.
    catalogkit::AgentEventStore store(file, 0.25, 64, std::make_shared<Logger>());
    for (int t = 0; t < kTurns; ++t) {
      const auto& clip = clips[static_cast<std::size_t>(t % kClips)];
      std::vector<catalogkit::VideoAsset> found;
      // Takes five neighbouring clips per turn and wraps at the end of the list: turn 99 finds
      // clips 495 to 499, turn 100 starts again at clip 0.
      for (int k = 0; k < 5; ++k) found.push_back(clips[static_cast<std::size_t>((t * 5 + k) % kClips)]);
      // The order is that of a real turn, with each tool call directly before its result. The a
      // and b prefixes keep the two call ids of a turn apart, and the turn number keeps them apart
      // across turns.
      const std::vector<agent::AgentEvent> turn = {
          testing::user("Find footage for idea " + std::to_string(t)),
          agent::AgentEvent::make(agent::AgentEvent::Reasoning{"Searching the library for the brief"}),
          agent::AgentEvent::make(agent::ToolCallEvent{"a" + std::to_string(t), "search_footage", "{}", false, false, {}}),
          testing::toolResult(testing::clipList(found)),
          agent::AgentEvent::make(agent::ToolCallEvent{"b" + std::to_string(t), "get_scenes", "{}", false, false, {}}),
          testing::toolResult(testing::sceneList(clip, clipStemKey(clip), 5)),
          testing::answer("<think>pick the best</think>Here are five clips and their scenes for idea " + std::to_string(t)),
          testing::turnEnd()};
      for (const auto& e : turn) store.append(e, thread);
    }
    // The benchmarks read through stores of their own, so the appended events must be in the file
    // before this one goes away.
    store.flushNow();
  }
  ~Thread() { fs::remove_all(folder); }
  fs::path folder, file;
  // Initialised before the constructor body runs, so the appends there and the later loads use the
  // same id.
  agent::AgentThreadID thread{Uuid::random().toString()};
  std::vector<catalogkit::VideoAsset> clips;
};

Thread& saved() {
  static Thread t;
  return t;
}

// Filled across all repetitions: 5 iterations times 3 give 15 samples each, and the median is the
// eighth smallest.
std::vector<double> gLoad, gRebuild;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_LoadEvents(benchmark::State& state) {
  // Opening the store stays outside the loop, so a sample holds only the loading of the events.
  catalogkit::AgentEventStore store(saved().file, 0.25, 64, std::make_shared<Logger>());
  std::size_t events = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto loaded = store.loadEvents(saved().thread);
    benchmark::DoNotOptimize(loaded.data());
    events = loaded.size();
    gLoad.push_back(seconds(start));
  }
  state.counters["events"] = static_cast<double>(events);
}

void BM_RebuildChatMessages(benchmark::State& state) {
  catalogkit::AgentEventStore store(saved().file, 0.25, 64, std::make_shared<Logger>());
  // Loaded once before the loop; each iteration rebuilds from the same events and clips, so no
  // file reading enters the rebuild time.
  const auto events = store.loadEvents(saved().thread);
  std::size_t messages = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rebuilt = rebuildChatMessages(events, saved().clips);
    benchmark::DoNotOptimize(rebuilt.data());
    messages = rebuilt.size();
    gRebuild.push_back(seconds(start));
  }
  state.counters["messages"] = static_cast<double>(messages);
}

BENCHMARK(BM_LoadEvents)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_RebuildChatMessages)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Writes the thread to disk before the first benchmark starts; otherwise the first one to run
  // would build it.
  saved();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("median loadEvents of %d events: %.2f ms\n", kTurns * 8, median(gLoad) * 1e3);
  std::printf("median rebuildChatMessages: %.2f ms\n", median(gRebuild) * 1e3);
  // With no load samples the median is 0 and the floor keeps the divisor above zero.
  std::printf("ratio rebuild / load: %.3f\n", median(gRebuild) / std::max(median(gLoad), 1e-12));
  return 0;
}
