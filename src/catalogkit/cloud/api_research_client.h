#pragma once

#include <memory>

#include "agentkit/research_tool.h"
#include "catalogkit/cloud/api_client.h"

namespace vantorel::catalogkit {

// The agent's research client over the processing API: one "api/v1/research" call per question,
// the answer and its citations in the server's order. Errors pass on unchanged (the tool turns
// them into its failure text).
class APIResearchClient final : public agent::ResearchClient {
 public:
  explicit APIResearchClient(std::shared_ptr<APIClient> client) : client_(std::move(client)) {}

  agent::ResearchResult research(const std::string& question, const std::optional<std::string>& platform,
                                 std::stop_token stop) override;

 private:
  std::shared_ptr<APIClient> client_;
};

}  // namespace vantorel::catalogkit
