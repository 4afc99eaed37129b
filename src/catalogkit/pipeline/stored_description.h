#pragma once

#include <optional>
#include <string>

#include "catalogkit/describe/structured_response.h"

namespace vantorel::catalogkit {

// A stored description (written by a model, possibly synced from another device) read as a
// structured answer: code fences cut, snake-case keys, a truncated text closed once. None when
// it holds no answer. Never throws.
std::optional<LLMStructuredResponse> readStoredDescription(const std::string& source);

}  // namespace vantorel::catalogkit
