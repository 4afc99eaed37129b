#pragma once

// The one JSON object an on-device model writes per agent step: {"thought", "tool", "args"}.
// Builds the schema constrained decoding holds the model to, parses a finished reply, and reads
// a reply while it is still being generated. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/tool_model.h"

namespace vantorel::catalogkit {

namespace GemmaToolEnvelope {

inline constexpr std::string_view respondToolName = "respond_to_user";

class EnvelopeError : public std::runtime_error {
 public:
  enum class Code { invalidToolName, unparsableOutput };

  static EnvelopeError invalidToolName(std::string name);
  // `length` is the trimmed reply's length in characters (grapheme clusters).
  static EnvelopeError unparsableOutput(std::int64_t length);

  Code code() const { return code_; }
  const std::string& toolName() const { return toolName_; }
  std::int64_t length() const { return length_; }
  friend bool operator==(const EnvelopeError& a, const EnvelopeError& b) {
    return a.code_ == b.code_ && a.toolName_ == b.toolName_ && a.length_ == b.length_;
  }

 private:
  EnvelopeError(Code code, std::string toolName, std::int64_t length, const std::string& message)
      : std::runtime_error(message), code_(code), toolName_(std::move(toolName)), length_(length) {}
  Code code_;
  std::string toolName_;
  std::int64_t length_ = 0;
};

struct ParsedCall {
  std::string toolName;
  std::string argumentsJSON;  // compact
  friend bool operator==(const ParsedCall&, const ParsedCall&) = default;
};

struct StringValue {
  std::string value;
  // The closing quote was met, or reading had to stop at an escape that can never be valid.
  bool closed = false;
  friend bool operator==(const StringValue&, const StringValue&) = default;
};

const std::string& respondSchema();
// Throws EnvelopeError(invalidToolName) or the encoder's error.
std::string toolSchema(const agent::AgentToolSpec& tool);
// {"anyOf":[respond, tools...]}; a tool named "respond_to_user" is skipped.
std::string responseSchema(const std::vector<agent::AgentToolSpec>& tools);
std::string closeObjectSchema(std::string_view schemaText);

// Throws EnvelopeError(unparsableOutput).
ParsedCall parse(std::string_view reply);
std::optional<std::string> respondText(std::string_view toolName, std::string_view argumentsJSON);
std::optional<std::string> salvageToolName(std::string_view reply);

// `start` is the byte offset just after the opening quote.
StringValue readStringValue(std::string_view text, std::size_t start);

// Where the value of "thought" / "text" starts (just after its opening quote), or none yet.
std::optional<std::size_t> thoughtValueStart(std::string_view text);
std::optional<std::size_t> textValueStart(std::string_view text);

}  // namespace GemmaToolEnvelope

}  // namespace vantorel::catalogkit
