// Speculative decoding beside plain decoding, ours and the Python mlx-vlm package's, on the same
// generated Gemma 4 vision-language model and drafters in one run:
// - a pair built to agree: the main model's greedy text repeats one token and the drafter
//   drafts that token, so every draft is accepted;
// - a pair that never agrees: the same main model, a drafter that always drafts another token
//   (the cost of drafting for nothing).
// The values of the weights decide acceptance only; every pass costs what a pass of those sizes
// costs. Printed last: acceptance, tokens per second, speculative/plain and ours/mlx-vlm ratios
// and the load average before and after.
#include "mtp_drafter/mtp_speculative_token_iterator.h"
#include "platform/lm/generate.h"
#include "platform/lm/vision/gemma4_vlm.h"

#include "tiny_drafter.h"
#include "tiny_model.h"
#include "vision/tiny_vlm.h"

#include <benchmark/benchmark.h>
#include <mlx/io.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>
#include <nlohmann/json.hpp>

#include "bench/support/bench_support.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel;

constexpr int kPasses = 5;
constexpr int kTokens = 128;
constexpr int kBlock = 4;
constexpr int kRepeated = 70;  // the main model's one greedy token
constexpr int kOther = 71;     // what the disagreeing drafter drafts
const fs::path kSource = VANTOREL_SOURCE_DIR;

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void edit(const fs::path& file, const std::function<void(std::unordered_map<std::string, mx::array>&)>& change) {
  auto [weights, metadata] = mx::load_safetensors(file.string());
  change(weights);
  for (auto& [name, a] : weights) mx::eval(a);
  mx::save_safetensors(file.string(), weights, metadata);
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Zero weights on the norms after each block leave every layer adding nothing to the residual, so
// the last hidden state is the input token's embedding, scaled; the final norm keeps its first
// coordinate only, where every embedding row holds 1 and `favoured`'s row 1.5.
void oneColumnHead(std::unordered_map<std::string, mx::array>& w, const std::string& norm, const std::string& table,
                   const std::vector<std::string>& silenced, int favoured) {
  for (auto& [name, a] : w) {
    for (const auto& s : silenced) {
      if (endsWith(name, s + ".weight")) a = mx::zeros_like(a);
    }
  }
  auto& n = w.at(norm);
  n = mx::where(mx::equal(mx::arange(n.shape(0)), mx::array(0)), mx::ones_like(n), mx::zeros_like(n));
  auto& t = w.at(table);
  const int rows = t.shape(0), cols = t.shape(1);
  auto row = mx::expand_dims(mx::arange(rows), 1);
  auto col = mx::expand_dims(mx::arange(cols), 0);
  auto first = mx::broadcast_to(mx::equal(col, mx::array(0)), {rows, cols});
  auto value = mx::where(mx::equal(row, mx::array(favoured)), mx::array(1.5f), mx::array(1.f));
  t = mx::where(first, mx::broadcast_to(mx::astype(value, t.dtype()), {rows, cols}), t);
}

// The main model: every greedy token is kRepeated, whatever came before.
void makeRepeating(const fs::path& folder) {
  edit(folder / "model.safetensors", [](auto& w) {
    const std::string m = "language_model.model.";
    oneColumnHead(w, m + "norm.weight", m + "embed_tokens.weight",
                  {"post_attention_layernorm", "post_feedforward_layernorm", "post_per_layer_input_norm"}, kRepeated);
  });
}

// A drafter that always drafts `token`: its input projection passes on the main embedding's first
// coordinate (1 or 1.5 for every token) and its head reads only that coordinate.
void makeDrafting(const fs::path& folder, int token) {
  edit(folder / "model.safetensors", [token](auto& w) {
    oneColumnHead(w, "model.norm.weight", "lm_head.weight", {"post_attention_layernorm", "post_feedforward_layernorm"},
                  token);
    auto& p = w.at("pre_projection.weight");
    const int rows = p.shape(0), cols = p.shape(1);
    auto row = mx::expand_dims(mx::arange(rows), 1);
    auto col = mx::expand_dims(mx::arange(cols), 0);
    auto firstRow = mx::broadcast_to(mx::equal(row, mx::array(0)), {rows, cols});
    auto firstCol = mx::broadcast_to(mx::equal(col, mx::array(0)), {rows, cols});
    p = mx::where(firstRow, mx::astype(firstCol, p.dtype()), p);
  });
}

struct Acceptance {
  long accepted = 0;
  long proposed = 0;
  double rate() const { return proposed > 0 ? static_cast<double>(accepted) / static_cast<double>(proposed) : 0; }
};

void registerPeer(const std::string& name, std::vector<double> times) {
  bench::registerPeerPasses(name, std::move(times), kPasses, [](benchmark::State& state) {
    state.counters["tokens/s"] = benchmark::Counter(kTokens, benchmark::Counter::kIsIterationInvariantRate);
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string loadBefore = loadAverage();
  lm::testing::TempFolder dir;

  const fs::path main = dir / "main";
  lm::testing::TinyVlmOptions options;
  options.textWidth = 512;
  options.textLayers = 6;
  options.slidingWindow = 512;
  lm::testing::writeTinyVlm(main, options);
  makeRepeating(main);
  std::map<std::string, fs::path> drafters{{"agreeing", dir / "agreeing"}, {"disagreeing", dir / "disagreeing"}};
  for (const auto& [name, folder] : drafters) {
    mtp_drafter::testing::TinyDrafterOptions d;
    d.head = mtp_drafter::testing::DrafterHead::lmHead;
    d.backboneSize = options.textWidth;
    d.hiddenSize = 128;
    d.slidingWindow = options.slidingWindow;
    mtp_drafter::testing::writeTinyDrafter(folder, d);
    makeDrafting(folder, name == "agreeing" ? kRepeated : kOther);
  }
  const std::vector<int> prompt{2, 105, 40, 41, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 106, 105};

  std::map<std::string, nlohmann::json> peers;
  for (const auto& [name, folder] : drafters) {
    std::vector<std::string> args{main.string(), folder.string(), std::to_string(kTokens), std::to_string(kBlock),
                                  std::to_string(kPasses)};
    for (int t : prompt) args.push_back(std::to_string(t));
    peers[name] = bench::peerJson(kSource / "bench/mtp_drafter/speculative_peer.py", args,
                                  fs::temp_directory_path() / "vantorel-speculative-bench-peer.json");
  }

  const auto model = lm::Gemma4VisionLanguageModel::load(main);
  lm::GenerateParameters parameters;
  parameters.temperature = 0;
  parameters.maxTokens = kTokens;

  benchmark::RegisterBenchmark("Ours/plain", [&](benchmark::State& state) {
    auto run = [&] {
      return lm::generate(*model, prompt, parameters, [](int) { return lm::TokenDisposition::more; }, {},
                          std::set<int>{});
    };
    run();  // warm-up
    for (auto _ : state) {
      if (run().generationTokenCount != kTokens) state.SkipWithError("short generation");
    }
    state.counters["tokens/s"] = benchmark::Counter(kTokens, benchmark::Counter::kIsIterationInvariantRate);
  })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
  registerPeer("MlxVlm/plain", peers.at("agreeing").at("plain").get<std::vector<double>>());

  std::map<std::string, Acceptance> ours;
  for (const auto& [name, folder] : drafters) {
    std::shared_ptr<mtp_drafter::MTPDrafterModel> drafter = mtp_drafter::testing::loadTinyDrafter(folder);
    Acceptance* acceptance = &ours[name];
    benchmark::RegisterBenchmark(("Ours/speculative_" + name).c_str(), [&, drafter, acceptance](benchmark::State& state) {
      auto run = [&](bool counted) {
        mtp_drafter::MTPSpeculativeTokenIterator it(prompt, *model, {}, drafter, parameters, kBlock);
        int count = 0;
        while (it.next()) ++count;
        if (counted) {
          acceptance->accepted += it.acceptedCount();
          acceptance->proposed += it.proposedCount();
        }
        return count;
      };
      run(false);  // warm-up
      for (auto _ : state) {
        if (run(true) != kTokens) state.SkipWithError("short generation");
      }
      state.counters["tokens/s"] = benchmark::Counter(kTokens, benchmark::Counter::kIsIterationInvariantRate);
    })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
    registerPeer("MlxVlm/speculative_" + name, peers.at(name).at("speculative").get<std::vector<double>>());
  }

  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto median = [&](const std::string& name) { return reporter.medians[name]; };
  auto rate = [](double ms) { return ms > 0 ? kTokens / (ms / 1000) : 0; };
  std::printf("\nmain model: text width %d, %d layers; drafters: width 128, 4 layers; prompt %zu tokens, %d generated, "
              "blocks of %d\n",
              options.textWidth, options.textLayers, prompt.size(), kTokens, kBlock);
  std::printf("plain: ours %.1f tokens/s, mlx-vlm %.1f tokens/s, ours/mlx-vlm %.2f\n", rate(median("Ours/plain")),
              rate(median("MlxVlm/plain")), median("MlxVlm/plain") / median("Ours/plain"));
  for (const auto& [name, folder] : drafters) {
    const double o = median("Ours/speculative_" + name);
    const double m = median("MlxVlm/speculative_" + name);
    const auto& peer = peers.at(name);
    const Acceptance theirs{peer.at("accepted").get<long>(), peer.at("proposed").get<long>()};
    std::printf("%s pair: acceptance ours %.2f, mlx-vlm %.2f; ours %.1f tokens/s, mlx-vlm %.1f tokens/s, "
                "ours/mlx-vlm %.2f; speculative/plain speed ours %.2f, mlx-vlm %.2f\n",
                name.c_str(), ours[name].rate(), theirs.rate(), rate(o), rate(m), m / o, median("Ours/plain") / o,
                median("MlxVlm/plain") / m);
  }
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), loadAverage().c_str());
  benchmark::Shutdown();
  return 0;
}
