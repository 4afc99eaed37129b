#include "catalogkit/search/answer_formatting.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/ranking_order.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"
#include "platform/foundation/text_join.h"

namespace vantorel::catalogkit {

namespace {

struct PlanRole {
  const char* entry;
  const char* timeline;
  const char* timing;
};
constexpr std::array<PlanRole, 3> kRoles = {{
    {"hook", "Hook", "2-3s, fast"},
    {"setup", "Setup", "3-5s, steady"},
    {"payoff", "Payoff", "2-4s, punchy"},
}};

// Whole seconds of a duration, or nothing when it is no finite number of seconds that fits.
std::optional<std::int64_t> wholeSeconds(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.0e18) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

std::string firstJoined(const std::vector<std::string>& items, std::size_t count, std::string_view separator) {
  const std::vector<std::string> first(items.begin(), items.begin() + std::min(count, items.size()));
  return text::joined(first, separator);
}

// The text as stored, cut to `limit` characters with "..." when it is longer.
std::string cutWithDots(std::string_view text, std::size_t limit) { return text::truncateGraphemes(text, limit, "..."); }

std::string quoted(std::string_view query) { return "\"" + std::string(query) + "\""; }

std::string planBrief(std::string_view query) {
  return "- Planning a 45-60s 9:16 vertical short-form edit for " + quoted(query) + ", retention-focused.";
}

constexpr const char* kBeatSheetLines = "## Beat Sheet\n- Hook\n- Setup\n- Build\n- Peak\n- Payoff/Ending\n";

std::string stemOf(const VideoAsset& clip) {
  return std::filesystem::path(urlLastPathComponent(clip.url)).stem().string();
}

// "MMM yyyy" in the POSIX locale, so that the month names never follow the process locale.
class MonthYearFormat {
 public:
  explicit MonthYearFormat(std::unique_ptr<icu::TimeZone> zone) {
    UErrorCode status = U_ZERO_ERROR;
    format_ = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("MMM yyyy"), icu::Locale("en_US_POSIX"),
                                                      status);
    if (U_FAILURE(status)) {
      format_.reset();
      return;
    }
    if (zone) format_->adoptTimeZone(zone.release());
  }

  std::string operator()(TimePoint t) const {
    if (!format_) return {};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    icu::UnicodeString out;
    format_->format(static_cast<UDate>(millis), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
  }

 private:
  std::unique_ptr<icu::SimpleDateFormat> format_;
};

std::optional<std::string> overviewLine(std::span<const VideoAsset> clips, const MonthYearFormat& monthYear) {
  if (clips.empty()) return std::nullopt;
  std::vector<std::string> parts = {std::to_string(clips.size()) + " clips"};

  std::map<std::string, int> perCategory;
  for (const auto& clip : clips) ++perCategory[std::string(toRaw(clip.category))];
  std::vector<std::pair<std::string, int>> counts(perCategory.begin(), perCategory.end());
  sortCategoryCounts(counts);
  std::vector<std::string> items;
  for (const auto& [name, count] : counts) items.push_back(name + ": " + std::to_string(count));
  parts.push_back(text::joined(items, "  "));

  std::optional<double> shortest, longest;
  for (const auto& clip : clips) {
    const auto duration = clip.metadata.duration;
    if (!duration || std::isnan(*duration)) continue;
    if (!shortest || *duration < *shortest) shortest = duration;
    if (!longest || *duration > *longest) longest = duration;
  }
  if (shortest) {
    parts.push_back("Duration: " + positionalDuration(*shortest, false).value_or("-") + "\u2013" +
                    positionalDuration(*longest, false).value_or("-"));
  }

  const auto [earliest, latest] = std::minmax_element(
      clips.begin(), clips.end(), [](const VideoAsset& a, const VideoAsset& b) { return a.lastIndexed < b.lastIndexed; });
  parts.push_back("Indexed: " + monthYear(earliest->lastIndexed) + "\u2013" + monthYear(latest->lastIndexed));
  return text::joined(parts, " | ");
}

}  // namespace

std::string formatCompactDuration(std::optional<double> seconds) {
  const auto whole = seconds ? wholeSeconds(*seconds) : std::nullopt;
  if (!whole) return "?";
  if (*whole < 60) return std::to_string(*whole) + "s";
  return std::to_string(*whole / 60) + "m" + std::to_string(*whole % 60) + "s";
}

std::optional<std::string> positionalDuration(double seconds, bool withHours) {
  const auto whole = wholeSeconds(seconds);
  if (!whole || *whole < 0) return std::nullopt;
  const long long s = *whole;
  if (withHours) return text::formatPrintf("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text::formatPrintf("%02lld:%02lld", s / 60, s % 60);
}

std::string emptyEditPlan(std::string_view query) {
  return "## Brief\n" + planBrief(query) +
         "\n\n"
         "## Questions (if needed)\n"
         "- Platform/aspect ratio? (9:16, 16:9, etc.)\n"
         "- Target length?\n"
         "- Any must-use or must-avoid clips/people/topics?\n\n" +
         kBeatSheetLines +
         "\n"
         "## Recommended Clips (Ranked)\n"
         "- No matching clips found for " +
         quoted(query) +
         ".\n\n"
         "## Timeline Proposal (Simple)\n"
         "- None yet.\n\n"
         "## Alternatives\n"
         "- 2 alternative hooks: None yet.\n"
         "- 2 alternative endings: None yet.";
}

std::string fallbackEditPlan(std::string_view query, std::span<const VideoAsset> clips, std::size_t summaryLimit) {
  const std::size_t n = std::min<std::size_t>(3, clips.size());
  std::vector<std::string> recommended, timeline;
  for (std::size_t i = 0; i < n; ++i) {
    recommended.push_back(recommendedClipEntry(i, clips[i], summaryLimit));
    timeline.push_back(std::to_string(i + 1) + ". " + clipDescription(clips[i], 80) + " \u2014 " +
                       kRoles[i].timeline + ", " + kRoles[i].timing);
  }
  std::vector<std::string> hooks, endings;
  for (std::size_t i = 0; i < std::min<std::size_t>(2, clips.size()); ++i) {
    hooks.push_back(clipDescription(clips[i], 70));
    endings.push_back(clipDescription(clips[clips.size() - 1 - i], 70));
  }
  const auto orNone = [](const std::vector<std::string>& lines, const char* none, std::string_view separator) {
    return lines.empty() ? std::string(none) : text::joined(lines, separator);
  };
  return "## Brief\n" + planBrief(query) +
         "\n\n"
         "## Questions (if needed)\n"
         "- None.\n\n" +
         kBeatSheetLines +
         "\n"
         "## Recommended Clips (Ranked)\n" +
         orNone(recommended, "- None.", "\n") +
         "\n\n"
         "## Timeline Proposal (Simple)\n" +
         orNone(timeline, "- None.", "\n") +
         "\n\n"
         "## Alternatives\n"
         "- 2 alternative hooks: " +
         orNone(hooks, "None.", ", ") + "\n- 2 alternative endings: " + orNone(endings, "None.", ", ");
}

std::string recommendedClipEntry(std::size_t position, const VideoAsset& clip, std::size_t summaryLimit) {
  assert(position < kRoles.size());
  const PlanRole& role = kRoles[std::min(position, kRoles.size() - 1)];
  std::string reason = cutWithDots(clip.insights.summary, summaryLimit);
  if (reason.empty()) {
    const std::string tags = firstJoined(clip.insights.tags, 6, ", ");
    reason = tags.empty() ? "Matches the request based on available metadata." : "Tags: " + tags + ".";
  }
  return "- Clip: " + clipDescription(clip, 90) + "\n  - Why it fits: " + reason + "\n  - Best use: " + role.entry +
         "\n  - Confidence: Medium";
}

std::string clipDescription(const VideoAsset& clip, std::size_t limit) {
  const std::string summary = text::trimWhitespaceAndNewlines(clip.insights.summary);
  if (!summary.empty()) return cutWithDots(summary, limit);
  const std::string tags = firstJoined(clip.insights.tags, 4, ", ");
  return tags.empty() ? "Clip with available metadata" : "Clip featuring " + tags;
}

std::string candidateBlock(const VideoAsset& clip, std::size_t summaryLimit) {
  const auto duration = clip.metadata.duration;
  const auto durationText = duration ? positionalDuration(*duration, *duration >= 3600) : std::nullopt;
  const std::string tags = clip.insights.tags.empty() ? "none" : firstJoined(clip.insights.tags, 10, ", ");
  const std::string& summary = clip.insights.summary;
  return "- Candidate:\n  clip_ref: " + stemOf(clip) + "\n  category: " + std::string(toRaw(clip.category)) +
         "\n  duration: " + durationText.value_or("unknown") + "\n  tags: " + tags +
         "\n  summary: " + (summary.empty() ? std::string("none") : cutWithDots(summary, summaryLimit));
}

std::string condensePriorAnswer(std::string_view text, std::size_t maxCharacters) {
  std::vector<std::string_view> kept;
  bool outside = true;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string_view line = text.substr(from, end - from);
    from = end + 1;
    const std::string lower = text::toLower(line);
    const std::string_view lowered(lower);
    if (lowered.starts_with("## beat sheet") || lowered.starts_with("## recommended clips")) {
      kept.push_back(line);
      outside = false;
    } else if (!outside && !lowered.starts_with("## ")) {
      kept.push_back(line);
    } else {
      outside = true;
    }
  }
  std::string condensed;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) condensed += '\n';
    condensed += kept[i];
  }
  if (condensed.empty()) condensed = std::string(text);
  return text::graphemePrefix(condensed, maxCharacters);
}

std::string HybridSearchService::compactClipLine(const VideoAsset& clip) {
  return "- " + urlLastPathComponent(clip.url) + " | " + std::string(toRaw(clip.category)) + " | " +
         formatCompactDuration(clip.metadata.duration) + " | " + firstJoined(clip.insights.tags, 6, ", ") + " | " +
         text::graphemePrefix(clip.insights.summary, 180);
}

std::optional<std::string> HybridSearchService::resultOverviewLine(std::span<const VideoAsset> clips) {
  return overviewLine(clips, MonthYearFormat(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault())));
}

std::optional<std::string> HybridSearchService::resultOverviewLine(std::span<const VideoAsset> clips,
                                                                   std::string_view timeZoneId) {
  const auto id = icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneId.data(), static_cast<int32_t>(timeZoneId.size())));
  return overviewLine(clips, MonthYearFormat(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id))));
}

}  // namespace vantorel::catalogkit
