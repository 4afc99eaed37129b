#pragma once

// What the chat shows for a typed agent failure, and whether the turn may try again. No Qt.

#include <optional>
#include <string>

#include "agentkit/agent_event.h"

namespace vantorel::app {

struct AgentErrorPresentation {
  std::string message;
  bool isRetryable = false;
  std::optional<double> retryAfterSeconds;
  friend bool operator==(const AgentErrorPresentation&, const AgentErrorPresentation&) = default;
};

// The user-facing text of each case; the messages carried by network, engine and tool failures
// are never shown.
AgentErrorPresentation presentation(const agent::TypedAgentError& error);

}  // namespace vantorel::app
