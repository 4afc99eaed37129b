#include "platform/foundation/utf8_check.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

namespace vantorel::text {
namespace {

// Character by character with ICU, nothing skipped.
bool reference(std::string_view s) {
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Each width the processor has: 32 and 16 bytes a step, and one character at a time.
bool allSay(std::string_view s, bool expected) {
  return utf8check::valid(s) == expected && utf8check::validBlocks(s, utf8check::Blocks::avx2) == expected &&
         utf8check::validBlocks(s, utf8check::Blocks::ssse3) == expected && utf8check::validScalar(s) == expected;
}

void expectAgrees(std::string_view s, long& disagreements) {
  const bool expected = reference(s);
  if (!allSay(s, expected)) {
    if (++disagreements <= 5) ADD_FAILURE() << "bytes of " << s.size() << " from " << testing::PrintToString(std::string(s));
  }
}

TEST(Utf8Check, DecidesTheFormsThatMatter) {
  const std::string fifteen(15, 'a');
  const std::string thirtyOne(31, 'a');
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII over several blocks", std::string(40, 'x'), true},
      {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", true},
      {"the highest code point", "\xF4\x8F\xBF\xBF", true},
      {"a character across two blocks", fifteen + "\xE2\x82\xAC", true},
      {"overlong two bytes", "\xC0\x80", false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong four bytes", "\xF0\x80\x80\x80", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lead that never starts anything", "\xF5\x80\x80\x80", false},
      {"a lone continuation", "a\x80", false},
      {"cut at the end", "caf\xC3", false},
      {"cut at the end of a full block", fifteen + "\xE2", false},
      {"cut before the next block's ASCII", fifteen + "\xE2" + "bcd", false},
      {"a character across the lanes of a wide block", fifteen + "\xF0\x9F\x8E\xAC", true},
      {"a character across two wide blocks", thirtyOne + "\xF0\x9F\x8E\xAC" + thirtyOne, true},
      {"cut at the lane edge of a wide block", fifteen + "\xE2" + fifteen, false},
      {"cut at the end of a full wide block", thirtyOne + "\xE2", false},
      {"a lone continuation after a full wide block", thirtyOne + "a\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reference(c.bytes), c.valid);
    EXPECT_TRUE(allSay(c.bytes, c.valid));
  }
}

TEST(Utf8Check, AgreesWithIcuOnEveryShortSequenceAtTheBlockEdges) {
  long disagreements = 0;
  char bytes[40] = {};
  for (const std::size_t offset : {0u, 14u, 15u, 30u, 31u}) {
    std::fill(bytes, bytes + offset, 'a');
    char* const at = bytes + offset;
    for (unsigned a = 0; a < 256; ++a) {
      at[0] = static_cast<char>(a);
      for (unsigned b = 0; b < 256; ++b) {
        at[1] = static_cast<char>(b);
        expectAgrees(std::string_view(bytes, offset + 2), disagreements);
        if (a < 0xE0) continue;  // only a lead of three or four bytes makes the bytes after the second matter
        for (const unsigned c : {0x41u, 0x80u, 0x8Fu, 0x90u, 0x9Fu, 0xA0u, 0xBFu, 0xC0u}) {
          at[2] = static_cast<char>(c);
          expectAgrees(std::string_view(bytes, offset + 3), disagreements);
          for (const unsigned d : {0x41u, 0x80u, 0xBFu}) {
            at[3] = static_cast<char>(d);
            expectAgrees(std::string_view(bytes, offset + 4), disagreements);
          }
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
}

TEST(Utf8Check, AgreesWithIcuOnTextWithStrayBytes) {
  static const char* words[] = {"clip", "caf\xC3\xA9", "\xF0\x9F\x8E\xAC", "\xE2\x82\xAC", "night", " ", "\n"};
  std::mt19937 rng(11);
  long disagreements = 0;
  for (int k = 0; k < 50000; ++k) {
    std::string s;
    const std::size_t length = rng() % 80;
    while (s.size() < length) s += words[rng() % std::size(words)];
    s.resize(rng() % (s.size() + 1));  // may cut a character
    if (rng() % 2 == 0 && !s.empty()) s[rng() % s.size()] = static_cast<char>(rng() & 0xFF);
    expectAgrees(s, disagreements);
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace vantorel::text
