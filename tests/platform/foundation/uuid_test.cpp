#include "platform/foundation/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace vantorel {
namespace {

TEST(Uuid, RandomIsVersion4WithRfcVariantAndDistinct) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid id = Uuid::random();
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    EXPECT_EQ(id.bytes()[8] >> 6, 2);
    std::string text = id.toString();
    EXPECT_EQ(text[14], '4');
    EXPECT_TRUE(seen.insert(id).second) << text;
  }
}

TEST(Uuid, TextFormsRoundTrip) {
  Uuid id = Uuid::random();
  std::string upper = id.toString();
  std::string lower = id.toLowerString();
  ASSERT_EQ(upper.size(), 36u);
  for (std::size_t i = 0; i < upper.size(); ++i) {
    EXPECT_EQ(lower[i], std::tolower(static_cast<unsigned char>(upper[i])));
    EXPECT_FALSE(upper[i] >= 'a' && upper[i] <= 'z');
  }
  EXPECT_EQ(Uuid::fromString(upper), id);
  EXPECT_EQ(Uuid::fromString(lower), id);
}

TEST(Uuid, ParsesKnownTextInAnyCase) {
  const Uuid::Bytes bytes{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                          0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
  for (const char* text : {"123E4567-E89B-12D3-A456-426614174000",
                           "123e4567-e89b-12d3-a456-426614174000",
                           "123e4567-E89b-12D3-a456-426614174000"}) {
    auto id = Uuid::fromString(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->bytes(), bytes);
    EXPECT_EQ(id->toString(), "123E4567-E89B-12D3-A456-426614174000");
    EXPECT_EQ(id->toLowerString(), "123e4567-e89b-12d3-a456-426614174000");
  }
}

TEST(Uuid, StrictParseRejects) {
  const char* rejects[] = {
      "",
      "123e4567e89b12d3a456426614174000",        // no hyphens
      "{123e4567-e89b-12d3-a456-426614174000}",  // braces
      "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
      " 123e4567-e89b-12d3-a456-426614174000",   // leading space
      "123e4567-e89b-12d3-a456-426614174000 ",   // trailing space
      "123e4567-e89b-12d3-a456-42661417400",     // one digit short
      "123e4567-e89b-12d3-a456-4266141740000",   // one digit long
      "123e456-7e89b-12d3-a456-426614174000",    // hyphen misplaced
      "123e4567-e89b-12d3-a456_426614174000",    // wrong separator
      "123g4567-e89b-12d3-a456-426614174000",    // not hexadecimal
      "123e4567-e89b-12d3-a456-42661417400\xc3",  // a byte of UTF-8
      "+23e4567-e89b-12d3-a456-426614174000",
  };
  for (const char* text : rejects) EXPECT_FALSE(Uuid::fromString(text)) << text;
}

TEST(Uuid, OrderingFollowsTextAndNilIsDefault) {
  auto a = *Uuid::fromString("00000000-0000-0000-0000-0000000000FF");
  auto b = *Uuid::fromString("00000000-0000-0000-0000-000000000100");
  auto c = *Uuid::fromString("F0000000-0000-0000-0000-000000000000");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  std::set<Uuid> sorted{c, a, b};
  EXPECT_EQ(*sorted.begin(), a);
  EXPECT_TRUE(Uuid().isNil());
  EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(a.isNil());
  EXPECT_NE(std::hash<Uuid>{}(a), std::hash<Uuid>{}(b));
}

}  // namespace
}  // namespace vantorel
