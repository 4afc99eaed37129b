#pragma once

// Runs the tool calls of one engine step and turns every outcome, every failure included, into
// one result per call, in call order. Consecutive shared calls run together; an exclusive call
// (or any call when maxParallel is 1) runs alone. Never throws.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "agentkit/agent_event.h"
#include "agentkit/permission_broker.h"
#include "agentkit/tool_arguments.h"
#include "agentkit/tool_model.h"

namespace vantorel::agent {

// Receives the permission request and resolution events; called from several calls at once.
using ToolEventSink = std::function<void(const AgentEvent::Payload&)>;

struct ToolExecutor {
  std::int64_t maxParallel = 1;

  // `stop` reaches every call's run and consent wait; a stopped batch still gives each call
  // a result.
  std::vector<ExecutedToolResult> execute(const std::vector<ParsedToolCall>& calls, const ToolRegistry& registry,
                                          const ToolContext& context, PermissionBroker* broker, const ToolEventSink& emit,
                                          std::stop_token stop = {}) const noexcept;

  static ExecutedToolResult executeCall(const ParsedToolCall& call, const ToolRegistry& registry,
                                        const ToolContext& context, PermissionBroker* broker, const ToolEventSink& emit,
                                        std::stop_token stop = {}) noexcept;
};

// The detail of the invalid-arguments text: the coding path joined with ".".
std::string describeDecodingError(const DecodingError& error);

}  // namespace vantorel::agent
