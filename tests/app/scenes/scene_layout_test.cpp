// The scene breakdown's rules: row and sidebar times, the strip's cells and current cell, the
// palette, which rows and spacers the card shows and when its buttons are enabled.
#include "app/scenes/scene_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel::app {
namespace {

// Sets only the two times; the other members keep whatever SceneSegment gives them, which is
// enough for the showHours checks below.
SceneSegment scene(double start, double end) {
  SceneSegment s;
  s.start = start;
  s.end = end;
  return s;
}

TEST(SceneRowViewTime, RoundsHalvesAwayAndShowsHoursWhenAskedOrFromAnHour) {
  struct Row {
    double seconds;
    bool showHours;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rounding comes before the choice of format: 3599.4 becomes 3599 and stays at 59:59, while
  // 3599.5 becomes 3600 and gains hours unasked. 12.5 must give 13, where rounding halves to even
  // would give 12. Negative times clamp to zero, but infinities and NaN give the dash. So does
  // 1e19, which is past the signed 64-bit range; 9.2e18 still fits and is written out in full.
  const Row rows[] = {
      {5.4, false, "00:05"},      {12.5, false, "00:13"},      {3599.4, false, "59:59"},
      {3599.5, false, "01:00:00"}, {65, true, "00:01:05"},      {-1, false, "00:00"},
      {-0.4, false, "00:00"},     {0, true, "00:00:00"},       {359999, false, "99:59:59"},
      {360000, false, "100:00:00"}, {nan, false, "\u2014"},    {inf, true, "\u2014"},
      {-inf, false, "\u2014"},    {1e19, false, "\u2014"},     {9.2e18, false, "2555555555555555:33:20"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SceneRowView::formatTime(row.seconds, row.showHours), row.text)
        << row.seconds << " hours " << row.showHours;
  }
  EXPECT_EQ(SceneRowView::timeRange(5.4, 12.5, false), "00:05 \u2192 00:13");
  // Each end is formatted on its own, so an unusable start leaves the end readable.
  EXPECT_EQ(SceneRowView::timeRange(nan, 12.5, false), "\u2014 \u2192 00:13");
}

TEST(SceneSidebarCardTime, HoursUnpaddedFromAnHourOrBesideAnHourLongScene) {
  // 75.5 rounds to 76 seconds, which is 1:16. The minutes keep two digits with or without hours;
  // only the hour figure goes unpadded, unlike in the breakdown rows.
  EXPECT_EQ(SceneSidebarCard::formatTime(75.5, false), "01:16");
  EXPECT_EQ(SceneSidebarCard::formatTime(75.5, true), "0:01:16");
  EXPECT_EQ(SceneSidebarCard::formatTime(3725, false), "1:02:05");
  EXPECT_EQ(SceneSidebarCard::formatTime(0.4, false), "00:00");
  EXPECT_EQ(SceneSidebarCard::formatTime(-3, true), "0:00:00");
  EXPECT_EQ(SceneSidebarCard::formatTime(std::nan(""), false), "\u2014");
  // Whether the list has hours is the card's rule for both cards: some scene ends at 3600 s.
  EXPECT_FALSE(SceneBreakdownCard::showHours({scene(0, 10), scene(10, 3599.9)}));
  // The bound is inclusive and looks at the unrounded end. The 3599.9 above does not count,
  // although a row would round that time to 01:00:00 by itself.
  EXPECT_TRUE(SceneBreakdownCard::showHours({scene(0, 10), scene(10, 3600)}));
  EXPECT_FALSE(SceneBreakdownCard::showHours({scene(0, std::nan(""))}));
  EXPECT_FALSE(SceneBreakdownCard::showHours({}));
}

std::vector<int> origins(int count) {
  std::vector<int> out;
  for (const auto& cell : SceneScrubberStrip::displayCells(count)) out.push_back(cell.origIdx);
  return out;
}

TEST(SceneScrubberStripCells, AtMostFortyCellsSampledEvenly) {
  EXPECT_TRUE(SceneScrubberStrip::displayCells(0).empty());
  EXPECT_TRUE(SceneScrubberStrip::displayCells(-3).empty());
  EXPECT_EQ(origins(1), std::vector<int>{0});

  const auto forty = SceneScrubberStrip::displayCells(40);
  ASSERT_EQ(forty.size(), 40u);
  // Up to 40 scenes nothing is skipped, so both members of a cell hold the same number.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(forty[static_cast<std::size_t>(i)], (SceneScrubberStrip::DisplayCell{i, i}));

  const auto hundred = origins(100);
  ASSERT_EQ(hundred.size(), 40u);
  // 100 scenes over 40 cells make a step of 2.5, cut down to a whole index: 0, 2.5, 5, 7.5, 10
  // give 0, 2, 5, 7, 10. The last cell is 39 × 2.5 = 97.5, so scene 97 and not 99.
  EXPECT_EQ(std::vector<int>(hundred.begin(), hundred.begin() + 5), (std::vector<int>{0, 2, 5, 7, 10}));
  EXPECT_EQ(hundred.back(), 97);

  const auto fortyOne = origins(41);
  ASSERT_EQ(fortyOne.size(), 40u);
  // The step is 41 / 40 = 1.025, and even 39 × 1.025 = 39.975 is cut to 39.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(fortyOne[static_cast<std::size_t>(i)], i);  // scene 40 has none

  // However many scenes, never more than 40 cells, each showing a scene of the list.
  for (const int count : {41, 80, 1000, 123457}) {
    const auto cells = SceneScrubberStrip::displayCells(count);
    ASSERT_EQ(cells.size(), 40u) << count;
    for (const auto& cell : cells) EXPECT_LT(cell.origIdx, count);
  }
}

TEST(SceneScrubberStripCells, TheCurrentCellHoldsTheActiveSceneOrTheLast) {
  struct Row {
    int activeIndex, count, cell;
  };
  // The expected cells agree with index × 40 / count, cut down: 57 of 100 gives 22.8, so cell 22,
  // and 40 of 41 gives 39.02, so cell 39. An index past the end counts as the last scene, so 5 of
  // 3 gives 2. The largest int is there because multiplying it before clamping would overflow. A
  // negative index or an empty list gives -1.
  const Row rows[] = {
      {57, 100, 22}, {40, 41, 39}, {-1, 10, -1}, {0, 0, -1}, {3, 0, -1}, {0, 1, 0},
      {5, 3, 2},     {39, 40, 39}, {99, 100, 39}, {std::numeric_limits<int>::max(), 100, 39}, {12, 40, 12},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SceneScrubberStrip::activeDisplayIndex(row.activeIndex, row.count), row.cell)
        << row.activeIndex << " of " << row.count;
  }
}

TEST(SceneScrubberStripPalette, SixPairsRepeatingEverySixScenes) {
  const auto& palette = SceneScrubberStrip::palette();
  EXPECT_DOUBLE_EQ(palette[0].first.red, 0.71);
  EXPECT_DOUBLE_EQ(palette[5].second.blue, 0.06);
  // Comparing addresses shows that both calls return a reference to the same table entry, not
  // merely equal colours.
  EXPECT_EQ(&SceneScrubberStrip::paletteEntry(0), &SceneScrubberStrip::paletteEntry(6));
  EXPECT_EQ(&SceneScrubberStrip::paletteEntry(5), &palette[5]);
  EXPECT_NE(&SceneScrubberStrip::paletteEntry(1), &SceneScrubberStrip::paletteEntry(0));
  // C++ gives -1 % 6 as -1, so a plain remainder would index before the table; the expected result
  // wraps round to the last pair.
  EXPECT_EQ(&SceneScrubberStrip::paletteEntry(-1), &palette[5]);  // never outside the table
}

TEST(SceneBreakdownCardLayout, VisibleRowsSpacersAndTheShowMoreButton) {
  struct Row {
    int count;
    bool expanded;
    int visible;
    bool button;
    int hidden;
  };
  // Seven is the first count that overflows the six collapsed rows. The hidden count is count
  // minus six and ignores expansion, so it stays 1 for seven scenes even while all of them are
  // visible.
  const Row rows[] = {
      {0, false, 0, false, 0}, {6, false, 6, false, 0}, {6, true, 6, false, 0},
      {7, false, 6, true, 1},  {7, true, 7, true, 1},   {20, false, 6, true, 14},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SceneBreakdownCard::visibleRowCount(row.count, row.expanded), row.visible) << row.count;
    EXPECT_EQ(SceneBreakdownCard::hasShowMoreButton(row.count), row.button) << row.count;
    EXPECT_EQ(SceneBreakdownCard::hiddenCount(row.count), row.hidden) << row.count;
  }
  // spacerAfter gets the number of visible rows, not of scenes. Ten collapsed scenes show six
  // rows, so the last spacer follows row 4 and none follows row 5.
  const auto spacers = [](int count, bool expanded) {
    std::vector<int> after;
    const int visible = SceneBreakdownCard::visibleRowCount(count, expanded);
    for (int i = 0; i < visible; ++i)
      if (SceneBreakdownCard::spacerAfter(i, visible)) after.push_back(i);
    return after;
  };
  EXPECT_EQ(spacers(3, false), (std::vector<int>{0, 1}));
  EXPECT_EQ(spacers(10, false), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(spacers(1, false), std::vector<int>{});
}

TEST(SceneBreakdownCardLayout, SelectionButtonStates) {
  struct Row {
    int count, selected;
    bool selectAll, uncheckAll;
  };
  const Row rows[] = {
      {5, 5, false, true},  // all
      {5, 0, true, false},  // none
      {5, 2, true, true},   // some
      {0, 0, false, false},  // no scenes: nothing to select
  };
  for (const Row& row : rows) {
    // A partial selection leaves both buttons enabled. With no scenes, zero selected equals the
    // count, so there is nothing left to select.
    EXPECT_EQ(SceneBreakdownCard::selectAllEnabled(row.count, row.selected), row.selectAll) << row.selected;
    EXPECT_EQ(SceneBreakdownCard::uncheckAllEnabled(row.selected), row.uncheckAll) << row.selected;
  }
  // The strip needs both at least one scene and a length above zero.
  EXPECT_TRUE(SceneBreakdownCard::showsStrip(3, 20));
  EXPECT_FALSE(SceneBreakdownCard::showsStrip(3, 0));
  EXPECT_FALSE(SceneBreakdownCard::showsStrip(0, 20));
}

TEST(SceneBreakdownCardLayout, TheCurrentSceneIsTheLastStartedAtOrBeforeTheTime) {
  // Two scenes start at 5 on purpose: of equal starts the later one wins, so time 5 gives index 2,
  // not 1.
  const std::vector<double> starts = {0, 5, 5, 12};
  EXPECT_EQ(SceneBreakdownCard::activeSceneIndex(starts, 4.9), 0);
  EXPECT_EQ(SceneBreakdownCard::activeSceneIndex(starts, 5), 2);
  EXPECT_EQ(SceneBreakdownCard::activeSceneIndex(starts, 100), 3);
  // Time 1 is before the first start, and a NaN start never counts as begun, so no scene is
  // current.
  EXPECT_EQ(SceneBreakdownCard::activeSceneIndex({2, std::nan("")}, 1), -1);
  EXPECT_EQ(SceneBreakdownCard::activeSceneIndex({}, 1), -1);
}

TEST(ScenePreviewFrames, EachSceneTakesTheFrameWhoseStretchHoldsItsStart) {
  struct Row {
    double start, length;
    int frames, index;
  };
  // 20 seconds over 4 frames gives stretches of 5 seconds: 4.9 falls in frame 0, and 5 already in
  // frame 1. Starts at or past the end clamp to frame 3, negative ones to frame 0. Without frames,
  // length or a usable number the answer is -1.
  const Row rows[] = {
      {0, 20, 4, 0},  {4.9, 20, 4, 0}, {5, 20, 4, 1}, {19.9, 20, 4, 3}, {20, 20, 4, 3}, {25, 20, 4, 3},
      {-2, 20, 4, 0}, {3, 20, 0, -1},  {3, 0, 4, -1}, {std::nan(""), 20, 4, -1},      {3, std::nan(""), 4, -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(nearestPreviewIndex(row.start, row.length, row.frames), row.index)
        << row.start << " of " << row.length << " with " << row.frames;
  }
}

}  // namespace
}  // namespace vantorel::app
