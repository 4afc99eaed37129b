/*
 * Builds the JSON body of one agent step and decodes the frames of its reply. On the way out,
 * makeRequest copies an engine request and its step context into plain wire structs, whose nested
 * toJson calls then form one tree that requestBody dumps as text. On the way in, every decode
 * function takes one event's data text and returns either a whole frame or none, so a caller never
 * sees a half-filled one. Nothing is kept between calls, and message text has a shortcut that
 * avoids the JSON parser.
 */
#include "cloud_engine/agent_wire.h"

#include "platform/foundation/json.h"
#include "platform/foundation/text.h"

namespace vantorel::cloud::AgentWire {

nlohmann::json ToolCall::toJson() const {
  nlohmann::json v = nlohmann::json::object();
  v["id"] = id;
  v["name"] = name;
  v["args"] = args.toJson();
  // Left out when unset, so the key is absent rather than null.
  if (thoughtSignature) v["thought_signature"] = *thoughtSignature;
  return v;
}

nlohmann::json ToolResult::toJson() const {
  return nlohmann::json{{"call_id", callID}, {"content", content}};
}

nlohmann::json Part::toJson() const {
  nlohmann::json v = nlohmann::json::object();
  if (text) v["text"] = *text;
  if (toolCall) v["tool_call"] = toolCall->toJson();
  if (toolResult) v["tool_result"] = toolResult->toJson();
  return v;
}

Message Message::fromEngineMessage(const agent::EngineMessage& message) {
  Message out;
  out.role = std::string(agent::toRaw(message.role));
  // Each engine part gives one wire part, in the same order.
  for (const auto& part : message.parts) {
    Part wire;
    if (const auto* text = std::get_if<agent::EngineMessage::Text>(&part)) {
      wire.text = text->text;
    } else if (const auto* call = std::get_if<agent::EngineMessage::ToolCall>(&part)) {
      auto args = JSONValue::fromJsonText(call->argumentsJSON);
      wire.toolCall = ToolCall{call->id, call->name,
                               args ? std::move(*args) : JSONValue(JSONValue::Object{}),
                               call->thoughtSignature};
    } else if (const auto* result = std::get_if<agent::EngineMessage::ToolResult>(&part)) {
      wire.toolResult = ToolResult{result->callID, result->content};
    }
    out.parts.push_back(std::move(wire));
  }
  return out;
}

nlohmann::json Message::toJson() const {
  // Started as an array because a default nlohmann value is null: a message without parts must
  // still send [].
  nlohmann::json parts_ = nlohmann::json::array();
  for (const auto& p : parts) parts_.push_back(p.toJson());
  return nlohmann::json{{"role", role}, {"parts", std::move(parts_)}};
}

nlohmann::json Tool::toJson() const {
  return nlohmann::json{
      {"name", name}, {"description", description}, {"parameters", parameters.toJson()}};
}

nlohmann::json Request::toJson() const {
  nlohmann::json messages_ = nlohmann::json::array();
  for (const auto& m : messages) messages_.push_back(m.toJson());
  nlohmann::json tools_ = nlohmann::json::array();
  for (const auto& t : tools) tools_.push_back(t.toJson());
  nlohmann::json v = nlohmann::json::object();
  v["schema_version"] = schemaVersion;
  v["contract_version"] = contractVersion;
  v["agent_id"] = agentID;
  v["thread_hint"] = threadHint;
  v["turn_id"] = turnID;
  v["step"] = step;
  v["dynamic_blocks"] = dynamicBlocks;
  v["tool_catalog"] = toolCatalog;
  v["messages"] = std::move(messages_);
  v["tools"] = std::move(tools_);
  v["tool_choice"] = toolChoice;
  return v;
}

Request makeRequest(const agent::EngineRequest& request, const AgentStepContext& context) {
  if (!request.agentID) throw AgentWireError();
  Request out;
  out.agentID = *request.agentID;
  out.threadHint = context.threadHint;
  out.turnID = context.turnID;
  out.step = context.step;
  // At most the first two system blocks are sent: of three, the last is dropped; with none, the
  // list stays empty.
  const std::size_t blocks = std::min<std::size_t>(2, request.systemBlocks.size());
  out.dynamicBlocks.assign(request.systemBlocks.begin(),
                           request.systemBlocks.begin() + static_cast<std::ptrdiff_t>(blocks));
  out.toolCatalog = request.toolCatalog.value_or("");
  for (const auto& m : request.messages) out.messages.push_back(Message::fromEngineMessage(m));
  // For any other choice the tools list stays empty, while tool_choice keeps its default.
  if (request.toolChoice == agent::ToolChoice::automatic) {
    for (const auto& spec : request.tools) {
      out.tools.push_back(
          Tool{spec.name, spec.description.rendered(), JSONValue::fromSchema(spec.parameters)});
    }
  }
  return out;
}

std::string requestBody(const agent::EngineRequest& request, const AgentStepContext& context) {
  // nlohmann's object keeps keys sorted and never escapes "/"; dump repairs invalid UTF-8.
  return json::dump(makeRequest(request, context).toJson());
}

namespace {

// Valid JSON that is not an object, such as [1], is refused here, so the decoders can look up keys
// directly.
std::optional<nlohmann::json> objectOf(std::string_view data) {
  auto v = json::tryParse(data);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

}  // namespace

// The view points into the caller's bytes and lives no longer than they do. For {"text":"hi"}, 13
// bytes, it skips the 9 of the head and drops the 2 of the tail, leaving "hi".
std::optional<std::string_view> MessageFrame::plainText(std::string_view data) {
  constexpr std::string_view kHead = "{\"text\":\"";
  constexpr std::string_view kTail = "\"}";
  // The length test keeps head and tail from sharing a quote: {"text":"} is 10 bytes and matches
  // both, but 10 - 9 - 2 would wrap around in the unsigned length below.
  if (data.size() < kHead.size() + kTail.size() || !data.starts_with(kHead) || !data.ends_with(kTail))
    return std::nullopt;
  const std::string_view inner = data.substr(kHead.size(), data.size() - kHead.size() - kTail.size());
  unsigned char seen = 0;
  for (unsigned char c : inner) {
    // A quote may mean further keys, as in {"text":"a","x":"b"}, which also has this head and
    // tail; a backslash starts an escape to be decoded. Both are left to the parser.
    if (c == '"' || c == '\\' || c < 0x20) return std::nullopt;
    seen |= c;
  }
  // The OR of all bytes has its top bit set only if some byte is not ASCII, so pure ASCII text
  // skips the UTF-8 check.
  if ((seen & 0x80) != 0 && !text::isValidUtf8(inner)) return std::nullopt;
  return inner;
}

std::optional<MessageFrame> MessageFrame::decode(std::string_view data) {
  if (auto plain = plainText(data)) return MessageFrame{std::string(*plain)};
  return decodeByParser(data);
}

std::optional<MessageFrame> MessageFrame::decodeByParser(std::string_view data) {
  const auto v = objectOf(data);
  if (!v) return std::nullopt;
  try {
    return MessageFrame{json::required<std::string>(*v, "text")};
  } catch (const json::JsonError&) {
    return std::nullopt;
  }
}

std::optional<ToolCallFrame> ToolCallFrame::decode(std::string_view data) {
  const auto v = objectOf(data);
  // Presence is tested first because at() throws nlohmann's own exception for a missing key. The
  // type of args is not restricted here.
  if (!v || !v->contains("args")) return std::nullopt;
  try {
    return ToolCallFrame{json::required<std::string>(*v, "id"),
                         json::required<std::string>(*v, "name"),
                         JSONValue::fromJson(v->at("args")),
                         json::optional<std::string>(*v, "thought_signature")};
  } catch (const json::JsonError&) {
    return std::nullopt;
  }
}

std::optional<UsageFrame> UsageFrame::decode(std::string_view data) {
  const auto v = objectOf(data);
  if (!v) return std::nullopt;
  try {
    // Both counts are needed: {"tokens_in":5} alone gives none, not a zero for the other.
    return UsageFrame{json::required<std::int64_t>(*v, "tokens_in"),
                      json::required<std::int64_t>(*v, "tokens_out")};
  } catch (const json::JsonError&) {
    return std::nullopt;
  }
}

std::optional<ErrorFrame> ErrorFrame::decode(std::string_view data) {
  const auto v = objectOf(data);
  if (!v) return std::nullopt;
  try {
    return ErrorFrame{json::required<std::string>(*v, "class"),
                      json::required<std::string>(*v, "message")};
  } catch (const json::JsonError&) {
    return std::nullopt;
  }
}

}  // namespace vantorel::cloud::AgentWire
