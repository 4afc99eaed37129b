#include "agentkit/character_measure.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/foundation/text.h"

namespace vantorel::agent {
namespace {

// Grapheme break classes that no rule joins to a neighbour of the same kind (CR LF aside). The
// class comes from ICU's built-in property tables, which need no loading.
bool standsAloneByIcu(UChar32 c) {
  switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_OTHER:
    case U_GCB_CONTROL:
    case U_GCB_CR:
    case U_GCB_LF:
      return true;
    default:
      return false;
  }
}

// The answer for the first two planes (where nearly all text and the emoji are) read once into a
// bit set: a lookup per code point is a good part of the measure's time otherwise.
constexpr UChar32 kTabled = 0x20000;

const std::vector<std::uint64_t>& aloneTable() {
  static const std::vector<std::uint64_t> table = [] {
    std::vector<std::uint64_t> bits(kTabled / 64, 0);
    for (UChar32 c = 0; c < kTabled; ++c) {
      if (standsAloneByIcu(c)) bits[static_cast<std::size_t>(c) / 64] |= std::uint64_t{1} << (c % 64);
    }
    return bits;
  }();
  return table;
}

bool standsAlone(UChar32 c, const std::vector<std::uint64_t>& table) {
  if (c >= kTabled) return standsAloneByIcu(c);
  return (table[static_cast<std::size_t>(c) / 64] >> (c % 64)) & 1;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

// The end of the run of ASCII bytes other than a carriage return that starts at `from`, taken
// eight bytes at a time. In the flags of a word the lowest one is exact: a borrow can only flag a
// byte above a true carriage return.
static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
std::size_t plainAsciiRunEnd(std::string_view s, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    const std::uint64_t cr = w ^ (kLowBits * '\r');
    const std::uint64_t flags = (w & kHighBits) | ((cr - kLowBits) & ~cr & kHighBits);
    if (flags != 0) return i + static_cast<std::size_t>(std::countr_zero(flags) / 8);
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80 && s[i] != '\r') ++i;
  return i;
}

}  // namespace

std::size_t countCharacters(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t count = 0;
  // The stretch since the last certain boundary; `simple` while it holds only code points that
  // stand alone, i.e. one of them or a CR LF.
  std::size_t segmentStart = 0;
  bool simple = true;
  bool previousAlone = false;  // the code point before `i` stands alone
  bool previousCR = false;
  const auto closeSegment = [&](std::size_t end) {
    count += simple ? 1 : text::graphemeCount(s.substr(segmentStart, end - segmentStart));
    segmentStart = end;
    simple = true;
  };

  const std::vector<std::uint64_t>& table = aloneTable();
  std::size_t i = 0;
  while (i < n) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      const bool boundary = previousAlone && !(previousCR && byte == '\n');
      if (boundary && byte != '\r') {
        // A run of characters of their own; its last one opens the current stretch.
        const std::size_t end = plainAsciiRunEnd(s, i);
        closeSegment(i);
        count += end - i - 1;
        segmentStart = end - 1;
        previousCR = false;
        i = end;
        continue;
      }
      if (boundary) closeSegment(i);
      previousAlone = true;
      previousCR = byte == '\r';
      ++i;
      continue;
    }
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    const bool alone = c >= 0 && standsAlone(c, table);
    if (previousAlone && alone) closeSegment(start);
    simple = simple && alone;
    previousAlone = alone;
    previousCR = false;
  }
  if (n > 0) closeSegment(n);
  return count;
}

}  // namespace vantorel::agent
