// Document embeddings per second through the description service's generateDocumentEmbedding
// (inference gate, tokenizer, the checkpoint's last-token pooling, normalisation) on a small
// generated Qwen3 embedding checkpoint (hidden 256, 4 layers, float32), beside the Python
// mlx-lm package pooling the same token ids on the same checkpoint in the same run. The figure
// is the ratio ours / mlx-lm, printed last with the load average.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bench/support/bench_support.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/models/model_hub.h"
#include "embedding/tiny_embedding.h"
#include "platform/hub/hub_cache.h"
#include "platform/hub/repo_id.h"
#include "platform/lm/embedding/embedding_model.h"
#include "platform/lm/tokenizer/tokenizer.h"

using namespace vantorel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRepetitions = 3;
constexpr const char* kRepo = "bench/tiny-embedder";
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

std::vector<std::string> texts() {
  const std::vector<std::string> pieces{
      "A red car drives along the coast road at dusk while waves break on the rocks below.",
      "Two people talk to the camera in a bright kitchen; one holds a cup of coffee.",
      "Aerial view of a harbour at dawn with fishing boats leaving one after another.",
      "A crew adjusts a light stand and a camera rig on a small film set."};
  std::vector<std::string> out;
  for (int i = 0; i < 16; ++i) out.push_back(pieces[i % pieces.size()] + " Take " + std::to_string(i) + ".");
  return out;
}

lm::testing::TempFolder* folder = nullptr;
std::unique_ptr<catalogkit::MLXDescriptionService> service;

double onePass() {
  const auto all = texts();
  const auto start = Clock::now();
  std::size_t dims = 0;
  for (const auto& text : all) dims += service->generateDocumentEmbedding(text).size();
  benchmark::DoNotOptimize(dims);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(onePass());
  state.counters["texts_per_s"] = benchmark::Counter(16, benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<double> peer;
std::size_t nextPeer = 0;  // across repetitions: each one replays the peer's next pass

void BM_MlxLm(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(peer.at(nextPeer++ % peer.size()));
  state.counters["texts_per_s"] = benchmark::Counter(16, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  folder = new lm::testing::TempFolder();
  // The checkpoint straight into a hub cache, so that the service finds it without a download.
  const fs::path cacheRoot = folder->path() / "hub";
  const hub::HubCache cache(cacheRoot);
  const hub::RepoId repo = *hub::RepoId::parse(kRepo);
  const fs::path snapshot = cache.snapshotFolder(repo, kCommit);
  lm::testing::TinyModelOptions o;
  o.hiddenSize = 256;
  o.layers = 4;
  lm::testing::writeTinyEmbeddingModel(snapshot, o);
  cache.writeRef(repo, "main", kCommit);

  auto c = catalogkit::MLXDescriptionService::Configuration::searchPreset();
  c.embeddingModelIdentifier = kRepo;
  c.embeddingDocumentPrefix = "";
  c.embeddingNormalize = true;
  c.embeddingApplyLayerNorm = false;
  catalogkit::MLXDescriptionService::Environment e;
  e.makeDownloader = [cacheRoot] { return catalogkit::ModelHub::makeHubClientFor(cacheRoot, "http://127.0.0.1:9"); };
  service = std::make_unique<catalogkit::MLXDescriptionService>(c, std::make_shared<Logger>(), nullptr, e);
  onePass();  // warm-up, and the one load

  // The peer gets the token ids our tokenizer gives, so both pool the same rows.
  const auto tokenizer = lm::EmbeddingModel::load(snapshot)->tokenizer();
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& text : texts()) rows.push_back(tokenizer->encode(text, lm::Tokenizer::SpecialTokens::Add));
  std::ofstream(folder->path() / "rows.json") << rows.dump();

  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RegisterBenchmark("Ours/document embeddings 4x256", BM_Ours)
      ->Iterations(1)
      ->Repetitions(kRepetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  peer = bench::peerTimes(std::filesystem::path(VANTOREL_SOURCE_DIR) / "bench/models/embedding_peer.py",
                          {snapshot.string(), (folder->path() / "rows.json").string(), std::to_string(kRepetitions)},
                          folder->path() / "peer.json");
  benchmark::ClearRegisteredBenchmarks();
  benchmark::RegisterBenchmark("MlxLm/document embeddings 4x256", BM_MlxLm)
      ->Iterations(1)
      ->Repetitions(kRepetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const double ours = reporter.medians.at("Ours/document embeddings 4x256");
  const double theirs = reporter.medians.at("MlxLm/document embeddings 4x256");
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("texts per second: ours %.1f, mlx-lm %.1f\n", 16 / (ours / 1e3), 16 / (theirs / 1e3));
  std::printf("ratio ours / mlx-lm (texts per second): %.3f\n", theirs / ours);
  service.reset();
  delete folder;
  return 0;
}
