#pragma once

#include <memory>
#include <span>
#include <string>

#include "catalogkit/cloud/api_client.h"
#include "catalogkit/search/search_response_generating.h"

namespace vantorel::catalogkit {

// The search turn's written answer from the processing API: the ranked clips and scene sections
// written out as "results_context", posted to "api/v1/search", the streamed pieces handed on as
// the growing answer. Any failure gives kFallbackAnswer.
class CloudSearchResponder final : public SearchResponseGenerating {
 public:
  static constexpr const char* kFallbackAnswer =
      "I encountered an error while processing your search. Please try again.";

  explicit CloudSearchResponder(std::shared_ptr<APIClient> client) : client_(std::move(client)) {}

  std::string respond(const std::string& query, const std::vector<SearchHistoryEntry>& history,
                      const std::vector<VideoAsset>& assets,
                      const std::vector<SectionSearchResult>& sections,
                      const std::optional<std::string>& libraryContext, const StageCallback& onStage,
                      const PartialCallback& onPartial, std::stop_token stop) override;

  // "results:\n" + candidate blocks (first 12) + "\nsections:\n" + section blocks (first 20);
  // "(none)" for an empty list.
  static std::string resultsContext(std::span<const VideoAsset> assets,
                                    std::span<const SectionSearchResult> sections);
  // "%02d:%02d" of the seconds rounded half away from zero, negatives as 0, minutes unbounded.
  static std::string minutesAndSeconds(double seconds);

 private:
  std::shared_ptr<APIClient> client_;
};

}  // namespace vantorel::catalogkit
