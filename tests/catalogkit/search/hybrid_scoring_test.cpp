#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/search_fixtures.h"
#include "catalogkit/search/search_text.h"

namespace vantorel::catalogkit {
namespace {

using testing::ClipSpec;
using testing::fixedId;
using testing::searchClip;
using Tokens = HybridScoring::TokenSet;

TEST(HybridScoring, Tokenize) {
  struct Row {
    const char* text;
    Tokens tokens;
  };
  const Row rows[] = {
      {"Women walking dogs on the beach", {"woman", "walking", "dog", "beach"}},
      {"glass bus campus news", {"glass", "bus", "campus", "new"}},
      {"close-up b-roll shots", {"roll"}},
      {"overs", {}},  // the singular "over" is a stop word
      {"THE CLIPS", {}},
      {"", {}},
      {"dog_cat/dog  ", {"dog", "cat"}},
      {"people mice TEETH", {"person", "mouse", "tooth"}},
      // Characters, not bytes: "é" is one character of two or three bytes, and "İ" lower-cases
      // to "i" + U+0307, one character of two code points.
      {"e\u0301", {}},
      {"e\u0301s", {"\u00e9s"}},
      {"\u0130S", {"i\u0307s"}},
      {"NE\u0301ES", {"n\u00e9e"}},
      // Composed and decomposed texts give the same tokens.
      {"CAF\u00c9S cafe\u0301s", {"caf\u00e9"}},
      {"Straße 東京の夜 ١٢", {"straße", "東京の夜", "١٢"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HybridScoring::tokenize(row.text), row.tokens) << row.text;
  }
}

// Scoring asks which query tokens a text holds without building the text's token set; the
// answers must be the token set's, also where a token is no substring of its piece ("women"
// gives "woman") or a piece loses its final "s".
TEST(HybridScoring, HeldTokensAgreeWithTheTokenSets) {
  const char* texts[] = {"Women walking dogs on the beach", "glass bus campus news", "people mice TEETH",
                         "the men and the geese", "CAF\u00c9S cafe\u0301s", "\u0130S", "dog_cat/dog  ",
                         "Straße 東京の夜", "overs", ""};
  const char* queries[] = {"woman dog beach", "man person goose", "new bus glass", "caf\u00e9", "i\u0307s",
                           "mouse tooth", "walk walking", "东京 東京の夜 straße", "over"};
  for (const char* query : queries) {
    const Tokens set = HybridScoring::tokenize(query);
    const std::vector<std::string> wanted(set.begin(), set.end());
    for (const char* text : texts) {
      const Tokens tokens = HybridScoring::tokenize(text);
      std::vector<bool> want;
      for (const auto& t : wanted) want.push_back(tokens.count(t) == 1);
      EXPECT_EQ(search_text::heldTokens(search_text::lowercased(text), wanted), want) << query << " / " << text;
    }
  }
}

TEST(HybridScoring, LexicalScores) {
  const double ln2 = std::log(2.0);
  const VideoAsset only = searchClip(
      {.path = "/f/harbour_dawn.mov", .summary = "A dog runs", .tags = {"Beach", "waves"},
       .category = VideoAsset::Category::interview},
      fixedId(1));
  struct Row {
    const char* query;
    double score;  // 0: absent from the map
  };
  // With one clip, a token of its summary has idf 0 and adds nothing.
  const Row single[] = {
      {"dog", 3.0},                    // the phrase in the summary; "dog" itself adds nothing
      {"dogs", 0.0},                   // "dogs" is not in the summary, and the token "dog" has idf 0
      {"beach", 1.2 * ln2},            // tags only
      {"interview", 0.4 * ln2},        // category text
      {"harbour", 0.5 * ln2 + 1.5},    // file name: token and phrase
      {"view", 0.0},                   // a stop word: no token, and the phrase bonus looks at
                                       // the summary and file name, not the category
      {"", 0.0},
  };
  for (const Row& row : single) {
    const ScoreMap scores = HybridScoring::lexicalScores(row.query, std::vector<VideoAsset>{only});
    if (row.score == 0) {
      EXPECT_TRUE(scores.empty()) << row.query;
    } else {
      ASSERT_EQ(scores.count(fixedId(1)), 1u) << row.query;
      EXPECT_NEAR(scores.at(fixedId(1)), row.score, 1e-12) << row.query;
    }
  }

  // A query of stop words has no tokens but still earns the phrase bonus.
  const std::vector<VideoAsset> clips = {
      searchClip({.summary = "All the clips of the day"}, fixedId(2)),
      searchClip({.summary = "A quiet street"}, fixedId(3)),
      searchClip({.path = "/f/the clips.mov", .summary = "Rain"}, fixedId(4)),
  };
  const ScoreMap stopWords = HybridScoring::lexicalScores("The Clips", clips);
  EXPECT_EQ(stopWords, (ScoreMap{{fixedId(2), 3.0}, {fixedId(4), 1.5}}));

  // idf with three clips: ln(4 / 2) for a token in one summary of three.
  const ScoreMap street = HybridScoring::lexicalScores("street", clips);
  ASSERT_EQ(street.size(), 1u);
  EXPECT_NEAR(street.at(fixedId(3)), 3.0 + std::log(4.0 / 2.0), 1e-12);
}

TEST(HybridScoring, RankFloorsAndTies) {
  const std::vector<float> query = {1, 0};
  // Cosines: 0.3 (best, below the 0.6 floor), 0.3, -0.5, no vector, other length, zero vector.
  const float s = std::sqrt(1 - 0.09f);
  const std::vector<VideoAsset> clips = {
      searchClip({.summary = "x", .embedding = {0.3f, s}}, fixedId(1)),
      searchClip({.summary = "x", .embedding = {0.3f, s}}, fixedId(2)),
      searchClip({.summary = "x", .embedding = {-0.5f, 0.866f}}, fixedId(3)),
      searchClip({.summary = "x"}, fixedId(4)),
      // Its local vector has another length: no vector part, though the cloud one would fit.
      searchClip({.summary = "x", .embedding = {1, 0, 0}, .cloudEmbedding = {1, 0}}, fixedId(5)),
      searchClip({.summary = "x", .embedding = {0, 0}}, fixedId(6)),
  };
  const auto ranked = HybridScoring::rank("", query, HybridScoring::QuerySpace::local, clips, 1.0, 1.0);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].first.id(), fixedId(1));  // equal scores keep the input order
  EXPECT_EQ(ranked[1].first.id(), fixedId(2));
  EXPECT_NEAR(ranked[0].second, 0.5, 1e-6);

  // Only the vector of the query's own model is compared, though both have its length.
  const std::vector<VideoAsset> both = {searchClip({.embedding = {0, 1}, .cloudEmbedding = {1, 0}})};
  const auto cloud = HybridScoring::rank("", query, HybridScoring::QuerySpace::cloud, both, 0.0, 1.0);
  ASSERT_EQ(cloud.size(), 1u);
  EXPECT_DOUBLE_EQ(cloud[0].second, 1.0);
  EXPECT_TRUE(HybridScoring::rank("", query, HybridScoring::QuerySpace::local, both, 0.0, 1.0).empty());
  const std::vector<VideoAsset> cloudOnly = {searchClip({.cloudEmbedding = {1, 0}})};
  EXPECT_TRUE(HybridScoring::rank("", query, HybridScoring::QuerySpace::local, cloudOnly, 0.0, 1.0).empty());

  // A best keyword score above 1 becomes the divisor.
  const std::vector<VideoAsset> words = {
      searchClip({.summary = "x", .tags = {"kite"}}, fixedId(7)),
      searchClip({.summary = "y"}, fixedId(8)),
  };
  const auto strong = HybridScoring::rank("kite", {}, HybridScoring::QuerySpace::local, words, 0.5, 1.0);
  ASSERT_EQ(strong.size(), 1u);
  EXPECT_DOUBLE_EQ(strong[0].second, 0.5);  // 1.2 ln 3 / itself

  EXPECT_TRUE(HybridScoring::rank("", {}, HybridScoring::QuerySpace::local, clips, 1.0, 1.0).empty());
  EXPECT_TRUE(HybridScoring::rank("kite", {}, HybridScoring::QuerySpace::local, words, 0.0, 1.0).empty());  // fused score 0
}

// Over thousands of clips the cosines are taken in runs on several cores: every clip's fused
// score is still its own keyword part plus its own cosine part, in the stable order.
TEST(HybridScoring, RankOverThousandsOfClipsScoresEachClipOnItsOwn) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  const char* words[] = {"beach", "city", "night", "surf", "forest"};
  std::vector<VideoAsset> clips;
  for (int i = 0; i < 3000; ++i) {
    std::vector<float> v(16);
    for (float& x : v) x = normal(rng);
    if (i % 7 == 0) v.resize(8);  // another length: no cosine
    clips.push_back(searchClip({.summary = std::string(words[i % 5]) + " " + words[(i / 5) % 5], .embedding = v}));
  }
  std::vector<float> query(16);
  for (float& x : query) x = normal(rng);
  const ScoreMap keyword = HybridScoring::lexicalScores("beach night", clips);
  double maxLex = 0, maxCos = -1;
  for (const auto& [id, s] : keyword) maxLex = std::max(maxLex, s);
  std::vector<std::optional<double>> cosines;
  for (const auto& c : clips) {
    cosines.push_back(c.insights.embedding.size() == 16
                          ? std::optional(HybridScoring::cosineSimilarity(query, c.insights.embedding))
                          : std::nullopt);
    if (cosines.back()) maxCos = std::max(maxCos, *cosines.back());
  }
  std::vector<std::pair<Uuid, double>> expected;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto k = keyword.find(clips[i].id());
    const double lexical = (k == keyword.end() ? 0.0 : k->second) / (maxLex > 1 ? maxLex : 1);
    const double cosine = cosines[i] && *cosines[i] >= 0 ? *cosines[i] : 0.0;
    const double fused = 0.3 * lexical + 0.7 * (cosine / std::max(maxCos, 0.6));
    if (fused > 0) expected.emplace_back(clips[i].id(), fused);
  }
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const auto ranked = HybridScoring::rank("beach night", query, HybridScoring::QuerySpace::local, clips, 0.3, 0.7);
  ASSERT_EQ(ranked.size(), expected.size());
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    EXPECT_EQ(ranked[i].first.id(), expected[i].first) << i;
    EXPECT_EQ(ranked[i].second, expected[i].second) << i;
  }
}

TEST(HybridScoring, KeywordScoreBelowOneIsNotStretched) {
  // Tag hit with idf ln(N+1) where N = 1 gives 1.2 ln 2 = 0.83, below 1: used as it is.
  const auto ranked = HybridScoring::rank(
      "kite", {}, HybridScoring::QuerySpace::local, std::vector<VideoAsset>{searchClip({.summary = "x", .tags = {"kite"}})}, 1.0, 0.0);
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_NEAR(ranked[0].second, 1.2 * std::log(2.0), 1e-12);
}

TEST(HybridScoring, VectorsThatCannotBeComparedNeverSpoilTheRanking) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<VideoAsset> clips = {
      searchClip({.summary = "x", .embedding = {nan, 1}}, fixedId(1)),
      searchClip({.summary = "x", .embedding = {0.9f, 0.1f}}, fixedId(2)),
      searchClip({.summary = "x", .embedding = {0, 0}}, fixedId(3)),
      searchClip({.summary = "x", .embedding = {1, 0.05f}}, fixedId(4)),
  };
  const auto ranked = HybridScoring::rank("", std::vector<float>{1, 0}, HybridScoring::QuerySpace::local, clips, 1.0, 1.0);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].first.id(), fixedId(4));
  EXPECT_DOUBLE_EQ(ranked[0].second, 1.0);  // the best cosine is the divisor
  EXPECT_EQ(ranked[1].first.id(), fixedId(2));
}

TEST(HybridScoring, CosineSimilarity) {
  using V = std::vector<float>;
  EXPECT_EQ(HybridScoring::cosineSimilarity(V{}, V{}), -1);
  EXPECT_EQ(HybridScoring::cosineSimilarity(V{1, 2, 3}, V{1, 2, 3, 4}), -1);
  EXPECT_EQ(HybridScoring::cosineSimilarity(V{1, 0}, V{0, 1}), 0);
  EXPECT_EQ(HybridScoring::cosineSimilarity(V{0, 0, 0}, V{1, 2, 3}), -1);
  EXPECT_NEAR(HybridScoring::cosineSimilarity(V{0.1f, -7, 3}, V{0.1f, -7, 3}), 1, 1e-15);
}

}  // namespace
}  // namespace vantorel::catalogkit
