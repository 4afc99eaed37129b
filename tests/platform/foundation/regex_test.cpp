#include "platform/foundation/regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantorel::text {
namespace {

TEST(Regex, FirstMatchWithGroupsAndByteOffsets) {
  // The location pattern of media metadata: two signed numbers side by side.
  Regex location(R"(([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?))");
  auto m = location.firstMatch("+37.3349-122.0090+011.000/");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text(0), "+37.3349-122.0090");
  EXPECT_EQ(m->text(1), "+37.3349");
  EXPECT_EQ(m->text(2), "-122.0090");
  EXPECT_EQ(m->groups[2]->begin, 8u);
  EXPECT_EQ(m->groups[2]->end, 17u);
  EXPECT_FALSE(location.firstMatch("+37.33 -122.00"));
  EXPECT_EQ(location.groupCount(), 2u);

  // Offsets count UTF-8 bytes, including characters outside the BMP before the match.
  Regex word(R"(\p{L}+)");
  std::string input = "😀é 日本語!";
  auto all = word.allMatches(input);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].text(0), "é");
  EXPECT_EQ(all[0].whole().begin, 4u);
  EXPECT_EQ(all[1].text(0), "日本語");
  EXPECT_EQ(input.substr(all[1].whole().begin, all[1].whole().end - all[1].whole().begin),
            "日本語");
}

TEST(Regex, OptionalGroupThatTookNoPartIsAbsent) {
  Regex r("(a)|(b)");
  auto m = r.firstMatch("xb");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->groups[1]);
  ASSERT_TRUE(m->groups[2]);
  EXPECT_EQ(m->text(1), "");
  EXPECT_EQ(m->text(2), "b");
  EXPECT_EQ(m->text(7), "");
}

TEST(Regex, IcuSyntaxAndOptions) {
  struct Row {
    const char* pattern;
    std::uint32_t options;
    const char* input;
    bool contains;
  };
  const Row rows[] = {
      {R"(\bslow-motion\b)", Regex::none, "a slow-motion clip", true},
      {"SLOW", Regex::caseInsensitive, "slow", true},
      {"(?i)straße", Regex::none, "STRASSE", true},  // full case folding of literal text
      {"(?i)ΣΟΦΟΣ", Regex::none, "σοφος", true},
      {R"(\p{Lu}\p{Ll}+)", Regex::none, "Überall", true},
      {"a.b", Regex::none, "a\nb", false},
      {"a.b", Regex::dotMatchesLineSeparators, "a\nb", true},
      {"^b$", Regex::none, "a\nb\nc", false},
      {"^b$", Regex::anchorsMatchLines, "a\nb\nc", true},
      {"a+b", Regex::ignoreMetacharacters, "xa+by", true},
      {"a+b", Regex::ignoreMetacharacters, "aab", false},
      {"a b # comment", Regex::allowCommentsAndWhitespace, "ab", true},
      {R"(\X\z)", Regex::none, "👩‍👩‍👧", true},  // one grapheme to the end
      {R"(a*+a)", Regex::none, "aaa", false},    // possessive
  };
  for (const auto& r : rows) {
    Regex re(r.pattern, r.options);
    EXPECT_EQ(re.contains(r.input), r.contains) << r.pattern << " on " << r.input;
  }
  EXPECT_TRUE(Regex(R"(\d{4}-\d{2})").matches("2024-05"));
  EXPECT_FALSE(Regex(R"(\d{4}-\d{2})").matches("2024-05-01"));
}

TEST(Regex, ReplaceAll) {
  EXPECT_EQ(Regex(R"(\s+)").replaceAll("  a \t b\n c ", " "), " a b c ");
  EXPECT_EQ(Regex(R"((\w+)@(\w+))").replaceAll("x@y and p@q", "$2 at $1"), "y at x and q at p");
  EXPECT_EQ(Regex("(?<y>\\d{4})-(?<m>\\d{2})").replaceAll("2024-05", "${m}/${y}"), "05/2024");
  EXPECT_EQ(Regex("o").replaceAll("foo", Regex::escapedTemplate("$1\\")), "f$1\\$1\\");
  EXPECT_EQ(Regex("x").replaceAll("日本", "y"), "日本");
  EXPECT_EQ(Regex("é").replaceAll("café café", "e"), "cafe cafe");
  EXPECT_THROW(Regex("a").replaceAll("a", "$9"), RegexError);
}

TEST(Regex, AllMatchesAdvancesPastEmptyMatches) {
  auto all = Regex("x*").allMatches("axb");
  ASSERT_EQ(all.size(), 4u);  // "", "x", "", "" (at a, x, b and the end)
  EXPECT_EQ(all[1].text(0), "x");
  EXPECT_TRUE(Regex("z").allMatches("").empty());
}

TEST(Regex, InvalidPatternsThrowWithThePattern) {
  for (const char* bad : {"(", "[a-", "a{2,1}", "*a", R"(\p{NoSuchProperty})"}) {
    try {
      Regex r(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const RegexError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

TEST(Regex, SharedBetweenThreads) {
  const Regex r(R"((\d+)-(\d+))");
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (std::size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto m = r.firstMatch("id " + std::to_string(i) + "-" + std::to_string(t));
        if (m && m->text(1) == std::to_string(i)) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 200);
}

}  // namespace
}  // namespace vantorel::text
