#pragma once

// "analyze_clip": one clip in depth. A described clip answers from the catalog; an undescribed
// one is described on the spot by the host's description service under a model lease, and the
// fresh result is shown as not yet saved (it is never written to the catalog).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/tool_model.h"
#include "catalogkit/agenttools/catalog_tool_services.h"
#include "catalogkit/describe/insight_generating.h"
#include "catalogkit/models/resource_governor.h"

namespace vantorel::catalogkit {

class MLXDescriptionService;

// A describer that analyze_clip can run on demand: warmUp() readies its model, then one clip is
// described.
class OnDemandInsightGenerating : public InsightGenerating {
 public:
  virtual VideoAsset::AIInsights generateInsights(const std::filesystem::path& url,
                                                  const VideoAsset::MediaMetadata& metadata, std::stop_token stop) = 0;
};

// The on-device description service as an on-demand describer.
std::shared_ptr<OnDemandInsightGenerating> onDemandDescriber(std::shared_ptr<MLXDescriptionService> service);

struct AnalyzeClipTool {
  struct Params {
    std::string clip_ref;
    std::optional<std::string> question;
    static auto fields() {
      return std::make_tuple(
          agent::field("clip_ref", &Params::clip_ref, "Clip stem from a previous result, e.g. GX010286"),
          agent::field("question", &Params::question, "What you want to know about the clip. Default: full description."));
    }
  };
  using InsightGeneratorFactory = std::function<std::shared_ptr<OnDemandInsightGenerating>()>;

  static constexpr std::string_view name = "analyze_clip";
  static agent::ToolDescription description();
  static constexpr agent::ToolPermission permission = agent::ToolPermission::readOnly;
  static constexpr agent::ToolConcurrency concurrency = agent::ToolConcurrency::exclusive;
  static constexpr std::size_t maxScenes = 12;
  static constexpr std::size_t maxTags = 10;

  std::shared_ptr<const CatalogToolServices> services = {};
  InsightGeneratorFactory insightGenerator = {};  // empty: no on-demand analysis
  std::vector<std::string> leaseModelIDs = {};
  MLXResourceGovernor* governor = nullptr;  // null: the shared governor

  // `question` is read but does not change the reply. Throws the clip provider's error and an
  // on-demand description's error (after the lease is released).
  agent::ToolResponse run(const Params& params, const agent::ToolContext& context, std::stop_token stop) const;

  static std::string reply(const VideoAsset& clip, const std::string& ref, const VideoAsset::AIInsights& insights,
                           std::string_view marker);
};

}  // namespace vantorel::catalogkit
