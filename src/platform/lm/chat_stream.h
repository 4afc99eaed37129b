#pragma once

#include "platform/lm/generate.h"
#include "platform/lm/model_container.h"
#include "platform/lm/tool_call_reader.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace vantorel::lm {

struct UserInput;

// The prompt tokens of a chat input as the model's own input processor makes them: a
// vision-language model renders its template with its media placeholders, a language model
// takes the messages, tools and template variables through its tokenizer's template. The
// prepared input's token count is the size of the result.
std::vector<int> prepareUserInput(ModelContext& context, const UserInput& input);

// The tool-call syntax of the context's chat template; nothing when it writes none.
std::optional<ToolCallFormat> toolCallFormatOf(const ModelContext& context);

// One element of a streamed generation: a piece of text, a complete tool call, or (always
// last) the completion summary.
struct TextChunk {
  std::string text;
  friend bool operator==(const TextChunk&, const TextChunk&) = default;
};
using GenerationEvent = std::variant<TextChunk, ToolCall, CompletionInfo>;

// Returning stop ends the generation after this event (the completion still follows).
using GenerationEventCallback = std::function<TokenDisposition(const GenerationEvent& event)>;

// Generates from `prompt` and streams its text, with tool calls read out of it in `toolCalls`'
// syntax (none: all text). Text that may open a call is held back until the call is known; a
// call that is malformed or never closed arrives as text. The completion summary is the last
// event, also after a stop.
CompletionInfo generateEvents(ModelContext& context, const std::vector<int>& prompt,
                              const GenerateParameters& parameters, std::optional<ToolCallFormat> toolCalls,
                              const GenerationEventCallback& onEvent, std::stop_token cancel = {});

}  // namespace vantorel::lm
