// The progress views on screen: the film strip drawn from its model at 0, 50 and 100 %, and the
// hold-to-stop control driven by synthesized mouse presses, all on the test clock.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QAccessible>
#include <QTest>

#include <memory>

#include "app/progress/film_strip_model.h"
#include "app/progress/hold_to_stop_controller.h"
#include "app/progress/image_binding.h"
#include "app/progress/motion_preference.h"
#include "progress/progress_clock.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using std::chrono::milliseconds;
using testing::ProgressClock;
using testing::ProgressServicesScope;
using testing::QmlScreen;

constexpr const char* kFilmStripQml = "qrc:/Vantorel/qml/progress/FilmStripProgressView.qml";
constexpr const char* kHoldToStopQml = "qrc:/Vantorel/qml/progress/HoldToStopButton.qml";

// A frame of a clip: a sky over a horizon, in a hue of its own, so neighbouring cells differ.
QImage clipFrame(int hue) {
  QImage image(160, 90, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    // Rows 0 to 49 darken from value 230 to 132 and the rows below are a flat 90. The remainder
    // keeps the shifted hue within the 0 to 359 that fromHsv accepts: 320 becomes 20.
    const QColor row = y < 50 ? QColor::fromHsv(hue, 120, 230 - y * 2) : QColor::fromHsv((hue + 60) % 360, 160, 90);
    for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, row);
  }
  return image;
}

QVariantList clipFrames(int count) {
  QVariantList list;
  // Steps of 47 degrees give five frames the hues 0, 47, 94, 141 and 188.
  for (int i = 0; i < count; ++i) list.append(QVariant::fromValue(clipFrame(i * 47 % 360)));
  return list;
}

class FilmStripViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen = std::make_unique<QmlScreen>(kFilmStripQml, nullptr, QmlScreen::ContextObjects{}, QSize(480, 170));
    // A fatal failure in SetUp skips the test body, so the tests can use root() without checking
    // it again.
    ASSERT_TRUE(screen->root());
    screen->window()->setColor(QColor(13, 13, 13));
  }
  QObject* root() { return screen->root(); }
  FilmStripModel* model() { return root()->property("model").value<FilmStripModel*>(); }
  // Fills in the view's inputs as a running job would, then lets 700 ms pass on the test clock
  // before anything is read. The view gets a pointer to the fixture's preview, not a copy.
  void show(double progress) {
    root()->setProperty("processingStage", "descriptionProcessing");
    root()->setProperty("currentFile", "/footage/day1/clip01.mov");
    root()->setProperty("stageLabel", "Describing");
    root()->setProperty("thumbnails", clipFrames(5));
    root()->setProperty("progress", progress);
    root()->setProperty("projectedPreview", QVariant::fromValue(&preview));
    time.advance(milliseconds(700));
  }

  // The clocks come first: the view's model reads them when it is made.
  testing::TestClock clock;
  ProgressClock time{clock};
  ProgressServicesScope services{time.services()};
  ImageBinding preview;
  // Declared last so that it is destroyed first, while the preview it points to and the clocks
  // behind its timers still exist.
  std::unique_ptr<QmlScreen> screen;
};

TEST_F(FilmStripViewTest, DrawsVeilsAndTheBracketFromTheModel) {
  show(50);
  ASSERT_TRUE(model());
  EXPECT_TRUE(model()->isOnScreen());
  // At 50 % the bracket sits on slot 4, the middle of the nine. Slots 5 to 8 are still to come and
  // veiled; slot 4 itself is not.
  for (int slot = 0; slot <= 8; ++slot) {
    const QString name = QString::number(slot);
    EXPECT_EQ(screen->require("veil_" + name)->isVisible(), slot > 4) << slot;
    EXPECT_EQ(screen->require("bracket_" + name)->isVisible(), slot == 4) << slot;
  }
  EXPECT_EQ(screen->require("infoLine")->property("text").toString().toStdString(),
            "clip01.mov \u00B7 Describing \u00B7 50.0%");
  EXPECT_TRUE(preview.hasImage());
  const double windowWidth = screen->require("filmWindow")->width();
  EXPECT_DOUBLE_EQ(windowWidth, 480 - 24);
  // The fill is measured against the whole 480 wide view: half is 240, where half of the 456 wide
  // film window would be 228.
  EXPECT_NEAR(screen->require("progressFill")->width(), 240, 0.5);
}

TEST_F(FilmStripViewTest, ScreenshotsAtZeroHalfAndFull) {
  // One view goes through all three values, so each pass also starts from the state the previous
  // one left.
  for (double progress : {0.0, 50.0, 100.0}) {
    show(progress);
    time.advance(milliseconds(400));
    const QImage shot = screen->screenshot(QString("film_strip_%1").arg(static_cast<int>(progress)));
    ASSERT_FALSE(shot.isNull());
    // Slot i is centred i pitches into the window: slot 2 shows a reached frame, slot 6 one
    // still to come, veiled.
    const QQuickItem* window = screen->require("filmWindow");
    const double pitch = model()->pitchFor(window->width());
    const auto lightnessAt = [&](int slot) {
      // mapToScene gives logical coordinates while the screenshot is in device pixels, hence the
      // factor: at a ratio of 2 the scene point (100, 16) is read at pixel (200, 32).
      const QPointF at = window->mapToScene(QPointF(slot * pitch, 16)) * shot.devicePixelRatio();
      return shot.pixelColor(at.toPoint()).lightness();
    };
    // The margin of 40 is on the 0 to 255 lightness scale, wide enough that a mere difference
    // between two frames' hues is not taken for a veil.
    EXPECT_GT(lightnessAt(2), lightnessAt(6) + 40) << progress;
  }
}

TEST_F(FilmStripViewTest, ReplacedThumbnailsFadeOutAndBackIn) {
  show(40);
  QQuickItem* body = screen->require("filmBody");
  root()->setProperty("thumbnails", clipFrames(3));
  // The old frames must be all but gone after 250 ms, and the new ones fully shown at 250 + 30 +
  // 350 = 630 ms, with the slide at its first frame.
  time.advance(milliseconds(250));
  EXPECT_LT(body->opacity(), 0.05);
  time.advance(milliseconds(30 + 350));
  EXPECT_DOUBLE_EQ(body->opacity(), 1);
  EXPECT_EQ(model()->slideIndex(), 0);
}

TEST_F(FilmStripViewTest, NoTimerOutlivesTheDestroyedOrHiddenItem) {
  show(40);
  ASSERT_TRUE(model()->hasSlideTimer());
  ASSERT_TRUE(preview.hasImage());
  auto* item = qobject_cast<QQuickItem*>(root());
  item->setVisible(false);
  // An absolute zero on the shared timer source: hiding must release every timer, not just the
  // slide's, and take the projected image back too.
  EXPECT_EQ(ProgressClock::liveTimers(), 0);
  EXPECT_FALSE(preview.hasImage());
  item->setVisible(true);
  EXPECT_GT(ProgressClock::liveTimers(), 0);
  EXPECT_TRUE(preview.hasImage());
  screen.reset();
  EXPECT_EQ(ProgressClock::liveTimers(), 0);
  EXPECT_FALSE(preview.hasImage());
  // Runs the clock on after the view is gone, so that a callback left behind would fire here.
  time.advance(milliseconds(1000));
}

// A QObject with real slots, because the view's tap and stop signals are declared in QML and can
// be connected by name only. Q_OBJECT in a .cpp needs the .moc include at the end.
class CallCounter : public QObject {
  Q_OBJECT
 public:
  int taps = 0;
  int stops = 0;
  void reset() { taps = stops = 0; }
 public slots:
  void tapped() { ++taps; }
  void stopped() { ++stops; }
};

class HoldToStopViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen = std::make_unique<QmlScreen>(kHoldToStopQml, nullptr, QmlScreen::ContextObjects{}, QSize(96, 96));
    ASSERT_TRUE(screen->root());
    screen->window()->setColor(QColor(13, 13, 13));
    QObject::connect(screen->root(), SIGNAL(tap()), &counter, SLOT(tapped()));
    QObject::connect(screen->root(), SIGNAL(stop()), &counter, SLOT(stopped()));
  }
  // The preference is shared by the whole process. TearDown also runs after a failed assertion, so
  // a test that turns it on cannot affect the next.
  void TearDown() override { MotionPreference::shared().setReduceMotion(false); }
  QPoint centre() const { return QPoint(48, 48); }
  void press() { QTest::mousePress(screen->window(), Qt::LeftButton, Qt::NoModifier, centre()); }
  void release(QPoint at = QPoint(48, 48)) {
    QTest::mouseRelease(screen->window(), Qt::LeftButton, Qt::NoModifier, at);
  }
  double ring() const { return screen->root()->property("ringProgress").toDouble(); }

  testing::TestClock clock;
  ProgressClock time{clock};
  ProgressServicesScope services{time.services()};
  CallCounter counter;
  // Last again, so the view goes before the counter its signals reach and before the clocks.
  std::unique_ptr<QmlScreen> screen;
};

TEST_F(HoldToStopViewTest, PressLengthsThroughTheMouse) {
  const std::tuple<int, int, int> rows[] = {{200, 1, 0}, {250, 0, 0}, {1000, 0, 0}};
  for (auto [heldMs, taps, stops] : rows) {
    counter.reset();
    press();
    time.advance(milliseconds(heldMs));
    release();
    // Longer than the 3000 ms of a hold, so a hold that outlived its release would show up as a
    // stop; it also gives the ring time to return to 0.
    time.advance(milliseconds(3500));
    EXPECT_EQ(counter.taps, taps) << heldMs;
    EXPECT_EQ(counter.stops, stops) << heldMs;
    EXPECT_NEAR(ring(), 0, 0.01) << heldMs;
  }
}

TEST_F(HoldToStopViewTest, AHoldStopsBeforeTheReleaseWhileTheRingFillsLinearly) {
  press();
  EXPECT_NEAR(screen->require("holdStack")->scale(), 1, 0.001);
  time.advance(milliseconds(1500));
  // Half of the 3000 ms gives half a ring, which pins the fill as linear; an eased fill could
  // differ here and still end at 1.
  EXPECT_NEAR(ring(), 0.5, 0.02);
  EXPECT_NEAR(screen->require("holdStack")->scale(), 0.95, 0.001);
  screen->screenshot("hold_to_stop_holding");
  // The pointer wanders off the control; the hold goes on.
  QTest::mouseMove(screen->window(), QPoint(90, 90));
  // 1500 + 1500 completes the 3000 ms, the second half with the pointer near the window's corner.
  time.advance(milliseconds(1500));
  EXPECT_EQ(counter.stops, 1);
  EXPECT_EQ(counter.taps, 0);
  // The ring must empty by itself, with the button still down.
  time.advance(milliseconds(300));
  EXPECT_NEAR(ring(), 0, 0.01);
  release(QPoint(90, 90));
  EXPECT_EQ(counter.stops, 1);
  EXPECT_EQ(counter.taps, 0);
}

TEST_F(HoldToStopViewTest, DisabledTakesNoPress) {
  screen->root()->setProperty("isEnabled", false);
  press();
  // A press long enough for a stop, then a quick click that would be a tap, so both outcomes are
  // ruled out.
  time.advance(milliseconds(3200));
  release();
  press();
  release();
  EXPECT_EQ(counter.taps, 0);
  EXPECT_EQ(counter.stops, 0);
  EXPECT_NEAR(ring(), 0, 0.001);
}

TEST_F(HoldToStopViewTest, ReduceMotionKeepsTheRingEmptyAndStillStops) {
  // Set after SetUp has built the view, so the existing controller must follow the change.
  MotionPreference::shared().setReduceMotion(true);
  const auto* control = screen->root()->property("controller").value<HoldToStopController*>();
  ASSERT_TRUE(control->reduceMotion());
  press();
  time.advance(milliseconds(1500));
  // The same moment at which the ring reads 0.5 with motion allowed.
  EXPECT_EQ(ring(), 0);
  EXPECT_FALSE(screen->require("progressRing")->isVisible());
  time.advance(milliseconds(1500));
  EXPECT_EQ(counter.stops, 1);
  release();
}

TEST_F(HoldToStopViewTest, AssistiveTechnologiesHearTheLabelAndHint) {
  QAccessibleInterface* control = QAccessible::queryAccessibleInterface(screen->root());
  ASSERT_TRUE(control);
  EXPECT_EQ(control->role(), QAccessible::Button);
  EXPECT_EQ(control->text(QAccessible::Name), "Pause");
  EXPECT_EQ(control->text(QAccessible::Description), "Hold for 3 seconds to stop processing");
  screen->root()->setProperty("isPaused", true);
  EXPECT_EQ(control->text(QAccessible::Name), "Resume");
  press();
  EXPECT_EQ(control->text(QAccessible::Name), "Hold to stop");
  // 400 ms is past the tap limit and short of the stop, so the label returns to Resume without
  // either signal being due.
  time.advance(milliseconds(400));
  release();
  EXPECT_EQ(control->text(QAccessible::Name), "Resume");
}

TEST_F(HoldToStopViewTest, ScreenshotsOfPausedAndRunning) {
  const auto* control = screen->root()->property("controller").value<HoldToStopController*>();
  ASSERT_TRUE(control);
  screen->screenshot("hold_to_stop_running");
  EXPECT_EQ(control->accessibleName(), "Pause");
  screen->root()->setProperty("isPaused", true);
  time.advance(milliseconds(200));
  EXPECT_EQ(control->accessibleName(), "Resume");
  const QImage shot = screen->screenshot("hold_to_stop_paused");
  // The face's centre is the dark bronze of the button, the corner the window behind it.
  EXPECT_LT(shot.pixelColor(2, 2).lightness(), 20);
}

}  // namespace
}  // namespace vantorel::app

#include "progress_views_test.moc"
