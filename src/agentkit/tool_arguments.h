#pragma once

// Typed tool arguments (and answer-tool payloads) declared once: a type lists its fields with
// `fields()`, and from that one list come its JSON Schema, its strict reader and its writer, so
// the schema the model sees and the decoder that checks its answer cannot drift apart.
//
//   struct AskParams {
//     std::string question;
//     std::optional<std::string> platform;
//     static auto fields() {
//       return std::make_tuple(field("question", &AskParams::question, "What to find out."),
//                              field("platform", &AskParams::platform, "Where to look."));
//     }
//   };
//
// A std::optional field is not required, is read as absent when missing or null, and is left
// out when written. Field types: std::string, bool, integers, double, std::vector of a field
// type, another such type, or an enumeration with a RawEnum table.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/json_schema.h"

namespace vantorel::agent {

// Why arguments did not decode, in the four cases the tool executor words. The coding path
// names keys by their text and array positions as "Index <n>".
class DecodingError : public std::runtime_error {
 public:
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  DecodingError(Kind kind, std::vector<std::string> codingPath, std::string debugDescription,
                std::string key = {});

  Kind kind() const { return kind_; }
  const std::vector<std::string>& codingPath() const { return codingPath_; }
  // The missing key (keyNotFound only); the coding path then leads to its object.
  const std::string& key() const { return key_; }
  const std::string& debugDescription() const { return debugDescription_; }

  // The reader's error in decoder terms.
  static DecodingError from(const json::JsonError& error);

 private:
  Kind kind_;
  std::vector<std::string> codingPath_;
  std::string debugDescription_;
  std::string key_;
};

// An enumeration read and written as its raw text: specialize with
// `static std::span<const std::pair<E, std::string_view>> table()`.
template <typename E>
struct RawEnum;

template <typename Owner, typename M>
struct Field {
  std::string_view name;
  M Owner::*member;
  std::string description;
  std::function<void(JSONSchema&)> refine;  // more keywords (limits, enum texts); may be empty
};

template <typename Owner, typename M>
Field<Owner, M> field(std::string_view name, M Owner::*member, std::string description,
                      std::function<void(JSONSchema&)> refine = {}) {
  return Field<Owner, M>{name, member, std::move(description), std::move(refine)};
}

template <typename T>
concept Arguments = requires { T::fields(); };

template <typename T, typename = void>
struct ArgumentCoding;

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};
}  // namespace detail

template <>
struct ArgumentCoding<std::string> {
  static JSONSchema schema() { return JSONSchema::string(); }
  static std::string read(const json::Value& v) { return json::Codec<std::string>::read(v); }
  static JSONSchema::Json write(const std::string& s) { return s; }
};

template <>
struct ArgumentCoding<bool> {
  static JSONSchema schema() { return JSONSchema::boolean(); }
  static bool read(const json::Value& v) { return json::Codec<bool>::read(v); }
  static JSONSchema::Json write(bool b) { return b; }
};

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct ArgumentCoding<T> {
  static JSONSchema schema() { return JSONSchema::integer(); }
  static T read(const json::Value& v) { return json::Codec<T>::read(v); }
  static JSONSchema::Json write(T i) { return i; }
};

template <>
struct ArgumentCoding<double> {
  static JSONSchema schema() { return JSONSchema::number(); }
  static double read(const json::Value& v) { return json::Codec<double>::read(v); }
  static JSONSchema::Json write(double d);
};

template <typename E>
  requires std::is_enum_v<E> && requires { RawEnum<E>::table(); }
struct ArgumentCoding<E> {
  static JSONSchema schema() {
    std::vector<std::string> texts;
    for (const auto& [value, text] : RawEnum<E>::table()) texts.emplace_back(text);
    return JSONSchema::stringEnum(std::move(texts));
  }
  static E read(const json::Value& v) {
    const std::string text = json::Codec<std::string>::read(v);
    for (const auto& [value, raw] : RawEnum<E>::table()) {
      if (raw == text) return value;
    }
    throw json::JsonError(json::JsonError::Code::invalidValue, "",
                          "Cannot initialize from invalid String value " + text);
  }
  static JSONSchema::Json write(E value) {
    for (const auto& [v, raw] : RawEnum<E>::table()) {
      if (v == value) return std::string(raw);
    }
    return std::string();
  }
};

template <typename T>
struct ArgumentCoding<std::vector<T>> {
  static JSONSchema schema() { return JSONSchema::array(ArgumentCoding<T>::schema()); }
  static std::vector<T> read(const json::Value& v) {
    if (!v.is_array()) json::detail::throwWrongType("an array", v);
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i].is_null()) {
        throw json::JsonError(json::JsonError::Code::nullValue, "", "required value is null").inIndex(i);
      }
      try {
        out.push_back(ArgumentCoding<T>::read(v[i]));
      } catch (const json::JsonError& e) {
        throw e.inIndex(i);
      }
    }
    return out;
  }
  static JSONSchema::Json write(const std::vector<T>& items) {
    JSONSchema::Json out = JSONSchema::Json::array();
    for (const auto& item : items) out.push_back(ArgumentCoding<T>::write(item));
    return out;
  }
};

template <Arguments T>
struct ArgumentCoding<T> {
  static JSONSchema schema() {
    JSONSchema s = JSONSchema::object({});
    std::apply([&](const auto&... f) { (addProperty(s, f), ...); }, T::fields());
    return s;
  }

  static T read(const json::Value& v) {
    json::requireObject(v);
    T out{};
    std::apply([&](const auto&... f) { (readField(v, out, f), ...); }, T::fields());
    return out;
  }

  static JSONSchema::Json write(const T& value) {
    JSONSchema::Json out = JSONSchema::Json::object();
    std::apply([&](const auto&... f) { (writeField(out, value, f), ...); }, T::fields());
    return out;
  }

 private:
  template <typename M>
  static void addProperty(JSONSchema& s, const Field<T, M>& f) {
    JSONSchema property;
    if constexpr (detail::IsOptional<M>::value) {
      property = ArgumentCoding<typename detail::IsOptional<M>::Inner>::schema();
    } else {
      property = ArgumentCoding<M>::schema();
      s.required.emplace_back(f.name);
    }
    property.description = f.description;
    if (f.refine) f.refine(property);
    s.properties.emplace_back(std::string(f.name), std::move(property));
  }

  template <typename M>
  static void readField(const json::Value& v, T& out, const Field<T, M>& f) {
    if constexpr (detail::IsOptional<M>::value) {
      out.*(f.member) = json::optional(v, f.name, ArgumentCoding<typename detail::IsOptional<M>::Inner>::read);
    } else {
      out.*(f.member) = json::required(v, f.name, ArgumentCoding<M>::read);
    }
  }

  template <typename M>
  static void writeField(JSONSchema::Json& out, const T& value, const Field<T, M>& f) {
    const M& m = value.*(f.member);
    if constexpr (detail::IsOptional<M>::value) {
      if (m) out[std::string(f.name)] = ArgumentCoding<typename detail::IsOptional<M>::Inner>::write(*m);
    } else {
      out[std::string(f.name)] = ArgumentCoding<M>::write(m);
    }
  }
};

// Reads arguments from the JSON text the model wrote; throws DecodingError.
template <Arguments T>
T decodeArguments(std::string_view text) {
  try {
    return ArgumentCoding<T>::read(json::parse(text));
  } catch (const json::JsonError& e) {
    throw DecodingError::from(e);
  }
}

// Compact JSON text with the members in field order; invalid UTF-8 becomes U+FFFD.
std::string orderedJsonText(const JSONSchema::Json& v);

}  // namespace vantorel::agent
