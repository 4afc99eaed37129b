/*
 * Writes the JSON schema for a model's step and reads the reply it produces. responseSchema joins
 * respondSchema and the toolSchema of the other tools under one "anyOf". A finished reply goes
 * through parse, whose name and arguments respondText can then open for the user's text. For a
 * reply still growing, thoughtValueStart or textValueStart finds the offset from which
 * readStringValue decodes. salvageToolName scans raw text, so it can find a tool name where parse
 * throws.
 */
#include "catalogkit/agenttools/gemma_tool_envelope.h"

#include <cctype>
#include <regex>

#include "platform/foundation/json.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit::GemmaToolEnvelope {

namespace {

// What a regular expression's \s matches in a byte string.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Shared by toolSchema and salvageToolName, so a name the schema admits can also be salvaged.
bool isToolNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// May return text.size(), so callers check the bound before they read the character there.
std::size_t skipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

// For each occurrence of `"key"`, from the left: the offset after `"key"\s*:\s*"`, or none.
std::optional<std::size_t> valueStart(std::string_view text, std::string_view quotedKey) {
  // An occurrence that is itself a value is passed over: in {"tool":"text","args":{"text":"Hi"}}
  // the first "text" is followed by '}' or ',' and not by ':', so the search moves on to the key.
  // For `"text": "Hi"` the colon is at 6, the quote at 8, and the result is 9.
  for (std::size_t at = text.find(quotedKey); at != std::string_view::npos; at = text.find(quotedKey, at + 1)) {
    std::size_t p = skipSpaces(text, at + quotedKey.size());
    if (p >= text.size() || text[p] != ':') continue;
    p = skipSpaces(text, p + 1);
    if (p >= text.size() || text[p] != '"') continue;
    return p + 1;
  }
  return std::nullopt;
}

// Reads four bytes without a bounds check; both callers make sure beforehand that they exist.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

// Expects a code point that is no surrogate, which readStringValue has sorted out by then. U+00E9
// takes two bytes: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether `rest` could still grow into "\uXXXX" (a cut inside the escape's text).
bool isEscapePrefix(std::string_view rest) {
  // Six bytes are a whole escape, to be judged by hex4 and no longer awaited. An empty rest counts
  // as a prefix, since the text may have ended right after the first half.
  if (rest.size() >= 6) return false;
  if (!rest.empty() && rest[0] != '\\') return false;
  if (rest.size() >= 2 && rest[1] != 'u') return false;
  for (std::size_t i = 2; i < rest.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) return false;
  }
  return true;
}

// Ends inside the open quote of "const": the tool name follows directly and unescaped, which is
// why toolSchema restricts its characters.
constexpr std::string_view kEnvelopeHead = R"({"type":"object","properties":{"thought":{"type":"string"},"tool":{"const":")";
constexpr std::string_view kEnvelopeTail = R"(},"required":["thought","tool","args"],"additionalProperties":false})";

}  // namespace

EnvelopeError EnvelopeError::invalidToolName(std::string name) {
  std::string message = "tool name not allowed in an envelope (only a-z, 0-9 and _): \"" + name + "\"";
  return EnvelopeError(Code::invalidToolName, std::move(name), 0, message);
}

EnvelopeError EnvelopeError::unparsableOutput(std::int64_t length) {
  return EnvelopeError(Code::unparsableOutput, {}, length,
                       "model reply of " + std::to_string(length) + " characters is not a tool envelope");
}

const std::string& respondSchema() {
  // Built on the first call and kept, so the returned reference stays valid for later callers.
  static const std::string schema =
      std::string(kEnvelopeHead) + std::string(respondToolName) +
      R"("},"args":{"type":"object","properties":{"text":{"type":"string"}},"required":["text"],"additionalProperties":false})" +
      std::string(kEnvelopeTail);
  return schema;
}

std::string toolSchema(const agent::AgentToolSpec& tool) {
  if (tool.name.empty()) throw EnvelopeError::invalidToolName(tool.name);
  for (const char c : tool.name) {
    if (!isToolNameChar(c)) throw EnvelopeError::invalidToolName(tool.name);
  }
  const std::string encoded = tool.parameters.toJsonText();
  static const std::regex marker("__[0-9]+__");
  // Markers such as "__12__" are removed from the whole encoded text, string values included. This
  // runs before closeObjectSchema, which looks up the plain keys "type" and
  // "additionalProperties".
  const std::string args = closeObjectSchema(std::regex_replace(encoded, marker, ""));
  std::string schema;
  // The 10 is the length of the joining piece `"},"args":`.
  schema.reserve(kEnvelopeHead.size() + tool.name.size() + args.size() + kEnvelopeTail.size() + 10);
  schema.append(kEnvelopeHead).append(tool.name).append(R"("},"args":)").append(args).append(kEnvelopeTail);
  return schema;
}

std::string responseSchema(const std::vector<agent::AgentToolSpec>& tools) {
  std::string schema = R"({"anyOf":[)" + respondSchema();
  for (const auto& tool : tools) {
    // The respond schema already stands first in the list; a second alternative with the same
    // "const" would compete with it.
    if (tool.name == respondToolName) continue;
    schema += ',';
    schema += toolSchema(tool);
  }
  schema += "]}";
  return schema;
}

std::string closeObjectSchema(std::string_view schemaText) {
  const std::optional<json::Value> value = json::tryParse(schemaText);
  if (!value || !value->is_object()) return std::string(schemaText);
  const auto type = value->find("type");
  if (type == value->end() || !type->is_string() || type->get<std::string>() != "object") return std::string(schemaText);
  if (value->contains("additionalProperties")) return std::string(schemaText);
  // In valid object text only whitespace can follow the outermost brace, so the last '}' closes
  // the schema itself. Editing the text keeps the key order, and the leading comma is valid
  // because "type" is known to be present. Nested objects are left as they are.
  const std::size_t last = schemaText.rfind('}');
  if (last == std::string_view::npos) return std::string(schemaText);
  return std::string(schemaText.substr(0, last)) + R"(,"additionalProperties":false})";
}

ParsedCall parse(std::string_view reply) {
  const std::string text = text::trimWhitespaceAndNewlines(reply);
  // A lambda, so that characters are counted only when the reply is rejected.
  const auto fail = [&] { return EnvelopeError::unparsableOutput(static_cast<std::int64_t>(text::graphemeCount(text))); };
  const std::optional<json::Value> value = json::tryParse(text);
  if (!value || !value->is_object()) throw fail();
  const auto tool = value->find("tool");
  const auto args = value->find("args");
  // "thought" is not checked: a reply without it still gives a call.
  if (tool == value->end() || !tool->is_string() || args == value->end() || !args->is_object()) throw fail();
  return ParsedCall{tool->get<std::string>(), json::dump(*args)};
}

std::optional<std::string> respondText(std::string_view toolName, std::string_view argumentsJSON) {
  if (toolName != respondToolName) return std::nullopt;
  const std::optional<json::Value> value = json::tryParse(argumentsJSON);
  if (!value || !value->is_object()) return std::nullopt;
  const auto text = value->find("text");
  if (text == value->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

std::optional<std::string> salvageToolName(std::string_view reply) {
  constexpr std::string_view key = R"("tool")";
  for (std::size_t at = reply.find(key); at != std::string_view::npos; at = reply.find(key, at + 1)) {
    std::size_t p = skipSpaces(reply, at + key.size());
    if (p >= reply.size() || reply[p] != ':') continue;
    p = skipSpaces(reply, p + 1);
    if (p >= reply.size() || reply[p] != '"') continue;
    const std::size_t nameStart = ++p;
    while (p < reply.size() && isToolNameChar(reply[p])) ++p;
    // The closing quote is required, so a name cut off midway, as in {"tool":"search_foo, is not
    // returned as if it were whole.
    if (p == nameStart || p >= reply.size() || reply[p] != '"') continue;
    return std::string(reply.substr(nameStart, p - nameStart));
  }
  return std::nullopt;
}

StringValue readStringValue(std::string_view text, std::size_t start) {
  StringValue out;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      out.closed = true;
      return out;
    }
    if (c != '\\') {
      out.value += c;
      ++i;
      continue;
    }
    // The lone backslash is left out of the value; a later call on the longer text decodes the
    // escape as a whole.
    if (i + 1 >= text.size()) return out;  // more text is awaited
    const char e = text[i + 1];
    switch (e) {
      case 'n': out.value += '\n'; break;
      case 't': out.value += '\t'; break;
      case 'r': out.value += '\r'; break;
      case '"': out.value += '"'; break;
      case '\\': out.value += '\\'; break;
      case '/': out.value += '/'; break;
      case 'b': out.value += '\b'; break;
      case 'f': out.value += '\f'; break;
      case 'u': {
        // The subtraction cannot wrap, because i + 1 is known to be inside the text.
        if (text.size() - (i + 2) < 4) return out;
        const std::optional<std::uint32_t> cp = hex4(text, i + 2);
        // Bad hex digits or a low surrogate without its high one cannot be mended by more text, so
        // the value ends here as closed.
        if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF) || *cp > 0x10FFFF) {
          out.closed = true;
          return out;
        }
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          // A high surrogate is only whole with the low one escaped right after it.
          const std::string_view rest = text.substr(i + 6);
          if (isEscapePrefix(rest)) return out;
          const std::optional<std::uint32_t> low =
              rest.size() >= 6 && rest[0] == '\\' && rest[1] == 'u' ? hex4(rest, 2) : std::nullopt;
          if (!low || *low < 0xDC00 || *low > 0xDFFF) {
            out.closed = true;
            return out;
          }
          appendUtf8(out.value, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
          i += 12;
          continue;
        }
        appendUtf8(out.value, *cp);
        i += 6;
        continue;
      }
      // An unknown escape loses its backslash and keeps the character: "\q" reads as "q".
      default: out.value += e; break;
    }
    i += 2;
  }
  return out;
}

std::optional<std::size_t> thoughtValueStart(std::string_view text) { return valueStart(text, R"("thought")"); }

std::optional<std::size_t> textValueStart(std::string_view text) { return valueStart(text, R"("text")"); }

}  // namespace vantorel::catalogkit::GemmaToolEnvelope
