#pragma once

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF), as ICU's U8_NEXT decides.

#include <string_view>

namespace vantorel::text::utf8check {

// 32 or 16 bytes at a time without branching on the bytes, as the processor allows.
bool valid(std::string_view s);
// valid() by the widest blocks that `blocks` names and the processor has, falling back to
// narrower ones: what tests compare.
enum class Blocks { none, ssse3, avx2 };
bool validBlocks(std::string_view s, Blocks blocks);
// One character at a time, skipping ASCII eight bytes at a time.
bool validScalar(std::string_view s);

}  // namespace vantorel::text::utf8check
