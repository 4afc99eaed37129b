#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantorel::cloud {

// Whether every byte is below 0x80, eight at a time: ASCII text is valid UTF-8 as it stands, so
// the readers of a reply check nearly every line and frame without decoding it.
inline bool isAscii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t seen = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    seen |= word;
  }
  for (; n > 0; ++p, --n) seen |= static_cast<std::uint8_t>(*p);
  return (seen & 0x8080808080808080ull) == 0;
}

// Whether `s` is `literal`: with the literal's length known where it is inlined, the bytes are
// compared in a few loads rather than by a call to memcmp, for the checks made on every event.
inline bool sameText(std::string_view s, std::string_view literal) {
  return s.size() == literal.size() && std::memcmp(s.data(), literal.data(), literal.size()) == 0;
}

}  // namespace vantorel::cloud
