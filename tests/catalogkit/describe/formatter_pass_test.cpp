#include <gtest/gtest.h>

#include <thread>

#include "platform/concurrency/cancellation_error.h"
#include "scripted_generator.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

using testing::ScriptedGenerator;
using Answer = ScriptedGenerator::Answer;

media::MediaTimeRange range(double start, double duration) {
  return {media::MediaTime::fromSeconds(start, 600), media::MediaTime::fromSeconds(duration, 600)};
}

constexpr const char* kValid = R"({"description": "A red car drives by.", "category": "B-Roll",
  "segments": [{"start": "00:00", "end": "00:04", "title": "Car", "description": "A red car."}]})";

class FormatterPassTest : public testing::TinyVlmTest {
 protected:
  std::unique_ptr<MLXDescriptionService> service(double minimumSceneDuration = 0) {
    auto c = testing::pipelineSettings();
    c.formatterPrompt = "End by {{SAFE_END_TIMECODE}}; never after {{SAFE_END_TIMECODE}}.";
    c.minimumSceneDuration = minimumSceneDuration;
    c.repetitionPenalty = 1.1f;
    auto e = vlm_->environment();
    e.generator = generator_;
    e.clearGPUCache = [this] { ++clears_; };
    auto s = f_.make(c, e);
    container_ = s->visionContainer();
    return s;
  }

  std::optional<FormattedInsights> format(MLXDescriptionService& s, const std::string& source, double duration = 20,
                                          const std::optional<ChunkContext>& chunk = std::nullopt) {
    return s.runFormatterPass(source, chunk, chunk ? chunk->label() : "", "/clips/clip.mov", container_, duration);
  }

  std::vector<std::string> lines(Logger::Level level) const { return f_.logger->texts(level); }

  std::shared_ptr<ScriptedGenerator> generator_ = std::make_shared<ScriptedGenerator>();
  std::shared_ptr<lm::ModelContainer> container_;
  int clears_ = 0;
};

TEST_F(FormatterPassTest, BudgetSafeEndAndMessages) {
  struct Case {
    std::size_t characters;
    double duration;
    std::optional<ChunkContext> chunk;
    int budget;
    std::string safeEnd;
  } cases[] = {
      {100, 0.2, {}, 600, "00:01"},
      {10000, 60, {}, 4096, "01:00"},  // a continuous minute-long shot ends at its end
      {100, 4, {}, 600, "00:04"},
      {100, 7322, {}, 600, "02:02:02"},
      {1000, 0, {}, 1000, "00:01"},
      {3, 30, ChunkContext{1, 3, range(25, 3)}, 600, "00:03"},  // a chunk's own duration
  };
  for (const auto& c : cases) {
    const auto s = service();
    generator_->plain = {Answer{kValid}};
    const std::string source(c.characters, 'a');
    ASSERT_TRUE(format(*s, source, c.duration, c.chunk));
    const auto call = generator_->calls().back();
    EXPECT_FALSE(call.constrained);
    EXPECT_EQ(call.parameters.maxTokens, c.budget) << c.characters;
    EXPECT_EQ(call.parameters.temperature, 0);
    EXPECT_FLOAT_EQ(call.parameters.topP, 0.2f);
    EXPECT_EQ(call.parameters.repetitionPenalty, 1.1f);
    EXPECT_EQ(call.parameters.repetitionContextSize, 64);
    EXPECT_EQ(call.images, 0u);
    EXPECT_EQ(call.messages[0]["role"], "system");
    EXPECT_EQ(call.messages[0]["content"], "End by " + c.safeEnd + "; never after " + c.safeEnd + ".");
    EXPECT_EQ(call.messages[1]["content"], "[Formatter]Source text:\n[Formatter]" + source);
  }
  // Grapheme clusters, not bytes: 300 "é" are 300 characters (600 bytes).
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\u00e9";
  EXPECT_EQ(MLXDescriptionService::formatterTokenBudget(accented), 650);
}

TEST_F(FormatterPassTest, PlainOutputsThatParse) {
  struct Case {
    std::string output;
    std::string summary;
    std::size_t scenes;
  } cases[] = {
      {"```json\n{\"description\": \"A\"}\n```", "A", 0},
      {"{\"description\": \"A beach at du", "A beach at du", 0},
      {"{\"summary\": \" recap \", \"segments\": [{\"start_seconds\": 1, \"end_seconds\": 3}]}", "recap", 1},
      {"{\"segments\": []}", "{\"segments\": []}", 0},  // no text: the cut JSON is the summary
  };
  const auto s = service();
  int n = 0;
  for (const auto& c : cases) {
    generator_->plain = {Answer{c.output}};
    const auto out = format(*s, "the source");
    ASSERT_TRUE(out) << c.output;
    EXPECT_EQ(out->summary, c.summary);
    EXPECT_EQ(out->scenes.size(), c.scenes);
    ++n;
    EXPECT_EQ(s->formatterPlainSuccess(), n);
  }
  EXPECT_EQ(generator_->count(true), 0);
  EXPECT_EQ(s->formatterConstrainedFallback(), 0);
  EXPECT_EQ(s->inferenceFlushCounter(), n);
  EXPECT_EQ(lines(Logger::Level::info).back(), "[clip.mov] [Formatter] Plain parse OK (4/4 = 100%)");
}

TEST_F(FormatterPassTest, ConstrainedAttempts) {
  const auto s = service();
  const ChunkContext chunk{0, 2, range(0, 30)};
  // Two failures (a run out of tokens, then a wrong type), then an answer.
  generator_->plain = {Answer{"The clip shows a harbour at dawn."}};
  generator_->constrainedAnswers = {ScriptedGenerator::failure(), Answer{R"({"description": 5})"},
                                    Answer{R"({"description": "Harbour at dawn.", "category": "Establishing",
                                    "segments": [{"start": "00:02", "end": "00:09", "title": "Boats", "description": "Boats."}]})"}};
  const auto out = format(*s, "The clip shows a harbour at dawn.", 30, chunk);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->summary, "Harbour at dawn.");
  EXPECT_EQ(out->category, VideoAsset::Category::establishing);
  ASSERT_EQ(out->scenes.size(), 1u);
  EXPECT_EQ(out->scenes[0].start, 2);
  const auto warnings = lines(Logger::Level::warning);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "[clip.mov] [Chunk 1/2 00:00-00:30] [Formatter] Plain parse failed \u2014 constrained fallback (0/1 = 0%)");
  EXPECT_EQ(warnings[1].rfind("[clip.mov] [Chunk 1/2 00:00-00:30] [Formatter] Constrained attempt 1 failed: ", 0), 0u);
  EXPECT_EQ(warnings[2].rfind("[clip.mov] [Chunk 1/2 00:00-00:30] [Formatter] Constrained attempt 2 failed: ", 0), 0u);
  const auto calls = generator_->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].schema, structuredResponseSchema(30).toJsonText());
  EXPECT_EQ(calls[3].parameters.maxTokens, calls[0].parameters.maxTokens);
  EXPECT_EQ(calls[3].messages, calls[0].messages);
  // The plain generation and the one successful attempt count; the failed ones do not.
  EXPECT_EQ(s->inferenceFlushCounter(), 2);

  // Three failures give nothing; the fallback counter grows once per pass.
  generator_->plain = {Answer{"prose"}};
  generator_->constrainedAnswers = {ScriptedGenerator::failure(), ScriptedGenerator::failure(),
                                    Answer{R"({"segments": [{"start": 12}]})"}};
  EXPECT_FALSE(format(*s, "prose"));
  EXPECT_EQ(s->formatterConstrainedFallback(), 2);
  EXPECT_EQ(s->formatterPlainSuccess(), 0);
  EXPECT_EQ(generator_->count(true), 6);
}

TEST_F(FormatterPassTest, ConstrainedAnswersAreReadWithoutKeyConversion) {
  const auto s = service();
  generator_->plain = {Answer{"prose"}};
  generator_->constrainedAnswers = {Answer{R"({"description": "Harbour at dawn.",
      "segments": [{"start_seconds": 2, "end_seconds": 9, "start": "00:01", "end": "00:03"}]})"}};
  const auto out = format(*s, "prose");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->scenes.size(), 1u);
  EXPECT_EQ(out->scenes[0].start, 1);
  EXPECT_EQ(out->scenes[0].end, 3);
}

TEST_F(FormatterPassTest, FailingPlainGenerationIsThrownWithTheGateFreeAndNothingCounted) {
  const auto s = service();
  generator_->plain = {ScriptedGenerator::failure()};
  EXPECT_THROW(format(*s, "prose"), std::runtime_error);
  EXPECT_EQ(s->inferenceGate().permits(), s->inferenceGate().maxConcurrent());
  EXPECT_EQ(s->formatterPlainSuccess() + s->formatterConstrainedFallback() + s->inferenceFlushCounter(), 0);
}

TEST_F(FormatterPassTest, CancelledWhileWaitingAtTheGate) {
  const auto s = service();
  const InferenceGate::Permit held = s->inferenceGate().acquire();
  std::stop_source stop;
  std::thread canceller([&] {
    while (s->inferenceGate().waiting() == 0) std::this_thread::yield();
    stop.request_stop();
  });
  EXPECT_THROW(s->runFormatterPass("prose", std::nullopt, "", "/clips/clip.mov", container_, 20, stop.get_token()),
               CancellationError);
  canceller.join();
  EXPECT_TRUE(generator_->calls().empty());
}

TEST_F(FormatterPassTest, EveryTwentiethGenerationClearsTheCache) {
  const auto s = service();
  for (int i = 0; i < 40; ++i) {
    generator_->plain = {Answer{kValid}};
    ASSERT_TRUE(format(*s, "source"));
  }
  EXPECT_EQ(clears_, 2);
}

TEST_F(FormatterPassTest, ScenesInClipTime) {
  const auto s = service();
  struct Case {
    std::string segment;
    std::optional<ChunkContext> chunk;
    double duration;
    std::vector<std::pair<double, double>> scenes;
  } cases[] = {
      {R"({"start": "00:00", "end": "00:45"})", ChunkContext{1, 3, range(30, 30)}, 30, {{30, 60}}},
      {R"({"start": "00:30", "end": "00:50"})", ChunkContext{1, 3, range(30, 30)}, 30, {}},  // at the window end
      {R"({"start": "00:00:10", "startSeconds": 3, "end": "00:20"})", ChunkContext{1, 3, range(30, 30)}, 30, {{33, 50}}},
      {R"({"start": "00:08", "end": "00:04"})", std::nullopt, 20, {}},  // end before start
      {R"({"start": "00:00", "end": "01:40"})", std::nullopt, 0, {{0, 100}}},  // no window
      {R"({"start": "00:00", "end": "01:40"})", std::nullopt, 20, {{0, 20}}},
      {R"({"start": "abc", "end": "00:04"})", std::nullopt, 20, {}},
      {R"({"startSeconds": -5, "endSeconds": 4})", std::nullopt, 20, {{0, 4}}},
      // A chunk's scenes never reach back before the chunk's own start.
      {R"({"startSeconds": -5, "endSeconds": 4})", ChunkContext{1, 3, range(30, 30)}, 30, {{30, 34}}},
      {R"({"start": "0:-2:03", "end": "-10"})", ChunkContext{1, 3, range(30, 30)}, 30, {}},
      {R"({"startSeconds": -20, "endSeconds": -10})", ChunkContext{1, 3, range(30, 30)}, 0, {}},  // no window
  };
  for (const auto& c : cases) {
    const auto response = decodeStructuredResponse("{\"description\": \"d\", \"segments\": [" + c.segment + "]}",
                                                   LLMStructuredResponse::Keys::convertSnakeCase);
    ASSERT_TRUE(response) << c.segment;
    std::vector<std::pair<double, double>> got;
    for (const auto& scene : s->makeInsights(*response, "raw", c.chunk, c.duration).scenes) got.emplace_back(scene.start, scene.end);
    EXPECT_EQ(got, c.scenes) << c.segment;
  }
  const auto minimal = s->makeInsights(LLMStructuredResponse{std::nullopt, std::string("  "), std::nullopt, std::string("b roll")},
                                       "the raw text", std::nullopt, 10);
  EXPECT_EQ(minimal.summary, "the raw text");
  EXPECT_EQ(minimal.category, VideoAsset::Category::bRoll);
}

TEST_F(FormatterPassTest, ScenesAreSortedAndNormalised) {
  const auto s = service(2);
  const auto response = decodeStructuredResponse(
      R"({"description": "d", "segments": [{"start": "00:01", "end": "00:10", "title": " B "},
          {"start": "00:00", "end": "00:01", "title": "A"}]})",
      LLMStructuredResponse::Keys::convertSnakeCase);
  ASSERT_TRUE(response);
  const auto scenes = s->makeInsights(*response, "", std::nullopt, 20).scenes;
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(scenes[0].title, "B");
  EXPECT_EQ(scenes[0].start, 0);
  EXPECT_EQ(scenes[0].end, 10);
}

}  // namespace
}  // namespace vantorel::catalogkit
