#include "cloud_engine/cloud_engine.h"


#include "cloud_engine/ascii_scan.h"
#include "cloud_engine/event_stream_reader.h"
#include "cloud_engine/think_splitter.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"

namespace vantorel::cloud {

using agent::EngineDelta;
using agent::TypedAgentError;

AgentStepContext TurnStepContextProvider::nextStepContext() {
  std::lock_guard lock(mutex_);
  return AgentStepContext{threadHint_, turnID_, step_++};
}

void TurnStepContextProvider::resetTurn(std::string turnID) {
  std::lock_guard lock(mutex_);
  turnID_ = std::move(turnID);
  step_ = 0;
}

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

agent::EngineStream CloudEngine::stream(agent::EngineRequest request) {
  // The step holds a copy of the engine: its providers and session live as long as it runs.
  return agent::startEngineStream(
      [engine = *this, request = std::move(request)](const agent::DeltaSink& sink,
                                                     std::stop_token stop) {
        engine.runStep(request, sink, stop);
      });
}

namespace {

std::string utf8OrEmpty(std::string_view bytes) {
  return text::isValidUtf8(bytes) ? std::string(bytes) : std::string();
}

// A server may echo the request's header into an error page; the token never reaches a
// message.
TypedAgentError scrubbed(const TypedAgentError& error, const std::string& token) {
  auto value = error.value();
  if (auto* failure = std::get_if<TypedAgentError::EngineFailure>(&value)) {
    failure->message = net::redacted(failure->message, token);
  } else if (auto* blocked = std::get_if<TypedAgentError::ContentBlocked>(&value)) {
    if (blocked->reason) blocked->reason = net::redacted(*blocked->reason, token);
  } else if (auto* network = std::get_if<TypedAgentError::Network>(&value)) {
    network->message = net::redacted(network->message, token);
  }
  return TypedAgentError(std::move(value));
}

std::string agentURL(const std::string& base) {
  return base.ends_with('/') ? base + "agent" : base + "/agent";
}

// One step's reader, splitter and finish reason, and the deltas they give. The deltas of one read
// of the connection go to the consumer together once it is read (and before any failure it
// ends with), in runs of at most kRunDeltas: a reply of short events makes a delta every few
// dozen bytes, and each hand-over may wake the consumer (a system call, and often a switch of
// the producer's core to it).
class StepReader {
 public:
  StepReader(const agent::DeltaSink& sink, const std::stop_token& stop) : sink_(sink), stop_(stop) {}

  // Cancellation is looked for before each piece of bytes and before each event is handled.
  void feed(const char* data, std::size_t size) {
    throwIfCancelled(stop_);
    try {
      reader_.feed(reinterpret_cast<const std::uint8_t*>(data), size,
                   [this](const EventStreamReader::EventView& event) {
                     throwIfCancelled(stop_);
                     handle(event);
                     handOverWhenFull();
                   });
    } catch (...) {
      handOver();
      throw;
    }
  }
  void finish() {
    try {
      if (auto event = reader_.finish()) handle({event->name, event->data});
      flushSplitter();
      emit(EngineDelta::Finish{finish_});
    } catch (...) {
      handOver();
      throw;
    }
    handOver();
  }

  // The deltas made since the last hand-over, to the consumer in one run.
  void handOver() {
    if (pending_.empty()) return;
    const std::size_t size = pending_.size();
    sink_(std::move(pending_));
    pending_ = {};
    pending_.reserve(size);
  }

 private:
  // Runs of a size malloc keeps reusing (its threshold for mapping fresh pages rises to the
  // largest block freed); a whole read of short events in one run would take fresh pages each
  // time.
  static constexpr std::size_t kRunDeltas = 4096;
  void handOverWhenFull() {
    if (pending_.size() >= kRunDeltas) handOver();
  }
  template <typename Case>
  void emit(Case&& value) {
    pending_.push_back(EngineDelta{std::forward<Case>(value)});
  }
  void yield(ThinkSplitter::Segment&& s) {
    if (s.isReasoning) {
      emit(EngineDelta::Reasoning{std::move(s.text)});
    } else {
      emit(EngineDelta::Text{std::move(s.text)});
    }
  }
  void flushSplitter() {
    if (auto s = splitter_.flush()) yield(std::move(*s));
  }
  void message(std::string_view text) {
    if (!splitter_.passesWhole(text)) {
      for (auto& s : splitter_.feed(text)) yield(std::move(s));
    } else if (!text.empty()) {
      emitText(splitter_.inReasoning(), text);
    }
  }
  // The text copied once, into its case: a reply of short events makes a delta every few dozen
  // bytes. (An emplace_back() of a bare delta to fill in would zero all of its bytes first, a
  // cost larger than the rest of the event's reading.)
  void emitText(bool reasoning, std::string_view text) {
    if (reasoning) {
      emit(EngineDelta::Reasoning{std::string(text)});
    } else {
      emit(EngineDelta::Text{std::string(text)});
    }
  }
  void handle(const EventStreamReader::EventView& event) {
    if (sameText(event.name, "message")) {
      // A plain frame's text is read where it lies; one delta is its only copy.
      if (const auto plain = AgentWire::MessageFrame::plainText(event.data)) {
        message(*plain);
      } else if (const auto frame = AgentWire::MessageFrame::decodeByParser(event.data)) {
        message(frame->text);
      }
    } else if (sameText(event.name, "tool_call")) {
      if (auto frame = AgentWire::ToolCallFrame::decode(event.data)) {
        flushSplitter();
        finish_ = agent::FinishReason::toolUse;
        emit(EngineDelta::ToolCallStart{frame->id, frame->name, frame->thoughtSignature});
        emit(EngineDelta::ToolCallDelta{frame->id, frame->args.compactJSONText()});
        emit(EngineDelta::ToolCallEnd{frame->id});
      }
    } else if (sameText(event.name, "usage")) {
      if (auto frame = AgentWire::UsageFrame::decode(event.data)) {
        flushSplitter();
        emit(EngineDelta::Usage{frame->tokensIn, frame->tokensOut});
      }
    } else if (sameText(event.name, "error")) {
      if (auto frame = AgentWire::ErrorFrame::decode(event.data)) throw CloudEngine::errorForFrame(*frame);
      throw TypedAgentError(TypedAgentError::EngineFailure{
          "Undecodable error frame: " + text::graphemePrefix(event.data, 200)});
    }
  }

  const agent::DeltaSink& sink_;
  const std::stop_token& stop_;
  EventStreamReader reader_;
  ThinkSplitter splitter_;
  agent::FinishReason finish_ = agent::FinishReason::stop;
  agent::DeltaRun pending_;
};

}  // namespace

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
    std::optional<double> seconds;
    if (retryAfter) seconds = vantorel::text::parseDouble(*retryAfter);
    return TypedAgentError(TypedAgentError::RateLimited{seconds});
  }
  return TypedAgentError(TypedAgentError::EngineFailure{
      text.empty() ? "HTTP " + std::to_string(status) : text});
}

TypedAgentError CloudEngine::errorForFrame(const AgentWire::ErrorFrame& frame) {
  if (frame.errorClass == "rate_limited") return TypedAgentError(TypedAgentError::RateLimited{});
  if (frame.errorClass == "content_blocked")
    return TypedAgentError(TypedAgentError::ContentBlocked{frame.message});
  if (frame.errorClass == "server_error")
    return TypedAgentError(TypedAgentError::EngineFailure{frame.message});
  return TypedAgentError(TypedAgentError::EngineFailure{frame.errorClass + ": " + frame.message});
}

void CloudEngine::runStep(const agent::EngineRequest& request, const agent::DeltaSink& sink,
                          std::stop_token stop) const {
  const AgentStepContext context = stepContext_->nextStepContext();
  if (!isAllowedEndpoint(configuration_.baseURL)) {
    // Refused before a token is fetched: it would travel in the clear or to an unknown scheme.
    throw TypedAgentError(TypedAgentError::EngineFailure{
        "The agent endpoint must be an https address (plain http only to this machine)."});
  }
  std::string token;
  try {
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
  http.followRedirects = false;
  http.idleTimeout = std::chrono::milliseconds(
      static_cast<std::int64_t>(configuration_.requestTimeout * 1000.0));
  http.errorBodyCap = kErrorBodyBytes;
  StepReader reader(sink, stop);
  http.sink = [&reader](const char* data, std::size_t size) { reader.feed(data, size); };
  http.afterSinkReads = [&reader] { reader.handOver(); };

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
  if (response.status < 200 || response.status > 299) {
    throw scrubbed(errorForStatus(response.status, response.body, response.header("retry-after")),
                   token);
  }
  try {
    reader.finish();
  } catch (const EventStreamTooLarge& e) {
    throw TypedAgentError(TypedAgentError::EngineFailure{e.what()});
  } catch (const TypedAgentError& e) {
    throw scrubbed(e, token);
  }
}

}  // namespace vantorel::cloud
