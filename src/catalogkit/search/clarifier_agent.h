#pragma once

#include <string>
#include <utility>

#include "catalogkit/search/search_response_generating.h"

namespace vantorel::catalogkit {

// The reply to a message that asks for neither clips nor a plan: one fixed text, no model.
// Immutable, so safe from any thread.
class ClarifierAgent final : public SearchResponseGenerating {
 public:
  explicit ClarifierAgent(std::string promptText) : promptText_(std::move(promptText)) {}

  const std::string& promptText() const { return promptText_; }
  std::string agentName() const override { return "ClarifierAgent"; }

  // The fixed text whatever the inputs; reports only done, never a partial text.
  std::string respond(const std::string&, const std::vector<SearchHistoryEntry>&, const std::vector<VideoAsset>&,
                      const std::vector<SectionSearchResult>&, const std::optional<std::string>&,
                      const StageCallback& onStage, const PartialCallback&, std::stop_token) override {
    if (onStage) onStage(SearchStage::done());
    return promptText_;
  }

 private:
  const std::string promptText_;
};

}  // namespace vantorel::catalogkit
