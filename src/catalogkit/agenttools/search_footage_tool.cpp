/*
 * Answers a lookup over the clip library in one of two forms: ranked hits when there is query
 * text, or a date-ordered listing when only filters are set. run turns away an empty request and
 * unreadable dates first, then narrows the clips with applyFilters and goes on to the hybrid
 * ranking or to renderFilterListing. parseShotDate serves both run's check and applyFilters, so
 * the two agree on what a date is. Either form returns text lines and a payload in the same order,
 * with a count of the clips left out.
 */
#include "catalogkit/agenttools/search_footage_tool.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "catalogkit/data/file_url.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

using agent::ToolResponse;

namespace {

// Keys are lower case and prefixes upper case, to suit the forms matchesSource compares. A keyword
// must equal a key to use its row: "gopro" does, "gopro hero" does not.
const std::map<std::string, std::vector<std::string>, std::less<>>& sourceFilePrefixes() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table{
      {"sony", {"DSC", "C0", "HDR"}},         {"gopro", {"GX", "GOPR", "GH", "GP"}},
      {"dji", {"DJI"}},                       {"drone", {"DJI", "MAVIC", "AIR"}},
      {"iphone", {"IMG"}},                    {"apple", {"IMG"}},
  };
  return table;
}

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Accepts ASCII digits only and refuses an empty string, so the std::stoi calls in parseShotDate
// never see a sign, a blank or empty text.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

agent::ToolDescription SearchFootageTool::description() {
  return {"Search the user's own clip library by content. Filters: categories, min/max duration, "
          "shot_after/shot_before (YYYY-MM-DD \xE2\x80\x94 COPY the dates from the <session> anchors; date asks use "
          "query \"\" + filters), source (camera/device keyword like sony, gopro, dji, iphone).",
          "general knowledge or things not in the user's library."};
}

// An empty category list and a blank source do not count as filters. A duration counts as soon as
// it is present, even as 0, which applyFilters then treats as no bound.
bool SearchFootageTool::Filters::isActive() const {
  if (categories && !categories->empty()) return true;
  if (min_duration || max_duration) return true;
  if (shot_after || shot_before) return true;
  return source && !text::trimWhitespace(*source).empty();
}

std::optional<TimePoint> SearchFootageTool::parseShotDate(std::string_view input) {
  const std::string s = text::trimWhitespace(input);
  const std::size_t first = s.find('-');
  // A missing first hyphen carries over into second, so the one check below covers both.
  const std::size_t second = first == std::string::npos ? first : s.find('-', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string_view all(s);
  const std::string_view y = all.substr(0, first), m = all.substr(first + 1, second - first - 1),
                         d = all.substr(second + 1);
  // One-digit months and days are accepted, so "2026-7-4" reads as 2026-07-04. A third hyphen ends
  // up in d and fails either here or in the digit test.
  if (y.size() != 4 || m.empty() || m.size() > 2 || d.empty() || d.size() > 2) return std::nullopt;
  if (!isDigits(y) || !isDigits(m) || !isDigits(d)) return std::nullopt;
  // Building the calendar value does not check that the day exists; day.ok() below turns away
  // dates such as 2026-02-30.
  const std::chrono::year_month_day day{std::chrono::year(std::stoi(std::string(y))),
                                        std::chrono::month(static_cast<unsigned>(std::stoi(std::string(m)))),
                                        std::chrono::day(static_cast<unsigned>(std::stoi(std::string(d))))};
  // The clock spans 1678 to 2262; a day beyond it (and its following day) cannot be compared.
  if (!day.ok() || day.year() < std::chrono::year(1678) || day.year() > std::chrono::year(2261)) return std::nullopt;
  return TimePoint(std::chrono::sys_days(day));
}

std::string SearchFootageTool::formatShotDate(TimePoint date) {
  // Rounding down, not toward zero, keeps times before 1970 on their own day: 1969-12-31 23:00
  // stays December 31, where a truncating cast would give 1970-01-01.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(date)};
  return text::formatPrintf("%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                            static_cast<unsigned>(day.day()));
}

// The keyword must be lower case and not empty, as applyFilters ensures; an empty one would be
// found in any text. A single hit among camera model, metadata values, file-name prefix and folder
// names is enough.
bool SearchFootageTool::matchesSource(std::string_view keyword, const VideoAsset& clip) {
  const auto& meta = clip.metadata;
  if (meta.cameraModel && text::toLower(*meta.cameraModel).find(keyword) != std::string::npos) return true;
  for (const auto& [key, value] : meta.rawMetadata) {
    if (text::toLower(value).find(keyword) != std::string::npos) return true;
  }
  const auto& table = sourceFilePrefixes();
  if (const auto it = table.find(keyword); it != table.end()) {
    // With "iphone", a clip whose stem is "img_0042" matches through its prefix even if its
    // metadata names no camera.
    const std::string upper = text::toUpper(ClipRefFormat::stem(clip));
    for (const std::string& prefix : it->second) {
      if (upper.starts_with(prefix)) return true;
    }
  }
  const auto path = pathFromFileUrl(clip.url);
  // The last path component is left off, so a keyword inside the file name does not match here.
  // When no file path comes back, the URL text itself is split as a path.
  const std::filesystem::path folder = path ? path->parent_path() : std::filesystem::path(clip.url).parent_path();
  for (const auto& component : folder) {
    if (text::toLower(component.string()).find(keyword) != std::string::npos) return true;
  }
  return false;
}

// A clip has to pass each filter in force, and one that lacks the value a filter needs is left
// out. A date that cannot be parsed sets no bound here, so run rejects it beforehand. The result
// holds copies, in the order of the input.
std::vector<VideoAsset> SearchFootageTool::applyFilters(const Filters& filters, std::span<const VideoAsset> clips) {
  std::vector<VideoAsset::Category> categories;
  if (filters.categories) {
    for (const std::string& name : *filters.categories) {
      // Names that map to no category are dropped; if none is left, the category test is skipped.
      if (const auto c = categoryFromFreeText(name)) categories.push_back(*c);
    }
  }
  const double minDuration = filters.min_duration.value_or(0);
  const double maxDuration = filters.max_duration.value_or(0);
  const std::optional<TimePoint> after = filters.shot_after ? parseShotDate(*filters.shot_after) : std::nullopt;
  std::optional<TimePoint> beforeEnd = filters.shot_before ? parseShotDate(*filters.shot_before) : std::nullopt;
  // Moves the bound to the following midnight so that the whole named day is included. For
  // 2026-07-04, a clip shot that day at 18:00 UTC stays and one shot at 00:00 UTC on July 5 does
  // not.
  if (beforeEnd) *beforeEnd += std::chrono::seconds(86400);
  const std::string keyword = filters.source ? text::toLower(text::trimWhitespaceAndNewlines(*filters.source)) : "";

  std::vector<VideoAsset> kept;
  for (const VideoAsset& clip : clips) {
    if (!categories.empty() && std::find(categories.begin(), categories.end(), clip.category) == categories.end()) {
      continue;
    }
    const auto& duration = clip.metadata.duration;
    // Bounds of 0 or less are ignored. The negated comparison also turns away a NaN duration,
    // which a plain < test would let through.
    if (minDuration > 0 && (!duration || !(*duration >= minDuration))) continue;
    if (maxDuration > 0 && (!duration || !(*duration <= maxDuration))) continue;
    if (after || beforeEnd) {
      const auto& created = clip.metadata.creationDate;
      if (!created) continue;
      if (after && *created < *after) continue;
      if (beforeEnd && !(*created < *beforeEnd)) continue;
    }
    if (!keyword.empty() && !matchesSource(keyword, clip)) continue;
    kept.push_back(clip);
  }
  return kept;
}

// Newest first, then longer first, then by stem. A clip without a date gets the earliest time
// point and so sorts after the dated ones; a missing duration counts as 0.
bool SearchFootageTool::listingOrder(const VideoAsset& a, const VideoAsset& b) {
  const TimePoint distantPast = TimePoint::min();
  const TimePoint da = a.metadata.creationDate.value_or(distantPast);
  const TimePoint db = b.metadata.creationDate.value_or(distantPast);
  if (da != db) return da > db;
  const double la = a.metadata.duration.value_or(0), lb = b.metadata.duration.value_or(0);
  if (la != lb) return la > lb;
  return ClipRefFormat::stem(a) < ClipRefFormat::stem(b);
}

ToolResponse SearchFootageTool::renderFilterListing(std::span<const VideoAsset> clips, int limit,
                                                    const ClipRefFormat::StemSet& duplicates) {
  // Sorting pointers avoids copying the assets and leaves the caller's span in its own order.
  std::vector<const VideoAsset*> sorted;
  for (const VideoAsset& clip : clips) sorted.push_back(&clip);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const VideoAsset* a, const VideoAsset* b) { return listingOrder(*a, *b); });
  // A negative limit would turn into a huge count in this cast; run passes 1 to 50.
  const std::size_t shown = std::min(sorted.size(), static_cast<std::size_t>(limit));
  const std::size_t dropped = sorted.size() - shown;

  std::string out = std::to_string(shown) + " clip" + (shown == 1 ? "" : "s") + " matching the filters:";
  ClipListPayload payload;
  for (std::size_t i = 0; i < shown; ++i) {
    const VideoAsset& clip = *sorted[i];
    const std::string shot =
        clip.metadata.creationDate ? ", shot " + formatShotDate(*clip.metadata.creationDate) : std::string();
    out += "\n" + clipListLine(i + 1, clip, duplicates, shot);
    // No ranking took place, so the score is a plain 0.
    payload.clips.push_back({clip.id().toString(), ClipRefFormat::stem(clip), 0});
  }
  if (dropped >= 1) out += "\n+" + std::to_string(dropped) + " more \xE2\x80\x94 narrow the filters.";
  payload.droppedCount = static_cast<std::int64_t>(dropped);
  return ToolResponse{std::move(out), makePayload(payload), false, false};
}

ToolResponse SearchFootageTool::run(const Params& params, const agent::ToolContext&, std::stop_token stop) const {
  const std::string query = text::trimWhitespaceAndNewlines(params.query);
  // Filters that are present but set nothing count as none, so an empty query with an empty
  // category list gets the hint below instead of the whole library.
  const bool active = params.filters && params.filters->isActive();
  if (query.empty() && !active) {
    return ToolResponse{
        "Empty query with no filters \xE2\x80\x94 the call did nothing. Retry NOW: put plain words in query, or for a "
        "date/camera ask keep query \"\" and set filters, e.g. {\"query\":\"\",\"filters\":{\"shot_after\":\"<date "
        "from <session> anchors>\",\"shot_before\":\"<date from <session> anchors>\"}}. Never ask the user for "
        "keywords they already gave.",
        std::nullopt, false, false};
  }
  // Clamping happens in 64 bits, before the narrowing to int: 0 becomes 1, 500 becomes 50, and an
  // absent limit gives 12.
  const int limit = params.limit ? static_cast<int>(std::clamp<std::int64_t>(*params.limit, 1, 50)) : defaultLimit;

  const auto library = services->sharedAssets();
  const std::vector<VideoAsset>& clips = *library;
  // Taken from the full library before filtering, so a shared stem is still known when only one of
  // its clips passes the filters.
  const ClipRefFormat::StemSet duplicates = ClipRefFormat::duplicateStems(clips);

  std::vector<VideoAsset> filtered;
  std::span<const VideoAsset> candidates(clips);
  if (params.filters) {
    std::vector<std::string> invalid;
    // Both dates are checked before answering, so one reply can name two bad values. Without this
    // step applyFilters would skip the bad bound and return too many clips.
    for (const auto* value : {&params.filters->shot_after, &params.filters->shot_before}) {
      if (*value && !parseShotDate(**value)) invalid.push_back(inQuotes(**value));
    }
    if (!invalid.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < invalid.size(); ++i) joined += (i ? ", " : "") + invalid[i];
      return ToolResponse{"Invalid date filter " + joined +
                              " \xE2\x80\x94 shot_after/shot_before must be YYYY-MM-DD (e.g. 2026-07-04). Retry with "
                              "corrected dates.",
                          std::nullopt, false, false};
    }
    filtered = applyFilters(*params.filters, clips);
    // The span points into filtered, so it is set only once filtered has its final contents, and
    // filtered must not change from here on.
    candidates = filtered;
  }

  // Also reached with an empty library. Returning here spares the embedding call when there is
  // nothing to rank.
  if (candidates.empty()) {
    return ToolResponse{"No clips match those filters. The library may be empty or the filters too narrow.",
                        makePayload(ClipListPayload{}), false, false};
  }
  if (query.empty()) return renderFilterListing(candidates, limit, duplicates);

  std::vector<float> queryVector;
  if (services->hasQueryEmbedder()) {
    // Tests the candidates rather than the library, so no query is embedded when the filters leave
    // only clips without embeddings.
    const bool anyEmbedded = std::any_of(candidates.begin(), candidates.end(), [](const VideoAsset& clip) {
      return !clip.insights.embedding.empty();
    });
    if (anyEmbedded) queryVector = services->embedQuery(query, stop);
  }
  const auto ranked = HybridScoring::rankPositions(query, queryVector, HybridScoring::QuerySpace::local, candidates,
                                                   services->lexicalWeight(), services->vectorWeight());
  if (ranked.empty()) {
    return ToolResponse{"No clips found for: " + query, makePayload(ClipListPayload{}), false, false};
  }
  const std::size_t shown = std::min(ranked.size(), static_cast<std::size_t>(limit));
  const std::size_t dropped = ranked.size() - shown;
  std::string out = std::to_string(shown) + " result" + (shown == 1 ? "" : "s") + " for \"" + query + "\":";
  ClipListPayload payload;
  for (std::size_t i = 0; i < shown; ++i) {
    // Ranked positions index candidates; looking them up in clips would pick the wrong clip once
    // filters have removed some.
    const VideoAsset& clip = candidates[ranked[i].first];
    const double score = ranked[i].second;
    out += "\n" + clipListLine(i + 1, clip, duplicates);
    payload.clips.push_back({clip.id().toString(), ClipRefFormat::stem(clip), score});
  }
  if (dropped > 0) out += "\n+" + std::to_string(dropped) + " more \xE2\x80\x94 refine query.";
  payload.droppedCount = static_cast<std::int64_t>(dropped);
  return ToolResponse{std::move(out), makePayload(payload), false, false};
}

}  // namespace vantorel::catalogkit
