// A library of 100 hours at its real size: 10,000 clips of 12 to 60 seconds and 30,000 scenes,
// every one with a 1,024-float vector, written through the catalog store into a real catalog
// file (summaries of three sentences, eight tags, scene titles and descriptions of a sentence or
// two). On it:
// - one search turn without reranker or answer writer (keyword scores, clip cosines, fusion,
//   scene sections; a stub embedder and a scripted extraction leave the models out), and one call
//   of the director's search_footage tool, its clips from the director host's DirectorAssetCache
//   over the catalog file as the application hands them out (nine clip files in ten exist, a
//   tenth of the missing ones have a proxy, the files looked at as a turn starts), each over a
//   set of queries: median and p95, with the calling thread's processor time beside them (Google
//   Benchmark's CPU column), since on a loaded machine the wall time is mostly waiting for the
//   pool's threads; the cache's answer to one call is timed on its own too;
// - the keyword index's first call over the library (every clip prepared), by one caller and by
//   four at once as the scouting tool's angles call it, and a call that lets the library go
//   after the index has served only a part of it for a while;
// - the catalog read those searches start from (allAssetsForSearch and allSections);
// - the catalog's bytes per hour of footage, by table and column.
// The program keeps to at most 8 cores (the first 8 it may run on). Prints the load average.
// Options (before Google Benchmark's own): --rounds=N passes over the queries (default 5);
// --catalog=FILE keeps the generated catalog in FILE, or uses FILE when it exists (the same
// library: the generator is seeded), to time the searches again without writing it anew; its
// clip files are then kept in FILE.footage beside it.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/scale/scale_catalog.h"
#include "app/director/director_asset_cache.h"
#include "bench/support/bench_support.h"
#include "catalogkit/agenttools/search_footage_tool.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/models/resource_governor.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/keyword_index.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/dates.h"
#include "platform/lm/vision/user_input.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::catalogkit;
using Clock = std::chrono::steady_clock;
using namespace vantorel::bench::scale;

constexpr std::size_t kCores = 8;

// The queries a creator types, each with the vector the stub embedder gives it: a clip's vector
// with noise, so that the vector side finds a clip and its scenes as a real embedder would.
const char* const kQueries[] = {
    "sunset waves on the beach",     "drone over the city at night", "woman walking dogs",
    "chef cooking in a kitchen",     "children playing in the park", "boats in the harbour at dawn",
    "cyclist on a forest trail",     "crowd at a concert stage",     "rain on the street under neon lights",
    "surfer riding waves",           "market vendors and stalls",    "quiet lake in the snow",
    "fisherman on the pier",         "hiker climbing a mountain",    "skater in the square",
    "fireworks over the river"};

class StubEmbedder final : public QueryEmbedding {
 public:
  explicit StubEmbedder(const std::vector<float>* current) : current_(current) {}
  std::vector<float> embed(const std::string&, std::stop_token) override { return *current_; }

 private:
  const std::vector<float>* current_;
};

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const double at = p * static_cast<double>(samples.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(samples.size() - 1, lo + 1);
  return samples[lo] + (samples[hi] - samples[lo]) * (at - static_cast<double>(lo));
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t keepToCores(std::size_t cores) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  std::size_t count = 0;
  for (int c = 0; c < CPU_SETSIZE && count < cores; ++c) {
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &kept);
      ++count;
    }
  }
  sched_setaffinity(0, sizeof kept, &kept);
  return count;
}

// Bytes of each stored column, summed over its table, through a connection of our own.
void printSizes(const fs::path& file, double hours) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open the catalog for its sizes");
  }
  const auto total = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    double out = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      out = sqlite3_column_double(s, 0);
    }
    sqlite3_finalize(s);
    return out;
  };
  std::vector<std::string> tables;
  {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table';", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
  }
  std::printf("\nstored bytes by column (MB, and MB per hour of footage):\n");
  for (const std::string& table : tables) {
    const double rows = total("SELECT count(*) FROM \"" + table + "\";");
    if (rows == 0) continue;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, ("SELECT name FROM pragma_table_info('" + table + "');").c_str(), -1, &s, nullptr);
    std::vector<std::string> columns;
    while (sqlite3_step(s) == SQLITE_ROW) columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    for (const std::string& column : columns) {
      const double bytes = total("SELECT total(length(CAST(\"" + column + "\" AS BLOB))) FROM \"" + table + "\";");
      if (bytes < 100'000) continue;
      std::printf("  %s.%s: %.1f MB, %.3f MB/h (%.0f rows)\n", table.c_str(), column.c_str(), bytes / 1e6,
                  bytes / 1e6 / hours, rows);
    }
  }
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::optional<fs::path> kept;
  for (int i = 1; i < argc; ++i) {
    const bool ours = std::strncmp(argv[i], "--rounds=", 9) == 0 || std::strncmp(argv[i], "--catalog=", 10) == 0;
    if (ours) {
      if (argv[i][2] == 'r') rounds = std::max(1, std::atoi(argv[i] + 9));
      if (argv[i][2] == 'c') kept = fs::absolute(argv[i] + 10);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  benchmark::Initialize(&argc, argv);
  const std::size_t cores = keepToCores(kCores);
  Logger::setMinimumLevel(Logger::Level::silent);

  std::string pattern = (fs::temp_directory_path() / "vantorel-scale-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;
  const fs::path file = kept ? *kept : folder / "catalog.sqlite3";
  const bool reuse = kept && fs::exists(*kept);
  const fs::path footage = kept ? fs::path(kept->string() + ".footage") : folder / "footage";

  // The catalog, one clip per transaction as the pipeline writes it.
  Writer writer(20261228);
  double seconds = 0;
  std::vector<std::vector<float>> queryVectors;
  const auto writeStart = Clock::now();
  {
    std::optional<CatalogStore> store;
    if (!reuse) store.emplace(file);
    for (std::size_t i = 0; i < kClips; ++i) {
      const VideoAsset clip = makeClip(writer, i, footage.string());
      seconds += *clip.metadata.duration;
      if (i % (kClips / std::size(kQueries)) == 7 && queryVectors.size() < std::size(kQueries)) {
        std::vector<float> v = writer.vector();
        for (std::size_t k = 0; k < kDimension; ++k) v[k] = clip.insights.embedding[k] + 0.5f * v[k];
        queryVectors.push_back(std::move(v));
      }
      if (store) store->upsert(clip);
    }
  }
  const double writeMs = msSince(writeStart);
  const double hours = seconds / 3600;

  // What the searches read, as the application reads it before a turn.
  std::vector<double> readMs;
  std::vector<VideoAsset> clips;
  std::vector<CatalogStore::VideoSection> sections;
  {
    CatalogStore store(file);
    for (int pass = 0; pass < 3; ++pass) {
      const auto start = Clock::now();
      clips = store.allAssetsForSearch();
      sections = store.allSections();
      readMs.push_back(msSince(start));
    }
  }
  if (clips.size() != kClips || sections.size() != kClips * kScenesPerClip) {
    throw std::runtime_error("the catalog does not hold the clips and scenes written");
  }

  MLXResourceGovernor governor(MLXResourceGovernor::Policy{}, [](std::int64_t) {}, [] {});
  std::string currentQuery;
  std::vector<float> currentVector;
  auto configuration = HybridSearchService::Configuration::application();
  configuration.enableLLMResponder = false;
  HybridSearchService::Environment environment;
  environment.governor = &governor;
  environment.extractorGeneration = [&currentQuery](const lm::UserInput&, const lm::GenerateParameters&,
                                                    std::stop_token) {
    return nlohmann::json{{"query", currentQuery}, {"intent", "retrieve"}, {"negative_terms", nlohmann::json::array()}}
        .dump();
  };
  const HybridSearchService service(HybridSearchService::Configuration::clamped(configuration),
                                    std::make_shared<StubEmbedder>(&currentVector), nullptr,
                                    std::make_shared<Logger>(), environment);

  // The director's tools read the host's cache of the library: nine clip files in ten are on this
  // machine, and a tenth of the others have a proxy.
  std::set<Uuid> proxies;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const fs::path path = *pathFromFileUrl(clips[i].url);
    if (i % 10 == 3) {
      ++missing;
      fs::remove(path);
      if (i % 100 == 3) proxies.insert(clips[i].id());
      continue;
    }
    fs::create_directories(path.parent_path());
    if (!fs::exists(path)) std::ofstream(path) << "x";
  }
  app::DirectorAssetCache assets(file, {}, std::make_shared<Logger>());
  // As the director's view model does before a turn; the application looks at the files on the
  // pool then, well before the model's first tool call.
  assets.setLightweightCount(static_cast<std::int64_t>(clips.size()));
  assets.setProxyClipIDs(proxies);
  assets.refresh();
  const std::size_t searched = assets.sharedSearchAssets()->size();
  auto services = std::make_shared<CatalogToolServices>(
      nullptr, CatalogToolServices::SharedAssetProvider([&assets] { return assets.sharedSearchAssets(); }),
      [&currentVector](const std::string&, std::stop_token) { return currentVector; }, 0.15, 0.65);
  const SearchFootageTool tool{services};

  // A turn that fell back to keywords alone or found no scene would time the wrong work.
  currentQuery = kQueries[0];
  currentVector = queryVectors[0];
  {
    const HybridSearchResponse response = service.search(currentQuery, clips, sections, {}, {}, {},
                                                         HybridSearchService::TurnMode::byIntent, nullptr, nullptr);
    std::fprintf(stderr, "turn check: %zu clips, %zu sections, embedding %s\n", response.assets.size(),
                 response.sectionResults.size(), response.usedEmbedding ? "yes" : "no");
    if (!response.usedEmbedding || response.assets.empty() || response.sectionResults.empty()) {
      throw std::runtime_error("the benchmark's turn found no clips or scenes by vector");
    }
  }

  std::vector<double> turnMs, toolMs;
  const auto sample = [&](const char* name, std::vector<double>& into, const auto& call) {
    auto next = std::make_shared<std::size_t>(0);
    std::vector<double>* samples = &into;
    benchmark::RegisterBenchmark(name, [&, next, call, samples](benchmark::State& state) {
      for (auto _ : state) {
        const std::size_t q = (*next)++ % std::size(kQueries);
        currentQuery = kQueries[q];
        currentVector = queryVectors[q];
        const auto start = Clock::now();
        call();
        const double ms = msSince(start);
        samples->push_back(ms);
        state.SetIterationTime(ms / 1e3);
      }
    })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
        ->Repetitions(rounds * static_cast<int>(std::size(kQueries)))->ReportAggregatesOnly(true);
  };
  sample("search_turn", turnMs, [&] {
    benchmark::DoNotOptimize(service.search(currentQuery, clips, sections, {}, {}, {},
                                            HybridSearchService::TurnMode::byIntent, nullptr, nullptr));
  });
  sample("search_footage", toolMs, [&] {
    benchmark::DoNotOptimize(
        tool.run(SearchFootageTool::Params{currentQuery, std::nullopt, std::nullopt}, agent::ToolContext{}, {}));
  });
  // Where a search_footage call goes: the host's clip list, the keyword scores, the fused ranking
  // (keyword scores, cosines, order).
  std::vector<double> listMs, keywordMs, rankMs;
  sample("tool_clip_list", listMs, [&] { benchmark::DoNotOptimize(assets.sharedSearchAssets()); });
  sample("keyword_scores", keywordMs,
         [&] { benchmark::DoNotOptimize(HybridScoring::lexicalScores(currentQuery, clips)); });
  sample("fused_ranking", rankMs, [&] {
    benchmark::DoNotOptimize(HybridScoring::rankPositions(currentQuery, currentVector, HybridScoring::QuerySpace::local,
                                                          clips, 0.15, 0.65));
  });
  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The keyword index from nothing, three times each: a first call, four first calls at once, and
  // the call that lets go of the clips 64 calls over a hundred of them have not passed.
  std::vector<double> firstMs, firstFourMs, pruneMs;
  std::size_t pruned = 0;
  for (int pass = 0; pass < 3; ++pass) {
    {
      KeywordIndex index;
      const auto start = Clock::now();
      benchmark::DoNotOptimize(index.scores(kQueries[pass], clips));
      firstMs.push_back(msSince(start));
    }
    {
      KeywordIndex index;
      std::latch ready(5);
      std::vector<std::jthread> angles;
      for (std::size_t k = 0; k < 4; ++k) {
        angles.emplace_back([&, k] {
          ready.arrive_and_wait();
          benchmark::DoNotOptimize(index.scores(kQueries[k], clips));
        });
      }
      ready.arrive_and_wait();
      const auto start = Clock::now();
      angles.clear();
      firstFourMs.push_back(msSince(start));
    }
    {
      KeywordIndex index;
      index.scores(kQueries[0], clips);
      const std::span<const VideoAsset> part(clips.data(), 100);
      for (std::size_t call = 0; call < 1000 && index.preparedClipCount() == clips.size(); ++call) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(index.scores(kQueries[call % std::size(kQueries)], part));
        const double ms = msSince(start);
        if (index.preparedClipCount() < clips.size()) {
          pruneMs.push_back(ms);
          pruned = clips.size() - index.preparedClipCount();
        }
      }
    }
  }

  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  const double fileBytes = static_cast<double>(fs::file_size(file));
  std::printf("\n%zu clips, %zu scenes, %.1f hours of footage, %zu-float vectors; %zu cores; load average %s\n",
              clips.size(), sections.size(), hours, kDimension, cores, load.c_str());
  if (!reuse) std::printf("catalog written in %.1f s (one clip per transaction)\n", writeMs / 1e3);
  std::printf("catalog read for the search (allAssetsForSearch + allSections): %.0f ms (median of 3)\n",
              percentile(readMs, 0.5));
  std::printf("search turn (keyword, vector, fusion, sections; %zu queries x %d): median %.2f ms, p95 %.2f ms "
              "(aim <= 50 / 100); calling thread's processor time %.2f ms (median)\n",
              std::size(kQueries), rounds, percentile(turnMs, 0.5), percentile(turnMs, 0.95),
              reporter.cpuMedians["search_turn"]);
  std::printf("search_footage call over %zu clips (%zu files missing, %zu of them with a proxy): median %.2f ms, "
              "p95 %.2f ms (aim <= 50 / 100); calling thread's processor time %.2f ms (median)\n",
              searched, missing, proxies.size(), percentile(toolMs, 0.5), percentile(toolMs, 0.95),
              reporter.cpuMedians["search_footage"]);
  std::printf("  of which (medians): the host's clip list %.3f ms, keyword scores %.2f ms, fused ranking (keyword "
              "scores, cosines, order) %.2f ms\n",
              percentile(listMs, 0.5), percentile(keywordMs, 0.5), percentile(rankMs, 0.5));
  std::printf("keyword index from nothing (median of 3): first call %.1f ms, four first calls at once %.1f ms; "
              "the call that lets %zu idle clips go %.2f ms\n",
              percentile(firstMs, 0.5), percentile(firstFourMs, 0.5), pruned, percentile(pruneMs, 0.5));
  std::printf("catalog file %.1f MB: %.2f MB per hour of footage (aim <= 1)\n", fileBytes / 1e6,
              fileBytes / 1e6 / hours);
  printSizes(file, hours);
  fs::remove_all(folder);  // a kept catalog and its clip files live elsewhere
  benchmark::Shutdown();
  return 0;
}
