#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "media_fixtures.h"
#include "platform/media/image_ops.h"
#include "platform/media/media_error.h"

namespace vantorel::media {
namespace {

using testing::TempDir;

TEST(ImageOps, SolidColorTest) {
  auto withOutliers = [] {
    RgbaImage img = RgbaImage::filled(100, 100, 5, 5, 5);
    std::fill_n(img.at(10, 0), 3, std::uint8_t{100});
    return img;
  };
  auto gradient = [] {
    RgbaImage img = RgbaImage::filled(64, 64, 0, 0, 0);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) std::fill_n(img.at(x, y), 3, static_cast<std::uint8_t>(x * 4));
    return img;
  };
  struct Row {
    const char* name;
    RgbaImage image;
    bool solid;
  } rows[] = {
      {"black", RgbaImage::filled(32, 32, 0, 0, 0), true},
      {"grey", RgbaImage::filled(32, 32, 128, 128, 128), false},
      {"white", RgbaImage::filled(32, 32, 255, 255, 255), true},
      {"near white", RgbaImage::filled(32, 32, 241, 241, 241), true},
      {"luma 17", RgbaImage::filled(32, 32, 17, 17, 17), true},
      {"luma 19", RgbaImage::filled(32, 32, 19, 19, 19), false},
      {"dark with a few bright pixels", withOutliers(), true},
      {"gradient", gradient(), false},
  };
  for (const auto& r : rows) EXPECT_EQ(isSolidColor(r.image.pixels, 12, 6.0), r.solid) << r.name;
  const std::vector<std::uint8_t> ragged(10, 0);
  EXPECT_FALSE(isSolidColor(ragged, 12, 6.0));
  EXPECT_FALSE(isSolidColor({}, 12, 6.0));
}

TEST(ImageOps, NearBlackUsesThe8x8Mean) {
  EXPECT_TRUE(isNearBlack(RgbaImage::filled(50, 30, 12, 12, 12), 12));
  EXPECT_FALSE(isNearBlack(RgbaImage::filled(50, 30, 13, 13, 13), 12));
  // A bright square over one sixteenth of the picture lifts the mean by that share.
  RgbaImage img = RgbaImage::filled(80, 80, 0, 0, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) std::fill_n(img.at(x, y), 3, std::uint8_t{240});
  EXPECT_EQ(meanChannelValue8x8(img), 15);
  EXPECT_EQ(meanChannelValue8x8(RgbaImage::filled(3, 5, 90, 30, 0)), 40);  // smaller than 8 × 8
  EXPECT_FALSE(isNearBlack(RgbaImage{}, 12));
}

TEST(ImageOps, JpegRoundTripAndQuality) {
  RgbaImage img = RgbaImage::filled(96, 64, 0, 0, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      auto* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 2);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>(x + y);
    }
  const auto high = encodeJpeg(img, 0.95);
  const auto low = encodeJpeg(img, 0.2);
  ASSERT_GT(high.size(), 2u);
  EXPECT_EQ(high[0], 0xFF);
  EXPECT_EQ(high[1], 0xD8);
  EXPECT_LT(low.size(), high.size());
  const RgbaImage back = decodeJpeg(high);
  ASSERT_EQ(back.width, 96);
  ASSERT_EQ(back.height, 64);
  double diff = 0;
  for (std::size_t i = 0; i < back.pixels.size(); i += 4)
    for (int k = 0; k < 3; ++k) diff += std::abs(back.pixels[i + k] - img.pixels[i + k]);
  EXPECT_LT(diff / (96 * 64 * 3), 6.0);
  EXPECT_THROW(encodeJpeg(RgbaImage{}, 0.85), MediaError);
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_THROW(decodeJpeg(junk), MediaError);
}

TEST(ImageOps, ScaleKeepsContent) {
  RgbaImage img = RgbaImage::filled(200, 100, 10, 200, 30);
  const RgbaImage small = scaleRgba(img, 50, 25);
  ASSERT_EQ(small.width, 50);
  ASSERT_EQ(small.height, 25);
  ASSERT_EQ(small.pixels.size(), 50u * 25 * 4);
  EXPECT_NEAR(small.at(20, 10)[1], 200, 1);
  EXPECT_EQ(small.at(20, 10)[3], 255);
}

TEST(ImageOps, QuarterTurnsAndFlips) {
  // 3 × 2 picture whose pixels are numbered 0..5 in row order (the number in the red byte).
  RgbaImage img = RgbaImage::filled(3, 2, 0, 0, 0);
  for (int i = 0; i < 6; ++i) img.pixels[i * 4] = static_cast<std::uint8_t>(i);
  auto rows = [](const RgbaImage& r) {
    std::vector<int> v;
    for (std::size_t i = 0; i < r.pixels.size(); i += 4) v.push_back(r.pixels[i]);
    return v;
  };
  struct Row {
    const char* name;
    AffineTransform t;
    int w, h;
    std::vector<int> expected;
  } cases[] = {
      {"identity", {}, 3, 2, {0, 1, 2, 3, 4, 5}},
      // x' = -y, y' = x: a clockwise quarter turn on screen.
      {"clockwise", {0, 1, -1, 0, 0, 0}, 2, 3, {3, 0, 4, 1, 5, 2}},
      {"counter-clockwise", {0, -1, 1, 0, 0, 0}, 2, 3, {2, 5, 1, 4, 0, 3}},
      {"half turn", {-1, 0, 0, -1, 0, 0}, 3, 2, {5, 4, 3, 2, 1, 0}},
      {"mirror", {-1, 0, 0, 1, 0, 0}, 3, 2, {2, 1, 0, 5, 4, 3}},
      {"skew is left alone", {1, 0.5, 0, 1, 0, 0}, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    const RgbaImage out = applyTransform(img, c.t);
    EXPECT_EQ(out.width, c.w) << c.name;
    EXPECT_EQ(out.height, c.h) << c.name;
    EXPECT_EQ(rows(out), c.expected) << c.name;
  }
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ImageOps, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const auto target = dir / "frame.jpg";
  const std::vector<std::uint8_t> first = {'o', 'l', 'd'};
  const std::vector<std::uint8_t> second(100000, 'n');
  writeFileAtomically(target, first);
  EXPECT_EQ(slurp(target), "old");
  writeFileAtomically(target, second);
  EXPECT_EQ(slurp(target), std::string(100000, 'n'));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // A write that cannot complete leaves what was there.
  const auto blocked = dir / "occupied";
  std::filesystem::create_directory(blocked);
  std::ofstream(blocked / "inside") << "x";
  EXPECT_THROW(writeFileAtomically(blocked, second), MediaError);
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  try {
    writeFileAtomically(dir / "no-such-folder" / "frame.jpg", first);
    ADD_FAILURE();
  } catch (const MediaError& e) {
    EXPECT_EQ(e.code(), MediaError::Code::writeFailed);
    EXPECT_STREQ(e.domain(), "NSCocoaErrorDomain");
  }
}

}  // namespace
}  // namespace vantorel::media
