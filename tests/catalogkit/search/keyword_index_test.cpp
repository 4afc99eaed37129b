#include "catalogkit/search/keyword_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/search_fixtures.h"
#include "catalogkit/search/search_text.h"
#include "platform/concurrency/task_group.h"

namespace vantorel::catalogkit {
namespace {

using testing::fixedId;
using testing::searchClip;

// The keyword scores as computed before the index: every clip's texts lower-cased and tokenised
// on every call. The index must give the same doubles, bit for bit.
ScoreMap scanningScores(std::string_view query, std::span<const VideoAsset> assets) {
  const auto joined = [](const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out;
  };
  const std::string phrase = search_text::lowercased(query);
  const HybridScoring::TokenSet queryTokens = search_text::tokensOfLowercased(phrase);
  ScoreMap scores;
  if (queryTokens.empty() && phrase.empty()) return scores;
  const std::vector<std::string> wanted(queryTokens.begin(), queryTokens.end());
  struct Doc {
    std::string summary, fileName, category;
    std::vector<bool> inSummary, inTags;
  };
  std::vector<Doc> docs;
  for (const VideoAsset& asset : assets) {
    Doc doc{search_text::lowercased(asset.insights.summary), search_text::lowercased(urlLastPathComponent(asset.url)),
            search_text::lowercased(toRaw(asset.category)), {}, {}};
    doc.inSummary = search_text::heldTokens(doc.summary, wanted);
    doc.inTags = search_text::heldTokens(search_text::lowercased(joined(asset.insights.tags)), wanted);
    docs.push_back(std::move(doc));
  }
  struct WeightedToken {
    const std::string* token;
    std::size_t column;
    double idf;
  };
  std::vector<WeightedToken> weighted;
  const double documents = static_cast<double>(std::max<std::size_t>(assets.size(), 1));
  for (std::size_t column = 0; column < wanted.size(); ++column) {
    std::size_t df = 0;
    for (const Doc& doc : docs) df += doc.inSummary[column];
    const double idf = std::log((documents + 1.0) / (static_cast<double>(df) + 1.0));
    if (idf > 0) weighted.push_back({&wanted[column], column, idf});
  }
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Doc& doc = docs[i];
    double score = 0;
    if (!phrase.empty()) {
      if (search_text::contains(doc.summary, phrase)) {
        score = 3.0;
      } else if (search_text::contains(doc.fileName, phrase)) {
        score = 1.5;
      }
    }
    for (const WeightedToken& w : weighted) {
      if (doc.inSummary[w.column]) score += w.idf;
      if (doc.inTags[w.column]) score += 1.2 * w.idf;
      if (search_text::contains(doc.category, *w.token)) score += 0.4 * w.idf;
      if (search_text::contains(doc.fileName, *w.token)) score += 0.5 * w.idf;
    }
    if (score > 0) scores[assets[i].id()] = score;
  }
  return scores;
}

using Category = VideoAsset::Category;

// Hand-written clips for the awkward cases, then generated ones so that idf varies.
std::vector<VideoAsset> catalog() {
  std::vector<VideoAsset> clips = {
      searchClip({.path = "/f/Beach_Day.MOV", .summary = "Women walking dogs on the beach at sunset.",
                  .tags = {"Beach", "Dogs"}, .category = Category::bRoll}, fixedId(1)),
      searchClip({.path = "/f/the clips.mov", .summary = "All the clips of the day", .category = Category::misc},
                 fixedId(2)),
      searchClip({.path = "/f/cafe.mov", .summary = "CAF\u00c9S in the old town, cafe\u0301s and news stands",
                  .tags = {"Caf\u00e9"}, .category = Category::establishing}, fixedId(3)),
      searchClip({.path = "/f/interview_01.mp4", .summary = "The chef talks to the camera", .tags = {"B-Roll"},
                  .category = Category::interview}, fixedId(4)),
      searchClip({.path = "/f/harbour.mov", .summary = "\u0130STANBUL harbour at night, boats and people",
                  .tags = {"night", "boats"}, .category = Category::bts}, fixedId(5)),
      searchClip({.path = "/f/tokyo.mov", .summary = "東京の夜 street, neon lights", .tags = {"東京の夜"},
                  .category = Category::aRoll}, fixedId(6)),
      searchClip({.path = "/f/empty.mov", .summary = "", .tags = {}, .category = Category::misc}, fixedId(7)),
      searchClip({.path = "/f/kids.mov", .summary = "Children playing in the park; a child laughs",
                  .tags = {"children", "park"}, .category = Category::bRoll}, fixedId(8)),
      searchClip({.path = "/f/glass.mov", .summary = "glass bus campus news, close-up b-roll shots",
                  .category = Category::establishing}, fixedId(9)),
  };
  static const char* kWords[] = {"woman", "walking", "dogs",   "beach",   "sunset",  "waves", "city",  "night",
                                 "neon",  "rain",    "forest", "drone",   "market",  "chef",  "crowd", "café",
                                 "men",   "mice",    "teeth",  "harbour", "campus",  "glass", "the",   "of"};
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  for (std::uint8_t i = 0; i < 60; ++i) {
    std::string summary;
    for (int w = 0; w < 14; ++w) summary += (w ? (w % 5 == 0 ? ", " : " ") : "A ") + std::string(kWords[word(rng)]);
    std::vector<std::string> tags = {kWords[word(rng)], kWords[word(rng)]};
    const auto category = allCategories()[i % allCategories().size()];
    clips.push_back(searchClip({.path = "/f/day" + std::to_string(i % 4) + "/" + kWords[word(rng)] + "_" +
                                        std::to_string(i) + ".mov",
                                .summary = summary, .tags = tags, .category = category},
                               fixedId(static_cast<std::uint8_t>(100 + i))));
  }
  return clips;
}

// A library larger than a run of the index's pool passes (1,024 clips), each clip with a word
// of its own ("zq" and its number in letters) beside words many clips share.
std::vector<VideoAsset> largeCatalog(std::size_t count, unsigned seed) {
  static const char* kWords[] = {"woman",  "walking", "dogs",  "beach",  "sunset", "waves",  "city",
                                 "night",  "neon",    "rain",  "forest", "drone",  "market", "chef",
                                 "crowd",  "harbour", "boats", "bridge", "park",   "children"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::vector<VideoAsset> clips;
  clips.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string own = "zq";
    for (std::size_t n = i;; n /= 26) {
      own += static_cast<char>('a' + n % 26);
      if (n < 26) break;
    }
    std::string summary = "A";
    for (int w = 0; w < 10; ++w) summary += std::string(" ") + kWords[word(rng)];
    summary += " near " + own;
    clips.push_back(searchClip({.path = "/lib/" + std::string(kWords[word(rng)]) + "_" + std::to_string(i) + ".mov",
                                .summary = summary, .tags = {kWords[word(rng)], own},
                                .category = allCategories()[i % allCategories().size()]}));
  }
  return clips;
}

const char* const kQueries[] = {
    "women walking dogs on the beach at sunset",  // a phrase of the first summary
    "Women Walking Dogs", "dog", "DOGS", "dogs beach", "beach beach beach",
    "the clips", "the", "of the", "", "   ", "  .  ",  // stop words, empty, blank
    "roll", "b-roll", "interview", "establishing", "scenes",  // tags and category names
    "caf\u00e9", "CAFE\u0301S", "cafe",  // accents, composed and decomposed
    "i\u0307stanbul harbour", "istanbul", "東京の夜", "東京",
    "children playing", "child", "people", "person", "men", "teeth mice",
    "glass bus campus news", "new", "harbour_", "mov", "day2", "_1",
    "chef crowd market", "zzz nothing like this", "sunset, waves."};

TEST(KeywordIndex, ScoresEqualTheScanningScorerForEveryQueryBeforeAndAfterEdits) {
  KeywordIndex index;
  std::vector<VideoAsset> clips = catalog();
  const auto compareAll = [&](const char* stage, std::span<const VideoAsset> passed) {
    for (const char* query : kQueries) {
      EXPECT_EQ(index.scores(query, passed), scanningScores(query, passed)) << stage << ": \"" << query << "\"";
      EXPECT_EQ(HybridScoring::lexicalScores(query, passed), scanningScores(query, passed))
          << stage << " (shared): \"" << query << "\"";
    }
  };
  compareAll("fresh", clips);
  compareAll("prepared", clips);

  // Edited after the index was built: a summary, tags, a URL, a category; one clip deleted.
  clips[0].insights.summary = "A man walks his dog along the harbour";
  clips[3].insights.tags = {"Beach", "sunset"};
  clips[4].url = fileUrlFromPath("/f/Beach_party.mov");
  clips[8].category = Category::bRoll;
  clips[10].insights.summary += " café crowd";
  clips.erase(clips.begin() + 5);
  compareAll("edited", clips);

  // A filtered part of the library: df and N count only the passed clips.
  std::vector<VideoAsset> part;
  for (std::size_t i = 0; i < clips.size(); i += 3) part.push_back(clips[i]);
  compareAll("filtered", part);
  compareAll("empty library", std::span<const VideoAsset>{});

  // One id passed twice, with two texts.
  std::vector<VideoAsset> twice = {clips[0], clips[1], clips[0]};
  twice[2].insights.summary = "Dogs on the beach";
  compareAll("one id twice", twice);
}

TEST(KeywordIndex, PreparesEachClipOnceAndScoresOnlyClipsSharingATerm) {
  KeywordIndex index;
  std::vector<VideoAsset> clips = catalog();
  KeywordIndex::CallStats stats;
  index.scores("harbour", clips, &stats);
  EXPECT_EQ(stats.prepared, clips.size());
  EXPECT_EQ(index.preparedClipCount(), clips.size());

  for (const char* query : {"boats", "istanbul", "東京の夜", "zzz", "children park", "the clips"}) {
    const std::size_t scoring = scanningScores(query, clips).size();
    index.scores(query, clips, &stats);
    EXPECT_EQ(stats.prepared, 0u) << query;
    // Only the clips that hold a term or the phrase are looked at; here each of them scores.
    EXPECT_EQ(stats.scored, scoring) << query;
    EXPECT_LT(stats.scored, clips.size() / 4) << query;
  }

  clips[2].insights.summary = "A harbour in the rain";
  clips.pop_back();
  EXPECT_EQ(index.scores("harbour", clips, &stats), scanningScores("harbour", clips));
  EXPECT_EQ(stats.prepared, 1u);
}

TEST(KeywordIndex, CallsRunningAtOnceOverChangingTextsKeepTheirOwnScores) {
  KeywordIndex index;
  const std::vector<VideoAsset> first = catalog();
  std::vector<VideoAsset> second = first;
  for (VideoAsset& clip : second) clip.insights.summary = "Dogs and " + clip.insights.summary;
  const std::vector<const std::vector<VideoAsset>*> versions = {&first, &second};
  std::vector<ScoreMap> expected[2];
  for (int v = 0; v < 2; ++v) {
    for (const char* query : kQueries) expected[v].push_back(scanningScores(query, *versions[v]));
  }
  std::vector<std::jthread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const int v = (t + round) % 2;
        for (std::size_t q = 0; q < std::size(kQueries); ++q) {
          if (index.scores(kQueries[q], *versions[v]) != expected[v][q]) ++mismatches[t];
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Callers that meet a large library at once, two on the pool as the scouting tool's angles run
// and two on threads of their own: one preparation, which every caller's scores wait for.
TEST(KeywordIndex, CallersMeetingALargeLibraryTogetherShareOnePreparation) {
  const std::vector<VideoAsset> clips = largeCatalog(3000, 5);
  const char* const queries[] = {"dogs on the beach", "harbour zqab", "night market crowd", "zqbc"};
  KeywordIndex index;
  std::latch start(4);
  KeywordIndex::CallStats stats[4];
  ScoreMap got[4];
  const auto call = [&](int k) {
    start.arrive_and_wait();
    got[k] = index.scores(queries[k], clips, &stats[k]);
  };
  {
    TaskGroup<void> angles;
    angles.spawn([&] { call(0); });
    angles.spawn([&] { call(1); });
    std::jthread third([&] { call(2); });
    std::jthread fourth([&] { call(3); });
    angles.waitAll();
  }
  std::size_t prepared = 0;
  for (int k = 0; k < 4; ++k) {
    prepared += stats[k].prepared;
    EXPECT_EQ(got[k], scanningScores(queries[k], clips)) << queries[k];
    EXPECT_FALSE(got[k].empty()) << queries[k];
  }
  EXPECT_EQ(prepared, clips.size());
  EXPECT_EQ(index.preparedClipCount(), clips.size());
}

// Searches over a part of the library until the rest has been idle long enough: one of them lets
// it go, with the tokens only it held, while the others go on scoring as the scanner does.
TEST(KeywordIndex, APruneLetsIdleClipsAndTheirTokensGoWhileSearchesRun) {
  const std::vector<VideoAsset> library = largeCatalog(6500, 9);
  const std::span<const VideoAsset> live(library.data(), 1100);
  KeywordIndex index;
  index.scores("harbour", library);
  const std::size_t libraryTokens = index.tokenCount();
  const char* const queries[] = {"dogs on the beach", "harbour zqab", "neon rain", "zqzq", "children park"};
  std::vector<ScoreMap> expected;
  for (const char* query : queries) expected.push_back(scanningScores(query, live));

  std::atomic<std::size_t> pruned = 0;
  std::atomic<int> mismatches = 0;
  {
    std::vector<std::jthread> searches;
    for (int t = 0; t < 4; ++t) {
      searches.emplace_back([&, t] {
        for (int i = 0; i < 30; ++i) {
          const std::size_t q = static_cast<std::size_t>(t + i) % std::size(queries);
          KeywordIndex::CallStats stats;
          if (index.scores(queries[q], live, &stats) != expected[q]) ++mismatches;
          pruned += stats.pruned;
        }
      });
    }
  }
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(pruned.load(), library.size() - live.size());
  EXPECT_EQ(index.preparedClipCount(), live.size());
  {
    KeywordIndex fresh;
    fresh.scores("harbour", live);
    EXPECT_EQ(index.tokenCount(), fresh.tokenCount());
    EXPECT_LT(index.tokenCount(), libraryTokens);
  }

  // A clip prepared again with other texts gives up the tokens only its old texts held.
  std::vector<VideoAsset> edited(live.begin(), live.end());
  edited[3].insights.summary = "Dogs on the beach";
  edited[3].insights.tags = {"beach"};
  EXPECT_EQ(index.scores("zqad dogs", edited), scanningScores("zqad dogs", edited));
  KeywordIndex fresh;
  fresh.scores("harbour", edited);
  EXPECT_EQ(index.tokenCount(), fresh.tokenCount());
  // What was let go is prepared again when a call passes it.
  for (const char* query : {queries[0], queries[3]}) {
    EXPECT_EQ(index.scores(query, library), scanningScores(query, library)) << query;
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
