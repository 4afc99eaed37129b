/*
 * Carries the parsed calls of a step through to results. execute splits the list into stretches of
 * consecutive shared calls, which it spawns in a task group, and exclusive calls, which it runs
 * inline, and files each result under its call's index. executeCall takes a single call through
 * the flag checks, the registry lookup, the consent wait and the tool's run, and words a failure
 * at any of these stages for the model. Concurrent calls share the registry, context, broker and
 * sink by reference, so these must outlive execute, and the registry must not change meanwhile.
 */
#include "agentkit/tool_executor.h"

#include <exception>
#include <utility>

#include "platform/concurrency/task_group.h"

namespace vantorel::agent {
namespace {

// Leaves stopTurn and isAnswerTool false, so a failed call, even one to an answer tool, does not
// itself ask for the turn to end. Callers pass synthesized as true for refusals and undecodable
// arguments, and false when the run threw something else or memory ran out.
ExecutedToolResult failure(const ParsedToolCall& call, std::string text, bool synthesized) {
  return ExecutedToolResult{ToolResultEvent{call.callID, call.name, std::move(text), true, synthesized, false, std::nullopt},
                            false, false};
}

// An unknown name counts as shared, which does no harm because executeCall answers it without
// running a tool.
bool runsAlone(const ToolRegistry& registry, const ParsedToolCall& call) {
  const AnyAgentTool* tool = registry.tool(call.name);
  return tool && tool->spec.concurrency == ToolConcurrency::exclusive;
}

void send(const ToolEventSink& emit, AgentEvent::Payload payload) {
  if (!emit) return;
  try {
    emit(payload);
  } catch (...) {
    // The sink is the loop's; a failure there must not cost this call its result.
  }
}

}  // namespace

std::string describeDecodingError(const DecodingError& error) {
  std::string path;
  for (std::size_t i = 0; i < error.codingPath().size(); ++i) {
    if (i > 0) path.push_back('.');
    path.append(error.codingPath()[i]);
  }
  switch (error.kind()) {
    case DecodingError::Kind::typeMismatch: return "type mismatch at " + path;
    case DecodingError::Kind::valueNotFound: return "missing value at " + path;
    case DecodingError::Kind::keyNotFound: return "missing required field \"" + error.key() + "\"";
    case DecodingError::Kind::dataCorrupted: return error.debugDescription();
  }
  return "undecodable arguments";
}

ExecutedToolResult ToolExecutor::executeCall(const ParsedToolCall& call, const ToolRegistry& registry,
                                             const ToolContext& context, PermissionBroker* broker,
                                             const ToolEventSink& emit, std::stop_token stop) noexcept {
  try {
    const std::string& name = call.name;
    // Tested before malformed because cut-off JSON may carry both flags, and then the advice to
    // shorten the arguments is the useful one.
    if (call.truncated) {
      return failure(call,
                     "Arguments for " + name +
                         " were cut off by the output limit; the call was not executed. Retry with more concise arguments.",
                     true);
    }
    if (call.malformed) {
      return failure(call,
                     "Arguments for " + name +
                         " were not valid JSON; the call was not executed. Emit a single valid JSON object and retry.",
                     true);
    }
    // Exact names only: "Remember" is not "remember", so it never runs nor borrows its consent.
    const AnyAgentTool* tool = registry.tool(name);
    if (!tool) {
      return failure(call, "Unknown tool \"" + name + "\". Use only the tools listed for this conversation.", true);
    }
    const AgentToolSpec& spec = tool->spec;
    // A null broker means that no consent is asked and the tool runs directly, so a caller that
    // wants the question put must pass one.
    if (broker && requiresConsent(spec.permission)) {
      const PermissionBroker::PendingRequest request{Uuid::random(), context.thread, call.callID, name, spec.permission,
                                                     std::nullopt};
      // Announces the question before this call waits on the broker; sent afterwards, it would
      // come too late to prompt an answer. The resolution event repeats the same id so that the
      // two can be paired.
      send(emit, PermissionRequestEvent{request.id, call.callID, name, spec.permission});
      const PermissionDecision decision = broker->requestDecision(request, stop);
      send(emit, PermissionResolutionEvent{request.id, decision});
      if (decision != PermissionDecision::granted) {
        return failure(call,
                       "The user did not approve " + name + " (" + std::string(toRaw(decision)) +
                           "). Do not retry this call; explain what you needed and offer alternatives.",
                       true);
      }
    }
    // DecodingError derives from std::runtime_error, so its handler has to come before the one for
    // std::exception, which would otherwise take it and report bad arguments as a failure of the
    // tool.
    try {
      ToolResponse response = tool->run(call.argumentsJSON, context, stop);
      const bool answer = spec.isAnswerTool;
      // An answer tool ends the turn even if its response left stopTurn false.
      return ExecutedToolResult{ToolResultEvent{call.callID, name, std::move(response.modelText), false, answer,
                                                response.untrustedEnvelope, std::move(response.uiPayload)},
                                response.stopTurn || answer, answer};
    } catch (const DecodingError& e) {
      return failure(call, "Invalid arguments for " + name + ": " + describeDecodingError(e) + ". The call was not executed.",
                     true);
    } catch (const std::exception& e) {
      return failure(call, name + " failed: " + e.what(), false);
    } catch (...) {
      return failure(call, name + " failed: unknown error", false);
    }
  } catch (...) {
    // Only allocation can fail out here.
    return failure(call, call.name + " failed: out of memory", false);
  }
}

std::vector<ExecutedToolResult> ToolExecutor::execute(const std::vector<ParsedToolCall>& calls,
                                                      const ToolRegistry& registry, const ToolContext& context,
                                                      PermissionBroker* broker, const ToolEventSink& emit,
                                                      std::stop_token stop) const noexcept {
  // Children finish in any order; indexed slots restore the call order, and an empty slot marks a
  // call that has no result yet.
  std::vector<std::optional<ExecutedToolResult>> slots(calls.size());
  std::size_t i = 0;
  while (i < calls.size()) {
    if (maxParallel == 1 || runsAlone(registry, calls[i])) {
      slots[i] = executeCall(calls[i], registry, context, broker, emit, stop);
      ++i;
      continue;
    }
    // Finds the end of the shared stretch. For shared, shared, exclusive, shared, the first pass
    // has i = 0 and j = 2, call 2 then runs inline, and the last pass has i = 3 and j = 4.
    std::size_t j = i + 1;
    while (j < calls.size() && !runsAlone(registry, calls[j])) ++j;
    try {
      // The group gets no stop token of its own: every child must run to give its call a
      // result, and each sees `stop` itself.
      TaskGroup<std::pair<std::size_t, ExecutedToolResult>> group;
      for (std::size_t k = i; k < j; ++k) {
        // k is captured by value because the loop changes it while children run. The rest is
        // captured by reference, which relies on the children ending before this block does.
        group.spawn([&, k] { return std::pair{k, executeCall(calls[k], registry, context, broker, emit, stop)}; });
      }
      while (auto done = group.next()) slots[done->first] = std::move(done->second);
    } catch (...) {
      // Could not start a child (allocation): whatever has no result yet runs here.
    }
    // Does nothing when the group delivered every result; otherwise it fills the gaps one by one
    // on this thread.
    for (std::size_t k = i; k < j; ++k) {
      if (!slots[k]) slots[k] = executeCall(calls[k], registry, context, broker, emit, stop);
    }
    i = j;
  }
  std::vector<ExecutedToolResult> out;
  out.reserve(calls.size());
  // Dereferencing is sound because each index went through the inline branch or the loop above,
  // and both fill the slot.
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace vantorel::agent
