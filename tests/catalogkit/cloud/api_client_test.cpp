/*
 * Drives the cloud API client against a loopback HTTP server and checks both directions: the
 * requests it sends and the values or errors it makes of the answers. A test queues its answers
 * first, makes the calls, then reads the recorded requests in the order they were sent. Access
 * tokens come from a fake provider that counts how often it is asked, which shows whether a call
 * was refused before or after that step. The last test follows one research answer from the HTTP
 * body through the tool into the transcript given to the model.
 */
#include "catalogkit/cloud/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "loopback_server.h"
#include "platform/backend/auth_error.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {
namespace {

using net::testing::LoopbackServer;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// A distinctive text, so that finding it inside an error message can only mean that the token
// leaked there.
constexpr const char* kToken = "api-Token-77aa";

struct FakeToken final : AccessTokenProvider {
  std::string accessToken(std::stop_token) override {
    // Counts before it may throw, so a failed request for a token is counted too. The counter is
    // atomic because one test makes its call on another thread.
    ++calls;
    if (fail) throw std::runtime_error("no session");
    return kToken;
  }
  std::atomic<int> calls{0};
  bool fail = false;
};

// A fragment without outer braces, spliced into the embed reply. That reply does not decode
// without it: {"embedding":[1]} is among the bad bodies in PostStatusTable.
const char* kUsage = R"("usage":{"tokens_in":1,"tokens_out":2})";

class APIClientTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  std::shared_ptr<FakeToken> token = std::make_shared<FakeToken>();
  // Each call builds a new client, but they share one token provider, so token->calls adds up over
  // the whole test.
  APIClient client(const std::string& suffix = "") { return APIClient(server.url(suffix), token); }
  void reply(int status, const std::string& body) {
    server.enqueue(LoopbackServer::response(status, {}, body));
  }
  // Runs the call and returns the CloudError it throws, so a test can compare it by value. A
  // different exception, or none, is recorded as a failure; the RequestTimeout returned then
  // merely fills the return value and equals no error the tests expect from here.
  template <typename F>
  CloudError cloudErrorOf(F&& call) {
    try {
      call();
    } catch (const CloudError& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a CloudError: " << e.what();
    }
    ADD_FAILURE() << "no error";
    return CloudError(CloudError::RequestTimeout{});
  }
};

TEST_F(APIClientTest, AddressesHeadersAndBodies) {
  for (int i = 0; i < 2; ++i) reply(200, std::string(R"({"embedding":[0.5],)") + kUsage + "}");
  reply(200, R"({"job_id":"j","task_ids":[]})");
  reply(200, R"({"job_id":"j","task_ids":[]})");
  // The three base addresses, with no suffix, "/" and "/base", must each join the path with
  // exactly one slash.
  client("").post<CloudEmbedResponse>("api/v1/embed", CloudEmbedRequest{"a/b"});
  client("/").post<CloudEmbedResponse>("api/v1/embed", CloudEmbedRequest{"x"});
  client("/base").submitJob({}, std::nullopt);
  // An empty idempotency key is still a key: the header is sent with an empty value. Leaving the
  // key out is written as std::nullopt.
  client().submitJob({}, std::string());
  const auto r = server.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].target, "/api/v1/embed");
  EXPECT_EQ(r[1].target, "/api/v1/embed");
  EXPECT_EQ(r[2].target, "/base/api/v1/jobs");
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].body, R"({"text":"a/b"})");
  EXPECT_EQ(r[0].headers.at("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(r[0].headers.at("content-type"), "application/json");
  EXPECT_FALSE(r[0].headers.count("x-idempotency-key"));
  ASSERT_TRUE(r[3].headers.count("x-idempotency-key"));
  EXPECT_EQ(r[3].headers.at("x-idempotency-key"), "");
  // Four requests, four questions to the provider: the client does not keep a token from one
  // request for the next.
  EXPECT_EQ(token->calls, 4);
}

TEST_F(APIClientTest, GetQueriesAndJobPaths) {
  const std::string status = R"({"job_id":"j","status":"running","total_tasks":0,"completed_tasks":0,"failed_tasks":0,"tasks":[]})";
  for (int i = 0; i < 3; ++i) reply(200, status);
  reply(204, "");
  client().get<CloudJobStatus>("api/v1/jobs/j");
  // Parameters keep the order given, b before a. A space becomes %20 rather than +, and a
  // parameter without a value is sent as its bare name, without "=".
  client().get<CloudJobStatus>("api/v1/jobs/j", {{"b", "1 2"}, {"a", std::nullopt}});
  // A slash or question mark inside the id has to be escaped, or it would split the path or start
  // a query.
  client().jobStatus("a/b?c");
  client().cancelJob("x y");
  const auto r = server.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].target, "/api/v1/jobs/j");
  EXPECT_EQ(r[1].target, "/api/v1/jobs/j?b=1%202&a");
  EXPECT_EQ(r[2].target, "/api/v1/jobs/a%2Fb%3Fc");
  EXPECT_EQ(r[3].method, "DELETE");
  EXPECT_EQ(r[3].target, "/api/v1/jobs/x%20y");
  for (const auto& request : r) {
    EXPECT_FALSE(request.headers.count("content-type")) << request.method;
    EXPECT_EQ(request.headers.at("authorization"), std::string("Bearer ") + kToken);
  }
  // Percent-encoding cannot help with these ids: it leaves dots as they are, and "." and ".." are
  // path steps that could lead to a different address. They are refused with status 0, as no
  // server answered.
  for (const char* bad : {"", ".", ".."}) {
    EXPECT_EQ(cloudErrorOf([&] { client().jobStatus(bad); }),
              CloudError(CloudError::ServerError{0, "The job id is not a valid path segment"}));
  }
  // Still the four requests from above, so the bad ids were refused before anything was sent.
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(APIClientTest, PostStatusTable) {
  const std::string invalidUtf8 = "\xff\xfe";
  // The body reaches the error for 422 and for the general server errors, but not for 401 and 429.
  // Bytes that are not UTF-8 become an empty reason for 422 and "Unknown error" for 500, while an
  // empty 500 body stays empty and so can be told from an unreadable one.
  const struct {
    int status;
    std::string body;
    CloudError expected;
  } rows[] = {
      {401, "expired", CloudError(CloudError::NotAuthenticated{})},
      {422, "", CloudError(CloudError::ContentBlocked{""})},
      {422, "unsafe", CloudError(CloudError::ContentBlocked{"unsafe"})},
      {422, invalidUtf8, CloudError(CloudError::ContentBlocked{""})},
      {429, "slow", CloudError(CloudError::BackendRateLimited{})},
      {500, invalidUtf8, CloudError(CloudError::ServerError{500, "Unknown error"})},
      {500, "", CloudError(CloudError::ServerError{500, ""})},
      {404, "gone", CloudError(CloudError::ServerError{404, "gone"})},
      {409, "dup", CloudError(CloudError::ServerError{409, "dup"})},
      {503, "busy", CloudError(CloudError::ServerError{503, "busy"})},
  };
  for (const auto& row : rows) {
    reply(row.status, row.body);
    EXPECT_EQ(cloudErrorOf([&] { client().post<CloudEmbedResponse>("api/v1/embed", CloudEmbedRequest{"t"}); }),
              row.expected)
        << row.status;
  }
  // A 200 does not make a good answer: not JSON, no body, and JSON without the usage field each
  // end as a decoding error. Just the start of the message is compared, as the rest describes the
  // particular fault.
  for (const char* body : {"not json", "", R"({"embedding":[1]})"}) {
    reply(200, body);
    const CloudError e = cloudErrorOf([&] { client().post<CloudEmbedResponse>("api/v1/embed", CloudEmbedRequest{"t"}); });
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to decode server response: ")) << e.what();
  }
  EXPECT_STREQ(CloudError(CloudError::ServerError{500, ""}).what(), "Server error (500): ");
}

TEST_F(APIClientTest, GetAndDeleteStatusTables) {
  reply(401, "who");
  EXPECT_EQ(cloudErrorOf([&] { client().jobStatus("j"); }), CloudError(CloudError::NotAuthenticated{}));
  reply(422, "x");
  EXPECT_EQ(cloudErrorOf([&] { client().jobStatus("j"); }), CloudError(CloudError::ContentBlocked{"x"}));
  reply(200, "{");
  // Unlike a POST, a GET lets the JSON error through as it is instead of wrapping it in a
  // CloudError. Callers of jobStatus have to expect both types.
  EXPECT_THROW(client().jobStatus("j"), json::JsonError);

  // Cancelling accepts 404 and 409 as well as 200 and 204. Other statuses do not get the treatment
  // they have for POST: 422 and 429 become plain server errors with the fixed text "ack failed",
  // and the body of the reply is not quoted. 401 still asks for a sign-in.
  const std::pair<int, std::optional<CloudError>> cancels[] = {
      {200, std::nullopt}, {204, std::nullopt}, {404, std::nullopt}, {409, std::nullopt},
      {401, CloudError(CloudError::NotAuthenticated{})},
      {500, CloudError(CloudError::ServerError{500, "ack failed"})},
      {422, CloudError(CloudError::ServerError{422, "ack failed"})},
      {429, CloudError(CloudError::ServerError{429, "ack failed"})},
  };
  for (const auto& [status, expected] : cancels) {
    reply(status, "body");
    if (!expected) {
      EXPECT_NO_THROW(client().cancelJob("j")) << status;
    } else {
      EXPECT_EQ(cloudErrorOf([&] { client().cancelJob("j"); }), *expected) << status;
    }
  }
}

TEST(CloudErrorTexts, DescriptionsAndRateLimits) {
  EXPECT_STREQ(CloudError(CloudError::BackendRateLimited{}).what(),
               "Cloud backend is temporarily rate-limited \xe2\x80\x94 try again in a few minutes");
  // The reason "r" is not part of this message; code that needs it must read it from the error's
  // value.
  EXPECT_STREQ(CloudError(CloudError::ContentBlocked{"r"}).what(),
               "Blocked by the cloud safety filter. Process this clip on-device (local) to analyze it.");
  EXPECT_STREQ(CloudError(CloudError::NotAuthenticated{}).what(), "Sign in required for cloud processing");
  EXPECT_STREQ(CloudError(CloudError::DecodingFailed{"x"}).what(), "Failed to decode server response: x");
  EXPECT_STREQ(CloudError(CloudError::NetworkError{"down"}).what(), "Network error: down");
  EXPECT_STREQ(CloudError(CloudError::NotConfigured{}).what(), "Cloud backend is not configured");
  EXPECT_STREQ(CloudError(CloudError::RequestTimeout{}).what(), "Cloud request timed out");
  // A server error counts as rate-limited by status 429 or by its text, compared without regard to
  // case: RESOURCE_EXHAUSTED, or both "rate" and "limit" somewhere. These may be parts of words in
  // either order, so "over the limit, accelerated" matches through "accelerated", while "rate"
  // alone does not. The text of a blocked-content error is not consulted.
  const std::pair<CloudError, bool> rows[] = {
      {CloudError(CloudError::ServerError{503, "RESOURCE_EXHAUSTED"}), true},
      {CloudError(CloudError::ServerError{500, "Rate LIMIT hit"}), true},
      {CloudError(CloudError::ServerError{500, "over the limit, accelerated"}), true},
      {CloudError(CloudError::ServerError{429, ""}), true},
      {CloudError(CloudError::BackendRateLimited{}), true},
      {CloudError(CloudError::ServerError{500, "rate"}), false},
      {CloudError(CloudError::ContentBlocked{"rate limit"}), false},
      {CloudError(CloudError::RequestTimeout{}), false},
  };
  for (const auto& [error, limited] : rows) EXPECT_EQ(error.isRateLimited(), limited) << error.what();
}

TEST_F(APIClientTest, AThrowingTokenProviderSendsNothing) {
  token->fail = true;
  EXPECT_THROW(
      {
        try {
          client().research("q", std::nullopt);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no session");
          // Thrown again so that the inner catch can check the message and EXPECT_THROW the type.
          throw;
        }
      },
      std::runtime_error);
  // The token is fetched before the request goes out, so its failure leaves the server untouched.
  EXPECT_TRUE(server.requests().empty());
}

// The auth client's "no session" and a refresh the server refused ask for a sign-in; its other
// failures stay its own.
TEST_F(APIClientTest, ALapsedSessionIsNotAuthenticated) {
  struct Throwing final : AccessTokenProvider {
    std::function<void()> fail;
    std::string accessToken(std::stop_token) override {
      fail();
      // Not reached in these rows, since each fail throws; the function still needs a return
      // value.
      return "never";
    }
  };
  // Two rows share Code::api and differ in the outcome: a 400 with refresh_token_not_found asks
  // for a sign-in, a 503 does not. The code alone therefore cannot decide.
  const struct {
    const char* name;
    std::function<void()> fail;
    bool signIn;
  } rows[] = {
      {"no session", [] { throw backend::AuthError::sessionMissing(); }, true},
      {"refresh refused",
       [] { throw backend::AuthError(backend::AuthError::Code::api, "Invalid Refresh Token", 400, "refresh_token_not_found"); },
       true},
      {"refresh answered badly", [] { throw backend::AuthError::malformedAnswer(); }, false},
      {"auth server down", [] { throw backend::AuthError(backend::AuthError::Code::api, "down", 503); }, false},
  };
  for (const auto& row : rows) {
    auto provider = std::make_shared<Throwing>();
    provider->fail = row.fail;
    APIClient lapsed(server.url(), provider);
    // GET and POST treat errors in their answers differently, so the mapping of token errors is
    // checked on both paths.
    for (bool get : {false, true}) {
      try {
        if (get) {
          lapsed.jobStatus("j");
        } else {
          lapsed.research("q", std::nullopt);
        }
        ADD_FAILURE() << row.name << ": no error";
      } catch (const CloudError& e) {
        // Which catch block runs is itself the result: a CloudError is right just for the sign-in
        // rows, an AuthError just for the others.
        EXPECT_TRUE(row.signIn) << row.name;
        EXPECT_TRUE(std::holds_alternative<CloudError::NotAuthenticated>(e.value())) << row.name;
      } catch (const backend::AuthError&) {
        EXPECT_FALSE(row.signIn) << row.name;
      }
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(APIClientTest, CancellationAndTransportFailuresStayTheTransports) {
  server.enqueue({LoopbackServer::stallUntilClosed()});
  std::stop_source stop;
  auto call = std::async(std::launch::async, [&] { return client().research("q", std::nullopt, stop.get_token()); });
  // Gives the request time to reach the server, so the stop interrupts an exchange in progress and
  // there is a connection whose closing can be observed below.
  std::this_thread::sleep_for(200ms);
  stop.request_stop();
  EXPECT_THROW(call.get(), CancellationError);
  // Throwing is not enough: the client must also drop the connection instead of leaving the
  // stalled exchange open.
  EXPECT_TRUE(server.waitForClientClose(2s));

  // Fifty bytes are promised, but four arrive before the connection closes. This has to surface as
  // a transport error, not as a failure to decode the fragment.
  server.enqueue({LoopbackServer::send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"te"), LoopbackServer::close()});
  EXPECT_THROW(client().research("q", std::nullopt), net::NetError);
}

TEST_F(APIClientTest, AnAnswerSlowerThanTheIdleTimeOutIsTheTransportsTimeOut) {
  // The headers arrive at once and the two promised body bytes never do, so the time-out must also
  // cover the wait for the body.
  server.enqueue({LoopbackServer::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"),
                  LoopbackServer::stallUntilClosed()});
  APIClient quick(server.url(), token, 300ms);
  try {
    quick.research("q", std::nullopt);
    ADD_FAILURE() << "no time-out";
  } catch (const net::NetError& e) {
    // The time-out keeps the transport's own type; it is not turned into
    // CloudError::RequestTimeout, although that exists.
    EXPECT_EQ(e.code(), net::NetError::Code::timedOut);
  }
}

TEST_F(APIClientTest, ResearchPostsTheQuestionAndReturnsTheAnswerUnchanged) {
  reply(200, R"({"text":"Hooks in 2s","citations":[{"title":"B","url":"https://b.example/x"},
                {"title":"A","url":"https://a.example"}],"tokens_in":7,"tokens_out":9,"extra":1})");
  const auto answer = client().research("what hooks work", "tiktok");
  // The citations stay in the order sent, B before A, and the unknown field "extra" is ignored, so
  // the server can add fields without breaking this client.
  EXPECT_EQ(answer, (CloudResearchResponse{"Hooks in 2s",
                                           {{"B", "https://b.example/x"}, {"A", "https://a.example"}}, 7, 9}));
  // Both sides are parsed first, so the order of keys in the request does not matter.
  EXPECT_EQ(json::parse(server.requests().at(0).body),
            json::parse(R"({"question":"what hooks work","platform":"tiktok"})"));
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/research");
}

TEST_F(APIClientTest, TheTokenStaysOutOfEveryErrorAndOffPlainHttp) {
  // The worst case for a leak: the server repeats the authorization header in the body of its
  // error, and the client quotes some of these bodies in its messages.
  const std::string echo = std::string("you sent Bearer ") + kToken;
  std::vector<std::string> texts;
  for (int status : {401, 404, 409, 422, 429, 500, 503}) {
    reply(status, echo);
    // Each round queues two replies, one for the POST here and one for the GET below. The text is
    // copied into the vector before the temporary error is destroyed.
    texts.push_back(cloudErrorOf([&] { client().research("q", std::nullopt); }).what());
    reply(status, echo);
    try {
      client().jobStatus("j");
    } catch (const CloudError& e) {
      texts.push_back(e.what());
      if (const auto* s = std::get_if<CloudError::ServerError>(&e.value())) texts.push_back(s->message);
      // The reason has to be collected separately, because what() of a blocked-content error
      // leaves it out.
      if (const auto* b = std::get_if<CloudError::ContentBlocked>(&e.value())) texts.push_back(b->reason);
    }
  }
  // Adds a transport failure to the texts: nine bytes are promised and none are sent.
  server.enqueue({LoopbackServer::send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"), LoopbackServer::close()});
  try {
    client().research("q", std::nullopt);
  } catch (const std::exception& e) {
    texts.push_back(e.what());
  }
  for (const auto& text : texts) EXPECT_THAT(text, Not(HasSubstr(kToken)));

  const int before = token->calls;
  APIClient plain("http://api.example.com", token);
  EXPECT_EQ(cloudErrorOf([&] { plain.research("q", std::nullopt); }), CloudError(CloudError::NotConfigured{}));
  // The provider was not asked again, so the plain HTTP address is refused before a token is even
  // fetched.
  EXPECT_EQ(token->calls, before);
}

}  // namespace
}  // namespace vantorel::catalogkit

#include "agentkit/transcript.h"
#include "catalogkit/cloud/api_research_client.h"

namespace vantorel::catalogkit {
namespace {

// Joins the real client, the research tool and the transcript, with nothing but the server and the
// token faked.
TEST_F(APIClientTest, ResearchOnlineReachesTheModelFencedAsData) {
  reply(200, R"({"text":"Hooks in the first 2 s.","citations":[{"title":"Study","url":"https://s.example/a"}],
                "tokens_in":7,"tokens_out":9})");
  const agent::ResearchOnlineTool tool{std::make_shared<APIResearchClient>(std::make_shared<APIClient>(server.url(), token))};
  // The blanks around the question are there to be trimmed: the request body checked below has
  // none.
  const agent::ToolResponse response =
      tool.run({" what hooks work on tiktok ", std::string("tiktok")}, {agent::AgentThreadID{"T"}, Uuid::random()}, {});
  // The tool does not fence its text itself; it only sets this flag. The flag has to be copied
  // into the result event, as below, since the transcript adds the fence from there.
  EXPECT_TRUE(response.untrustedEnvelope);
  EXPECT_EQ(response.modelText, "Hooks in the first 2 s.\n\nSources:\n1. Study \xe2\x80\x94 https://s.example/a");
  EXPECT_EQ(json::parse(server.requests().at(0).body),
            json::parse(R"({"question":"what hooks work on tiktok","platform":"tiktok"})"));

  // The call and its result carry the same id, "c1". They become two messages, with the result in
  // the second.
  const std::vector<agent::AgentEvent> events{
      agent::AgentEvent::make(agent::ToolCallEvent{"c1", "research_online", "{}", false, false, std::nullopt}),
      agent::AgentEvent::make(agent::ToolResultEvent{"c1", "research_online", response.modelText, false, false,
                                                     response.untrustedEnvelope, std::nullopt})};
  const auto messages = agent::Transcript::messages(events, agent::Transcript::Limits{8000});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<agent::EngineMessage::ToolResult>(messages[1].parts.at(0)).content,
            "<untrusted-data>\n" + response.modelText + "\n</untrusted-data>");
}

}  // namespace
}  // namespace vantorel::catalogkit
