#pragma once

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF), as ICU's U8_NEXT decides.

#include <string_view>

namespace vantorel::text::utf8check {

// Sixteen bytes at a time without branching on the bytes where the processor allows it.
bool valid(std::string_view s);
// One character at a time, skipping ASCII eight bytes at a time.
bool validScalar(std::string_view s);

}  // namespace vantorel::text::utf8check
