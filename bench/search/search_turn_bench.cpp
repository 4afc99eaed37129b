// One search turn without reranker or answer writer over a synthetic catalog of 3,000 clips and
// 30,000 stored scenes (about 100 hours of footage), with vectors of 1,024 and of 2,560 floats,
// a stub embedder that returns a fixed vector and a scripted extraction (model time left out).
// Beside it: the turn's vector scans alone (the clip cosines and the scene candidates), and
// numpy's brute-force float32 cosine over the same 33,000 vectors on one BLAS thread, as the
// floor. Prints ms per query (median), the share spent in vector scans and the load average.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "catalogkit/models/resource_governor.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "platform/lm/vision/user_input.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel::catalogkit;

constexpr std::size_t kClips = 3'000;
constexpr std::size_t kScenesPerClip = 10;
constexpr int kPasses = 9;
const fs::path kSource = VANTOREL_SOURCE_DIR;

class FixedEmbedder final : public QueryEmbedding {
 public:
  explicit FixedEmbedder(std::vector<float> v) : vector_(std::move(v)) {}
  std::vector<float> embed(const std::string&, std::stop_token) override { return vector_; }

 private:
  std::vector<float> vector_;
};

struct Catalog {
  std::vector<VideoAsset> clips;
  std::vector<CatalogStore::VideoSection> sections;
  std::vector<float> query;
  std::vector<float> allVectors;  // clips then scenes, row-major, for the peer
};

// Clip vectors at random; each scene near its clip's vector; the query is one clip's vector, so
// that one clip and its scenes stand out as in a real search.
Catalog makeCatalog(std::size_t dimension) {
  std::mt19937 rng(20261216u + static_cast<unsigned>(dimension));
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const auto randomVector = [&] {
    std::vector<float> v(dimension);
    for (float& x : v) x = normal(rng);
    return v;
  };
  static const char* kWords[] = {"beach", "sunset", "waves", "city", "night", "rain", "forest", "drone", "market",
                                 "harbour", "boats", "kitchen", "chef", "crowd", "concert", "snow", "bridge"};
  Catalog c;
  c.clips.reserve(kClips);
  for (std::size_t i = 0; i < kClips; ++i) {
    VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
    for (int w = 0; w < 30; ++w) insights.summary += std::string(w ? " " : "") + kWords[(i * 7 + w * 3) % std::size(kWords)];
    for (int t = 0; t < 5; ++t) insights.tags.emplace_back(kWords[(i + t) % std::size(kWords)]);
    insights.embedding = randomVector();
    VideoAsset::MediaMetadata metadata;
    metadata.duration = 120;
    c.clips.emplace_back(vantorel::Uuid::random(), "file:///footage/clip_" + std::to_string(i) + ".mov",
                         "clip_" + std::to_string(i) + ".mov", std::nullopt, metadata, insights,
                         VideoAsset::Category::bRoll, vantorel::TimePoint{});
    c.allVectors.insert(c.allVectors.end(), c.clips.back().insights.embedding.begin(),
                        c.clips.back().insights.embedding.end());
  }
  c.sections.reserve(kClips * kScenesPerClip);
  for (const auto& clip : c.clips) {
    for (std::size_t s = 0; s < kScenesPerClip; ++s) {
      CatalogStore::VideoSection section;
      section.id = vantorel::Uuid::random().toString();
      section.videoId = clip.id();
      section.start = static_cast<double>(s) * 12;
      section.end = section.start + 12;
      section.title = "Scene " + std::to_string(s);
      section.description = clip.insights.summary.substr(0, 60);
      section.embedding = randomVector();
      for (std::size_t k = 0; k < dimension; ++k) {
        section.embedding[k] = 0.8f * clip.insights.embedding[k] + 0.6f * section.embedding[k];
      }
      c.allVectors.insert(c.allVectors.end(), section.embedding.begin(), section.embedding.end());
      c.sections.push_back(std::move(section));
    }
  }
  c.query = c.clips[17].insights.embedding;
  return c;
}

void writeFloats(const fs::path& file, const std::vector<float>& values) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::unique_ptr<HybridSearchService> makeService(const std::vector<float>& query, MLXResourceGovernor& governor) {
  auto configuration = HybridSearchService::Configuration::application();
  configuration.enableLLMResponder = false;
  HybridSearchService::Environment environment;
  environment.governor = &governor;
  environment.extractorGeneration = [](const vantorel::lm::UserInput&, const vantorel::lm::GenerateParameters&,
                                       std::stop_token) {
    return std::string(R"({"query":"sunset waves on the beach","intent":"retrieve","negative_terms":[]})");
  };
  return std::make_unique<HybridSearchService>(HybridSearchService::Configuration::clamped(configuration),
                                               std::make_shared<FixedEmbedder>(query), nullptr,
                                               std::make_shared<vantorel::Logger>(), environment);
}

// A turn that fell back (no embedding) or found nothing would time the wrong work: the query is
// clip 17's vector, so the turn must rank clip 17 first and return its scenes among the sections.
void requireRealTurn(const HybridSearchService& service, const Catalog& catalog) {
  const HybridSearchResponse response =
      service.search("sunset waves on the beach", catalog.clips, catalog.sections, {}, {}, {},
                     HybridSearchService::TurnMode::byIntent, nullptr, nullptr);
  const auto& target = catalog.clips[17];
  const bool sceneOfTarget = std::any_of(response.sectionResults.begin(), response.sectionResults.end(),
                                         [&](const SectionSearchResult& s) { return s.asset().id() == target.id(); });
  std::fprintf(stderr, "turn check: %zu clips, %zu sections, embedding %s, first is clip 17: %s, its scene among the sections: %s\n",
               response.assets.size(), response.sectionResults.size(), response.usedEmbedding ? "yes" : "no",
               !response.assets.empty() && response.assets.front().id() == target.id() ? "yes" : "no",
               sceneOfTarget ? "yes" : "no");
  if (!response.usedEmbedding || response.assets.empty() || response.assets.front().id() != target.id() ||
      !sceneOfTarget) {
    throw std::runtime_error("the benchmark's turn did not find the query's clip and its scenes");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vantorel::Logger::setMinimumLevel(vantorel::Logger::Level::silent);
  MLXResourceGovernor governor(MLXResourceGovernor::Policy{}, [](std::int64_t) {}, [] {});

  std::string pattern = (fs::temp_directory_path() / "vantorel-turn-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;

  const std::vector<std::size_t> dimensions = {1024, 2560};
  std::vector<std::shared_ptr<Catalog>> catalogs;
  for (const std::size_t d : dimensions) {
    auto catalog = std::make_shared<Catalog>(makeCatalog(d));
    catalogs.push_back(catalog);
    const std::size_t rows = kClips * (1 + kScenesPerClip);
    const fs::path matrixFile = folder / "matrix.f32", queryFile = folder / "query.f32";
    writeFloats(matrixFile, catalog->allVectors);
    writeFloats(queryFile, catalog->query);
    vantorel::bench::registerPeerPasses(
        "numpy_cosine_1core/" + std::to_string(d),
        vantorel::bench::peerTimes(kSource / "bench/search/cosine_peer.py",
                                   {matrixFile.string(), queryFile.string(), std::to_string(rows), std::to_string(d),
                                    "1", std::to_string(kPasses), "full"},
                                   folder / "peer.json"),
        kPasses);
    fs::remove(matrixFile);
    fs::remove(queryFile);
    catalog->allVectors = {};

    std::shared_ptr<HybridSearchService> service = makeService(catalog->query, governor);
    requireRealTurn(*service, *catalog);
    benchmark::RegisterBenchmark(("turn/" + std::to_string(d)).c_str(), [catalog, service](benchmark::State& state) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(service->search("sunset waves on the beach", catalog->clips, catalog->sections, {}, {},
                                                 {}, HybridSearchService::TurnMode::byIntent, nullptr, nullptr));
      }
    })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(("vector_scans/" + std::to_string(d)).c_str(), [catalog, service](benchmark::State& state) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(service->cosineScores(catalog->query, catalog->clips));
        benchmark::DoNotOptimize(HybridSearchService::sectionCandidates(service->configuration(), catalog->query,
                                                                        "sunset waves on the beach", catalog->clips,
                                                                        catalog->sections, 20));
      }
    })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
  }
  fs::remove_all(folder);

  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("\n%zu clips, %zu scenes; load average %s\n", kClips, kClips * kScenesPerClip, load.c_str());
  for (const std::size_t d : dimensions) {
    const std::string s = "/" + std::to_string(d);
    const double turn = reporter.medians["turn" + s];
    const double scans = reporter.medians["vector_scans" + s];
    const double numpy = reporter.medians["numpy_cosine_1core" + s];
    std::printf("dimension %zu: %.2f ms per query (median), vector scans %.2f ms (%.0f%% of the turn), "
                "numpy brute-force cosine over the same %zu vectors %.2f ms; turn / numpy %.2f\n",
                d, turn, scans, 100 * scans / turn, kClips * (1 + kScenesPerClip), numpy, turn / numpy);
  }
  benchmark::Shutdown();
  return 0;
}
