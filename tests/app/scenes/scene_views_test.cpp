// The scene breakdown views under the offscreen platform: which rows, spacers, buttons and
// times they show, what their clicks report, live updates for another clip with as many
// scenes, and screenshots of short, long and hundred-scene lists.
#include <gtest/gtest.h>

#include "player/wait_for.h"

#include <cmath>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>
#include <QVariantMap>

#include <cmath>
#include <limits>

#include "app/scenes/scene_painters.h"
#include "app/shell/app_state.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using vantorel::app::testing::waitFor;

using testing::QmlScreen;

// The cards read these keys by name, so renaming one here or in the QML leaves that value empty
// without a compile error. Times are in seconds.
QVariantMap scene(double start, double end, const QString& title, const QString& description = {}) {
  return {{"start", start}, {"end", end}, {"title", title}, {"description", description}};
}

// `count` scenes of 6 s each, titled "Scene 1", "Scene 2", ... with a description.
QVariantList scenes(int count, const QString& prefix = QStringLiteral("Scene")) {
  // Scene i starts at i × 6, which the jump tests count on. Scenes with an even index have a
  // description and the others an empty one, so both kinds of row occur.
  QVariantList list;
  for (int i = 0; i < count; ++i)
    list.push_back(scene(i * 6.0, i * 6.0 + 6, QStringLiteral("%1 %2").arg(prefix).arg(i + 1),
                         i % 2 == 0 ? QStringLiteral("A slow pan across the harbour at dawn.") : QString()));
  return list;
}

QVariantList ints(std::initializer_list<int> values) {
  QVariantList list;
  for (const int v : values) list.push_back(v);
  return list;
}

// False means either that no such item exists or that it is hidden. isVisible() also takes hidden
// parents into account, but not opacity, so a dimmed button still counts as shown.
bool shown(QmlScreen& screen, const QString& name) {
  QQuickItem* item = screen.item(name);
  return item && item->isVisible();
}

QString textOf(QmlScreen& screen, const QString& name) {
  QQuickItem* item = screen.require(name);
  return item ? item->property("text").toString() : QString();
}

// Finds rows by name, so upTo must be larger than the expected number for a surplus row to be
// noticed.
int visibleRows(QmlScreen& screen, int upTo) {
  int rows = 0;
  for (int i = 0; i < upTo; ++i) rows += shown(screen, QStringLiteral("sceneRow_%1").arg(i)) ? 1 : 0;
  return rows;
}

// A document that places one scene view on the window's dark backdrop, as in the application.
QString onBackdrop(const QTemporaryDir& dir, const QString& body) {
  const QString path = dir.filePath("Host.qml");
  QFile file(path);
  // EXPECT is used because ASSERT needs a function that returns void. The file is closed when this
  // function returns, so its text is on disk before the caller loads the URL.
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(("import QtQuick\nimport Vantorel\nRectangle {\n color: \"#101010\"\n" + body + "\n}\n").toUtf8());
  return QUrl::fromLocalFile(path).toString();
}

class SceneBreakdownCardTest : public ::testing::Test {
 protected:
  SceneBreakdownCardTest()
      : screen_(onBackdrop(dir_, "SceneBreakdownCard { x: 20; y: 20; width: parent.width - 40 }"), &state_, {},
                QSize(720, 940)) {
    card_ = screen_.require("sceneBreakdownCard");
    card_->setProperty("totalDuration", 120.0);
    card_->setProperty("showDescriptions", true);
    card_->setProperty("selectable", true);
  }
  // The frame after what the test changed: its bindings and posted work have run.
  void settle() { ASSERT_TRUE(screen_.nextFrame()); }

  // Members are initialised in this order, and screen_ needs the other two: its document lies in
  // dir_ and it is given the address of state_. Moving screen_ up would use them before they are
  // constructed.
  QTemporaryDir dir_;
  AppState state_;
  QmlScreen screen_;
  // Points to an item found through screen_; the fixture does not delete it.
  QObject* card_ = nullptr;
};

TEST_F(SceneBreakdownCardTest, RowsAndTheShowMoreButtonByCountAndExpansion) {
  struct Row {
    int count;
    bool expanded;
    int rows;
    const char* button;  // null: none
    const char* chevron;
  };
  const Row rows[] = {
      {6, false, 6, nullptr, nullptr},
      {7, false, 6, "Show 1 more scenes", "chevron.down"},
      {7, true, 7, "Show fewer", "chevron.up"},
      {20, false, 6, "Show 14 more scenes", "chevron.down"},
      {20, true, 20, "Show fewer", "chevron.up"},
  };
  for (const Row& row : rows) {
    card_->setProperty("segments", scenes(row.count));
    card_->setProperty("isExpanded", row.expanded);
    // A failed ASSERT inside settle() leaves only settle(), so the loop would go on with the
    // failure recorded.
    settle();
    // Looks for 25 rows where at most 20 are expected, so extra ones would be counted.
    EXPECT_EQ(visibleRows(screen_, 25), row.rows) << row.count << " expanded " << row.expanded;
    EXPECT_EQ(shown(screen_, "sceneShowMore"), row.button != nullptr) << row.count;
    if (row.button) {
      EXPECT_EQ(textOf(screen_, "sceneShowMoreText"), QString::fromLatin1(row.button));
      EXPECT_EQ(screen_.require("sceneShowMoreChevron")->property("symbol").toString(), QString(row.chevron));
    }
  }
  // The loop ended with twenty expanded rows. Seven collapsed scenes are the smallest list that
  // still has the button.
  card_->setProperty("segments", scenes(7));
  card_->setProperty("isExpanded", false);
  settle();
  // The signal is named by text because the card is held as a plain QObject, which has no such C++
  // member to point to.
  QSignalSpy toggled(card_, SIGNAL(toggleExpanded()));
  screen_.click("sceneShowMore");
  EXPECT_EQ(toggled.count(), 1);
}

TEST_F(SceneBreakdownCardTest, SpacersFollowEveryVisibleRowButTheLast) {
  // Asks for more spacers than there should be, so that one left after a hidden row or after the
  // last visible row shows up in the list.
  const auto spacers = [&](int upTo) {
    std::vector<int> after;
    for (int i = 0; i < upTo; ++i)
      if (shown(screen_, QStringLiteral("sceneSpacer_%1").arg(i))) after.push_back(i);
    return after;
  };
  card_->setProperty("segments", scenes(3));
  settle();
  EXPECT_EQ(spacers(10), (std::vector<int>{0, 1}));
  card_->setProperty("segments", scenes(10));
  settle();
  EXPECT_EQ(spacers(10), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(SceneBreakdownCardTest, SelectionButtonsFollowTheSelectionAndNeedTheToggle) {
  card_->setProperty("segments", scenes(3));
  struct Row {
    QVariantList selected;
    // Opacity is how the buttons show their state: 0.4 when disabled, 1 when enabled.
    double selectAllOpacity, uncheckAllOpacity;
  };
  const Row rows[] = {{ints({0, 1, 2}), 0.4, 1}, {ints({}), 1, 0.4}, {ints({1}), 1, 1}};
  for (const Row& row : rows) {
    card_->setProperty("selectedIDs", row.selected);
    settle();
    EXPECT_DOUBLE_EQ(screen_.require("sceneSelectAll")->opacity(), row.selectAllOpacity) << row.selected.size();
    EXPECT_DOUBLE_EQ(screen_.require("sceneUncheckAll")->opacity(), row.uncheckAllOpacity) << row.selected.size();
  }
  // A disabled button reports nothing; an enabled one its signal.
  QSignalSpy selectAll(card_, SIGNAL(selectAll()));
  QSignalSpy deselectAll(card_, SIGNAL(deselectAll()));
  // With all three selected, one button is disabled and the other enabled, so a single state
  // covers both cases. The loop left one scene selected, where both would answer.
  card_->setProperty("selectedIDs", ints({0, 1, 2}));
  settle();
  screen_.click("sceneSelectAll");
  screen_.click("sceneUncheckAll");
  EXPECT_EQ(selectAll.count(), 0);
  EXPECT_EQ(deselectAll.count(), 1);

  // Without a toggle: no buttons and no checkboxes, but the selection tint stays.
  card_->setProperty("selectable", false);
  settle();
  EXPECT_FALSE(shown(screen_, "sceneSelectAll"));
  EXPECT_FALSE(shown(screen_, "sceneRowCheckbox_0"));
  // The background's name carries no row number, so it is looked up inside row 1. That row is
  // still selected: the click on Uncheck all only sent a signal, and selectedIDs keeps the list
  // set above.
  const auto rowColor = [&] {
    return screen_.require("sceneRow_1")->findChild<QQuickItem*>("sceneRowBackground")->property("color").value<QColor>();
  };
  // Taken before the wait and used only in the failure message, to show where the fade began.
  const QColor tint = rowColor();
  // The tint fades to its resting value; the wait ends when it is there.
  (void)QTest::qWaitFor([&] { return std::abs(rowColor().alphaF() - 0.07) <= 0.01; }, 10000);
  // The result of the wait is dropped because this check repeats the condition and prints the
  // colour if it fails.
  EXPECT_NEAR(rowColor().alphaF(), 0.07, 0.01) << tint.name(QColor::HexArgb).toStdString();
}

TEST_F(SceneBreakdownCardTest, ClicksReportTheSceneStartAndIndex) {
  QVariantList list = scenes(100);
  card_->setProperty("segments", list);
  card_->setProperty("activeIndex", 57);
  settle();
  QSignalSpy jumps(card_, SIGNAL(jump(double)));
  QSignalSpy toggles(card_, SIGNAL(toggle(int)));
  screen_.click("sceneRowTitle_3");
  screen_.click("sceneRowCheckbox_4");
  screen_.click("sceneStripCell_1");  // 100 scenes: cell 1 shows scene 2
  ASSERT_EQ(jumps.count(), 2);
  // Row 3 starts at 3 × 6 = 18 and scene 2 at 2 × 6 = 12. Jumps report a time in seconds, while
  // toggles report the scene's index.
  EXPECT_DOUBLE_EQ(jumps[0][0].toDouble(), 18.0);
  EXPECT_DOUBLE_EQ(jumps[1][0].toDouble(), 12.0);
  ASSERT_EQ(toggles.count(), 1);
  EXPECT_EQ(toggles[0][0].toInt(), 4);
  // The strip holds 40 cells and frames cell 22 for scene 57.
  EXPECT_TRUE(screen_.item("sceneStripCell_39"));
  EXPECT_FALSE(screen_.item("sceneStripCell_40"));
  QQuickItem* frame = screen_.require("sceneStripFrame");
  // Polled instead of read once, since the frame need not be in place after the next frame is
  // drawn. 57 × 40 / 100 = 22.8 gives cell 22, so it must rest at exactly 22 cell widths.
  ASSERT_TRUE(waitFor([&] { return frame->property("frameX").toDouble() == frame->property("frameWidth").toDouble() * 22; }));
  // With no current scene the frame item still exists and is only hidden, so the pointer found
  // above can be used again.
  card_->setProperty("activeIndex", -1);
  settle();
  EXPECT_FALSE(frame->isVisible());
}

TEST_F(SceneBreakdownCardTest, TimesTitlesAndHoursOfTheRows) {
  // Every usable end is below 3600, so the list as a whole shows no hours. Only 3599.5, which
  // rounds to a full hour, is written with them. The empty title must give the placeholder text.
  QVariantList list{scene(5.4, 12.5, "Arrival"), scene(12.5, std::numeric_limits<double>::quiet_NaN(), ""),
                    scene(3599.4, 3599.5, "Late")};
  card_->setProperty("segments", list);
  settle();
  EXPECT_EQ(textOf(screen_, "sceneRowTime_0"), QString::fromUtf8("00:05 \u2192 00:13"));
  EXPECT_EQ(textOf(screen_, "sceneRowTime_1"), QString::fromUtf8("00:13 \u2192 \u2014"));
  EXPECT_EQ(textOf(screen_, "sceneRowTime_2"), QString::fromUtf8("59:59 \u2192 01:00:00"));
  EXPECT_EQ(textOf(screen_, "sceneRowTitleText_1"), QString("Untitled scene"));
  // A scene whose time cannot be written stays selectable.
  QSignalSpy toggles(card_, SIGNAL(toggle(int)));
  screen_.click("sceneRowCheckbox_1");
  EXPECT_EQ(toggles.count(), 1);

  // One scene ending at an hour puts hours on every row.
  list.push_back(scene(3600, 3700, "Hour"));
  // The card holds its own copy of the list, so the added scene counts only once the property is
  // set again.
  card_->setProperty("segments", list);
  settle();
  EXPECT_EQ(textOf(screen_, "sceneRowTime_0"), QString::fromUtf8("00:00:05 \u2192 00:00:13"));
}

TEST_F(SceneBreakdownCardTest, AnotherClipWithAsManyScenesShowsItsOwnTitlesAndTimes) {
  card_->setProperty("segments", scenes(3, "Harbour"));
  card_->setProperty("summary", "First clip");
  settle();
  EXPECT_EQ(textOf(screen_, "sceneRowTitleText_2"), QString("Harbour 3"));
  QVariantList other{scene(100, 110, "Market"), scene(110, 130, "Crowd"), scene(130, 190, "Rain")};
  // The count stays at three. Rows driven by the count alone would see no change and keep the old
  // titles.
  card_->setProperty("segments", other);
  card_->setProperty("summary", "Second clip");
  settle();
  EXPECT_EQ(textOf(screen_, "sceneRowTitleText_0"), QString("Market"));
  EXPECT_EQ(textOf(screen_, "sceneRowTitleText_2"), QString("Rain"));
  // 130 seconds is 2:10 and 190 seconds is 3:10.
  EXPECT_EQ(textOf(screen_, "sceneRowTime_2"), QString::fromUtf8("02:10 \u2192 03:10"));
  EXPECT_EQ(textOf(screen_, "sceneSummaryText"), QString("Second clip"));
  // The strip's cells follow too: the same count, new pictures.
  QImage red(32, 18, QImage::Format_RGB32);
  red.fill(Qt::red);
  // Pictures are matched to scenes by position, so an empty QVariant must hold the place of a
  // scene without one.
  card_->setProperty("segmentImages", QVariantList{QVariant(), QVariant(), red});
  settle();
  auto* cell = qobject_cast<SceneCellPicture*>(screen_.require("sceneCellPicture_2"));
  // The cast gives null for an item of another type, and the next line would then dereference it.
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->hasImage());
  EXPECT_FALSE(qobject_cast<SceneCellPicture*>(screen_.require("sceneCellPicture_1"))->hasImage());
}

TEST_F(SceneBreakdownCardTest, NoStripWithoutScenesOrLengthAndNoDescriptionWhenHidden) {
  card_->setProperty("segments", QVariantList{});
  card_->setProperty("summary", "A clip without scenes");
  settle();
  EXPECT_FALSE(shown(screen_, "sceneScrubberStrip"));
  // The summary belongs to the clip, so it stays when there are no scenes. The strip is gone here
  // although the length is still 120.
  EXPECT_TRUE(shown(screen_, "sceneOverallDescription"));
  EXPECT_DOUBLE_EQ(screen_.require("sceneSelectAll")->opacity(), 0.4) << "Select all with nothing to select";
  card_->setProperty("segments", scenes(3));
  // The opposite case: there are scenes, but no length to spread them over.
  card_->setProperty("totalDuration", 0.0);
  settle();
  EXPECT_FALSE(shown(screen_, "sceneScrubberStrip"));
  // Scene 0 has a description text, so only this switch can hide it. The same switch also hides
  // the clip's summary.
  card_->setProperty("showDescriptions", false);
  settle();
  EXPECT_FALSE(shown(screen_, "sceneOverallDescription"));
  EXPECT_FALSE(shown(screen_, "sceneRowDescription_0"));
}

// A picture per scene for the screenshots: a sky-to-sea gradient with the scene's number.
QImage thumbnail(int i) {
  QImage image(240, 135, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 135);
  // Hue moves on by 37 degrees per scene so that neighbours differ, with the opposite hue at the
  // bottom. The remainder keeps it within 0 to 359, as fromHsv requires: scene 10 gives 370, so 10
  // above and 190 below.
  sky.setColorAt(0, QColor::fromHsv((i * 37) % 360, 120, 230));
  sky.setColorAt(1, QColor::fromHsv((i * 37 + 180) % 360, 160, 90));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::white);
  QFont font;
  font.setPixelSize(48);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i));
  return image;
}

TEST_F(SceneBreakdownCardTest, Screenshots) {
  // The last scene has neither title nor description, so the picture also shows the placeholder
  // title.
  QVariantList three{scene(0, 5.4, "Arrival at the harbour", "Boats rock at their moorings as the sun rises."),
                     scene(5.4, 12.5, "Fish market", "Traders lay out the morning catch."),
                     scene(12.5, 20, "", "")};
  card_->setProperty("segments", three);
  card_->setProperty("summary", "A morning at the harbour, from the first boats to the busy market.");
  card_->setProperty("selectedIDs", ints({1}));
  card_->setProperty("activeIndex", 0);
  card_->setProperty("totalDuration", 20.0);
  // A fixed wait gives animations time to finish, where settle() waits for one frame only.
  QTest::qWait(300);
  ASSERT_FALSE(screen_.screenshot("scene_breakdown_3").isNull());

  card_->setProperty("segments", scenes(7));
  card_->setProperty("selectedIDs", ints({0, 2, 3}));
  card_->setProperty("activeIndex", 2);
  // Seven scenes of 6 seconds; the length is kept equal to the last scene's end, as with the 600
  // for a hundred scenes below.
  card_->setProperty("totalDuration", 42.0);
  QTest::qWait(300);
  screen_.screenshot("scene_breakdown_7_collapsed");
  card_->setProperty("isExpanded", true);
  QTest::qWait(300);
  screen_.screenshot("scene_breakdown_7_expanded");

  QVariantList pictures;
  // Scenes 4, 13, 22 and so on have no picture. The strip samples some of these, such as scene 22
  // in cell 9, so cells without a picture appear among the others.
  for (int i = 0; i < 100; ++i) pictures.push_back(i % 9 == 4 ? QVariant() : QVariant(thumbnail(i)));
  card_->setProperty("isExpanded", false);
  card_->setProperty("segments", scenes(100));
  card_->setProperty("segmentImages", pictures);
  card_->setProperty("activeIndex", 57);
  card_->setProperty("totalDuration", 600.0);
  QTest::qWait(400);
  screen_.screenshot("scene_breakdown_100_thumbnails");
}

TEST(SceneSidebarCard, TitlesStartTimesCountAndSeparators) {
  AppState state;
  QTemporaryDir dir;
  // This card needs another host document, so the test builds its own screen. state and dir are
  // declared first and thus outlive it.
  QmlScreen screen(onBackdrop(dir, "SceneSidebarCard { x: 20; y: 20; width: 340 }"), &state, {}, QSize(380, 300));
  QObject* card = screen.require("sceneSidebarCard");
  card->setProperty("segments", QVariantList{scene(0.4, 10, "Opening"), scene(75.5, 90, ""), scene(3725, 3800, "Late")});
  // Waits for the last row to exist, since the texts below are read from the rows by name.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.item("sidebarSceneTime_2") != nullptr; }, 10000));
  EXPECT_EQ(textOf(screen, "sidebarSceneTime_0"), QString("0:00:00"));  // a scene ends past the hour
  EXPECT_EQ(textOf(screen, "sidebarSceneTime_1"), QString("0:01:16"));
  EXPECT_EQ(textOf(screen, "sidebarSceneTime_2"), QString("1:02:05"));
  EXPECT_EQ(textOf(screen, "sidebarSceneTitle_1"), QString("Untitled scene"));
  EXPECT_EQ(textOf(screen, "sidebarSceneCount"), QString("3"));
  EXPECT_TRUE(shown(screen, "sidebarSeparator_1"));
  // Row 2 is the last, and a separator stands only between rows.
  EXPECT_FALSE(shown(screen, "sidebarSeparator_2"));
  screen.screenshot("scene_sidebar_card");

  QSignalSpy jumps(card, SIGNAL(jump(double)));
  screen.click("sidebarScene_1");
  ASSERT_EQ(jumps.count(), 1);
  // The jump carries the exact start, not the 76 seconds that the row's text was rounded to.
  EXPECT_DOUBLE_EQ(jumps[0][0].toDouble(), 75.5);

  // Another list of the same length is shown, not the old one.
  card->setProperty("segments", QVariantList{scene(0.4, 10, "Dawn"), scene(75.5, 90, "Noon"), scene(100, 200, "Dusk")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(screen, "sidebarSceneTitle_2") == QString("Dusk"); }, 10000));
  EXPECT_EQ(textOf(screen, "sidebarSceneTitle_2"), QString("Dusk"));
  // The new list ends at 200 seconds, so the hours must disappear from the rows again, although
  // this start is the same 0.4 as before.
  EXPECT_EQ(textOf(screen, "sidebarSceneTime_0"), QString("00:00"));
  EXPECT_EQ(textOf(screen, "sidebarSceneTime_1"), QString("01:16"));
}

}  // namespace
}  // namespace vantorel::app
