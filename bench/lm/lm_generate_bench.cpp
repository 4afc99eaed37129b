// Prompt processing and generation speed of small generated models of both families (2 layers,
// hidden 512, 4-bit and 8-bit affine), beside the Python mlx-lm package decoding the same
// checkpoint in the same run. The figure is the ratio ours / mlx-lm, printed last.
#include "platform/lm/generate.h"
#include "platform/lm/model_factory.h"
#include "tiny_model.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

using namespace vantorel::lm;
using namespace vantorel::lm::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPromptTokens = 256;
constexpr int kGeneratedTokens = 64;
constexpr int kRepetitions = 3;
constexpr int kVocab = 32000;

struct Checkpoint {
  std::unique_ptr<TempFolder> folder;
  std::unique_ptr<LanguageModel> model;
};

// Keyed by family * 100 + bits, plus 1000 for a checkpoint stored in float32 (the others are
// bfloat16, as published).
std::map<int, Checkpoint>& checkpoints() {
  static std::map<int, Checkpoint> all;
  return all;
}

// Per checkpoint: our measured rates, one per repetition.
std::map<int, std::vector<double>> oursPrompt, oursGeneration;

std::string label(int key) {
  return std::string(key % 1000 / 100 == 0 ? "Qwen3" : "Gemma4") + " 2x512 " +
         std::to_string(key % 100) + "-bit" + (key >= 1000 ? " f32" : "");
}

std::vector<int> prompt() {
  std::vector<int> ids;
  for (int i = 0; i < kPromptTokens; ++i) ids.push_back((i * 7919 + 13) % kVocab);
  return ids;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One decoding run timed as the peer times it.
std::pair<double, double> oneRun(LanguageModel& model) {
  GenerateParameters p;
  p.temperature = 0;
  p.maxTokens = kGeneratedTokens;
  p.prefillStepSize = 512;
  const auto start = Clock::now();
  TokenIterator it(model, prompt(), p);
  it.next();
  const auto first = Clock::now();
  int count = 1;
  while (it.next()) ++count;
  const auto end = Clock::now();
  const double promptSeconds = std::chrono::duration<double>(first - start).count();
  const double generationSeconds = std::chrono::duration<double>(end - first).count();
  return {kPromptTokens / promptSeconds, (count - 1) / generationSeconds};
}

nlohmann::json runPeer(const std::filesystem::path& folder) {
  const std::string command = std::string(VANTOREL_TEST_PYTHON) + " " + VANTOREL_SOURCE_DIR +
                              "/bench/lm/mlx_lm_peer.py " + folder.string() + " " +
                              std::to_string(kPromptTokens) + " " +
                              std::to_string(kGeneratedTokens) + " " +
                              std::to_string(kRepetitions);
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 4096> buffer{};
  size_t n;
  while (pipe && (n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
    output.append(buffer.data(), n);
  }
  return nlohmann::json::parse(output, nullptr, false);
}

std::map<int, nlohmann::json> peers;

// Ours, then the peer on the same checkpoint right after, so that both see the same load.
void BM_Decode(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));  // the checkpoint key
  auto& model = *checkpoints().at(bits).model;
  for (auto _ : state) {
    const auto [promptRate, generationRate] = oneRun(model);
    oursPrompt[bits].push_back(promptRate);
    oursGeneration[bits].push_back(generationRate);
    state.SetIterationTime(kPromptTokens / promptRate + (kGeneratedTokens - 1) / generationRate);
  }
  state.counters["prompt_tok_s"] = median(oursPrompt[bits]);
  state.counters["gen_tok_s"] = median(oursGeneration[bits]);
  peers[bits] = runPeer(checkpoints().at(bits).folder->path());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> keys;
  // bfloat16 at 4 and 8 bits, and 4 bits stored in float32: there mlx-lm computes in float32
  // too, which isolates the runtime from the CPU fast path of float32 activations.
  for (Family family : {Family::qwen3, Family::gemma4})
  for (int variant : {4, 8, 1004}) {
    const int bits = variant % 100;
    const int key = (family == Family::qwen3 ? 0 : 100) + variant;
    keys.push_back(key);
    Checkpoint c{std::make_unique<TempFolder>(), nullptr};
    TinyModelOptions o;
    o.family = family;
    o.hiddenSize = 512;
    o.layers = 2;
    o.vocabSize = kVocab;
    o.dtype = variant >= 1000 ? mlx::core::float32 : mlx::core::bfloat16;
    o.quantization = QuantizationSpec{64, bits, "affine"};
    writeTinyModel(c.folder->path(), o);
    c.model = ModelFactory::shared().load(c.folder->path());
    oneRun(*c.model);  // warm-up
    checkpoints().emplace(key, std::move(c));
    benchmark::RegisterBenchmark(("Ours/" + label(key)).c_str(), BM_Decode)
        ->Arg(key)
        ->Iterations(kRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\n%-24s %14s %14s %14s %14s %9s %9s\n", "checkpoint", "ours pp tok/s",
              "mlx-lm pp", "ours tg tok/s", "mlx-lm tg", "pp ratio", "tg ratio");
  for (int bits : keys) {
    const auto& peer = peers[bits];
    if (peer.is_discarded() || peer.is_null()) {
      std::printf("%s: the mlx-lm peer did not run\n", label(bits).c_str());
      continue;
    }
    const double pp = median(oursPrompt[bits]), tg = median(oursGeneration[bits]);
    const double ppPeer = peer["prompt_tps"].get<double>();
    const double tgPeer = peer["generation_tps"].get<double>();
    std::printf("%-24s %14.0f %14.0f %14.1f %14.1f %9.2f %9.2f\n", label(bits).c_str(), pp,
                ppPeer, tg, tgPeer,
                pp / ppPeer, tg / tgPeer);
  }
  benchmark::Shutdown();
  return 0;
}
