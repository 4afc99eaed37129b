#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "catalogkit/describe/prepared_vision_input.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/lm/lm_error.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::ServiceFixture;
using namespace std::chrono_literals;

// A drafter whose text the test decides; records what it was asked.
class ScriptedDrafter final : public SpeculativeDrafter {
 public:
  explicit ScriptedDrafter(std::string text, int tokens = 7) : text_(std::move(text)), tokens_(tokens) {}
  SpeculativeGeneration generate(lm::ModelContext&, const std::vector<int>& tokens, const lm::GenerateParameters& parameters,
                                 int blockSize, std::stop_token) override {
    promptTokens = tokens.size();
    seen = parameters;
    block = blockSize;
    ++calls;
    return {text_, tokens_, 0.5, {}, {}};
  }
  std::size_t promptTokens = 0;
  lm::GenerateParameters seen;
  int block = 0;
  std::atomic<int> calls{0};

 private:
  std::string text_;
  int tokens_;
};

class ScriptedDrafters final : public SpeculativeDrafterSource {
 public:
  enum class Outcome { drafter, unfit, missing };
  ScriptedDrafters(Outcome outcome, std::shared_ptr<ScriptedDrafter> drafter) : outcome_(outcome), drafter_(std::move(drafter)) {}
  std::shared_ptr<SpeculativeDrafter> drafter(const std::string& identifier, const lm::ModelContainer&, std::stop_token) override {
    asked = identifier;
    if (outcome_ == Outcome::unfit) throw DrafterUnfitError("hidden size 32 against 64");
    if (outcome_ == Outcome::missing) throw std::runtime_error("not downloaded");
    return drafter_;
  }
  std::string asked;

 private:
  Outcome outcome_;
  std::shared_ptr<ScriptedDrafter> drafter_;
};

class CountingReporter final : public ChunkProgressReporting {
 public:
  void reportTokensPerSecond(double rate) override {
    last = rate;
    ++rates;
  }
  void reportGenerationTimings(std::int64_t tokens, double, double, double) override {
    lastTokens = tokens;
    ++timings;
  }
  std::atomic<double> last{-1};
  std::atomic<int> rates{0};
  std::atomic<std::int64_t> lastTokens{-1};
  std::atomic<int> timings{0};
};

class VisionPassTest : public testing::TinyVlmTest {
 protected:

  MLXDescriptionService::Environment environment(std::shared_ptr<SpeculativeDrafterSource> drafters = nullptr) {
    auto e = vlm_->environment();
    e.drafters = std::move(drafters);
    e.clearGPUCache = [this] { ++clears_; };
    e.memorySampler = [] {
      return std::optional<SystemMemorySnapshot>(SystemMemorySnapshot{{}, 3u << 20, 0, 5u << 20});
    };
    return e;
  }

  std::unique_ptr<MLXDescriptionService> service(std::shared_ptr<SpeculativeDrafterSource> drafters = nullptr,
                                                 std::optional<std::string> drafterId = std::nullopt) {
    auto c = testing::pipelineSettings();
    c.drafterModelIdentifier = std::move(drafterId);
    return f_.make(c, environment(std::move(drafters)));
  }

  // A text-only input of a few tokens, its cleanup counted.
  PreparedVisionInput textInput(const MLXDescriptionService& s, int maxTokens = 2) {
    PreparedVisionInput input;
    input.url = "/clips/clip.mov";
    input.container = s.visionContainer();
    input.baseInput = lm::UserInput::fromMessages(json::array(
        {json{{"role", "system"}, {"content", "Describe."}},
         json{{"role", "user"}, {"content", json::array({json{{"type", "text"}, {"text", "A clip."}}})}}}));
    input.generationParameters.maxTokens = maxTokens;
    input.generationParameters.temperature = 0;
    input.effectiveMaxTokens = maxTokens;
    input.totalStart = std::chrono::steady_clock::now();
    input.cleanup = [this] { ++cleanups_; };
    input.previewPaths = {"/p/a-0.jpg"};
    input.sampling = SamplingPlan{1, 1000, 0, 0, {}};
    return input;
  }

  std::vector<std::string> info() const { return f_.logger->texts(Logger::Level::info); }
  bool logged(const std::string& prefix) const {
    const auto lines = info();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  std::atomic<int> clears_{0};
  std::atomic<int> cleanups_{0};
};

TEST_F(VisionPassTest, FailingGenerationReleasesTheGateCleansUpOnceAndCountsNothing) {
  const auto s = service();
  PreparedVisionInput input = textInput(*s);
  // A picture that is not there fails the input processing inside the generation.
  input.baseInput = lm::UserInput::fromMessages(json::array(
      {json{{"role", "user"},
            {"content", json::array({json{{"type", "image"}, {"image_url", "file:///no/such/frame.jpg"}},
                                     json{{"type", "text"}, {"text", "A clip."}}})}}}));
  input.sampling.pixelBudget = 1000;
  EXPECT_THROW(s->runVisionPass(input), lm::LmError);
  EXPECT_EQ(cleanups_.load(), 1);
  EXPECT_EQ(s->inferenceGate().permits(), 1);
  EXPECT_EQ(s->inferenceFlushCounter(), 0);
  EXPECT_FALSE(logged("[Description] Raw VL output"));
  EXPECT_TRUE(f_.tracker->samples().empty());

  // Stopped while waiting at the gate: no generation, the cleanup still runs once.
  const auto held = s->inferenceGate().acquire();
  std::stop_source stop;
  std::jthread waiter([&] { EXPECT_THROW(s->runVisionPass(textInput(*s), stop.get_token()), CancellationError); });
  while (s->inferenceGate().waiting() < 1) std::this_thread::yield();
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(cleanups_.load(), 2);
}

TEST_F(VisionPassTest, FortyPassesOnFourThreadsClearTheCacheTwice) {
  const auto s = service();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          const VisionPassOutput out = s->runVisionPass(textInput(*s));
          EXPECT_EQ(out.previewImagePaths, std::vector<std::string>{"/p/a-0.jpg"});
        }
      });
    }
  }
  EXPECT_EQ(s->inferenceFlushCounter(), 40);
  EXPECT_EQ(clears_.load(), 2);
  EXPECT_EQ(cleanups_.load(), 40);
  EXPECT_EQ(s->inferenceGate().permits(), 1);
}

TEST_F(VisionPassTest, PlainGenerationStopsAtTheTokenLimit) {
  const auto s = service();
  const auto reporter = std::make_shared<CountingReporter>();
  s->setChunkProgressReporter(reporter);
  PreparedVisionInput input = textInput(*s, 3);
  input.generationParameters.maxTokens = std::nullopt;  // only the per-token check stops it
  (void)s->runVisionPass(input);
  for (int i = 0; i < 500 && (reporter->timings < 1 || reporter->rates < 1); ++i) std::this_thread::sleep_for(2ms);
  // The random checkpoint's answer ends at its first token (0 counted) in some runs under load:
  // what must never happen is a count past the limit.
  EXPECT_LE(reporter->lastTokens.load(), 3);
  EXPECT_GE(reporter->lastTokens.load(), 0);
  EXPECT_EQ(reporter->rates.load(), 1);
}

// The tokenizer's own end token ends a plain pass, as it ends every other generation, also where
// the model's configuration does not list it.
TEST_F(VisionPassTest, PlainGenerationEndsAtTheTokenizersEndToken) {
  constexpr int kLetterX = 6 + ('x' - '!');  // the tiny vocabulary's byte tokens from '!' start at 6
  for (const bool tokenizerEndsAtX : {false, true}) {
    media::testing::TempDir folder;
    lm::testing::TinyVlmOptions options;
    options.favouredTokens = {kLetterX};
    testing::TinyVlmLoader loader(folder.path() / "model", options, [&](const fs::path& model) {
      // The checkpoint's own defaults sample (temperature 1, top 64), and they override the
      // pass's: greedy here, so that the favoured "x" is the first token in every run.
      json generation = json::parse(std::ifstream(model / "generation_config.json"));
      generation["temperature"] = 0.0;
      std::ofstream(model / "generation_config.json") << generation.dump();
      if (!tokenizerEndsAtX) return;
      json config = json::parse(std::ifstream(model / "tokenizer_config.json"));
      config["eos_token"] = "x";
      std::ofstream(model / "tokenizer_config.json") << config.dump();
    });
    auto e = loader.environment();
    e.clearGPUCache = [] {};
    ServiceFixture local;
    const auto s = local.make(testing::pipelineSettings(), e);
    const std::string output = s->runVisionPass(textInput(*s, 6)).rawOutput;
    // The favoured "x" comes first; the repetition penalty may let other letters in later.
    if (tokenizerEndsAtX) {
      EXPECT_EQ(output, "");
    } else {
      EXPECT_TRUE(output.starts_with("x") && output.size() > 1) << output;
    }
  }
}

TEST_F(VisionPassTest, DrafterRoute) {
  // Found: speculative at temperature 0.1, no repetition penalty, blocks of 4.
  {
    const auto drafter = std::make_shared<ScriptedDrafter>("  Waves roll in.\n");
    const auto drafters = std::make_shared<ScriptedDrafters>(ScriptedDrafters::Outcome::drafter, drafter);
    const auto s = service(drafters, "org/tiny-drafter");
    PreparedVisionInput input = textInput(*s);
    input.generationParameters.repetitionPenalty = 1.3f;
    const VisionPassOutput out = s->runVisionPass(input);
    EXPECT_EQ(out.rawOutput, "Waves roll in.");
    EXPECT_EQ(drafters->asked, "org/tiny-drafter");
    EXPECT_EQ(drafter->calls.load(), 1);
    EXPECT_FLOAT_EQ(drafter->seen.temperature, 0.1f);
    EXPECT_FALSE(drafter->seen.repetitionPenalty);
    EXPECT_EQ(drafter->block, 4);
    EXPECT_GT(drafter->promptTokens, 0u);
  }
  // Unfit: one warning, then plain generation. Not to be had: nothing logged, plain generation.
  for (const auto outcome : {ScriptedDrafters::Outcome::unfit, ScriptedDrafters::Outcome::missing}) {
    ServiceFixture local;
    const auto drafter = std::make_shared<ScriptedDrafter>("never");
    auto c = testing::pipelineSettings();
    c.drafterModelIdentifier = "org/tiny-drafter";
    const auto s = local.make(c, environment(std::make_shared<ScriptedDrafters>(outcome, drafter)));
    (void)s->runVisionPass(textInput(*s));
    EXPECT_EQ(drafter->calls.load(), 0);
    const auto warnings = local.logger->texts(Logger::Level::warning);
    const auto aboutDrafter = std::count_if(warnings.begin(), warnings.end(), [](const std::string& w) {
      return w.find("Drafter") != std::string::npos;
    });
    EXPECT_EQ(aboutDrafter, outcome == ScriptedDrafters::Outcome::unfit ? 1 : 0);
  }
}

TEST_F(VisionPassTest, LogLines) {
  const std::string exact(1200, 'a');
  const std::string longer = std::string(1200, 'b') + "c";
  struct Row {
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {exact, "[Description] Raw VL output (1200 chars):\n" + exact},
      {longer, "[Description] Raw VL output (1201 chars):\n" + std::string(1200, 'b') + "\u2026"},
      {" \n\t ", "[Description] Raw VL output (0 chars):\n"},
  };
  for (const Row& row : rows) {
    ServiceFixture local;
    auto c = testing::pipelineSettings();
    c.drafterModelIdentifier = "d";
    const auto s = local.make(c, environment(std::make_shared<ScriptedDrafters>(
                                     ScriptedDrafters::Outcome::drafter, std::make_shared<ScriptedDrafter>(row.text, 9))));
    PreparedVisionInput input = textInput(*s);
    input.chunkContext = ChunkContext{0, 2, {}};
    input.chunkPrefix = "[Chunk 1/2 00:00-00:00] ";
    input.mediaDuration = -1;
    input.encodeDuration = 0.126;
    (void)s->runVisionPass(input);
    const auto lines = local.logger->texts(Logger::Level::info);
    EXPECT_NE(std::find(lines.begin(), lines.end(), input.chunkPrefix + row.expected), lines.end()) << row.expected.size();
    const auto perf = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(input.chunkPrefix + "Perf clip.mov: media=0.00s encode=0.13s prepare=", 0) == 0;
    });
    EXPECT_NE(perf, lines.end());
    const auto warnings = local.logger->texts(Logger::Level::warning);
    if (row.text == " \n\t ") {
      EXPECT_EQ(warnings, std::vector<std::string>{input.chunkPrefix +
                                                   "[Description] Model returned empty output (tokens=9); using fallback summary"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(VisionPassTest, MemoryLineAndSampleOnlyWithAPixelBudget) {
  {
    const auto s = service();
    (void)s->runVisionPass(textInput(*s));
    EXPECT_FALSE(logged("[MemoryBudget]"));
    EXPECT_TRUE(f_.tracker->samples().empty());
  }
  const auto s = service();
  PreparedVisionInput input = textInput(*s);
  input.sampling = SamplingPlan{2, 1000, 1000, 1500, {"capped", "low memory"}};
  input.metadata.duration = 12;
  (void)s->runVisionPass(input);
  const auto lines = info();
  const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("[MemoryBudget]", 0) == 0; });
  ASSERT_NE(line, lines.end());
  EXPECT_EQ(line->rfind("[MemoryBudget] clip.mov load 1500/1000 (100.0%, headroom -500) fps=2.00 frame=", 0), 0u) << *line;
  EXPECT_NE(line->find(" path=/clips/clip.mov"), std::string::npos);
  EXPECT_TRUE(line->ends_with(" notes: capped; low memory")) << *line;
  const auto samples = f_.tracker->samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].clipName, "clip.mov");
  EXPECT_EQ(samples[0].duration, 12);
  EXPECT_EQ(samples[0].totalPixels, 1000);
  EXPECT_EQ(samples[0].peakProcessBytes, 3u << 20);
  EXPECT_EQ(samples[0].minSystemFreeBytes, 5u << 20);
  EXPECT_GE(samples[0].samplesCollected, 1);
}

// Three coloured scenes with a grid over them, so that no frame is one colour.
fs::path threeSceneClip(const fs::path& file) {
  media::testing::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=10:d=7", "-f", "lavfi", "-i",
                          "color=c=green:s=320x240:r=10:d=7", "-f", "lavfi", "-i", "color=c=blue:s=320x240:r=10:d=6",
                          "-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0,drawgrid=w=40:h=40:t=4:c=white",
                          "-c:v", "libx264", "-pix_fmt", "yuv420p", file.string()});
  return file;
}

TEST_F(VisionPassTest, ThreeScenesEndToEnd) {
  auto c = testing::pipelineSettings();
  c.videoFPS = 0.25;
  c.minVideoFPS = 0.05;
  c.maxFramesPerBatch = 5;
  const auto s = f_.make(c, environment());
  const fs::path clip = threeSceneClip(f_.cacheHome.root() / "scenes.mp4");
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 20;
  auto prepared = s->prepareVisionInput(clip, metadata, MLXDescriptionService::MemoryMode::normal, std::nullopt);
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->baseInput.images.size(), 5u);
  prepared->effectiveMaxTokens = 4;
  const VisionPassOutput out = s->runVisionPass(*prepared);
  EXPECT_EQ(out.sourceURL, clip);
  EXPECT_EQ(out.metadata, metadata);
  EXPECT_TRUE(logged("[Description] Raw VL output ("));
  EXPECT_EQ(f_.tracker->samples().size(), 1u);
  const fs::path frames = s->intermediateDirectory("Frames");
  EXPECT_TRUE(fs::is_empty(frames));
}

}  // namespace
}  // namespace vantorel::catalogkit
