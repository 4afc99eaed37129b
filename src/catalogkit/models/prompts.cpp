#include "catalogkit/models/prompts.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <string_view>

#include "catalogkit/models/prompt_constants.h"

namespace vantorel::catalogkit {
namespace {

std::atomic<std::size_t> decodes{0};

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding. The constants are fixed and valid, so a failure is a
// programming error.
std::string decodeBase64(std::string_view encoded) {
  assert(encoded.size() % 4 == 0);
  std::string out;
  out.reserve(encoded.size() / 4 * 3);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char c : encoded) {
    if (c == '=') break;
    const int value = base64Value(c);
    assert(value >= 0);
    if (value < 0) break;
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  return out;
}

std::string decodeOnce(const char* constant) {
  decodes.fetch_add(1, std::memory_order_relaxed);
  return decodeBase64(constant);
}

}  // namespace

// Function-local statics: initialised exactly once, on first use, even under concurrent reads.
#define VANTOREL_PROMPT(name)                                                   \
  const std::string& Prompts::name() {                                          \
    static const std::string text = decodeOnce(prompt_constants::name);         \
    return text;                                                                \
  }

VANTOREL_PROMPT(vlmChronologicalPrompt)
VANTOREL_PROMPT(formatterPrompt)
VANTOREL_PROMPT(vlmStructuredPrompt)
VANTOREL_PROMPT(folderPlannerSystemPrompt)
VANTOREL_PROMPT(folderPlannerUserPromptTemplate)
VANTOREL_PROMPT(rerankerSystemPrompt)
VANTOREL_PROMPT(directorSystemPrompt)
VANTOREL_PROMPT(summarizerSystemPrompt)
VANTOREL_PROMPT(intentSystemPrompt)
VANTOREL_PROMPT(clarifierPrompt)
VANTOREL_PROMPT(queryExtractionSystemPrompt)

#undef VANTOREL_PROMPT

std::size_t Prompts::decodeCount() { return decodes.load(std::memory_order_relaxed); }

}  // namespace vantorel::catalogkit
