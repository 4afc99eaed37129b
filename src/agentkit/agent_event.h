#pragma once

// The thread log: what happens in an agent thread, as typed events, and their stored JSON.
//
// Stored form: compact text with the members of every object sorted by name; an enumeration
// with fields is an object with one member named after its case ("_0" for an unlabelled value,
// {} for a case without fields); optionals without a value are left out; UUIDs upper-case;
// `timestamp` seconds since 2001-01-01 UTC; bytes base64 with padding. Reading ignores members
// it does not know and throws json::JsonError for anything it cannot read.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "agentkit/shared_text.h"
#include "agentkit/tool_arguments.h"
#include "agentkit/tool_enums.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/json.h"
#include "platform/foundation/uuid.h"

namespace vantorel::agent {

struct AgentThreadID {
  std::string rawValue;
  friend bool operator==(const AgentThreadID&, const AgentThreadID&) = default;
  friend auto operator<=>(const AgentThreadID&, const AgentThreadID&) = default;
};

// Structured data for the user interface: `data` holds the JSON bytes of a value of type `kind`.
struct UIPayload {
  std::string kind;
  std::string data;  // bytes

  // `value`'s JSON with its members in the value's own order (not sorted): T is an Arguments
  // type (tool_arguments.h) or a json::Record. Throws json::JsonError only for a value JSON has
  // no form for (a non-finite number).
  template <typename T>
  static UIPayload make(std::string kind, const T& value) {
    if constexpr (Arguments<T>) {
      return UIPayload{std::move(kind), orderedJsonText(ArgumentCoding<T>::write(value))};
    } else {
      return UIPayload{std::move(kind), json::dump(value.toJson())};
    }
  }
  // Reads `data` as T; throws DecodingError (Arguments types) or json::JsonError. Does not look
  // at `kind`.
  template <typename T>
  T decode() const {
    if constexpr (Arguments<T>) {
      return decodeArguments<T>(data);
    } else {
      return T::fromJson(json::parse(data));
    }
  }

  static UIPayload fromJson(const json::Value& v);
  json::Value toJson() const;
  friend bool operator==(const UIPayload&, const UIPayload&) = default;
};

struct ToolCallEvent {
  std::string callID;
  std::string name;
  SharedText argumentsJSON;
  bool argumentsWereMalformed = false;
  bool argumentsTruncated = false;
  std::optional<std::string> thoughtSignature;

  static ToolCallEvent fromJson(const json::Value& v);
  json::Value toJson() const;
  friend bool operator==(const ToolCallEvent&, const ToolCallEvent&) = default;
};

struct ToolResultEvent {
  std::string callID;
  std::string toolName;
  SharedText modelText;
  bool isError = false;
  bool synthesized = false;
  bool untrustedEnvelope = false;
  std::optional<UIPayload> uiPayload;

  static ToolResultEvent fromJson(const json::Value& v);
  json::Value toJson() const;
  friend bool operator==(const ToolResultEvent&, const ToolResultEvent&) = default;
};

enum class RetryPolicy { none, userInitiated, automaticBackoff };
enum class PermissionDecision { granted, denied, timedOut, cancelled };
std::string_view toRaw(RetryPolicy p);
std::string_view toRaw(PermissionDecision d);
std::optional<RetryPolicy> retryPolicyFromRaw(std::string_view raw);
std::optional<PermissionDecision> permissionDecisionFromRaw(std::string_view raw);

// A classified failure of a turn; engines throw it, the loop records it.
class TypedAgentError : public std::runtime_error {
 public:
  struct RateLimited {
    std::optional<double> retryAfterSeconds;
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  struct ContentBlocked {
    std::optional<std::string> reason;
    friend bool operator==(const ContentBlocked&, const ContentBlocked&) = default;
  };
  struct Network {
    std::string message;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct EngineFailure {
    std::string message;
    friend bool operator==(const EngineFailure&, const EngineFailure&) = default;
  };
  struct ToolFailure {
    std::string tool;
    std::string message;
    friend bool operator==(const ToolFailure&, const ToolFailure&) = default;
  };
  struct NotAuthenticated {
    friend bool operator==(const NotAuthenticated&, const NotAuthenticated&) = default;
  };
  using Case = std::variant<RateLimited, ContentBlocked, Network, EngineFailure, ToolFailure, NotAuthenticated>;

  explicit TypedAgentError(Case value);

  const Case& value() const { return value_; }
  RetryPolicy retryPolicy() const;

  static TypedAgentError fromJson(const json::Value& v);
  json::Value toJson() const;
  friend bool operator==(const TypedAgentError& a, const TypedAgentError& b) { return a.value_ == b.value_; }

 private:
  Case value_;
};

// Why a turn ended.
struct StopReason {
  struct NaturalText {
    friend bool operator==(const NaturalText&, const NaturalText&) = default;
  };
  struct AnswerTool {
    std::string name;
    friend bool operator==(const AnswerTool&, const AnswerTool&) = default;
  };
  struct MaxTurns {
    friend bool operator==(const MaxTurns&, const MaxTurns&) = default;
  };
  struct TokenBudget {
    friend bool operator==(const TokenBudget&, const TokenBudget&) = default;
  };
  struct LoopDetected {
    friend bool operator==(const LoopDetected&, const LoopDetected&) = default;
  };
  struct Aborted {
    friend bool operator==(const Aborted&, const Aborted&) = default;
  };
  struct PermissionStop {
    friend bool operator==(const PermissionStop&, const PermissionStop&) = default;
  };
  struct Failed {
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using Case = std::variant<NaturalText, AnswerTool, MaxTurns, TokenBudget, LoopDetected, Aborted,
                            PermissionStop, Failed>;
  Case value;

  static StopReason fromJson(const json::Value& v);
  json::Value toJson() const;
  friend bool operator==(const StopReason&, const StopReason&) = default;
};

struct PermissionRequestEvent {
  Uuid requestID;
  std::string callID;
  std::string toolName;
  ToolPermission permission = ToolPermission::readOnly;

  static PermissionRequestEvent fromJson(const json::Value& v);
  json::Value toJson() const;
  friend bool operator==(const PermissionRequestEvent&, const PermissionRequestEvent&) = default;
};

struct PermissionResolutionEvent {
  Uuid requestID;
  PermissionDecision decision = PermissionDecision::denied;

  static PermissionResolutionEvent fromJson(const json::Value& v);
  json::Value toJson() const;
  friend bool operator==(const PermissionResolutionEvent&, const PermissionResolutionEvent&) = default;
};

struct AgentEvent {
  // The payload cases, in declaration order. toolCall, toolResult, typedError,
  // permissionRequest and permissionResolution hold their value unlabelled.
  struct UserMessage {
    SharedText text;
    friend bool operator==(const UserMessage&, const UserMessage&) = default;
  };
  struct AssistantText {
    SharedText text;
    friend bool operator==(const AssistantText&, const AssistantText&) = default;
  };
  struct Reasoning {
    std::string text;
    friend bool operator==(const Reasoning&, const Reasoning&) = default;
  };
  struct Summary {
    SharedText text;
    friend bool operator==(const Summary&, const Summary&) = default;
  };
  struct MemoryBlockWrite {
    std::string block;
    std::string content;
    friend bool operator==(const MemoryBlockWrite&, const MemoryBlockWrite&) = default;
  };
  struct TurnStart {
    Uuid turnID;
    friend bool operator==(const TurnStart&, const TurnStart&) = default;
  };
  struct TurnEnd {
    Uuid turnID;
    StopReason reason;
    friend bool operator==(const TurnEnd&, const TurnEnd&) = default;
  };
  using Payload = std::variant<UserMessage, AssistantText, Reasoning, ToolCallEvent, ToolResultEvent, Summary,
                               MemoryBlockWrite, TypedAgentError, TurnStart, TurnEnd, PermissionRequestEvent,
                               PermissionResolutionEvent>;

  static constexpr std::int64_t kCurrentSchemaVersion = 1;

  AgentEvent(Payload payload, Uuid id, TimePoint timestamp, std::int64_t schemaVersion = kCurrentSchemaVersion)
      : schemaVersion(schemaVersion), id(id), timestamp(timestamp), payload(std::move(payload)) {}
  // A new event: a random id and the current time.
  static AgentEvent make(Payload payload);

  std::int64_t schemaVersion;
  Uuid id;
  TimePoint timestamp;
  Payload payload;

  static AgentEvent fromJson(const json::Value& v);
  json::Value toJson() const;
  // The stored text; never throws (invalid UTF-8 in a text becomes U+FFFD).
  std::string toJsonText() const;
  // Throws json::JsonError for text that is no stored event, whatever is wrong with it.
  static AgentEvent fromJsonText(std::string_view text);

  friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

// Payload JSON alone (the case object), for readers that store payloads apart.
json::Value payloadToJson(const AgentEvent::Payload& payload);
AgentEvent::Payload payloadFromJson(const json::Value& v);

}  // namespace vantorel::agent

template <>
struct std::hash<vantorel::agent::AgentThreadID> {
  std::size_t operator()(const vantorel::agent::AgentThreadID& id) const noexcept {
    return std::hash<std::string>()(id.rawValue);
  }
};
