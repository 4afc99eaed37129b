// Model benchmarks beside the Python reference packages on the same generated checkpoints, in
// the same run:
// - description-shaped generation: 8 pictures of 448 x 448 in one prompt (256 soft tokens each)
//   and a 256-token answer, decoding, preprocessing and encoding the pictures included, against
//   mlx-vlm;
// - text embeddings: batches of 8 rows of 128 tokens through the Qwen3 embedding model with
//   last-token pooling, against mlx-lm's hidden states pooled the same way.
// The figures are the ratios printed last (reference time over ours; above 1 is faster).
#include "platform/lm/embedding/embedding_model.h"
#include "platform/lm/generate.h"
#include "platform/lm/vision/user_input.h"
#include "platform/media/image_ops.h"

#include "../../tests/platform/lm/tiny_model.h"
#include "../../tests/platform/lm/vision/tiny_vlm.h"

#include <benchmark/benchmark.h>

#include "bench/support/bench_support.h"
#include <mlx/ops.h>
#include <mlx/transforms.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel;
using namespace vantorel::lm;
using namespace vantorel::lm::testing;

// A description pass of the reference takes minutes on a shared CPU, so it runs once after a
// warm-up; the embedding passes are short and repeated.
constexpr int kDescribePasses = 1;
constexpr int kPasses = 5;
constexpr int kAnswerTokens = 256;
constexpr int kBatch = 8;
constexpr int kRowTokens = 128;
const fs::path kSource = VANTOREL_SOURCE_DIR;

// The first argument picks the script's mode, describe or embed, and the rest are positional. Both
// calls share one result file, which works because the first call has returned its times before
// the second starts.
std::vector<double> peer(const std::vector<std::string>& args) {
  return vantorel::bench::peerTimes(kSource / "bench/lm/vlm_peer.py", args,
                                    fs::temp_directory_path() / "vantorel-vlm-bench-peer.json");
}

// Items are counted per pass; the invariant-rate flag scales them by the iterations and divides by
// the time, so 1024 tokens in a pass of 0.5 s show as 2048 items/s.
void registerPeer(const std::string& name, std::vector<double> times, double items, int passes) {
  vantorel::bench::registerPeerPasses(name, std::move(times), passes, [items](benchmark::State& state) {
    state.counters["items/s"] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate);
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Holds the checkpoints, pictures and token files. Each description run reads the pictures
  // again, so the folder has to last until the benchmarks have finished.
  TempFolder dir;

  // Description: a small Gemma 4 vision-language model, 8 pictures, 256 answer tokens.
  const fs::path vlm = dir / "vlm";
  TinyVlmOptions options;
  options.imageSoftTokens = 280;
  options.textWidth = 256;
  options.textLayers = 6;
  options.visionWidth = 128;
  options.visionLayers = 4;
  options.visionHeads = 8;
  writeTinyVlm(vlm, options);
  std::vector<std::string> pictures;
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (int i = 0; i < 8; ++i) {
    auto image = media::RgbaImage::filled(448, 448, 0, 0, 0);
    for (int y = 0; y < 448; ++y) {
      for (int x = 0; x < 448; ++x) {
        auto* p = image.at(x, y);
        // The casts wrap modulo 256: x = 447 in picture 7 gives 587, stored as 75. The terms in i
        // make the eight pictures differ, and the fourth byte stays as filled.
        p[0] = static_cast<std::uint8_t>(x + i * 20);
        p[1] = static_cast<std::uint8_t>(y * 3 + i);
        p[2] = static_cast<std::uint8_t>((x ^ y) + i * 7);
      }
    }
    const auto bytes = media::encodeJpeg(image, 0.9);
    const fs::path file = dir / ("frame" + std::to_string(i) + ".jpg");
    // The temporary stream closes at the end of this statement, so the picture is fully written
    // before either side reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    pictures.push_back(file.string());
    char tag[32];
    // Tags run from <0.0 seconds> to <39.2 seconds>, each placed just before its picture, so the
    // user message has 17 parts: eight pairs and the request.
    std::snprintf(tag, sizeof tag, "<%.1f seconds>", i * 5.6);
    parts.push_back({{"type", "text"}, {"text", tag}});
    parts.push_back({{"type", "image"}, {"image_url", "file://" + file.string()}});
  }
  parts.push_back({{"type", "text"}, {"text", "Describe the clip."}});
  nlohmann::ordered_json messages = nlohmann::ordered_json::array(
      {{{"role", "system"}, {"content", "You describe footage."}}, {{"role", "user"}, {"content", parts}}});
  auto container = loadVisionLanguageContainer(vlm);
  const auto input = UserInput::fromMessages(messages);
  // Prepared once here to give the reference the exact token ids that our side generates from. The
  // timed runs prepare the input again themselves.
  const auto prompt = container->perform([&](ModelContext& c) { return prepareVisionInput(c, input); });
  const fs::path tokensFile = dir / "tokens.json";
  std::ofstream(tokensFile) << nlohmann::json(prompt.tokens).dump();
  std::vector<std::string> describeArgs{"describe", vlm.string(), tokensFile.string(), std::to_string(kAnswerTokens),
                                        std::to_string(kDescribePasses)};
  // The pictures go last because their number is open; the fixed arguments keep their positions
  // ahead of them.
  describeArgs.insert(describeArgs.end(), pictures.begin(), pictures.end());
  const auto describePeer = peer(describeArgs);

  benchmark::RegisterBenchmark("Ours/describe_8x448_256", [&](benchmark::State& state) {
    GenerateParameters parameters;
    // Temperature 0 makes decoding greedy, so the warm-up and the timed run do not depend on
    // sampling.
    parameters.temperature = 0;
    parameters.maxTokens = kAnswerTokens;
    auto run = [&] {
      return container->perform([&](ModelContext& c) {
        // Inside the run on purpose: reading and preprocessing the pictures belongs to the
        // measured time.
        const auto p = prepareVisionInput(c, input);
        // The callback answers more to every token, so it never ends the answer early and the
        // length is left to maxTokens.
        return generate(*c.model, p.tokens, parameters, [](int) { return TokenDisposition::more; }, {}, std::set<int>{});
      });
    };
    run();  // warm-up
    for (auto _ : state) {
      const auto info = run();
      // The rate below assumes a full answer of 256 tokens. A shorter one would look faster than
      // it is, so it is reported as an error instead of a time.
      if (info.generationTokenCount != kAnswerTokens) state.SkipWithError("short generation");
    }
    state.counters["items/s"] = benchmark::Counter(kAnswerTokens, benchmark::Counter::kIsIterationInvariantRate);
  })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kDescribePasses)->ReportAggregatesOnly(true);
  registerPeer("Reference/describe_8x448_256", describePeer, kAnswerTokens, kDescribePasses);

  // Embeddings: a small Qwen3 model with last-token pooling, batches of 8 x 128 tokens.
  const fs::path embedder = dir / "embedder";
  TinyModelOptions qwen;
  qwen.family = Family::qwen3;
  // Must stay equal to the word_embedding_dimension written to the pooling config below.
  qwen.hiddenSize = 256;
  qwen.layers = 6;
  writeTinyModel(embedder, qwen);
  fs::create_directories(embedder / "1_Pooling");
  std::ofstream(embedder / "1_Pooling" / "config.json")
      << nlohmann::json{{"word_embedding_dimension", 256}, {"pooling_mode_lasttoken", true}}.dump();
  std::vector<std::vector<std::int32_t>> rows(kBatch);
  // A fixed seed gives the same rows in each run of the program. The ids fall in 3 to 252, since
  // the remainder is 0 to 249, and all rows have the same length, so the batch is rectangular.
  std::mt19937 random(5);
  for (auto& row : rows) {
    for (int t = 0; t < kRowTokens; ++t) row.push_back(static_cast<std::int32_t>(random() % 250 + 3));
  }
  const fs::path rowsFile = dir / "rows.json";
  std::ofstream(rowsFile) << nlohmann::json(rows).dump();
  // Runs to its end before our model is even loaded; the times it returns are only replayed when
  // the benchmarks run.
  const auto embedPeer = peer({"embed", embedder.string(), rowsFile.string(), std::to_string(kPasses)});
  auto model = EmbeddingModel::load(embedder);
  const double tokens = kBatch * kRowTokens;
  benchmark::RegisterBenchmark("Ours/embed_batch8x128", [&](benchmark::State& state) {
    // An untimed first call, so one-time costs stay out of the single iteration that each
    // repetition measures.
    model->embed(rows, {});
    for (auto _ : state) benchmark::DoNotOptimize(model->embed(rows, {}));
    state.counters["items/s"] = benchmark::Counter(tokens, benchmark::Counter::kIsIterationInvariantRate);
  })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
  registerPeer("Reference/embed_batch8x128", embedPeer, tokens, kPasses);

  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nprompt of %zu tokens with 8 pictures; answers of %d tokens; embedding batches of %d x %d tokens\n",
              prompt.tokens.size(), kAnswerTokens, kBatch, kRowTokens);
  // These names must match the registered ones after their prefix. A benchmark that was filtered
  // out has no median, reads as 0 and is passed over; 900 ms for the reference against 600 ms for
  // ours prints 1.50.
  for (const char* name : {"describe_8x448_256", "embed_batch8x128"}) {
    const double ours = reporter.medians[std::string("Ours/") + name];
    const double reference = reporter.medians[std::string("Reference/") + name];
    if (ours > 0 && reference > 0) std::printf("%s: speed ratio ours / reference: %.2f\n", name, reference / ours);
  }
  benchmark::Shutdown();
  return 0;
}
