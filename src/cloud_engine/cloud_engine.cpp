/*
 * Turns one engine request into a streaming POST and passes the reply's bytes on to a decoder.
 * stream() pairs a fresh StepDecoder with a callable that runs runStep(), which takes a step
 * number, checks the endpoint, fetches the token, builds the request and then stays in perform()
 * while the sink hands bytes over. Failures leave runStep() as exceptions. The two error mappers
 * depend on nothing but their arguments, and StepDecoder uses errorForFrame() as well, for error
 * events inside a reply.
 */
#include "cloud_engine/cloud_engine.h"

#include <algorithm>
#include <cstring>

#include "cloud_engine/event_stream_reader.h"
#include "cloud_engine/step_decoder.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"

namespace vantorel::cloud {

using agent::EngineDelta;
using agent::TypedAgentError;

AgentStepContext TurnStepContextProvider::nextStepContext() {
  // Id and number are read under one lock, so a concurrent resetTurn() cannot pair the old id with
  // the new count. After a reset the calls return 0, 1, 2 and so on.
  std::lock_guard lock(mutex_);
  return AgentStepContext{threadHint_, turnID_, step_++};
}

void TurnStepContextProvider::resetTurn(std::string turnID) {
  std::lock_guard lock(mutex_);
  turnID_ = std::move(turnID);
  step_ = 0;
}

// A null session is replaced by a new one of this engine's own. The token provider and the step
// context have no such fallback and must not be null, since runStep() dereferences both.
CloudEngine::CloudEngine(CloudEngineConfiguration configuration,
                         std::shared_ptr<AccessTokenProviding> tokenProvider,
                         std::shared_ptr<AgentStepContextProviding> stepContext,
                         std::shared_ptr<net::HttpSession> session)
    : configuration_(std::move(configuration)), tokenProvider_(std::move(tokenProvider)),
      stepContext_(std::move(stepContext)),
      session_(session ? std::move(session) : std::make_shared<net::HttpSession>()) {}

agent::EngineCapabilities CloudEngine::capabilities() const {
  return agent::EngineCapabilities{configuration_.contextWindow, true, false,
                                   agent::EngineCapabilities::CostClass::metered, std::nullopt};
}

namespace {

std::string utf8OrEmpty(std::string_view bytes) {
  // Invalid text is dropped whole, which errorForStatus() then treats like an empty body.
  return text::isValidUtf8(bytes) ? std::string(bytes) : std::string();
}

// Absorbs one trailing slash: a base ending in "/v1" and one ending in "/v1/" both give
// "/v1/agent".
std::string agentURL(const std::string& base) {
  return base.ends_with('/') ? base + "agent" : base + "/agent";
}

}  // namespace

agent::EngineStream CloudEngine::stream(agent::EngineRequest request) {
  auto decoder = std::make_shared<StepDecoder>();
  // The step holds a copy of the engine: its providers and session live as long as it runs.
  return agent::startEngineStream(
      decoder, [engine = *this, request = std::move(request), decoder](const agent::ByteSink& sink,
                                                                        std::stop_token stop) {
        // This is the same decoder the stream reads through, which is how the token set in
        // runStep() reaches the decoding side.
        engine.runStep(request, *decoder, sink, stop);
      });
}

bool CloudEngine::isAllowedEndpoint(std::string_view baseURL) {
  return net::isSecureOrLoopbackURL(baseURL);
}

TypedAgentError CloudEngine::errorForStatus(long status, std::string_view body,
                                            const std::optional<std::string>& retryAfter) {
  const std::string text = utf8OrEmpty(body);
  if (status == 401) return TypedAgentError(TypedAgentError::NotAuthenticated{});
  if (status == 422) {
    std::string message = "Request validation failed (422)";
    if (!text.empty()) message += ": " + text;
    return TypedAgentError(TypedAgentError::EngineFailure{message});
  }
  if (status == 429) {
    // Stays empty when the reply has no such header; a header of "12" gives 12 seconds. The body
    // is not used for this status.
    std::optional<double> seconds;
    if (retryAfter) seconds = vantorel::text::parseDouble(*retryAfter);
    return TypedAgentError(TypedAgentError::RateLimited{seconds});
  }
  // A 503 without a body reads "HTTP 503"; with one, the body alone is the message and the number
  // is not in it.
  return TypedAgentError(TypedAgentError::EngineFailure{
      text.empty() ? "HTTP " + std::to_string(status) : text});
}

TypedAgentError CloudEngine::errorForFrame(const AgentWire::ErrorFrame& frame) {
  if (frame.errorClass == "rate_limited") return TypedAgentError(TypedAgentError::RateLimited{});
  if (frame.errorClass == "content_blocked")
    return TypedAgentError(TypedAgentError::ContentBlocked{frame.message});
  if (frame.errorClass == "server_error")
    return TypedAgentError(TypedAgentError::EngineFailure{frame.message});
  // An unlisted class stays visible as a prefix: class "overloaded" with message "busy" gives
  // "overloaded: busy".
  return TypedAgentError(TypedAgentError::EngineFailure{frame.errorClass + ": " + frame.message});
}

void CloudEngine::runStep(const agent::EngineRequest& request, StepDecoder& decoder,
                          const agent::ByteSink& sink, std::stop_token stop) const {
  // Taken before any check, so a step that is refused or fails has still used up its number.
  const AgentStepContext context = stepContext_->nextStepContext();
  if (!isAllowedEndpoint(configuration_.baseURL)) {
    // Refused before a token is fetched: it would travel in the clear or to an unknown scheme.
    throw TypedAgentError(TypedAgentError::EngineFailure{
        "The agent endpoint must be an https address (plain http only to this machine)."});
  }
  std::string token;
  try {
    // Only transport errors are translated here; whatever else the provider throws passes through
    // as it is.
    token = tokenProvider_->fetchAccessToken(stop);
  } catch (const net::NetError& e) {
    throw TypedAgentError(TypedAgentError::Network{e.what()});
  }

  net::HttpRequest http;
  http.method = net::HttpRequest::Method::post;
  http.url = agentURL(configuration_.baseURL);
  http.headers = {"Content-Type: application/json", "Accept: text/event-stream",
                  "Authorization: Bearer " + token};
  http.body = AgentWire::requestBody(request, context);  // missingAgentID before anything is sent
  // Following a redirect could carry the bearer header to an address that isAllowedEndpoint()
  // never saw. A 3xx reply therefore ends in the status check below as a failure.
  http.followRedirects = false;
  // Whole milliseconds, the rest cut off: 120 becomes 120000 and 0.5 becomes 500.
  http.idleTimeout = std::chrono::milliseconds(
      static_cast<std::int64_t>(configuration_.requestTimeout * 1000.0));
  http.errorBodyCap = kErrorBodyBytes;
  // Has to precede perform(): once bytes are handed over, the consumer's thread may read the
  // token, and no lock guards it.
  decoder.setToken(token);
  // The bytes of one read of the connection go to the consumer together once it is read, or
  // sooner in runs of kRunBytes: runs of a size malloc keeps in its heap, where a whole fast read
  // would take fresh pages each time. A line is bounded here too, so a reply without line ends
  // stops at the cap however far behind the consumer's decoding is.
  constexpr std::size_t kRunBytes = 32 * 1024;
  std::string pending;
  std::size_t sinceLineFeed = 0;
  const auto handOver = [&] {
    if (pending.empty()) return;
    sink(std::move(pending));
    // A moved-from string has unspecified contents, so it is replaced to make the empty() tests
    // reliable again.
    pending = std::string();
  };
  http.sink = [&](const char* data, std::size_t size) {
    throwIfCancelled(stop);
    // With 30 KiB pending, a 4 KiB piece would make 34, so the 30 go out first and the piece
    // starts a new run. A piece above kRunBytes is not split; it becomes a run of its own.
    if (pending.size() + size > kRunBytes) handOver();
    // Reserving the full run up front means the appends that follow never reallocate.
    if (pending.empty()) pending.reserve(std::max(kRunBytes, size));
    pending.append(data, size);
    // Counts the bytes after the last line feed: "ab\ncd" leaves 5 - 2 - 1 = 2. A piece without
    // one adds its whole size to the count.
    const void* feed = memrchr(data, '\n', size);
    sinceLineFeed = feed ? static_cast<std::size_t>(data + size - static_cast<const char*>(feed) - 1)
                         : sinceLineFeed + size;
    // Sees only the unfinished line at the end of a piece. An overlong line whose end arrives in
    // this same piece passes here and meets the reader's own check.
    if (sinceLineFeed > EventStreamReader::kMaxBytes) {
      // What was read before the failure still goes to the consumer.
      handOver();
      throw EventStreamTooLarge(EventStreamReader::tooLargeMessage("line"));
    }
  };
  http.afterSinkReads = handOver;

  net::HttpResponse response;
  try {
    response = session_->perform(http, stop);
  } catch (const net::NetError& e) {
    throw TypedAgentError(TypedAgentError::Network{e.what()});
  } catch (const EventStreamTooLarge& e) {
    throw TypedAgentError(TypedAgentError::EngineFailure{e.what()});
  } catch (const TypedAgentError& e) {
    throw scrubbed(e, token);
  }
  // Checked only after perform() has returned, so an error status surfaces once the exchange is
  // over.
  if (response.status < 200 || response.status > 299) {
    throw scrubbed(errorForStatus(response.status, response.body, response.header("retry-after")),
                   token);
  }
  // Without this call, bytes still pending would be lost; with none pending it does nothing.
  handOver();  // the consumer's decoder finishes once the body returns
}

}  // namespace vantorel::cloud
