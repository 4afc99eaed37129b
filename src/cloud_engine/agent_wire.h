#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agentkit/engine.h"
#include "cloud_engine/json_value.h"

namespace vantorel::cloud {

// Where one cloud step stands: the host's thread identifier, the user turn, and the number of
// the engine request within that turn (from 0).
struct AgentStepContext {
  std::string threadHint;
  std::string turnID;
  std::int64_t step = 0;
  friend bool operator==(const AgentStepContext&, const AgentStepContext&) = default;
};

class AgentWireError : public std::runtime_error {
 public:
  enum class Code { missingAgentID };
  AgentWireError() : std::runtime_error("The engine request names no agent.") {}
  Code code() const { return Code::missingAgentID; }
  friend bool operator==(const AgentWireError&, const AgentWireError&) { return true; }
};

// The request body of one step and the frames of its reply.
namespace AgentWire {

struct ToolCall {
  std::string id;
  std::string name;
  JSONValue args;
  std::optional<std::string> thoughtSignature;
  nlohmann::json toJson() const;
};

struct ToolResult {
  std::string callID;
  std::string content;
  nlohmann::json toJson() const;
};

// Exactly one member is set for parts made from engine messages.
struct Part {
  std::optional<std::string> text;
  std::optional<ToolCall> toolCall;
  std::optional<ToolResult> toolResult;
  nlohmann::json toJson() const;
};

struct Message {
  std::string role;
  std::vector<Part> parts;
  // Arguments that are not JSON go out as {}; the tool name of a result is not sent.
  static Message fromEngineMessage(const agent::EngineMessage& message);
  nlohmann::json toJson() const;
};

struct Tool {
  std::string name;
  std::string description;
  JSONValue parameters;
  nlohmann::json toJson() const;
};

struct Request {
  std::int64_t schemaVersion = 2;
  std::int64_t contractVersion = 1;
  std::string agentID;
  std::string threadHint;
  std::string turnID;
  std::int64_t step = 0;
  std::vector<std::string> dynamicBlocks;
  std::string toolCatalog;
  std::vector<Message> messages;
  std::vector<Tool> tools;
  std::string toolChoice = "auto";
  nlohmann::json toJson() const;
};

// Throws AgentWireError for a request without an agent id, before anything is built.
Request makeRequest(const agent::EngineRequest& request, const AgentStepContext& context);
// The JSON body: keys sorted at every level, "/" unescaped, no white space.
std::string requestBody(const agent::EngineRequest& request, const AgentStepContext& context);

// Reply frames; none when the event's data text does not decode (a missing required key or one
// of the wrong JSON type). Unknown keys are ignored.
struct MessageFrame {
  std::string text;
  static std::optional<MessageFrame> decode(std::string_view data);
  // The same through the JSON parser alone (decode reads the common plain shape directly).
  static std::optional<MessageFrame> decodeByParser(std::string_view data);
  // The text of the plain shape nearly every frame has, {"text":"..."} with no escape inside,
  // as it lies in `data`; none for any other data, which then needs decodeByParser.
  static std::optional<std::string_view> plainText(std::string_view data);
  // plainText's answer for the commonest frame of all, whose text is ASCII with no control byte
  // and no `avoid` byte (one a reader of the text looks for), checked eight bytes at a time in
  // one pass; none for any other data, which plainText or the parser then reads.
  static std::optional<std::string_view> plainAsciiText(std::string_view data, char avoid) {
    constexpr std::string_view kHead = "{\"text\":\"";
    constexpr std::string_view kTail = "\"}";
    if (data.size() < kHead.size() + kTail.size() || !data.starts_with(kHead) || !data.ends_with(kTail))
      return std::nullopt;
    const std::string_view inner = data.substr(kHead.size(), data.size() - kHead.size() - kTail.size());
    if constexpr (std::endian::native != std::endian::little) {
      for (const char c : inner) {
        if (c == '"' || c == '\\' || c == avoid || static_cast<unsigned char>(c) < 0x20 ||
            static_cast<unsigned char>(c) >= 0x80)
          return std::nullopt;
      }
      return inner;
    }
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = kOnes << 7;
    const std::uint64_t avoidBytes = kOnes * static_cast<std::uint8_t>(avoid);
    // Nonzero when a byte is 0x80 or above, below 0x20, a quote, a backslash or `avoid` (each
    // test exact for whether any byte is one).
    const auto flagged = [avoidBytes](std::uint64_t w) {
      const auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
      return (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | zeroByte(w ^ (kOnes * '"')) |
             zeroByte(w ^ (kOnes * '\\')) | zeroByte(w ^ avoidBytes);
    };
    const char* p = inner.data();
    std::size_t n = inner.size();
    std::uint64_t seen = 0;
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      seen |= flagged(w);
    }
    if (n > 0) {
      // The eight bytes ending where the text does (the head lies before it), those before the
      // text's rest replaced by a letter.
      std::uint64_t w;
      std::memcpy(&w, p + n - 8, 8);
      const std::uint64_t keep = ~std::uint64_t{0} << (8 * (8 - n));
      seen |= flagged((w & keep) | (kOnes * 'a' & ~keep));
    }
    if (seen != 0) return std::nullopt;
    return inner;
  }
  friend bool operator==(const MessageFrame&, const MessageFrame&) = default;
};
struct ToolCallFrame {
  std::string id;
  std::string name;
  JSONValue args;
  std::optional<std::string> thoughtSignature;
  static std::optional<ToolCallFrame> decode(std::string_view data);
  friend bool operator==(const ToolCallFrame&, const ToolCallFrame&) = default;
};
struct UsageFrame {
  std::int64_t tokensIn = 0;
  std::int64_t tokensOut = 0;
  static std::optional<UsageFrame> decode(std::string_view data);
  friend bool operator==(const UsageFrame&, const UsageFrame&) = default;
};
struct ErrorFrame {
  std::string errorClass;  // "class" on the wire
  std::string message;
  static std::optional<ErrorFrame> decode(std::string_view data);
  friend bool operator==(const ErrorFrame&, const ErrorFrame&) = default;
};

}  // namespace AgentWire
}  // namespace vantorel::cloud
