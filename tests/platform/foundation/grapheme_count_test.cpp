#include "platform/foundation/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vantorel::text {
namespace {

// ICU's break iterator over the whole text is the reference.
TEST(GraphemeCount, CountsAsTheBreakIteratorDoes) {
  const std::vector<std::string> cases{
      "",
      "a",
      "\r\n",
      "a\r\n\r\nb\n\r",
      "abcdefg\r\nhijklmnop",              // CR LF across an eight-byte word
      "abcdefgh\nijklmnopqrstuvwxyz\r",    // lone CR at the end
      "aaaaaaaaaaaaaaaa\xCC\x81",          // a mark after whole words joins the last letter
      "caf\xC3\xA9 \xF0\x9F\x8E\xAC night",
      "e\xCC\x81\xCC\x82x",
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!",  // ZWJ family
      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB",                          // flag and a lone indicator
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok",                                        // skin tone
      "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8 \xEA\xB0\x80",                          // Hangul jamo and syllable
      "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF",                          // Devanagari conjunct
      "\xD8\x80" "1 \xE0\xA4\x95\xE0\xA4\x83",                                      // prepend, spacing mark
      "\xC3",
      "a\xE2\x82z",
      "\xF0\x9F\x8E" "x\xED\xA0\x80y\xFF",
      "\xCC\x81" "a",
  };
  for (const std::string& s : cases) {
    SCOPED_TRACE(s);
    EXPECT_EQ(graphemeCount(s), graphemeCountByIcu(s));
  }
}

TEST(GraphemeCount, AgreesWithTheBreakIteratorOnMixedText) {
  const std::vector<std::string> pieces{
      "a", "Z", " ", "\r", "\n", "\t", "abcdefghij", "\xCC\x81", "\xE2\x80\x8D", "\xF0\x9F\x8E\xAC",
      "\xF0\x9F\x91\xA9", "\xF0\x9F\x87\xA9", "\xE1\x84\x80", "\xE1\x85\xA1", "\xE1\x86\xA8", "\xEA\xB0\x80",
      "\xE0\xA4\x95", "\xE0\xA5\x8D", "\xE0\xA4\x83", "\xD8\x80", "\xC3\xA9", "\xE6\x97\xA5", "\xC3", "\xFF",
      "\xF0\x9F\x8F\xBD", "\xEF\xB8\x8F"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int length = std::uniform_int_distribution<int>(1, 30)(rng);
    for (int k = 0; k < length; ++k) s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    ASSERT_EQ(graphemeCount(s), graphemeCountByIcu(s)) << s;
  }
}

}  // namespace
}  // namespace vantorel::text
