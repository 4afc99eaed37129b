#include <gtest/gtest.h>

#include "description_test_support.h"

namespace vantorel::catalogkit {
namespace {

using Scene = VideoAsset::AIInsights::SceneSegment;
using Insights = VideoAsset::AIInsights;
using Category = VideoAsset::Category;
using Spans = std::vector<std::pair<double, double>>;

Scene scene(double start, double end, std::string description = "", std::string title = "") {
  return Scene{start, end, std::move(title), std::move(description), std::vector<float>{1}, std::vector<float>{2}};
}

media::MediaTimeRange window(double start, double end) {
  return {media::MediaTime::fromSeconds(start, 600), media::MediaTime::fromSeconds(end - start, 600)};
}

Spans spans(const std::vector<Scene>& scenes) {
  Spans out;
  for (const auto& s : scenes) out.emplace_back(s.start, s.end);
  return out;
}

class ChunkMergeTest : public ::testing::Test {
 protected:
  std::unique_ptr<MLXDescriptionService> service(double minimumSceneDuration = 0) {
    auto c = testing::pipelineSettings();
    c.minimumSceneDuration = minimumSceneDuration;
    return f_.make(c);
  }
  testing::ServiceFixture f_;
};

TEST_F(ChunkMergeTest, FieldsOfTheWhole) {
  const auto s = service();
  EXPECT_EQ(s->mergeChunkInsights({}, {}), Insights{});

  Insights a;
  a.rawDescription = "raw";
  a.summary = "First.";
  a.tags = {"b", "a"};
  a.cloudEmbedding = {1};
  a.chunkFramePaths = {{"0", {"f.jpg"}}};
  a.suggestedFolderComponents = std::vector<std::string>{"B-Roll"};
  a.folderRationale = "why";
  a.sceneParseFallback = false;
  Insights b;
  b.summary = " \n ";
  b.previewImagePaths = {"/p/b.jpg"};
  Insights c;
  c.summary = "Third. ";
  c.tags = {"a", "c"};
  c.previewImagePaths = {"/p/c.jpg"};
  const Insights merged = s->mergeChunkInsights({a, b, c}, {});
  EXPECT_FALSE(merged.rawDescription);
  EXPECT_EQ(merged.summary, "First.\n\nThird. ");
  EXPECT_EQ(merged.tags, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(merged.cloudEmbedding.empty());
  EXPECT_TRUE(merged.chunkFramePaths.empty());
  EXPECT_FALSE(merged.suggestedFolderComponents);
  EXPECT_FALSE(merged.folderRationale);
  EXPECT_EQ(merged.previewImagePaths, std::vector<std::string>{"/p/b.jpg"});
  EXPECT_FALSE(merged.sceneParseFallback);  // false, nil, nil: nil

  Insights flagged;
  flagged.sceneParseFallback = true;
  EXPECT_EQ(s->mergeChunkInsights({a, flagged}, {}).sceneParseFallback, true);
}

TEST_F(ChunkMergeTest, Embeddings) {
  using V = std::vector<float>;
  EXPECT_EQ(MLXDescriptionService::averageEmbeddings({V{}, V{1, 2}, V{3}, V{3, 4}}), (V{2, 3}));
  EXPECT_EQ(MLXDescriptionService::averageEmbeddings({V{}, V{}}), V{});
  EXPECT_EQ(MLXDescriptionService::averageEmbeddings({}), V{});
}

TEST_F(ChunkMergeTest, Categories) {
  struct Case {
    std::vector<std::optional<Category>> chunks;
    std::optional<Category> winner;
  } cases[] = {
      {{Category::bRoll, Category::interview, Category::interview, Category::bRoll}, Category::bRoll},
      {{Category::bRoll, Category::interview, Category::interview}, Category::interview},
      {{std::nullopt, Category::misc, std::nullopt}, Category::misc},
      {{std::nullopt, std::nullopt}, std::nullopt},
  };
  const auto s = service();
  for (const auto& c : cases) {
    std::vector<Insights> chunks;
    for (const auto& category : c.chunks) {
      Insights i;
      i.category = category;
      chunks.push_back(i);
    }
    EXPECT_EQ(s->mergeChunkInsights(chunks, {}).category, c.winner);
  }
}

TEST_F(ChunkMergeTest, ScenePipeline) {
  const std::vector<media::MediaTimeRange> whole = {window(0, 30), window(20, 60)};
  struct Case {
    double minimum;
    std::vector<Scene> scenes;
    Spans merged;
    std::vector<media::MediaTimeRange> described;
  } cases[] = {
      {0, {scene(25, 60, "gulls over water"), scene(0, 30, "boats leave")}, {{0, 60}}, whole},
      {0, {scene(0, 30, "boats leave"), scene(30, 60, "gulls fly")}, {{0, 30}, {30, 60}}, whole},  // touching
      {0, {scene(0, 30, "Boats leave!"), scene(30, 60, "boats, LEAVE")}, {{0, 60}}, whole},        // similar
      {0, {scene(0, 10, "boats"), scene(14, 20, "gulls")}, {{0, 14}, {14, 20}}, whole},              // gap of 4
      {0, {scene(0, 10, "boats"), scene(11.5, 20, "gulls")}, {{0, 10}, {11.5, 20}}, whole},          // gap of 1.5
      {4, {scene(0, 10, "boats"), scene(10, 11, "gulls"), scene(11, 20, "a pier")}, {{0, 11}, {11, 20}}, whole},
      // No chunk described 10 to 3,600 s (or only part of it): no scene is stretched across.
      {0, {scene(0, 10, "boats"), scene(3600, 3630, "gulls")}, {{0, 10}, {3600, 3630}},
       {window(0, 10), window(3600, 3630)}},
      {0, {scene(0, 10, "boats"), scene(3600, 3630, "gulls")}, {{0, 10}, {3600, 3630}},
       {window(0, 30), window(3590, 3630)}},
      {0, {scene(0, 10, "boats"), scene(3600, 3630, "gulls")}, {{0, 3600}, {3600, 3630}},
       {window(0, 1830), window(1800, 3630)}},
  };
  const auto merged0 = service(0);
  const auto merged4 = service(4);
  for (const auto& c : cases) {
    Insights a, b;
    a.scenes = {c.scenes.front()};
    b.scenes.assign(c.scenes.begin() + 1, c.scenes.end());
    const auto& s = c.minimum > 0 ? merged4 : merged0;
    EXPECT_EQ(spans(s->mergeChunkInsights({a, b}, c.described).scenes), c.merged);
  }
}

TEST_F(ChunkMergeTest, MergingKeepsTheFirstTitleAndTheLongerDescription) {
  const auto merged = MLXDescriptionService::mergeOverlappingScenes(
      {scene(0, 30, "short", ""), scene(20, 40, "a longer one", "Second"), scene(35, 38, "tiny", "Third")});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0], (Scene{0, 40, "Second", "a longer one", std::nullopt, std::nullopt}));
  // Untouched scenes keep their embeddings; a closed gap drops them.
  const auto closed = MLXDescriptionService::closeSceneGaps({scene(0, 10), scene(20, 30)}, 2, {window(0, 30)});
  EXPECT_FALSE(closed[0].embedding);
  EXPECT_TRUE(closed[1].embedding);
}

TEST_F(ChunkMergeTest, Similarity) {
  struct Case {
    std::string a, b;
    double similarity;
  } cases[] = {
      {"A red car.", "a RED car", 1},
      {"boats", "gulls", 0},
      {"red car", "red bike", 1.0 / 3},
      {"...", "!!", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(MLXDescriptionService::descriptionSimilarity(c.a, c.b), c.similarity);
}

}  // namespace
}  // namespace vantorel::catalogkit
