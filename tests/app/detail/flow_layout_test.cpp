// The wrapping layout of the tag chips: the row computation as a table, and the positioner
// over real items.
#include "app/detail/flow_layout.h"

#include <gtest/gtest.h>

#include "wait_for.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::waitFor;

// One row of the table. A width without a value stands for a caller that proposes none, and
// origins holds the expected top left corner of each item, in the order of widths.
struct FlowCase {
  const char* name;
  std::vector<double> widths;  // every item 20 high
  std::optional<double> width;
  std::vector<QPointF> origins;
  QSizeF size;
};

// Spacing is 8 both ways. In the second row the items start at 0 and 48; the third would run from
// 96 to 136, past 100, so it drops to 20 + 8 = 28 and the height becomes 48. An item ending
// exactly at the width stays: 46 + 8 + 46 = 100.
TEST(FlowLayout, ItemsWrapWhenTheyWouldEndPastTheWidth) {
  const FlowCase cases[] = {
      {"nothing", {}, 100, {}, {100, 0}},
      {"40/40/40 wraps the third", {40, 40, 40}, 100, {{0, 0}, {48, 0}, {0, 28}}, {100, 48}},
      {"46+46 ends at the width and fits", {46, 46}, 100, {{0, 0}, {54, 0}}, {100, 20}},
      {"46+47 does not", {46, 47}, 100, {{0, 0}, {0, 28}}, {100, 48}},
      {"150 overflows alone and the next wraps", {150, 10}, 100, {{0, 0}, {0, 28}}, {100, 48}},
      {"an unspecified width is 10", {10, 12, 5}, std::nullopt, {{0, 0}, {0, 28}, {0, 56}}, {10, 76}},
      {"the width is reported even when narrower", {10}, 300, {{0, 0}}, {300, 20}},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QSizeF> sizes;
    for (const double w : c.widths) sizes.emplace_back(w, 20);
    const FlowPlacement placed = flowLayout(sizes, c.width, 8);
    // Fatal, because the loop below indexes the frames by the expected count.
    ASSERT_EQ(placed.frames.size(), c.origins.size());
    for (std::size_t i = 0; i < c.origins.size(); ++i) {
      EXPECT_EQ(placed.frames[i].topLeft(), c.origins[i]) << i;
      EXPECT_EQ(placed.frames[i].width(), c.widths[i]) << i;
    }
    EXPECT_EQ(placed.size, c.size);
  }
}

// The third item would run from 76 to 136 and wraps. Its top is the tallest item's 40 plus 8, and
// its own height of 5 makes 53.
TEST(FlowLayout, ARowIsAsTallAsItsTallestItemAndShorterOnesShareItsTop) {
  const FlowPlacement placed = flowLayout({{30, 10}, {30, 40}, {60, 5}}, 100, 8);
  EXPECT_EQ(placed.frames[0].topLeft(), QPointF(0, 0));
  EXPECT_EQ(placed.frames[1].topLeft(), QPointF(38, 0));
  EXPECT_EQ(placed.frames[2].topLeft(), QPointF(0, 48));
  EXPECT_EQ(placed.size.height(), 53);
}

TEST(FlowLayout, ThePositionerPlacesItsItemsAndRepeaterDelegatesAndFollowsItsWidth) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Host.qml");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"(import QtQuick
import Vantorel
Item {
    FlowLayout {
        objectName: "flow"
        width: 100
        height: implicitHeight
        spacing: 8
        Repeater {
            model: [40, 40, 40]
            Rectangle { required property int modelData; required property int index
                        objectName: "chip" + index; implicitWidth: modelData; implicitHeight: 20 }
        }
    }
})");
  // Puts the text on disk before the screen loads it.
  file.close();
  testing::QmlScreen screen(QUrl::fromLocalFile(path).toString(), nullptr, {}, QSize(300, 200));
  QQuickItem* flow = screen.require("flow");
  // A height of 48 means two rows, so the positions read next belong to a finished layout.
  ASSERT_TRUE(waitFor([&] { return flow->implicitHeight() == 48.0; }));
  EXPECT_EQ(screen.require("chip1")->position(), QPointF(48, 0));
  EXPECT_EQ(screen.require("chip2")->position(), QPointF(0, 28));
  // At 200 the third chip ends at 136 and returns to the first row.
  flow->setWidth(200);
  ASSERT_TRUE(waitFor([&] { return flow->implicitHeight() == 20.0; }));
  EXPECT_EQ(screen.require("chip2")->position(), QPointF(96, 0));
}

}  // namespace
}  // namespace vantorel::app
