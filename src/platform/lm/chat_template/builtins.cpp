#include "platform/lm/chat_template/builtins.h"

#include "platform/lm/chat_template/chat_template.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace vantorel::lm::jinja {

void raise(int line, const std::string& message) {
  throw ChatTemplateError("Chat template line " + std::to_string(line) + ": " + message);
}

namespace {

// --- Text helpers (Python's str semantics: indexes and lengths count code points)

std::vector<std::string_view> codePoints(std::string_view s) {
  std::vector<std::string_view> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

char32_t decode(std::string_view cp) {
  const auto b0 = static_cast<unsigned char>(cp[0]);
  if (cp.size() == 1) return b0;
  char32_t v = cp.size() == 2 ? (b0 & 0x1Fu) : cp.size() == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (std::size_t k = 1; k < cp.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(cp[k]) & 0x3Fu);
  return v;
}

bool isPySpace(std::string_view cp) {
  const char32_t c = decode(cp);
  if (c < 0x80) return (c >= 9 && c <= 13) || (c >= 0x1C && c <= 0x20);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

enum class Side { Both, Left, Right };

std::string strip(const std::string& s, const Value& chars, Side side) {
  const auto cps = codePoints(s);
  std::set<std::string_view> set;
  const bool whitespace = chars.isUndefined() || chars.isNone();
  std::string charText;
  if (!whitespace) {
    charText = chars.str();
    for (const auto cp : codePoints(charText)) set.insert(cp);
  }
  auto strippable = [&](std::string_view cp) { return whitespace ? isPySpace(cp) : set.contains(cp); };
  std::size_t b = 0, e = cps.size();
  if (side != Side::Right) {
    while (b < e && strippable(cps[b])) ++b;
  }
  if (side != Side::Left) {
    while (e > b && strippable(cps[e - 1])) --e;
  }
  if (b == e) return {};
  const auto begin = static_cast<std::size_t>(cps[b].data() - s.data());
  const auto end = static_cast<std::size_t>(cps[e - 1].data() + cps[e - 1].size() - s.data());
  return s.substr(begin, end - begin);
}

std::string caseMap(const std::string& s, bool upper) {
  auto u = icu::UnicodeString::fromUTF8(s);
  if (upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string capitalize(const std::string& s) {
  const auto cps = codePoints(s);
  if (cps.empty()) return s;
  return caseMap(std::string(cps[0]), true) + caseMap(s.substr(cps[0].size()), false);
}

std::string title(const std::string& s) {
  std::string out;
  bool previousCased = false;
  for (const auto cp : codePoints(s)) {
    const auto c = static_cast<UChar32>(decode(cp));
    const bool cased = u_isalpha(c);
    out += cased && !previousCased ? caseMap(std::string(cp), true) : caseMap(std::string(cp), false);
    previousCased = cased;
  }
  return out;
}

std::string replace(const std::string& s, const std::string& from, const std::string& to, std::int64_t count) {
  if (from.empty()) return s;
  std::string out;
  std::size_t pos = 0;
  std::int64_t done = 0;
  for (std::size_t at = s.find(from); at != std::string::npos && (count < 0 || done < count); at = s.find(from, pos)) {
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
    ++done;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

Value split(const std::string& s, const Value& sep, std::int64_t maxSplit) {
  List parts;
  if (sep.isUndefined() || sep.isNone()) {
    const auto cps = codePoints(s);
    std::size_t i = 0;
    while (i < cps.size()) {
      while (i < cps.size() && isPySpace(cps[i])) ++i;
      if (i >= cps.size()) break;
      if (maxSplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxSplit) {
        std::size_t e = cps.size();
        while (e > i && isPySpace(cps[e - 1])) --e;
        const auto b = static_cast<std::size_t>(cps[i].data() - s.data());
        parts.emplace_back(s.substr(b, static_cast<std::size_t>(cps[e - 1].data() + cps[e - 1].size() - s.data()) - b));
        break;
      }
      std::size_t j = i;
      while (j < cps.size() && !isPySpace(cps[j])) ++j;
      const auto b = static_cast<std::size_t>(cps[i].data() - s.data());
      const auto e = static_cast<std::size_t>(cps[j - 1].data() + cps[j - 1].size() - s.data());
      parts.emplace_back(s.substr(b, e - b));
      i = j;
    }
    return Value(std::move(parts));
  }
  const std::string d = sep.str();
  if (d.empty()) throw ChatTemplateError("Chat template: split() got an empty separator.");
  std::size_t pos = 0;
  for (std::size_t at = s.find(d); at != std::string::npos; at = s.find(d, pos)) {
    if (maxSplit >= 0 && static_cast<std::int64_t>(parts.size()) >= maxSplit) break;
    parts.emplace_back(s.substr(pos, at - pos));
    pos = at + d.size();
  }
  parts.emplace_back(s.substr(pos));
  return Value(std::move(parts));
}

bool affixMatches(const std::string& s, const Value& affix, bool prefix, int line) {
  auto one = [&](const Value& a) {
    if (!a.isString()) raise(line, std::string(prefix ? "startswith" : "endswith") + "() needs a string.");
    return prefix ? s.starts_with(a.asString()) : s.ends_with(a.asString());
  };
  if (affix.isList()) {
    return std::any_of(affix.asList().begin(), affix.asList().end(), one);
  }
  return one(affix);
}

Value boundFunction(Function f) { return Value(std::move(f)); }

Value stringMethod(const std::string& s, const std::string& name, int line) {
  if (name == "startswith" || name == "endswith") {
    const bool prefix = name == "startswith";
    return boundFunction([s, prefix, line](Arguments& a) { return Value(affixMatches(s, a.get(0, "prefix"), prefix, line)); });
  }
  if (name == "strip" || name == "lstrip" || name == "rstrip") {
    const Side side = name == "strip" ? Side::Both : name == "lstrip" ? Side::Left : Side::Right;
    return boundFunction([s, side](Arguments& a) { return Value(strip(s, a.get(0, "chars"), side)); });
  }
  if (name == "split") {
    return boundFunction([s](Arguments& a) {
      const Value n = a.get(1, "maxsplit", Value(-1));
      return split(s, a.get(0, "sep"), n.isInt() ? n.asInt() : -1);
    });
  }
  if (name == "replace") {
    return boundFunction([s](Arguments& a) {
      const Value n = a.get(2, "count", Value(-1));
      return Value(replace(s, a.get(0, "old").str(), a.get(1, "new").str(), n.isInt() ? n.asInt() : -1));
    });
  }
  if (name == "upper" || name == "lower") {
    const bool upper = name == "upper";
    return boundFunction([s, upper](Arguments&) { return Value(caseMap(s, upper)); });
  }
  if (name == "title") return boundFunction([s](Arguments&) { return Value(title(s)); });
  if (name == "capitalize") return boundFunction([s](Arguments&) { return Value(capitalize(s)); });
  if (name == "find") {
    return boundFunction([s](Arguments& a) {
      const auto at = s.find(a.get(0, "sub").str());
      if (at == std::string::npos) return Value(-1);
      return Value(static_cast<std::int64_t>(codePoints(std::string_view(s).substr(0, at)).size()));
    });
  }
  if (name == "count") {
    return boundFunction([s](Arguments& a) {
      const std::string sub = a.get(0, "sub").str();
      if (sub.empty()) return Value(static_cast<std::int64_t>(codePoints(s).size() + 1));
      std::int64_t n = 0;
      for (std::size_t at = s.find(sub); at != std::string::npos; at = s.find(sub, at + sub.size())) ++n;
      return Value(n);
    });
  }
  if (name == "join") {
    return boundFunction([s, line](Arguments& a) {
      std::string out;
      bool first = true;
      for (const auto& v : iterate(a.get(0, "iterable"), line)) {
        if (!first) out += s;
        out += v.str();
        first = false;
      }
      return Value(std::move(out));
    });
  }
  if (name == "isdigit" || name == "isspace" || name == "isalpha" || name == "isalnum" || name == "islower" ||
      name == "isupper") {
    return boundFunction([s, name](Arguments&) {
      const auto cps = codePoints(s);
      if (cps.empty()) return Value(false);
      if (name == "islower" || name == "isupper") {
        bool cased = false;
        for (const auto cp : cps) {
          const auto c = static_cast<UChar32>(decode(cp));
          if (u_isUUppercase(c) || u_isULowercase(c)) {
            cased = true;
            if (name == "islower" ? u_isUUppercase(c) : u_isULowercase(c)) return Value(false);
          }
        }
        return Value(cased);
      }
      for (const auto cp : cps) {
        const auto c = static_cast<UChar32>(decode(cp));
        const bool ok = name == "isdigit" ? u_isdigit(c) : name == "isspace" ? isPySpace(cp)
                        : name == "isalpha" ? u_isalpha(c) : u_isalnum(c);
        if (!ok) return Value(false);
      }
      return Value(true);
    });
  }
  return Value::undefined(name);
}

List itemsOf(const Dict& d) {
  List out;
  for (const auto& [k, v] : d.entries) out.push_back(Value::tuple(List{Value(k), v}));
  return out;
}

Value dictMethod(const Value& object, const std::string& name) {
  const Dict& d = object.asDict();
  if (name == "items") return boundFunction([object](Arguments&) { return Value(itemsOf(object.asDict())); });
  if (name == "keys") {
    return boundFunction([object](Arguments&) {
      List out;
      for (const auto& e : object.asDict().entries) out.push_back(Value(e.first));
      return Value(std::move(out));
    });
  }
  if (name == "values") {
    return boundFunction([object](Arguments&) {
      List out;
      for (const auto& e : object.asDict().entries) out.push_back(e.second);
      return Value(std::move(out));
    });
  }
  if (name == "get") {
    return boundFunction([object](Arguments& a) {
      const Value key = a.get(0, "key");
      if (key.isString()) {
        if (const Value* v = object.asDict().find(key.asString())) return *v;
      }
      return a.get(1, "default", Value(nullptr));
    });
  }
  (void)d;
  return Value();
}

bool isDictMethod(const std::string& name) {
  return name == "items" || name == "keys" || name == "values" || name == "get";
}

std::int64_t toIndex(const Value& v, int line) {
  if (v.isInt()) return v.asInt();
  if (v.isBool()) return v.asBool() ? 1 : 0;
  raise(line, "indexes must be integers, not " + v.typeName() + ".");
}

Value attributePath(const Value& v, const std::string& attribute, int line);

Value sortValues(List items, bool reverse, bool caseSensitive, const std::string& attribute, int line) {
  auto key = [&](const Value& v) {
    Value k = v;
    if (!attribute.empty()) k = attributePath(k, attribute, line);
    if (!caseSensitive && k.isString()) return Value(caseMap(k.asString(), false));
    return k;
  };
  std::stable_sort(items.begin(), items.end(),
                   [&](const Value& a, const Value& b) { return lessThan(key(a), key(b), line); });
  if (reverse) std::reverse(items.begin(), items.end());
  return Value(std::move(items));
}

std::string indent(const std::string& s, const Value& width, bool first, bool blank) {
  const std::string pad = width.isString() ? width.asString() : std::string(static_cast<std::size_t>(width.isInt() ? width.asInt() : 4), ' ');
  std::string out;
  std::size_t start = 0;
  bool firstLine = true;
  while (start <= s.size()) {
    std::size_t nl = s.find('\n', start);
    const std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if ((firstLine && first) || (!firstLine && (blank || !line.empty()))) out += pad;
    out += line;
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
    firstLine = false;
  }
  return out;
}

using FilterFn = Value (*)(const Value&, Arguments&, int);
using TestFn = bool (*)(const Value&, Arguments&, int);

Value attributePath(const Value& v, const std::string& attribute, int line) {
  Value k = v;
  const Value parts = split(attribute, Value("."), -1);
  for (const auto& part : parts.asList()) {
    const std::string& p = part.asString();
    const bool digits = !p.empty() && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
    k = digits ? getItem(k, Value(static_cast<std::int64_t>(std::stoll(p))), line) : getItem(k, part, line);
  }
  return k;
}

// select/reject/selectattr/rejectattr share this: keep items whose test result equals `keep`.
Value selectItems(const Value& subject, Arguments& a, int line, bool keep, bool byAttribute) {
  List out;
  std::size_t next = 0;
  std::string attribute;
  if (byAttribute) attribute = a.get(next++, "attribute").str();
  const Value testName = next < a.positional.size() ? a.positional[next] : Value();
  Arguments testArgs;
  for (std::size_t i = next + 1; i < a.positional.size(); ++i) testArgs.positional.push_back(a.positional[i]);
  for (const auto& item : iterate(subject, line)) {
    const Value v = byAttribute ? attributePath(item, attribute, line) : item;
    bool ok;
    if (testName.isUndefined()) ok = v.truthy();
    else ok = applyTest(testName.str(), v, testArgs, line);
    if (ok == keep) out.push_back(item);
  }
  return Value(std::move(out));
}

const std::map<std::string, FilterFn>& filters() {
  static const std::map<std::string, FilterFn> table = {
      {"abs", [](const Value& v, Arguments&, int line) -> Value {
         if (v.isInt()) return Value(v.asInt() < 0 ? -v.asInt() : v.asInt());
         if (v.isFloat()) return Value(std::fabs(v.asNumber()));
         raise(line, "abs needs a number.");
       }},
      {"capitalize", [](const Value& v, Arguments&, int) { return Value(capitalize(v.str())); }},
      {"count", [](const Value& v, Arguments&, int line) { return Value(length(v, line)); }},
      {"default", [](const Value& v, Arguments& a, int) {
         const bool boolean = a.get(1, "boolean", Value(false)).truthy();
         if (v.isUndefined() || (boolean && !v.truthy())) return a.get(0, "default_value", Value(""));
         return v;
       }},
      {"dictsort", [](const Value& v, Arguments& a, int line) -> Value {
         if (!v.isDict()) raise(line, "dictsort needs a mapping.");
         const bool byValue = a.get(1, "by", Value("key")).str() == "value";
         List items = itemsOf(v.asDict());
         const bool caseSensitive = a.get(0, "case_sensitive", Value(false)).truthy();
         const bool reverse = a.get(2, "reverse", Value(false)).truthy();
         return sortValues(std::move(items), reverse, caseSensitive, byValue ? "1" : "0", line);
       }},
      {"first", [](const Value& v, Arguments&, int line) {
         const List items = iterate(v, line);
         return items.empty() ? Value::undefined("first") : items.front();
       }},
      {"float", [](const Value& v, Arguments& a, int) {
         if (v.isNumber() || v.isBool()) return Value(v.asNumber());
         try {
           return Value(std::stod(v.str()));
         } catch (...) {
           return a.get(0, "default", Value(0.0));
         }
       }},
      {"indent", [](const Value& v, Arguments& a, int) {
         return Value(indent(v.str(), a.get(0, "width", Value(4)), a.get(1, "first", Value(false)).truthy(),
                             a.get(2, "blank", Value(false)).truthy()));
       }},
      {"int", [](const Value& v, Arguments& a, int) {
         if (v.isInt()) return v;
         if (v.isBool()) return Value(static_cast<std::int64_t>(v.asBool()));
         if (v.isFloat()) return Value(static_cast<std::int64_t>(v.asNumber()));
         try {
           return Value(static_cast<std::int64_t>(std::stoll(v.str())));
         } catch (...) {
           return a.get(0, "default", Value(0));
         }
       }},
      {"items", [](const Value& v, Arguments&, int line) -> Value {
         if (v.isUndefined()) return Value(List{});
         if (!v.isDict()) raise(line, "items needs a mapping.");
         return Value(itemsOf(v.asDict()));
       }},
      {"join", [](const Value& v, Arguments& a, int line) {
         const std::string sep = a.get(0, "d", Value("")).str();
         const Value attribute = a.get(1, "attribute");
         std::string out;
         bool first = true;
         for (const auto& item : iterate(v, line)) {
           if (!first) out += sep;
           out += (attribute.isUndefined() ? item : attributePath(item, attribute.str(), line)).str();
           first = false;
         }
         return Value(std::move(out));
       }},
      {"last", [](const Value& v, Arguments&, int line) {
         const List items = iterate(v, line);
         return items.empty() ? Value::undefined("last") : items.back();
       }},
      {"length", [](const Value& v, Arguments&, int line) { return Value(length(v, line)); }},
      {"list", [](const Value& v, Arguments&, int line) { return Value(iterate(v, line)); }},
      {"lower", [](const Value& v, Arguments&, int) { return Value(caseMap(v.str(), false)); }},
      {"map", [](const Value& v, Arguments& a, int line) {
         List out;
         const Value attribute = a.get(99, "attribute");
         if (!attribute.isUndefined()) {
           const Value fallback = a.get(99, "default");
           for (const auto& item : iterate(v, line)) {
             Value x = attributePath(item, attribute.str(), line);
             out.push_back(x.isUndefined() && !fallback.isUndefined() ? fallback : x);
           }
           return Value(std::move(out));
         }
         if (a.positional.empty()) raise(line, "map needs a filter name or attribute=.");
         const std::string filter = a.positional[0].str();
         Arguments rest;
         rest.positional.assign(a.positional.begin() + 1, a.positional.end());
         for (const auto& item : iterate(v, line)) {
           Arguments copy = rest;
           out.push_back(applyFilter(filter, item, copy, line));
         }
         return Value(std::move(out));
       }},
      {"max", [](const Value& v, Arguments&, int line) {
         const List items = iterate(v, line);
         if (items.empty()) return Value::undefined("max");
         Value best = items[0];
         for (const auto& x : items) {
           if (lessThan(best, x, line)) best = x;
         }
         return best;
       }},
      {"min", [](const Value& v, Arguments&, int line) {
         const List items = iterate(v, line);
         if (items.empty()) return Value::undefined("min");
         Value best = items[0];
         for (const auto& x : items) {
           if (lessThan(x, best, line)) best = x;
         }
         return best;
       }},
      {"reject", [](const Value& v, Arguments& a, int line) { return selectItems(v, a, line, false, false); }},
      {"rejectattr", [](const Value& v, Arguments& a, int line) { return selectItems(v, a, line, false, true); }},
      {"replace", [](const Value& v, Arguments& a, int) {
         const Value n = a.get(2, "count");
         return Value(replace(v.str(), a.get(0, "old").str(), a.get(1, "new").str(), n.isInt() ? n.asInt() : -1));
       }},
      {"reverse", [](const Value& v, Arguments&, int line) -> Value {
         if (v.isString()) {
           auto cps = codePoints(v.asString());
           std::string out;
           for (auto it = cps.rbegin(); it != cps.rend(); ++it) out += *it;
           return Value(std::move(out));
         }
         List items = iterate(v, line);
         std::reverse(items.begin(), items.end());
         return Value(std::move(items));
       }},
      {"round", [](const Value& v, Arguments& a, int line) -> Value {
         if (!v.isNumber()) raise(line, "round needs a number.");
         const Value precision = a.get(0, "precision", Value(0));
         const std::string method = a.get(1, "method", Value("common")).str();
         const double scale = std::pow(10.0, static_cast<double>(precision.isInt() ? precision.asInt() : 0));
         double x = v.asNumber() * scale;
         x = method == "ceil" ? std::ceil(x) : method == "floor" ? std::floor(x) : std::round(x);
         return Value(x / scale);
       }},
      {"safe", [](const Value& v, Arguments&, int) { return v; }},
      {"select", [](const Value& v, Arguments& a, int line) { return selectItems(v, a, line, true, false); }},
      {"selectattr", [](const Value& v, Arguments& a, int line) { return selectItems(v, a, line, true, true); }},
      {"sort", [](const Value& v, Arguments& a, int line) {
         const Value attribute = a.get(2, "attribute");
         return sortValues(iterate(v, line), a.get(0, "reverse", Value(false)).truthy(),
                           a.get(1, "case_sensitive", Value(false)).truthy(),
                           attribute.isUndefined() ? std::string() : attribute.str(), line);
       }},
      {"string", [](const Value& v, Arguments&, int) { return Value(v.str()); }},
      {"sum", [](const Value& v, Arguments& a, int line) {
         Value total = a.get(1, "start", Value(0));
         const Value attribute = a.get(0, "attribute");
         for (const auto& item : iterate(v, line)) {
           const Value x = attribute.isUndefined() ? item : attributePath(item, attribute.str(), line);
           if (total.isInt() && x.isInt()) total = Value(total.asInt() + x.asInt());
           else total = Value(total.asNumber() + x.asNumber());
         }
         return total;
       }},
      {"title", [](const Value& v, Arguments&, int) { return Value(title(v.str())); }},
      {"tojson", [](const Value& v, Arguments& a, int) {
         const Value indentBy = a.get(0, "indent", Value(nullptr));
         return Value(v.toJson(indentBy.isInt() ? static_cast<int>(indentBy.asInt()) : -1));
       }},
      {"trim", [](const Value& v, Arguments& a, int) { return Value(strip(v.str(), a.get(0, "chars"), Side::Both)); }},
      {"unique", [](const Value& v, Arguments&, int line) {
         List out;
         for (const auto& x : iterate(v, line)) {
           if (std::none_of(out.begin(), out.end(), [&](const Value& y) { return y == x; })) out.push_back(x);
         }
         return Value(std::move(out));
       }},
      {"upper", [](const Value& v, Arguments&, int) { return Value(caseMap(v.str(), true)); }},
      {"wordcount", [](const Value& v, Arguments&, int) {
         return Value(static_cast<std::int64_t>(split(v.str(), Value(), -1).asList().size()));
       }},
  };
  return table;
}

const std::map<std::string, TestFn>& tests() {
  static const std::map<std::string, TestFn> table = {
      {"boolean", [](const Value& v, Arguments&, int) { return v.isBool(); }},
      {"callable", [](const Value& v, Arguments&, int) { return v.isCallable(); }},
      {"defined", [](const Value& v, Arguments&, int) { return !v.isUndefined(); }},
      {"divisibleby", [](const Value& v, Arguments& a, int line) {
         const auto n = toIndex(a.get(0, "num"), line);
         return n != 0 && toIndex(v, line) % n == 0;
       }},
      {"eq", [](const Value& v, Arguments& a, int) { return v == a.get(0, "other"); }},
      {"even", [](const Value& v, Arguments&, int line) { return toIndex(v, line) % 2 == 0; }},
      {"false", [](const Value& v, Arguments&, int) { return v.isBool() && !v.asBool(); }},
      {"float", [](const Value& v, Arguments&, int) { return v.isFloat(); }},
      {"ge", [](const Value& v, Arguments& a, int line) { return !lessThan(v, a.get(0, "other"), line); }},
      {"gt", [](const Value& v, Arguments& a, int line) { return lessThan(a.get(0, "other"), v, line); }},
      {"in", [](const Value& v, Arguments& a, int line) { return contains(a.get(0, "seq"), v, line); }},
      {"integer", [](const Value& v, Arguments&, int) { return v.isInt(); }},
      {"iterable", [](const Value& v, Arguments&, int) { return v.isList() || v.isDict() || v.isString(); }},
      {"le", [](const Value& v, Arguments& a, int line) { return !lessThan(a.get(0, "other"), v, line); }},
      {"lower", [](const Value& v, Arguments&, int) { return v.isString() && caseMap(v.asString(), false) == v.asString(); }},
      {"lt", [](const Value& v, Arguments& a, int line) { return lessThan(v, a.get(0, "other"), line); }},
      {"mapping", [](const Value& v, Arguments&, int) { return v.isDict(); }},
      {"ne", [](const Value& v, Arguments& a, int) { return !(v == a.get(0, "other")); }},
      {"none", [](const Value& v, Arguments&, int) { return v.isNone(); }},
      {"number", [](const Value& v, Arguments&, int) { return v.isNumber() || v.isBool(); }},
      {"odd", [](const Value& v, Arguments&, int line) { return toIndex(v, line) % 2 != 0; }},
      {"sameas", [](const Value& v, Arguments& a, int) {
         const Value o = a.get(0, "other");
         if (v.isNone() || v.isBool() || v.isUndefined()) return v.typeName() == o.typeName() && v == o;
         return false;
       }},
      {"sequence", [](const Value& v, Arguments&, int) { return v.isList() || v.isDict() || v.isString(); }},
      {"string", [](const Value& v, Arguments&, int) { return v.isString(); }},
      {"true", [](const Value& v, Arguments&, int) { return v.isBool() && v.asBool(); }},
      {"undefined", [](const Value& v, Arguments&, int) { return v.isUndefined(); }},
      {"upper", [](const Value& v, Arguments&, int) { return v.isString() && caseMap(v.asString(), true) == v.asString(); }},
  };
  return table;
}

const std::map<std::string, std::string>& aliases() {
  static const std::map<std::string, std::string> table = {
      {"d", "default"}, {"e", "escape"}, {"equalto", "eq"}, {"==", "eq"}, {"!=", "ne"}, {"<", "lt"},
      {">", "gt"},      {"<=", "le"},    {">=", "ge"},      {"greaterthan", "gt"}, {"lessthan", "lt"},
  };
  return table;
}

std::string canonical(const std::string& name) {
  const auto it = aliases().find(name);
  return it == aliases().end() ? name : it->second;
}

}  // namespace

bool hasFilter(const std::string& name) { return filters().contains(canonical(name)); }
bool hasTest(const std::string& name) { return tests().contains(canonical(name)); }

Value applyFilter(const std::string& name, const Value& subject, Arguments& args, int line) {
  const auto it = filters().find(canonical(name));
  if (it == filters().end()) raise(line, "no filter named '" + name + "'.");
  return it->second(subject, args, line);
}

bool applyTest(const std::string& name, const Value& subject, Arguments& args, int line) {
  const auto it = tests().find(canonical(name));
  if (it == tests().end()) raise(line, "no test named '" + name + "'.");
  return it->second(subject, args, line);
}

Value getAttribute(const Value& object, const std::string& name, int line) {
  if (object.isUndefined()) {
    raise(line, "'" + (object.undefinedName().empty() ? std::string("value") : object.undefinedName()) +
                    "' is undefined, so it has no attribute '" + name + "'.");
  }
  if (object.isDict()) {
    if (isDictMethod(name)) return dictMethod(object, name);
    if (const Value* v = object.asDict().find(name)) return *v;
    return Value::undefined(name);
  }
  if (object.isNamespace()) {
    if (const Value* v = object.asNamespace().attributes.find(name)) return *v;
    return Value::undefined(name);
  }
  if (object.isString()) return stringMethod(object.asString(), name, line);
  return Value::undefined(name);
}

Value getItem(const Value& object, const Value& key, int line) {
  if (object.isUndefined()) {
    raise(line, "'" + (object.undefinedName().empty() ? std::string("value") : object.undefinedName()) +
                    "' is undefined, so it has no item " + key.repr() + ".");
  }
  if (object.isDict()) {
    if (key.isString()) {
      if (const Value* v = object.asDict().find(key.asString())) return *v;
      if (isDictMethod(key.asString())) return dictMethod(object, key.asString());
      return Value::undefined(key.asString());
    }
    return Value::undefined(key.str());
  }
  if (object.isNamespace() && key.isString()) return getAttribute(object, key.asString(), line);
  if (object.isList() && (key.isInt() || key.isBool())) {
    const auto& l = object.asList();
    auto i = toIndex(key, line);
    if (i < 0) i += static_cast<std::int64_t>(l.size());
    if (i < 0 || i >= static_cast<std::int64_t>(l.size())) return Value::undefined("item " + key.repr());
    return l[static_cast<std::size_t>(i)];
  }
  if (object.isString() && (key.isInt() || key.isBool())) {
    const auto cps = codePoints(object.asString());
    auto i = toIndex(key, line);
    if (i < 0) i += static_cast<std::int64_t>(cps.size());
    if (i < 0 || i >= static_cast<std::int64_t>(cps.size())) return Value::undefined("item " + key.repr());
    return Value(std::string(cps[static_cast<std::size_t>(i)]));
  }
  if (key.isString()) return getAttribute(object, key.asString(), line);
  return Value::undefined(key.str());
}

Value slice(const Value& object, const Value& start, const Value& stop, const Value& step, int line) {
  auto optionalIndex = [&](const Value& v) -> std::optional<std::int64_t> {
    if (v.isUndefined() || v.isNone()) return std::nullopt;
    return toIndex(v, line);
  };
  const std::int64_t st = optionalIndex(step).value_or(1);
  if (st == 0) raise(line, "slice step cannot be zero.");
  auto indices = [&](std::int64_t n) {
    // Python's slice.indices.
    auto clamp = [&](std::optional<std::int64_t> v, std::int64_t fallback) {
      if (!v) return fallback;
      std::int64_t x = *v;
      if (x < 0) x += n;
      if (st > 0) return std::clamp<std::int64_t>(x, 0, n);
      return std::clamp<std::int64_t>(x, -1, n - 1);
    };
    const std::int64_t b = clamp(optionalIndex(start), st > 0 ? 0 : n - 1);
    const std::int64_t e = clamp(optionalIndex(stop), st > 0 ? n : -1);
    std::vector<std::size_t> out;
    for (std::int64_t i = b; st > 0 ? i < e : i > e; i += st) out.push_back(static_cast<std::size_t>(i));
    return out;
  };
  if (object.isList()) {
    const auto& l = object.asList();
    List out;
    for (const auto i : indices(static_cast<std::int64_t>(l.size()))) out.push_back(l[i]);
    return Value(std::move(out));
  }
  if (object.isString()) {
    const auto cps = codePoints(object.asString());
    std::string out;
    for (const auto i : indices(static_cast<std::int64_t>(cps.size()))) out += cps[i];
    return Value(std::move(out));
  }
  if (object.isUndefined()) raise(line, "'" + object.undefinedName() + "' is undefined and cannot be sliced.");
  raise(line, "a " + object.typeName() + " cannot be sliced.");
}

List iterate(const Value& value, int line) {
  if (value.isUndefined()) return {};
  if (value.isList()) return value.asList();
  if (value.isDict()) {
    List keys;
    for (const auto& e : value.asDict().entries) keys.push_back(Value(e.first));
    return keys;
  }
  if (value.isString()) {
    List chars;
    for (const auto cp : codePoints(value.asString())) chars.push_back(Value(std::string(cp)));
    return chars;
  }
  raise(line, "a " + value.typeName() + " is not iterable.");
}

std::int64_t length(const Value& value, int line) {
  if (value.isUndefined()) return 0;
  if (value.isString()) return static_cast<std::int64_t>(codePoints(value.asString()).size());
  if (value.isList()) return static_cast<std::int64_t>(value.asList().size());
  if (value.isDict()) return static_cast<std::int64_t>(value.asDict().entries.size());
  raise(line, "a " + value.typeName() + " has no length.");
}

bool contains(const Value& container, const Value& item, int line) {
  if (container.isString()) {
    if (!item.isString()) raise(line, "'in <string>' needs a string on the left, not " + item.typeName() + ".");
    return container.asString().find(item.asString()) != std::string::npos;
  }
  if (container.isList()) {
    const auto& l = container.asList();
    return std::any_of(l.begin(), l.end(), [&](const Value& v) { return v == item; });
  }
  if (container.isDict()) return item.isString() && container.asDict().find(item.asString()) != nullptr;
  if (container.isUndefined()) return false;
  raise(line, "a " + container.typeName() + " does not support 'in'.");
}

bool lessThan(const Value& a, const Value& b, int line) {
  if ((a.isNumber() || a.isBool()) && (b.isNumber() || b.isBool())) {
    if (a.isInt() && b.isInt()) return a.asInt() < b.asInt();
    return a.asNumber() < b.asNumber();
  }
  if (a.isString() && b.isString()) return a.asString() < b.asString();
  if (a.isList() && b.isList()) {
    const auto& x = a.asList();
    const auto& y = b.asList();
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
      if (lessThan(x[i], y[i], line)) return true;
      if (lessThan(y[i], x[i], line)) return false;
    }
    return x.size() < y.size();
  }
  raise(line, "cannot compare " + a.typeName() + " with " + b.typeName() + ".");
}

}  // namespace vantorel::lm::jinja
