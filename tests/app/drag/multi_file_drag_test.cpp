// The multi-file drag source: which presses it takes, when a session begins, what the session
// carries and the order of its callbacks, with a fake in place of the window system's drag; and
// on an X server, a real drag of three files onto a drop area.
#include "app/drag/multi_file_drag_item.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QStyleHints>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "app/shell/app_state.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

// Records each session and answers with a chosen action.
struct FakeExecutor : DragExecutor {
  // What exec returns. The copy default plays a drop that was taken; a test sets IgnoreAction to
  // play a refused or cancelled one.
  Qt::DropAction answer = Qt::CopyAction;
  // Borrowed from the fixture, which logs the item's signals into the same list, so exec's place
  // among dragStart, dropped and tap can be checked. Null turns logging off.
  std::vector<std::string>* log = nullptr;
  int sessions = 0;
  // These fields describe the latest session alone, since each exec overwrites them. They are
  // copied out because the request is passed by value and does not outlive the call.
  QList<QUrl> urls;
  std::vector<QRect> frames;
  QSize pixmapSize;
  Qt::DropAction exec(QQuickItem&, DragRequest request) override {
    ++sessions;
    if (log) log->push_back("exec");
    urls = request.data->urls();
    frames = request.iconFrames;
    pixmapSize = request.pixmap.size();
    return answer;
  }
};

// Counts the presses that reach it (the card under an overlay).
class Beneath : public QQuickItem {
 public:
  // A QQuickItem accepts no mouse buttons by default, so without this call the counter would stay
  // at zero and prove nothing.
  explicit Beneath(QQuickItem* parent) : QQuickItem(parent) { setAcceptedMouseButtons(Qt::LeftButton); }
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    event->accept();
  }
};

// The paths are never opened, so they need not exist. The numbering starts at 0, so files(1) is
// the first entry of files(2), and files(0) is an empty list.
QList<QUrl> files(int n) {
  QList<QUrl> urls;
  for (int i = 0; i < n; ++i) urls << QUrl::fromLocalFile(QStringLiteral("/exports/Day1/A001/cut_%1.mp4").arg(i));
  return urls;
}

class MultiFileDragTest : public ::testing::Test {
 protected:
  // Both items fill the window and are siblings, so the one created later lies on top: a press
  // meets item_ first and reaches beneath_ when item_ lets it through. Swapping the two creations
  // would break the checks on beneath_->presses.
  void SetUp() override {
    window_.resize(300, 300);
    beneath_ = new Beneath(window_.contentItem());
    beneath_->setSize(QSizeF(300, 300));
    item_ = new MultiFileDragItem(window_.contentItem());
    item_->setSize(QSizeF(300, 300));
    item_->setExecutor(&executor_);
    executor_.log = &log_;
    QObject::connect(item_, &MultiFileDragItem::dragStart, [this] { log_.push_back("dragStart"); });
    QObject::connect(item_, &MultiFileDragItem::dropped, [this] { log_.push_back("dropped"); });
    QObject::connect(item_, &MultiFileDragItem::tap, [this] { log_.push_back("tap"); });
    window_.show();
    // Synthesized mouse events need a window that is on screen. A fatal failure here makes gtest
    // skip the test body.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  void press(QPoint at = {100, 100}) { QTest::mousePress(&window_, Qt::LeftButton, {}, at); }
  void move(QPoint to) { QTest::mouseMove(&window_, to); }
  void release(QPoint at = {100, 100}) { QTest::mouseRelease(&window_, Qt::LeftButton, {}, at); }

  QQuickWindow window_;
  Beneath* beneath_ = nullptr;
  MultiFileDragItem* item_ = nullptr;
  FakeExecutor executor_;
  std::vector<std::string> log_;
};

// Whether the overlay took a press is read from the item below it: a taken press leaves that
// counter unchanged, a refused one raises it by 1.
TEST_F(MultiFileDragTest, AnOverlayTakesPressesOnlyWithEnoughFiles) {
  item_->setMode(MultiFileDragItem::Mode::Overlay);
  struct Case {
    int files;
    bool allowSingle;
    bool taken;
  };
  // Two files are needed, or one when single files are allowed. The last case shows that allowing
  // a single file does not let an empty list through.
  const Case cases[] = {{0, false, false}, {1, false, false}, {1, true, true}, {2, false, true}, {0, true, false}};
  for (const Case& c : cases) {
    item_->setFileUrls(files(c.files));
    item_->setAllowSingleFile(c.allowSingle);
    const int before = beneath_->presses;
    press();
    release();
    EXPECT_EQ(beneath_->presses - before, c.taken ? 0 : 1) << c.files << " files, single " << c.allowSingle;
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);  // no double click
  }
}

// No mode is set, so this runs in the item's default mode. The distance counts from the press
// point and must exceed 4: (104,100) is exactly 4 away, while (103,103) is the root of 18 away and
// begins the session.
TEST_F(MultiFileDragTest, AHostDragsOnlyPastFourPointsAndCallsBackInOrder) {
  item_->setFileUrls(files(3));
  press({100, 100});
  move({104, 100});  // exactly 4 points
  // This point is also 4 from the press but about 5.7 from the previous move, so measuring from
  // the last position instead would wrongly begin a session here.
  move({100, 104});
  EXPECT_EQ(executor_.sessions, 0);
  move({103, 103});  // 4.24 points
  EXPECT_EQ(executor_.sessions, 1);
  move({150, 150});  // the same gesture: no second session
  release({150, 150});
  EXPECT_EQ(executor_.sessions, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"dragStart", "exec", "dropped"}));
  EXPECT_EQ(executor_.urls, files(3));

  // A refused or cancelled drag calls nothing after the session.
  log_.clear();
  // With this answer the log must end at exec, since dropped is reported for an accepted drag.
  executor_.answer = Qt::IgnoreAction;
  press({100, 100});
  move({120, 120});
  release({120, 120});
  EXPECT_EQ(log_, (std::vector<std::string>{"dragStart", "exec"}));
  EXPECT_EQ(executor_.sessions, 2);
}

// Unlike an overlay, a host with no files still keeps the press from the item below, although
// nothing is dragged and no callback runs.
TEST_F(MultiFileDragTest, AnEmptyHostBeginsNothingButStillTakesThePress) {
  press();
  move({150, 150});
  release({150, 150});
  EXPECT_EQ(executor_.sessions, 0);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(beneath_->presses, 0);
}

TEST_F(MultiFileDragTest, AnOverlayClickIsOneTapAndItsFirstMoveDrags) {
  item_->setMode(MultiFileDragItem::Mode::Overlay);
  item_->setFileUrls(files(2));
  press();
  release();
  EXPECT_EQ(log_, std::vector<std::string>{"tap"});
  EXPECT_EQ(executor_.sessions, 0);
  // Another press at the same place within this interval would arrive as the second half of a
  // double click, so the drag part waits it out.
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);

  log_.clear();
  press();
  move({101, 100});  // one point is enough
  release({101, 100});
  EXPECT_EQ(log_, (std::vector<std::string>{"dragStart", "exec", "dropped"}));
}

// The files are read again when the drag would begin, not fixed at the press. The press was
// already taken by then, so the release that follows must not turn into a tap either.
TEST_F(MultiFileDragTest, AListThatShrankToNothingAfterThePressBeginsNoSession) {
  item_->setMode(MultiFileDragItem::Mode::Overlay);
  item_->setFileUrls(files(2));
  press();
  item_->setFileUrls({});
  move({130, 130});
  release({130, 130});
  EXPECT_EQ(executor_.sessions, 0);
  EXPECT_TRUE(log_.empty()) << "neither a drag nor a tap";

  // Down to one file: the one that is left is dragged.
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
  item_->setFileUrls(files(2));
  press();
  item_->setFileUrls(files(1));
  move({130, 130});
  release({130, 130});
  // The press saw two files and the move saw one; the session carries the list as it was at the
  // move.
  EXPECT_EQ(executor_.urls, files(1));
}

TEST_F(MultiFileDragTest, IconsStackDiagonallyByTheModesOffset) {
  item_->setFileUrls(files(3));
  press();
  move({120, 120});
  release({120, 120});
  ASSERT_EQ(executor_.sessions, 1);
  // Icon i sits at i times the offset on both axes. With an offset of 4 the third starts at 8, and
  // 8 + 64 gives the 72 by 72 image checked below.
  EXPECT_EQ(executor_.frames, (std::vector<QRect>{{0, 0, 64, 64}, {4, 4, 64, 64}, {8, 8, 64, 64}}));
  EXPECT_EQ(executor_.pixmapSize, QSize(72, 72));  // one image carries them all

  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
  item_->setMode(MultiFileDragItem::Mode::Overlay);
  press();
  move({120, 120});
  release({120, 120});
  ASSERT_EQ(executor_.sessions, 2);
  // The overlay's offset is 6, so the third icon starts at 12.
  EXPECT_EQ(executor_.frames, (std::vector<QRect>{{0, 0, 64, 64}, {6, 6, 64, 64}, {12, 12, 64, 64}}));
}

TEST_F(MultiFileDragTest, TheFolderIsHeldOnlyForTheSession) {
  item_->setFileUrls(files(2));
  item_->setSecurityScopedFolder(QUrl::fromLocalFile("/exports"));
  QUrl during;
  // The handler runs inside the gesture, so it sees the scope while it is held. It also proves
  // that the folder is already active when dragStart is emitted, before the session itself.
  QObject::connect(item_, &MultiFileDragItem::dragStart, [&] { during = item_->activeScopeURL(); });
  press();
  move({120, 120});
  release({120, 120});
  EXPECT_EQ(during, QUrl::fromLocalFile("/exports"));
  EXPECT_TRUE(item_->activeScopeURL().isEmpty());
}

// A real drag needs a window system: QDrag runs its own loop, fed here by posted mouse events.
TEST(MultiFileDrag, OnAnXServerADropAreaReceivesTheThreeUrlsInOrder) {
  // Other platforms skip the test instead of failing it.
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run on Xvfb)";
  AppState state;
  QmlScreen screen(QStringLiteral("qrc:/Vantorel/qml/export/UncutScenesSheet.qml"), &state, {}, QSize(720, 420));
  QQmlComponent component(&screen.engine());
  component.setData(R"(import QtQuick
import Vantorel
Item {
    anchors.fill: parent
    property alias urls: drop.urls
    property int dropped: 0
    MultiFileDragItem {
        objectName: "host"
        x: 0; y: 0; width: 200; height: 200
        Rectangle { anchors.fill: parent; color: "red" }
    }
    DropArea {
        id: drop
        property var urls: []
        x: 400; y: 0; width: 300; height: 400
        onDropped: (d) => { urls = d.urls; d.accept(Qt.CopyAction) }
    }
})", QUrl());
  // Declared after screen, so the root is destroyed before the window and engine it lives in.
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* rootItem = qobject_cast<QQuickItem*>(root.get());
  // This sets the visual parent alone; ownership stays with the unique_ptr.
  rootItem->setParentItem(screen.window()->contentItem());
  rootItem->setSize(QSizeF(720, 420));
  auto* host = rootItem->findChild<MultiFileDragItem*>("host");
  ASSERT_TRUE(host);
  host->setFileUrls(files(3));
  int droppedCalls = 0;
  QObject::connect(host, &MultiFileDragItem::dropped, [&] { ++droppedCalls; });

  QWindow* window = screen.window();
  // The middle of the drop area, which spans x from 400 to 700 and y from 0 to 400.
  const QPoint target(550, 200);
  // Fed once the drag's own loop is about to run; a second release ends a drag that missed the first.
  QObject::connect(host, &MultiFileDragItem::dragStart, window, [=] {
    // The first move, to (540, 200), already enters the drop area; the second goes on to the
    // target inside it, and the release follows.
    QTimer::singleShot(100, window, [=] { QTest::mouseMove(window, target - QPoint(10, 0)); });
    QTimer::singleShot(200, window, [=] { QTest::mouseMove(window, target); });
    QTimer::singleShot(300, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
    // The window is the timer's context object, so if the test ends first and the window goes
    // away, this late release is never sent.
    QTimer::singleShot(3000, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
  });
  QTest::mousePress(window, Qt::LeftButton, {}, QPoint(50, 50));
  // Twenty points on each axis is well past the host's threshold, so this move begins the drag.
  QTest::mouseMove(window, QPoint(70, 70));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !rootItem->property("urls").toList().isEmpty(); }, 5000));
  QList<QUrl> got;
  for (const QVariant& u : rootItem->property("urls").toList()) got << u.toUrl();
  // The comparison covers order as well as content.
  EXPECT_EQ(got, files(3));
  // The drop area and the host learn of the drop separately, so the host's signal gets its own
  // wait, and the count must be exactly one.
  EXPECT_TRUE(QTest::qWaitFor([&] { return droppedCalls == 1; }, 5000));
}

}  // namespace
}  // namespace vantorel::app
