/*
 * Declares the tool's parameters and limits, along with the filter, date and ordering helpers that
 * run is built from. The helpers are static and need no services, so they can be called on their
 * own, while run reads the library through services. The two fields functions, defined below the
 * struct, pair each parameter with its name and the text that describes it.
 */
#pragma once

// "search_footage": the director's main lookup over the user's own clips. Filters narrow the
// library, fused keyword and embedding scores rank the rest; an empty query with filters lists
// the matching clips newest first.

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/tool_model.h"
#include "catalogkit/agenttools/catalog_tool_services.h"
#include "catalogkit/agenttools/clip_ref_format.h"

namespace vantorel::catalogkit {

struct SearchFootageTool {
  // An unset member places no restriction; those that are set apply together.
  struct Filters {
    std::optional<std::vector<std::string>> categories;
    std::optional<double> min_duration;
    std::optional<double> max_duration;
    std::optional<std::string> shot_after;
    std::optional<std::string> shot_before;
    std::optional<std::string> source;
    static auto fields();
    bool isActive() const;
  };
  struct Params {
    // run trims whitespace and newlines from both ends, and accepts an empty result only together
    // with an active filter.
    std::string query;
    std::optional<Filters> filters;
    std::optional<std::int64_t> limit;
    static auto fields();
  };

  static constexpr std::string_view name = "search_footage";
  static agent::ToolDescription description();
  static constexpr agent::ToolPermission permission = agent::ToolPermission::readOnly;
  static constexpr agent::ToolConcurrency concurrency = agent::ToolConcurrency::shared;
  static constexpr int defaultLimit = 12;

  // Must be set before run is called, which dereferences it without a check.
  std::shared_ptr<const CatalogToolServices> services;

  agent::ToolResponse run(const Params& params, const agent::ToolContext& context, std::stop_token stop) const;

  static std::vector<VideoAsset> applyFilters(const Filters& filters, std::span<const VideoAsset> clips);
  // Shot days are UTC days ("yyyy-MM-dd"); spaces and tabs around the text are ignored.
  static std::optional<TimePoint> parseShotDate(std::string_view text);
  static std::string formatShotDate(TimePoint date);
  static bool matchesSource(std::string_view keyword, const VideoAsset& clip);
  // Returns false both ways for clips that tie on date, duration and stem, as a sort comparator
  // has to.
  static bool listingOrder(const VideoAsset& a, const VideoAsset& b);
  static agent::ToolResponse renderFilterListing(std::span<const VideoAsset> clips, int limit,
                                                 const ClipRefFormat::StemSet& duplicates);
};

// The return type is deduced, so the body has to be visible wherever fields is called; inline lets
// several sources include it.
inline auto SearchFootageTool::Filters::fields() {
  using agent::field;
  return std::make_tuple(
      field("categories", &Filters::categories, "Restrict to these categories. Default: all.",
            [](JSONSchema& s) {
              // The schema lists fixed names, but the member still holds plain strings, which
              // applyFilters maps to categories itself.
              s.items = std::make_shared<JSONSchema>(JSONSchema::stringEnum(
                  {"A-Roll", "B-Roll", "Establishing", "Interview", "BehindTheScenes", "Miscellaneous"}));
            }),
      field("min_duration", &Filters::min_duration, "Minimum clip length in seconds. Default: none."),
      field("max_duration", &Filters::max_duration, "Maximum clip length in seconds. Default: none."),
      field("shot_after", &Filters::shot_after, "Earliest shot date, YYYY-MM-DD. Default: none."),
      field("shot_before", &Filters::shot_before, "Latest shot date, YYYY-MM-DD. Default: none."),
      field("source", &Filters::source, "Camera/device keyword, e.g. sony, gopro, dji, iphone. Default: any."));
}

inline auto SearchFootageTool::Params::fields() {
  using agent::field;
  // The 12 and 50 in the limit text repeat defaultLimit and the clamp in run, so they have to
  // change together.
  return std::make_tuple(field("query", &Params::query, "What to look for, plain words"),
                         field("filters", &Params::filters, "Optional metadata pre-filter. Default: none."),
                         field("limit", &Params::limit, "Maximum results to return. Default: 12, maximum: 50."));
}

}  // namespace vantorel::catalogkit
