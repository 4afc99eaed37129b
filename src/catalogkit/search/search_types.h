#pragma once

// The value types a search turn carries through the system besides its scored sections, stages
// and beat references.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/beat_ref.h"
#include "catalogkit/search/section_search_result.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

// A clip with its score, as the ranked clip lists carry it.
using ScoredClip = std::pair<VideoAsset, double>;
// Scores by clip id (keyword scores, cosines).
using ScoreMap = std::unordered_map<Uuid, double>;

// The largest score of a map; nothing for an empty one.
inline std::optional<double> largestScore(const ScoreMap& scores) {
  std::optional<double> best;
  for (const auto& [id, score] : scores) best = best ? std::max(*best, score) : score;
  return best;
}

// One earlier message of the conversation, handed to a turn as context.
struct SearchHistoryEntry {
  enum class Role { user, assistant };
  Role role = Role::user;
  std::string content;
};

// Which embedding space a search compares clips in: the on-device `embedding`, the
// `cloudEmbedding`, or the cloud one when a clip has it and the local one otherwise.
enum class EmbeddingSource { local, cloud, preferCloud };

// The vector a search compares for a clip, section or scene under a source (an absent vector is
// passed as an empty one).
inline const std::vector<float>& vectorBySource(EmbeddingSource source,
                                                const std::vector<float>& embedding,
                                                const std::vector<float>& cloudEmbedding) {
  switch (source) {
    case EmbeddingSource::local: return embedding;
    case EmbeddingSource::cloud: return cloudEmbedding;
    case EmbeddingSource::preferCloud: break;
  }
  return cloudEmbedding.empty() ? embedding : cloudEmbedding;
}

// What the user wants from a turn: find clips, plan an edit, or neither (thanks, an
// acknowledgement).
enum class SearchIntent { retrieve, director, clarify };

// The case's name: "retrieve", "director" or "clarify".
inline const char* toRaw(SearchIntent intent) {
  switch (intent) {
    case SearchIntent::retrieve: return "retrieve";
    case SearchIntent::director: return "director";
    case SearchIntent::clarify: break;
  }
  return "clarify";
}

// Metadata constraints on clips.
struct ClipFilter {
  std::set<VideoAsset::Category> categories;
  std::optional<double> minDuration;  // seconds
  std::optional<double> maxDuration;
  friend bool operator==(const ClipFilter&, const ClipFilter&) = default;
};

// The retrieval plan derived from one user message.
struct QueryExtraction {
  std::string retrievalQuery;
  SearchIntent intent = SearchIntent::retrieve;
  bool reuseContext = false;
  std::vector<std::string> negativeTerms;
  std::vector<std::string> paraphrases;
  std::vector<std::string> subQueries;
  std::optional<ClipFilter> filters;  // absent when the user asked for none
  friend bool operator==(const QueryExtraction&, const QueryExtraction&) = default;
};

// The result of one search turn, handed to the director chat.
struct HybridSearchResponse {
  std::string query;
  std::vector<VideoAsset> assets;  // in the order the turn presents them
  std::string assistantText;
  bool usedEmbedding = false;
  bool usedLLM = false;
  std::vector<SectionSearchResult> sectionResults;
  std::vector<BeatRef> beatRefs;  // empty when the reply has no edit plan
};

}  // namespace vantorel::catalogkit
