/*
 * Supplies the compiled part of argument coding: the translation of JSON reader errors into
 * DecodingError, the writer for doubles and the ordered text dump. When a read fails,
 * decodeArguments catches the JsonError and throws what DecodingError::from returns, so the
 * executor can word the failure from its kind, path and key.
 */
#include "agentkit/tool_arguments.h"

namespace vantorel::agent {

namespace {

std::string describe(DecodingError::Kind kind, const std::string& debugDescription) {
  switch (kind) {
    case DecodingError::Kind::typeMismatch: return "Type mismatch: " + debugDescription;
    case DecodingError::Kind::valueNotFound: return "Value not found: " + debugDescription;
    case DecodingError::Kind::keyNotFound: return "Key not found: " + debugDescription;
    case DecodingError::Kind::dataCorrupted: break;
  }
  return "Data corrupted: " + debugDescription;
}

// Stops at count or at the end of components, whichever comes first. Components items, 2, url with
// a count of 3 give {"items", "Index 2", "url"}.
std::vector<std::string> pathOf(const std::vector<json::JsonError::PathComponent>& components, std::size_t count) {
  std::vector<std::string> path;
  for (std::size_t i = 0; i < count && i < components.size(); ++i) {
    const auto& c = components[i];
    path.push_back(c.index ? "Index " + std::to_string(*c.index) : c.key);
  }
  return path;
}

}  // namespace

// The base class is initialised before the members, so describe() reads debugDescription before it
// is moved into its field.
DecodingError::DecodingError(Kind kind, std::vector<std::string> codingPath, std::string debugDescription,
                             std::string key)
    : std::runtime_error(describe(kind, debugDescription)),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      debugDescription_(std::move(debugDescription)),
      key_(std::move(key)) {}

DecodingError DecodingError::from(const json::JsonError& error) {
  using Code = json::JsonError::Code;
  const auto& components = error.components();
  switch (error.code()) {
    case Code::syntax:
      return DecodingError(Kind::dataCorrupted, {}, "The given data was not valid JSON. " + error.detail());
    case Code::missingKey: {
      // The last component is taken as the missing key and left out of the path: components a, b
      // give path {"a"} and key "b".
      const std::string key = components.empty() ? std::string() : components.back().key;
      return DecodingError(Kind::keyNotFound, pathOf(components, components.empty() ? 0 : components.size() - 1),
                           "No value associated with key \"" + key + "\".", key);
    }
    case Code::nullValue:
      return DecodingError(Kind::valueNotFound, pathOf(components, components.size()),
                           "Expected a value but found null instead.");
    case Code::notAnObject:
    case Code::wrongType:
      return DecodingError(Kind::typeMismatch, pathOf(components, components.size()), error.detail());
    // Leaves the switch for the shared return below, so an enumeration text that is not in its
    // table is reported as corrupted data, not as a type mismatch.
    case Code::outOfRange:
    case Code::invalidValue: break;
  }
  return DecodingError(Kind::dataCorrupted, pathOf(components, components.size()), error.detail());
}

JSONSchema::Json ArgumentCoding<double>::write(double d) {
  nlohmann::json v = json::Codec<double>::write(d);
  return JSONSchema::Json(v);
}

std::string orderedJsonText(const JSONSchema::Json& v) {
  // An indent of -1 keeps the text on one line. The library's default strict handler would throw
  // on invalid UTF-8.
  return v.dump(-1, ' ', false, JSONSchema::Json::error_handler_t::replace);
}

}  // namespace vantorel::agent
