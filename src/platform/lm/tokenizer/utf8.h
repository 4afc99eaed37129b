#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel::lm::utf8 {

// Byte length of the UTF-8 sequence a lead byte starts (1 for a stray continuation or an
// invalid byte, so that a scan always advances).
std::size_t sequenceLength(unsigned char lead);

// `bytes` as valid UTF-8: every maximal ill-formed subpart becomes one U+FFFD, the rule the
// reference tokenizers (and WHATWG) use, so decoded text matches theirs byte for byte.
std::string lossy(std::string_view bytes);

// The length of the longest prefix of `bytes` that does not end inside an incomplete (but so
// far well-formed) sequence: text past it may still be completed by bytes yet to come.
std::size_t completePrefixLength(std::string_view bytes);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace vantorel::lm::utf8
