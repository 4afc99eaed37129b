// The fixed wording of the scene cards, the grid's header and the export sheets.
#include "app/chat/export_texts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace vantorel::app {
namespace {

// The non-finite inputs of the tables below. The functions must turn them into a zero text such as
// "00:00" or "0%", infinity included.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SceneCardText, TimeLengthAndScoreTables) {
  // One row drives two functions that differ in padding: the clock text fills minutes to two
  // digits, the length label does not, so 75 seconds gives "01:15" and "1:15".
  struct Time {
    double seconds;
    const char* clock;
    const char* length;  // of a scene from 0 to `seconds`
  };
  // Seconds are cut, not rounded: 59.9 stays at 59. Minutes run on past an hour, since there is no
  // hours field: 3725 = 62 * 60 + 5 gives "62:05". Negative input reads as zero.
  const Time times[] = {{59.9, "00:59", "0:59"}, {60, "01:00", "1:00"}, {3725, "62:05", "62:05"},
                        {75, "01:15", "1:15"},   {3600, "60:00", "60:00"}, {0, "00:00", "0:00"},
                        {-4, "00:00", "0:00"},   {kNaN, "00:00", "0:00"}, {kInf, "00:00", "0:00"}};
  for (const Time& t : times) {
    EXPECT_EQ(sceneClockText(t.seconds), t.clock) << t.seconds;
    EXPECT_EQ(sceneLengthLabel(0, t.seconds), t.length) << t.seconds;
  }
  // Both ends are cut to whole seconds first: 65.4 becomes 65, or 01:05, and 130.9 becomes 130, or
  // 02:10.
  EXPECT_EQ(sceneTimeRange(65.4, 130.9), "01:05 \u2013 02:10");

  struct Score {
    double score;
    const char* text;
  };
  // Scores are cut as well, so 0.999 shows "99%" and does not pass for a full match.
  const Score scores[] = {{0.873, "87%"}, {1, "100%"}, {0, "0%"}, {0.999, "99%"}, {kNaN, "0%"}, {kInf, "0%"}};
  for (const Score& s : scores) EXPECT_EQ(sceneScoreText(s.score), s.text) << s.score;
}

TEST(SceneGridText, HeaderButtonAndChipWording) {
  EXPECT_EQ(matchingScenesText(1), "1 matching scene");
  EXPECT_EQ(matchingScenesText(2), "2 matching scenes");
  EXPECT_EQ(exportButtonText(3, false), "Export 3 scenes");
  EXPECT_EQ(exportButtonText(1, false), "Export 1 scene");
  // While an export runs, the count drops out of the label, and the ellipsis is one character, not
  // three dots.
  EXPECT_EQ(exportButtonText(3, true), "Exporting\u2026");
  EXPECT_EQ(exportButtonHelp(0), "All selected scenes are already exported");
  EXPECT_EQ(exportButtonHelp(2), "Export the selected scenes to your export folder");
  EXPECT_EQ(dragChipText(3), "Drag 3 to NLE");
  EXPECT_EQ(dragChipHelp(2), "2 selected scenes haven't been exported yet");
  EXPECT_EQ(dragChipHelp(1), "1 selected scene hasn't been exported yet");
}

TEST(ExportSheetText, UncutWordingForZeroOneAndTwo) {
  struct Case {
    std::size_t count;
    const char* title;
    const char* first;
    const char* second;
  };
  // Zero takes the plural forms, as two does; for one, the title drops the number altogether.
  const Case cases[] = {{0, "0 scenes aren't exported yet", "scenes", "them"},
                        {1, "Scene isn't exported yet", "scene", "it"},
                        {2, "2 scenes aren't exported yet", "scenes", "them"}};
  for (const Case& c : cases) {
    EXPECT_EQ(uncutSheetTitle(c.count), c.title);
    EXPECT_EQ(uncutSheetExplanation(c.count), std::string("Dragging now would hand your NLE empty files. Export the ") +
                                                  c.first + " first, then drag \u2014 or unselect " + c.second +
                                                  " to drag the rest right away.");
    EXPECT_EQ(uncutSheetExportLabel(c.count), std::string("Export ") + c.first + " now");
    EXPECT_EQ(uncutSheetUnselectLabel(c.count), std::string("Unselect ") + c.first);
  }
}

TEST(ExportSheetText, PercentIsLocaleFreeAndDoneWordingFollowsTheCount) {
  // A decimal comma locale must not leak into the whole-number percentage.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // The string setlocale returns may be overwritten by a later call, so it is copied before the
  // locale changes.
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(exportPercentText(0.5), "50%");
  // This percentage is rounded, unlike the scene score: 66.67 becomes 67.
  EXPECT_EQ(exportPercentText(2.0 / 3.0), "67%");
  EXPECT_EQ(exportPercentText(0), "0%");
  EXPECT_EQ(exportPercentText(1), "100%");
  EXPECT_EQ(exportPercentText(kNaN), "0%");
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // non-fatal, so this line is reached even when one of them fails.
  std::setlocale(LC_ALL, saved.c_str());

  EXPECT_EQ(exportDoneCountText(0), "0 scenes exported successfully.");
  EXPECT_EQ(exportDoneCountText(1), "1 scene exported successfully.");
  EXPECT_EQ(exportDoneCountText(2), "2 scenes exported successfully.");
  EXPECT_EQ(exportDoneDragText(1), "You can now drag it directly to your video editor.");
  EXPECT_EQ(exportDoneDragText(0), "You can now drag them directly to your video editor.");
  EXPECT_EQ(exportDoneDragText(2), "You can now drag them directly to your video editor.");
}

}  // namespace
}  // namespace vantorel::app
