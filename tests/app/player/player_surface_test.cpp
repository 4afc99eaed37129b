/*
 * Loads the player surface's QML twice into one window and checks that both copies show the same
 * frames of one controller. The fixture encodes a short test clip, gives it to the controller,
 * attaches that to the pane through the model, and hands controller and model to each surface as
 * properties. Time moves only when a test advances the manual clock, after which the test waits
 * for the matching frame in a surface's video sink. One test then deletes a surface, the other
 * saves a picture of the window and compares pixels.
 */
#include <gtest/gtest.h>

#include "wait_for.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVideoSink>

#include "app/media/player_controller.h"
#include "app/player/video_player_model.h"
#include "media_fixtures.h"

namespace vantorel::app {
namespace {

using media::testing::TempDir;

using testing::waitFor;

// Two player surfaces side by side (the inline and the full-screen one) over
// one controller.
class PlayerSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto clip = dir / "clip.mp4";
    media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "2", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
    clock = std::make_shared<media::playback::ManualClock>();
    media::playback::PlaybackOptions options;
    options.clock = clock;
    controller = std::make_shared<PlayerController>(options);
    model = std::make_unique<VideoPlayerModel>(&pane, false);
    controller->replaceCurrentItem(media::playback::MediaItem::file(clip));
    pane.setPlaying(true);
    pane.setPlayer(model->configurePlayer(controller));

    window = std::make_unique<QQuickWindow>();
    window->resize(900, 300);
    QQmlComponent component(
        &engine, QUrl::fromLocalFile(QString::fromUtf8(VANTOREL_SOURCE_DIR) + "/src/app/qml/player/PlayerSurface.qml"));
    for (int i = 0; i < 2; ++i) {
      // Creation is split in two so that the controller, model and size are set before
      // completeCreate() runs the component's completion handlers.
      QObject* object = component.beginCreate(engine.rootContext());
      ASSERT_TRUE(object) << component.errorString().toStdString();
      object->setProperty("controller", QVariant::fromValue(static_cast<QObject*>(controller.get())));
      object->setProperty("model", QVariant::fromValue(static_cast<QObject*>(model.get())));
      auto* item = qobject_cast<QQuickItem*>(object);
      item->setParentItem(window->contentItem());
      // One surface has the clip's 16:9 shape, the other is 4:3 and must letterbox. With a gap of
      // 10 they end at 490 + 400 = 890, inside the 900 wide window.
      item->setSize(i == 0 ? QSizeF(480, 270) : QSizeF(400, 300));
      item->setX(i == 0 ? 0 : 490);
      component.completeCreate();
      surfaces.push_back(item);
    }
    window->show();
  }

  QVideoSink* sinkOf(QQuickItem* surface) {
    return surface->findChild<QObject*>("playerVideoOutput")->property("videoSink").value<QVideoSink*>();
  }

  TempDir dir;
  std::shared_ptr<media::playback::ManualClock> clock;
  std::shared_ptr<PlayerController> controller;
  PlayerPaneState pane;
  std::unique_ptr<VideoPlayerModel> model;
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  std::vector<QQuickItem*> surfaces;
};

TEST_F(PlayerSurfaceTest, TwoSurfacesShowOneFrameAndTheEndOfOneDetachesAndPauses) {
  ASSERT_EQ(controller->surfaceCount(), 2);
  clock->advance(0.4);
  // Frame times are in microseconds. At 25 frames a second each lasts 40,000, so 0.4 s falls
  // exactly on the start of frame 10.
  ASSERT_TRUE(waitFor([&] { return sinkOf(surfaces[0])->videoFrame().startTime() == 400000; }));
  EXPECT_EQ(sinkOf(surfaces[1])->videoFrame().startTime(), 400000);
  EXPECT_EQ(sinkOf(surfaces[1])->videoFrame().size(), QSize(640, 360));

  EXPECT_TRUE(model->hasTimeObserver());
  // Deleting one surface is enough to detach the observer and pause, though the other is still
  // registered. The pointer is dropped right after, so the list keeps none to a deleted item.
  delete surfaces[1];
  surfaces.pop_back();
  EXPECT_EQ(controller->surfaceCount(), 1);
  EXPECT_FALSE(model->hasTimeObserver());
  EXPECT_FALSE(controller->isPlaying());
}

TEST_F(PlayerSurfaceTest, Screenshot) {
  clock->advance(1.0);
  ASSERT_TRUE(waitFor([&] { return sinkOf(surfaces[1])->videoFrame().startTime() == 1000000; }));
  // Let the scene graph upload the picture.
  for (int i = 0; i < 10; ++i) {
    window->update();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  const QImage image = window->grabWindow();
  const QString folder = QString::fromUtf8(VANTOREL_BINARY_DIR) + "/screenshots/" + QGuiApplication::platformName();
  QDir().mkpath(folder);
  ASSERT_TRUE(image.save(folder + "/player_surfaces.png"));
  // The offscreen platform's software scene graph draws no video; a window
  // system's does.
  if (QGuiApplication::platformName() == "offscreen") return;
  // The 4:3 surface letterboxes the 16:9 picture on black; both show the same
  // picture.
  EXPECT_EQ(qGray(image.pixel(690, 10)), 0);
  // In 400x300 the picture is 400x225, leaving bars of 37.5 above and below. At the middle column,
  // 490 + 200 = 690, y = 10 is in the bar and y = 150 in the picture.
  EXPECT_NE(qGray(image.pixel(690, 150)), 0);
  // Both points are 40 from their surface's left edge at half height: 135 of 270, and 150 of 300.
  EXPECT_EQ(image.pixel(40, 135), image.pixel(530, 150));  // the red bar in both
}

}  // namespace
}  // namespace vantorel::app
