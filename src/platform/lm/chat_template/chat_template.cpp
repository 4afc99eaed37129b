#include "platform/lm/chat_template/chat_template.h"

#include "platform/lm/chat_template/ast.h"
#include "platform/lm/chat_template/builtins.h"
#include "platform/lm/chat_template/parser.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <unordered_map>

namespace vantorel::lm {

ChatTemplateError::~ChatTemplateError() = default;

MissingChatTemplateError::MissingChatTemplateError()
    : LmError("The model has no chat template (no chat_template.jinja and no \"chat_template\" in tokenizer_config.json).") {}
MissingChatTemplateError::~MissingChatTemplateError() = default;

struct ChatTemplate::Parsed {
  jinja::Body body;
};

namespace {

using namespace jinja;

// Guards against templates that recurse without end (a macro calling itself).
constexpr int kMaxCallDepth = 200;

class Renderer {
 public:
  Renderer(const nlohmann::ordered_json& context, const ChatTemplate::Limits& limits) : limits_(limits) {
    frames_.emplace_back();
    auto& globals = frames_.back();
    globals["raise_exception"] = Value(Function([](Arguments& a) -> Value {
      throw ChatTemplateError(a.get(0, "message").str());
    }));
    globals["range"] = Value(Function([](Arguments& a) -> Value {
      std::int64_t start = 0, stop = 0, step = 1;
      if (a.positional.size() == 1) {
        stop = a.positional[0].isInt() ? a.positional[0].asInt() : 0;
      } else if (a.positional.size() >= 2) {
        start = a.positional[0].isInt() ? a.positional[0].asInt() : 0;
        stop = a.positional[1].isInt() ? a.positional[1].asInt() : 0;
        if (a.positional.size() >= 3 && a.positional[2].isInt()) step = a.positional[2].asInt();
      }
      if (step == 0) throw ChatTemplateError("Chat template: range() step cannot be zero.");
      List out;
      for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
        out.push_back(Value(i));
        if (out.size() > 1000000) throw ChatTemplateError("Chat template: range() is too long.");
      }
      return Value(std::move(out));
    }));
    globals["namespace"] = Value(Function([](Arguments& a) -> Value {
      auto ns = std::make_shared<Namespace>();
      for (const auto& p : a.positional) {
        if (p.isDict()) {
          for (const auto& [k, v] : p.asDict().entries) ns->attributes.set(k, v);
        }
      }
      for (const auto& [k, v] : a.named) ns->attributes.set(k, v);
      return Value(std::move(ns));
    }));
    globals["dict"] = Value(Function([](Arguments& a) -> Value {
      Dict d;
      for (const auto& p : a.positional) {
        if (p.isDict()) {
          for (const auto& [k, v] : p.asDict().entries) d.set(k, v);
        }
      }
      for (const auto& [k, v] : a.named) d.set(k, v);
      return Value(std::move(d));
    }));
    globals["strftime_now"] = Value(Function([](Arguments& a) -> Value {
      const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
      std::tm local{};
      localtime_r(&now, &local);
      char buf[256];
      const std::size_t n = std::strftime(buf, sizeof buf, a.get(0, "format").str().c_str(), &local);
      return Value(std::string(buf, n));
    }));
    if (context.is_object()) {
      for (auto it = context.begin(); it != context.end(); ++it) globals[it.key()] = Value::fromJson(it.value());
    }
  }

  std::string render(const Body& body) {
    std::string out;
    out_ = &out;
    if (renderBody(body) != Flow::Normal) raise(0, "'break' or 'continue' outside a loop.");
    return out;
  }

 private:
  enum class Flow { Normal, Break, Continue };
  using Frame = std::unordered_map<std::string, Value>;

  Value lookup(const std::string& name) const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (const auto f = it->find(name); f != it->end()) return f->second;
    }
    return Value::undefined(name);
  }

  Flow renderBody(const Body& body) {
    for (const auto& node : body) {
      const Flow f = renderNode(*node);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  Flow renderNode(const Node& n) {
    if (++steps_ > limits_.maxSteps) raise(n.line, "the template runs too long.");
    if (out_->size() > limits_.maxOutputBytes) raise(n.line, "the template's output is too large.");
    switch (n.kind) {
      case Node::Kind::Text:
        *out_ += n.text;
        return Flow::Normal;
      case Node::Kind::Output:
        *out_ += eval(*n.expr).str();
        return Flow::Normal;
      case Node::Kind::If:
        for (const auto& [cond, body] : n.branches) {
          if (!cond || eval(*cond).truthy()) return renderBody(body);
        }
        return Flow::Normal;
      case Node::Kind::For:
        return renderFor(n);
      case Node::Kind::Set:
        assign(n, eval(*n.expr));
        return Flow::Normal;
      case Node::Kind::SetBlock:
        assign(n, Value(capture(n.body)));
        return Flow::Normal;
      case Node::Kind::Macro:
        frames_.back()[n.name] = makeMacro(n);
        return Flow::Normal;
      case Node::Kind::Break:
        return Flow::Break;
      case Node::Kind::Continue:
        return Flow::Continue;
      case Node::Kind::Generation:
        return renderBody(n.body);
    }
    return Flow::Normal;
  }

  std::string capture(const Body& body) {
    std::string buffer;
    std::string* saved = out_;
    out_ = &buffer;
    const Flow f = renderBody(body);
    out_ = saved;
    if (f != Flow::Normal) raise(0, "'break' or 'continue' outside a loop.");
    return buffer;
  }

  void assign(const Node& n, Value value) {
    if (n.attributeTarget) {
      const Value target = lookup(n.targets[0]);
      if (!target.isNamespace()) raise(n.line, "'" + n.targets[0] + "' is not a namespace; cannot set an attribute on it.");
      target.asNamespace().attributes.set(n.targets[1], std::move(value));
      return;
    }
    if (n.targets.size() == 1) {
      frames_.back()[n.targets[0]] = std::move(value);
      return;
    }
    const List items = iterate(value, n.line);
    if (items.size() != n.targets.size()) {
      raise(n.line, "cannot unpack " + std::to_string(items.size()) + " values into " + std::to_string(n.targets.size()) + " names.");
    }
    for (std::size_t i = 0; i < items.size(); ++i) frames_.back()[n.targets[i]] = items[i];
  }

  void bindTargets(Frame& frame, const std::vector<std::string>& targets, const Value& item, int line) {
    if (targets.size() == 1) {
      frame[targets[0]] = item;
      return;
    }
    const List parts = iterate(item, line);
    if (parts.size() != targets.size()) {
      raise(line, "cannot unpack " + std::to_string(parts.size()) + " values into " + std::to_string(targets.size()) + " names.");
    }
    for (std::size_t i = 0; i < parts.size(); ++i) frame[targets[i]] = parts[i];
  }

  Flow renderFor(const Node& n) {
    List items = iterate(eval(*n.expr), n.line);
    if (n.filter) {
      List kept;
      for (const auto& item : items) {
        if (++steps_ > limits_.maxSteps) raise(n.line, "the template runs too long.");
        frames_.emplace_back();
        bindTargets(frames_.back(), n.targets, item, n.line);
        const bool keep = eval(*n.filter).truthy();
        frames_.pop_back();
        if (keep) kept.push_back(item);
      }
      items = std::move(kept);
    }
    if (items.empty()) {
      frames_.emplace_back();
      const Flow f = renderBody(n.elseBody);
      frames_.pop_back();
      return f;
    }
    const auto count = static_cast<std::int64_t>(items.size());
    auto index = std::make_shared<std::int64_t>(0);
    const Value cycle(Function([index](Arguments& a) -> Value {
      if (a.positional.empty()) throw ChatTemplateError("Chat template: loop.cycle() needs at least one value.");
      return a.positional[static_cast<std::size_t>(*index) % a.positional.size()];
    }));
    for (std::int64_t i = 0; i < count; ++i) {
      *index = i;
      if (++steps_ > limits_.maxSteps) raise(n.line, "the template runs too long.");
      frames_.emplace_back();
      Frame& frame = frames_.back();
      bindTargets(frame, n.targets, items[static_cast<std::size_t>(i)], n.line);
      Dict loop;
      loop.entries.reserve(10);
      loop.set("index", Value(i + 1));
      loop.set("index0", Value(i));
      loop.set("revindex", Value(count - i));
      loop.set("revindex0", Value(count - i - 1));
      loop.set("first", Value(i == 0));
      loop.set("last", Value(i == count - 1));
      loop.set("length", Value(count));
      loop.set("depth", Value(1));
      loop.set("depth0", Value(0));
      if (i > 0) loop.set("previtem", items[static_cast<std::size_t>(i - 1)]);
      if (i + 1 < count) loop.set("nextitem", items[static_cast<std::size_t>(i + 1)]);
      loop.set("cycle", cycle);
      frame["loop"] = Value(std::move(loop));
      const Flow f = renderBody(n.body);
      frames_.pop_back();
      if (f == Flow::Break) break;
    }
    return Flow::Normal;
  }

  Value makeMacro(const Node& n) {
    const Node* macro = &n;
    return Value(Function([this, macro](Arguments& a) -> Value {
      if (++depth_ > kMaxCallDepth) {
        --depth_;
        raise(macro->line, "macro '" + macro->name + "' calls itself too deeply.");
      }
      // A macro sees its arguments and the template's top-level names, not the caller's locals.
      std::vector<Frame> saved;
      saved.assign(std::make_move_iterator(frames_.begin() + 1), std::make_move_iterator(frames_.end()));
      frames_.resize(1);
      frames_.emplace_back();
      std::size_t positional = 0;
      for (const auto& [param, fallback] : macro->params) {
        Value v;
        bool found = false;
        for (const auto& [k, x] : a.named) {
          if (k == param) {
            v = x;
            found = true;
          }
        }
        if (!found && positional < a.positional.size()) {
          v = a.positional[positional++];
          found = true;
        }
        if (!found) v = fallback ? eval(*fallback) : Value::undefined(param);
        frames_.back()[param] = std::move(v);
      }
      std::string text;
      try {
        text = capture(macro->body);
      } catch (...) {
        frames_.resize(1);
        for (auto& f : saved) frames_.push_back(std::move(f));
        --depth_;
        throw;
      }
      frames_.resize(1);
      for (auto& f : saved) frames_.push_back(std::move(f));
      --depth_;
      return Value(std::move(text));
    }));
  }

  Arguments evalArguments(const Expr& e) {
    Arguments a;
    a.positional.reserve(e.items.size());
    for (const auto& item : e.items) a.positional.push_back(eval(*item));
    for (const auto& [k, v] : e.kwargs) a.named.emplace_back(k, eval(*v));
    return a;
  }

  Value eval(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Literal:
        return e.literal;
      case Expr::Kind::Name:
        return lookup(e.name);
      case Expr::Kind::GetAttr:
        return getAttribute(eval(*e.a), e.name, e.line);
      case Expr::Kind::GetItem:
        return getItem(eval(*e.a), eval(*e.b), e.line);
      case Expr::Kind::Slice:
        return slice(eval(*e.a), e.b ? eval(*e.b) : Value(), e.c ? eval(*e.c) : Value(), e.d ? eval(*e.d) : Value(),
                     e.line);
      case Expr::Kind::Call: {
        const Value callee = eval(*e.a);
        if (!callee.isCallable()) {
          const std::string what = callee.isUndefined() ? "'" + callee.undefinedName() + "' is undefined"
                                                        : "a " + callee.typeName() + " is not callable";
          raise(e.line, what + "; it cannot be called.");
        }
        Arguments a = evalArguments(e);
        return callee.asFunction()(a);
      }
      case Expr::Kind::Filter: {
        const Value subject = eval(*e.a);
        Arguments a = evalArguments(e);
        return applyFilter(e.name, subject, a, e.line);
      }
      case Expr::Kind::Test: {
        const Value subject = eval(*e.a);
        Arguments a = evalArguments(e);
        return Value(applyTest(e.name, subject, a, e.line) != e.negated);
      }
      case Expr::Kind::Unary: {
        const Value v = eval(*e.a);
        if (e.name == "not") return Value(!v.truthy());
        if (v.isInt()) return Value(e.name == "-" ? -v.asInt() : v.asInt());
        if (v.isFloat() || v.isBool()) return Value(e.name == "-" ? -v.asNumber() : v.asNumber());
        raise(e.line, "unary " + e.name + " needs a number, not " + v.typeName() + ".");
      }
      case Expr::Kind::Binary:
        return binary(e);
      case Expr::Kind::Compare: {
        Value left = eval(*e.items[0]);
        for (std::size_t i = 0; i < e.ops.size(); ++i) {
          Value right = eval(*e.items[i + 1]);
          const std::string& op = e.ops[i];
          bool ok;
          if (op == "==") ok = left == right;
          else if (op == "!=") ok = !(left == right);
          else if (op == "<") ok = lessThan(left, right, e.line);
          else if (op == ">") ok = lessThan(right, left, e.line);
          else if (op == "<=") ok = !lessThan(right, left, e.line);
          else if (op == ">=") ok = !lessThan(left, right, e.line);
          else if (op == "in") ok = contains(right, left, e.line);
          else ok = !contains(right, left, e.line);
          if (!ok) return Value(false);
          left = std::move(right);
        }
        return Value(true);
      }
      case Expr::Kind::Conditional:
        if (eval(*e.b).truthy()) return eval(*e.a);
        return e.c ? eval(*e.c) : Value::undefined("");
      case Expr::Kind::ListLit:
      case Expr::Kind::TupleLit: {
        List l;
        for (const auto& item : e.items) l.push_back(eval(*item));
        return e.kind == Expr::Kind::TupleLit ? Value::tuple(std::move(l)) : Value(std::move(l));
      }
      case Expr::Kind::DictLit: {
        Dict d;
        for (std::size_t i = 0; i + 1 < e.items.size(); i += 2) d.set(eval(*e.items[i]).str(), eval(*e.items[i + 1]));
        return Value(std::move(d));
      }
    }
    return Value();
  }

  Value binary(const Expr& e) {
    if (e.name == "and") {
      Value l = eval(*e.a);
      return l.truthy() ? eval(*e.b) : l;
    }
    if (e.name == "or") {
      Value l = eval(*e.a);
      return l.truthy() ? l : eval(*e.b);
    }
    const Value l = eval(*e.a);
    const Value r = eval(*e.b);
    auto bounded = [&](std::string s) {
      if (s.size() > limits_.maxOutputBytes) raise(e.line, "the template builds a string that is too large.");
      return Value(std::move(s));
    };
    if (e.name == "~") return bounded(l.str() + r.str());
    const bool numbers = (l.isNumber() || l.isBool()) && (r.isNumber() || r.isBool());
    const bool ints = numbers && !l.isFloat() && !r.isFloat();
    auto intOf = [](const Value& v) { return v.isInt() ? v.asInt() : static_cast<std::int64_t>(v.asBool()); };
    if (e.name == "+") {
      if (ints) return Value(intOf(l) + intOf(r));
      if (numbers) return Value(l.asNumber() + r.asNumber());
      if (l.isString() && r.isString()) return bounded(l.asString() + r.asString());
      if (l.isList() && r.isList()) {
        List out = l.asList();
        out.insert(out.end(), r.asList().begin(), r.asList().end());
        return Value(std::move(out));
      }
    } else if (e.name == "-") {
      if (ints) return Value(intOf(l) - intOf(r));
      if (numbers) return Value(l.asNumber() - r.asNumber());
    } else if (e.name == "*") {
      if (ints) return Value(intOf(l) * intOf(r));
      if (numbers) return Value(l.asNumber() * r.asNumber());
      const Value* text = l.isString() ? &l : r.isString() ? &r : nullptr;
      const Value* times = l.isInt() ? &l : r.isInt() ? &r : nullptr;
      if (text && times) {
        std::string out;
        for (std::int64_t i = 0; i < times->asInt(); ++i) {
          out += text->asString();
          if (out.size() > limits_.maxOutputBytes) raise(e.line, "the template builds a string that is too large.");
        }
        return Value(std::move(out));
      }
    } else if (e.name == "/") {
      if (numbers) {
        if (r.asNumber() == 0) raise(e.line, "division by zero.");
        return Value(l.asNumber() / r.asNumber());
      }
    } else if (e.name == "//" || e.name == "%") {
      if (numbers) {
        if (r.asNumber() == 0) raise(e.line, "division by zero.");
        if (ints) {
          const std::int64_t a = intOf(l), b = intOf(r);
          std::int64_t q = a / b;
          if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
          return e.name == "//" ? Value(q) : Value(a - q * b);
        }
        const double q = std::floor(l.asNumber() / r.asNumber());
        return e.name == "//" ? Value(q) : Value(l.asNumber() - q * r.asNumber());
      }
    } else if (e.name == "**") {
      if (ints && intOf(r) >= 0) {
        std::int64_t out = 1;
        for (std::int64_t i = 0; i < intOf(r); ++i) out *= intOf(l);
        return Value(out);
      }
      if (numbers) return Value(std::pow(l.asNumber(), r.asNumber()));
    }
    if (l.isUndefined() || r.isUndefined()) {
      const Value& u = l.isUndefined() ? l : r;
      raise(e.line, "'" + u.undefinedName() + "' is undefined.");
    }
    raise(e.line, "unsupported operand types for " + e.name + ": " + l.typeName() + " and " + r.typeName() + ".");
  }

  std::vector<Frame> frames_;
  std::string* out_ = nullptr;
  int depth_ = 0;
  std::uint64_t steps_ = 0;
  ChatTemplate::Limits limits_;
};

}  // namespace

ChatTemplate::ChatTemplate(std::string_view source) : parsed_(std::make_unique<Parsed>()) {
  parsed_->body = jinja::parseTemplate(source);
}

ChatTemplate::~ChatTemplate() = default;
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;

std::string ChatTemplate::render(const nlohmann::ordered_json& context, const Limits& limits) const {
  Renderer renderer(context, limits);
  return renderer.render(parsed_->body);
}

}  // namespace vantorel::lm
