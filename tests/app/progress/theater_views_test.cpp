// The theatre on screen, on the test clock: the whole scene from empty inputs, the beam between
// its anchors, the dust timer across mounts, the projector at rest, the screen's states and the
// folder card's buttons.
#include <gtest/gtest.h>

#include <QJSValue>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QDir>
#include <QTest>

#include <fstream>
#include <memory>

#include "app/progress/beam_anchors.h"
#include "app/progress/dust_field.h"
#include "app/progress/motion_preference.h"
#include "app/progress/theater_model.h"
#include "app/shell/app_state.h"
#include "progress/progress_clock.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using std::chrono::milliseconds;
using testing::ProgressClock;
using testing::ProgressServicesScope;
using testing::QmlScreen;

constexpr const char* kTheaterQml = "qrc:/Vantorel/qml/progress/TheaterProgressView.qml";
constexpr const char* kCardQml = "qrc:/Vantorel/qml/progress/FolderSelectorCard.qml";

// A frame of a clip: sky over a horizon in a hue of its own.
QImage clipFrame(int hue, QSize size = QSize(160, 90)) {
  // Rows above 5/9 of the height are sky, the rest is ground. At 160 x 90 the sky is rows 0 to 49
  // and its brightness falls from 230 to 181. The hue goes to the sky as given, so it has to lie
  // in 0 to 359; only the ground's hue, 60 further on, is wrapped.
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    const QColor row = y < size.height() * 5 / 9 ? QColor::fromHsv(hue, 140, 230 - y)
                                                 : QColor::fromHsv((hue + 60) % 360, 170, 110);
    for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, row);
  }
  return image;
}

QVariantList clipFrames(int count) {
  QVariantList list;
  // The hues lie 47 apart, so neighbouring frames differ clearly: six frames get 20, 67, 114, 161,
  // 208 and 255.
  for (int i = 0; i < count; ++i) list.append(QVariant::fromValue(clipFrame(20 + i * 47 % 360)));
  return list;
}

// A fixed sequence of draws, so that every screenshot shows the same audience and dust.
struct FixedRandomScope {
  // This initialiser runs before the constructor's body replaces the source, so it holds the
  // earlier one for the destructor to put back.
  UniformSource saved = TheaterRandom::current();
  FixedRandomScope() {
    // The counter is shared because a copied std::function copies its captures; with a plain int,
    // copies would each run through the sequence on their own. For a range of 0 to 1 the first
    // draws are 0.11, 0.14 and 0.24.
    auto n = std::make_shared<int>(0);
    TheaterRandom::current() = [n](double lo, double hi) {
      *n = (*n * 37 + 11) % 101;
      return lo + (hi - lo) * *n / 100.0;
    };
  }
  ~FixedRandomScope() { TheaterRandom::current() = saved; }
};

// Runs the view on a clock that moves only through time.advance, so tests step through animations
// without waiting. Properties are written to the QML root as its host would do, and results are
// read from the items and the model.
class TheaterViewTest : public ::testing::Test {
 protected:
  // The view is built here, after the members, so the test services and the fixed random source
  // are in place before any QML runs. The seeds are drawn when the theatre appears, which would be
  // too early for a later replacement.
  void SetUp() override {
    screen = std::make_unique<QmlScreen>(kTheaterQml, nullptr, QmlScreen::ContextObjects{}, QSize(1000, 800));
    ASSERT_TRUE(screen->root());
  }
  // The motion preference is one shared object that outlives the test; left on, it would keep the
  // projector at rest in the tests that follow.
  void TearDown() override { MotionPreference::shared().setReduceMotion(false); }
  QObject* root() { return screen->root(); }
  TheaterModel* model() { return root()->property("model").value<TheaterModel*>(); }
  QQuickItem* projector() { return screen->require("projector"); }
  // Brings the view into a run. The stage and the file come before the thumbnails: in a model
  // stage a new name starts the wait for a first frame, and the image ends it. The 800 ms then let
  // the film strip project its focused frame.
  void running(double progress, const char* stage = "descriptionProcessing") {
    root()->setProperty("processingStage", stage);
    root()->setProperty("currentFile", "/footage/day1/harbour.mov");
    root()->setProperty("stageLabel", "AI description (2/5)");
    root()->setProperty("totalFiles", 5);
    root()->setProperty("processedFiles", 1);
    root()->setProperty("thumbnails", clipFrames(6));
    root()->setProperty("progress", progress);
    time.advance(milliseconds(800));
  }
  void setAction(const char* name) {
    // The function has to come from the view's own engine, as a QJSValue belongs to the engine
    // that made it. The outer parentheses make the text an expression, so evaluate returns the
    // function itself. It does nothing when called; these tests only need the action to be
    // present.
    root()->setProperty(name, QVariant::fromValue(screen->engine().evaluate("(function () {})")));
  }

  // Declaration order matters: members are destroyed in reverse, so the screen goes first, while
  // the clock, the services and the random source it runs on still exist.
  testing::TestClock clock;
  ProgressClock time{clock};
  ProgressServicesScope services{time.services()};
  FixedRandomScope random;
  std::unique_ptr<QmlScreen> screen;
};

TEST_F(TheaterViewTest, ScreenshotOfTheWholeSceneFromEmptyInputs) {
  ASSERT_TRUE(model());
  EXPECT_TRUE(model()->isOnScreen());
  for (const char* part : {"projectionScreen", "theaterAudience", "filmStrip", "projector", "lens"}) {
    EXPECT_TRUE(screen->item(part)) << part;
  }
  // No actions: no hold-to-stop control; idle: no beam, a black screen.
  EXPECT_FALSE(screen->item("holdToStop"));
  EXPECT_FALSE(screen->item("projectorBeam"));
  EXPECT_EQ(screen->require("projectionScreen")->property("content").toString(), "black");
  EXPECT_EQ(model()->audienceSeeds().size(), 162u);
  // A window 1000 wide gives a stage of 950, the same as the first row of the layout test.
  EXPECT_EQ(screen->require("theaterStage")->width(), 950);
  const QImage shot = screen->screenshot("theater_empty");
  ASSERT_FALSE(shot.isNull());
}

TEST_F(TheaterViewTest, ScreenshotOfARunningTheatreWithTheBeamBetweenItsAnchors) {
  setAction("pauseToggle");
  running(40);
  ASSERT_TRUE(screen->item("holdToStop"));
  QQuickItem* beam = screen->require("projectorBeam");
  ASSERT_TRUE(beam);
  QQuickItem* stage = screen->require("theaterStage");
  QQuickItem* screenItem = screen->require("projectionScreen");
  QQuickItem* lens = screen->require("lens");
  // The three items have different parents, so their rectangles are brought into the stage's
  // coordinates before they are compared.
  const QRectF s = screenItem->mapRectToItem(stage, QRectF(0, 0, screenItem->width(), screenItem->height()));
  const QRectF l = lens->mapRectToItem(stage, QRectF(0, 0, lens->width(), lens->height()));
  const QRectF b = beam->mapRectToItem(stage, QRectF(0, 0, beam->width(), beam->height()));
  // The same overlaps as in BeamPlacement: the beam starts 6 above the screen's bottom edge and
  // ends 6 below the lens's middle. Half a pixel is allowed for rounding.
  EXPECT_NEAR(b.top(), s.bottom() - 6, 0.5);
  EXPECT_NEAR(b.bottom(), l.center().y() + 6, 0.5);
  EXPECT_NEAR(b.center().x(), l.center().x(), 0.5);
  // The film strip has put its focused frame on the screen.
  EXPECT_EQ(screenItem->property("content").toString(), "image");
  EXPECT_TRUE(model()->projectedPreview()->hasImage());
  EXPECT_TRUE(model()->dust()->isRunning());
  time.advance(milliseconds(1500));
  const QImage shot = screen->screenshot("theater_running");
  // Item positions are in logical units but the screenshot is in device pixels, hence the ratio. A
  // third of the way down falls in the sky of clipFrame: row 30 of 90 has brightness 200 and a
  // lightness near 145, where a black screen would give 0.
  const QPointF centre = screenItem->mapToScene(QPointF(screenItem->width() / 2, screenItem->height() / 3)) *
                         shot.devicePixelRatio();
  EXPECT_GT(shot.pixelColor(centre.toPoint()).lightness(), 60);
}

TEST_F(TheaterViewTest, BeamMountsLeaveAtMostOneDustTimer) {
  // At 0 % the film strip runs no timers: every live timer is the dust's.
  running(0, "previewGeneration");
  // Counted while the beam is off. A timer left behind by an unmount would show as base + 1 at the
  // end of that round, and further leaks would add up over the five rounds.
  const int base = ProgressClock::liveTimers();
  for (int i = 0; i < 5; ++i) {
    root()->setProperty("processingStage", "descriptionProcessing");
    time.advance(milliseconds(100));
    EXPECT_TRUE(screen->item("projectorBeam")) << i;
    EXPECT_LE(ProgressClock::liveTimers(), base + 1) << i;
    root()->setProperty("processingStage", "previewGeneration");
    time.advance(milliseconds(100));
    EXPECT_FALSE(screen->item("projectorBeam")) << i;
    EXPECT_EQ(ProgressClock::liveTimers(), base) << i;
  }
  EXPECT_FALSE(model()->dust()->isRunning());
  // At 100 % the beam is gone too.
  root()->setProperty("processingStage", "descriptionProcessing");
  root()->setProperty("progress", 100);
  time.advance(milliseconds(100));
  EXPECT_FALSE(screen->item("projectorBeam"));
  EXPECT_FALSE(model()->dust()->isRunning());
}

TEST_F(TheaterViewTest, APausedProjectorIsAtRest) {
  running(30);
  time.advance(milliseconds(1000));
  EXPECT_TRUE(projector()->property("animating").toBool());
  EXPECT_GT(projector()->property("reelAngle").toDouble(), 45);
  root()->setProperty("isPaused", true);
  // Rest means exactly 0 for the angle, the flicker and the glow, so the 600 ms must outlast any
  // easing back.
  time.advance(milliseconds(600));
  EXPECT_FALSE(projector()->property("animating").toBool());
  EXPECT_EQ(projector()->property("reelAngle").toDouble(), 0);
  EXPECT_EQ(projector()->property("lampFlicker").toDouble(), 0);
  EXPECT_EQ(projector()->property("lensGlow").toDouble(), 0);
  screen->screenshot("theater_paused");
  root()->setProperty("isPaused", false);
  time.advance(milliseconds(1000));
  EXPECT_TRUE(projector()->property("animating").toBool());
  // The reel starts again from 0. Had it gone on from its angle before the pause, which was above
  // 45, another 90 degrees would have brought it past 135.
  EXPECT_NEAR(projector()->property("reelAngle").toDouble(), 90, 10);
  // Under reduce motion it rests, while the beam still runs its dust.
  MotionPreference::shared().setReduceMotion(true);
  time.advance(milliseconds(500));
  EXPECT_FALSE(projector()->property("animating").toBool());
  EXPECT_EQ(projector()->property("reelAngle").toDouble(), 0);
  EXPECT_TRUE(model()->dust()->isRunning());
}

// The run moves on to the next clip as the window delivers it: the last clip's frames go, then
// the new name comes. The screen then shows no picture, dark, until the new clip's first frame.
TEST_F(TheaterViewTest, TheNextClipsNameNeverShowsThePreviousClipsFrameScreenshot) {
  running(40);
  QQuickItem* screenItem = screen->require("projectionScreen");
  ASSERT_TRUE(model()->projectedPreview()->hasImage());
  // The cache key identifies an image's pixel data and is shared by its copies, so comparing keys
  // later tells a new frame from the old one handed over again.
  const qint64 harbour = model()->projectedPreview()->image().cacheKey();

  // The frames must go before the name changes: while an image is still projected, a new file does
  // not fade the screen. No time passes before the next checks, so the old picture has to vanish
  // at once and not on a later tick.
  root()->setProperty("thumbnails", QVariantList());
  root()->setProperty("currentFile", "/footage/day1/boats.mov");
  EXPECT_FALSE(model()->projectedPreview()->hasImage());
  EXPECT_TRUE(model()->screenAwaitingFirstFrame());
  EXPECT_EQ(model()->screenOpacity(), 0);
  time.advance(milliseconds(800));
  EXPECT_FALSE(model()->projectedPreview()->hasImage()) << "no slide brings an old frame back";
  EXPECT_NE(screenItem->property("content").toString(), "image");
  screen->screenshot("theater_next_clip_waiting");

  QVariantList boats;
  for (int i = 0; i < 3; ++i) boats.append(QVariant::fromValue(clipFrame(200 + i * 30)));
  root()->setProperty("thumbnails", boats);
  time.advance(milliseconds(400));
  ASSERT_TRUE(model()->projectedPreview()->hasImage());
  EXPECT_NE(model()->projectedPreview()->image().cacheKey(), harbour);
  EXPECT_FALSE(model()->screenAwaitingFirstFrame());
  EXPECT_EQ(model()->screenOpacity(), 1);
  EXPECT_EQ(screenItem->property("content").toString(), "image");
  // The fade-in takes 350 ms, so after another 400 ms the screenshot shows the frame at full
  // opacity.
  time.advance(milliseconds(400));
  screen->screenshot("theater_next_clip_first_frame");
}

TEST_F(TheaterViewTest, ScreenshotOfTheCompletionStateOnlyOnceTheRunCompleted) {
  root()->setProperty("processingStage", "descriptionProcessing");
  // Set before the progress, so that 100 % is never seen together with a completed run.
  root()->setProperty("runCompleted", false);
  root()->setProperty("progress", 100);
  time.advance(milliseconds(300));
  QQuickItem* s = screen->require("projectionScreen");
  EXPECT_EQ(s->property("content").toString(), "black");
  EXPECT_FALSE(screen->require("screenComplete")->isVisible());
  root()->setProperty("runCompleted", true);
  time.advance(milliseconds(300));
  EXPECT_TRUE(screen->require("screenComplete")->isVisible());
  EXPECT_FALSE(screen->item("projectorBeam"));
  screen->screenshot("theater_complete");
}

TEST_F(TheaterViewTest, EitherActionAloneBringsTheControl) {
  setAction("cancel");
  time.advance(milliseconds(50));
  EXPECT_TRUE(screen->item("holdToStop"));
  // An invalid QVariant clears the action again. With the other action never set, the control has
  // nothing left to offer and goes.
  root()->setProperty("cancel", QVariant());
  time.advance(milliseconds(50));
  EXPECT_FALSE(screen->item("holdToStop"));
}

TEST(BeamAnchors, FollowTheItemsAndKeepALostAnchor) {
  QQuickWindow window;
  QQuickItem stage(window.contentItem());
  stage.setPosition({25, 10});
  QQuickItem block(&stage);
  block.setPosition({0, 18});
  QQuickItem screenItem(&block);
  screenItem.setPosition({24, 0});
  screenItem.setSize({540, 304});
  QQuickItem group(&stage);
  group.setPosition({400, 600});
  group.setScale(1);
  // On the heap, unlike the other items, so that the test can destroy it while its parent and the
  // anchors live on.
  auto lens = std::make_unique<QQuickItem>(&group);
  lens->setPosition({32, -14});
  lens->setSize({28, 19});

  BeamAnchors anchors;
  QSignalSpy changes(&anchors, &BeamAnchors::anchorsChanged);
  anchors.setStage(&stage);
  anchors.setScreenItem(&screenItem);
  EXPECT_TRUE(anchors.hasScreen());
  EXPECT_FALSE(anchors.hasLens());  // the projector has not published its lens yet
  // Anchors are relative to the stage, so the stage's own offset of 25, 10 does not count: x is 0
  // + 24 and y is 18 + 0. The lens below adds up the same way, 400 + 32 and 600 - 14.
  EXPECT_EQ(anchors.screenRect(), QRectF(24, 18, 540, 304));
  anchors.setLensItem(lens.get());
  EXPECT_EQ(anchors.lensRect(), QRectF(432, 586, 28, 19));
  // A move of an item above the anchored one moves the anchor.
  block.setY(30);
  EXPECT_EQ(anchors.screenRect(), QRectF(24, 30, 540, 304));
  group.setX(410);
  EXPECT_EQ(anchors.lensRect(), QRectF(442, 586, 28, 19));
  // The lens going away leaves its last anchor in place.
  const int before = changes.count();
  lens.reset();
  anchors.recompute();
  EXPECT_TRUE(anchors.hasLens());
  EXPECT_EQ(anchors.lensRect(), QRectF(442, 586, 28, 19));
  EXPECT_EQ(changes.count(), before);
}

// Counts the card's signals. These are declared in QML and have no C++ member to point to, so they
// are connected by name, which needs real slots and the moc output included at the end.
class Counter : public QObject {
  Q_OBJECT
 public:
  int browses = 0, starts = 0;
 public slots:
  void browse() { ++browses; }
  void start() { ++starts; }
};

TEST(FolderSelectorCardView, ButtonsAndTheSelectionBox) {
  QmlScreen screen(kCardQml, nullptr, {}, QSize(720, 260));
  ASSERT_TRUE(screen.root());
  screen.window()->setColor(QColor(13, 13, 13));
  Counter counter;
  QObject::connect(screen.root(), SIGNAL(browse()), &counter, SLOT(browse()));
  QObject::connect(screen.root(), SIGNAL(startScan()), &counter, SLOT(start()));
  EXPECT_TRUE(screen.require("browseButton")->isVisible());
  EXPECT_FALSE(screen.require("selectionBox")->isVisible());
  screen.screenshot("folder_card_empty");
  screen.click("browseButton");
  EXPECT_EQ(counter.browses, 1);

  const QString home = QDir::homePath();
  screen.root()->setProperty("selectedFolder", home + "/Videos");
  EXPECT_FALSE(screen.require("browseButton")->isVisible());
  EXPECT_TRUE(screen.require("selectionBox")->isVisible());
  EXPECT_TRUE(screen.require("houseSymbol")->isVisible());
  // Below the home folder only the rest of the path is shown, and the house stands for the part
  // left out.
  EXPECT_EQ(screen.require("displayPath")->property("text").toString(), "Videos");
  screen.click("changeFolderButton");
  // Changing the folder sends the same signal as the first choice, so the count goes from 1 to 2.
  EXPECT_EQ(counter.browses, 2);
  EXPECT_EQ(counter.starts, 0);
  screen.click("startAnalysisButton");
  EXPECT_EQ(counter.starts, 1);
  EXPECT_EQ(counter.browses, 2);
  screen.root()->setProperty("outcomeMessage", "Cancelled");
  screen.screenshot("folder_card_chosen");

  // A folder that does not exist still shows the box; a look-alike of home has no house.
  screen.root()->setProperty("selectedFolder", home + "x/Videos");
  EXPECT_TRUE(screen.require("selectionBox")->isVisible());
  EXPECT_FALSE(screen.require("houseSymbol")->isVisible());
  // Home has to match as a whole folder name. With a home of /home/u, the path /home/ux/Videos
  // begins with the same letters but lies outside it, so it is shown in full.
  EXPECT_EQ(screen.require("displayPath")->property("text").toString(), home + "x/Videos");
}

}  // namespace
}  // namespace vantorel::app

#include "theater_views_test.moc"
