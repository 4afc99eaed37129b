/*
 * Hands chat templating and unconstrained generation to the lm library, turning a stop request
 * into an error instead of a short result.
 */
#include "catalogkit/agenttools/local_chat_generation.h"

#include "platform/concurrency/cancellation_error.h"
#include "platform/lm/text_generation.h"

namespace vantorel::catalogkit::localchat {

std::vector<int> prepare(const lm::ModelContext& context, const nlohmann::ordered_json& messages,
                         const nlohmann::ordered_json& templateValues) {
  return lm::prepareChat(context, messages, nullptr, templateValues);
}

std::int64_t generatePlain(lm::ModelContext& context, const std::vector<int>& prompt,
                           const lm::GenerateParameters& parameters,
                           const std::function<void(std::string_view)>& onText, std::stop_token stop) {
  const lm::CompletionInfo info = lm::generateText(
      context, prompt, parameters,
      [&](std::string_view piece) {
        // Throwing here keeps a piece that arrives after a stop from reaching onText.
        throwIfCancelled(stop);
        onText(piece);
        return lm::TokenDisposition::more;
      },
      stop);
  // A stop that comes after the last piece is caught here, so the caller gets no count for it.
  throwIfCancelled(stop);
  return info.generationTokenCount;
}

}  // namespace vantorel::catalogkit::localchat
