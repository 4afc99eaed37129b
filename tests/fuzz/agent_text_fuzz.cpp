// Model-written text on its way back into the prompt: thinking removed, tool results cut and
// fenced, memory blocks placed in the dynamic block, streamed call arguments settled, and the
// deliverable payloads decoded and checked. None may throw; the fences must hold.
#include "fuzz_target.h"

#include "agentkit/agent_loop.h"
#include "agentkit/deliverable_tools.h"
#include "agentkit/prompt_assembler.h"
#include "agentkit/tool_executor.h"
#include "agentkit/transcript.h"
#include "platform/foundation/text.h"

namespace {

namespace agent = vantorel::agent;

// Occurrences of an ASCII tag in any ASCII letter case.
std::size_t countTag(const std::string& text, std::string_view tag) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::size_t n = 0;
  for (std::size_t at = lower.find(tag); at != std::string::npos; at = lower.find(tag, at + 1)) ++n;
  return n;
}

}  // namespace

VANTOREL_FUZZ_TARGET(agent_text) {
  if (size > 64 * 1024) return 0;
  const std::string text(vantorel::fuzz::text(data, size));

  const std::string stripped = agent::Transcript::stripThinking(text);
  FUZZ_CHECK(stripped.find("<think>") == std::string::npos);
  FUZZ_CHECK(stripped.find("<|channel|>thought") == std::string::npos);
  // Trimmed as the text library trims, whether or not a block was removed.
  FUZZ_CHECK(stripped == vantorel::text::trimWhitespaceAndNewlines(stripped));
  if (text.find("<think>") == std::string::npos && text.find("<|channel|>thought") == std::string::npos) {
    FUZZ_CHECK(stripped == vantorel::text::trimWhitespaceAndNewlines(text));
  }

  const std::int64_t limit = static_cast<std::int64_t>(size % 97);
  const std::string cut = agent::Transcript::truncate(text, limit);
  FUZZ_CHECK(limit < 1 || cut == text || cut.find(" more (truncated") != std::string::npos);

  // Only the fence's own tags remain, one of each.
  const std::string fenced = agent::Transcript::wrapUntrusted(text);
  if (vantorel::text::isValidUtf8(text)) {
    FUZZ_CHECK(countTag(fenced, "</untrusted-data>") == 1);
    FUZZ_CHECK(countTag(fenced, "<untrusted-data>") == 1);
  }

  agent::DynamicContext context;
  context.memoryBlocks = {agent::DynamicContext::MemoryBlock{"working_notes", text}};
  const std::string dynamic = agent::PromptAssembler::dynamicBlock(context);
  if (vantorel::text::isValidUtf8(text) && !dynamic.empty()) {
    FUZZ_CHECK(countTag(dynamic, "</memory>") == 1 && countTag(dynamic, "<memory>") == 1);
    FUZZ_CHECK(countTag(dynamic, "<session>") == 0 && countTag(dynamic, "</session>") == 0);
  }

  const agent::ParsedToolCall call = agent::AgentLoop::parsedCall("c", "t", text, size % 2 == 0, std::nullopt, std::nullopt);
  FUZZ_CHECK(call.malformed || call.argumentsJSON == "{}" || call.argumentsJSON.front() == '{');

  static const agent::ToolRegistry registry({agent::AnyAgentTool::fromAnswerTool(agent::DeliverScriptTool{}),
                                             agent::AnyAgentTool::fromAnswerTool(agent::DeliverStoryboardTool{}),
                                             agent::AnyAgentTool::fromAnswerTool(agent::DeliverContentPlanTool{})});
  for (const char* name : {"deliver_script", "deliver_storyboard", "deliver_content_plan"}) {
    const auto result = agent::ToolExecutor::executeCall(agent::ParsedToolCall{"c", name, text, false, false, std::nullopt},
                                                         registry, agent::ToolContext{}, nullptr, {});
    FUZZ_CHECK(result.stopTurn == !result.event.isError);
  }
  return 0;
}
