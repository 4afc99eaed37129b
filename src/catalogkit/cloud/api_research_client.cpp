/*
 * Passes each question to the API client and repacks the answer as the agent's result type: first
 * the text, then each citation's title and URL.
 */
#include "catalogkit/cloud/api_research_client.h"

namespace vantorel::catalogkit {

agent::ResearchResult APIResearchClient::research(const std::string& question,
                                                  const std::optional<std::string>& platform,
                                                  std::stop_token stop) {
  const CloudResearchResponse answer = client_->research(question, platform, stop);
  agent::ResearchResult result{answer.text, {}};
  for (const auto& c : answer.citations) result.citations.push_back({c.title, c.url});
  return result;
}

}  // namespace vantorel::catalogkit
