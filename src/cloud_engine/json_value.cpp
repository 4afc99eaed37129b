/*
 * Converts between JSON text, the nlohmann tree and JSONValue, with fromJson() and toJson() as
 * mirrored recursive walks. Schemas take a detour through sorted text, so that numbered markers
 * can be cut out by a plain scan before the text is read back. A failed parse gives an empty
 * optional or an empty object, while toJson() throws on a non-finite double and compactJSONText()
 * turns that into "{}".
 */
#include "cloud_engine/json_value.h"

#include <cmath>
#include <limits>

#include "platform/foundation/json.h"

namespace vantorel::cloud {

namespace {

// Removes every "__", one or more ASCII digits, "__".
std::string withoutNumberedMarkers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // compare() stops at the end of the text, so a lone last character simply fails to match.
    if (text.compare(i, 2, "__") == 0) {
      std::size_t j = i + 2;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      // At least one digit is required, so "____" stays, while "a__12__b" becomes "ab". The scan
      // resumes after the closing pair, which cannot open another marker: "__1__2__" leaves "2__".
      if (j > i + 2 && text.compare(j, 2, "__") == 0) {
        i = j + 2;
        continue;
      }
    }
    // Moves on by a single character, so a marker that starts one underscore later is still found:
    // "___1__" leaves "_".
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

JSONValue JSONValue::fromJson(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return JSONValue(Null{});
    case T::boolean: return JSONValue(v.get<bool>());
    case T::number_integer: return JSONValue(v.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so a plain 5 arrives here and becomes
    // an int. 9223372036854775807 is the last value that does; from 9223372036854775808 on the
    // result is a double, which may round the low digits.
    case T::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return JSONValue(static_cast<std::int64_t>(u));
      return JSONValue(static_cast<double>(u));
    }
    case T::number_float: return JSONValue(v.get<double>());
    case T::string: return JSONValue(v.get<std::string>());
    case T::array: {
      Array items;
      items.reserve(v.size());
      for (const auto& item : v) items.push_back(fromJson(item));
      return JSONValue(std::move(items));
    }
    case T::object: {
      Object members;
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace(it.key(), fromJson(it.value()));
      return JSONValue(std::move(members));
    }
    default: return JSONValue(Null{});  // binary and discarded values do not come from text
  }
}

std::optional<JSONValue> JSONValue::fromJsonText(std::string_view text) {
  const auto parsed = json::tryParse(text);
  if (!parsed) return std::nullopt;
  return fromJson(*parsed);
}

JSONValue JSONValue::fromSchema(const JSONSchema& schema) {
  std::string text;
  try {
    // ordered_json keeps insertion order; the sorted form is a plain json. Invalid UTF-8 in a
    // schema text becomes U+FFFD on the way.
    const std::string inOrder =
        schema.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text = json::dump(nlohmann::json::parse(inOrder));
  } catch (const std::exception&) {
    return JSONValue(Object{});
  }
  // The cut runs over the whole text, so markers in keys and in string values both go. Keys that
  // are out of order afterwards are sorted again by the Object map.
  auto value = fromJsonText(withoutNumberedMarkers(text));
  return value ? std::move(*value) : JSONValue(Object{});
}

nlohmann::json JSONValue::toJson() const {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Null>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, Array>) {
          // Started explicitly as an array, since a default json is null and an empty Array would
          // come out as null. The object case below does the same.
          nlohmann::json out = nlohmann::json::array();
          for (const auto& item : v) out.push_back(item.toJson());
          return out;
        } else if constexpr (std::is_same_v<V, Object>) {
          nlohmann::json out = nlohmann::json::object();
          for (const auto& [key, item] : v) out[key] = item.toJson();
          return out;
        } else if constexpr (std::is_same_v<V, double>) {
          // The library would write such a number as null without complaint. The throw comes from
          // any depth, so one bad number fails the whole value.
          if (!std::isfinite(v))
            throw json::JsonError(json::JsonError::Code::invalidValue, "", "a non-finite number");
          return v;
        } else {
          return v;
        }
      },
      value_);
}

std::string JSONValue::compactJSONText() const {
  try {
    return json::dump(toJson());
  } catch (const json::JsonError&) {
    return "{}";
  }
}

}  // namespace vantorel::cloud
