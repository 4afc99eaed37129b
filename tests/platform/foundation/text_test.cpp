#include "platform/foundation/text.h"

#include <gtest/gtest.h>

#include <random>

#include <thread>
#include <vector>

namespace vantorel::text {
namespace {

struct CaseRow {
  const char* input;
  const char* lower;
  const char* upper;
};

TEST(Text, FullCaseMapping) {
  const CaseRow rows[] = {
      {"Hello World", "hello world", "HELLO WORLD"},
      // Dotted capital I lower-cases to i + combining dot above (full mapping, root locale).
      {"İSTANBUL", "i\u0307stanbul", "İSTANBUL"},
      {"ıi", "ıi", "II"},
      // Sharp s upper-cases to two letters; the capital sharp s lower-cases to ß.
      {"Straße", "straße", "STRASSE"},
      {"ẞ", "ß", "ẞ"},
      // Final sigma depends on context.
      {"ΟΔΟΣ ΣΟΦΟΣ", "οδος σοφος", "ΟΔΟΣ ΣΟΦΟΣ"},
      {"ﬁ", "ﬁ", "FI"},
      {"Ǆemal", "ǆemal", "ǄEMAL"},
      {"Ünïcödé ✓ 日本", "ünïcödé ✓ 日本", "ÜNÏCÖDÉ ✓ 日本"},
      {"👩‍👩‍👧 B-ROLL", "👩‍👩‍👧 b-roll", "👩‍👩‍👧 B-ROLL"},
      {"", "", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(toLower(r.input), r.lower) << r.input;
    EXPECT_EQ(toUpper(r.input), r.upper) << r.input;
  }
}

TEST(Text, CapitalizedTitlesEveryWord) {
  const std::pair<const char*, const char*> rows[] = {
      {"BehindTheScenes", "Behindthescenes"},
      {"b-roll", "B-Roll"},
      {"rock-n-roll", "Rock-N-Roll"},
      {"don't stop", "Don't Stop"},
      {"4K drone", "4k Drone"},  // a word that starts with a digit has no capital
      {"day 2 harbour", "Day 2 Harbour"},
      {"über straße", "Über Straße"},
      {"ǆemal", "ǅemal"},  // the title-case letter, not the capital
      {"  two  spaces ", "  Two  Spaces "},
      {"", ""},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(capitalized(input), expected) << input;
}

TEST(Text, CodePointProperties) {
  struct Row {
    char32_t c;
    bool letter, alphabetic, number, digit, mark = false;
  };
  const Row rows[] = {
      {U'a', true, true, false, false},   {U'Ж', true, true, false, false},
      {U'日', true, true, false, false},  {U'ڈ', true, true, false, false},
      {U'ʰ', true, true, false, false},   // modifier letter
      {U'7', false, false, true, true},   {U'٣', false, false, true, true},  // Arabic-Indic 3
      {U'Ⅷ', false, true, true, false},   // letter number: alphabetic, not a letter
      {U'½', false, false, true, false},  {U'\u0301', false, false, false, false, true},
      {U'\u093F', false, true, false, false, true},  // a spacing vowel sign (Mc) is alphabetic
      {U'\u20DD', false, false, false, false, true},  // an enclosing mark (Me)
      {U'-', false, false, false, false}, {U'_', false, false, false, false},
      {U'😀', false, false, false, false}, {U' ', false, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<std::uint32_t>(r.c));
    EXPECT_EQ(isLetter(r.c), r.letter);
    EXPECT_EQ(isAlphabetic(r.c), r.alphabetic);
    EXPECT_EQ(isNumber(r.c), r.number);
    EXPECT_EQ(isDecimalDigit(r.c), r.digit);
    EXPECT_EQ(isMark(r.c), r.mark);
  }
}

TEST(Text, CharacterPropertiesFollowTheFirstCodePoint) {
  EXPECT_TRUE(isLetterCharacter("e\u0301"));
  EXPECT_TRUE(isLetterCharacter("ϴ"));
  EXPECT_TRUE(isLetterCharacter("ᚨ"));
  EXPECT_FALSE(isLetterCharacter("\u0301"));
  EXPECT_FALSE(isLetterCharacter("👍🏽"));
  EXPECT_FALSE(isLetterCharacter(""));
  EXPECT_TRUE(isNumberCharacter("٣"));
  EXPECT_FALSE(isNumberCharacter("x"));
}

TEST(Text, Trimming) {
  struct Row {
    const char* input;
    const char* both;        // white space and line breaks
    const char* spacesOnly;  // white space, line breaks kept
  };
  const Row rows[] = {
      {"  hello  ", "hello", "hello"},
      {"\t\n summary \r\n", "summary", "\n summary \r\n"},
      {"\u00A0\u2003no-break and em space\u3000", "no-break and em space",
       "no-break and em space"},
      {"\u2028line sep\u2029\u0085", "line sep", "\u2028line sep\u2029\u0085"},
      {"\x0B\x0Cvt ff\x0B", "vt ff", "\x0B\x0Cvt ff\x0B"},
      // Zero-width space and BOM are format characters, not white space.
      {"\u200Bzw\uFEFF", "\u200Bzw\uFEFF", "\u200Bzw\uFEFF"},
      {"in  side", "in  side", "in  side"},
      {" \n\t ", "", "\n"},
      {"", "", ""},
      {" e\u0301 ", "e\u0301", "e\u0301"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(trimWhitespaceAndNewlines(r.input), r.both) << r.input;
    EXPECT_EQ(trimWhitespace(r.input), r.spacesOnly) << r.input;
  }
}

// The ASCII fast path of graphemeCount against ICU over the whole text: random mixes of ASCII
// (CR, LF, controls), combining marks, ZWJ, emoji, regional indicators, Hangul jamo, a prepended
// mark (U+0600) and malformed bytes, where a boundary next to an ASCII character is decided by
// its non-ASCII neighbour.
TEST(Text, GraphemeCountFastPathAgreesWithIcu) {
  const char* pieces[] = {"a", "Z", " ", "\r", "\n", "\t", "\x01", "\x7F", "\xCC\x81", "\xE2\x80\x8D",
                          "\xF0\x9F\x91\xA9", "\xF0\x9F\x87\xA9", "\xF0\x9F\x8F\xBD", "\xE1\x84\x80",
                          "\xE1\x85\xA1", "\xD8\x80", "\xE0\xA4\x95", "\xE0\xA5\x8D", "\xC3\xA9", "\xE2\x82",
                          "\xFF", "\xEF\xB8\x8F"};
  const std::uint32_t seed = 20261216;
  std::mt19937 rng(seed);
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    const int length = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < length; ++i) s += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
    ASSERT_EQ(graphemeCount(s), graphemeCountByIcu(s)) << "seed " << seed << " round " << round;
  }
}

TEST(Text, GraphemeCounting) {
  struct Row {
    const char* input;
    std::size_t count;
  };
  const Row rows[] = {
      {"", 0},
      {"abc", 3},
      {"e\u0301", 1},                 // combining acute
      {"a\u0308\u0301\u0323", 1},     // several marks stack on one base
      {"👩‍👩‍👧‍👦", 1},                   // family: ZWJ sequence
      {"🏳️‍🌈", 1},                    // rainbow flag
      {"👍🏽", 1},                      // skin tone modifier
      {"🇩🇪🇯🇵", 2},                    // two flags
      {"한국어", 3},                   // precomposed Hangul
      {"\u1100\u1161\u11A8", 1},      // conjoining jamo form one syllable
      {"\r\n", 1},
      {"Café ☕️!", 7},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(graphemeCount(r.input), r.count) << r.input;
    EXPECT_EQ(graphemes(r.input).size(), r.count) << r.input;
  }
  auto parts = graphemes("ae\u0301👩‍👩‍👧!");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], "e\u0301");
  EXPECT_EQ(parts[2], "👩‍👩‍👧");
}

TEST(Text, GraphemePrefixNeverSplitsACharacter) {
  struct Row {
    const char* input;
    std::size_t n;
    const char* prefix;
    const char* truncated;
  };
  const Row rows[] = {
      {"hello", 3, "hel", "hel…"},
      {"hello", 5, "hello", "hello"},
      {"hello", 9, "hello", "hello"},
      {"hello", 0, "", "…"},
      {"cafe\u0301s", 4, "cafe\u0301", "cafe\u0301…"},
      {"👩‍👩‍👧‍👦👍🏽x", 1, "👩‍👩‍👧‍👦", "👩‍👩‍👧‍👦…"},
      {"👩‍👩‍👧‍👦👍🏽x", 2, "👩‍👩‍👧‍👦👍🏽", "👩‍👩‍👧‍👦👍🏽…"},
      {"🇩🇪🇯🇵", 1, "🇩🇪", "🇩🇪…"},
      {"", 3, "", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(graphemePrefix(r.input, r.n), r.prefix) << r.input << " " << r.n;
    EXPECT_EQ(truncateGraphemes(r.input, r.n), r.truncated) << r.input << " " << r.n;
  }
  EXPECT_EQ(truncateGraphemes("abcdef", 2, "..."), "ab...");
}

TEST(Text, CanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEqual("caf\u00E9", "cafe\u0301"));
  EXPECT_TRUE(canonicallyEqual("\u212B", "\u00C5"));                 // angstrom sign vs Å
  EXPECT_TRUE(canonicallyEqual("a\u0323\u0301", "a\u0301\u0323"));  // mark order
  EXPECT_TRUE(canonicallyEqual("\u1100\u1161", "\uAC00"));          // jamo vs syllable
  EXPECT_FALSE(canonicallyEqual("ﬁ", "fi"));                        // compatibility only
  EXPECT_FALSE(canonicallyEqual("e", "e\u0301"));
  EXPECT_FALSE(canonicallyEqual("Straße", "STRASSE"));
  EXPECT_EQ(toNfc("cafe\u0301"), "caf\u00E9");
  EXPECT_EQ(toNfc("\u1100\u1161\u11A8"), "\uAC01");
}

TEST(Text, CodePointsAndMalformedInput) {
  EXPECT_EQ(codePoints("aé😀"), U"aé😀");
  EXPECT_EQ(fromCodePoints(U"aé😀"), "aé😀");
  EXPECT_EQ(fromCodePoints(std::u32string{0xD800, U'x', 0x110000}), "\uFFFDx\uFFFD");
  // A lone continuation byte and a truncated sequence read as U+FFFD.
  EXPECT_EQ(codePoints("a\x80z"), U"a\uFFFDz");
  EXPECT_EQ(graphemeCount("a\xE2\x82"), 2u);
  EXPECT_EQ(toLower("A\xFF" "B"), "a\uFFFDb");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("aé日😀"));
  for (const char* bad : {"\x80", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
    EXPECT_FALSE(isValidUtf8(bad)) << bad;
}

TEST(Text, FinderOrder) {
  // Each list is in the expected order.
  const std::vector<std::vector<std::string>> orders = {
      {"clip 2.mov", "clip 10.mov", "clip 100.mov"},
      {"a.mov", "B.mov", "c.mov"},
      {"/r/a/z.mov", "/r/B/a.mov"},
      {"Take 9", "take 10", "Take 11"},
      {"cote", "coté", "côte", "côté"},
      {"a.mov", "A.mov"},  // equal but for case: lower case first
      {"file1", "file01a", "file2"},
  };
  for (const auto& order : orders) {
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
      EXPECT_TRUE(standardLess(order[i], order[i + 1])) << order[i] << " < " << order[i + 1];
      EXPECT_FALSE(standardLess(order[i + 1], order[i])) << order[i + 1] << " < " << order[i];
      EXPECT_LT(standardSortKey(order[i]), standardSortKey(order[i + 1]));
    }
  }
  EXPECT_EQ(standardSortKey("caf\u00E9"), standardSortKey("cafe\u0301"));
}

TEST(Text, BreakIteratorsArePerThread) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      std::size_t sum = 0;
      for (int i = 0; i < 200; ++i) sum += graphemeCount("👩‍👩‍👧 e\u0301 🇩🇪");
      counts[t] = sum;
    });
  }
  for (auto& th : threads) th.join();
  for (auto c : counts) EXPECT_EQ(c, 200u * 5u);
}

}  // namespace
}  // namespace vantorel::text
