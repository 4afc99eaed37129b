// The combined route: one generation whose answer is the structured JSON, read leniently, with
// constrained attempts and the flagged last resort; and its entry over clips and windows.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "catalogkit/describe/prepared_vision_input.h"
#include "catalogkit/models/prompts.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"
#include "platform/media/media_error.h"
#include "../models/served_models.h"
#include "embedding/tiny_embedding.h"
#include "scripted_generator.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedGenerator;
using Answer = ScriptedGenerator::Answer;
using Scene = VideoAsset::AIInsights::SceneSegment;

constexpr const char* kClean = R"({"description": "A red car drives by.", "category": "B-Roll",
  "segments": [{"start": "00:00", "end": "00:08", "title": "Car", "description": "A red car."},
               {"startSeconds": 8, "endSeconds": 20, "title": "Road", "description": "The empty road."}]})";
constexpr const char* kNoCategory = R"({"description": "Two people talk to camera.",
  "segments": [{"start": "00:00", "end": "00:20", "title": "Talk", "description": "Talking."}]})";
constexpr const char* kProse = "Boats leave the harbour at dawn.";

media::MediaTimeRange range(double start, double duration) {
  return {media::MediaTime::fromSeconds(start, 600), media::MediaTime::fromSeconds(duration, 600)};
}

bool isClassification(const ScriptedGenerator::Call& call) {
  return call.constrained && call.schema.find("Single editorial category") != std::string::npos;
}

class CombinedDescriptionTest : public testing::TinyVlmTest {
 protected:
  std::unique_ptr<MLXDescriptionService> service(std::string modelId = "org/tiny-vlm") {
    auto c = testing::pipelineSettings();
    c.modelIdentifier = std::move(modelId);
    c.minimumSceneDuration = 0;
    auto e = vlm_->environment();
    e.generator = generator_;
    auto s = f_.make(c, e);
    container_ = vlm_->loader().container(testing::pipelineSettings().modelIdentifier, {}, {});
    return s;
  }

  PreparedVisionInput input(std::optional<double> duration = 20, std::optional<ChunkContext> chunk = std::nullopt) {
    PreparedVisionInput in;
    in.url = "/clips/clip.mov";
    in.metadata.duration = duration;
    in.metadata.frameRate = 25;
    in.container = container_;
    in.baseInput.messages = nlohmann::ordered_json::array(
        {{{"role", "system"}, {"content", "Answer in JSON."}}, {{"role", "user"}, {"content", "Describe."}}});
    in.generationParameters.repetitionPenalty = 1.05f;
    in.chunkContext = chunk;
    in.chunkPrefix = chunk ? chunk->label() : "";
    in.cleanup = [this] { ++cleanups_; };
    in.encodeDuration = 0.25;
    in.previewPaths = {"/previews/a.jpg", "/previews/b.jpg"};
    return in;
  }

  int plainCalls() const { return generator_->count(false); }
  int constrainedAttempts() const {
    int n = 0;
    for (const auto& c : generator_->calls()) n += c.constrained && !isClassification(c);
    return n;
  }
  int classifications() const {
    int n = 0;
    for (const auto& c : generator_->calls()) n += isClassification(c);
    return n;
  }
  std::vector<std::string> lines(Logger::Level level) const { return f_.logger->texts(level); }
  bool logged(Logger::Level level, const std::string& piece) const {
    for (const auto& l : lines(level)) {
      if (l.find(piece) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<ScriptedGenerator> generator_ = std::make_shared<ScriptedGenerator>();
  std::shared_ptr<lm::ModelContainer> container_;
  int cleanups_ = 0;
};

TEST_F(CombinedDescriptionTest, RoutesByHowTheAnswerReads) {
  enum class Route { plain, constrained, lastResort };
  struct Case {
    std::string name;
    std::string modelId;
    std::string answer;
    std::vector<Answer> constrained;  // attempts, then the classification's answer
    Route route;
    int attempts;
    int classifications;
    bool strippedLine;
  };
  const std::string category = R"({"category": "Interview"})";
  const std::vector<Case> cases{
      {"clean JSON", "org/tiny-vlm", kClean, {}, Route::plain, 0, 0, false},
      {"fenced, no category", "org/tiny-vlm", std::string("```json\n") + kNoCategory + "\n```", {Answer{category}},
       Route::plain, 0, 1, true},
      {"truncated but repairable", "org/tiny-vlm", R"({"description": "A beach at du)", {Answer{category}},
       Route::plain, 0, 1, false},
      {"snake case seconds", "org/tiny-vlm",
       R"({"description": "Dusk.", "category": "A-Roll", "segments": [{"start_seconds": 2, "end_seconds": 6}]})", {},
       Route::plain, 0, 0, false},
      {"fast tier skips the constrained route", "mlx-community/gemma-4-E2B-it-4bit", kProse, {}, Route::lastResort, 0, 0,
       false},
      {"constrained after two failures", "org/tiny-vlm", kProse,
       {ScriptedGenerator::failure(), Answer{"{\"description\": 5}"}, Answer{kClean}}, Route::constrained, 3, 0, false},
      {"three failed attempts", "org/tiny-vlm", kProse,
       {ScriptedGenerator::failure(), ScriptedGenerator::failure(), ScriptedGenerator::failure()}, Route::lastResort, 3,
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    generator_ = std::make_shared<ScriptedGenerator>();
    f_.logger = std::make_shared<testing::RecordingLogger>();
    cleanups_ = 0;
    auto s = service(c.modelId);
    generator_->plain = {Answer{c.answer}};
    generator_->constrainedAnswers = {c.constrained.begin(), c.constrained.end()};

    const VideoAsset::AIInsights got = s->describePreparedInput(input());
    EXPECT_EQ(cleanups_, 1);
    EXPECT_EQ(plainCalls(), 1);
    EXPECT_EQ(constrainedAttempts(), c.attempts);
    EXPECT_EQ(classifications(), c.classifications);
    EXPECT_EQ(logged(Logger::Level::info, "[Combined] After stripJSONFences ("), c.strippedLine);
    EXPECT_EQ(got.previewImagePaths, (std::vector<std::string>{"/previews/a.jpg", "/previews/b.jpg"}));
    EXPECT_FALSE(got.rawDescription);
    EXPECT_TRUE(got.embedding.empty());
    EXPECT_NE(std::find(got.tags.begin(), got.tags.end(), "short-form"), got.tags.end());
    switch (c.route) {
      case Route::plain:
        EXPECT_EQ(s->formatterPlainSuccess(), 1);
        EXPECT_EQ(s->formatterConstrainedFallback(), 0);
        EXPECT_FALSE(got.sceneParseFallback);
        EXPECT_TRUE(got.category);
        break;
      case Route::constrained:
        EXPECT_EQ(s->formatterConstrainedFallback(), 1);
        EXPECT_EQ(got.summary, "A red car drives by.");
        EXPECT_EQ(got.scenes.size(), 2u);
        EXPECT_EQ(got.category, VideoAsset::Category::bRoll);
        EXPECT_FALSE(got.sceneParseFallback);
        EXPECT_TRUE(logged(Logger::Level::warning, "[Combined] Constrained attempt 2 failed: "));
        EXPECT_TRUE(logged(Logger::Level::info, "[Combined] Constrained attempt 3 raw: desc=A red car drives by. segs=2"));
        EXPECT_TRUE(logged(Logger::Level::info, "[Combined] Constrained seg[1]: start=nil end=nil startSec=8.0 endSec=20.0 title=Road"));
        break;
      case Route::lastResort:
        EXPECT_EQ(s->formatterConstrainedFallback(), 1);
        EXPECT_EQ(got.summary, kProse);
        ASSERT_EQ(got.scenes.size(), 1u);
        EXPECT_EQ(got.scenes[0].start, 0);
        EXPECT_EQ(got.scenes[0].end, 20);
        EXPECT_EQ(got.sceneParseFallback, true);  // degraded, and flagged so
        EXPECT_FALSE(got.category);
        EXPECT_TRUE(logged(Logger::Level::warning, "[Combined] All parsing failed — using single-segment fallback"));
        break;
    }
  }
}

TEST_F(CombinedDescriptionTest, ThePlainRouteReadsScenesAndLogsThem) {
  auto s = service();
  generator_->plain = {Answer{kClean}};
  const VideoAsset::AIInsights got = s->describePreparedInput(input());
  EXPECT_EQ(got.summary, "A red car drives by.");
  ASSERT_EQ(got.scenes.size(), 2u);
  EXPECT_EQ(got.scenes[1].start, 8);
  EXPECT_EQ(got.scenes[1].end, 20);
  EXPECT_EQ(got.category, VideoAsset::Category::bRoll);
  EXPECT_TRUE(logged(Logger::Level::info, "[clip.mov] [Combined] Plain parse OK (1/1) — 2 segment(s):\n"
                                          "  [0.00\u20138.00] \"Car\"\n  [8.00\u201320.00] \"Road\""));
  EXPECT_TRUE(logged(Logger::Level::info, "[Processing] clip.mov | model=org/tiny-vlm"));
  EXPECT_TRUE(logged(Logger::Level::info, "[Combined] Perf: encode=0.25s prefill=0.00s decode=0.50s ("));

  // The generation's own settings: deterministic, the input's repetition penalty, the
  // duration's token limit, no model defaults.
  const auto call = generator_->calls().front();
  EXPECT_EQ(call.parameters.temperature, 0);
  EXPECT_FLOAT_EQ(call.parameters.topP, 0.2f);
  EXPECT_EQ(call.parameters.topK, 0);
  EXPECT_EQ(call.parameters.repetitionPenalty, 1.05f);
  EXPECT_EQ(call.parameters.repetitionContextSize, 64);
  EXPECT_EQ(call.parameters.maxTokens, s->tokenBudget(20, MLXDescriptionService::MemoryMode::normal));
  EXPECT_EQ(call.messages[0]["content"], "Answer in JSON.");
}

TEST_F(CombinedDescriptionTest, LongRawOutputIsLoggedInPiecesOf800Characters) {
  for (const std::size_t n : {800u, 801u}) {
    SCOPED_TRACE(n);
    f_.logger = std::make_shared<testing::RecordingLogger>();
    generator_ = std::make_shared<ScriptedGenerator>();
    auto s = service("org/tiny-e2b");  // no constrained attempts for the prose
    const std::string output(n, 'x');
    generator_->plain = {Answer{output}};
    (void)s->describePreparedInput(input());
    std::vector<std::string> parts;
    std::string headLine;
    for (const auto& l : lines(Logger::Level::info)) {
      if (l.rfind("[clip.mov] [Combined] Part ", 0) == 0) parts.push_back(l.substr(std::string("[clip.mov] [Combined] Part 1: ").size()));
      if (l.find("[Combined] Raw output (") != std::string::npos) headLine = l;
    }
    const std::string stats = "[clip.mov] [Combined] Raw output (" + std::to_string(n) + " chars, tokens=" +
                              std::to_string(n) + ", maxTokens=" +
                              std::to_string(s->tokenBudget(20, MLXDescriptionService::MemoryMode::normal));
    if (n == 800) {
      EXPECT_EQ(headLine, stats + "):\n" + output);
      EXPECT_TRUE(parts.empty());
    } else {
      EXPECT_EQ(headLine, stats + ") — logging in parts:\n" + output);
      ASSERT_EQ(parts.size(), 2u);
      EXPECT_EQ(parts[0], std::string(800, 'x'));
      EXPECT_EQ(parts[1], "x");
    }
  }
}

TEST_F(CombinedDescriptionTest, PlainShareAfterOneSuccessAndOneFallback) {
  auto s = service("org/tiny-e2b");
  generator_->plain = {Answer{kClean}, Answer{kProse}, Answer{kProse}};
  for (int i = 0; i < 3; ++i) (void)s->describePreparedInput(input());
  const auto warnings = lines(Logger::Level::warning);
  std::vector<std::string> shares;
  for (const auto& w : warnings) {
    if (w.find("Plain parse failed") != std::string::npos) shares.push_back(w.substr(w.rfind('(')));
  }
  EXPECT_EQ(shares, (std::vector<std::string>{"(50%)", "(33%)"}));
  EXPECT_EQ(s->formatterPlainSuccess(), 1);
  EXPECT_EQ(s->formatterConstrainedFallback(), 2);
}

TEST_F(CombinedDescriptionTest, LastResortScenesLieOnTheirStretch) {
  struct Case {
    std::string name;
    std::optional<double> duration;
    std::optional<ChunkContext> chunk;
    double start, end;
    std::optional<int> maxTokens;
  };
  const std::vector<Case> cases{
      {"no chunk, no duration", std::nullopt, std::nullopt, 0, 5, std::nullopt},
      {"whole clip", 12, std::nullopt, 0, 12, 12},
      {"a chunk of a long clip", 130, ChunkContext{3, 5, range(100, 30)}, 100, 130, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    generator_ = std::make_shared<ScriptedGenerator>();
    auto s = service("org/tiny-e2b");
    generator_->plain = {Answer{kProse}};
    const VideoAsset::AIInsights got = s->describePreparedInput(input(c.duration, c.chunk));
    ASSERT_EQ(got.scenes.size(), 1u);
    EXPECT_EQ(got.scenes[0].start, c.start);
    EXPECT_EQ(got.scenes[0].end, c.end);
    EXPECT_EQ(got.sceneParseFallback, true);
    EXPECT_EQ(generator_->calls().front().parameters.maxTokens,
              s->tokenBudget(c.maxTokens ? std::optional<double>(*c.maxTokens) : std::nullopt,
                             MLXDescriptionService::MemoryMode::normal));
  }
}

TEST_F(CombinedDescriptionTest, FailuresEndInRecognisableFallbacksAndCleanupOnce) {
  {
    SCOPED_TRACE("inference failure");
    auto s = service();
    generator_->plain = {ScriptedGenerator::failure()};
    const VideoAsset::AIInsights got = s->describePreparedInput(input());
    EXPECT_EQ(got.summary, "Video file clip.mov could not be described automatically. Duration approximately 00:20.");
    EXPECT_TRUE(got.scenes.empty());
    EXPECT_FALSE(got.category);
    EXPECT_FALSE(got.sceneParseFallback);
    EXPECT_EQ(cleanups_, 1);
    EXPECT_TRUE(logged(Logger::Level::warning, "[clip.mov] [Combined] Inference failed: generation failed"));
    EXPECT_EQ(s->formatterPlainSuccess() + s->formatterConstrainedFallback(), 0);
  }
  {
    SCOPED_TRACE("empty answer");
    cleanups_ = 0;
    generator_ = std::make_shared<ScriptedGenerator>();
    auto s = service("org/tiny-e2b");
    generator_->plain = {Answer{"  \n"}};
    const VideoAsset::AIInsights got = s->describePreparedInput(input());
    EXPECT_EQ(got.summary, "Video file clip.mov could not be described automatically. Duration approximately 00:20.");
    EXPECT_TRUE(got.scenes.empty());
    EXPECT_FALSE(got.sceneParseFallback);
    EXPECT_EQ(cleanups_, 1);
  }
  for (const bool atGate : {false, true}) {
    SCOPED_TRACE(atGate ? "cancelled at the gate" : "cancelled during the generation");
    cleanups_ = 0;
    generator_ = std::make_shared<ScriptedGenerator>();
    auto s = service();
    std::stop_source stop;
    generator_->plain = {Answer{kClean}};
    generator_->during = [&] { stop.request_stop(); };
    if (atGate) stop.request_stop();
    EXPECT_THROW(s->describePreparedInput(input(), stop.get_token()), CancellationError);
    EXPECT_EQ(cleanups_, 1);
    EXPECT_EQ(s->formatterPlainSuccess(), 0);
  }
}

// --- The entry over clips

class DescribeClipTest : public CombinedDescriptionTest {
 protected:
  std::unique_ptr<MLXDescriptionService> entry(std::shared_ptr<media::MediaAsset> asset, bool chunking = true) {
    auto c = testing::pipelineSettings();
    c.videoFPS = 0.25;
    c.minVideoFPS = 0.05;
    c.maxFramesPerBatch = 4;
    c.minimumSceneDuration = 0;
    c.enableChunking = chunking;
    auto e = vlm_->environment(std::move(asset));
    e.generator = generator_;
    return f_.make(c, e);
  }
  static VideoAsset::MediaMetadata lasting(double seconds) {
    VideoAsset::MediaMetadata m;
    m.duration = seconds;
    m.resolution = Size{64, 48};
    m.frameRate = 25;
    return m;
  }
  // Frames stored for a chunk, as the chunk-frame cache leaves them.
  std::vector<fs::path> storedFrames(int chunk) {
    std::vector<fs::path> out;
    for (int j = 0; j < 2; ++j) {
      const fs::path file = f_.cacheHome.root() / ("stored_c" + std::to_string(chunk) + "_" + std::to_string(j) + ".jpg");
      const auto bytes = MLXDescriptionService::encodeJPEG(testing::patterned(chunk * 2 + j), 0.8);
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
      out.push_back(file);
    }
    return out;
  }
};

TEST_F(DescribeClipTest, AClipOfOneWindowIsPreparedOnceAndDescribedOnce) {
  auto s = entry(testing::scriptedClip(20));
  generator_->plain = {Answer{kClean}};
  const VideoAsset::AIInsights got = s->describeClip("/clips/clip.mov", lasting(20));
  EXPECT_EQ(got.summary, "A red car drives by.");
  ASSERT_EQ(generator_->calls().size(), 1u);
  const auto call = generator_->calls().front();
  EXPECT_GT(call.images, 0u);
  const std::string system = call.messages[0]["content"];
  EXPECT_NE(system.find(Prompts::vlmStructuredPrompt()), std::string::npos);
  const auto all = f_.logger->lines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const testing::LogLine& l) { return l.text.find("VLM input settings for") != std::string::npos; }),
            1);
}

TEST_F(DescribeClipTest, LongerClipsGoWindowByWindowWhateverChunkingSays) {
  auto s = entry(testing::scriptedClip(45), /*chunking=*/false);
  const auto ranges = s->planChunkRanges(media::MediaTime::fromSeconds(45, 600));
  ASSERT_GE(ranges.size(), 2u);
  const std::string n = std::to_string(ranges.size());

  {
    SCOPED_TRACE("no stored frames at all");
    const VideoAsset::AIInsights got = s->describeClip("/clips/clip.mov", lasting(45));
    EXPECT_EQ(got.summary, MLXDescriptionService::fallbackInsights("/clips/clip.mov", lasting(45)));
    EXPECT_EQ(got.tags, MLXDescriptionService::heuristicTags(lasting(45), got.summary));
    EXPECT_TRUE(got.scenes.empty());
    EXPECT_TRUE(generator_->calls().empty());
    const auto errors = lines(Logger::Level::error);
    ASSERT_EQ(errors.size(), ranges.size() + 1);
    EXPECT_EQ(errors[0], "[CombinedChunk] clip.mov: chunk 1/" + n +
                             " has no pre-stored frames in DB — skipping (pre-pass should have generated them)");
    EXPECT_EQ(errors.back(), "[CombinedChunk] clip.mov: ALL " + n +
                                 " chunk(s) skipped/failed — no insights to merge (long-clip description produced nothing)");
  }
  {
    SCOPED_TRACE("frames stored for the second window only");
    f_.logger = std::make_shared<testing::RecordingLogger>();
    auto only = entry(testing::scriptedClip(45), false);
    generator_->plain = {Answer{R"({"description": "Waves.", "category": "B-Roll",
      "segments": [{"start": "00:00", "end": "00:10", "title": "Waves"}]})"}};
    std::map<std::string, std::vector<fs::path>> frames{{"1", storedFrames(1)}};
    const VideoAsset::AIInsights got = only->describeClip("/clips/clip.mov", lasting(45), {}, frames);
    EXPECT_EQ(got.summary, "Waves.");
    ASSERT_EQ(got.scenes.size(), 1u);
    EXPECT_EQ(got.scenes[0].start, ranges[1].start.seconds());  // in clip time
    EXPECT_EQ(lines(Logger::Level::error).size(), ranges.size() - 1);
    ASSERT_EQ(generator_->calls().size(), 1u);
    EXPECT_EQ(generator_->calls()[0].images, 2u);
  }
}

TEST_F(DescribeClipTest, ClipsWithNothingToDescribeExplainWhy) {
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path&)> make;
    std::string summary;
  };
  const std::vector<Case> cases{
      {"audio only", [](const fs::path& p) { return media::testing::makeAudioOnly(p / "voice.m4a", 20); },
       "No video track found — file may be corrupted or in an unsupported format."},
      {"all black", [](const fs::path& p) { return media::testing::makeBlackClip(p / "black.mp4", 20); },
       "Blank or static video — no visual content detected. Consider removing this clip."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = entry(nullptr);  // the FFmpeg opener
    const fs::path clip = c.make(f_.cacheHome.root());
    const VideoAsset::AIInsights got = s->describeClip(clip, lasting(20));
    EXPECT_EQ(got.summary, c.summary);
    EXPECT_TRUE(got.tags.empty());
    EXPECT_TRUE(got.scenes.empty());
    EXPECT_FALSE(got.category);
    EXPECT_TRUE(generator_->calls().empty());
  }
  auto s = entry(nullptr);
  EXPECT_THROW(s->describeClip(f_.cacheHome.root() / "missing.mov", lasting(20)), media::MediaError);

  const VideoAsset::AIInsights none = MLXDescriptionService::noMediaInsights("/clips/clip.mov", lasting(75));
  EXPECT_EQ(none.summary, "Video file clip.mov could not be described automatically. Duration approximately 01:15. "
                          "Resolution 64x48.");
  EXPECT_EQ(none.tags, MLXDescriptionService::heuristicTags(lasting(75), none.summary));
  EXPECT_FALSE(none.tags.empty());
  EXPECT_FALSE(none.sceneParseFallback);
}

// The tiny checkpoint through the real runtime and constrained decoder on a real clip, and the
// tiny embedding checkpoint on its summary.
TEST_F(DescribeClipTest, ThreeSceneClipEndToEndWithItsDocumentEmbedding) {
  media::testing::TempDir models;
  lm::testing::writeTinyEmbeddingModel(models.path() / "embedder");
  testing::ServedModels served;
  served.serve("org/tiny-embedding", models.path() / "embedder");

  auto c = testing::pipelineSettings();
  c.videoFPS = 0.25;
  c.minVideoFPS = 0.05;
  c.maxFramesPerBatch = 5;
  c.embeddingModelIdentifier = "org/tiny-embedding";
  c.embeddingDocumentPrefix = "";
  c.embeddingNormalize = true;
  c.embeddingApplyLayerNorm = false;
  auto e = vlm_->environment();
  e.generator = std::make_shared<testing::CappedGenerator>(24);
  e.makeDownloader = [&served] { return served.downloader(); };
  const auto s = f_.make(c, e);

  const fs::path clip = testing::threeColourClip(f_.cacheHome.root() / "scenes.mp4");
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 20;
  metadata.resolution = Size{320, 240};
  metadata.frameRate = 10;
  const VideoAsset::AIInsights got = s->describeClip(clip, metadata);

  const bool fallback = got.sceneParseFallback.value_or(false);
  std::cout << "[ tiny VLM ] combined route: "
            << (fallback ? "flagged single-scene fallback" : got.scenes.empty() ? "no scenes" : "parsed answer") << ", "
            << got.scenes.size() << " scene(s), category "
            << (got.category ? std::string(toRaw(*got.category)) : "none") << "\n";
  EXPECT_FALSE(text::trimWhitespaceAndNewlines(got.summary).empty());
  EXPECT_FALSE(got.rawDescription);
  EXPECT_NE(std::find(got.tags.begin(), got.tags.end(), "short-form"), got.tags.end());
  for (const auto& scene : got.scenes) {
    EXPECT_GE(scene.start, 0);
    EXPECT_LE(scene.end, 20);
    EXPECT_LT(scene.start, scene.end);
  }
  if (fallback) {
    EXPECT_EQ(got.scenes.size(), 1u);
    EXPECT_FALSE(got.category);
  }
  EXPECT_EQ(s->formatterPlainSuccess() + s->formatterConstrainedFallback(), 1);

  const std::vector<float> embedding = s->generateDocumentEmbedding(got.summary);
  ASSERT_EQ(embedding.size(), 64u);
  double norm = 0;
  for (float v : embedding) norm += double(v) * v;
  EXPECT_NEAR(norm, 1.0, 1e-4);
}

}  // namespace
}  // namespace vantorel::catalogkit
