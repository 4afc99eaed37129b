// Similarity search over clips and sections: the clip vector index first for local clip
// embeddings, a full-scan cosine ranking over the stored vectors otherwise.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogkit/store/catalog_store.h"

namespace vantorel::catalogkit {
namespace {

// Cosine similarity in 32-bit floats, as the index's distance ranks it. A vector without
// length on either side has no direction and scores -1; so does a result that is not a number
// (a NaN or infinite component), which would otherwise break the sort's ordering.
float similarityScore(std::span<const float> query, std::span<const float> vector) {
  float dot = 0, querySquares = 0, vectorSquares = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    dot += query[i] * vector[i];
    querySquares += query[i] * query[i];
    vectorSquares += vector[i] * vector[i];
  }
  const float denominator = std::sqrt(querySquares) * std::sqrt(vectorSquares);
  if (!(denominator > 0.0f)) return -1.0f;
  const float score = dot / denominator;
  return std::isnan(score) ? -1.0f : score;
}

enum class OtherLength { leftOut, scoresMinusOne };

// Scores every candidate whose vector has a length, sorts highest first keeping read order
// among equal scores, and keeps the first `limit`.
template <typename T, typename VectorOf>
std::vector<T> rankBySimilarity(std::vector<T> candidates, std::span<const float> query,
                                std::size_t limit, VectorOf vectorOf, OtherLength otherLength) {
  std::vector<std::pair<float, std::size_t>> scored;
  scored.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::vector<float>& vector = vectorOf(candidates[i]);
    if (vector.empty()) continue;
    if (vector.size() == query.size()) {
      scored.emplace_back(similarityScore(query, vector), i);
    } else if (otherLength == OtherLength::scoresMinusOne) {
      scored.emplace_back(-1.0f, i);
    }
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<T> out;
  out.reserve(std::min(limit, scored.size()));
  for (std::size_t i = 0; i < scored.size() && out.size() < limit; ++i) {
    out.push_back(std::move(candidates[scored[i].second]));
  }
  return out;
}

}  // namespace

std::vector<VideoAsset> CatalogStore::nearestAssets(std::span<const float> query, int limit) const {
  if (query.empty() || limit < 0) return {};
  if (vectorIndex_) {
    const std::vector<std::string> ids = vectorIndex_->nearestVideoIDs(query, limit);
    if (!ids.empty()) {
      std::vector<VideoAsset> live = allAssets();
      // Two clips whose ids read as the same UUID: the first read wins.
      std::unordered_map<std::string, std::size_t> byId;
      byId.reserve(live.size());
      for (std::size_t i = 0; i < live.size(); ++i) byId.emplace(live[i].id().toString(), i);
      std::vector<VideoAsset> out;
      out.reserve(ids.size());
      for (const std::string& id : ids) {
        // Index rows of soft-deleted or vanished clips find no live clip.
        if (const auto at = byId.find(id); at != byId.end()) out.push_back(live[at->second]);
      }
      return out;
    }
  }
  return rankBySimilarity(
      allAssets(), query, static_cast<std::size_t>(limit),
      [](const VideoAsset& a) -> const std::vector<float>& { return a.insights.embedding; },
      OtherLength::scoresMinusOne);
}

std::vector<CatalogStore::VideoSection> CatalogStore::nearestSections(std::span<const float> query,
                                                                      int limit) const {
  if (query.empty() || limit < 0) return {};
  return rankBySimilarity(
      allSections(), query, static_cast<std::size_t>(limit),
      [](const VideoSection& s) -> const std::vector<float>& { return s.embedding; },
      OtherLength::leftOut);
}

std::vector<CatalogStore::VideoSection> CatalogStore::nearestSectionsByCloudEmbedding(
    std::span<const float> query, int limit) const {
  if (query.empty() || limit < 0) return {};
  return rankBySimilarity(
      allSections(), query, static_cast<std::size_t>(limit),
      [](const VideoSection& s) -> const std::vector<float>& { return s.cloudEmbedding; },
      OtherLength::leftOut);
}

std::vector<VideoAsset> CatalogStore::nearestAssetsByCloudEmbedding(std::span<const float> query,
                                                                    int limit) const {
  if (query.empty() || limit < 0) return {};
  return rankBySimilarity(
      allAssets(), query, static_cast<std::size_t>(limit),
      [](const VideoAsset& a) -> const std::vector<float>& { return a.insights.cloudEmbedding; },
      OtherLength::leftOut);
}

}  // namespace vantorel::catalogkit
