/*
 * Runs a research question through the injected closure and reshapes the reply for the agent. When
 * the closure throws a CloudError, the error is turned into a sentence that tells the model what
 * to do next, and that sentence travels as the text of a ResearchUnavailableError.
 */
#include "app/director/backend_research_client.h"

#include <variant>

#include "platform/foundation/text.h"

namespace vantorel::app {

agent::ResearchResult BackendResearchClient::research(const std::string& question,
                                                      const std::optional<std::string>& platform,
                                                      std::stop_token stop) {
  catalogkit::CloudResearchResponse response;
  try {
    response = perform_(question, platform, std::move(stop));
  } catch (const catalogkit::CloudError& error) {
    throw ResearchUnavailableError(unavailableMessage(error));
  }
  agent::ResearchResult result{std::move(response.text), {}};
  result.citations.reserve(response.citations.size());
  // The loop variable is a non-const reference so that the strings can be moved out of the local
  // response.
  for (auto& citation : response.citations) {
    result.citations.push_back({std::move(citation.title), std::move(citation.url)});
  }
  return result;
}

std::string BackendResearchClient::unavailableMessage(const catalogkit::CloudError& error) {
  using catalogkit::CloudError;
  const CloudError::Case& value = error.value();
  if (const auto* blocked = std::get_if<CloudError::ContentBlocked>(&value)) {
    std::string text = "The research request was blocked by the content filter";
    if (!blocked->reason.empty()) text += " (" + blocked->reason + ")";
    return text + ". Rephrase the question or answer from your own knowledge.";
  }
  if (std::holds_alternative<CloudError::NetworkError>(value) || std::holds_alternative<CloudError::RequestTimeout>(value)) {
    return "Research is unavailable: no connection to the research service. Do not retry now; answer from your own "
           "knowledge.";
  }
  if (std::holds_alternative<CloudError::NotAuthenticated>(value)) {
    return "Research is unavailable: the user is signed out. Do not retry; answer from your own knowledge and "
           "suggest signing in for live research.";
  }
  if (std::holds_alternative<CloudError::BackendRateLimited>(value)) {
    // Rate limiting is the one case that permits the same question again; the network, sign-in and
    // general texts forbid a retry.
    return "The research service is busy right now. You may retry once; otherwise answer from your own knowledge.";
  }
  std::string description = error.errorDescription();
  // A server's body is outside text of any length: the model reads its start only.
  if (const auto* server = std::get_if<CloudError::ServerError>(&value)) {
    // The error is rebuilt around the shortened body, so its description keeps the status code and
    // the usual wording. A body of 5000 characters contributes its first 300, cut between
    // graphemes and so never inside a visible character.
    description =
        CloudError(CloudError::ServerError{server->statusCode, text::graphemePrefix(server->message, kServerBodyCharacters)})
            .errorDescription();
  }
  return "Research failed (" + description + "). Do not retry; answer from your own knowledge.";
}

}  // namespace vantorel::app
