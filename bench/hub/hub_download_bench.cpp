// Downloading a 1 GB repository of 4 shards from a loopback hub: our client beside the public
// hub's Python client (huggingface_hub, 8 workers) fetching the same files from the same server
// in the same run, each pass into an empty cache. The figure is the time ratio printed last
// (ours / theirs; below 1 is faster). Ours also checks every shard's SHA-256; theirs does not.
#include <benchmark/benchmark.h>

#include "bench/support/bench_support.h"
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "fake_hub.h"
#include "platform/hub/hub_client.h"

namespace {

namespace fs = std::filesystem;
using vantorel::hub::HubClient;
using vantorel::hub::RepoId;
using vantorel::hub::testing::FakeHub;

constexpr int kPasses = 3;
constexpr std::size_t kShardBytes = 256u << 20;
constexpr const char* kRepo = "bench/one-gigabyte";

std::shared_ptr<const std::string> shard(unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string data(kShardBytes, '\0');
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(data.data() + i, &v, 8);
  }
  return std::make_shared<const std::string>(std::move(data));
}

std::vector<double> peerTimes(const std::string& endpoint, const fs::path& work) {
  return vantorel::bench::peerTimes(fs::path(VANTOREL_SOURCE_DIR) / "bench/hub/hub_peer.py",
                                    {endpoint, kRepo, work.string(), std::to_string(kPasses)},
                                    work / "peer.json");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FakeHub hub;
  std::vector<FakeHub::File> files = {
      {"config.json", std::make_shared<const std::string>(R"({"model_type": "bench"})"), false},
      {"model.safetensors.index.json", std::make_shared<const std::string>(R"({"weight_map": {}})"), false}};
  for (unsigned i = 0; i < 4; ++i) {
    files.push_back({"model-0000" + std::to_string(i + 1) + "-of-00004.safetensors", shard(i + 1), true});
  }
  hub.addRepo(kRepo, "0123456789abcdef0123456789abcdef01234567", files);
  const std::uint64_t bytes = 4 * kShardBytes;

  std::string pattern = (fs::temp_directory_path() / "vantorel-hub-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;

  const std::vector<double> peer = peerTimes(hub.endpoint(), work);

  benchmark::RegisterBenchmark("Ours/download_1GB_4_shards", [&](benchmark::State& state) {
    int pass = 0;
    for (auto _ : state) {
      HubClient::Options options;
      options.endpoint = hub.endpoint();
      options.cacheRoot = work / ("ours-" + std::to_string(pass++));
      HubClient client(options);
      const auto start = std::chrono::steady_clock::now();
      client.downloadSnapshot(*RepoId::parse(kRepo), "main", {"*.safetensors", "*.json"}, nullptr, {});
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      fs::remove_all(options.cacheRoot);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);

  auto next = std::make_shared<std::size_t>(0);
  benchmark::RegisterBenchmark("Peer/huggingface_hub_1GB_4_shards", [&peer, next, bytes](benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(peer[(*next)++ % peer.size()]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);

  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  fs::remove_all(work);
  const double ours = reporter.medians["Ours/download_1GB_4_shards"];
  const double theirs = reporter.medians["Peer/huggingface_hub_1GB_4_shards"];
  if (ours > 0 && theirs > 0) {
    std::printf("\ndownload time ratio ours / huggingface_hub (1 GB, 4 shards, loopback): %.2f\n", ours / theirs);
  }
  benchmark::Shutdown();
  return 0;
}
