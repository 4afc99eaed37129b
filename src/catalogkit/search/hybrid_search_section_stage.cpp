// The scene sections of a search turn: scored candidates, a rerank or a relevance cut, negative
// terms, repeats, grouping by clip, and guaranteed sections of the best clips.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "catalogkit/data/file_url.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/score_cuts.h"
#include "catalogkit/search/search_text.h"

namespace vantorel::catalogkit {

namespace {

constexpr std::size_t kGuaranteedPerClip = 4;
// Full groups of four use this up after five clips; target clips after that get no guaranteed
// section.
constexpr std::size_t kGuaranteedTotal = 20;
constexpr std::size_t kFallbackTargetClips = 3;

// Two sections repeat each other when their clips have the same file and they start together.
std::string repeatKey(const SectionSearchResult& section) {
  const auto path = pathFromFileUrl(section.asset().url);
  std::string key = path ? path->string() : section.asset().url;
  // The line break keeps path and start apart, so a path ending in a digit cannot blend with the
  // number after it.
  key += '\n';
  key += std::to_string(section.segment().start);
  return key;
}

}  // namespace

// The order of steps matters: cuts by score come first, then negative terms and repeats, and the
// guaranteed sections last, so neither cut can remove those. They are also not tested against the
// negative terms.
std::vector<SectionSearchResult> HybridSearchService::sectionStage(const SectionStageInput& input,
                                                                   const ProgressCallback& onStage) const {
  std::vector<SectionSearchResult> sections;
  if (input.reusedSections) {
    // Reused sections skip scoring and both cuts, but still pass the negative terms, the repeat
    // test and the guarantee below.
    sections = *input.reusedSections;
  } else {
    // With no query vector there are no candidates, and the guarantee is then the only source of
    // sections.
    if (!input.queryVector.empty()) {
      sections = sectionCandidates(configuration_, input.queryVector, input.retrievalQuery, input.filteredClips,
                                   input.storeSections, static_cast<std::size_t>(configuration_.maxSectionResults));
    }
    if (input.rerank && !sections.empty() && reranker_) {
      stage(SearchStage::reranking(), onStage);
      sections = adaptiveMinimum(reranker_->rerankSections(input.retrievalQuery, sections),
                                 configuration_.rerankerMinScore);
    } else {
      // The scores are copied out in section order first, because the cut answers with positions
      // and the sections themselves are moved in the same call.
      std::vector<double> values;
      for (const auto& s : sections) values.push_back(s.score());
      sections = keepPositions(std::move(sections), relevanceCut(values, 1, configuration_.rerankerMinScore));
    }
  }

  if (!input.negativeTerms.empty()) {
    std::erase_if(sections, [&](const SectionSearchResult& s) {
      const std::string text = search_text::lowercased(s.segment().title + " " + s.segment().description);
      return std::any_of(input.negativeTerms.begin(), input.negativeTerms.end(),
                         [&](const std::string& term) { return search_text::contains(text, term); });
    });
  }

  std::unordered_set<std::string> seen;
  // The first section with a key stays and later ones go. This runs before the grouping by clip,
  // so the order left by scoring or reranking decides which one survives.
  std::erase_if(sections, [&](const SectionSearchResult& s) { return !seen.insert(repeatKey(s)).second; });
  sections = orderSectionsByClip(std::move(sections));

  // Returning here also skips the trim to maxSectionResults, which applies only when sections are
  // added.
  if (input.storeSections.empty() || input.resultClips.empty()) return sections;
  std::vector<Uuid> targets;
  // Each clip with a section scoring above 0 becomes a target once, in order of first appearance.
  for (const auto& s : sections) {
    if (s.score() > 0 && std::find(targets.begin(), targets.end(), s.asset().id()) == targets.end()) {
      targets.push_back(s.asset().id());
    }
  }
  // Reached when no section is left or none scores above 0; the first result clips then stand in,
  // fewer than three if there are fewer.
  if (targets.empty()) {
    for (std::size_t i = 0; i < std::min(kFallbackTargetClips, input.resultClips.size()); ++i) {
      targets.push_back(input.resultClips[i].id());
    }
  }
  // The first four stored sections of each target clip, grouped in target order; only those
  // are looked at, not copied (the store's sections carry their vectors).
  std::unordered_map<Uuid, std::vector<const CatalogStore::VideoSection*>> byVideo;
  // Creates an empty group for each target. The loop below finds targets by these entries, so
  // without them no stored section would be picked.
  for (const auto& id : targets) byVideo[id];
  for (const auto& section : input.storeSections) {
    const auto group = byVideo.find(section.videoId);
    if (group != byVideo.end() && group->second.size() < kGuaranteedPerClip) group->second.push_back(&section);
  }
  std::vector<const CatalogStore::VideoSection*> stored;
  for (const auto& id : targets) {
    const auto& group = byVideo[id];
    stored.insert(stored.end(), group.begin(), group.end());
  }
  // Cuts from the end, so the last targets lose first: six clips with four sections each give 24,
  // and the sixth gets none.
  if (stored.size() > kGuaranteedTotal) stored.resize(kGuaranteedTotal);

  std::set<std::string> keys;
  for (const auto& s : sections) keys.insert(s.key());
  std::size_t added = 0;
  for (const auto* section : stored) {
    const auto clip = std::find_if(input.assets.begin(), input.assets.end(),
                                   [&](const VideoAsset& a) { return a.id() == section->videoId; });
    if (clip == input.assets.end()) continue;
    const auto vector = [](const std::vector<float>& v) {
      return v.empty() ? std::nullopt : std::optional<std::vector<float>>(v);
    };
    VideoAsset::AIInsights::SceneSegment segment{section->start, section->end, section->title, section->description,
                                                 vector(section->embedding), vector(section->cloudEmbedding)};
    // The key must be made while the segment is still whole, as both are moved into the new
    // section below. A key already in the set means the section is in the results, and it is not
    // added twice.
    std::string key = SectionSearchResult::makeKey(clip->id(), segment);
    if (!keys.insert(key).second) continue;
    // The score of 0 marks a section that was added without being matched to the query.
    sections.emplace_back(std::move(key), *clip, std::move(segment), 0.0);
    ++added;
  }
  if (added > 0) {
    // Groups again before trimming, so the trim takes the tail of the final order and not simply
    // the sections just added.
    sections = orderSectionsByClip(std::move(sections));
    if (sections.size() > static_cast<std::size_t>(configuration_.maxSectionResults)) {
      sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(configuration_.maxSectionResults)), sections.end());
    }
    logger_->info("[Chat] Guaranteed " + std::to_string(added) + " section(s) for top-5 videos");
  }
  return sections;
}

}  // namespace vantorel::catalogkit
