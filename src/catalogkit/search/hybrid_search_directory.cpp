// The director's additional-footage tool: a short visual description searched over the clips of
// the turn by keywords and, with an embedder, by vector.
#include <algorithm>

#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/ranking_order.h"
#include "platform/foundation/text.h"
#include "platform/foundation/text_join.h"

namespace vantorel::catalogkit {

namespace {

// Bounds both the listed lines and the returned clips.
constexpr std::size_t kDirectoryResults = 10;


}  // namespace

// Bad calls are answered in text: another tool name, arguments that are no object and a query that
// is no string all give the same error. Of a search only the text is passed on; the clips are
// dropped.
std::string HybridSearchService::executeTool(const std::string& name, const nlohmann::ordered_json& arguments,
                                             std::span<const VideoAsset> clips, std::stop_token stop) const {
  if (name == "search_additional" && arguments.is_object()) {
    if (const auto it = arguments.find("query"); it != arguments.end() && it->is_string()) {
      return directorySearch(it->get<std::string>(), clips, std::move(stop)).text;
    }
  }
  return "Error: unknown tool '" + name + "' or missing query argument";
}

// Fuses scores by the same formula as HybridScoring::rankPositions, but picks each clip's vector
// by the configured embedding source instead of a QuerySpace. A change to the scaling in one place
// makes the two rankings differ.
HybridSearchService::DirectoryResult HybridSearchService::directorySearch(const std::string& query,
                                                                          std::span<const VideoAsset> clips,
                                                                          std::stop_token stop) const {
  const std::string trimmed = text::trimWhitespaceAndNewlines(query);
  if (trimmed.empty()) return {"Error: empty query", {}};

  const ScoreMap keyword = HybridScoring::lexicalScores(trimmed, clips);
  const auto maxLex = largestScore(keyword);
  ScoreMap cosine;
  if (embedder_) {
    const std::vector<float> vector = embedder_->embed(trimmed, std::move(stop));
    // Without an embedder, or with an empty vector from it, the cosine map stays empty and
    // keywords alone decide.
    if (!vector.empty()) cosine = cosineScores(vector, clips);
  }
  const auto maxCos = largestScore(cosine);
  const double lexicalDivisor = maxLex && *maxLex > 1 ? *maxLex : 1;
  // With weights 0.15 and 0.65, a clip with the best keyword score, 3, and the best cosine, 0.3,
  // gets 0.15 * 1 + 0.65 * 0.5 = 0.475.
  const double vectorDivisor = maxCos && *maxCos > 0.6 ? *maxCos : 0.6;
  std::vector<ScoredClip> pairs;
  for (const auto& clip : clips) {
    const auto k = keyword.find(clip.id());
    const auto c = cosine.find(clip.id());
    const double keywordPart = k == keyword.end() ? 0 : k->second / lexicalDivisor;
    const double vectorPart = (c == cosine.end() || c->second < 0 ? 0 : c->second) / vectorDivisor;
    const double fused = configuration_.lexicalWeight * keywordPart + configuration_.vectorWeight * vectorPart;
    if (fused > 0) pairs.emplace_back(clip, fused);
  }
  sortByClipScore(pairs);
  // The cut relies on the sort before it; on unsorted pairs it would keep the first ten in clip
  // order.
  if (pairs.size() > kDirectoryResults) pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(kDirectoryResults), pairs.end());
  if (pairs.empty()) return {"No clips found for: " + trimmed, {}};

  DirectoryResult result;
  std::vector<std::string> lines;
  for (auto& [clip, score] : pairs) {
    // The line must be made before the next statement moves the clip away. Both lists are filled
    // in one loop, so line n describes clip n.
    lines.push_back(compactClipLine(clip));
    result.clips.push_back(std::move(clip));
  }
  logger_->info("[Director] directorySearch('" + trimmed + "') → " + std::to_string(pairs.size()) + " results");
  result.text = "Additional clips for '" + trimmed + "':\n" + text::joined(lines, "\n");
  return result;
}

}  // namespace vantorel::catalogkit
