/*
 * Converts tool declarations to and from JSON and implements the registry that the executor looks
 * tools up in. The registry rests on two structures that must agree: byName owns the tools, and
 * order holds each name once, in the sequence of first registration. registerTool updates both,
 * and the listing methods walk order and fetch from byName.
 */
#include "agentkit/tool_model.h"

namespace vantorel::agent {

std::string ToolDescription::rendered() const {
  if (whenNotToUse.empty()) return summary;
  return summary + " Do NOT use when: " + whenNotToUse;
}

ToolDescription ToolDescription::fromJson(const json::Value& v) {
  return ToolDescription{json::required<std::string>(v, "summary"), json::required<std::string>(v, "whenNotToUse")};
}

json::Value ToolDescription::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "summary", summary);
  json::put(v, "whenNotToUse", whenNotToUse);
  return v;
}

JSONSchema::Json AgentToolSpec::toJson() const {
  JSONSchema::Json v = JSONSchema::Json::object();
  // The ordered JSON type keeps insertion order, so the sequence of these assignments is the key
  // order of the output.
  v["schemaVersion"] = schemaVersion;
  v["name"] = name;
  JSONSchema::Json d = JSONSchema::Json::object();
  d["summary"] = description.summary;
  d["whenNotToUse"] = description.whenNotToUse;
  v["description"] = std::move(d);
  v["parameters"] = parameters.toJson();
  v["permission"] = std::string(toRaw(permission));
  v["concurrency"] = std::string(toRaw(concurrency));
  v["isAnswerTool"] = isAnswerTool;
  return v;
}

std::string AgentToolSpec::toJsonText() const { return orderedJsonText(toJson()); }

AgentToolSpec AgentToolSpec::fromJson(const JSONSchema::Json& ordered) {
  // The json readers work on this converted value, while parameters is read from ordered itself,
  // so that the schema's properties arrive in the order of the input.
  const json::Value v(ordered);
  json::requireObject(v);
  const auto schemaVersion = json::required<std::int64_t>(v, "schemaVersion");
  auto name = json::required<std::string>(v, "name");
  auto description = json::required<ToolDescription>(v, "description");
  // parameters does not go through json::required, so absence and null are both rejected here;
  // without this, at() would throw the library's own exception for a missing key.
  if (!ordered.contains("parameters") || ordered.at("parameters").is_null()) {
    json::detail::throwAbsent(v, "parameters");
  }
  JSONSchema parameters;
  try {
    parameters = JSONSchema::fromJson(ordered.at("parameters"));
  } catch (const JSONSchemaError& e) {
    // Rewrapped so that callers meet a bad schema as the same error type as any other bad key.
    throw json::JsonError(json::JsonError::Code::invalidValue, "parameters", e.what());
  }
  const auto permission = json::required(v, "permission", json::rawValue(toolPermissionFromRaw));
  const auto concurrency = json::required(v, "concurrency", json::rawValue(toolConcurrencyFromRaw));
  const auto isAnswerTool = json::required<bool>(v, "isAnswerTool");
  return AgentToolSpec(std::move(name), std::move(description), std::move(parameters), permission, concurrency,
                       isAnswerTool, schemaVersion);
}

AgentToolSpec AgentToolSpec::fromJsonText(std::string_view text) {
  json::parse(text);  // the syntax error in the system's own terms
  // The result of the first parse is dropped; this second one keeps the key order that fromJson
  // relies on.
  return fromJson(JSONSchema::Json::parse(text.begin(), text.end()));
}

ToolRegistry::ToolRegistry(std::vector<AnyAgentTool> tools) {
  for (auto& tool : tools) registerTool(std::move(tool));
}

void ToolRegistry::registerTool(AnyAgentTool tool) {
  // A copy, so the key does not depend on a tool that is being moved from.
  const std::string name = tool.spec.name;
  auto it = byName.find(name);
  if (it == byName.end()) {
    order.push_back(name);
    byName.emplace(name, std::move(tool));
  } else {
    // Replaces only the tool. After registering a, b and a again, order is still {a, b}; pushing
    // the name again would list the tool twice.
    it->second = std::move(tool);
  }
}

// The pointer leads into the map. Adding other names leaves it valid, since std::map nodes do not
// move, but registering the same name again overwrites the tool behind it.
const AnyAgentTool* ToolRegistry::tool(std::string_view name) const {
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : &it->second;
}

std::vector<AnyAgentTool> ToolRegistry::orderedTools() const {
  std::vector<AnyAgentTool> out;
  out.reserve(order.size());
  for (const auto& name : order) {
    // Copies the tool, so the list stays usable after the registry changes.
    if (const AnyAgentTool* t = tool(name)) out.push_back(*t);
  }
  return out;
}

std::vector<AgentToolSpec> ToolRegistry::subset(std::optional<std::size_t> limit) const {
  std::vector<AgentToolSpec> out;
  for (const auto& name : order) {
    // Tested before each push, so a limit of 0 gives an empty list, and a limit above the number
    // of tools gives them all.
    if (limit && out.size() >= *limit) break;
    if (const AnyAgentTool* t = tool(name)) out.push_back(t->spec);
  }
  return out;
}

}  // namespace vantorel::agent
