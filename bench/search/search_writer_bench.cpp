// The answer writer's overhead over bare generation: `respond` with 12 clips and a 20-section
// prompt on a small generated Gemma 4 checkpoint (reasoning off, greedy), timed to its first
// partial text and to the whole answer, beside mlx-vlm generating the same number of tokens from
// the same prompt tokens on the same checkpoint in the same run. Prints both times and the ratios
// ours / mlx-vlm (aim: at most 1.1 for the whole answer) with the load average.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/catalogkit/search/search_fixtures.h"
#include "../../tests/platform/lm/tiny_model.h"
#include "../../tests/platform/lm/vision/tiny_vlm.h"
#include "bench/support/bench_support.h"
#include "catalogkit/search/search_llm_responder.h"
#include "platform/lm/chat_stream.h"
#include "platform/lm/vision/user_input.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::catalogkit;
using Clock = std::chrono::steady_clock;

constexpr int kPasses = 5;
constexpr int kMaxTokens = 128;
const fs::path kSource = VANTOREL_SOURCE_DIR;

// The loaded checkpoint as the writer drives it, without the shared loader (load time is not
// measured).
class LoadedModel final : public SearchLLMResponder::Model {
 public:
  explicit LoadedModel(std::shared_ptr<lm::ModelContainer> container) : container_(std::move(container)) {}
  std::size_t tokenCount(const lm::UserInput& input) override {
    return container_->perform([&](lm::ModelContext& c) { return lm::prepareUserInput(c, input).size(); });
  }
  void generate(const lm::UserInput& input, const lm::GenerateParameters& parameters,
                const lm::GenerationEventCallback& onEvent, std::stop_token stop) override {
    container_->perform([&](lm::ModelContext& c) {
      lm::generateEvents(c, lm::prepareUserInput(c, input), parameters, lm::toolCallFormatOf(c),
                         [&](const lm::GenerationEvent& e) {
                           if (const auto* info = std::get_if<lm::CompletionInfo>(&e)) generated = info->generationTokenCount;
                           return onEvent(e);
                         },
                         stop);
    });
  }
  int generated = 0;

 private:
  std::shared_ptr<lm::ModelContainer> container_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Logger::setMinimumLevel(Logger::Level::silent);
  lm::testing::TempFolder dir;
  const fs::path folder = dir / "vlm";
  lm::testing::TinyVlmOptions options;
  options.textWidth = 256;
  options.textLayers = 6;
  lm::testing::writeTinyVlm(folder, options);
  auto model = std::make_shared<LoadedModel>(lm::loadVisionLanguageContainer(folder));

  std::vector<VideoAsset> clips;
  std::vector<SectionSearchResult> sections;
  for (int i = 0; i < 12; ++i) {
    clips.push_back(testing::searchClip({.path = "/footage/clip_" + std::to_string(i) + ".mov",
                                         .summary = "A surfer rides a long wave at dawn while gulls circle the pier, "
                                                    "shot handheld from the beach with warm light.",
                                         .tags = {"surf", "dawn", "beach", "gulls"},
                                         .duration = 30.0 + i}));
  }
  for (int i = 0; i < 20; ++i) {
    const VideoAsset& clip = clips[static_cast<std::size_t>(i % 12)];
    const VideoAsset::AIInsights::SceneSegment segment{i * 2.0, i * 2.0 + 5, "Wave " + std::to_string(i),
                                                       "The surfer turns on the face of the wave and spray catches "
                                                       "the low sun; the camera pans left to follow.",
                                                       std::nullopt, std::nullopt};
    sections.emplace_back(SectionSearchResult::makeKey(clip.id(), segment), clip, segment, 0.8);
  }

  SearchLLMResponder::Configuration c;
  c.modelIdentifier = "bench/writer";
  c.modelRevision = "main";
  c.temperature = 0;
  c.topP = 1;
  c.maxGeneratedTokens = kMaxTokens;
  c.repetitionPenalty = 1.0f;
  c.systemPrompt = "Write a short edit plan from the clips.";
  c.enableThinking = false;
  c.maxSummaryCharacters = 220;
  SearchLLMResponder::Environment environment;
  environment.openModel = [model](std::stop_token) { return std::static_pointer_cast<SearchLLMResponder::Model>(model); };
  environment.contextLength = [] { return std::optional<std::int64_t>(32768); };
  SearchLLMResponder writer(c, std::make_shared<Logger>(), SearchLLMResponder::Mode::director, environment);
  const std::string query = "cut a dawn surf reel";

  // The same input the writer prepares, for the peer's prompt tokens.
  lm::UserInput input;
  input.messages = {
      {{"role", "system"}, {"content", SearchLLMResponder::systemPromptText(c.systemPrompt)}},
      {{"role", "user"},
       {"content", SearchLLMResponder::buildUserPrompt(query, clips, sections, std::nullopt, std::nullopt, 220)}}};
  input.additionalContext = {{"enable_thinking", false}};
  const auto container = lm::loadVisionLanguageContainer(folder);
  const auto tokens = container->perform([&](lm::ModelContext& ctx) { return lm::prepareUserInput(ctx, input); });

  // Ours first: its token count (greedy, so the same every pass) is what the peer generates.
  std::vector<double> firstPartial, whole;
  for (int pass = 0; pass <= kPasses; ++pass) {
    const auto start = Clock::now();
    std::optional<double> first;
    writer.respond(query, {}, clips, sections, std::nullopt, nullptr, [&](const std::string&) {
      if (!first) first = std::chrono::duration<double>(Clock::now() - start).count();
    });
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (pass == 0) continue;  // warm-up
    firstPartial.push_back(first.value_or(total));
    whole.push_back(total);
  }
  const int generated = model->generated;

  const fs::path tokensFile = dir / "tokens.json";
  std::ofstream(tokensFile) << nlohmann::json(tokens).dump();
  const auto peer = bench::peerJson(kSource / "bench/lm/vlm_peer.py",
                                    {"text", folder.string(), tokensFile.string(), std::to_string(generated),
                                     std::to_string(kPasses)},
                                    dir / "peer.json");
  std::vector<double> peerFirst, peerWhole;
  for (const auto& pass : peer) {
    peerFirst.push_back(pass.at(0).get<double>());
    peerWhole.push_back(pass.at(1).get<double>());
  }
  bench::registerPeerPasses("ours_first_partial", firstPartial, kPasses);
  bench::registerPeerPasses("ours_whole_answer", whole, kPasses);
  bench::registerPeerPasses("mlx_vlm_first_token", peerFirst, kPasses);
  bench::registerPeerPasses("mlx_vlm_whole", peerWhole, kPasses);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  const auto& m = reporter.medians;
  std::printf("\nprompt %zu tokens, %d generated; load average %s\n", tokens.size(), generated, load.c_str());
  std::printf("first partial %.1f ms vs first token %.1f ms (ratio %.2f); whole answer %.1f ms vs %.1f ms (ratio %.2f)\n",
              m.at("ours_first_partial"), m.at("mlx_vlm_first_token"),
              m.at("ours_first_partial") / m.at("mlx_vlm_first_token"), m.at("ours_whole_answer"),
              m.at("mlx_vlm_whole"), m.at("ours_whole_answer") / m.at("mlx_vlm_whole"));
  benchmark::Shutdown();
  return 0;
}
