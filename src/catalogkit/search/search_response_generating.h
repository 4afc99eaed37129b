#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/search_stage.h"
#include "catalogkit/search/search_types.h"
#include "catalogkit/search/section_search_result.h"

namespace vantorel::catalogkit {

// A writer of the reply to one search message, from the clips and scene sections the turn has
// ranked (best first).
class SearchResponseGenerating {
 public:
  using StageCallback = std::function<void(const SearchStage&)>;
  // Receives the whole text written so far, not the piece just added.
  using PartialCallback = std::function<void(const std::string& textSoFar)>;

  virtual ~SearchResponseGenerating() = default;

  // The writer's type name in the turn's routing log line.
  virtual std::string agentName() const { return "SearchResponseGenerating"; }

  // Never throws: a writer that cannot write gives a text of its own. Either callback may be
  // empty.
  virtual std::string respond(const std::string& query, const std::vector<SearchHistoryEntry>& history,
                              const std::vector<VideoAsset>& assets, const std::vector<SectionSearchResult>& sections,
                              const std::optional<std::string>& libraryContext, const StageCallback& onStage,
                              const PartialCallback& onPartial, std::stop_token stop) = 0;
};

}  // namespace vantorel::catalogkit
