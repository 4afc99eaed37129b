// The proxy hash: ICloudFileBackend::sha256Hex (1 MiB reads into OpenSSL's SHA-256) of a 2 GB
// file beside the distribution's sha256sum on the same file in the same run. The file is
// written once (pseudo-random bytes) in a private folder on the temporary folder's disk and
// removed at the end; the first run of each side reads it warm from the page cache like the
// rest. Before timing, our digest is checked against sha256sum's; the run stops when they
// differ. Throughput of both and the wall-time ratio ours / sha256sum are printed last.
// VANTOREL_CLOUDDRIVE_BENCH_MB changes the size (MiB).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/sync/icloud_file_backend.h"
#include "bench/support/bench_support.h"
#include "platform/foundation/user_folders.h"

namespace {

namespace fs = std::filesystem;
using vantorel::app::ICloudFileBackend;

fs::path gFile;
std::uint64_t gBytes = 0;

std::string sha256sumDigest(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char digest[65] = {};
  const std::size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

void ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ICloudFileBackend::sha256Hex(gFile));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gBytes));
}

void sha256sum(benchmark::State& state) {
  for (auto _ : state) {
    if (vantorel::bench::runQuiet({"sha256sum", gFile.string()}) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gBytes));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of the repetitions (the other aggregates are spreads, not times).
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio() const {
    const auto o = times_.find("ours");
    const auto s = times_.find("sha256sum");
    if (o == times_.end() || s == times_.end() || s->second <= 0) return;
    std::printf("\nwall-time ratio, sha256Hex / sha256sum over %.0f MiB (lower is better for ours): %.3f\n",
                static_cast<double>(gBytes) / (1 << 20), o->second / s->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::uint64_t mib = 2048;
  if (const char* s = std::getenv("VANTOREL_CLOUDDRIVE_BENCH_MB")) mib = std::max<std::uint64_t>(1, std::strtoull(s, nullptr, 10));
  gBytes = mib << 20;
  const fs::path folder = vantorel::freshPrivateFolder("clouddrive-bench", vantorel::temporaryFolder());
  gFile = folder / "proxy.mov";
  {
    std::ofstream out(gFile, std::ios::binary);
    std::mt19937_64 random(52);
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    for (std::uint64_t written = 0; written < gBytes; written += 1 << 20) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write the %llu MiB file in %s\n", static_cast<unsigned long long>(mib),
                   folder.c_str());
      fs::remove_all(folder);
      return 1;
    }
  }
  const std::string expected = sha256sumDigest(gFile);
  const std::string got = ICloudFileBackend::sha256Hex(gFile);
  if (expected.size() != 64 || got != expected) {
    std::fprintf(stderr, "digests differ: ours %s, sha256sum %s\n", got.c_str(), expected.c_str());
    fs::remove_all(folder);
    return 1;
  }
  benchmark::RegisterBenchmark("ours", ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
  benchmark::RegisterBenchmark("sha256sum", sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  fs::remove_all(folder);
  return 0;
}
