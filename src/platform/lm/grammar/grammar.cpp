#include "platform/lm/grammar/grammar.h"

#include "platform/lm/grammar/char_pattern.h"

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

namespace vantorel::lm::grammar {

GrammarError::~GrammarError() = default;

class GrammarBuilder {
 public:
  explicit GrammarBuilder(const Grammar::Options& options) : options_(options) {}

  std::shared_ptr<const Grammar> build(const JSONSchema& schema) {
    g_.root_ = value(schema, "");
    return std::make_shared<const Grammar>(std::move(g_));
  }

 private:
  using Type = JSONSchema::Type;

  [[noreturn]] static void fail(const std::string& path, const std::string& what) {
    throw GrammarError("JSON schema grammar" +
                       (path.empty() ? std::string() : " at \"" + path + "\"") + ": " + what);
  }

  std::uint32_t add(Node n) {
    g_.nodes_.push_back(n);
    return static_cast<std::uint32_t>(g_.nodes_.size() - 1);
  }

  std::uint32_t literal(std::string_view text) {
    auto it = literals_.find(std::string(text));
    if (it != literals_.end()) return it->second;
    Node n{.kind = NodeKind::literal,
           .first = static_cast<std::uint32_t>(g_.bytes_.size()),
           .count = static_cast<std::uint32_t>(text.size())};
    g_.bytes_ += text;
    const auto id = add(n);
    literals_.emplace(std::string(text), id);
    return id;
  }

  std::uint32_t list(NodeKind kind, const std::vector<std::uint32_t>& items) {
    if (items.size() == 1) return items[0];
    if (items.empty()) return add(Node{.kind = NodeKind::empty});
    Node n{.kind = kind,
           .first = static_cast<std::uint32_t>(g_.children_.size()),
           .count = static_cast<std::uint32_t>(items.size())};
    g_.children_.insert(g_.children_.end(), items.begin(), items.end());
    return add(n);
  }
  std::uint32_t seq(const std::vector<std::uint32_t>& items) {
    // Nested sequences are flattened so that the matcher keeps fewer frames.
    std::vector<std::uint32_t> flat;
    for (auto id : items) {
      const Node& n = g_.nodes_[id];
      if (n.kind == NodeKind::sequence) {
        for (std::uint32_t i = 0; i < n.count; ++i) flat.push_back(g_.children_[n.first + i]);
      } else if (n.kind != NodeKind::empty) {
        flat.push_back(id);
      }
    }
    return list(NodeKind::sequence, flat);
  }
  std::uint32_t choice(const std::vector<std::uint32_t>& items) { return list(NodeKind::choice, items); }
  std::uint32_t repeat(std::uint32_t child, std::int64_t min, std::int64_t max) {
    return add(Node{.kind = NodeKind::repeat, .first = child, .min = min, .max = max});
  }

  static std::string dumpValue(const JSONSchema::Json& v) {
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  }

  std::uint32_t value(const JSONSchema& s, const std::string& path) {
    if (s.constValue) return literal(dumpValue(*s.constValue));
    if (s.enumValues) {
      std::vector<std::uint32_t> options;
      for (const auto& v : *s.enumValues) options.push_back(literal(dumpValue(v)));
      return choice(options);
    }
    if (!s.anyOf.empty()) {
      std::vector<std::uint32_t> options;
      for (std::size_t i = 0; i < s.anyOf.size(); ++i) {
        options.push_back(value(s.anyOf[i], path + "anyOf[" + std::to_string(i) + "]"));
      }
      return choice(options);
    }
    std::vector<Type> types = s.types;
    if (types.empty()) {
      if (!s.properties.empty() || s.additionalProperties) {
        types = {Type::object};
      } else if (s.items || s.minItems || s.maxItems) {
        types = {Type::array};
      } else if (s.minLength || s.maxLength || s.pattern) {
        types = {Type::string};
      } else if (s.minimum || s.maximum) {
        types = {Type::number};
      } else {
        return anyValue();
      }
    }
    std::vector<std::uint32_t> options;
    for (auto t : types) options.push_back(typed(s, t, path));
    return choice(options);
  }

  std::uint32_t typed(const JSONSchema& s, Type type, const std::string& path) {
    switch (type) {
      case Type::string: return string(s, path);
      case Type::number:
      case Type::integer: return number(s, type == Type::integer, path);
      case Type::boolean: return choice({literal("true"), literal("false")});
      case Type::null: return literal("null");
      case Type::array: return array(s, path);
      case Type::object: return object(s, path);
    }
    fail(path, "unknown type");
  }

  std::uint32_t string(const JSONSchema& s, const std::string& path) {
    if (s.pattern) {
      if (s.minLength || s.maxLength) fail(path, "pattern together with a length bound is not supported");
      CharDfa dfa;
      try {
        dfa = compileCharPattern(*s.pattern);
      } catch (const GrammarError& e) {
        fail(path + "pattern", e.what());
      }
      g_.dfas_.push_back(std::move(dfa));
      const auto body = add(Node{.kind = NodeKind::pattern,
                                 .first = static_cast<std::uint32_t>(g_.dfas_.size() - 1)});
      return seq({literal("\""), body});
    }
    Node body{.kind = NodeKind::string};
    if (s.minLength || s.maxLength) {
      body.min = s.minLength.value_or(0);
      body.max = s.maxLength ? *s.maxLength : -1;
    } else {
      body.flags = kEscapes;
    }
    return seq({literal("\""), add(body)});
  }

  std::uint32_t number(const JSONSchema& s, bool integer, const std::string&) {
    if (s.minimum || s.maximum) {
      g_.ranges_.push_back(NumberRange{.integer = integer, .minimum = s.minimum, .maximum = s.maximum});
      return add(Node{.kind = NodeKind::range,
                      .first = static_cast<std::uint32_t>(g_.ranges_.size() - 1)});
    }
    return add(Node{.kind = integer ? NodeKind::integer : NodeKind::number});
  }

  std::uint32_t array(const JSONSchema& s, const std::string& path) {
    const std::int64_t minItems = s.minItems.value_or(0);
    const std::int64_t maxItems = s.maxItems ? *s.maxItems : -1;
    if (maxItems == 0) return literal("[]");
    const auto item = s.items ? value(*s.items, path + "items.") : anyValue();
    const auto more = repeat(seq({literal(","), item}), std::max<std::int64_t>(minItems - 1, 0),
                             maxItems < 0 ? -1 : maxItems - 1);
    const auto filled = seq({literal("["), item, more, literal("]")});
    return minItems == 0 ? choice({literal("[]"), filled}) : filled;
  }

  std::uint32_t object(const JSONSchema& s, const std::string& path) {
    for (const auto& r : s.required) {
      const bool listed = std::any_of(s.properties.begin(), s.properties.end(),
                                      [&](const auto& p) { return p.first == r; });
      if (!listed) fail(path + "required", "the required property \"" + r + "\" is not among the properties");
    }
    std::vector<std::pair<std::uint32_t, bool>> members;  // (key and value, required)
    for (const auto& [name, sub] : s.properties) {
      const auto key = literal(dumpValue(JSONSchema::Json(name)) + ":");
      members.emplace_back(seq({key, value(sub, path + "properties." + name + ".")}), s.isRequired(name));
    }
    // Extra members come after the listed ones; strict mode allows them only when asked.
    std::optional<std::uint32_t> extra;
    const bool open = s.additionalProperties ? *s.additionalProperties : !options_.strict;
    if (open) {
      const auto extraValue = s.additionalSchema ? value(*s.additionalSchema, path + "additionalProperties.")
                                                 : anyValue();
      extra = seq({freeString(), literal(":"), extraValue});
    }
    // tail[i][first]: the members from i on, `first` when none was written before them.
    std::map<std::pair<std::size_t, bool>, std::uint32_t> memo;
    std::function<std::uint32_t(std::size_t, bool)> tail = [&](std::size_t i, bool first) -> std::uint32_t {
      if (auto it = memo.find({i, first}); it != memo.end()) return it->second;
      std::uint32_t result;
      if (i == members.size()) {
        if (extra) {
          const auto more = repeat(seq({literal(","), *extra}), 0, -1);
          const auto some = first ? seq({*extra, more}) : seq({literal(","), *extra, more});
          result = choice({add(Node{.kind = NodeKind::empty}), some});
        } else {
          result = add(Node{.kind = NodeKind::empty});
        }
      } else {
        const auto [member, required] = members[i];
        const auto with = first ? seq({member, tail(i + 1, false)})
                                : seq({literal(","), member, tail(i + 1, false)});
        result = required ? with : choice({with, tail(i + 1, first)});
      }
      memo[{i, first}] = result;
      return result;
    };
    return seq({literal("{"), tail(0, true), literal("}")});
  }

  std::uint32_t freeString() {
    if (!freeString_) freeString_ = seq({literal("\""), add(Node{.kind = NodeKind::string, .flags = kEscapes})});
    return *freeString_;
  }

  // Any JSON value (a schema without type). Recursive through arrays and objects.
  std::uint32_t anyValue() {
    if (anyValue_) return *anyValue_;
    // The choice is made first and its children filled in, so that arrays and objects can
    // refer to it.
    const auto any = add(Node{.kind = NodeKind::choice});
    anyValue_ = any;
    const auto str = freeString();
    const auto num = add(Node{.kind = NodeKind::number});
    const auto moreItems = repeat(seq({literal(","), any}), 0, -1);
    const auto arr = choice({literal("[]"), seq({literal("["), any, moreItems, literal("]")})});
    const auto member = seq({str, literal(":"), any});
    const auto moreMembers = repeat(seq({literal(","), member}), 0, -1);
    const auto obj = choice({literal("{}"), seq({literal("{"), member, moreMembers, literal("}")})});
    const std::vector<std::uint32_t> options{str, num, literal("true"), literal("false"), literal("null"), arr, obj};
    Node& n = g_.nodes_[any];
    n.first = static_cast<std::uint32_t>(g_.children_.size());
    n.count = static_cast<std::uint32_t>(options.size());
    g_.children_.insert(g_.children_.end(), options.begin(), options.end());
    return any;
  }

  Grammar::Options options_;
  Grammar g_;
  std::map<std::string, std::uint32_t> literals_;
  std::optional<std::uint32_t> freeString_;
  std::optional<std::uint32_t> anyValue_;
};

std::shared_ptr<const Grammar> Grammar::fromSchema(const JSONSchema& schema, const Options& options) {
  return GrammarBuilder(options).build(schema);
}

std::shared_ptr<const Grammar> Grammar::fromSchemaText(std::string_view schemaText) {
  return fromSchema(JSONSchema::fromJsonText(schemaText));
}

std::string Grammar::describe() const {
  std::ostringstream out;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    out << i << (i == root_ ? " (root)" : "") << ": ";
    switch (n.kind) {
      case NodeKind::empty: out << "empty"; break;
      case NodeKind::literal: out << "literal " << bytes_.substr(n.first, n.count); break;
      case NodeKind::sequence:
      case NodeKind::choice:
        out << (n.kind == NodeKind::sequence ? "sequence" : "choice");
        for (std::uint32_t c = 0; c < n.count; ++c) out << ' ' << children_[n.first + c];
        break;
      case NodeKind::repeat: out << "repeat " << n.first << " {" << n.min << "," << n.max << "}"; break;
      case NodeKind::string:
        out << "string {" << n.min << "," << n.max << "}" << ((n.flags & kEscapes) ? " escapes" : "");
        break;
      case NodeKind::number: out << "number"; break;
      case NodeKind::integer: out << "integer"; break;
      case NodeKind::pattern: out << "pattern " << n.first; break;
      case NodeKind::range: out << "range " << n.first; break;
    }
    out << '\n';
  }
  return out.str();
}

}  // namespace vantorel::lm::grammar
