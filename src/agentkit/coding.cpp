/*
 * Reads and writes the one-member JSON objects that stand for an enumeration case, and carries
 * byte strings as base64 text. The write helpers build such an object from the inside out;
 * readCase() goes the other way and returns a pointer into the value it was given, so that value
 * must outlive the Case.
 */
#include "agentkit/coding.h"

#include "platform/foundation/base64.h"

namespace vantorel::agent::coding {

Case readCase(const json::Value& v, std::span<const std::string_view> names) {
  json::requireObject(v);
  Case found;
  std::size_t count = 0;
  std::string_view name;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = v.find(names[i]);
    if (it == v.end()) continue;
    // The search goes on after a match so that a second one is noticed: two known names give 2 and
    // fail, one known beside an unknown gives 1.
    ++count;
    found.index = i;
    found.fields = &*it;
    name = names[i];
  }
  // Past this check exactly one name matched, so found.fields is not null and may be dereferenced
  // below.
  if (count != 1) throw json::JsonError(json::JsonError::Code::wrongType, "", std::string(kInvalidKeyCount));
  if (found.fields->is_null()) {
    throw json::JsonError(json::JsonError::Code::nullValue, std::string(name), "required value is null");
  }
  try {
    json::requireObject(*found.fields);
  } catch (const json::JsonError& e) {
    throw e.inKey(name);
  }
  return found;
}

json::Value writeCase(std::string_view name, json::Value fields) {
  json::Value v = json::Value::object();
  v[std::string(name)] = std::move(fields);
  return v;
}

json::Value writeUnlabelled(std::string_view name, json::Value value) {
  json::Value fields = json::Value::object();
  fields["_0"] = std::move(value);
  return writeCase(name, std::move(fields));
}

json::Value base64Bytes(std::string_view bytes) { return base64Encode(bytes); }

std::string readBase64Bytes(const json::Value& v) {
  const std::string text = json::Codec<std::string>::read(v);
  auto bytes = base64Decode(text);
  if (!bytes) throw json::JsonError(json::JsonError::Code::invalidValue, "", "not base64 text");
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace vantorel::agent::coding
