#include "platform/lm/chat_template/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantorel::lm::jinja {

const Value* Dict::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value* Dict::find(std::string_view key) {
  for (auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

void Dict::set(std::string key, Value value) {
  if (auto* v = find(key)) {
    *v = std::move(value);
    return;
  }
  entries.emplace_back(std::move(key), std::move(value));
}

Value Arguments::get(std::size_t index, std::string_view name, Value fallback) const {
  for (const auto& [k, v] : named) {
    if (k == name) return v;
  }
  if (index < positional.size()) return positional[index];
  return fallback;
}

Value Value::fromJson(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::null:
      return Value(nullptr);
    case nlohmann::ordered_json::value_t::boolean:
      return Value(j.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
      return Value(static_cast<std::int64_t>(j.get<std::uint64_t>()));
    case nlohmann::ordered_json::value_t::number_float:
      return Value(j.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return Value(j.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      List l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(fromJson(e));
      return Value(std::move(l));
    }
    case nlohmann::ordered_json::value_t::object: {
      Dict d;
      d.entries.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) d.entries.emplace_back(it.key(), fromJson(it.value()));
      return Value(std::move(d));
    }
    default:
      return Value(nullptr);
  }
}

double Value::asNumber() const {
  if (isInt()) return static_cast<double>(asInt());
  if (isBool()) return asBool() ? 1.0 : 0.0;
  return std::get<double>(v_);
}

bool Value::truthy() const {
  return std::visit(
      [](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Undefined> || std::is_same_v<T, std::nullptr_t>) return false;
        else if constexpr (std::is_same_v<T, bool>) return x;
        else if constexpr (std::is_same_v<T, std::int64_t>) return x != 0;
        else if constexpr (std::is_same_v<T, double>) return x != 0.0;
        else if constexpr (std::is_same_v<T, std::string>) return !x.empty();
        else if constexpr (std::is_same_v<T, ListPtr>) return !x->empty();
        else if constexpr (std::is_same_v<T, DictPtr>) return !x->entries.empty();
        else return true;
      },
      v_);
}

std::string formatFloat(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  // sci is "[-]d[.ddd]e[+-]XX"
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  const int exponent = std::stoi(sci.substr(e + 1));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  if (exponent >= -4 && exponent < 16) {
    std::string out;
    if (exponent < 0) {
      out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exponent + 1) {
      out = digits + std::string(static_cast<std::size_t>(exponent + 1) - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
            digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return sign + out;
  }
  std::string mantissa = digits.substr(0, 1);
  if (digits.size() > 1) mantissa += "." + digits.substr(1);
  char exp[16];
  std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return sign + mantissa + exp;
}

namespace {

std::string pyRepr(const std::string& s) {
  const bool hasSingle = s.find('\'') != std::string::npos;
  const bool hasDouble = s.find('"') != std::string::npos;
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

void jsonString(const std::string& s, std::string& out) {
  out += '"';
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void toJsonImpl(const Value& v, int indent, int depth, std::string& out) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * d), ' ');
  };
  if (v.isUndefined() || v.isNone()) {
    out += "null";
  } else if (v.isBool()) {
    out += v.asBool() ? "true" : "false";
  } else if (v.isInt()) {
    out += std::to_string(v.asInt());
  } else if (v.isFloat()) {
    const double d = v.asNumber();
    if (std::isnan(d)) out += "NaN";
    else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
    else out += formatFloat(d);
  } else if (v.isString()) {
    jsonString(v.asString(), out);
  } else if (v.isList()) {
    const auto& l = v.asList();
    if (l.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (i > 0) out += indent >= 0 ? "," : ", ";
      if (indent >= 0) newline(depth + 1);
      toJsonImpl(l[i], indent, depth + 1, out);
    }
    if (indent >= 0) newline(depth);
    out += ']';
  } else if (v.isDict() || v.isNamespace()) {
    const auto& d = v.isDict() ? v.asDict() : v.asNamespace().attributes;
    if (d.entries.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
      if (i > 0) out += indent >= 0 ? "," : ", ";
      if (indent >= 0) newline(depth + 1);
      jsonString(d.entries[i].first, out);
      out += ": ";
      toJsonImpl(d.entries[i].second, indent, depth + 1, out);
    }
    if (indent >= 0) newline(depth);
    out += '}';
  } else {
    out += "null";
  }
}

}  // namespace

std::string Value::str() const {
  if (isUndefined()) return "";
  if (isString()) return asString();
  return repr();
}

std::string Value::repr() const {
  if (isUndefined()) return "";
  if (isNone()) return "None";
  if (isBool()) return asBool() ? "True" : "False";
  if (isInt()) return std::to_string(asInt());
  if (isFloat()) return formatFloat(asNumber());
  if (isString()) return pyRepr(asString());
  if (isList()) {
    std::string out = tuple_ ? "(" : "[";
    const auto& l = asList();
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (i > 0) out += ", ";
      out += l[i].repr();
    }
    if (tuple_ && l.size() == 1) out += ",";
    return out + (tuple_ ? ")" : "]");
  }
  if (isDict()) {
    std::string out = "{";
    const auto& d = asDict();
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
      if (i > 0) out += ", ";
      out += pyRepr(d.entries[i].first) + ": " + d.entries[i].second.repr();
    }
    return out + "}";
  }
  if (isNamespace()) return "<Namespace>";
  return "<function>";
}

std::string Value::toJson(int indent) const {
  std::string out;
  toJsonImpl(*this, indent, 0, out);
  return out;
}

std::string Value::typeName() const {
  if (isUndefined()) return "undefined";
  if (isNone()) return "NoneType";
  if (isBool()) return "bool";
  if (isInt()) return "int";
  if (isFloat()) return "float";
  if (isString()) return "str";
  if (isList()) return "list";
  if (isDict()) return "dict";
  if (isNamespace()) return "Namespace";
  return "function";
}

bool operator==(const Value& a, const Value& b) {
  if ((a.isNumber() || a.isBool()) && (b.isNumber() || b.isBool())) {
    if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
    return a.asNumber() == b.asNumber();
  }
  if (a.isUndefined() && b.isUndefined()) return true;
  if (a.isNone() && b.isNone()) return true;
  if (a.isString() && b.isString()) return a.asString() == b.asString();
  if (a.isList() && b.isList()) {
    const auto& x = a.asList();
    const auto& y = b.asList();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!(x[i] == y[i])) return false;
    }
    return true;
  }
  if (a.isDict() && b.isDict()) {
    const auto& x = a.asDict();
    const auto& y = b.asDict();
    if (x.entries.size() != y.entries.size()) return false;
    for (const auto& [k, v] : x.entries) {
      const Value* w = y.find(k);
      if (!w || !(v == *w)) return false;
    }
    return true;
  }
  if (a.isNamespace() && b.isNamespace()) return &a.asNamespace() == &b.asNamespace();
  return false;
}

}  // namespace vantorel::lm::jinja
