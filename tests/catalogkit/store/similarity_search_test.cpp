#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/fresh_process.h"
#include "catalogkit/store/store_test_support.h"

namespace vantorel::catalogkit {
namespace {

using testing::inFreshProcess;
using testing::makeClip;
using testing::Scene;
using testing::TempFolder;
using Vector = std::vector<float>;

const CatalogStore::Options kWithModule{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER};

// Without the module (an empty folder), so every clip search runs the full scan.
CatalogStore::Options withoutModule(const TempFolder& tmp) {
  return {.vectorExtensionFolder = tmp.path() / "no-module-here"};
}

VideoAsset clipWith(const std::string& name, Vector embedding, Vector cloudEmbedding = {},
                    std::vector<Scene> scenes = {}) {
  VideoAsset clip = makeClip("/footage/" + name + ".mov", "clip " + name);
  clip.insights.embedding = std::move(embedding);
  clip.insights.cloudEmbedding = std::move(cloudEmbedding);
  clip.insights.scenes = std::move(scenes);
  return clip;
}

std::vector<std::string> summaries(const std::vector<VideoAsset>& clips) {
  std::vector<std::string> out;
  for (const VideoAsset& c : clips) out.push_back(c.insights.summary);
  return out;
}

std::vector<std::string> titles(const std::vector<CatalogStore::VideoSection>& sections) {
  std::vector<std::string> out;
  for (const auto& s : sections) out.push_back(s.title);
  return out;
}

// The seed travels through the environment so that the fresh process draws the same vectors.
unsigned sharedSeed() {
  if (const char* fixed = std::getenv("VANTOREL_TEST_SEED")) {
    return static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
  }
  const unsigned seed = std::random_device{}();
  std::cout << "seed " << seed << " (set VANTOREL_TEST_SEED to repeat)\n";
  setenv("VANTOREL_TEST_SEED", std::to_string(seed).c_str(), 1);
  return seed;
}

struct RandomCatalog {
  std::vector<VideoAsset> clips;
  Vector query;
  std::vector<std::string> expected;  // every clip's summary, nearest first in double precision
};

RandomCatalog randomCatalog(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const int dimension = 24;
  auto draw = [&] {
    Vector v(dimension);
    for (float& x : v) x = normal(rng);
    return v;
  };
  RandomCatalog c;
  std::vector<std::pair<double, std::string>> scored;
  c.query = draw();
  for (int i = 0; i < 40; ++i) {
    c.clips.push_back(clipWith("c" + std::to_string(i), draw()));
    const Vector& v = c.clips.back().insights.embedding;
    double dot = 0, qq = 0, vv = 0;
    for (int j = 0; j < dimension; ++j) {
      dot += double(c.query[j]) * v[j];
      qq += double(c.query[j]) * c.query[j];
      vv += double(v[j]) * v[j];
    }
    scored.emplace_back(dot / std::sqrt(qq * vv), c.clips.back().insights.summary);
  }
  std::sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first > b.first; });
  for (auto& s : scored) c.expected.push_back(s.second);
  return c;
}

TEST(SimilaritySearchTest, TheIndexAndTheFullScanRankAlike) {
  const unsigned seed = sharedSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  inFreshProcess([seed] {
    const RandomCatalog c = randomCatalog(seed);
    TempFolder tmp;
    const auto path = tmp.file("catalog.sqlite3");
    CatalogStore writer(path, nullptr, kWithModule);
    for (const VideoAsset& clip : c.clips) writer.upsert(clip);
    ASSERT_TRUE(writer.vectorIndex()->isReady());
    ASSERT_EQ(writer.vectorIndex()->nearestVideoIDs(c.query, 5).size(), 5u);
    // A store that has written no embedding ranks by full scan.
    CatalogStore reader(path, nullptr, kWithModule);
    for (const int limit : {1, 10, 40, 45}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      const std::vector<std::string> expected(
          c.expected.begin(), c.expected.begin() + std::min<std::size_t>(limit, c.expected.size()));
      EXPECT_EQ(summaries(writer.nearestAssets(c.query, limit)), expected);
      EXPECT_FALSE(reader.vectorIndex()->isReady());
      EXPECT_EQ(summaries(reader.nearestAssets(c.query, limit)), expected);
    }
  });
  // With no module at all, the same ranking.
  inFreshProcess([seed] {
    const RandomCatalog c = randomCatalog(seed);
    TempFolder tmp;
    CatalogStore store(tmp.file("catalog.sqlite3"), nullptr, withoutModule(tmp));
    for (const VideoAsset& clip : c.clips) store.upsert(clip);
    EXPECT_FALSE(store.vectorIndex()->isReady());
    EXPECT_EQ(summaries(store.nearestAssets(c.query, 10)),
              std::vector<std::string>(c.expected.begin(), c.expected.begin() + 10));
  });
}

TEST(SimilaritySearchTest, AnIndexAnswerKeepsOnlyLiveClipsAndIsNotToppedUp) {
  inFreshProcess([] {
    TempFolder tmp;
    CatalogStore store(tmp.file("catalog.sqlite3"), nullptr, kWithModule);
    const VideoAsset a = clipWith("a", {1, 0, 0});
    const VideoAsset b = clipWith("b", {0.9f, 0.1f, 0});
    const VideoAsset c = clipWith("c", {0, 1, 0});
    for (const VideoAsset& clip : {a, b, c}) store.upsert(clip);
    ASSERT_TRUE(store.vectorIndex()->isReady());
    // An index row whose clip does not exist, nearest of all.
    store.vectorIndex()->upsert(Uuid::random().toString(), Vector{1, 0, 0});
    EXPECT_EQ(summaries(store.nearestAssets(Vector{1, 0, 0}, 2)), (std::vector<std::string>{"clip a"}));
    // A soft-deleted clip is never returned, whether or not its index row remains.
    store.tombstone(b.id().toString(), 1);
    EXPECT_EQ(summaries(store.nearestAssets(Vector{1, 0, 0}, 10)),
              (std::vector<std::string>{"clip a", "clip c"}));
  });
}

TEST(SimilaritySearchTest, FullScanRankings) {
  inFreshProcess([] {
    TempFolder tmp;
    CatalogStore store(tmp.file("catalog.sqlite3"), nullptr, withoutModule(tmp));
    // In read order: the full scans keep it among equal scores.
    store.upsert(clipWith("a", {1, 0, 0}, {0, 1}, {Scene{0, 1, "a1", "", Vector{1, 0}, Vector{1, 1, 1}}}));
    store.upsert(clipWith("b", {0, 1, 0}, {1, 0},
                          {Scene{0, 1, "b1", "", Vector{0, 1}, {}}, Scene{1, 2, "b2", "", Vector{1}, {}}}));
    store.upsert(clipWith("other-length", {1, 0}, {1, 0, 0}));
    store.upsert(clipWith("none", {}, {}, {Scene{0, 1, "none1", "", {}, Vector{0, 1}}}));
    store.upsert(clipWith("opposite", {-1, 0, 0}, {-1, 0}, {Scene{0, 1, "e1", "", Vector{-1, 0}, {}}}));
    store.upsert(clipWith("zero", {0, 0, 0}, {0, 0}, {Scene{0, 1, "z1", "", Vector{0, 0}, {}}}));
    using Names = std::vector<std::string>;

    // Clips by local embedding: another length scores -1 and comes back after every better
    // score, in read order with the other -1 scores; a clip without an embedding never.
    EXPECT_EQ(summaries(store.nearestAssets(Vector{1, 0, 0}, 10)),
              (Names{"clip a", "clip b", "clip other-length", "clip opposite", "clip zero"}));
    EXPECT_EQ(summaries(store.nearestAssets(Vector{1, 0, 0}, 2)), (Names{"clip a", "clip b"}));
    EXPECT_EQ(summaries(store.nearestAssets(Vector{0, 0, 0}, 2)), (Names{"clip a", "clip b"}));
    EXPECT_EQ(store.nearestAssets(Vector{1, 0, 0}, 0).size(), 0u);
    EXPECT_EQ(store.nearestAssets(Vector{}, 10).size(), 0u);

    // The other searches leave another length out.
    EXPECT_EQ(summaries(store.nearestAssetsByCloudEmbedding(Vector{1, 0}, 10)),
              (Names{"clip b", "clip a", "clip opposite", "clip zero"}));
    EXPECT_EQ(titles(store.nearestSections(Vector{1, 0}, 10)), (Names{"a1", "b1", "e1", "z1"}));
    EXPECT_EQ(titles(store.nearestSections(Vector{0, 0}, 2)), (Names{"a1", "b1"}));
    EXPECT_EQ(titles(store.nearestSectionsByCloudEmbedding(Vector{0, 1}, 10)), (Names{"none1"}));
    EXPECT_EQ(titles(store.nearestSectionsByCloudEmbedding(Vector{1, 2, 3, 4}, 10)), Names{});
    EXPECT_EQ(store.nearestSections(Vector{}, 10).size(), 0u);
  });
}

}  // namespace
}  // namespace vantorel::catalogkit
