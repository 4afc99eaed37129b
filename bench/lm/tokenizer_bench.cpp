// Encode throughput of our tokenizer beside the reference `tokenizers` package (Rust, called from
// Python one document per call, single-threaded) on the same tokenizer.json and documents. The
// figure is the ratio printed last: our bytes per second over the reference's.
#include "platform/lm/tokenizer/tokenizer.h"

#include <benchmark/benchmark.h>

#include "bench/support/bench_support.h"
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantorel::lm::Tokenizer;

// Builds 256 documents in memory, writes them to a temporary JSON file and, for each tokenizer
// family, times the reference on that file before registering our encode beside the reference's
// recorded times. Nothing of ours is timed until both families are registered, so the two sides do
// not compete for cores. The reporter's medians, keyed by the prefixes Ours/ and Reference/, give
// the ratios.
constexpr int kPasses = 7;

const fs::path kSource = VANTOREL_SOURCE_DIR;

// Documents of about 4 KB built from the multilingual test corpus, each a different rotation so
// that they are not all the same text.
std::vector<std::string> documents() {
  std::ifstream in(kSource / "tests/platform/lm/data/tokenizer_corpus.json");
  const auto lines = nlohmann::json::parse(in).get<std::vector<std::string>>();
  std::vector<std::string> docs;
  for (std::size_t d = 0; d < 256; ++d) {
    std::string doc;
    for (std::size_t k = 0; doc.size() < 4096; ++k) {
      doc += lines[(d + k * 7) % lines.size()];
      doc += k % 3 == 0 ? "\n" : " ";
    }
    docs.push_back(std::move(doc));
  }
  return docs;
}

std::size_t totalBytes(const std::vector<std::string>& docs) {
  std::size_t n = 0;
  for (const auto& d : docs) n += d.size();
  return n;
}

std::vector<double> peerTimes(const fs::path& tokenizerJson, const fs::path& docsJson) {
  return vantorel::bench::peerTimes(kSource / "bench/lm/tokenizers_peer.py",
                                    {tokenizerJson.string(), docsJson.string(), std::to_string(kPasses)},
                                    fs::temp_directory_path() / "vantorel-tokenizer-bench-peer.json");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto docs = documents();
  const fs::path docsJson = fs::temp_directory_path() / "vantorel-tokenizer-bench-docs.json";
  {
    // The inner scope closes the stream, so the file is complete on disk before the reference
    // opens it.
    std::ofstream out(docsJson);
    out << nlohmann::json(docs).dump();
  }
  const std::size_t bytes = totalBytes(docs);
  const std::vector<std::string> families = {"qwen3_style", "gemma_style"};
  std::map<std::string, std::vector<double>> peer;
  for (const auto& family : families) {
    const fs::path folder = kSource / "tests/platform/lm/data" / family;
    const auto tokenizer = Tokenizer::load(folder);
    peer[family] = peerTimes(folder / "tokenizer.json", docsJson);
    // The tokenizer is captured by value because it is local to this turn of the loop, while the
    // body runs later, in RunSpecifiedBenchmarks. The documents outlive that call, so a reference
    // is enough.
    benchmark::RegisterBenchmark(("Ours/" + family).c_str(), [tokenizer, &docs, bytes](benchmark::State& state) {
      for (const auto& d : docs) benchmark::DoNotOptimize(tokenizer->encode(d, Tokenizer::SpecialTokens::Omit));  // warm-up
      for (auto _ : state) {
        for (const auto& d : docs) benchmark::DoNotOptimize(tokenizer->encode(d, Tokenizer::SpecialTokens::Omit));
      }
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
    const auto times = peer[family];
    // The same byte count per pass as ours, so the two throughput columns compare directly.
    vantorel::bench::registerPeerPasses("Reference/" + family, times, kPasses, [bytes](benchmark::State& state) {
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    });
  }
  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::remove(docsJson);
  std::printf("\n%zu documents, %zu bytes per pass\n", docs.size(), bytes);
  for (const auto& family : families) {
    const double ours = reporter.medians["Ours/" + family];
    const double reference = reporter.medians["Reference/" + family];
    // A name left out by a benchmark filter reads as 0 from the map and prints no ratio. Both
    // sides encode the same bytes, so time over time equals throughput over throughput: 100 ms
    // against our 40 ms prints 2.50.
    if (ours > 0 && reference > 0) {
      std::printf("encode throughput ratio ours / tokenizers (%s): %.2f\n", family.c_str(), reference / ours);
    }
  }
  benchmark::Shutdown();
  return 0;
}
