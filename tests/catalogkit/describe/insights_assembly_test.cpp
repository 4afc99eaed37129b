#include <gtest/gtest.h>

#include "scripted_generator.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

using testing::ScriptedGenerator;
using Answer = ScriptedGenerator::Answer;
using Tags = std::vector<std::string>;

VideoAsset::MediaMetadata metadataOf(std::optional<double> duration, std::optional<double> fps = std::nullopt,
                                     std::optional<Size> resolution = std::nullopt) {
  VideoAsset::MediaMetadata m;
  m.duration = duration;
  m.frameRate = fps;
  m.resolution = resolution;
  return m;
}

TEST(InsightTagsTest, RuleTags) {
  struct Case {
    VideoAsset::MediaMetadata metadata;
    Tags tags;
  } cases[] = {
      {metadataOf(29.9), {"short-form"}},
      {metadataOf(30), {}},
      {metadataOf(120), {}},
      {metadataOf(120.5), {"long-form"}},
      {metadataOf({}, 59), {"slow-motion-ready"}},
      {metadataOf({}, 58.9), {}},
      {metadataOf({}, 23.976), {"time-lapse"}},
      {metadataOf({}, 24), {}},
      {metadataOf({}, {}, Size{3840, 2160}), {"4k"}},
      {metadataOf({}, {}, Size{1080, 1920}), {"hd"}},
      {metadataOf({}, {}, Size{1280, 720}), {}},
      {metadataOf(10, 60, Size{4096, 2160}), {"4k", "short-form", "slow-motion-ready"}},
      {metadataOf({}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MLXDescriptionService::heuristicTags(c.metadata, ""), c.tags);
}

TEST(InsightTagsTest, Keywords) {
  struct Case {
    std::string text;
    Tags keywords;
  } cases[] = {
      {"No people are visible. A red car drives by.", {"car", "drives", "red"}},
      {"zzz 2024 footage 1080p", {"1080p"}},
      {"Boats, boats and BOATS!", {"boats"}},
      {"A harbour without boats or gulls\nGulls fly", {"fly", "gulls", "harbour"}},
      {"Café crème au lait", {"café", "crème", "lait"}},
      {std::string(33, 'a') + "b abcdefghijklmnopqrstuvwxyz012345", {"abcdefghijklmnopqrstuvwxyz012345"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MLXDescriptionService::keywordTags(c.text), c.keywords) << c.text;
}

TEST(InsightTagsTest, RuleTagsSurviveTheCap) {
  // 30 keywords that all sort before "short-form" and "slow-motion-ready".
  std::string summary;
  Tags keywords;
  for (int i = 0; i < 30; ++i) {
    std::string word = std::string("ab") + static_cast<char>('a' + i % 26) + static_cast<char>('a' + i / 26) + "x";
    summary += word + " ";
    keywords.push_back(word);
  }
  std::sort(keywords.begin(), keywords.end());
  const Tags tags = MLXDescriptionService::heuristicTags(metadataOf(10, 60), summary);
  ASSERT_EQ(tags.size(), 24u);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  EXPECT_NE(std::find(tags.begin(), tags.end(), "slow-motion-ready"), tags.end());
  EXPECT_NE(std::find(tags.begin(), tags.end(), "short-form"), tags.end());
  // The other 22 places go to the first keywords.
  EXPECT_EQ(Tags(tags.begin(), tags.begin() + 22), Tags(keywords.begin(), keywords.begin() + 22));

  const Tags with4k = MLXDescriptionService::heuristicTags(metadataOf({}, {}, Size{3840, 2160}), summary);
  ASSERT_EQ(with4k.size(), 24u);
  EXPECT_EQ(with4k.front(), "4k");
}

TEST(InsightTagsTest, Fallbacks) {
  EXPECT_EQ(MLXDescriptionService::fallbackInsights("/clips/clip.mov", metadataOf(75, {}, Size{1920.7, 1080})),
            "Video file clip.mov could not be described automatically. Duration approximately 01:15. Resolution 1920x1080.");
  EXPECT_EQ(MLXDescriptionService::fallbackInsights("/clips/clip.mov", metadataOf({})),
            "Video file clip.mov could not be described automatically.");

  const auto short_ = MLXDescriptionService::singleSceneFallback("  Boats.  ", 0.4);
  ASSERT_EQ(short_.size(), 1u);
  EXPECT_EQ(short_[0], (VideoAsset::AIInsights::SceneSegment{0, 1, "Single scene", "Boats.", {}, {}}));
  EXPECT_EQ(MLXDescriptionService::singleSceneFallback(" ", 30, 100)[0],
            (VideoAsset::AIInsights::SceneSegment{100, 130, "Single scene", "Single continuous scene.", {}, {}}));
}

media::MediaTimeRange range(double start, double duration) {
  return {media::MediaTime::fromSeconds(start, 600), media::MediaTime::fromSeconds(duration, 600)};
}

class InsightsAssemblyTest : public testing::TinyVlmTest {
 protected:
  std::unique_ptr<MLXDescriptionService> service() {
    auto c = testing::pipelineSettings();
    c.minimumSceneDuration = 0;
    auto e = vlm_->environment();
    e.generator = generator_;
    auto s = f_.make(c, e);
    container_ = s->visionContainer();
    return s;
  }
  // A formatter pass that gives nothing: prose, then three failed constrained attempts.
  void formatterFails() {
    generator_->plain.push_back(Answer{"not json"});
    for (int i = 0; i < 3; ++i) generator_->constrainedAnswers.push_back(ScriptedGenerator::failure());
  }
  VideoAsset::AIInsights assemble(MLXDescriptionService& s, const std::string& raw, const VideoAsset::MediaMetadata& m,
                                  const std::optional<ChunkContext>& chunk = std::nullopt) {
    return s.assembleInsights(raw, {"/p/a.jpg"}, m, chunk, chunk ? chunk->label() : "", container_, "/clips/clip.mov");
  }

  std::shared_ptr<ScriptedGenerator> generator_ = std::make_shared<ScriptedGenerator>();
  std::shared_ptr<lm::ModelContainer> container_;
};

TEST_F(InsightsAssemblyTest, ClassificationNeedsEightCharacters) {
  const auto s = service();
  EXPECT_FALSE(s->classifyCategory("  1234567 \n", container_));
  EXPECT_TRUE(generator_->calls().empty());
  generator_->constrainedAnswers = {Answer{R"({"category": "B-Roll"})"}};
  EXPECT_EQ(s->classifyCategory(" 12345678 ", container_), VideoAsset::Category::bRoll);
  const auto call = generator_->calls().at(0);
  EXPECT_TRUE(call.constrained);
  EXPECT_EQ(call.parameters.maxTokens, 24);
  EXPECT_EQ(call.schema, MLXDescriptionService::categorySchema().toJsonText());
  EXPECT_EQ(call.messages[1]["content"], "12345678");
  EXPECT_EQ(call.messages[0]["content"].get<std::string>().rfind("You classify a single video clip into exactly ONE", 0), 0u);
  EXPECT_EQ(s->inferenceFlushCounter(), 0);  // not counted
  EXPECT_EQ(f_.logger->texts(Logger::Level::info).back(), "[Category] constrained classify \u2192 B-Roll");

  generator_->constrainedAnswers = {ScriptedGenerator::failure(), Answer{R"({"category": "Nonsense"})"}};
  EXPECT_FALSE(s->classifyCategory("a long enough text", container_));
  EXPECT_EQ(f_.logger->texts(Logger::Level::warning).back().rfind("[Category] constrained classify failed: ", 0), 0u);
  EXPECT_FALSE(s->classifyCategory("a long enough text", container_));
  EXPECT_EQ(f_.logger->texts(Logger::Level::info).back(), "[Category] constrained classify \u2192 nil");
}

TEST_F(InsightsAssemblyTest, ProseGivesTheFlaggedSingleScene) {
  const auto s = service();
  struct Case {
    std::optional<ChunkContext> chunk;
    std::optional<double> duration;
    std::pair<double, double> scene;
  } cases[] = {
      {std::nullopt, 75, {0, 75}},
      {std::nullopt, std::nullopt, {0, 5}},
      // A failed chunk lies on its chunk's stretch of the clip, like its parsed scenes would.
      {ChunkContext{3, 5, range(100, 30)}, 30, {100, 130}},
  };
  for (const auto& c : cases) {
    formatterFails();
    generator_->constrainedAnswers.push_back(Answer{R"({"category": "Interview"})"});
    const auto insights = assemble(*s, "A red car drives by the harbour.", metadataOf(c.duration), c.chunk);
    EXPECT_EQ(insights.summary, "A red car drives by the harbour.");
    ASSERT_EQ(insights.scenes.size(), 1u);
    EXPECT_EQ(std::make_pair(insights.scenes[0].start, insights.scenes[0].end), c.scene);
    EXPECT_EQ(insights.sceneParseFallback, true);
    EXPECT_EQ(insights.category, VideoAsset::Category::interview);
    EXPECT_EQ(insights.tags, (Tags{"car", "drives", "harbour", "red"}));
    EXPECT_EQ(insights.previewImagePaths, Tags{"/p/a.jpg"});
  }
}

TEST_F(InsightsAssemblyTest, EmptyOutputGivesTheFallbackSummaryWithoutScenesOrFlag) {
  const auto s = service();
  formatterFails();
  generator_->constrainedAnswers.push_back(Answer{R"({"category": "Miscellaneous"})"});
  const auto insights = assemble(*s, "", metadataOf(75, 30, Size{1920, 1080}));
  EXPECT_EQ(insights.summary,
            "Video file clip.mov could not be described automatically. Duration approximately 01:15. Resolution 1920x1080.");
  EXPECT_TRUE(insights.scenes.empty());
  EXPECT_FALSE(insights.sceneParseFallback);
  EXPECT_FALSE(insights.rawDescription);
  EXPECT_TRUE(f_.logger->texts(Logger::Level::warning).size() == 4u);  // the formatter's, no empty-summary line
}

TEST_F(InsightsAssemblyTest, FormattedAnswerKeepsItsCategoryAndSkipsClassification) {
  const auto s = service();
  generator_->plain = {Answer{R"({"description": "Boats leave the harbour.", "category": "establishing",
      "segments": [{"start": "00:00", "end": "00:08", "title": "Boats", "description": "Boats leave."}]})"}};
  const auto insights = assemble(*s, "prose", metadataOf(8));
  EXPECT_EQ(insights.summary, "Boats leave the harbour.");
  EXPECT_EQ(insights.category, VideoAsset::Category::establishing);
  EXPECT_EQ(insights.scenes.size(), 1u);
  EXPECT_FALSE(insights.sceneParseFallback);
  EXPECT_EQ(generator_->calls().size(), 1u);
  EXPECT_EQ(f_.logger->texts(Logger::Level::info).back(),
            "Formatter produced 1 scene(s) and summary\n\u21b3 Summary: Boats leave the harbour.");
}

TEST_F(InsightsAssemblyTest, FailedFormatterFallsBackToTheOutputItself) {
  const auto s = service();
  generator_->plain = {ScriptedGenerator::failure()};
  generator_->constrainedAnswers = {Answer{R"({"category": "A-Roll"})"}};
  const auto insights =
      assemble(*s, "```json\n{\"description\": \"Kids play\", \"segments\": [{\"start\": \"00:01\", \"end\": \"00:03\"}]}\n```",
               metadataOf(8));
  EXPECT_EQ(insights.summary, "Kids play");
  ASSERT_EQ(insights.scenes.size(), 1u);
  EXPECT_EQ(insights.scenes[0].start, 1);
  EXPECT_FALSE(insights.sceneParseFallback);
  EXPECT_EQ(insights.category, VideoAsset::Category::aRoll);  // classified: the answer had none
}

}  // namespace
}  // namespace vantorel::catalogkit
