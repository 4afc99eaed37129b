// Decode, prefill and clip description at real model sizes: random-weight checkpoints with the
// dimensions of Qwen3-4B (affine 4-bit, group 64) and Gemma 4 E2B (affine 8-bit, its vision
// tower in bfloat16), made by real_size_peer.py with mlx-lm / mlx-vlm in a cache folder outside
// the repository (VANTOREL_BENCH_CACHE, else ~/.cache/vantorel/real_size). Beside ours, in the
// same run: mlx-lm on the same folders, llama.cpp on a Q4_0 GGUF of the Qwen3-4B dimensions,
// and the decode bound: the bytes a token reads over the measured read bandwidth. The ratios
// print last.
//
// Options after the benchmark flags (smaller figures for a slow baseline):
//   --prefill=2048 --decode=128 --decode-prompt=32 --pictures=8 --answer=256 --no-peers
//   --no-mlx-lm (llama.cpp alone beside ours)
//   --no-bandwidth (for profiling runs)
//   --decode-sweep=32,1024,2048,4096: also decode after each of these context lengths, one
//   growing cache topped up between them (what a long context adds to a token)
//   --cache-limit-mb=N: MLX's buffer cache (default the application's 2048 while a model works;
//   -1 leaves MLX's own)
//   --mlx-lm-prefill=N --mlx-lm-decode=N: fewer tokens for mlx-lm alone (its rates hardly
//   change with the count, and at its speed the full counts take hours)
#include "bench/support/clip_description.h"
#include "platform/lm/blas.h"
#include "platform/lm/generate.h"
#include "platform/lm/huge_page_heap.h"
#include "platform/lm/model_factory.h"
#include "platform/lm/vision/gemma4_vlm.h"
#include "platform/media/rgba_image.h"

#include <benchmark/benchmark.h>
#include <mlx/memory.h>
#include <mlx/transforms.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel;
using namespace vantorel::lm;
using Clock = std::chrono::steady_clock;
using bench::ClipPhases;
using bench::promptIds;

struct Options {
  int prefill = 2048;
  int decode = 128;
  int decodePrompt = 32;
  int pictures = 8;
  int answer = 256;
  int mlxLmPrefill = 0;  // 0: as ours
  int mlxLmDecode = 0;
  int cacheLimitMb = 2048;  // -1: MLX's own default
  bool peers = true;
  bool mlxLm = true;
  bool bandwidth = true;
  std::vector<int> decodeSweep;  // context lengths, ascending
};

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Read bandwidth of this machine: every core sums its share of a buffer far larger than the
// caches; the best of a few passes.
double readBandwidth() {
  const std::size_t words = std::size_t{1} << 27;  // 1 GiB
  std::vector<std::uint64_t> buffer(words);
  for (std::size_t i = 0; i < words; ++i) buffer[i] = i;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<std::uint64_t> sums(threads);
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        const std::size_t from = words * t / threads, to = words * (t + 1) / threads;
        const std::uint64_t* p = buffer.data();
        std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (std::size_t i = from; i + 4 <= to; i += 4) {
          s0 += p[i];
          s1 += p[i + 1];
          s2 += p[i + 2];
          s3 += p[i + 3];
        }
        sums[t] = s0 + s1 + s2 + s3;
      });
    }
    for (auto& t : pool) t.join();
    const double rate = static_cast<double>(words * sizeof(std::uint64_t)) / seconds(start, Clock::now());
    benchmark::DoNotOptimize(sums);
    best = std::max(best, rate);
  }
  return best;
}

// Bytes of the tensors one decoded token reads: every weight but the lookup-only tables (the
// per-layer embeddings) and the vision tower. A tied embedding table counts once, as the head.
double decodeBytes(const fs::path& folder) {
  double total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".safetensors") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::uint64_t length = 0;
    in.read(reinterpret_cast<char*>(&length), sizeof length);
    std::string header(length, '\0');
    in.read(header.data(), static_cast<std::streamsize>(length));
    const auto tensors = nlohmann::json::parse(header);
    for (const auto& [name, info] : tensors.items()) {
      if (name == "__metadata__") continue;
      if (name.find("vision") != std::string::npos || name.find("embed_tokens_per_layer") != std::string::npos ||
          name.find("audio") != std::string::npos) {
        continue;
      }
      const auto& offsets = info["data_offsets"];
      total += static_cast<double>(offsets[1].get<std::uint64_t>() - offsets[0].get<std::uint64_t>());
    }
  }
  return total;
}

struct Rates {
  double prefill = 0;  // tokens per second
  double decode = 0;
  std::vector<double> sweep;  // decode after each of Options::decodeSweep
};

// Decode tokens/s after each context length of the sweep: the prompt tops the one cache up to
// the length (the tokens decoded before count towards it), then `decode` tokens are timed.
std::vector<double> sweepRates(LanguageModel& model, const Options& o) {
  GenerateParameters p;
  p.temperature = 0;
  p.prefillStepSize = 2048;
  p.maxTokens = o.decode;
  auto cache = model.newCache();
  std::vector<double> rates;
  for (const int length : o.decodeSweep) {
    const int have = cache.front()->offset();
    TokenIterator it(model, promptIds(std::max(1, length - have), model.vocabularySize()), p, &cache);
    it.next();
    const auto first = Clock::now();
    int count = 1;
    while (it.next()) ++count;
    rates.push_back((count - 1) / seconds(first, Clock::now()));
  }
  return rates;
}

Rates ourRates(LanguageModel& model, const Options& o) {
  GenerateParameters p;
  p.temperature = 0;
  p.prefillStepSize = 2048;
  Rates r;
  {
    p.maxTokens = 1;
    const auto start = Clock::now();
    TokenIterator it(model, promptIds(o.prefill, model.vocabularySize()), p);
    it.next();
    r.prefill = o.prefill / seconds(start, Clock::now());
  }
  p.maxTokens = o.decode;
  TokenIterator it(model, promptIds(o.decodePrompt, model.vocabularySize()), p);
  it.next();
  const auto first = Clock::now();
  int count = 1;
  while (it.next()) ++count;
  r.decode = (count - 1) / seconds(first, Clock::now());
  if (!o.decodeSweep.empty()) r.sweep = sweepRates(model, o);
  return r;
}

Rates peerRates(const std::string& peer, const fs::path& model, Options o) {
  if (peer == "mlx-lm") {
    if (o.mlxLmPrefill > 0) o.prefill = o.mlxLmPrefill;
    if (o.mlxLmDecode > 0) o.decode = o.mlxLmDecode;
  }
  const auto out = fs::temp_directory_path() / "vantorel-real-size-peer.json";
  const std::string command = std::string("'") + VANTOREL_TEST_PYTHON + "' '" + VANTOREL_SOURCE_DIR +
                              "/bench/lm/real_size_peer.py' " + peer + " '" + model.string() + "' " +
                              std::to_string(o.prefill) + " " + std::to_string(o.decode) + " " +
                              std::to_string(o.decodePrompt) + " > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "the %s peer failed: %s\n", peer.c_str(), command.c_str());
    return {};
  }
  std::ifstream in(out);
  const auto j = nlohmann::json::parse(in, nullptr, false);
  fs::remove(out);
  if (j.is_discarded()) return {};
  Rates r;
  r.prefill = j.value("prefill_tps", 0.0);
  r.decode = j.value("decode_tps", 0.0);
  return r;
}

std::string cacheFolder() {
  if (const char* c = std::getenv("VANTOREL_BENCH_CACHE")) return c;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.cache/vantorel/real_size";
}

nlohmann::json makeCheckpoints(const fs::path& cache) {
  const auto out = fs::temp_directory_path() / "vantorel-real-size-make.json";
  const std::string command = std::string("'") + VANTOREL_TEST_PYTHON + "' '" + VANTOREL_SOURCE_DIR +
                              "/bench/lm/real_size_peer.py' make '" + cache.string() + "' > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "making the checkpoints failed: %s\n", command.c_str());
    std::exit(1);
  }
  std::ifstream in(out);
  auto j = nlohmann::json::parse(in);
  fs::remove(out);
  return j;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name, int& target) {
      const std::string prefix = std::string("--") + name + "=";
      if (a.rfind(prefix, 0) == 0) target = std::atoi(a.c_str() + prefix.size());
    };
    value("prefill", o.prefill);
    value("decode", o.decode);
    value("decode-prompt", o.decodePrompt);
    value("pictures", o.pictures);
    value("answer", o.answer);
    value("mlx-lm-prefill", o.mlxLmPrefill);
    value("mlx-lm-decode", o.mlxLmDecode);
    value("cache-limit-mb", o.cacheLimitMb);
    if (a == "--no-peers") o.peers = false;
    if (a == "--no-mlx-lm") o.mlxLm = false;
    if (a == "--no-bandwidth") o.bandwidth = false;
    if (a.rfind("--decode-sweep=", 0) == 0) {
      for (std::size_t at = a.find('=') + 1; at < a.size();) {
        const std::size_t comma = std::min(a.find(',', at), a.size());
        o.decodeSweep.push_back(std::atoi(a.substr(at, comma - at).c_str()));
        at = comma + 1;
      }
      std::sort(o.decodeSweep.begin(), o.decodeSweep.end());
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // As the application starts (GLIBC_TUNABLES=glibc.malloc.hugetlb=0 measures without).
  restartWithHugePageHeap(argv);
  benchmark::Initialize(&argc, argv);
  const Options options = parseOptions(argc, argv);
  // The application's resource governor holds MLX's buffer cache at 2 GiB while a model works;
  // below a buffer's size every large intermediate would come fresh from the kernel.
  if (options.cacheLimitMb >= 0) mx::set_cache_limit(static_cast<std::size_t>(options.cacheLimitMb) << 20);
  const fs::path cache = cacheFolder();
  const auto made = makeCheckpoints(cache);
  const fs::path qwen = made["qwen3-4b-4bit"].get<std::string>();
  const fs::path gemma = made["gemma4-e2b-8bit"].get<std::string>();
  const fs::path gguf = made["qwen3-4b-q4_0.gguf"].get<std::string>();
  std::printf("float products: %s (%d threads)\n", blasLibraryPath().c_str(), blasThreads());

  const double bandwidth = options.bandwidth ? readBandwidth() : 0;
  struct Row {
    std::string name;
    fs::path folder;
    fs::path gguf;
    Rates ours, mlxLm, llamaCpp;
    double bytes = 0;
  };
  std::vector<Row> rows{{"Qwen3-4B 4-bit g64", qwen, gguf, {}, {}, {}, decodeBytes(qwen)},
                        {"Gemma 4 E2B 8-bit", gemma, {}, {}, {}, {}, decodeBytes(gemma)}};
  double clipSeconds = 0;
  int clipPromptTokens = 0;
  ClipPhases clipPhases;

  for (auto& row : rows) {
    benchmark::RegisterBenchmark(("Ours/" + row.name).c_str(), [&row, &options](benchmark::State& state) {
      auto model = ModelFactory::shared().load(row.folder);
      for (auto _ : state) {
        row.ours = ourRates(*model, options);
        state.SetIterationTime(options.prefill / row.ours.prefill + options.decode / row.ours.decode);
      }
      state.counters["prefill_tok_s"] = row.ours.prefill;
      state.counters["decode_tok_s"] = row.ours.decode;
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
  }
  benchmark::RegisterBenchmark("Ours/Gemma 4 E2B clip description", [&](benchmark::State& state) {
    auto model = Gemma4VisionLanguageModel::load(gemma);
    for (auto _ : state) {
      clipSeconds = bench::describeClip(*model, options.pictures, options.answer, &clipPromptTokens, &clipPhases);
      state.SetIterationTime(clipSeconds);
    }
    state.counters["prompt_tokens"] = clipPromptTokens;
    state.counters["vision_s"] = clipPhases.vision;
    state.counters["prefill_s"] = clipPhases.prompt;
    state.counters["answer_s"] = clipPhases.answer;
  })->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();

  if (options.peers) {
    for (auto& row : rows) {
      if (options.mlxLm) row.mlxLm = peerRates("mlx-lm", row.folder, options);
      if (!row.gguf.empty()) row.llamaCpp = peerRates("llama.cpp", row.gguf, options);
    }
  }

  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("\nread bandwidth %.1f GB/s; prefill %d tokens; decode %d tokens after %d; load average %s\n",
              bandwidth / 1e9, options.prefill, options.decode, options.decodePrompt, load.c_str());
  if (options.mlxLmPrefill > 0 || options.mlxLmDecode > 0) {
    std::printf("mlx-lm over prefill %d tokens, decode %d tokens\n",
                options.mlxLmPrefill > 0 ? options.mlxLmPrefill : options.prefill,
                options.mlxLmDecode > 0 ? options.mlxLmDecode : options.decode);
  }
  std::printf("%-20s %-8s %10s %10s %10s %10s\n", "model", "path", "ours", "mlx-lm", "llama.cpp", "bound");
  for (const auto& r : rows) {
    std::printf("%-20s %-8s %10.2f %10.2f %10.2f %10.1f   tokens/s (%.2f GB a token)\n", r.name.c_str(), "decode",
                r.ours.decode, r.mlxLm.decode, r.llamaCpp.decode, bandwidth / r.bytes, r.bytes / 1e9);
    std::printf("%-20s %-8s %10.2f %10.2f %10.2f %10s   tokens/s\n", r.name.c_str(), "prefill", r.ours.prefill,
                r.mlxLm.prefill, r.llamaCpp.prefill, "-");
  }
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.ours.sweep.size(); ++i) {
      std::printf("%-20s decode after %5d: %6.2f tokens/s (%.1f ms a token)\n", r.name.c_str(), options.decodeSweep[i],
                  r.ours.sweep[i], 1000 / r.ours.sweep[i]);
    }
  }
  std::printf("clip description (%d pictures of 448x448, %d prompt tokens, %d generated): %.1f s "
              "(vision %.1f s, prefill %.1f s, answer %.1f s)\n",
              options.pictures, clipPromptTokens, options.answer, clipSeconds, clipPhases.vision,
              clipPhases.prompt, clipPhases.answer);
  std::printf("\nratios ours / peer\n");
  for (const auto& r : rows) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-20s decode: %.2f of the bound, %.2fx mlx-lm, %.2fx llama.cpp; prefill: %.2fx mlx-lm, %.2fx llama.cpp\n",
                r.name.c_str(), ratio(r.ours.decode, bandwidth / r.bytes), ratio(r.ours.decode, r.mlxLm.decode),
                ratio(r.ours.decode, r.llamaCpp.decode), ratio(r.ours.prefill, r.mlxLm.prefill),
                ratio(r.ours.prefill, r.llamaCpp.prefill));
  }
  benchmark::Shutdown();
  return 0;
}
