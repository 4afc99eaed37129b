#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/json_schema.h"

namespace vantorel::cloud {

// A free-form JSON value of the agent wire format: tool-call arguments and parameter schemas.
// Integers and doubles stay apart (int 1 and double 1.0 differ); objects keep sorted keys.
class JSONValue {
 public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  using Case = std::variant<bool, std::int64_t, double, std::string, Array, Object, Null>;

  JSONValue() : value_(Null{}) {}
  JSONValue(Case value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  const Case& value() const { return value_; }
  friend bool operator==(const JSONValue&, const JSONValue&) = default;

  // A JSON integer that fits 64 bits is an int; one beyond that, or any number with a fraction
  // or exponent, a double. None for text that is not one JSON value.
  static std::optional<JSONValue> fromJsonText(std::string_view text);
  static JSONValue fromJson(const nlohmann::json& value);
  // The parameter schema as the server reads it: its JSON text with keys sorted and every
  // "__<digits>__" run removed, read back; the empty object when that fails.
  static JSONValue fromSchema(const JSONSchema& schema);

  nlohmann::json toJson() const;
  // Sorted keys, "/" unescaped, no white space, invalid UTF-8 as U+FFFD; "{}" for a value with
  // no JSON form (a non-finite double).
  std::string compactJSONText() const;

 private:
  Case value_;
};

}  // namespace vantorel::cloud
