/*
 * Checks grain dots and edge perforations as plain geometry, with no drawing: dots are made from a
 * randomly seeded generator and tested against bounds, while holes are compared with exact
 * positions.
 */
#include "app/library/film_grain_texture.h"

#include <gtest/gtest.h>

#include <random>

namespace vantorel::app {
namespace {

TEST(FilmGrain, DotCountsAndEveryCornerInside) {
  struct Row {
    double w, h;
    int count;
  };
  for (const Row& row : std::vector<Row>{{100, 100, 500}, {300, 200, 1090}, {320, 180, 1047}, {0, 100, 0}, {100, 0, 0}}) {
    EXPECT_EQ(FilmGrainTexture::dotCount(row.w, row.h), row.count) << row.w << " x " << row.h;
    // A new seed for each row varies the dots between runs, so the checks below are bounds rather
    // than fixed positions.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const auto dots = FilmGrainTexture::dots(row.w, row.h, random);
    ASSERT_EQ(dots.size(), static_cast<std::size_t>(row.count)) << "seed " << seed;
    for (const auto& dot : dots) {
      EXPECT_GE(dot.rect.x(), 0);
      EXPECT_LT(dot.rect.x(), row.w);
      EXPECT_GE(dot.rect.y(), 0);
      EXPECT_LT(dot.rect.y(), row.h);
      EXPECT_TRUE(dot.rect.width() == 1 || dot.rect.width() == 1.5 || dot.rect.width() == 2);
      EXPECT_LE(dot.rect.height(), dot.rect.width() * 1.35 + 1e-9);
      EXPECT_GE(dot.opacity, 0);
      EXPECT_LE(dot.opacity, 1);
    }
  }
}

TEST(FilmPerforations, SixHolesCentredBetweenSixPointMargins) {
  const auto holes = FilmPerforations::holes(24, 180, 6, 12);
  ASSERT_EQ(holes.size(), 6u);
  // Six 12-point holes and two 6-point margins leave 96 of 180 points, shared by seven gaps of
  // about 13.71. The first hole starts at about 19.71, and the last ends as far from the bottom.
  const double gap = (180 - 12 - 72) / 7.0;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    EXPECT_DOUBLE_EQ(holes[i].x(), 6);
    EXPECT_DOUBLE_EQ(holes[i].y(), 6 + gap * static_cast<double>(i + 1) + 12.0 * static_cast<double>(i));
  }
  EXPECT_NEAR(180 - holes.back().bottom(), 6 + gap, 1e-9);
  EXPECT_TRUE(FilmPerforations::holes(24, 180, 0, 12).empty());
}

}  // namespace
}  // namespace vantorel::app
