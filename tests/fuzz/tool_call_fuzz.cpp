// Generated text read for tool calls in both families' syntax, fed in pieces whose size the
// input picks. Nothing throws, and text without a call comes back byte for byte.
#include "fuzz_target.h"

#include "platform/lm/tool_call_reader.h"

#include <string>

VANTOREL_FUZZ_TARGET(tool_call) {
  if (size < 1 || size > 64 * 1024) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view text = vantorel::fuzz::text(data + 1, size - 1);
  for (const auto format : {vantorel::lm::ToolCallFormat::json, vantorel::lm::ToolCallFormat::gemma4}) {
    vantorel::lm::ToolCallReader reader(format);
    std::string plain;
    std::size_t calls = 0;
    const auto take = [&](const std::vector<vantorel::lm::ToolCallReader::Item>& items) {
      for (const auto& item : items) {
        if (const auto* t = std::get_if<std::string>(&item)) {
          plain += *t;
        } else {
          FUZZ_CHECK(!std::get<vantorel::lm::ToolCall>(item).name.empty());
          FUZZ_CHECK(std::get<vantorel::lm::ToolCall>(item).arguments.is_object());
          ++calls;
        }
      }
    };
    for (std::size_t at = 0; at < text.size(); at += step) take(reader.push(text.substr(at, step)));
    take(reader.finish());
    if (calls == 0) FUZZ_CHECK(plain == text);
  }
  return 0;
}
