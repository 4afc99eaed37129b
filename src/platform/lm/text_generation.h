#pragma once

#include "platform/lm/generate.h"
#include "platform/lm/model_container.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vantorel::lm {

// The prompt tokens of a chat: the tokenizer's chat template over `messages` (with `tools`, a
// list of function schemas or null, and `extra` template variables such as
// {"enable_thinking": false}), opening the assistant's turn.
std::vector<int> prepareChat(const ModelContext& context, const nlohmann::ordered_json& messages,
                             const nlohmann::ordered_json& tools = nullptr,
                             const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());

// Receives each new piece of text (never a split UTF-8 character) as it is generated.
using TextCallback = std::function<TokenDisposition(std::string_view text)>;

// Generates from `prompt` and streams the decoded text; stops at the context's stop tokens.
CompletionInfo generateText(ModelContext& context, const std::vector<int>& prompt,
                            const GenerateParameters& parameters, const TextCallback& onText,
                            std::stop_token cancel = {},
                            std::unique_ptr<LogitProcessor> processor = nullptr);

}  // namespace vantorel::lm
