#include "catalogkit/cloud/cloud_search_responder.h"

#include <cmath>
#include <filesystem>

#include "catalogkit/data/file_url.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

constexpr std::size_t kCandidates = 12;
constexpr std::size_t kSections = 20;
constexpr std::size_t kTags = 10;
constexpr std::size_t kTextCharacters = 400;

std::string orNone(const std::string& text) {
  return text.empty() ? "none" : text::graphemePrefix(text, kTextCharacters);
}

std::string candidateBlock(const VideoAsset& clip) {
  const std::string file = urlLastPathComponent(clip.url);
  std::string tags;
  const auto& all = clip.insights.tags;
  for (std::size_t i = 0; i < std::min(kTags, all.size()); ++i) tags += (i ? ", " : "") + all[i];
  return "- Candidate:\n  clip_ref: " + std::filesystem::path(file).stem().string() +
         "\n  tags: " + (tags.empty() ? "none" : tags) + "\n  summary: " + orNone(clip.insights.summary);
}

std::string sectionBlock(const SectionSearchResult& section) {
  const std::string file = urlLastPathComponent(section.asset().url);
  const auto& scene = section.segment();
  return "- Section:\n  section_ref: " + std::filesystem::path(file).stem().string() + ":" +
         CloudSearchResponder::minutesAndSeconds(scene.start) + "-" +
         CloudSearchResponder::minutesAndSeconds(scene.end) + "\n  from_video: " + file +
         "\n  title: " + (scene.title.empty() ? "none" : scene.title) +
         "\n  description: " + orNone(scene.description);
}

}  // namespace

std::string CloudSearchResponder::minutesAndSeconds(double seconds) {
  double rounded = std::round(seconds);  // halves away from zero
  if (!(rounded > 0)) rounded = 0;       // negatives and NaN
  const auto whole = static_cast<std::int64_t>(std::min(rounded, 9.2e18));
  return text::formatPrintf("%02lld:%02lld", static_cast<long long>(whole / 60),
                            static_cast<long long>(whole % 60));
}

std::string CloudSearchResponder::resultsContext(std::span<const VideoAsset> assets,
                                                 std::span<const SectionSearchResult> sections) {
  std::string candidates;
  for (std::size_t i = 0; i < std::min(kCandidates, assets.size()); ++i)
    candidates += (i ? "\n" : "") + candidateBlock(assets[i]);
  std::string sectionText;
  for (std::size_t i = 0; i < std::min(kSections, sections.size()); ++i)
    sectionText += (i ? "\n" : "") + sectionBlock(sections[i]);
  return "results:\n" + (candidates.empty() ? std::string("(none)") : candidates) + "\nsections:\n" +
         (sectionText.empty() ? std::string("(none)") : sectionText);
}

std::string CloudSearchResponder::respond(const std::string& query,
                                          const std::vector<SearchHistoryEntry>& history,
                                          const std::vector<VideoAsset>& assets,
                                          const std::vector<SectionSearchResult>& sections,
                                          const std::optional<std::string>&,
                                          const StageCallback& onStage,
                                          const PartialCallback& onPartial, std::stop_token stop) {
  if (onStage) onStage(SearchStage::responding());
  CloudSearchRequest request;
  request.query = query;
  for (const auto& entry : history) {
    request.history.push_back(
        {{"role", entry.role == SearchHistoryEntry::Role::user ? "user" : "assistant"},
         {"content", entry.content}});
  }
  request.resultsContext = resultsContext(assets, sections);
  std::string answer;
  try {
    client_->streamPost("api/v1/search", request, std::nullopt,
                        [&](const std::string& piece) {
                          answer += piece;
                          if (onPartial) onPartial(answer);
                        },
                        stop);
  } catch (...) {
    if (onStage) onStage(SearchStage::done());
    return kFallbackAnswer;
  }
  if (onStage) onStage(SearchStage::done());
  return answer;
}

}  // namespace vantorel::catalogkit
