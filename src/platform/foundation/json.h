#pragma once

// Reading and writing of the system's JSON records over nlohmann::json.
//
// Two reader kinds:
//  - strict: `required` and `optional`. A missing required key, a value of the wrong JSON type,
//    an integer that does not fit, or a value its reader rejects throws JsonError, which names
//    the key path ("scenes[2].start") and so fails the whole record. A missing key or null
//    reads as absent for `optional`. Keys the record does not know are ignored.
//  - forgiving: `orDefault` gives the caller's default for a missing, null or unreadable value.
//
// A record type is short to write:
//
//   static Scene fromJson(const json::Value& v) {
//     return Scene{json::required<double>(v, "start"), json::required<double>(v, "end"),
//                  json::optional<std::string>(v, "title")};
//   }
//   json::Value toJson() const {
//     json::Value v = json::Value::object();
//     json::put(v, "start", start);
//     json::put(v, "end", end);
//     json::put(v, "title", title);  // an absent optional is left out, never null
//     return v;
//   }
//
// Types with `static T fromJson(const Value&)` and `Value toJson() const` nest by themselves
// (also in std::vector and std::map). For other forms pass a reader, a callable taking the
// value: `json::required(v, "lastIndexed", json::readIso8601Date)`,
// `json::optional(v, "category", json::rawValue(Category::fromRaw))`.
//
// Numbers: an integer field takes a JSON integer in the field's range, or a JSON number with a
// fraction part of zero in range (3.0 reads as 3, since other writers emit whole doubles that
// way); 3.5, an integer beyond the range (also for 64 bits) or a negative value for an unsigned
// field fail. A floating-point field takes any JSON number; a float field fails for a finite value
// beyond the float range. Booleans are never numbers and numbers never Booleans. Writing a
// non-finite double or float throws (JSON has no form for it); a float is written with its own
// shortest digits (0.1f as 0.1).

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/dates.h"
#include "platform/foundation/uuid.h"

namespace vantorel::json {

using Value = nlohmann::json;

class JsonError : public std::runtime_error {
 public:
  enum class Code {
    syntax,        // the text is not JSON
    notAnObject,   // a record's value is not a JSON object
    missingKey,    // a required key is missing
    nullValue,     // a required key holds null
    wrongType,     // the value has another JSON type (or a fraction where an integer belongs)
    outOfRange,    // a number that does not fit the field
    invalidValue,  // the reader rejected the value (an unknown raw value, a bad date text, ...)
  };

  // One step of the path: a key of an object, or a position in an array.
  struct PathComponent {
    std::string key;                   // empty for a position
    std::optional<std::size_t> index;  // set for a position
    friend bool operator==(const PathComponent&, const PathComponent&) = default;
  };

  // `path` is the error's own position (usually a single key, or empty).
  JsonError(Code code, std::string path, std::string detail);

  Code code() const { return code_; }
  // Where in the record: "lastIndexed", "metadata.resolution[1]"; empty for the value itself.
  const std::string& path() const { return path_; }
  const std::string& detail() const { return detail_; }
  // The path as its steps, outermost first; keys holding "." or "[" stay one step here.
  const std::vector<PathComponent>& components() const { return components_; }

  // The same error seen from the enclosing object (key) or array (index).
  JsonError inKey(std::string_view key) const;
  JsonError inIndex(std::size_t index) const;

 private:
  JsonError(Code code, std::string path, std::string detail, std::vector<PathComponent> components);

  Code code_;
  std::string path_;
  std::string detail_;
  std::vector<PathComponent> components_;
};

// The JSON type's name for messages: "object", "array", "string", "number", "boolean", "null".
const char* typeName(const Value& v);

// --- Whole texts.

// Throws JsonError(syntax) for text that is not one JSON value.
Value parse(std::string_view text);
// The value, or none for text that is not JSON.
std::optional<Value> tryParse(std::string_view text);
// Compact text, keys in sorted order, UTF-8 as is ("/" is not escaped); invalid UTF-8 in a
// string becomes U+FFFD.
std::string dump(const Value& v);

// Throws JsonError(notAnObject) unless v is an object.
const Value& requireObject(const Value& v);

// Whether a JSON number read as `d` is a float field's value: finite doubles up to half a unit in
// the last place above the largest float still round to it (so FLT_MAX's shortest text, a little
// above it as a double, reads back); anything beyond is out of range.
inline bool roundsToFloat(double d) {
  constexpr double kLimit = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
  return !(std::fabs(d) >= kLimit);
}

// --- Codecs: how one C++ type reads from and writes to a JSON value. Specialize for more types.

template <typename T, typename = void>
struct Codec;

namespace detail {
[[noreturn]] void throwWrongType(const char* expected, const Value& found);
[[noreturn]] void throwOutOfRange(const Value& found);
std::int64_t readInt64(const Value& v);
std::uint64_t readUint64(const Value& v);
float readFloat(const Value& v);
double readDouble(const Value& v);
Value writeDouble(double d);
Value writeFloat(float f);
}  // namespace detail

template <>
struct Codec<bool> {
  static bool read(const Value& v) {
    if (!v.is_boolean()) detail::throwWrongType("a boolean", v);
    return v.get<bool>();
  }
  static Value write(bool b) { return b; }
};

template <>
struct Codec<std::string> {
  static std::string read(const Value& v) {
    if (!v.is_string()) detail::throwWrongType("a string", v);
    return v.get<std::string>();
  }
  static Value write(const std::string& s) { return s; }
};

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static T read(const Value& v) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t i = detail::readInt64(v);
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
        detail::throwOutOfRange(v);
      return static_cast<T>(i);
    } else {
      std::uint64_t u = detail::readUint64(v);
      if (u > std::numeric_limits<T>::max()) detail::throwOutOfRange(v);
      return static_cast<T>(u);
    }
  }
  static Value write(T i) { return i; }
};

template <>
struct Codec<double> {
  static double read(const Value& v) { return detail::readDouble(v); }
  static Value write(double d) { return detail::writeDouble(d); }
};

template <>
struct Codec<float> {
  static float read(const Value& v) { return detail::readFloat(v); }
  static Value write(float f) { return detail::writeFloat(f); }
};

// Strict canonical text in either letter case; written upper-case.
template <>
struct Codec<Uuid> {
  static Uuid read(const Value& v);
  static Value write(const Uuid& id) { return id.toString(); }
};

template <typename T>
struct Codec<std::vector<T>> {
  static std::vector<T> read(const Value& v) {
    if (!v.is_array()) detail::throwWrongType("an array", v);
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      try {
        out.push_back(Codec<T>::read(v[i]));
      } catch (const JsonError& e) {
        throw e.inIndex(i);
      }
    }
    return out;
  }
  static Value write(const std::vector<T>& items) {
    Value out = Value::array();
    for (const auto& item : items) out.push_back(Codec<T>::write(item));
    return out;
  }
};

// A set is a JSON array; it is written in the set's order, and duplicates read as one.
template <typename T>
struct Codec<std::set<T>> {
  static std::set<T> read(const Value& v) {
    std::vector<T> items = Codec<std::vector<T>>::read(v);
    return std::set<T>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  static Value write(const std::set<T>& items) {
    Value out = Value::array();
    for (const auto& item : items) out.push_back(Codec<T>::write(item));
    return out;
  }
};

template <typename T>
struct Codec<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Value& v) {
    if (!v.is_object()) detail::throwWrongType("an object", v);
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      try {
        out.emplace(it.key(), Codec<T>::read(it.value()));
      } catch (const JsonError& e) {
        throw e.inKey(it.key());
      }
    }
    return out;
  }
  static Value write(const std::map<std::string, T>& items) {
    Value out = Value::object();
    for (const auto& [key, item] : items) out[key] = Codec<T>::write(item);
    return out;
  }
};

// Record types with `static T fromJson(const Value&)` and `Value toJson() const`.
template <typename T>
concept Record = requires(const Value& v, const T& t) {
  { T::fromJson(v) } -> std::same_as<T>;
  { t.toJson() } -> std::convertible_to<Value>;
};

template <Record T>
struct Codec<T> {
  static T read(const Value& v) { return T::fromJson(v); }
  static Value write(const T& t) { return t.toJson(); }
};

// --- Readers (callables from a value to a C++ value) for forms that are not a type's own.

// The date forms of the system's coders (see platform/foundation/dates.h).
TimePoint readIso8601Date(const Value& v);       // "2024-05-01T12:00:00Z"
Value iso8601Date(TimePoint t);
TimePoint readReferenceDate(const Value& v);     // seconds since 2001-01-01 as a number
Value referenceDate(TimePoint t);

// An array whose items are read with `read`.
template <typename Reader>
auto arrayOf(Reader read) {
  return [read](const Value& v) {
    using T = std::decay_t<decltype(read(v))>;
    if (!v.is_array()) detail::throwWrongType("an array", v);
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      try {
        out.push_back(read(v[i]));
      } catch (const JsonError& e) {
        throw e.inIndex(i);
      }
    }
    return out;
  };
}

// A string turned into a value by `fromRaw` (text -> std::optional<T>, e.g. an enum's fromRaw);
// a text it does not know fails with invalidValue.
template <typename FromRaw>
auto rawValue(FromRaw fromRaw) {
  return [fromRaw](const Value& v) {
    auto parsed = fromRaw(Codec<std::string>::read(v));
    if (!parsed)
      throw JsonError(JsonError::Code::invalidValue, "",
                      "unknown value \"" + v.get<std::string>() + "\"");
    return *parsed;
  };
}

// --- Object fields.

namespace detail {
// The value at key, or nullptr when missing or null. Throws notAnObject when obj is no object.
const Value* find(const Value& obj, std::string_view key);
// Throws missingKey, or nullValue when obj holds key with null.
[[noreturn]] void throwAbsent(const Value& obj, std::string_view key);

template <typename T>
T readWith(const Value& v) {
  return Codec<T>::read(v);
}
}  // namespace detail

template <typename Reader>
auto required(const Value& obj, std::string_view key, Reader&& read) {
  const Value* v = detail::find(obj, key);
  if (!v) detail::throwAbsent(obj, key);
  try {
    return read(*v);
  } catch (const JsonError& e) {
    throw e.inKey(key);
  }
}

template <typename T>
T required(const Value& obj, std::string_view key) {
  return required(obj, key, detail::readWith<T>);
}

template <typename Reader>
auto optional(const Value& obj, std::string_view key, Reader&& read)
    -> std::optional<std::decay_t<decltype(read(obj))>> {
  const Value* v = detail::find(obj, key);
  if (!v) return std::nullopt;
  try {
    return read(*v);
  } catch (const JsonError& e) {
    throw e.inKey(key);
  }
}

template <typename T>
std::optional<T> optional(const Value& obj, std::string_view key) {
  return optional(obj, key, detail::readWith<T>);
}

// Forgiving: the value at key, or fallback when obj is no object, the key is missing or null,
// or the value cannot be read.
template <typename T, typename Reader>
T orDefault(const Value& obj, std::string_view key, T fallback, Reader&& read) {
  if (!obj.is_object()) return fallback;
  try {
    const Value* v = detail::find(obj, key);
    if (!v) return fallback;
    return read(*v);
  } catch (const JsonError&) {
    return fallback;
  }
}

template <typename T>
T orDefault(const Value& obj, std::string_view key, T fallback) {
  return orDefault(obj, key, std::move(fallback), detail::readWith<T>);
}

// Writes obj[key]; obj becomes an object if it was null.
template <typename T>
void put(Value& obj, std::string_view key, const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    obj[std::string(key)] = value;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> &&
                       !std::is_same_v<T, std::string>) {
    obj[std::string(key)] = std::string(std::string_view(value));
  } else {
    obj[std::string(key)] = Codec<T>::write(value);
  }
}

// An absent optional is left out (never written as null).
template <typename T>
void put(Value& obj, std::string_view key, const std::optional<T>& value) {
  if (value) put(obj, key, *value);
}

}  // namespace vantorel::json
