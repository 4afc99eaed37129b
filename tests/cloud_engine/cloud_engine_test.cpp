/*
 * Drives a CloudEngine over real HTTP against a loopback server and checks what a consumer of its
 * stream sees. A test first queues scripted replies, then starts a step, drains the stream into
 * rendered deltas plus an error, and often looks at the requests the server received. The token
 * counter and the step provider belong to the fixture, so their counts run on across the engines
 * one test makes. The later tests cover the ways a step can end early: dropped or silent
 * connections, cancelling, the line cap and refused requests.
 */
#include "cloud_engine/cloud_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "delta_text.h"
#include "loopback_server.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/json.h"

namespace vantorel::cloud {
namespace {

using agent::EngineDelta;
using agent::TypedAgentError;
using net::testing::LoopbackServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// No scripted reply holds this text unless a test puts it there, so finding it in a failure text
// means the engine passed it on.
constexpr const char* kToken = "tok-Secret-4c1f";

// Counts fetches so that tests can tell whether a step got as far as asking for a token. The count
// is atomic, so it holds whichever thread the fetch runs on.
struct CountingToken final : AccessTokenProviding {
  std::string fetchAccessToken(std::stop_token) override {
    ++calls;
    return kToken;
  }
  std::atomic<int> calls{0};
};

using testing::render;

// Keeps the deltas and the error side by side, because a failing step may deliver deltas first and
// tests check both.
struct Outcome {
  std::vector<std::string> deltas;
  std::exception_ptr error;
  // Rethrows the stored error to find its type. Success and a failure of another type both give
  // nullopt, so callers assert on the result before they dereference it.
  std::optional<TypedAgentError> typed() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const TypedAgentError& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
  // Gives the full JSON of a typed error, so a text hidden in any of its fields can be searched
  // for; an empty string means no error.
  std::string errorText() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const TypedAgentError& e) {
      return json::dump(e.toJson());
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

// Reads until the stream ends or throws. The deltas collected before a throw are kept, which is
// how tests see that output ahead of a failure still arrives.
Outcome drain(agent::EngineStream stream) {
  Outcome out;
  try {
    while (auto d = stream.next()) out.deltas.push_back(render(*d));
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// Sets the agent ID because a request without one is refused before it is sent.
agent::EngineRequest request() {
  agent::EngineRequest r;
  r.systemBlocks = {"a", "b", "c"};
  r.messages = {{agent::EngineMessage::Role::user, {agent::EngineMessage::Text{"cut a/b"}}}};
  r.agentID = "director";
  return r;
}

// An empty event name leaves out the "event:" line, and such an event counts as a "message", the
// default of the event stream format. The blank line at the end is what completes the event:
// sse("", "x") gives "data: x" and two line feeds.
std::string sse(const std::string& event, const std::string& data) {
  return (event.empty() ? "" : "event: " + event + "\n") + "data: " + data + "\n\n";
}

class CloudEngineTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  std::shared_ptr<CountingToken> token = std::make_shared<CountingToken>();
  std::shared_ptr<TurnStepContextProvider> steps =
      std::make_shared<TurnStepContextProvider>("thread-1", "turn-1");

  // Each call makes a new engine and HTTP session but shares the token and step providers. Tests
  // call engine().stream(...) on the temporary, so a stream must keep working after its engine is
  // gone.
  CloudEngine engine(double timeoutSeconds = 120) {
    return CloudEngine({server.url("/v1"), 1048576, timeoutSeconds}, token, steps,
                       std::make_shared<net::HttpSession>());
  }
  void reply(int status, const std::vector<std::string>& headers, const std::string& body) {
    server.enqueue(LoopbackServer::response(status, headers, body));
  }
  // A chunked stream that sends each piece as its own chunk.
  void stream(const std::vector<std::string>& pieces, bool end = true) {
    // Queues one reply for one request. With end false the connection closes without the last
    // chunk, which HTTP treats as a cut-off body and not as its end.
    LoopbackServer::Script script{LoopbackServer::send(LoopbackServer::chunkedHead(200, {}))};
    for (const auto& p : pieces) script.push_back(LoopbackServer::send(LoopbackServer::chunk(p)));
    if (end) script.push_back(LoopbackServer::send(LoopbackServer::lastChunk()));
    script.push_back(LoopbackServer::close());
    server.enqueue(script);
  }
};

// The reasoning tag opens in one event and closes in the next, so the splitter must carry its
// state across events. The "<" that ends "lo <" could begin a tag, so it is held back and comes
// out as its own delta once the stream ends. The finish is toolUse because a call came earlier,
// even though text follows it.
TEST_F(CloudEngineTest, OneStepGivesTheExactDeltasAndSendsTheWireRequest) {
  stream({sse("message", R"({"text":"<think>pl"})") + sse("", R"({"text":"an</think>Hel"})"),
          sse("tool_call", R"({"id":"c1", "name":"search", "args":{"b":1, "a":"x/y"}, "thought_signature":"s1"})"),
          sse("usage", R"({"tokens_in":12,"tokens_out":3})"), sse("message", R"({"text":"lo <"})")});
  const Outcome out = drain(engine().stream(request()));
  EXPECT_EQ(out.error, nullptr) << out.errorText();
  EXPECT_THAT(out.deltas, ElementsAre("reasoning:pl", "reasoning:an", "text:Hel", "start:c1:search:s1",
                                      R"(args:c1:{"a":"x/y","b":1})", "end:c1", "usage:12:3",
                                      "text:lo ", "text:<", "finish:toolUse"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/agent");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("accept"), "text/event-stream");
  EXPECT_EQ(requests[0].headers.at("authorization"), std::string("Bearer ") + kToken);
  // The first step of a turn is number 0. Comparing with AgentWire's own output leaves the body's
  // format to the wire tests.
  EXPECT_EQ(requests[0].body, AgentWire::requestBody(request(), {"thread-1", "turn-1", 0}));
  EXPECT_EQ(engine().capabilities(),
            (agent::EngineCapabilities{1048576, true, false,
                                       agent::EngineCapabilities::CostClass::metered, std::nullopt}));
}

// A failure body becomes the message, cut to 4097 bytes: 10,000 letters give 4097. In the 503 row
// the cut falls after the first of the two bytes of é, leaving invalid UTF-8, so the status text
// is used instead. Retry-After is read as seconds, and a date gives no delay. A redirect is
// reported as a failure, not followed.
TEST_F(CloudEngineTest, StatusTable) {
  const std::string multiByteCut = std::string(4096, 'a') + "\xc3\xa9";  // é cut after 4097 bytes
  const struct {
    int status;
    std::vector<std::string> headers;
    std::string body;
    TypedAgentError expected;
  } rows[] = {
      {401, {}, "whatever", TypedAgentError(TypedAgentError::NotAuthenticated{})},
      {422, {}, R"({"detail":"bad"})",
       TypedAgentError(TypedAgentError::EngineFailure{R"(Request validation failed (422): {"detail":"bad"})"})},
      {422, {}, "", TypedAgentError(TypedAgentError::EngineFailure{"Request validation failed (422)"})},
      {429, {"Retry-After: 2.5"}, "", TypedAgentError(TypedAgentError::RateLimited{2.5})},
      {429, {"Retry-After: Wed, 21 Oct 2026 07:28:00 GMT"}, "",
       TypedAgentError(TypedAgentError::RateLimited{std::nullopt})},
      {429, {}, "", TypedAgentError(TypedAgentError::RateLimited{std::nullopt})},
      {500, {}, "", TypedAgentError(TypedAgentError::EngineFailure{"HTTP 500"})},
      {500, {}, "overloaded", TypedAgentError(TypedAgentError::EngineFailure{"overloaded"})},
      {500, {}, std::string(10'000, 'z'), TypedAgentError(TypedAgentError::EngineFailure{std::string(4097, 'z')})},
      {503, {}, multiByteCut, TypedAgentError(TypedAgentError::EngineFailure{"HTTP 503"})},
      {302, {"Location: https://elsewhere.example/agent"}, "",
       TypedAgentError(TypedAgentError::EngineFailure{"HTTP 302"})},
  };
  for (const auto& row : rows) {
    reply(row.status, row.headers, row.body);
    const Outcome out = drain(engine().stream(request()));
    // A reply with a failure status must not have its body read as events, so no delta may come
    // before the error.
    EXPECT_TRUE(out.deltas.empty()) << row.status;
    ASSERT_TRUE(out.typed()) << row.status << " " << out.errorText();
    EXPECT_EQ(*out.typed(), row.expected) << row.status << " " << out.errorText();
  }
}

// Known classes map to their own error kinds, an unknown class is put before the message ("odd:
// m"), and a frame that does not parse is quoted whole. The "never" event after the error must not
// come through.
TEST_F(CloudEngineTest, ErrorFramesEndTheStepAfterTheDeltasBeforeThem) {
  const struct {
    std::string data;
    TypedAgentError expected;
  } rows[] = {
      {R"({"class":"rate_limited","message":"m"})", TypedAgentError(TypedAgentError::RateLimited{})},
      {R"({"class":"content_blocked","message":"nope"})", TypedAgentError(TypedAgentError::ContentBlocked{"nope"})},
      {R"({"class":"server_error","message":"down"})", TypedAgentError(TypedAgentError::EngineFailure{"down"})},
      {R"({"class":"odd","message":"m"})", TypedAgentError(TypedAgentError::EngineFailure{"odd: m"})},
      {R"({"class":"odd")", TypedAgentError(TypedAgentError::EngineFailure{R"(Undecodable error frame: {"class":"odd")"})},
  };
  for (const auto& row : rows) {
    stream({sse("message", R"({"text":"partial"})") + sse("error", row.data) +
            sse("message", R"({"text":"never"})")});
    const Outcome out = drain(engine().stream(request()));
    EXPECT_THAT(out.deltas, ElementsAre("text:partial")) << row.data;
    ASSERT_TRUE(out.typed()) << out.errorText();
    EXPECT_EQ(*out.typed(), row.expected) << row.data;
  }
}

// A reply of many short events, cut into chunks that split lines anywhere: every event still
// gives its own delta, whole and in order, and the deltas read before a failure all arrive.
TEST_F(CloudEngineTest, ABurstOfShortEventsArrivesWholeAndInOrder) {
  std::string body;
  std::vector<std::string> expected;
  for (int i = 0; i < 4000; ++i) {
    // Every third text ends in a two-byte é, so a chunk cut can also fall inside a character.
    const std::string text = "w" + std::to_string(i) + (i % 3 == 0 ? " \xc3\xa9" : " ");
    // Alternates between named events with LF line ends and unnamed ones with CRLF, so a cut may
    // also part a CR from its LF.
    body += i % 2 ? sse("message", R"({"text":")" + text + "\"}") : "data: {\"text\":\"" + text + "\"}\r\n\r\n";
    expected.push_back("text:" + text);
    // One tool call amid the text checks that its three deltas stay together and in place, and it
    // turns the final finish into toolUse.
    if (i == 2500) {
      body += sse("tool_call", R"({"id":"c","name":"n","args":{}})");
      expected.insert(expected.end(), {"start:c:n:-", "args:c:{}", "end:c"});
    }
  }
  std::vector<std::string> pieces;
  // A fixed seed makes the same cuts on each run, so a failure can be repeated. Unsigned
  // arithmetic wraps by definition. The first round gives seed 3429651764 and so a piece of 2078
  // bytes; sizes run from 1 to 3000, and substr shortens the last piece.
  std::uint32_t seed = 7;
  for (std::size_t at = 0; at < body.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t size = 1 + (seed >> 8) % 3000;
    pieces.push_back(body.substr(at, size));
    at += size;
  }
  stream(pieces);
  Outcome out = drain(engine().stream(request()));
  EXPECT_EQ(out.error, nullptr) << out.errorText();
  expected.push_back("finish:toolUse");
  EXPECT_EQ(out.deltas, expected);

  pieces.back() += sse("error", R"({"class":"server_error","message":"down"})");
  stream(pieces);
  out = drain(engine().stream(request()));
  // A step that ends in an error gives no finish delta, so that entry is dropped while the ones
  // before it must all still arrive.
  expected.pop_back();
  EXPECT_EQ(out.deltas, expected);
  ASSERT_TRUE(out.typed()) << out.errorText();
  EXPECT_EQ(*out.typed(), TypedAgentError(TypedAgentError::EngineFailure{"down"}));
}

// One read of the connection may hold more events than one run of deltas takes: they cross
// in several runs, none lost or reordered, the splitter's held-back text included.
TEST_F(CloudEngineTest, AReadOfMoreEventsThanARunTakesArrivesWholeAndInOrder) {
  std::string body;
  std::vector<std::string> expected;
  // Makes 12,295 events, each with its own number, so a lost, doubled or swapped one shows up at
  // its index.
  for (int i = 0; i < 3 * 4096 + 7; ++i) {
    body += sse("", R"({"text":"t)" + std::to_string(i) + R"( "})");
    expected.push_back("text:t" + std::to_string(i) + " ");
  }
  // "a<thi" gives "a" at once and holds "<thi" back; "nk>b" completes the tag, so "b" is
  // reasoning. No closing tag follows, so "c" is reasoning too. No tool was called, hence
  // finish:stop.
  body += sse("", R"({"text":"a<thi"})") + sse("", R"({"text":"nk>b"})") + sse("", R"({"text":"c"})") +
          sse("usage", R"({"tokens_in":1,"tokens_out":2})");
  expected.insert(expected.end(), {"text:a", "reasoning:b", "reasoning:c", "usage:1:2", "finish:stop"});
  // Sends the body as one plain response instead of small chunks, so that a single read can hold
  // many events.
  reply(200, {}, body);
  const Outcome out = drain(engine().stream(request()));
  EXPECT_EQ(out.error, nullptr) << out.errorText();
  EXPECT_EQ(out.deltas, expected);
}

// The half-sent second event is dropped, and no finish appears: a consumer must be able to tell a
// cut answer from a complete one.
TEST_F(CloudEngineTest, AConnectionDroppedMidStreamIsANetworkFailureNotAnEnd) {
  stream({sse("message", R"({"text":"half an ans"})") + "data: {\"te"}, false);
  const Outcome out = drain(engine().stream(request()));
  EXPECT_THAT(out.deltas, ElementsAre("text:half an ans"));
  ASSERT_TRUE(out.typed()) << out.errorText();
  EXPECT_TRUE(std::holds_alternative<TypedAgentError::Network>(out.typed()->value())) << out.errorText();
}

// The engine gets a one-second limit here in place of the fixture's 120. The five-second bound
// leaves room for a slow machine and still proves that the short limit applied.
TEST_F(CloudEngineTest, SilencePastTheIdleTimeOutIsANetworkFailure) {
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) +
                                       LoopbackServer::chunk(sse("message", R"({"text":"a"})"))),
                  LoopbackServer::stallUntilClosed()});
  const auto started = std::chrono::steady_clock::now();
  const Outcome out = drain(engine(1.0).stream(request()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(out.typed()) << out.errorText();
  EXPECT_TRUE(std::holds_alternative<TypedAgentError::Network>(out.typed()->value()));
  EXPECT_THAT(out.deltas, ElementsAre("text:a"));
}

TEST_F(CloudEngineTest, ACancellingConsumerClosesTheConnectionAtOnce) {
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) +
                                       LoopbackServer::chunk(sse("message", R"({"text":"a"})"))),
                  LoopbackServer::stallUntilClosed()});
  auto s = engine().stream(request());
  // Waiting for the first delta makes sure the transfer is under way before it is cancelled.
  auto first = s.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(render(*first), "text:a");
  const auto cancelled = std::chrono::steady_clock::now();
  s.cancel();
  EXPECT_TRUE(server.waitForClientClose(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
  // Loops because deltas already received might still come out first. The stream must end by
  // throwing, since a normal end would look like a finished answer.
  EXPECT_THROW(
      {
        while (s.next()) {
        }
      },
      CancellationError);
}

// The reply's bytes are decoded in the consumer's next(): a consumer waiting there on a stalled
// transfer that is stopped from another thread still ends the transfer at once.
TEST_F(CloudEngineTest, AConsumerStoppedWhileWaitingEndsTheStalledTransferAtOnce) {
  // The event cut off after the first one can't yield a delta, so the second next() has to wait
  // for bytes that never come.
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) +
                                       LoopbackServer::chunk(sse("message", R"({"text":"a"})") + "data: {\"te")),
                  LoopbackServer::stallUntilClosed()});
  auto s = engine().stream(request());
  auto first = s.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(render(*first), "text:a");
  std::stop_source consumer;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);  // lets next() start waiting; the outcome holds either way
    consumer.request_stop();
  });
  EXPECT_THROW(s.next(consumer.get_token()), CancellationError);
  const auto stopped = std::chrono::steady_clock::now();
  // A thread still joinable when destroyed ends the program, so it is joined before the remaining
  // checks.
  stopper.join();
  EXPECT_TRUE(server.waitForClientClose(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  // This call passes no stop token and still throws: once stopped, the stream stays cancelled.
  EXPECT_THROW(s.next(), CancellationError);
}

// A reply without line ends is cut at the cap on the connection's thread, however far behind the
// consumer's decoding is: the transfer ends before the consumer reads anything.
TEST_F(CloudEngineTest, ALineWithoutEndStopsTheTransferAtTheCapWithoutTheConsumer) {
  // The unfinished line is 9 MiB, 1 MiB over the cap, and the server then stalls, so the
  // connection closes only if the client closes it.
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) +
                                       LoopbackServer::chunk(sse("message", R"({"text":"ok"})") + "data: ") +
                                       LoopbackServer::chunk(std::string(9u << 20, 'x'))),
                  LoopbackServer::stallUntilClosed()});
  auto s = engine().stream(request());
  // Nothing has called next() yet, so this also shows that stream() starts the transfer by itself.
  EXPECT_TRUE(server.waitForClientClose(30s));
  const Outcome out = drain(std::move(s));
  // The event before the long line was received but not decoded when the transfer stopped; it must
  // still be delivered ahead of the error.
  EXPECT_THAT(out.deltas, ElementsAre("text:ok"));
  const auto typed = out.typed();
  ASSERT_TRUE(typed) << out.errorText();
  EXPECT_EQ(*typed, TypedAgentError(TypedAgentError::EngineFailure{
                        "The agent's event stream sent a line longer than 8 MiB."}));
}

// Here the server ends the reply properly after the long line, so the cap must be reported even
// when the transfer completes instead of being taken for a normal end.
TEST_F(CloudEngineTest, AnEndlessEventEndsTheStepNamingTheCap) {
  stream({"data: " + std::string(9u << 20, 'x')}, true);
  const Outcome out = drain(engine().stream(request()));
  // Held in a local because get_if below returns a pointer into it.
  const auto typed = out.typed();
  ASSERT_TRUE(typed) << out.errorText();
  const auto* failure = std::get_if<TypedAgentError::EngineFailure>(&typed->value());
  ASSERT_TRUE(failure) << out.errorText();
  EXPECT_THAT(failure->message, HasSubstr("8 MiB"));
}

TEST_F(CloudEngineTest, StepsCountPerTurnAndAMissingAgentStillTakesATokenAndAStep) {
  for (int i = 0; i < 2; ++i) stream({});
  // A new turn restarts the step count at 0 and replaces the turn ID; the thread ID stays.
  steps->resetTurn("turn-2");
  drain(engine().stream(request()));
  drain(engine().stream(request()));
  auto noAgent = request();
  noAgent.agentID.reset();
  const Outcome refused = drain(engine().stream(noAgent));
  EXPECT_THROW(std::rethrow_exception(refused.error), AgentWireError);
  EXPECT_EQ(token->calls, 3);
  // The two sent requests took steps 0 and 1 and the refused one took 2, so the next is 3. The
  // token is fetched before the body is built, which is why three fetches go with two requests.
  EXPECT_EQ(steps->nextStepContext(), (AgentStepContext{"thread-1", "turn-2", 3}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);  // nothing sent for the refused request
  for (int i = 0; i < 2; ++i) {
    const auto body = json::parse(requests[static_cast<std::size_t>(i)].body);
    EXPECT_EQ(body["step"], i);
    EXPECT_EQ(body["turn_id"], "turn-2");
  }
}

// A 200 reply with another content type is still read as an event stream. Its one line has no
// field name the format knows, so it is skipped and the step ends normally.
TEST_F(CloudEngineTest, AnEmptyOrPlainBodyGivesOnlyTheFinish) {
  reply(200, {"Content-Type: application/json"}, R"({"text":"not an event"})");
  EXPECT_THAT(drain(engine().stream(request())).deltas, ElementsAre("finish:stop"));
}

TEST_F(CloudEngineTest, TheTokenGoesOnlyToHttpsOrThisMachine) {
  // The scheme is matched without regard to case, and the host must match as a whole:
  // "127.0.0.1.example.com" merely begins like the loopback address. A loopback host does not help
  // a scheme other than HTTP or HTTPS.
  const std::pair<const char*, bool> rows[] = {
      {"https://agent.example.com/v1", true}, {"HTTPS://agent.example.com", true},
      {"http://127.0.0.1:8080", true},        {"http://localhost/v1", true},
      {"http://[::1]:9/", true},              {"http://agent.example.com/v1", false},
      {"http://127.0.0.1.example.com/", false}, {"ftp://127.0.0.1/", false},
      {"not a url", false},                   {"", false},
  };
  for (const auto& [url, allowed] : rows) EXPECT_EQ(CloudEngine::isAllowedEndpoint(url), allowed) << url;
  // The session is null and the token count must stay 0, so the refusal has to come before a token
  // is fetched or a connection is needed.
  CloudEngine plain({"http://agent.example.com/v1", 1048576, 120}, token, steps, nullptr);
  const Outcome out = drain(plain.stream(request()));
  EXPECT_EQ(token->calls, 0);
  ASSERT_TRUE(out.typed());
  EXPECT_TRUE(std::holds_alternative<TypedAgentError::EngineFailure>(out.typed()->value()));
}

TEST_F(CloudEngineTest, NoFailureTextCarriesTheToken) {
  // Servers may echo a request header in an error reply, and the engine builds its failure
  // messages from such replies. The token is therefore fed back through status bodies and error
  // events alike.
  const std::string echoed = std::string("your header was Bearer ") + kToken;
  reply(422, {}, echoed);
  reply(500, {}, echoed);
  stream({sse("error", std::string(R"({"class":"server_error","message":")") + echoed + "\"}"),
          sse("error", std::string(R"({"class":"content_blocked","message":")") + echoed + "\"}")});
  stream({"data: x"}, false);
  std::vector<std::string> texts;
  // Takes the four queued replies in order, one engine for each.
  for (int i = 0; i < 4; ++i) texts.push_back(drain(engine().stream(request())).errorText());
  texts.push_back(drain(engine(1.0).stream(request())).errorText());  // nothing queued: a 404
  for (const auto& text : texts) {
    // An empty text would pass the next check without proving anything, so each step must really
    // have failed.
    EXPECT_FALSE(text.empty());
    EXPECT_THAT(text, Not(HasSubstr(kToken)));
  }
}

}  // namespace
}  // namespace vantorel::cloud
