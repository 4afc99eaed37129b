/*
 * Both tools are small structs holding a shared pointer to the same services, with their
 * parameters, name, permission and concurrency declared as static members. An agent call arrives
 * as a filled Params and leaves as a ToolResponse, and the store is reached only through the
 * services.
 */
#pragma once

// "get_catalog_overview" (the library's totals in a few lines) and "find_similar" (the clips
// whose stored embeddings lie nearest to one named clip's).

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "agentkit/tool_model.h"
#include "catalogkit/agenttools/catalog_tool_services.h"
#include "catalogkit/agenttools/clip_ref_format.h"

namespace vantorel::catalogkit {

struct GetCatalogOverviewTool {
  struct Params {
    // No parameters, so the field list is an empty tuple.
    static auto fields() { return std::tuple<>(); }
  };

  static constexpr std::string_view name = "get_catalog_overview";
  static agent::ToolDescription description();
  static constexpr agent::ToolPermission permission = agent::ToolPermission::readOnly;
  // Runs may overlap, so store access has to go through withStore, which lets one read in at a
  // time.
  static constexpr agent::ToolConcurrency concurrency = agent::ToolConcurrency::shared;

  std::shared_ptr<const CatalogToolServices> services;

  agent::ToolResponse run(const Params& params, const agent::ToolContext& context, std::stop_token stop) const;
  // The reply for these totals; month names in English, dates in `timeZoneID` (empty: the user's).
  static std::string render(const CatalogStore::CatalogOverviewStats& stats, std::string_view timeZoneID = {});
};

struct FindSimilarTool {
  struct Params {
    std::string clip_ref;
    // Absent means defaultLimit; other values are clamped to 1 to 25 in run, not rejected.
    std::optional<std::int64_t> limit;
    static auto fields() {
      return std::make_tuple(agent::field("clip_ref", &Params::clip_ref, "Clip stem to find visual neighbors of"),
                             agent::field("limit", &Params::limit, "Maximum results to return. Default: 8, maximum: 25."));
    }
  };

  static constexpr std::string_view name = "find_similar";
  static agent::ToolDescription description();
  static constexpr agent::ToolPermission permission = agent::ToolPermission::readOnly;
  static constexpr agent::ToolConcurrency concurrency = agent::ToolConcurrency::shared;
  // The limit field's description states this number as text, so the two must change together.
  static constexpr int defaultLimit = 8;

  std::shared_ptr<const CatalogToolServices> services;

  agent::ToolResponse run(const Params& params, const agent::ToolContext& context, std::stop_token stop) const;
};

}  // namespace vantorel::catalogkit
