// The scene grid's columns: the size it asks for and where each card goes, with the grid's own
// values (320, 520, 10, 172: a row step of 182).
#include "app/chat/adaptive_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace vantorel::app {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AdaptiveColumns, SizeTable) {
  const AdaptiveColumns grid;
  struct Case {
    const char* name;
    std::optional<double> proposal;
    std::size_t count;
    double width;
    double height;
  };
  // At 1000 three columns fit, since 3 x 320 + 2 x 10 is 980. Seven items then need three rows: 3
  // x 172 + 2 x 10 = 536. An infinite or NaN width is answered with 0, so neither reaches the
  // parent layout.
  const Case cases[] = {
      {"empty", 1000, 0, 0, 0},
      {"seven at 1000: three rows", 1000, 7, 1000, 3 * 172 + 2 * 10},
      {"no proposal: 2 x 320 + 10, two columns", std::nullopt, 3, 650, 2 * 172 + 10},
      {"below the minimum: one column", 200, 2, 200, 2 * 172 + 10},
      {"600: one column of 520, full width answered", 600, 1, 600, 172},
      {"infinite proposal: one column, no width", kInf, 2, 0, 2 * 172 + 10},
      {"NaN proposal: one column, no width", kNaN, 1, 0, 172},
  };
  for (const Case& c : cases) {
    const LayoutSize size = sizeThatFits(grid, c.proposal, c.count);
    EXPECT_DOUBLE_EQ(size.width, c.width) << c.name;
    EXPECT_DOUBLE_EQ(size.height, c.height) << c.name;
  }
  // The grid answers the full 600 although its single item stops at the maximum of 520.
  EXPECT_DOUBLE_EQ(columnFit(grid, 600).itemWidth, 520);
  EXPECT_DOUBLE_EQ(columnFit(grid, 200).itemWidth, 200);
}

TEST(AdaptiveColumns, PlacementTable) {
  const AdaptiveColumns grid;
  struct Case {
    double width;
    std::int64_t columns;
    double itemWidth;
  };
  // The pairs sit on either side of a column boundary. 980 holds exactly three minimum columns,
  // while 979 drops to two of (979 - 10) / 2 = 484.5. Likewise 650 holds two, and 649.9 holds one,
  // capped at 520.
  const Case cases[] = {
      {1000, 3, (1000.0 - 20) / 3},
      {980, 3, 320},
      {979, 2, 484.5},
      {650, 2, 320},
      {649.9, 1, 520},
      {300, 1, 300},
      {0, 1, 0},
      {-5, 1, 0},
      {kInf, 1, 520},
      {kNaN, 1, 0},
  };
  for (const Case& c : cases) {
    // One item more than there are columns makes the last one wrap, so the row step is checked at
    // every width.
    const auto frames = placeSubviews(grid, 0, 0, c.width, static_cast<std::size_t>(c.columns) + 1);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.columns) + 1) << c.width;
    EXPECT_EQ(columnFit(grid, c.width).columns, c.columns) << c.width;
    for (std::int64_t column = 0; column < c.columns; ++column) {
      const CellFrame& f = frames[static_cast<std::size_t>(column)];
      EXPECT_NEAR(f.x, column * (c.itemWidth + 10), 1e-9) << c.width << " column " << column;
      EXPECT_DOUBLE_EQ(f.y, 0) << c.width;
      EXPECT_NEAR(f.width, c.itemWidth, 1e-9) << c.width;
      EXPECT_DOUBLE_EQ(f.height, 172) << c.width;
    }
    // The next item opens the second row in the first column.
    EXPECT_DOUBLE_EQ(frames.back().x, 0) << c.width;
    EXPECT_DOUBLE_EQ(frames.back().y, 182) << c.width;
  }
}

TEST(AdaptiveColumns, SevenChildrenFillRowsFromTheLeadingEdgeInsideTheBounds) {
  // The origin (15, 40) is added to each frame. Three columns share 1000 - 20 = 980, so the second
  // starts at 15 + 980/3 + 10, about 351.67.
  const auto frames = placeSubviews(AdaptiveColumns{}, 15, 40, 1000, 7);
  ASSERT_EQ(frames.size(), 7u);
  const double rows[] = {0, 0, 0, 1, 1, 1, 2};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(frames[i].x, 15 + static_cast<double>(i % 3) * (980.0 / 3 + 10), 1e-9) << i;
    EXPECT_DOUBLE_EQ(frames[i].y, 40 + rows[i] * 182) << i;
  }
  EXPECT_DOUBLE_EQ(frames[6].y - 40, 364);
  EXPECT_TRUE(placeSubviews(AdaptiveColumns{}, 0, 0, 1000, 0).empty());
}

TEST(AdaptiveColumns, AMaximumBelowTheMinimumCapsEveryItemAndAZeroDivisorGivesOneColumn) {
  // The column count still follows the minimum of 320, giving three at 1000, but the maximum wins
  // for the item width.
  const AdaptiveColumns narrow{320, 200, 10, 172};
  EXPECT_DOUBLE_EQ(columnFit(narrow, 1000).itemWidth, 200);
  EXPECT_EQ(columnFit(narrow, 1000).columns, 3);
  const AdaptiveColumns degenerate{-10, 520, 10, 172};  // minimum + spacing is 0
  EXPECT_EQ(columnFit(degenerate, 500).columns, 1);
  EXPECT_DOUBLE_EQ(columnFit(degenerate, 500).itemWidth, 500);
  // A finite ratio past 64 bits is one column, not an overflowing cast.
  EXPECT_EQ(columnFit(AdaptiveColumns{}, 1e300).columns, 1);
}

}  // namespace
}  // namespace vantorel::app
