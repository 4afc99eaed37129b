#pragma once

// The client of the "research_online" tool over the maker's research endpoint. Failures of the
// endpoint become instructions addressed to the model; every other error (a cancellation, say)
// passes through unchanged. Holds only an immutable closure: usable from any thread. No Qt.

#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "agentkit/research_tool.h"
#include "catalogkit/cloud/api_client.h"
#include "catalogkit/cloud/cloud_records.h"

namespace vantorel::app {

class BackendResearchClient final : public agent::ResearchClient {
 public:
  using Perform = std::function<catalogkit::CloudResearchResponse(
      const std::string& question, const std::optional<std::string>& platform, std::stop_token stop)>;

  // An error whose text is meant for the model.
  class ResearchUnavailableError : public std::runtime_error {
   public:
    explicit ResearchUnavailableError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
  };

  // At most this many characters of a server's error body reach the model.
  static constexpr std::size_t kServerBodyCharacters = 300;

  explicit BackendResearchClient(Perform perform) : perform_(std::move(perform)) {}

  // The answer's text and citations in the answer's order; token counts are dropped. A CloudError
  // becomes ResearchUnavailableError with unavailableMessage's text.
  agent::ResearchResult research(const std::string& question, const std::optional<std::string>& platform,
                                 std::stop_token stop) override;

  static std::string unavailableMessage(const catalogkit::CloudError& error);

 private:
  const Perform perform_;
};

}  // namespace vantorel::app
