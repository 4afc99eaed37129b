/*
 * Converts agent events, with their payloads, errors and stop reasons, to JSON and back. Reading
 * starts at fromJsonText, which parses the text, reads the event's outer fields and lets
 * payloadFromJson choose a reader by case name; writing takes the same path in reverse. The
 * case-name arrays join the two directions: a name's position is the variant index used for
 * writing and the switch label used for reading. When a field fails to read, the JsonError picks
 * up the enclosing case names on its way out, so it tells where in the event the trouble lies.
 */
#include "agentkit/agent_event.h"

#include <array>
#include <cmath>

#include "agentkit/coding.h"

namespace vantorel::agent {

namespace {

using json::Value;

// One table serves both directions, toRaw and retryPolicyFromRaw. These strings are the stored
// form, so renaming one changes what older saved text is read as; a new enumerator needs its own
// entry.
constexpr std::pair<RetryPolicy, std::string_view> kRetryPolicies[]{
    {RetryPolicy::none, "none"}, {RetryPolicy::userInitiated, "userInitiated"},
    {RetryPolicy::automaticBackoff, "automaticBackoff"}};
constexpr std::pair<PermissionDecision, std::string_view> kDecisions[]{
    {PermissionDecision::granted, "granted"}, {PermissionDecision::denied, "denied"},
    {PermissionDecision::timedOut, "timedOut"}, {PermissionDecision::cancelled, "cancelled"}};

Value rawJson(std::string_view raw) { return std::string(raw); }

// Builds the what() text for the TypedAgentError constructor. Tool "search" with message "timeout"
// gives "search failed: timeout".
std::string errorText(const TypedAgentError::Case& c) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TypedAgentError::RateLimited>) {
          return "The engine is limiting the request rate.";
        } else if constexpr (std::is_same_v<E, TypedAgentError::ContentBlocked>) {
          return e.reason ? "Content blocked: " + *e.reason : std::string("Content blocked.");
        } else if constexpr (std::is_same_v<E, TypedAgentError::Network>) {
          return "Network failure: " + e.message;
        } else if constexpr (std::is_same_v<E, TypedAgentError::EngineFailure>) {
          return "Engine failure: " + e.message;
        } else if constexpr (std::is_same_v<E, TypedAgentError::ToolFailure>) {
          return e.tool + " failed: " + e.message;
        } else {
          // The last branch takes whatever the tests above did not match, here NotAuthenticated. A
          // new alternative without its own branch would also get this text.
          return "Not signed in.";
        }
      },
      c);
}

// The order must equal that of the alternatives in TypedAgentError::Case, because toJson indexes
// this array with value_.index(). Inserting a name in the middle also means renumbering the
// switches in fromJson and retryPolicy.
constexpr std::array<std::string_view, 6> kErrorCases{"rateLimited", "contentBlocked", "network",
                                                      "engineFailure", "toolFailure", "notAuthenticated"};
// Same rule as for the errors: position equals the variant index of StopReason's value and the
// label in its fromJson switch, so aborted is 5 in all three.
constexpr std::array<std::string_view, 8> kStopCases{"naturalText", "answerTool",   "maxTurns",       "tokenBudget",
                                                     "loopDetected", "aborted", "permissionStop", "failed"};
// Position equals the index in AgentEvent::Payload and the label in payloadFromJson. Swapping two
// names of the same shape, such as assistantText and reasoning, would still compile and read, but
// under the wrong case.
constexpr std::array<std::string_view, 12> kPayloadCases{
    "userMessage", "assistantText",    "reasoning",  "toolCall", "toolResult",        "summary",
    "memoryBlockWrite", "typedError", "turnStart", "turnEnd",  "permissionRequest", "permissionResolution"};

// The fields shared by the four payload cases that carry nothing but text.
Value textFields(const std::string& text) {
  Value f = Value::object();
  json::put(f, "text", text);
  return f;
}

}  // namespace

std::string_view toRaw(RetryPolicy p) { return coding::rawOf<RetryPolicy>(kRetryPolicies, p); }
std::string_view toRaw(PermissionDecision d) { return coding::rawOf<PermissionDecision>(kDecisions, d); }
std::optional<RetryPolicy> retryPolicyFromRaw(std::string_view raw) {
  return coding::fromRawOf<RetryPolicy>(kRetryPolicies, raw);
}
std::optional<PermissionDecision> permissionDecisionFromRaw(std::string_view raw) {
  return coding::fromRawOf<PermissionDecision>(kDecisions, raw);
}

// --- UIPayload

UIPayload UIPayload::fromJson(const Value& v) {
  // The bytes travel as base64 text, since JSON has no binary type. The braces evaluate left to
  // right, so a bad kind is reported before bad data.
  return UIPayload{json::required<std::string>(v, "kind"), json::required(v, "data", coding::readBase64Bytes)};
}

Value UIPayload::toJson() const {
  Value v = Value::object();
  json::put(v, "kind", kind);
  json::put(v, "data", coding::base64Bytes(data));
  return v;
}

// --- Tool call and result

ToolCallEvent ToolCallEvent::fromJson(const Value& v) {
  ToolCallEvent e;
  e.callID = json::required<std::string>(v, "callID");
  e.name = json::required<std::string>(v, "name");
  // The arguments stay a string and are not parsed here, so a call whose arguments are not valid
  // JSON can still be stored and read back, with the flag below kept beside it.
  e.argumentsJSON = json::required<std::string>(v, "argumentsJSON");
  e.argumentsWereMalformed = json::required<bool>(v, "argumentsWereMalformed");
  e.argumentsTruncated = json::required<bool>(v, "argumentsTruncated");
  // The one field that may be missing; without any of the others the read fails.
  e.thoughtSignature = json::optional<std::string>(v, "thoughtSignature");
  return e;
}

Value ToolCallEvent::toJson() const {
  Value v = Value::object();
  json::put(v, "callID", callID);
  json::put(v, "name", name);
  json::put(v, "argumentsJSON", argumentsJSON);
  json::put(v, "argumentsWereMalformed", argumentsWereMalformed);
  json::put(v, "argumentsTruncated", argumentsTruncated);
  json::put(v, "thoughtSignature", thoughtSignature);
  return v;
}

ToolResultEvent ToolResultEvent::fromJson(const Value& v) {
  ToolResultEvent e;
  e.callID = json::required<std::string>(v, "callID");
  e.toolName = json::required<std::string>(v, "toolName");
  e.modelText = json::required<std::string>(v, "modelText");
  e.isError = json::required<bool>(v, "isError");
  e.synthesized = json::required<bool>(v, "synthesized");
  e.untrustedEnvelope = json::required<bool>(v, "untrustedEnvelope");
  // Only the payload for the interface is optional. The three flags are required, so a missing one
  // is an error and is not taken as false.
  e.uiPayload = json::optional<UIPayload>(v, "uiPayload");
  return e;
}

Value ToolResultEvent::toJson() const {
  Value v = Value::object();
  json::put(v, "callID", callID);
  json::put(v, "toolName", toolName);
  json::put(v, "modelText", modelText);
  json::put(v, "isError", isError);
  json::put(v, "synthesized", synthesized);
  json::put(v, "untrustedEnvelope", untrustedEnvelope);
  json::put(v, "uiPayload", uiPayload);
  return v;
}

// --- TypedAgentError

TypedAgentError::TypedAgentError(Case value) : std::runtime_error(errorText(value)), value_(std::move(value)) {}

// Decides by variant index, so the labels must follow the order of the alternatives. An
// alternative added at the end would fall into the default and be userInitiated until it gets a
// label.
RetryPolicy TypedAgentError::retryPolicy() const {
  switch (value_.index()) {
    case 0: return RetryPolicy::automaticBackoff;  // rateLimited
    case 1:                                        // contentBlocked
    case 4: return RetryPolicy::none;              // toolFailure
    default: return RetryPolicy::userInitiated;    // network, engineFailure, notAuthenticated
  }
}

TypedAgentError TypedAgentError::fromJson(const Value& v) {
  // Outside the try, because no case name is known until this returns.
  const coding::Case c = coding::readCase(v, kErrorCases);
  const Value& f = *c.fields;
  const std::string_view name = kErrorCases[c.index];
  try {
    switch (c.index) {
      case 0: return TypedAgentError(RateLimited{json::optional<double>(f, "retryAfterSeconds")});
      case 1: return TypedAgentError(ContentBlocked{json::optional<std::string>(f, "reason")});
      case 2: return TypedAgentError(Network{json::required<std::string>(f, "message")});
      case 3: return TypedAgentError(EngineFailure{json::required<std::string>(f, "message")});
      case 4:
        return TypedAgentError(
            ToolFailure{json::required<std::string>(f, "tool"), json::required<std::string>(f, "message")});
      // Index 5, notAuthenticated, has no fields to read.
      default: return TypedAgentError(NotAuthenticated{});
    }
  } catch (const json::JsonError& e) {
    // Adds the case name to the error's key path, so a network error without its message is
    // reported under "network".
    throw e.inKey(name);
  }
}

// The visit fills in the fields of the alternative held. NotAuthenticated matches no branch and is
// written with an empty object.
Value TypedAgentError::toJson() const {
  Value f = Value::object();
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, RateLimited>) {
          // A wait JSON has no form for (not finite) is left out rather than failing the event.
          if (e.retryAfterSeconds && std::isfinite(*e.retryAfterSeconds)) {
            // A wait of 2.5 is written as it is, while infinity leaves the key out and the event
            // reads back with no wait, because the reader treats this field as optional.
            json::put(f, "retryAfterSeconds", *e.retryAfterSeconds);
          }
        } else if constexpr (std::is_same_v<E, ContentBlocked>) {
          json::put(f, "reason", e.reason);
        } else if constexpr (std::is_same_v<E, Network> || std::is_same_v<E, EngineFailure>) {
          json::put(f, "message", e.message);
        } else if constexpr (std::is_same_v<E, ToolFailure>) {
          json::put(f, "tool", e.tool);
          json::put(f, "message", e.message);
        }
      },
      value_);
  return coding::writeCase(kErrorCases[value_.index()], std::move(f));
}

// --- StopReason

StopReason StopReason::fromJson(const Value& v) {
  const coding::Case c = coding::readCase(v, kStopCases);
  switch (c.index) {
    case 0: return StopReason{NaturalText{}};
    case 1:
      // answerTool is the one stop reason with a field, so it is the one whose read needs the case
      // name added to an error.
      try {
        return StopReason{AnswerTool{json::required<std::string>(*c.fields, "name")}};
      } catch (const json::JsonError& e) {
        throw e.inKey(kStopCases[1]);
      }
    case 2: return StopReason{MaxTurns{}};
    case 3: return StopReason{TokenBudget{}};
    case 4: return StopReason{LoopDetected{}};
    case 5: return StopReason{Aborted{}};
    case 6: return StopReason{PermissionStop{}};
    default: return StopReason{Failed{}};
  }
}

Value StopReason::toJson() const {
  Value f = Value::object();
  // get_if returns null for the other reasons, which leaves their fields an empty object.
  if (const auto* a = std::get_if<AnswerTool>(&value)) json::put(f, "name", a->name);
  return coding::writeCase(kStopCases[value.index()], std::move(f));
}

// --- Permission events

PermissionRequestEvent PermissionRequestEvent::fromJson(const Value& v) {
  // The permission goes through its raw string, using the reader paired with the toRaw call in
  // toJson.
  return PermissionRequestEvent{json::required<Uuid>(v, "requestID"), json::required<std::string>(v, "callID"),
                                json::required<std::string>(v, "toolName"),
                                json::required(v, "permission", json::rawValue(toolPermissionFromRaw))};
}

Value PermissionRequestEvent::toJson() const {
  Value v = Value::object();
  json::put(v, "requestID", requestID);
  json::put(v, "callID", callID);
  json::put(v, "toolName", toolName);
  json::put(v, "permission", rawJson(toRaw(permission)));
  return v;
}

PermissionResolutionEvent PermissionResolutionEvent::fromJson(const Value& v) {
  // A resolution names its request by requestID alone. To find the tool call it concerns, look up
  // the request with that id, which holds the callID and the tool name.
  return PermissionResolutionEvent{json::required<Uuid>(v, "requestID"),
                                   json::required(v, "decision", json::rawValue(permissionDecisionFromRaw))};
}

Value PermissionResolutionEvent::toJson() const {
  Value v = Value::object();
  json::put(v, "requestID", requestID);
  json::put(v, "decision", rawJson(toRaw(decision)));
  return v;
}

// --- Payload and event

Value payloadToJson(const AgentEvent::Payload& payload) {
  // The index picks the name and the type picks the fields, so the two agree only while
  // kPayloadCases follows the variant's order.
  const std::string_view name = kPayloadCases[payload.index()];
  return std::visit(
      [&](const auto& p) -> Value {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, AgentEvent::UserMessage> || std::is_same_v<P, AgentEvent::AssistantText> ||
                      std::is_same_v<P, AgentEvent::Reasoning> || std::is_same_v<P, AgentEvent::Summary>) {
          return coding::writeCase(name, textFields(p.text));
        } else if constexpr (std::is_same_v<P, AgentEvent::MemoryBlockWrite>) {
          Value f = Value::object();
          json::put(f, "block", p.block);
          json::put(f, "content", p.content);
          return coding::writeCase(name, std::move(f));
        } else if constexpr (std::is_same_v<P, AgentEvent::TurnStart>) {
          Value f = Value::object();
          json::put(f, "turnID", p.turnID);
          return coding::writeCase(name, std::move(f));
        } else if constexpr (std::is_same_v<P, AgentEvent::TurnEnd>) {
          Value f = Value::object();
          json::put(f, "turnID", p.turnID);
          // The stop reason is nested as its own case object inside the turnEnd fields.
          json::put(f, "reason", p.reason.toJson());
          return coding::writeCase(name, std::move(f));
        } else {
          // The remaining types, tool call, tool result, typed error and the two permission
          // events, have their own toJson. They are written unlabelled and so must be read with
          // readUnlabelled in payloadFromJson; changing one side alone breaks the round trip.
          return coding::writeUnlabelled(name, p.toJson());
        }
      },
      payload);
}

// The inverse of payloadToJson. Each label is a position in kPayloadCases, and the default is the
// last one, permissionResolution.
AgentEvent::Payload payloadFromJson(const Value& v) {
  const coding::Case c = coding::readCase(v, kPayloadCases);
  const Value& f = *c.fields;
  try {
    switch (c.index) {
      case 0: return AgentEvent::UserMessage{json::required<std::string>(f, "text")};
      case 1: return AgentEvent::AssistantText{json::required<std::string>(f, "text")};
      case 2: return AgentEvent::Reasoning{json::required<std::string>(f, "text")};
      case 3: return coding::readUnlabelled<ToolCallEvent>(f);
      case 4: return coding::readUnlabelled<ToolResultEvent>(f);
      case 5: return AgentEvent::Summary{json::required<std::string>(f, "text")};
      case 6:
        return AgentEvent::MemoryBlockWrite{json::required<std::string>(f, "block"),
                                            json::required<std::string>(f, "content")};
      case 7: return coding::readUnlabelled<TypedAgentError>(f);
      case 8: return AgentEvent::TurnStart{json::required<Uuid>(f, "turnID")};
      case 9: return AgentEvent::TurnEnd{json::required<Uuid>(f, "turnID"), json::required<StopReason>(f, "reason")};
      case 10: return coding::readUnlabelled<PermissionRequestEvent>(f);
      default: return coding::readUnlabelled<PermissionResolutionEvent>(f);
    }
  } catch (const json::JsonError& e) {
    // Nested reads add their names from the inside out: a typed error of case network that lacks
    // its message gets "network" first and "typedError" here.
    throw e.inKey(kPayloadCases[c.index]);
  }
}

// For new events: each call draws a new random id and the current time, so two calls with equal
// payloads give different events. Reading goes through fromJson instead, which keeps the stored id
// and time.
AgentEvent AgentEvent::make(Payload payload) {
  return AgentEvent(std::move(payload), Uuid::random(), std::chrono::system_clock::now());
}

AgentEvent AgentEvent::fromJson(const Value& v) {
  json::requireObject(v);
  // The version is carried along and does not select a reader: toJson writes back the number that
  // was read. Events from make get the constructor's default.
  const auto schemaVersion = json::required<std::int64_t>(v, "schemaVersion");
  const auto id = json::required<Uuid>(v, "id");
  const TimePoint timestamp = json::required(v, "timestamp", json::readReferenceDate);
  Payload payload = json::required(v, "payload", payloadFromJson);
  return AgentEvent(std::move(payload), id, timestamp, schemaVersion);
}

Value AgentEvent::toJson() const {
  Value v = Value::object();
  json::put(v, "schemaVersion", schemaVersion);
  json::put(v, "id", id);
  // Written in the reference-date form that readReferenceDate expects; change the two together or
  // stored times will shift.
  json::put(v, "timestamp", json::referenceDate(timestamp));
  json::put(v, "payload", payloadToJson(payload));
  return v;
}

std::string AgentEvent::toJsonText() const { return json::dump(toJson()); }

// Failures derived from std::exception leave here as JsonError, so a caller reading many events
// can catch that one type and go on to the next.
AgentEvent AgentEvent::fromJsonText(std::string_view text) {
  try {
    return fromJson(json::parse(text));
  } catch (const json::JsonError&) {
    // Rethrown unchanged, which keeps its code and the key path gathered on the way. The handler
    // below would replace the path with an empty one.
    throw;
  } catch (const std::exception& e) {
    // A library error from a value no reader above expected: still a failure of this event only.
    throw json::JsonError(json::JsonError::Code::invalidValue, "", e.what());
  }
}

}  // namespace vantorel::agent
