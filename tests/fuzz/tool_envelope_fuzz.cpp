// A model's reply read as a tool envelope, whole and while it grows. Nothing but EnvelopeError
// is thrown, a parsed call's arguments are a JSON object, and the live read of "thought" and
// "text" from any prefix is a prefix of the read of the whole reply.
#include "fuzz_target.h"

#include "catalogkit/agenttools/gemma_tool_envelope.h"
#include "platform/foundation/json.h"

#include <string>

namespace env = vantorel::catalogkit::GemmaToolEnvelope;

VANTOREL_FUZZ_TARGET(tool_envelope) {
  if (size < 1 || size > 64 * 1024) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view reply = vantorel::fuzz::text(data + 1, size - 1);
  try {
    const auto call = env::parse(reply);
    const auto args = vantorel::json::tryParse(call.argumentsJSON);
    FUZZ_CHECK(args && args->is_object());
    (void)env::respondText(call.toolName, call.argumentsJSON);
  } catch (const env::EnvelopeError& e) {
    FUZZ_CHECK(e.code() == env::EnvelopeError::Code::unparsableOutput);
  }
  if (const auto name = env::salvageToolName(reply)) FUZZ_CHECK(!name->empty());
  (void)env::closeObjectSchema(reply);

  for (const auto start : {env::thoughtValueStart(reply), env::textValueStart(reply)}) {
    if (!start) continue;
    const env::StringValue whole = env::readStringValue(reply, *start);
    for (std::size_t end = *start; end < reply.size(); end += step) {
      const env::StringValue part = env::readStringValue(reply.substr(0, end), *start);
      FUZZ_CHECK(whole.value.compare(0, part.value.size(), part.value) == 0);
      if (part.closed) FUZZ_CHECK(part == whole);
    }
  }
  return 0;
}
