#pragma once

// "scout_footage": a wide sweep of the library for a project brief. The brief becomes up to four
// search angles, each ranked over the whole library, and the hits are merged into one list with
// each stem once at its best score.

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/tool_model.h"
#include "catalogkit/agenttools/catalog_tool_services.h"
#include "catalogkit/data/video_asset.h"

namespace vantorel::catalogkit {

class ScoutFootageTool {
 public:
  struct Params {
    std::string brief;
    static auto fields() {
      return std::make_tuple(agent::field(
          "brief", &Params::brief,
          "What the edit or project needs, in plain words, e.g. \"upbeat travel montage with water shots\""));
    }
  };
  struct Merged {
    VideoAsset asset;
    double score = 0;
    std::string variant;
  };

  static constexpr std::string_view name = "scout_footage";
  static agent::ToolDescription description();
  static constexpr agent::ToolPermission permission = agent::ToolPermission::readOnly;
  static constexpr agent::ToolConcurrency concurrency = agent::ToolConcurrency::exclusive;
  static constexpr std::size_t hitsPerAngle = 8;
  static constexpr std::size_t listed = 12;

  // A concurrency below 1 acts as 1.
  ScoutFootageTool(std::shared_ptr<const CatalogToolServices> services, int maxConcurrentQueries);

  int maxConcurrentQueries() const { return maxConcurrentQueries_; }

  // Throws the clip provider's error.
  agent::ToolResponse run(const Params& params, const agent::ToolContext& context, std::stop_token stop) const;

  // At most four, without repeats: the kept words, their first and second halves, the lower-cased
  // brief.
  static std::vector<std::string> angles(std::string_view brief);

 private:
  std::shared_ptr<const CatalogToolServices> services_;
  int maxConcurrentQueries_;
};

}  // namespace vantorel::catalogkit
