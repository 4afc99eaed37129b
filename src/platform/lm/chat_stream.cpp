#include "platform/lm/chat_stream.h"

#include "platform/lm/text_generation.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "platform/lm/vision/gemma4_vlm.h"
#include "platform/lm/vision/user_input.h"

namespace vantorel::lm {

std::vector<int> prepareUserInput(ModelContext& context, const UserInput& input) {
  if (dynamic_cast<Gemma4VisionLanguageModel*>(context.model.get())) return prepareVisionInput(context, input).tokens;
  return prepareChat(context, input.messages, input.tools, input.additionalContext);
}

std::optional<ToolCallFormat> toolCallFormatOf(const ModelContext& context) {
  if (!context.tokenizer || !context.tokenizer->chatTemplate()) return std::nullopt;
  return toolCallFormatOf(*context.tokenizer->chatTemplate());
}

CompletionInfo generateEvents(ModelContext& context, const std::vector<int>& prompt,
                              const GenerateParameters& parameters, std::optional<ToolCallFormat> toolCalls,
                              const GenerationEventCallback& onEvent, std::stop_token cancel) {
  std::optional<ToolCallReader> reader;
  if (toolCalls) reader.emplace(*toolCalls);
  bool stopped = false;
  const auto deliver = [&](std::vector<ToolCallReader::Item> items) {
    for (auto& item : items) {
      if (stopped) return;
      GenerationEvent event = std::holds_alternative<std::string>(item)
                                  ? GenerationEvent(TextChunk{std::get<std::string>(std::move(item))})
                                  : GenerationEvent(std::get<ToolCall>(std::move(item)));
      if (onEvent(event) == TokenDisposition::stop) stopped = true;
    }
  };
  CompletionInfo info = generateText(
      context, prompt, parameters,
      [&](std::string_view text) {
        if (reader) {
          deliver(reader->push(text));
        } else {
          std::vector<ToolCallReader::Item> items;
          items.emplace_back(std::string(text));
          deliver(std::move(items));
        }
        return stopped ? TokenDisposition::stop : TokenDisposition::more;
      },
      std::move(cancel));
  if (reader && !stopped) deliver(reader->finish());
  onEvent(info);
  return info;
}

}  // namespace vantorel::lm
