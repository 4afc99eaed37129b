#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Whether `s` holds the byte `c`, eight bytes at a time: the texts looked at are a few bytes
// long, where a call to memchr costs more than the search.
inline bool containsByte(std::string_view s, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const std::uint64_t pattern = kOnes * static_cast<std::uint8_t>(c);
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    word ^= pattern;  // a zero byte where `c` was
    if (((word - kOnes) & ~word & (kOnes << 7)) != 0) return true;
  }
  for (; n > 0; ++p, --n) {
    if (*p == c) return true;
  }
  return false;
}

// The first line feed in [p, p + n), or null: sixteen bytes at a time in line, since the lines of
// a reply are a few dozen bytes and a call to memchr per line costs more than the scan.
inline const std::uint8_t* findLineFeed(const std::uint8_t* p, std::size_t n) {
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  for (int blocks = 0; n >= 16 && blocks < 8; p += 16, n -= 16, ++blocks) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  return n == 0 ? nullptr : static_cast<const std::uint8_t*>(std::memchr(p, '\n', n));
}

}  // namespace vantorel::cloud
