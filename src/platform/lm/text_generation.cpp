#include "platform/lm/text_generation.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/tokenizer/streaming_detokenizer.h"
#include "platform/lm/tokenizer/tokenizer.h"

namespace vantorel::lm {

namespace {

const Tokenizer& requireTokenizer(const ModelContext& context) {
  if (!context.tokenizer) {
    throw LmError("The model in " + context.model->configuration().directory.string() +
                  " has no tokenizer.json");
  }
  return *context.tokenizer;
}

}  // namespace

std::vector<int> prepareChat(const ModelContext& context, const nlohmann::ordered_json& messages,
                             const nlohmann::ordered_json& tools,
                             const nlohmann::ordered_json& extra) {
  auto ids = requireTokenizer(context).applyChatTemplate(messages, tools, extra,
                                                         Tokenizer::GenerationPrompt::Add);
  return {ids.begin(), ids.end()};
}

CompletionInfo generateText(ModelContext& context, const std::vector<int>& prompt,
                            const GenerateParameters& parameters, const TextCallback& onText,
                            std::stop_token cancel,
                            std::unique_ptr<LogitProcessor> processor) {
  requireTokenizer(context);
  StreamingDetokenizer detokenizer(context.tokenizer);
  bool stopped = false;
  auto info = generate(
      *context.model, prompt, parameters,
      [&](int token) {
        const auto text = detokenizer.push(token);
        if (!text.empty() && onText && onText(text) == TokenDisposition::stop) {
          stopped = true;
          return TokenDisposition::stop;
        }
        return TokenDisposition::more;
      },
      cancel, context.stopTokens(), nullptr, std::move(processor));
  if (!stopped && onText) {
    const auto rest = detokenizer.finish();
    if (!rest.empty()) onText(rest);
  }
  return info;
}

}  // namespace vantorel::lm
