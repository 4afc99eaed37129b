// The agent runtime's stored and model-written JSON: a thread-log event (read from the catalog
// database), an engine message, a tool spec, and tool arguments the model wrote. Each reader
// either gives a value or throws its own error; a decoded event writes a text that reads back.
#include "fuzz_target.h"

#include "agentkit/agent_event.h"
#include "agentkit/engine.h"
#include "agentkit/tool_model.h"

namespace {

namespace agent = vantorel::agent;
namespace json = vantorel::json;

struct Arguments {
  std::string title;
  std::vector<std::int64_t> counts;
  std::optional<double> seconds;
  static auto fields() {
    return std::make_tuple(agent::field("title", &Arguments::title, "t"),
                           agent::field("counts", &Arguments::counts, "c"),
                           agent::field("seconds", &Arguments::seconds, "s"));
  }
};

}  // namespace

VANTOREL_FUZZ_TARGET(agent_event) {
  if (size > 64 * 1024) return 0;
  const std::string_view text = vantorel::fuzz::text(data, size);
  try {
    const agent::AgentEvent event = agent::AgentEvent::fromJsonText(text);
    const std::string stored = event.toJsonText();
    const agent::AgentEvent back = agent::AgentEvent::fromJsonText(stored);
    FUZZ_CHECK(back.payload == event.payload);
    FUZZ_CHECK(back.id == event.id && back.schemaVersion == event.schemaVersion);
  } catch (const json::JsonError&) {
  }
  if (auto value = json::tryParse(text)) {
    try {
      const agent::EngineMessage message = agent::EngineMessage::fromJson(*value);
      FUZZ_CHECK(agent::EngineMessage::fromJson(message.toJson()) == message);
    } catch (const json::JsonError&) {
    }
  }
  try {
    const agent::AgentToolSpec spec = agent::AgentToolSpec::fromJsonText(text);
    (void)spec.toJsonText();
  } catch (const json::JsonError&) {
  }
  try {
    (void)agent::decodeArguments<Arguments>(text);
  } catch (const agent::DecodingError&) {
  }
  return 0;
}
