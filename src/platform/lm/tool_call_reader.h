#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorel::lm {

// A function call written by a model: its name and its argument object.
struct ToolCall {
  std::string name;
  nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// How a model family writes a tool call, as its published chat template renders one for an
// assistant message:
//  - json: <tool_call>\n{"name": "f", "arguments": {...}}\n</tool_call> (Qwen3 and the Hermes
//    style);
//  - gemma4: <|tool_call>call:f{key:value,...}<tool_call|>, keys bare, texts between <|"|>
//    marks, numbers and true/false as they are.
enum class ToolCallFormat { json, gemma4 };

// The format a chat template writes calls in; nothing when it renders none.
std::optional<ToolCallFormat> toolCallFormatOf(std::string_view chatTemplate);

// One call's text without its markers ("{"name": ...}" or "call:f{...}"); nothing when it is
// not a well-formed call (no name, arguments that are no object, text left over).
std::optional<ToolCall> parseToolCall(ToolCallFormat format, std::string_view body);

// Splits generated text, piece by piece as it streams, into plain text and tool calls. Text
// that may be the start of a call is held back until it is known; a call that is malformed or
// never closed comes back as the text it was. Model output is data: nothing here throws on it.
class ToolCallReader {
 public:
  using Item = std::variant<std::string, ToolCall>;

  explicit ToolCallReader(ToolCallFormat format);

  // What the new text completes, in order (adjacent text joined).
  std::vector<Item> push(std::string_view text);
  // Whatever is held back at the end of the stream, as text.
  std::vector<Item> finish();

 private:
  void emitText(std::vector<Item>& out, std::string_view text);
  // The end of the call's closing marker in buffer_ (body from bodyStart), or nothing yet.
  std::optional<std::size_t> findClose(std::size_t bodyStart) const;

  ToolCallFormat format_;
  std::string_view open_, close_;
  std::string buffer_;  // unsent text; starts with open_ while inCall_
  bool inCall_ = false;
};

}  // namespace vantorel::lm
