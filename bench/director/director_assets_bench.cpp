// What a director tool call pays for its clip list over a 10,000-clip catalog: the session's
// cached list with the on-this-machine filter (half the clip files exist, a tenth of the rest
// have a proxy) beside a bare allAssetsForSearch, which the cache saves while the application's
// clip count holds. Paired medians of the runs, then the ratio cached / bare.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/director/director_asset_cache.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"

namespace {

using vantorel::Uuid;
using vantorel::app::DirectorAssetCache;
using vantorel::catalogkit::CatalogStore;
using vantorel::catalogkit::VideoAsset;
namespace fs = std::filesystem;

// The fill loop stores this many clips and the cached benchmark gives the cache the same count, so
// both uses have to follow one constant.
constexpr int kClips = 10000;

// Owns a temporary folder with the catalog file and the stub clips; its paths are valid only while
// the object lives.
struct Catalog {
  Catalog() {
    std::string pattern = (fs::temp_directory_path() / "director-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, hence the mutable string; the folder name is
    // read from it only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    file = folder / "catalog.sqlite3";
    CatalogStore store(file, std::make_shared<vantorel::Logger>());
    // Each upsert is its own transaction; the fill need not reach the disk.
    store.database()->exec("PRAGMA synchronous = OFF;");
    for (int i = 0; i < kClips; ++i) {
      const fs::path clip = folder / ("clip" + std::to_string(i) + ".mov");
      // Even numbers get a one-byte file; odd ones are catalogued with a path where nothing
      // exists.
      if (i % 2 == 0) std::ofstream(clip) << "x";
      VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
      insights.summary = "Clip " + std::to_string(i) + " of waves, boards and a harbour at dusk";
      insights.tags = {"surf", "beach", "dusk"};
      insights.embedding = std::vector<float>(256, 0.01f * static_cast<float>(i % 97));
      insights.previewImagePaths = {"p/" + std::to_string(i) + "_0.jpg", "p/" + std::to_string(i) + "_1.jpg"};
      VideoAsset::MediaMetadata metadata;
      metadata.duration = 30.0 + i % 200;
      VideoAsset asset(Uuid::random(), vantorel::catalogkit::fileUrlFromPath(clip.string()), clip.filename().string(),
                       std::nullopt, metadata, insights, VideoAsset::Category::bRoll,
                       std::chrono::time_point_cast<vantorel::TimePoint::duration>(std::chrono::system_clock::now()));
      // The remainder 1 occurs only for odd i (1, 21, 41), so proxies go to clips without a file:
      // 500 of those 5,000.
      if (i % 20 == 1) proxies.insert(asset.id());
      store.upsert(asset);
    }
  }
  ~Catalog() { fs::remove_all(folder); }
  fs::path folder, file;
  std::set<Uuid> proxies;
};

// Built on the first call and shared by both benchmarks; main makes that call early to keep the
// fill out of the measured runs.
Catalog& catalog() {
  static Catalog c;
  return c;
}

std::vector<double> gBare, gCached;

// Takes a copy because sorting reorders it. An even count gives the upper middle value: 1, 2, 3, 4
// gives 3. No samples give 0, as when a command-line filter leaves a benchmark out.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_BareAllAssetsForSearch(benchmark::State& state) {
  CatalogStore store(catalog().file, std::make_shared<vantorel::Logger>());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto clips = store.allAssetsForSearch();
    benchmark::DoNotOptimize(clips.data());
    // The clock is read while the list is still alive, so this sample leaves out freeing it.
    gBare.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_CachedSearchAssetsWithFilter(benchmark::State& state) {
  DirectorAssetCache cache(catalog().file, {}, std::make_shared<vantorel::Logger>());
  // Set once before the loop, so no change of count makes the cache read again between iterations.
  cache.setLightweightCount(kClips);
  cache.setProxyClipIDs(catalog().proxies);
  std::size_t available = cache.searchAssets().size();  // the one read, outside the timing
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto clips = cache.searchAssets();
    benchmark::DoNotOptimize(clips.data());
    available = clips.size();
    gCached.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["available"] = static_cast<double>(available);
}

BENCHMARK(BM_BareAllAssetsForSearch)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_CachedSearchAssetsWithFilter)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  catalog();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("median bare allAssetsForSearch: %.2f ms\n", median(gBare) * 1e3);
  std::printf("median cached searchAssets with the filter: %.2f ms\n", median(gCached) * 1e3);
  // The floor avoids a division by zero when the bare benchmark did not run; the printed ratio
  // then compares nothing.
  std::printf("ratio cached / bare: %.3f\n", median(gCached) / std::max(median(gBare), 1e-12));
  return 0;
}
