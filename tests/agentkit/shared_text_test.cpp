/*
 * Checks that copies of a SharedText hold one string until one of them is changed, and that the
 * type can be read, searched, joined and compared like a string.
 */
#include "agentkit/shared_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::agent {
namespace {

TEST(SharedText, CopiesShareOneStringThatNoChangeReaches) {
  const SharedText original = std::string("a clip of the sunset over the bay");
  SharedText copy = original;
  EXPECT_TRUE(copy.sharesWith(original));
  EXPECT_EQ(copy.data(), original.data());

  // Appending gives the copy its own string, so the original keeps its text.
  copy += " at dusk";
  EXPECT_FALSE(copy.sharesWith(original));
  EXPECT_EQ(copy, "a clip of the sunset over the bay at dusk");
  EXPECT_EQ(original, "a clip of the sunset over the bay");

  SharedText other = original;
  other = "replaced";
  EXPECT_EQ(other, "replaced");
  EXPECT_EQ(original, "a clip of the sunset over the bay");
}

TEST(SharedText, ReadsAsAString) {
  const SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.str(), "");
  EXPECT_FALSE(empty.sharesWith(SharedText()));  // nothing to share

  const SharedText t = "caf\xC3\xA9 night";
  const std::string& s = t;
  const std::string_view v = t;
  EXPECT_EQ(s, "caf\xC3\xA9 night");
  // Bytes are counted, not characters: é takes two, so 3 + 2 + 1 + 5 = 11 and "night" starts at 6.
  EXPECT_EQ(v.size(), 11u);
  EXPECT_EQ(t.find("night"), 6u);
  EXPECT_EQ("(" + t + ")", "(caf\xC3\xA9 night)");
  EXPECT_EQ(t, SharedText(std::string("caf\xC3\xA9 night")));  // by value, not by string
  EXPECT_LT(SharedText("a"), SharedText("b"));
}

}  // namespace
}  // namespace vantorel::agent
