// search_footage over a 10,000-clip library with 1,024-float on-device embeddings, beside
// HybridScoring::rank alone on the same clips, query and query vector, in one run. The tool adds
// the clip list, the duplicate stems, the text lines and the payload; its median over the
// ranking's median is printed last and should stay under 1.2.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "catalogkit/agenttools/search_footage_tool.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "platform/foundation/dates.h"

namespace {

using namespace vantorel;
using namespace vantorel::catalogkit;

constexpr std::size_t kClips = 10000;
constexpr std::size_t kDimension = 1024;
constexpr int kPasses = 9;
const char* const kQuery = "sunset waves on the beach";

std::vector<float> randomVector(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> v(kDimension);
  for (float& x : v) x = normal(rng);
  return v;
}

std::vector<VideoAsset> makeClips(std::mt19937& rng) {
  const std::vector<std::string> words = {"sunset", "waves",  "beach", "city",   "street", "night", "crowd",
                                          "drone",  "forest", "river", "market", "harbour", "surfer", "bike"};
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::vector<VideoAsset> clips;
  clips.reserve(kClips);
  for (std::size_t i = 0; i < kClips; ++i) {
    VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
    for (int w = 0; w < 24; ++w) insights.summary += words[pick(rng)] + (w % 6 == 5 ? ". " : " ");
    insights.tags = {words[pick(rng)], words[pick(rng)], words[pick(rng)]};
    insights.embedding = randomVector(rng);
    VideoAsset::MediaMetadata metadata;
    metadata.duration = 5.0 + static_cast<double>(i % 300);
    // Every fiftieth stem repeats, so some lines carry the "#" form.
    const std::string path = "/footage/day" + std::to_string(i % 40) + "/C" + std::to_string(i % 50 == 0 ? 1 : i) +
                             ".MP4";
    clips.emplace_back(Uuid::random(), fileUrlFromPath(path), path, std::nullopt, metadata, insights,
                       VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
  }
  return clips;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::mt19937 rng(20261216);
  auto clips = std::make_shared<const std::vector<VideoAsset>>(makeClips(rng));
  const auto queryVector = std::make_shared<const std::vector<float>>(randomVector(rng));

  // The provider hands out the library as the host does, a copy of its current list.
  auto services = std::make_shared<CatalogToolServices>(
      nullptr, [clips] { return *clips; },
      [queryVector](const std::string&, std::stop_token) { return *queryVector; }, 0.15, 0.65);
  const SearchFootageTool tool{services};
  const SearchFootageTool::Params params{kQuery, std::nullopt, std::nullopt};

  benchmark::RegisterBenchmark("search_footage", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tool.run(params, agent::ToolContext{}, {}));
  })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("hybrid_rank", [&](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          HybridScoring::rank(kQuery, *queryVector, HybridScoring::QuerySpace::local, *clips, 0.15, 0.65));
    }
  })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);

  // Warm-up: page in the clips and the scoring's shared tables once.
  benchmark::DoNotOptimize(
      HybridScoring::rank(kQuery, *queryVector, HybridScoring::QuerySpace::local, *clips, 0.15, 0.65));

  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  const double toolMs = reporter.medians["search_footage"];
  const double rankMs = reporter.medians["hybrid_rank"];
  std::printf("\n%zu clips, %zu-float embeddings; load average %s\n", kClips, kDimension, load.c_str());
  std::printf("search_footage %.2f ms, HybridScoring::rank %.2f ms (medians); tool / rank %.3f (target < 1.2)\n",
              toolMs, rankMs, toolMs / rankMs);
  benchmark::Shutdown();
  return 0;
}
