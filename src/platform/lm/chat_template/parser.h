#pragma once

#include "platform/lm/chat_template/ast.h"

#include <string_view>

namespace vantorel::lm::jinja {

// Parses template source with the options chat templates are rendered with (trim_blocks,
// lstrip_blocks, one trailing newline dropped). Throws ChatTemplateError naming the line.
Body parseTemplate(std::string_view source);

}  // namespace vantorel::lm::jinja
