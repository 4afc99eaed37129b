#include "platform/foundation/json.h"

#include <charconv>
#include <cstdlib>

namespace vantorel::json {

namespace {

std::string message(JsonError::Code code, const std::string& path, const std::string& detail) {
  if (code == JsonError::Code::syntax) return "Invalid JSON: " + detail;
  return (path.empty() ? std::string("JSON value") : "JSON key \"" + path + "\"") + ": " + detail;
}

// Doubles that convert to an int64 / uint64 without overflow: [-2^63, 2^63) and [0, 2^64).
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

double wholeNumber(const Value& v) {
  double d = v.get<double>();
  if (!std::isfinite(d)) detail::throwOutOfRange(v);
  if (std::trunc(d) != d) detail::throwWrongType("an integer", v);
  return d;
}

}  // namespace

JsonError::JsonError(Code code, std::string path, std::string detail)
    : std::runtime_error(message(code, path, detail)),
      code_(code),
      path_(std::move(path)),
      detail_(std::move(detail)) {
  if (!path_.empty()) components_.push_back(PathComponent{path_, std::nullopt});
}

JsonError::JsonError(Code code, std::string path, std::string detail,
                     std::vector<PathComponent> components)
    : std::runtime_error(message(code, path, detail)),
      code_(code),
      path_(std::move(path)),
      detail_(std::move(detail)),
      components_(std::move(components)) {}

JsonError JsonError::inKey(std::string_view key) const {
  std::string path(key);
  if (!path_.empty()) path += (path_[0] == '[' ? "" : ".") + path_;
  std::vector<PathComponent> components{PathComponent{std::string(key), std::nullopt}};
  components.insert(components.end(), components_.begin(), components_.end());
  return JsonError(code_, std::move(path), detail_, std::move(components));
}

JsonError JsonError::inIndex(std::size_t index) const {
  std::string path = "[" + std::to_string(index) + "]";
  if (!path_.empty()) path += (path_[0] == '[' ? "" : ".") + path_;
  std::vector<PathComponent> components{PathComponent{std::string(), index}};
  components.insert(components.end(), components_.begin(), components_.end());
  return JsonError(code_, std::move(path), detail_, std::move(components));
}

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    case Value::value_t::null: return "null";
    default: return "binary";
  }
}

Value parse(std::string_view text) {
  // nlohmann's reader takes a NUL byte for the end of the text and would read the value before
  // it; JSON text never holds one (inside a string it is written \u0000).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    throw JsonError(JsonError::Code::syntax, "", "a NUL byte at offset " + std::to_string(nul));
  }
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const Value::exception& e) {
    // parse_error for bad syntax, out_of_range for a number literal beyond double (1e400).
    throw JsonError(JsonError::Code::syntax, "", e.what());
  }
}

std::optional<Value> tryParse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string dump(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

const Value& requireObject(const Value& v) {
  if (!v.is_object())
    throw JsonError(JsonError::Code::notAnObject, "",
                    std::string("expected an object, found ") + (v.is_null() ? "null" : typeName(v)));
  return v;
}

namespace detail {

void throwWrongType(const char* expected, const Value& found) {
  std::string detail = std::string("expected ") + expected + ", found ";
  if (found.is_number_float() && std::string_view(expected) == "an integer")
    detail += "the fractional number " + found.dump();
  else
    detail += typeName(found);
  throw JsonError(JsonError::Code::wrongType, "", detail);
}

void throwOutOfRange(const Value& found) {
  throw JsonError(JsonError::Code::outOfRange, "", "number " + found.dump() + " out of range");
}

std::int64_t readInt64(const Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throwOutOfRange(v);
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = wholeNumber(v);
    if (d < -kTwo63 || d >= kTwo63) throwOutOfRange(v);
    return static_cast<std::int64_t>(d);
  }
  throwWrongType("an integer", v);
}

std::uint64_t readUint64(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) throwOutOfRange(v);  // signed and so negative
  if (v.is_number_float()) {
    double d = wholeNumber(v);
    if (d < 0 || d >= kTwo64) throwOutOfRange(v);
    return static_cast<std::uint64_t>(d);
  }
  throwWrongType("an integer", v);
}

double readDouble(const Value& v) {
  if (!v.is_number()) throwWrongType("a number", v);
  return v.get<double>();
}

float readFloat(const Value& v) {
  double d = readDouble(v);
  if (std::isfinite(d) && !roundsToFloat(d)) throwOutOfRange(v);
  return static_cast<float>(d);
}

Value writeDouble(double d) {
  if (!std::isfinite(d))
    throw JsonError(JsonError::Code::invalidValue, "", "a non-finite number has no JSON form");
  return d;
}

Value writeFloat(float f) {
  if (!std::isfinite(f))
    throw JsonError(JsonError::Code::invalidValue, "", "a non-finite number has no JSON form");
  // The double nearest the float's own shortest digits, so that 0.1f is written as 0.1 and
  // reads back as the same float.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

const Value* find(const Value& obj, std::string_view key) {
  requireObject(obj);
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

void throwAbsent(const Value& obj, std::string_view key) {
  if (obj.is_object() && obj.contains(key)) {
    throw JsonError(JsonError::Code::nullValue, std::string(key), "required value is null");
  }
  throw JsonError(JsonError::Code::missingKey, std::string(key), "required key is missing");
}

}  // namespace detail

Uuid Codec<Uuid>::read(const Value& v) {
  auto id = Uuid::fromString(Codec<std::string>::read(v));
  if (!id) throw JsonError(JsonError::Code::invalidValue, "", "not a UUID: " + v.dump());
  return *id;
}

TimePoint readIso8601Date(const Value& v) {
  auto t = dates::parseIso8601(Codec<std::string>::read(v));
  if (!t) throw JsonError(JsonError::Code::invalidValue, "", "not an ISO 8601 date: " + v.dump());
  return *t;
}

Value iso8601Date(TimePoint t) { return dates::iso8601(t); }

TimePoint readReferenceDate(const Value& v) {
  double seconds = detail::readDouble(v);
  try {
    return dates::fromReferenceSeconds(seconds);
  } catch (const std::out_of_range&) {
    detail::throwOutOfRange(v);
  }
}

Value referenceDate(TimePoint t) { return dates::toReferenceSeconds(t); }

}  // namespace vantorel::json
