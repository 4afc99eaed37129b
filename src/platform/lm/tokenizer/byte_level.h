#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::lm::byte_level {

// The byte-level alphabet of GPT-2-style tokenizers: each of the 256 byte values is shown as one
// printable code point, so that any byte string becomes text a BPE vocabulary can hold.
std::string encode(std::string_view bytes);

// The byte a code point of that alphabet stands for, or nothing for a code point outside it.
std::optional<unsigned char> byteOf(char32_t codePoint);

}  // namespace vantorel::lm::byte_level
