#pragma once

// The stored JSON form shared by the runtime's records: an enumeration with fields is an object
// with one member named after its case, holding an object of the case's fields ("_0" for an
// unlabelled value, {} for none). Readers throw json::JsonError.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/json.h"

namespace vantorel::agent::coding {

inline constexpr std::string_view kInvalidKeyCount = "Invalid number of keys found, expected one.";

struct Case {
  std::size_t index = 0;          // position of the case name in `names`
  const json::Value* fields = nullptr;  // the case's object (checked to be one)
};

// Finds the one member of `v` that names a case; members naming no case are ignored. None or
// several give a wrongType error described by kInvalidKeyCount; a case value that is no object
// (null included) fails too.
Case readCase(const json::Value& v, std::span<const std::string_view> names);

// {"<name>": fields}
json::Value writeCase(std::string_view name, json::Value fields = json::Value::object());

// {"<name>": {"_0": value}}
json::Value writeUnlabelled(std::string_view name, json::Value value);
// The "_0" member of a case's object.
template <typename T>
T readUnlabelled(const json::Value& fields) {
  return json::required<T>(fields, "_0");
}

// Bytes as standard base64 with padding; reading is strict and fails with invalidValue.
json::Value base64Bytes(std::string_view bytes);
std::string readBase64Bytes(const json::Value& v);

// Raw texts of a field-less enumeration, as a table of (value, text) pairs.
template <typename E>
using RawTable = std::span<const std::pair<E, std::string_view>>;

template <typename E>
std::string_view rawOf(RawTable<E> table, E value) {
  for (const auto& [v, t] : table) {
    if (v == value) return t;
  }
  return {};
}

template <typename E>
std::optional<E> fromRawOf(RawTable<E> table, std::string_view raw) {
  for (const auto& [v, t] : table) {
    if (t == raw) return v;
  }
  return std::nullopt;
}

}  // namespace vantorel::agent::coding
