// Scene-section scoring of the search service and its clip score fusion.

#include <algorithm>
#include <optional>

#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/ranking_order.h"
#include "catalogkit/search/search_text.h"
#include "platform/concurrency/task_group.h"

namespace vantorel::catalogkit {
namespace {

// The query as the keyword score of a scene reads it, prepared once per call.
struct QueryTerms {
  std::string phrase;
  std::vector<std::string> tokens;  // in token set order, which the sums follow

  explicit QueryTerms(std::string_view query) : phrase(search_text::lowercased(query)) {
    const auto set = search_text::tokensOfLowercased(phrase);
    tokens.assign(set.begin(), set.end());
  }
};

double keywordScore(const QueryTerms& query, std::string_view title, std::string_view description) {
  const std::string lowerTitle = search_text::lowercased(title);
  const std::string lowerDescription = search_text::lowercased(description);
  double score = 0;
  if (!query.phrase.empty()) {
    if (search_text::contains(lowerDescription, query.phrase)) score += 3;
    if (search_text::contains(lowerTitle, query.phrase)) score += 2;
  }
  if (query.tokens.empty()) return score;
  // Most scenes hold no query token; no token set is built for any.
  const std::vector<bool> inDescription = search_text::heldTokens(lowerDescription, query.tokens);
  const std::vector<bool> inTitle = search_text::heldTokens(lowerTitle, query.tokens);
  for (std::size_t k = 0; k < query.tokens.size(); ++k) {
    if (inDescription[k]) score += 1;
    if (inTitle[k]) score += 1.5;
  }
  return score;
}

std::optional<std::vector<float>> presentUnlessEmpty(const std::vector<float>& vector) {
  if (vector.empty()) return std::nullopt;
  return vector;
}

const std::vector<float>& orEmpty(const std::optional<std::vector<float>>& vector) {
  static const std::vector<float> kEmpty;
  return vector ? *vector : kEmpty;
}

// A candidate by position only: a clip is copied into a result only when its section is kept.
struct Candidate {
  std::size_t clip;
  std::size_t scene;  // into the stored sections, or into the clip's scenes
  double cosine;
  double lexical;
  double score = 0;
};

// The candidates of items [0, count), scored in runs on the shared pool and joined in item
// order, so that the result is that of one pass. Scoring is a scan of every vector, bound by
// memory bandwidth, which several cores share out better than one.
template <typename ScoreRun>
std::vector<Candidate> candidatesInRuns(std::size_t count, const ScoreRun& scoreRun) {
  constexpr std::size_t kRun = 2048;
  if (count <= kRun) return scoreRun(0, count);
  std::vector<std::vector<Candidate>> runs((count + kRun - 1) / kRun);
  {
    TaskGroup<void> group;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      group.spawn([&runs, &scoreRun, count, r] { runs[r] = scoreRun(r * kRun, std::min(count, (r + 1) * kRun)); });
    }
    group.waitAll();
  }
  std::size_t total = 0;
  for (const auto& run : runs) total += run.size();
  std::vector<Candidate> out;
  out.reserve(total);
  for (auto& run : runs) out.insert(out.end(), run.begin(), run.end());
  return out;
}

}  // namespace

std::vector<SectionSearchResult> HybridSearchService::sectionCandidates(
    const Configuration& configuration, std::span<const float> queryVector,
    std::string_view queryText, std::span<const VideoAsset> clips,
    std::span<const CatalogStore::VideoSection> storedSections, std::size_t limit) {
  if (queryVector.empty()) return {};
  const QueryTerms query(queryText);
  const bool stored = !storedSections.empty();

  // A vector of another length than the query's, or a cosine below 0 (also the -1 of a vector
  // that cannot be compared), is no candidate.
  const auto cosineOf = [&](const std::vector<float>& vector) -> std::optional<double> {
    if (vector.empty() || vector.size() != queryVector.size()) return std::nullopt;
    const double cosine = HybridScoring::cosineSimilarity(queryVector, vector);
    if (cosine < 0) return std::nullopt;
    return cosine;
  };

  std::vector<Candidate> candidates;
  if (stored) {
    std::unordered_map<Uuid, std::size_t> clipOf;
    for (std::size_t i = 0; i < clips.size(); ++i) clipOf.emplace(clips[i].id(), i);
    candidates = candidatesInRuns(storedSections.size(), [&](std::size_t begin, std::size_t end) {
      std::vector<Candidate> run;
      for (std::size_t j = begin; j < end; ++j) {
        const CatalogStore::VideoSection& section = storedSections[j];
        const auto clip = clipOf.find(section.videoId);
        if (clip == clipOf.end()) continue;
        const auto cosine = cosineOf(
            vectorBySource(configuration.embeddingSource, section.embedding, section.cloudEmbedding));
        if (!cosine) continue;
        run.push_back({clip->second, j, *cosine, keywordScore(query, section.title, section.description)});
      }
      return run;
    });
  } else {
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const auto& scenes = clips[i].insights.scenes;
      for (std::size_t j = 0; j < scenes.size(); ++j) {
        const auto cosine = cosineOf(vectorBySource(configuration.embeddingSource,
                                                    orEmpty(scenes[j].embedding),
                                                    orEmpty(scenes[j].cloudEmbedding)));
        if (!cosine) continue;
        candidates.push_back(
            {i, j, *cosine, keywordScore(query, scenes[j].title, scenes[j].description)});
      }
    }
  }
  if (candidates.empty()) return {};

  double maxCos = candidates.front().cosine;
  double maxLex = candidates.front().lexical;
  for (const Candidate& c : candidates) {
    maxCos = std::max(maxCos, c.cosine);
    maxLex = std::max(maxLex, c.lexical);
  }
  const double vectorDivisor = maxCos > 0.6 ? maxCos : 0.6;
  std::vector<Candidate> kept;
  for (Candidate c : candidates) {
    const double vectorPart = std::max(c.cosine, 0.0) / vectorDivisor;
    const double keywordPart = maxLex > 0 ? c.lexical / maxLex : 0;
    c.score = configuration.lexicalWeight * keywordPart + configuration.vectorWeight * vectorPart;
    if (c.score >= 0.4) kept.push_back(c);
  }
  // The section score order, applied before the results are built.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  kept.resize(std::min(kept.size(), limit));

  std::vector<SectionSearchResult> results;
  results.reserve(kept.size());
  for (const Candidate& c : kept) {
    const VideoAsset& clip = clips[c.clip];
    VideoAsset::AIInsights::SceneSegment scene;
    if (stored) {
      const CatalogStore::VideoSection& section = storedSections[c.scene];
      scene = {section.start, section.end, section.title, section.description,
               presentUnlessEmpty(section.embedding), presentUnlessEmpty(section.cloudEmbedding)};
    } else {
      scene = clip.insights.scenes[c.scene];
    }
    std::string key = SectionSearchResult::makeKey(clip.id(), scene);
    results.emplace_back(std::move(key), clip, std::move(scene), c.score);
  }
  return results;
}

double HybridSearchService::sectionKeywordScore(std::string_view title, std::string_view description,
                                                std::string_view query) {
  return keywordScore(QueryTerms(query), title, description);
}

std::vector<SectionSearchResult> HybridSearchService::orderSectionsByClip(
    std::vector<SectionSearchResult> results) {
  std::unordered_map<Uuid, std::size_t> groupOf;
  std::vector<std::vector<SectionSearchResult>> groups;
  for (SectionSearchResult& result : results) {
    const auto [at, added] = groupOf.try_emplace(result.asset().id(), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(std::move(result));
  }
  sortGroupsByBestScore(groups);
  std::vector<SectionSearchResult> ordered;
  ordered.reserve(results.size());
  for (auto& group : groups) {
    sortChronologically(group);
    for (SectionSearchResult& result : group) ordered.push_back(std::move(result));
  }
  return ordered;
}

std::unordered_map<Uuid, std::vector<CatalogStore::VideoSection>> HybridSearchService::sectionsByVideo(
    std::span<const CatalogStore::VideoSection> sections) {
  std::unordered_map<Uuid, std::vector<CatalogStore::VideoSection>> byVideo;
  for (const auto& section : sections) byVideo[section.videoId].push_back(section);
  return byVideo;
}

std::vector<std::pair<std::size_t, double>> HybridSearchService::fusedScorePositions(
    const Configuration& configuration, std::span<const VideoAsset> clips, const ScoreMap& keywordScores,
    const ScoreMap& cosineScores, double lexicalDivisor, double vectorDivisor) {
  std::vector<std::pair<std::size_t, double>> fused;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto keyword = keywordScores.find(clips[i].id());
    const double keywordPart =
        lexicalDivisor > 0 && keyword != keywordScores.end() ? keyword->second / lexicalDivisor : 0;
    const auto cosine = cosineScores.find(clips[i].id());
    const double vectorPart =
        (cosine != cosineScores.end() && cosine->second >= 0 ? cosine->second : 0) / vectorDivisor;
    const double score =
        configuration.lexicalWeight * keywordPart + configuration.vectorWeight * vectorPart;
    if (score > 0) fused.emplace_back(i, score);
  }
  return fused;
}

std::vector<ScoredClip> HybridSearchService::fusedScores(const Configuration& configuration,
                                                         std::span<const VideoAsset> clips,
                                                         const ScoreMap& keywordScores,
                                                         const ScoreMap& cosineScores,
                                                         double lexicalDivisor, double vectorDivisor) {
  std::vector<ScoredClip> fused;
  for (const auto& [i, score] :
       fusedScorePositions(configuration, clips, keywordScores, cosineScores, lexicalDivisor, vectorDivisor)) {
    fused.emplace_back(clips[i], score);
  }
  return fused;
}

}  // namespace vantorel::catalogkit
