#include "platform/lm/tool_call_reader.h"

#include <algorithm>

namespace vantorel::lm {

namespace {

constexpr std::string_view kJsonOpen = "<tool_call>";
constexpr std::string_view kJsonClose = "</tool_call>";
constexpr std::string_view kGemmaOpen = "<|tool_call>";
constexpr std::string_view kGemmaClose = "<tool_call|>";
constexpr std::string_view kGemmaQuote = "<|\"|>";
// Deeper argument values are refused rather than followed, so that no text can exhaust the stack.
constexpr int kMaxDepth = 64;

using Json = nlohmann::ordered_json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<ToolCall> parseJsonCall(std::string_view body) {
  Json value = Json::parse(trimmed(body), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto name = value.find("name");
  if (name == value.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) return std::nullopt;
  const auto arguments = value.find("arguments");
  if (arguments == value.end()) return std::nullopt;
  Json object = *arguments;
  // A template writes an argument text as it is, so a text holding an object reads as that object.
  if (object.is_string()) object = Json::parse(object.get_ref<const std::string&>(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  return ToolCall{name->get<std::string>(), std::move(object)};
}

// The argument syntax of the Gemma 4 template's format_argument, read back.
class GemmaArguments {
 public:
  explicit GemmaArguments(std::string_view text) : s_(text) {}

  std::optional<Json> object() {
    auto value = parseValue(0);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
  }
  bool atEnd() const { return at_ == s_.size(); }

 private:
  bool take(std::string_view token) {
    if (s_.substr(at_).starts_with(token)) {
      at_ += token.size();
      return true;
    }
    return false;
  }

  std::optional<std::string> quoted() {
    if (!take(kGemmaQuote)) return std::nullopt;
    const std::size_t end = s_.find(kGemmaQuote, at_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string out(s_.substr(at_, end - at_));
    at_ = end + kGemmaQuote.size();
    return out;
  }

  std::optional<std::string> key() {
    if (s_.substr(at_).starts_with(kGemmaQuote)) return quoted();
    const std::size_t end = s_.find_first_of(":{}[],", at_);
    if (end == std::string_view::npos || end == at_ || s_[end] != ':') return std::nullopt;
    std::string out(s_.substr(at_, end - at_));
    at_ = end;
    return out;
  }

  std::optional<Json> parseValue(int depth) {
    if (depth > kMaxDepth || at_ >= s_.size()) return std::nullopt;
    if (s_.substr(at_).starts_with(kGemmaQuote)) {
      auto text = quoted();
      if (!text) return std::nullopt;
      return Json(std::move(*text));
    }
    if (take("{")) {
      Json out = Json::object();
      if (take("}")) return out;
      while (true) {
        auto k = key();
        if (!k || !take(":")) return std::nullopt;
        auto v = parseValue(depth + 1);
        if (!v) return std::nullopt;
        out[*k] = std::move(*v);
        if (take("}")) return out;
        if (!take(",")) return std::nullopt;
      }
    }
    if (take("[")) {
      Json out = Json::array();
      if (take("]")) return out;
      while (true) {
        auto v = parseValue(depth + 1);
        if (!v) return std::nullopt;
        out.push_back(std::move(*v));
        if (take("]")) return out;
        if (!take(",")) return std::nullopt;
      }
    }
    if (take("true")) return Json(true);
    if (take("false")) return Json(false);
    if (take("None") || take("null")) return Json(nullptr);
    const std::size_t end = std::min(s_.find_first_not_of("+-0123456789.eE", at_), s_.size());
    if (end == at_) return std::nullopt;
    Json number = Json::parse(s_.substr(at_, end - at_), nullptr, false);
    if (number.is_discarded() || !number.is_number()) return std::nullopt;
    at_ = end;
    return number;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

std::optional<ToolCall> parseGemmaCall(std::string_view body) {
  static constexpr std::string_view kCall = "call:";
  if (!body.starts_with(kCall)) return std::nullopt;
  body.remove_prefix(kCall.size());
  const std::size_t brace = body.find('{');
  if (brace == std::string_view::npos || brace == 0) return std::nullopt;
  const std::string_view name = body.substr(0, brace);
  if (std::any_of(name.begin(), name.end(), [](char c) { return isSpace(c) || c == '<' || c == '>'; })) {
    return std::nullopt;
  }
  GemmaArguments reader(body.substr(brace));
  auto arguments = reader.object();
  if (!arguments || !reader.atEnd()) return std::nullopt;
  return ToolCall{std::string(name), std::move(*arguments)};
}

}  // namespace

std::optional<ToolCallFormat> toolCallFormatOf(std::string_view chatTemplate) {
  if (chatTemplate.find(kGemmaOpen) != std::string_view::npos) return ToolCallFormat::gemma4;
  if (chatTemplate.find(kJsonOpen) != std::string_view::npos) return ToolCallFormat::json;
  return std::nullopt;
}

std::optional<ToolCall> parseToolCall(ToolCallFormat format, std::string_view body) {
  return format == ToolCallFormat::gemma4 ? parseGemmaCall(body) : parseJsonCall(body);
}

ToolCallReader::ToolCallReader(ToolCallFormat format)
    : format_(format),
      open_(format == ToolCallFormat::gemma4 ? kGemmaOpen : kJsonOpen),
      close_(format == ToolCallFormat::gemma4 ? kGemmaClose : kJsonClose) {}

void ToolCallReader::emitText(std::vector<Item>& out, std::string_view text) {
  if (text.empty()) return;
  if (!out.empty()) {
    if (auto* last = std::get_if<std::string>(&out.back())) {
      last->append(text);
      return;
    }
  }
  out.emplace_back(std::string(text));
}

std::optional<std::size_t> ToolCallReader::findClose(std::size_t bodyStart) const {
  if (format_ == ToolCallFormat::json) {
    const std::size_t at = buffer_.find(close_, bodyStart);
    return at == std::string::npos ? std::nullopt : std::optional(at);
  }
  // A closing marker inside a quoted text is part of the text.
  std::size_t at = bodyStart;
  while (true) {
    const std::size_t quote = buffer_.find(kGemmaQuote, at);
    const std::size_t close = buffer_.find(close_, at);
    if (close != std::string::npos && close < quote) return close;
    if (quote == std::string::npos) return std::nullopt;
    const std::size_t endQuote = buffer_.find(kGemmaQuote, quote + kGemmaQuote.size());
    if (endQuote == std::string::npos) return std::nullopt;
    at = endQuote + kGemmaQuote.size();
  }
}

std::vector<ToolCallReader::Item> ToolCallReader::push(std::string_view text) {
  std::vector<Item> out;
  buffer_.append(text);
  while (true) {
    if (!inCall_) {
      const std::size_t open = buffer_.find(open_);
      if (open == std::string::npos) {
        // Hold back the longest end of the buffer that could begin the opening marker.
        std::size_t keep = std::min(buffer_.size(), open_.size() - 1);
        while (keep > 0 && !open_.starts_with(std::string_view(buffer_).substr(buffer_.size() - keep))) --keep;
        emitText(out, std::string_view(buffer_).substr(0, buffer_.size() - keep));
        buffer_.erase(0, buffer_.size() - keep);
        return out;
      }
      emitText(out, std::string_view(buffer_).substr(0, open));
      buffer_.erase(0, open);
      inCall_ = true;
    }
    const auto close = findClose(open_.size());
    if (!close) return out;
    const std::size_t end = *close + close_.size();
    if (auto call = parseToolCall(format_, std::string_view(buffer_).substr(open_.size(), *close - open_.size()))) {
      out.emplace_back(std::move(*call));
    } else {
      emitText(out, std::string_view(buffer_).substr(0, end));
    }
    buffer_.erase(0, end);
    inCall_ = false;
  }
}

std::vector<ToolCallReader::Item> ToolCallReader::finish() {
  std::vector<Item> out;
  emitText(out, buffer_);
  buffer_.clear();
  inCall_ = false;
  return out;
}

}  // namespace vantorel::lm
