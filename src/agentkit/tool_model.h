#pragma once

// The tool model: how a tool declares itself to the model, what a run returns, the erased tool
// the registry keeps by name, and the call and result records of one step.

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "agentkit/agent_event.h"
#include "agentkit/tool_arguments.h"
#include "agentkit/tool_enums.h"
#include "platform/foundation/json.h"
#include "platform/foundation/json_schema.h"
#include "platform/foundation/uuid.h"

namespace vantorel::agent {

struct ToolDescription {
  std::string summary;
  std::string whenNotToUse;

  // One line for engines: the summary, then " Do NOT use when: " and whenNotToUse when that is
  // not empty. Nothing is trimmed.
  std::string rendered() const;

  static ToolDescription fromJson(const json::Value& v);
  json::Value toJson() const;
  friend bool operator==(const ToolDescription&, const ToolDescription&) = default;
};

struct AgentToolSpec {
  static constexpr std::int64_t currentSchemaVersion = 1;

  AgentToolSpec(std::string name, ToolDescription description, JSONSchema parameters, ToolPermission permission,
                ToolConcurrency concurrency, bool isAnswerTool, std::int64_t schemaVersion = currentSchemaVersion)
      : schemaVersion(schemaVersion),
        name(std::move(name)),
        description(std::move(description)),
        parameters(std::move(parameters)),
        permission(permission),
        concurrency(concurrency),
        isAnswerTool(isAnswerTool) {}

  std::int64_t schemaVersion;
  std::string name;
  ToolDescription description;
  JSONSchema parameters;
  ToolPermission permission;
  ToolConcurrency concurrency;
  bool isAnswerTool;

  // Keys in the order schemaVersion, name, description, parameters, permission, concurrency,
  // isAnswerTool; every key is required when reading (json::JsonError otherwise).
  JSONSchema::Json toJson() const;
  std::string toJsonText() const;
  static AgentToolSpec fromJson(const JSONSchema::Json& v);
  static AgentToolSpec fromJsonText(std::string_view text);
};

struct ToolContext {
  AgentThreadID thread;
  Uuid turnID;
};

struct ToolResponse {
  std::string modelText;
  std::optional<UIPayload> uiPayload;
  bool stopTurn = false;
  bool untrustedEnvelope = false;
  friend bool operator==(const ToolResponse&, const ToolResponse&) = default;
};

// An ordinary tool: a value type with `Params` (an Arguments type), static `name`,
// `description()`, optionally `permission` (readOnly unless given) and `concurrency` (shared
// unless given), and `run(params, context, stop)` returning a ToolResponse.
template <typename T>
concept AgentTool = Arguments<typename T::Params> &&
                    requires(const T& tool, const typename T::Params& p, const ToolContext& c, std::stop_token s) {
                      { T::name } -> std::convertible_to<std::string_view>;
                      { T::description() } -> std::convertible_to<ToolDescription>;
                      { tool.run(p, c, s) } -> std::same_as<ToolResponse>;
                    };

// An answer tool: `Payload` (an Arguments type), static `name`, `description()`, and
// `validate(payload)` that throws an error telling the model what to fix.
template <typename T>
concept AnswerTool = Arguments<typename T::Payload> && requires(const T& tool, const typename T::Payload& p) {
  { T::name } -> std::convertible_to<std::string_view>;
  { T::description() } -> std::convertible_to<ToolDescription>;
  tool.validate(p);
};

namespace detail {
template <typename T>
constexpr ToolPermission permissionOf() {
  if constexpr (requires { T::permission; }) return T::permission; else return ToolPermission::readOnly;
}
template <typename T>
constexpr ToolConcurrency concurrencyOf() {
  if constexpr (requires { T::concurrency; }) return T::concurrency; else return ToolConcurrency::shared;
}
}  // namespace detail

struct AnyAgentTool {
  // Called with the argument JSON text, the turn's context and the call's stop token. Throws
  // DecodingError for arguments that do not fit, and whatever the tool throws otherwise.
  // Called concurrently for different calls; each closure holds its own copy of the tool.
  using Run = std::function<ToolResponse(std::string_view arguments, const ToolContext& context, std::stop_token stop)>;

  AnyAgentTool(AgentToolSpec spec, Run run, ToolVisibilityTier tier = ToolVisibilityTier::core)
      : spec(std::move(spec)), visibilityTier(tier), run(std::move(run)) {}

  // Erases an ordinary tool: its arguments are decoded before its run is called.
  template <AgentTool T>
  explicit AnyAgentTool(T tool);

  // Erases an answer tool: readOnly, exclusive; a valid payload ends the turn with
  // "Deliverable <name> accepted." and the payload under kind <name>.
  template <AnswerTool T>
  static AnyAgentTool fromAnswerTool(T tool);

  // A copy offered only when the keyword selection picks it.
  AnyAgentTool contextual() const {
    AnyAgentTool copy = *this;
    copy.visibilityTier = ToolVisibilityTier::contextual;
    return copy;
  }

  AgentToolSpec spec;
  ToolVisibilityTier visibilityTier;
  Run run;
};

template <AgentTool T>
AnyAgentTool::AnyAgentTool(T tool)
    : spec(std::string(T::name), T::description(), ArgumentCoding<typename T::Params>::schema(),
           detail::permissionOf<T>(), detail::concurrencyOf<T>(), false),
      visibilityTier(ToolVisibilityTier::core),
      run([tool = std::move(tool)](std::string_view arguments, const ToolContext& context, std::stop_token stop) {
        const auto params = decodeArguments<typename T::Params>(arguments);
        return tool.run(params, context, std::move(stop));
      }) {}

template <AnswerTool T>
AnyAgentTool AnyAgentTool::fromAnswerTool(T tool) {
  const std::string name(T::name);
  AgentToolSpec spec(name, T::description(), ArgumentCoding<typename T::Payload>::schema(),
                     ToolPermission::readOnly, ToolConcurrency::exclusive, true);
  Run run = [tool = std::move(tool), name](std::string_view arguments, const ToolContext&, std::stop_token) {
    const auto payload = decodeArguments<typename T::Payload>(arguments);
    tool.validate(payload);
    return ToolResponse{"Deliverable " + name + " accepted.", UIPayload::make(name, payload), true, false};
  };
  return AnyAgentTool(std::move(spec), std::move(run));
}

// Tools by name; a repeated name keeps its first position and the last tool given.
class ToolRegistry {
 public:
  ToolRegistry() = default;
  explicit ToolRegistry(std::vector<AnyAgentTool> tools);

  void registerTool(AnyAgentTool tool);
  const AnyAgentTool* tool(std::string_view name) const;
  std::vector<AnyAgentTool> orderedTools() const;
  // The specs in registration order; with a limit, at most that many (the first ones).
  std::vector<AgentToolSpec> subset(std::optional<std::size_t> limit = std::nullopt) const;

  std::map<std::string, AnyAgentTool, std::less<>> byName;
  std::vector<std::string> order;
};

struct ParsedToolCall {
  std::string callID;
  std::string name;
  std::string argumentsJSON;
  bool malformed = false;
  bool truncated = false;
  std::optional<std::string> thoughtSignature;
  friend bool operator==(const ParsedToolCall&, const ParsedToolCall&) = default;
};

struct ExecutedToolResult {
  ToolResultEvent event;
  bool stopTurn = false;
  bool isAnswerTool = false;
  friend bool operator==(const ExecutedToolResult&, const ExecutedToolResult&) = default;
};

}  // namespace vantorel::agent
