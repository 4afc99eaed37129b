/*
 * Answers two questions about the library from stored data: what it holds in total, and which
 * clips lie nearest to a named one. The totals path reads one set of figures and hands it to a
 * static function that builds the text. The similarity path passes a chain of checks (enough
 * embeddings, a ref that resolves, a clip with its own vector) before it asks for neighbours, and
 * a check that fails ends the run with a text reply and no payload. Store reads hold the services'
 * lock only for the query itself; the text is built after it is released.
 */
#include "catalogkit/agenttools/catalog_overview_tools.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "catalogkit/search/hybrid_scoring.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

using agent::ToolResponse;

namespace {

// "MMM yyyy" in the POSIX locale, so month names never follow the process locale.
std::string monthYear(TimePoint t, std::string_view timeZoneID) {
  // ICU reports a failure through this status instead of throwing, and the result is then an empty
  // string.
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString("MMM yyyy"), icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return {};
  // The formatter takes ownership of the zone, so it must not be deleted here. The zone can change
  // the month: 23:30 UTC on 31 January is already February two hours further east.
  format.adoptTimeZone(timeZoneID.empty()
                           ? icu::TimeZone::createDefault()
                           : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                                 icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size())))));
  // UDate is a count of milliseconds since 1970, so the clock's own ticks are converted first.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  icu::UnicodeString out;
  format.format(static_cast<UDate>(millis), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string plural(std::int64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

}  // namespace

agent::ToolDescription GetCatalogOverviewTool::description() {
  return {"Get library totals: clip counts by category, duration range, date range.",
          "finding specific footage \xE2\x80\x94 use search_footage."};
}

std::string GetCatalogOverviewTool::render(const CatalogStore::CatalogOverviewStats& stats,
                                           std::string_view timeZoneID) {
  if (stats.totalClips < 1) return "The library is empty \xE2\x80\x94 no clips have been imported yet.";
  std::string out = "Catalog: " + plural(stats.totalClips, "clip") + ".";
  if (!stats.countsByCategory.empty()) {
    std::vector<std::pair<std::string, std::int64_t>> entries(stats.countsByCategory.begin(),
                                                              stats.countsByCategory.end());
    // Largest count first, equal counts by name: a 2, b 5, c 2 comes out as b 5, a 2, c 2.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    out += "\nBy category: ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out += (i ? ", " : "") + entries[i].first + " " + std::to_string(entries[i].second);
    }
    out += ".";
  }
  // A range needs both ends, so the line is left out when either one is absent.
  if (stats.minDuration && stats.maxDuration) {
    out += "\nClip length: " + formatCompactDuration(stats.minDuration) + "\xE2\x80\x93" +
           formatCompactDuration(stats.maxDuration) + ".";
  }
  if (stats.earliestIndexed && stats.latestIndexed) {
    out += "\nIndexed: " + monthYear(*stats.earliestIndexed, timeZoneID) + "\xE2\x80\x93" +
           monthYear(*stats.latestIndexed, timeZoneID) + ".";
  }
  return out;
}

ToolResponse GetCatalogOverviewTool::run(const Params&, const agent::ToolContext&, std::stop_token) const {
  const auto stats = services->withStore([](CatalogStore& store) { return store.overviewStats(); });
  return {render(stats), std::nullopt, false, false};
}

agent::ToolDescription FindSimilarTool::description() {
  return {"Find clips visually/semantically similar to one named clip.",
          "text queries \xE2\x80\x94 use search_footage; requires a clip ref from a previous result."};
}

ToolResponse FindSimilarTool::run(const Params& params, const agent::ToolContext&, std::stop_token) const {
  const auto [embedded, total] = services->withStore([](CatalogStore& store) { return store.embeddingCoverage(); });
  if (total < 1) return {"The library is empty \xE2\x80\x94 no clips to compare against.", std::nullopt, false, false};
  // The division relies on the return above for an empty library. With 3 of 8 clips embedded the
  // ratio is 0.375, which is refused and shown as 38%; exactly half passes.
  const double ratio = static_cast<double>(embedded) / static_cast<double>(total);
  if (ratio < 0.5) {
    const long long percent = std::llround(ratio * 100);
    return {"Similarity search is unavailable: only " + std::to_string(embedded) + " of " + std::to_string(total) +
                " clips (" + std::to_string(percent) +
                "%) have embeddings, so results would be unreliable. Do not retry find_similar now \xE2\x80\x94 use "
                "search_footage instead, and suggest the user let indexing finish.",
            std::nullopt, false, false};
  }

  const std::string ref = text::trimWhitespaceAndNewlines(params.clip_ref);
  // Kept in a local for the whole run, because the query vector below is a reference into the
  // resolved clip, not a copy.
  const std::vector<VideoAsset> clips = services->assets();
  const ClipRefFormat::StemSet duplicates = ClipRefFormat::duplicateStems(clips);
  const VideoAsset* clip = ClipRefFormat::resolve(ref, clips);
  if (!clip) return {ClipRefFormat::notFoundMessage(ref), std::nullopt, false, false};
  const std::string displayed = ClipRefFormat::displayRef(*clip, duplicates);
  const std::vector<float>& query = clip->insights.embedding;
  if (query.empty()) {
    return {displayed + " has no embedding yet (still indexing), so its neighbors can't be computed. Try "
                        "search_footage instead.",
            std::nullopt, false, false};
  }

  // The clamp works on 64 bits before the narrowing cast, so a huge request cannot overflow: 0
  // becomes 1, 100 becomes 25.
  const int limit =
      params.limit ? static_cast<int>(std::clamp<std::int64_t>(*params.limit, 1, 25)) : defaultLimit;
  // One extra is requested because the clip can turn up among its own neighbours. With a limit of
  // 8 the store is asked for 9.
  std::vector<VideoAsset> neighbours =
      services->withStore([&](CatalogStore& store) { return store.nearestAssets(query, limit + 1); });
  // The clip itself goes before the cut to the limit; in the other order, a full result containing
  // it would end one short.
  std::erase_if(neighbours, [&](const VideoAsset& n) { return n.id() == clip->id(); });
  if (neighbours.size() > static_cast<std::size_t>(limit)) neighbours.erase(neighbours.begin() + limit, neighbours.end());
  if (neighbours.empty()) return {"No similar clips found for " + displayed + ".", std::nullopt, false, false};

  std::string out = plural(static_cast<std::int64_t>(neighbours.size()), "clip") + " similar to " + displayed + ":";
  ClipListPayload payload;
  for (std::size_t i = 0; i < neighbours.size(); ++i) {
    const VideoAsset& n = neighbours[i];
    out += "\n" + clipListLine(i + 1, n, duplicates);
    // Payload entries follow the order of the text lines, and a negative cosine is reported as 0.
    payload.clips.push_back({n.id().toString(), ClipRefFormat::stem(n),
                             std::max(0.0, HybridScoring::cosineSimilarity(query, n.insights.embedding))});
  }
  return {std::move(out), makePayload(payload), false, false};
}

}  // namespace vantorel::catalogkit
