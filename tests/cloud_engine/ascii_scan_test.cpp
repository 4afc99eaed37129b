#include "cloud_engine/ascii_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace vantorel::cloud {
namespace {

// The block-at-a-time scans against the plain ones they stand in for: every length around the
// block sizes, every offset from alignment, and the bytes that sit next to the one looked for
// (a carry or borrow across bytes would find one that is not there).
TEST(AsciiScan, AgreesWithThePlainScans) {
  std::mt19937 random(99);  // fixed seed: reproducible
  const unsigned char neighbours[] = {'\n', '<', '\t', 0x0b, ';', '=', 0x80, 0x8a, 0xbc, 0xff, 0x00, 'a'};
  std::string buffer(400, 'x');
  for (int round = 0; round < 20000; ++round) {
    const std::size_t offset = random() % 16;
    const std::size_t length = random() % (round % 10 == 0 ? 300 : 40);
    for (std::size_t i = 0; i < offset + length; ++i) {
      buffer[i] = static_cast<char>(random() % 4 ? 'a' + random() % 26 : neighbours[random() % std::size(neighbours)]);
    }
    const char* start = buffer.data() + offset;
    const std::string_view text(start, length);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(start);

    EXPECT_EQ(findLineFeed(bytes, length), static_cast<const std::uint8_t*>(std::memchr(start, '\n', length)))
        << "offset " << offset << " length " << length;
    EXPECT_EQ(containsByte(text, '<'), text.find('<') != std::string_view::npos) << text;
    EXPECT_EQ(isAscii(text), std::none_of(text.begin(), text.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x80;
              })) << text;
  }
  // A line feed or "<" at each place of a long run, and none at all.
  for (std::size_t at = 0; at <= 200; ++at) {
    std::string line(200, 'a');
    if (at < line.size()) line[at] = '\n';
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    const auto* found = findLineFeed(bytes, line.size());
    EXPECT_EQ(found, at < line.size() ? bytes + at : nullptr) << at;
    if (at < line.size()) line[at] = '<';
    EXPECT_EQ(containsByte(line, '<'), at < line.size()) << at;
  }
  EXPECT_EQ(findLineFeed(nullptr, 0), nullptr);
  EXPECT_TRUE(sameText("message", "message"));
  EXPECT_FALSE(sameText("messages", "message"));
  EXPECT_FALSE(sameText("messagE", "message"));
}

}  // namespace
}  // namespace vantorel::cloud
