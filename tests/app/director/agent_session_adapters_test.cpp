// The research client's model-facing texts over every cloud failure, the token adapter, and the
// chat's texts for typed agent failures.

#include <gtest/gtest.h>

#include "app/director/agent_error_presentation.h"
#include "app/director/backend_research_client.h"
#include "app/director/director_token_adapter.h"
#include "loopback_server.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::app {
namespace {

using catalogkit::CloudError;
using catalogkit::CloudResearchResponse;

// Sends one error through a client whose fetch closure always throws it, and returns the text the
// model would read. When research returns normally the result is "no error", so a swallowed
// failure appears as a text mismatch in the caller. An exception of another type is not caught
// here and fails the calling test.
std::string failureText(const CloudError& error) {
  BackendResearchClient client([&](const std::string&, const std::optional<std::string>&, std::stop_token)
                                   -> CloudResearchResponse { throw error; });
  try {
    client.research("q", std::nullopt, {});
  } catch (const BackendResearchClient::ResearchUnavailableError& e) {
    return e.message();
  }
  return "no error";
}

// The texts are compared whole, because their wording tells the model whether to retry: once when
// the service is busy, not at all when signed out or offline.
TEST(BackendResearchClient, EveryCloudFailureBecomesItsModelText) {
  const std::string offline =
      "Research is unavailable: no connection to the research service. Do not retry now; answer from your own "
      "knowledge.";
  // A network error and a timeout share the offline text, so the detail "The host is unreachable"
  // must not show up in it. An empty block category drops the parentheses as well, instead of
  // leaving "()" in the sentence.
  const struct {
    CloudError error;
    std::string text;
  } rows[] = {
      {CloudError(CloudError::ContentBlocked{"violence"}),
       "The research request was blocked by the content filter (violence). Rephrase the question or answer from your "
       "own knowledge."},
      {CloudError(CloudError::ContentBlocked{""}),
       "The research request was blocked by the content filter. Rephrase the question or answer from your own "
       "knowledge."},
      {CloudError(CloudError::NetworkError{"The host is unreachable"}), offline},
      {CloudError(CloudError::RequestTimeout{}), offline},
      {CloudError(CloudError::NotAuthenticated{}),
       "Research is unavailable: the user is signed out. Do not retry; answer from your own knowledge and suggest "
       "signing in for live research."},
      {CloudError(CloudError::BackendRateLimited{}),
       "The research service is busy right now. You may retry once; otherwise answer from your own knowledge."},
      {CloudError(CloudError::ServerError{502, "bad gateway"}),
       "Research failed (Server error (502): bad gateway). Do not retry; answer from your own knowledge."},
      {CloudError(CloudError::DecodingFailed{"missing key text"}),
       "Research failed (Failed to decode server response: missing key text). Do not retry; answer from your own "
       "knowledge."},
      {CloudError(CloudError::NotConfigured{}),
       "Research failed (Cloud backend is not configured). Do not retry; answer from your own knowledge."},
  };
  // The error's own description is printed on a mismatch, since a row has no other name.
  for (const auto& row : rows) EXPECT_EQ(failureText(row.error), row.text) << row.error.what();

  // A server's body reaches the model cut to 300 characters (é is one character, two bytes).
  std::string body;
  // The body is 500 characters but 1000 bytes. A limit counted in bytes would keep 150 characters,
  // or split one in half at an odd limit; the expected cut is 300 characters, which is 600 bytes.
  for (int i = 0; i < 500; ++i) body += "\xC3\xA9";
  const std::string text = failureText(CloudError(CloudError::ServerError{500, body}));
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "\xC3\xA9";
  // The limit covers the body alone: the status prefix and the closing advice stay complete around
  // the cut text.
  EXPECT_EQ(text, "Research failed (Server error (500): " + cut + "). Do not retry; answer from your own knowledge.");
}

// The citations are given as B before A, so sorting them by title or address would fail the
// comparison.
TEST(BackendResearchClient, AnswersKeepTheirOrderAndOtherErrorsPassUnchanged) {
  std::optional<std::string> platformSeen;
  BackendResearchClient client([&](const std::string& question, const std::optional<std::string>& platform,
                                   std::stop_token) {
    platformSeen = platform;
    return CloudResearchResponse{"Answer to " + question, {{"B", "https://b.example"}, {"A", "https://a.example"}}, 7, 9};
  });
  const agent::ResearchResult result = client.research("hooks", "tiktok", {});
  EXPECT_EQ(result.text, "Answer to hooks");
  EXPECT_EQ(result.citations,
            (std::vector<agent::ResearchCitation>{{"B", "https://b.example"}, {"A", "https://a.example"}}));
  // The platform reaches the closure as passed in.
  EXPECT_EQ(platformSeen, "tiktok");

  // An answer without citations is a normal result with an empty list, not a failure.
  BackendResearchClient bare([](const std::string&, const std::optional<std::string>&, std::stop_token) {
    return CloudResearchResponse{"Plain", {}, 0, 0};
  });
  EXPECT_TRUE(bare.research("q", std::nullopt, {}).citations.empty());

  // Cancellation must come out under its own type. If it were turned into
  // ResearchUnavailableError, a caller could not tell a stopped run from a service that failed,
  // and the model would be given advice for a run that has ended.
  BackendResearchClient cancelled([](const std::string&, const std::optional<std::string>&,
                                     std::stop_token) -> CloudResearchResponse { throw CancellationError(); });
  EXPECT_THROW(cancelled.research("q", std::nullopt, {}), CancellationError);
}

// The client over the real API client and a loopback research endpoint.
TEST(BackendResearchClient, OverTheProcessingApiOnALoopbackServer) {
  net::testing::LoopbackServer server;
  // The provider always has a token, so the signed-out text checked further down has to come from
  // the server's 401 and not from a missing token.
  struct Token final : catalogkit::AccessTokenProvider {
    std::string accessToken(std::stop_token) override { return "tok"; }
  };
  auto api = std::make_shared<catalogkit::APIClient>(server.url(""), std::make_shared<Token>());
  BackendResearchClient client([api](const std::string& q, const std::optional<std::string>& p, std::stop_token stop) {
    return api->research(q, p, std::move(stop));
  });
  // The response is queued before the call, because research() returns only once it has its
  // answer.
  server.enqueue(net::testing::LoopbackServer::response(
      200, {"Content-Type: application/json"},
      R"({"text":"Short hooks win.","citations":[{"title":"T","url":"https://t.example"}],"tokens_in":3,"tokens_out":4})"));
  const agent::ResearchResult result = client.research("What hooks work?", std::nullopt, {});
  EXPECT_EQ(result.text, "Short hooks win.");
  ASSERT_EQ(result.citations.size(), 1u);
  // The at() call throws if no request reached the server, so a result made up on the client side
  // cannot pass.
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/research");

  // A bare 401 with an empty body must be enough to reach the signed-out text; no error details
  // from the server are needed.
  server.enqueue(net::testing::LoopbackServer::response(401, {}, ""));
  try {
    client.research("q", std::nullopt, {});
    // Without this line a call that returned normally would skip the catch block and the test
    // would pass.
    ADD_FAILURE() << "no error";
  } catch (const BackendResearchClient::ResearchUnavailableError& e) {
    // A fragment is enough here, since the table test above compares the full sentence.
    EXPECT_NE(e.message().find("the user is signed out"), std::string::npos) << e.message();
  }
}

// The counter makes each token different: an adapter that kept its first token would return
// "tok-1" twice. Asking again each time lets a token renewed between two requests be used by the
// next one.
TEST(DirectorTokenAdapter, AsksTheClosureAtEveryRequestAndPassesItsErrorOn) {
  int calls = 0;
  DirectorTokenAdapter adapter([&](std::stop_token) { return "tok-" + std::to_string(++calls); });
  EXPECT_EQ(adapter.fetchAccessToken({}), "tok-1");
  EXPECT_EQ(adapter.fetchAccessToken({}), "tok-2");
  // The closure's CloudError must arrive with its type unchanged, so that a signed-out user can
  // still be recognised by the caller.
  DirectorTokenAdapter signedOut([](std::stop_token) -> std::string { throw CloudError(CloudError::NotAuthenticated{}); });
  EXPECT_THROW(signedOut.fetchAccessToken({}), CloudError);
}

// Retry is offered where the same request may succeed later. A blocked request or a signed-out
// user gets false, because the user has to change something first.
TEST(AgentErrorPresentation, EachCaseHasItsTextAndRetryRule) {
  using agent::TypedAgentError;
  // The rate-limit rows fix the number after the retry flag: no given delay becomes 5.0, 0.2 is
  // raised to 1.0, and 12.5 is kept. Internal details such as the address, "stack trace" and "db
  // locked" must not reach the chat, while the name of the failed tool does. A missing block
  // category and an empty one read the same.
  const struct {
    TypedAgentError error;
    AgentErrorPresentation expected;
  } rows[] = {
      {TypedAgentError(TypedAgentError::RateLimited{}), {"The cloud service is busy right now.", true, 5.0}},
      {TypedAgentError(TypedAgentError::RateLimited{0.2}), {"The cloud service is busy right now.", true, 1.0}},
      {TypedAgentError(TypedAgentError::RateLimited{12.5}), {"The cloud service is busy right now.", true, 12.5}},
      {TypedAgentError(TypedAgentError::ContentBlocked{"weapons"}),
       {"That request was blocked by the content filter (weapons). Try rephrasing it and send again.", false, {}}},
      {TypedAgentError(TypedAgentError::ContentBlocked{""}),
       {"That request was blocked by the content filter. Try rephrasing it and send again.", false, {}}},
      {TypedAgentError(TypedAgentError::ContentBlocked{}),
       {"That request was blocked by the content filter. Try rephrasing it and send again.", false, {}}},
      {TypedAgentError(TypedAgentError::Network{"timed out at 10.0.0.1"}),
       {"Connection problem \xE2\x80\x94 check your network and try again.", true, {}}},
      {TypedAgentError(TypedAgentError::EngineFailure{"stack trace"}),
       {"Something went wrong while generating a response.", true, {}}},
      {TypedAgentError(TypedAgentError::ToolFailure{"search_footage", "db locked"}),
       {"The search_footage step failed. Try again.", true, {}}},
      {TypedAgentError(TypedAgentError::NotAuthenticated{}),
       {"You're signed out. Sign in from Settings \xE2\x86\x92 Account, then try again.", false, {}}},
  };
  // The whole presentation is compared, so a right message with a wrong retry flag or delay still
  // fails.
  for (const auto& row : rows) EXPECT_EQ(presentation(row.error), row.expected) << row.expected.message;
}

}  // namespace
}  // namespace vantorel::app
