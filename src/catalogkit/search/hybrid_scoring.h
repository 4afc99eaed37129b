#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/search_types.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

// The keyword-and-vector scoring kernel of the catalog search, safe on any thread. The stop words
// and the irregular plurals are built once on first use and never changed; the keyword scores
// read each clip's keyword view from the KeywordIndex, which prepares it once per clip text.
class HybridScoring {
 public:
  HybridScoring() = delete;

  // Ordered, so sums over tokens run in one order; transparent, so a piece is looked up as a view.
  using TokenSet = std::set<std::string, std::less<>>;

  // The keyword view of one clip.
  struct DocLex {
    Uuid id;
    TokenSet summaryTokens;
    TokenSet tagTokens;    // of the tags joined with single spaces
    std::string fileName;  // the URL's last path component, lower case
    std::string category;  // the stored category name, lower case ("behindthescenes")
    std::string summary;   // lower case

    static DocLex of(const VideoAsset& asset);
  };

  // Search tokens of free text: lower-cased (Unicode, root locale), split at every code point that
  // is no letter, mark or number, stop words dropped, irregular plurals made singular, a final
  // "s" dropped from pieces of 4 characters or more (not after "s" or "u"), and pieces under 2
  // characters dropped. Lengths count characters (grapheme clusters), not bytes.
  static TokenSet tokenize(std::string_view text);

  // Keyword score of every clip for a query: a phrase bonus (3 for the phrase in the summary, else
  // 1.5 in the file name) plus idf-weighted token hits in the summary, tags, category and file
  // name. Only clips scoring above 0 appear. df and N count the passed clips only.
  static ScoreMap lexicalScores(std::string_view query, std::span<const VideoAsset> assets);

  // The model a query vector comes from: the on-device embedder or the cloud's.
  enum class QuerySpace { local, cloud };

  // rank as positions into the assets with their fused scores, in the same order, so that a
  // caller that keeps a few copies only those.
  static std::vector<std::pair<std::size_t, double>> rankPositions(std::string_view query,
                                                                   std::span<const float> queryVector,
                                                                   QuerySpace space,
                                                                   std::span<const VideoAsset> assets,
                                                                   double lexicalWeight, double vectorWeight);

  // Keyword and cosine scores fused with the two weights, best first (equal scores keep the input
  // order); clips scoring 0 or less are left out. A clip is compared through the vector of the
  // query's model only (its embedding for a local query, its cloudEmbedding for a cloud one); a
  // vector of another length than the query's gives no cosine. An empty query vector ranks by
  // keywords alone.
  static std::vector<ScoredClip> rank(std::string_view query, std::span<const float> queryVector,
                                      QuerySpace space, std::span<const VideoAsset> assets,
                                      double lexicalWeight, double vectorWeight);

  // Cosine similarity with 64-bit sums; -1 when the vectors cannot be compared (empty, lengths
  // differ, a zero vector, a NaN or infinite element).
  static double cosineSimilarity(std::span<const float> first, std::span<const float> second);
};

}  // namespace vantorel::catalogkit
