#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "agentkit/agent_event.h"
#include "agentkit/engine.h"
#include "cloud_engine/agent_wire.h"
#include "platform/net/http_session.h"

namespace vantorel::cloud {

struct CloudEngineConfiguration {
  // The agent endpoint; each step posts to it with "/agent" appended. https, or http to a
  // loopback host only: the bearer token goes wherever this points.
  std::string baseURL;
  std::int64_t contextWindow = 1048576;
  double requestTimeout = 120;  // seconds without a byte (idle, not total)
};

// The bearer token of one step. Throws when there is none.
class AccessTokenProviding {
 public:
  virtual ~AccessTokenProviding() = default;
  virtual std::string fetchAccessToken(std::stop_token stop) = 0;
};

class AgentStepContextProviding {
 public:
  virtual ~AgentStepContextProviding() = default;
  virtual AgentStepContext nextStepContext() = 0;
};

// Counts the steps of one user turn; two steps never get the same number between resets.
class TurnStepContextProvider final : public AgentStepContextProviding {
 public:
  TurnStepContextProvider(std::string threadHint, std::string turnID)
      : threadHint_(std::move(threadHint)), turnID_(std::move(turnID)) {}
  AgentStepContext nextStepContext() override;
  // A new turn: this id, and the next step is 0 again.
  void resetTurn(std::string turnID);

 private:
  const std::string threadHint_;
  std::mutex mutex_;  // guards turnID_ and step_
  std::string turnID_;
  std::int64_t step_ = 0;
};

// Runs each engine step on the maker's agent endpoint: one POST with the wire body, the reply
// read as server-sent events byte by byte into text, reasoning, whole tool calls, usage and a
// finish reason (on the consumer's thread, as it reads the stream). Holds no mutable state; copies share the providers and the session.
class StepDecoder;

class CloudEngine final : public agent::InferenceEngine {
 public:
  CloudEngine(CloudEngineConfiguration configuration,
              std::shared_ptr<AccessTokenProviding> tokenProvider,
              std::shared_ptr<AgentStepContextProviding> stepContext,
              std::shared_ptr<net::HttpSession> session);

  agent::EngineCapabilities capabilities() const override;
  // Failures arrive through the stream: TypedAgentError (network for every transport failure),
  // AgentWireError, the token provider's own errors, CancellationError.
  agent::EngineStream stream(agent::EngineRequest request) override;

  static constexpr std::size_t kErrorBodyBytes = 4097;

  static agent::TypedAgentError errorForStatus(long status, std::string_view body,
                                               const std::optional<std::string>& retryAfter);
  static agent::TypedAgentError errorForFrame(const AgentWire::ErrorFrame& frame);
  // Whether a step may send the token to this base URL.
  static bool isAllowedEndpoint(std::string_view baseURL);

 private:
  void runStep(const agent::EngineRequest& request, StepDecoder& decoder, const agent::ByteSink& sink,
               std::stop_token stop) const;

  CloudEngineConfiguration configuration_;
  std::shared_ptr<AccessTokenProviding> tokenProvider_;
  std::shared_ptr<AgentStepContextProviding> stepContext_;
  std::shared_ptr<net::HttpSession> session_;
};

}  // namespace vantorel::cloud
