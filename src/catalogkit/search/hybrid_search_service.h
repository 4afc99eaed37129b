#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/beat_ref.h"
#include "catalogkit/search/search_types.h"
#include "catalogkit/search/section_search_result.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

// The search service: answers chat and search messages over the library. Here: its scene-section
// scoring, the query and clip tests of a turn, its result lines and the beat references of a
// director answer.
class HybridSearchService {
 public:
  // The settings the section scoring and the clip fusion read.
  struct Configuration {
    double lexicalWeight = 0;
    double vectorWeight = 0;
    EmbeddingSource embeddingSource = EmbeddingSource::local;
  };

  using Intent = SearchIntent;
  // A director answer's beats block.
  using BeatSheet = catalogkit::BeatSheet;

  // A scene section scored by both signals before they are fused.
  struct RawCandidate {
    std::string key;
    VideoAsset asset;
    VideoAsset::AIInsights::SceneSegment segment;
    double cosine = 0;
    double lexical = 0;
  };

  // The scene sections of the clips scored against the query vector and text, best first, at
  // most `limit`; nothing without a query vector. Stored sections are used when there are any
  // (only those of the given clips), else the scenes inside the clips' insights. A section is a
  // candidate when its vector (by the configured source) has the query's length and a cosine of
  // at least 0; it is kept when its fused score reaches 0.4.
  static std::vector<SectionSearchResult> sectionCandidates(
      const Configuration& configuration, std::span<const float> queryVector,
      std::string_view queryText, std::span<const VideoAsset> clips,
      std::span<const CatalogStore::VideoSection> storedSections, std::size_t limit);

  // 3 for the phrase in the description, 2 in the title, then per query token 1 in the
  // description's tokens and 1.5 in the title's.
  static double sectionKeywordScore(std::string_view title, std::string_view description,
                                    std::string_view query);

  // Clip by clip: the groups by best section score, each group's sections by start time.
  static std::vector<SectionSearchResult> orderSectionsByClip(std::vector<SectionSearchResult> results);

  static std::unordered_map<Uuid, std::vector<CatalogStore::VideoSection>> sectionsByVideo(
      std::span<const CatalogStore::VideoSection> sections);

  // lexicalWeight x keyword / lexicalDivisor + vectorWeight x max(cosine, 0) / vectorDivisor per
  // clip, in clip order; scores of 0 or less are left out.
  static std::vector<ScoredClip> fusedScores(const Configuration& configuration,
                                             std::span<const VideoAsset> clips,
                                             const ScoreMap& keywordScores,
                                             const ScoreMap& cosineScores, double lexicalDivisor,
                                             double vectorDivisor);

  // The element-wise mean of the non-empty vectors (32-bit sums); a vector whose length differs
  // from the first one's adds nothing but still counts. Empty when no vector has elements.
  static std::vector<float> meanVector(std::span<const std::vector<float>> vectors);

  // A request for video-game footage: a game title, "gameplay", "gaming" or "game footage".
  static bool isGamingQuery(std::string_view text);
  // A clip whose file or folder name holds a game title.
  static bool isGamingClip(const VideoAsset& clip);

  // The lower-cased words of a query: split at every character that is no letter or number,
  // pieces of one character dropped, duplicates kept.
  static std::vector<std::string> queryWords(std::string_view text);

  // --- Result lines
  // "- file | category | compact duration | first 6 tags | summary cut to 180 characters".
  static std::string compactClipLine(const VideoAsset& clip);
  // Count, clips per category, the span of known durations and of indexing months ("MMM yyyy"
  // in the POSIX locale and the user's time zone); nothing for no clips.
  static std::optional<std::string> resultOverviewLine(std::span<const VideoAsset> clips);
  // The same with the months in the time zone of an identifier ("Europe/Berlin").
  static std::optional<std::string> resultOverviewLine(std::span<const VideoAsset> clips,
                                                       std::string_view timeZoneId);

  // --- Beat references of a director answer, read from its text alone (no model, no catalog;
  // references are not checked against the library).
  struct BeatExtraction {
    std::string displayText;  // the answer without its beats block; a reasoning block stays
    std::vector<BeatRef> beats;
    friend bool operator==(const BeatExtraction&, const BeatExtraction&) = default;
  };
  // In order, the first that yields a beat: the last fenced JSON block, the last bare
  // {"beats" object, numbered "n. ... (Label): ref" lines, then "## Beat Sheet" labels paired with
  // "## Recommended Clips" entries. Without beats the text comes back unchanged.
  static BeatExtraction extractBeatRefs(std::string_view answer);
  static std::vector<BeatRef> parseNumberedBeatLines(std::string_view text);
  static std::vector<BeatRef> parseBeatSheetSections(std::string_view text);
  // The reasoning, a blank line and the trimmed prose; the trimmed prose alone without reasoning.
  static std::string joinReasoningAndProse(std::string_view prose, std::string_view reasoning);
};

}  // namespace vantorel::catalogkit
