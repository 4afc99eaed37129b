#include "platform/foundation/text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/foundation/icu_util.h"
#include "platform/foundation/utf8_check.h"

namespace vantorel::text {

namespace {

// Character break iterators are costly to make and not thread-safe: one per thread.
icu::BreakIterator& characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    detail::checkIcu(status, "character break iterator");
    return made;
  }();
  return *it;
}

// Calls f(begin, end) with UTF-16 offsets of each character of u.
template <typename F>
void forEachGrapheme(const icu::UnicodeString& u, F&& f) {
  icu::BreakIterator& it = characterIterator();
  it.setText(u);
  int32_t start = it.first();
  for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next()) {
    if (!f(start, end)) break;
  }
}

char32_t firstCodePoint(std::string_view s) {
  if (s.empty()) return U'\uFFFF';
  int32_t i = 0;
  UChar32 c;
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return static_cast<char32_t>(c);
}

template <typename Pred>
std::string trimBy(std::string_view s, Pred pred) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, next, length, c);
    if (!pred(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV_OR_FFFD(bytes, begin, prev, c);
    if (!pred(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return std::string(s.substr(static_cast<std::size_t>(begin),
                              static_cast<std::size_t>(end - begin)));
}

}  // namespace

std::string toLower(std::string_view s) {
  detail::ensureIcuReady();
  icu::UnicodeString u = detail::toUnicode(s);
  u.toLower(icu::Locale::getRoot());
  return detail::toUtf8(u);
}

std::string toUpper(std::string_view s) {
  detail::ensureIcuReady();
  icu::UnicodeString u = detail::toUnicode(s);
  u.toUpper(icu::Locale::getRoot());
  return detail::toUtf8(u);
}

std::string capitalized(std::string_view s) {
  detail::ensureIcuReady();
  icu::UnicodeString u = detail::toUnicode(s);
  // A null iterator asks for the locale's word iterator; the root locale keeps it locale-free.
  u.toTitle(nullptr, icu::Locale::getRoot());
  return detail::toUtf8(u);
}

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }

bool isAlphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool isNumber(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool isMark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

bool isDecimalDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)) != 0; }

bool isWhitespace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isLetterCharacter(std::string_view character) {
  return !character.empty() && isAlphabetic(firstCodePoint(character));
}

bool isNumberCharacter(std::string_view character) {
  return !character.empty() && isNumber(firstCodePoint(character));
}

bool isValidUtf8(std::string_view s) { return utf8check::valid(s); }

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  UChar32 cp = static_cast<UChar32>(c);
  if (cp < 0 || cp > 0x10FFFF || U_IS_SURROGATE(cp)) cp = 0xFFFD;
  uint8_t buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, cp);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string fromCodePoints(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

std::string trimWhitespaceAndNewlines(std::string_view s) {
  return trimBy(s, isWhitespaceOrNewline);
}

std::string trimWhitespace(std::string_view s) { return trimBy(s, isWhitespace); }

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

std::size_t graphemeCountByIcu(std::string_view s) {
  detail::ensureIcuReady();
  if (s.empty()) return 0;
  icu::UnicodeString u = detail::toUnicode(s);
  std::size_t count = 0;
  forEachGrapheme(u, [&](int32_t, int32_t) {
    ++count;
    return true;
  });
  return count;
}

std::size_t graphemeCount(std::string_view s) {
  // Between two valid code points of grapheme break class Other, Control, CR or LF there is always
  // a boundary (CR LF aside): no rule joins them. Such code points are counted here, and only the
  // stretches around any other code point, up to the next such certain boundary, go through ICU.
  const std::size_t n = s.size();
  std::size_t count = 0;
  // The stretch since the last certain boundary; `simple` while it holds only code points that
  // stand alone, i.e. one of them or a CR LF.
  std::size_t segmentStart = 0;
  bool simple = true;
  bool previousAlone = false;  // the code point before `i` stands alone
  bool previousCR = false;
  const auto closeSegment = [&](std::size_t end) {
    count += simple ? 1 : graphemeCountByIcu(s.substr(segmentStart, end - segmentStart));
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

std::vector<std::string> graphemes(std::string_view s) {
  detail::ensureIcuReady();
  std::vector<std::string> out;
  if (s.empty()) return out;
  icu::UnicodeString u = detail::toUnicode(s);
  forEachGrapheme(u, [&](int32_t begin, int32_t end) {
    out.push_back(detail::toUtf8(u.tempSubStringBetween(begin, end)));
    return true;
  });
  return out;
}

std::string graphemePrefix(std::string_view s, std::size_t maxCharacters) {
  detail::ensureIcuReady();
  if (s.empty() || maxCharacters == 0) return {};
  icu::UnicodeString u = detail::toUnicode(s);
  std::size_t count = 0;
  int32_t cut = u.length();
  forEachGrapheme(u, [&](int32_t, int32_t end) {
    if (++count == maxCharacters) {
      cut = end;
      return false;
    }
    return true;
  });
  if (cut == u.length()) return detail::toUtf8(u);
  return detail::toUtf8(u.tempSubStringBetween(0, cut));
}

std::string truncateGraphemes(std::string_view s, std::size_t maxCharacters,
                              std::string_view ellipsis) {
  std::string prefix = graphemePrefix(s, maxCharacters);
  if (graphemeCount(s) <= maxCharacters) return prefix;
  prefix.append(ellipsis);
  return prefix;
}

namespace {

// Collators are not safe to share while they compute: one per thread, made from a prototype.
icu::Collator& standardCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    detail::checkIcu(status, "collator");
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    made->setAttribute(UCOL_STRENGTH, UCOL_TERTIARY, status);
    made->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    detail::checkIcu(status, "collator attributes");
    return made;
  }();
  return *collator;
}

}  // namespace

std::string standardSortKey(std::string_view s) {
  detail::ensureIcuReady();
  icu::UnicodeString u = detail::toUnicode(s);
  icu::Collator& collator = standardCollator();
  std::string key(64, '\0');
  int32_t needed = collator.getSortKey(u, reinterpret_cast<uint8_t*>(key.data()),
                                       static_cast<int32_t>(key.size()));
  if (needed > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(needed));
    needed = collator.getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), needed);
  }
  // The key ends with a zero byte that carries no order.
  key.resize(needed > 0 ? static_cast<std::size_t>(needed) - 1 : 0);
  return key;
}

bool standardLess(std::string_view a, std::string_view b) {
  std::string ka = standardSortKey(a);
  std::string kb = standardSortKey(b);
  if (ka != kb) return ka < kb;
  return a < b;
}

std::string toNfc(std::string_view s) {
  detail::ensureIcuReady();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  detail::checkIcu(status, "NFC normalizer");
  icu::UnicodeString out = nfc->normalize(detail::toUnicode(s), status);
  detail::checkIcu(status, "NFC normalization");
  return detail::toUtf8(out);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return toNfc(a) == toNfc(b);
}

}  // namespace vantorel::text
