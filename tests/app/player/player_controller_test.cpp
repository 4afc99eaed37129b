/*
 * Runs the real player controller on short clips made by ffmpeg, under a clock that moves only
 * when a test advances it, so that pictures can be checked by their exact times. Pictures and
 * failures arrive later than the call that causes them, so the tests wait for a state before they
 * check it. One test watches video sinks directly; the others go through the view model and the
 * pane's state, setting the item before configurePlayer attaches the controller.
 */
#include "app/media/player_controller.h"

#include <gtest/gtest.h>

#include "wait_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVideoSink>

#include "app/player/video_player_model.h"
#include "media_fixtures.h"

namespace vantorel::app {
namespace {

using media::testing::TempDir;

using testing::waitFor;

// 2 s at 25 frames a second is 50 frames, 40 ms apart, which fixes the picture times the tests
// expect.
std::filesystem::path makeClip(const TempDir& dir) {
  const auto path = dir / "clip.mp4";
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
                          "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", path.string()});
  return path;
}

class PlayerControllerTest : public ::testing::Test {
 protected:
  PlayerControllerTest() {
    clock = std::make_shared<media::playback::ManualClock>();
    media::playback::PlaybackOptions options;
    options.clock = clock;
    controller = std::make_shared<PlayerController>(options);
  }
  TempDir dir;
  std::shared_ptr<media::playback::ManualClock> clock;
  std::shared_ptr<PlayerController> controller;
};

TEST_F(PlayerControllerTest, TwoSurfacesShowOneFrameInOrderAtItsTime) {
  QVideoSink inlineSink, fullSink;
  std::vector<qint64> inlineTimes;
  // Connected before the item is set, so the log also has the very first picture. Start times are
  // in microseconds.
  QObject::connect(&inlineSink, &QVideoSink::videoFrameChanged,
                   [&](const QVideoFrame& f) { inlineTimes.push_back(f.startTime()); });
  controller->registerSurface(&inlineSink);
  controller->replaceCurrentItem(media::playback::MediaItem::file(makeClip(dir)));
  ASSERT_TRUE(waitFor([&] { return inlineSink.videoFrame().isValid(); }));
  // A surface that comes later shows the picture on screen at once.
  controller->registerSurface(&fullSink);
  EXPECT_EQ(controller->surfaceCount(), 2);
  // Checked without a wait or an advance of the clock: the picture has to be handed over during
  // registerSurface itself.
  EXPECT_EQ(fullSink.videoFrame().startTime(), 0);
  EXPECT_EQ(fullSink.videoFrame().size(), QSize(320, 240));
  EXPECT_EQ(fullSink.videoFrame().pixelFormat(), QVideoFrameFormat::Format_NV12);

  controller->play();
  clock->advance(0.2);
  // 0.2 s after the start the sixth picture is due, at 200000.
  ASSERT_TRUE(waitFor([&] { return inlineSink.videoFrame().startTime() == 200000; }));
  // Delivers what is still queued for the second sink, so that both are compared on the same
  // picture.
  QCoreApplication::processEvents();
  EXPECT_EQ(fullSink.videoFrame().startTime(), inlineSink.videoFrame().startTime());
  // The clock jumped by 0.2 s in one step, yet each 40 ms picture up to there is shown once and in
  // order.
  EXPECT_EQ(inlineTimes, (std::vector<qint64>{0, 40000, 80000, 120000, 160000, 200000}));

  controller->unregisterSurface(&fullSink);
  EXPECT_EQ(controller->surfaceCount(), 1);
}

TEST_F(PlayerControllerTest, ASurfaceThatGoesDetachesTheObserverAndPauses) {
  PlayerPaneState pane;
  // Set before configurePlayer, which takes up this wish and starts the controller.
  pane.setPlaying(true);
  VideoPlayerModel model(&pane, false);
  controller->replaceCurrentItem(media::playback::MediaItem::file(makeClip(dir)));
  pane.setPlayer(model.configurePlayer(controller));
  EXPECT_TRUE(controller->isPlaying());
  clock->advance(0.6);
  // The pane's time comes from periodic reports and may trail the 0.6 s on the clock, so a lower
  // bound is enough.
  ASSERT_TRUE(waitFor([&] { return pane.currentTime() > 0.4; }));
  model.surfaceDisappeared();
  // The observer has to go as well as the playback: left behind, it would keep reporting to a view
  // that is gone.
  EXPECT_FALSE(model.hasTimeObserver());
  EXPECT_FALSE(controller->isPlaying());
}

TEST_F(PlayerControllerTest, AMissingLocalFileShowsTheErrorPanelPaused) {
  PlayerPaneState pane;
  pane.setPlaying(true);
  VideoPlayerModel model(&pane, false);
  controller->replaceCurrentItem(media::playback::MediaItem::file(dir / "gone.mp4"));
  pane.setPlayer(model.configurePlayer(controller));
  // The missing file is noticed after the item has been set, so the error panel has to be waited
  // for. Both the pane and the controller must then be paused, though the pane had asked to play.
  ASSERT_TRUE(waitFor([&] { return model.surface() == "error"; }));
  EXPECT_FALSE(pane.isPlaying());
  EXPECT_FALSE(controller->isPlaying());
}

}  // namespace
}  // namespace vantorel::app
