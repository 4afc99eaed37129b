/*
 * Drives the player model with a fake player, a fake stream session and a hide timer fired by
 * hand, so state changes need no media, network or waiting. A test writes its wishes into the
 * pane, attaches a player, feeds it a time, a failure or the end, then reads back the pane, the
 * model's surface and the player's recorded calls. The fixture's pane is shared by the models a
 * test makes, so its state carries over from one to the next. Only the preview frame test uses a
 * real thread pool and the event loop.
 */
#include "app/player/video_player_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cmath>
#include <limits>

#include "fake_media_player.h"

namespace vantorel::app {
namespace {

using testing::FakeMediaPlayer;

// Holds at most one callback: a new start replaces the pending one, while delays keeps the length
// of every start.
class ManualHideTimer final : public HideTimer {
 public:
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    delays.push_back(delay);
    fire_ = std::move(fire);
  }
  void cancel() override { fire_ = nullptr; }
  bool isPending() const override { return fire_ != nullptr; }
  void fire() {
    // The callback is taken out before it runs, so it may start the timer again without its new
    // callback being lost. With nothing pending, fire() does nothing.
    if (auto f = std::exchange(fire_, nullptr)) f();
  }
  std::vector<std::chrono::milliseconds> delays;

 private:
  std::function<void()> fire_;
};

class FakeStreamSession final : public StreamSession {
 public:
  void resetSession() override { ++resets; }
  MediaItemPtr makeItem() override {
    // Each item is kept, so a test can check that the very item made here replaced the failed one.
    made.push_back(
        media::playback::MediaItem::stream("http://127.0.0.1:1/token/clip/master.m3u8", "http://127.0.0.1:1"));
    return made.back();
  }
  std::string clipID() const override { return "clip-1"; }
  int resets = 0;
  std::vector<MediaItemPtr> made;
};

class VideoPlayerModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<VideoPlayerModel> makeModel(bool fullscreen = false) {
    VideoPlayerServices services;
    services.printLine = [this](const std::string& line) { lines.push_back(line); };
    auto timer = std::make_unique<ManualHideTimer>();
    // The raw pointer is taken before ownership moves to the model. It is good only while that
    // model lives, and a second makeModel points it at the newer timer.
    hideTimer = timer.get();
    services.hideTimer = std::move(timer);
    return std::make_unique<VideoPlayerModel>(&pane, fullscreen, std::move(services));
  }
  std::shared_ptr<FakeMediaPlayer> installPlayer(VideoPlayerModel& model) {
    auto player = std::make_shared<FakeMediaPlayer>();
    // configurePlayer copies mute, time and the play wish from the pane, so a test sets those
    // before calling this.
    pane.setPlayer(model.configurePlayer(player));
    return player;
  }

  PlayerPaneState pane;
  std::vector<std::string> lines;
  ManualHideTimer* hideTimer = nullptr;
};

TEST_F(VideoPlayerModelTest, ConfigureCopiesMuteSeeksOnlyPastZeroAndPlaysOnlyWhenWanted) {
  const struct {
    bool muted;
    double time;
    bool playing;
  } cases[] = {{false, 0, false}, {true, 0, true}, {false, 12.25, true}, {true, 3, false}, {false, -1, false}};
  for (const auto& c : cases) {
    pane.setMuted(c.muted);
    pane.setCurrentTime(c.time);
    pane.setPlaying(c.playing);
    auto model = makeModel();
    auto player = std::make_shared<FakeMediaPlayer>();
    EXPECT_EQ(model->configurePlayer(player), player);
    EXPECT_EQ(player->isMuted(), c.muted);
    // A time of 0 or -1 causes no seek at all. For 12.25 s there is one exact seek, with zero
    // tolerance on both sides; at 600 units a second that is 7350, a whole number.
    if (c.time > 0) {
      ASSERT_EQ(player->seeks.size(), 1u);
      EXPECT_DOUBLE_EQ(player->seeks[0].seconds, c.time);
      EXPECT_EQ(player->seeks[0].timescale, 600);
      EXPECT_EQ(player->seeks[0].before, 0);
      EXPECT_EQ(player->seeks[0].after, 0);
    } else {
      EXPECT_TRUE(player->seeks.empty()) << c.time;
    }
    EXPECT_EQ(player->isPlaying(), c.playing);
    EXPECT_EQ(player->intervals, std::vector<double>{0.5});
    EXPECT_TRUE(model->hasTimeObserver());
  }
}

TEST_F(VideoPlayerModelTest, TheTimeObserverWritesFiniteTimesOnly) {
  auto model = makeModel();
  auto player = installPlayer(*model);
  player->reportTime(4.5);
  EXPECT_EQ(pane.currentTime(), 4.5);
  player->reportTime(media::MediaTime{});  // invalid: NaN seconds
  player->reportTime(media::MediaTime::positiveInfinity());
  EXPECT_EQ(pane.currentTime(), 4.5);

  // Leaving removes the observer and pauses, so the report of 9 s that follows cannot move the
  // pane from 4.5.
  model->surfaceDisappeared();
  EXPECT_FALSE(model->hasTimeObserver());
  EXPECT_EQ(player->timeObserverCount(), 0u);
  EXPECT_EQ(player->calls.back(), "pause");
  player->reportTime(9);
  EXPECT_EQ(pane.currentTime(), 4.5);
}

TEST_F(VideoPlayerModelTest, AStreamFailureIsReMintedOnceAndResumesWhereItWas) {
  auto model = makeModel();
  auto session = std::make_shared<FakeStreamSession>();
  model->setStreamServed(session);
  pane.setPlaying(true);
  auto player = installPlayer(*model);
  // Kept so that a late failure of the replaced item can be sent further down.
  const MediaItemPtr first = player->currentItem();
  player->reportTime(95.3);

  // One failure runs the whole recovery before fail() returns: the session is reset, a new item
  // made and put in, then the player seeks and plays.
  player->fail();
  EXPECT_EQ(session->resets, 1);
  ASSERT_EQ(player->replacements.size(), 1u);
  EXPECT_EQ(player->replacements[0], session->made.at(0));
  EXPECT_NE(player->currentItem(), first);
  ASSERT_EQ(player->seeks.size(), 1u);
  // The resume point may lie up to 0.5 s before the failure, as much as one interval of the time
  // observer, but never after it.
  EXPECT_GE(player->seeks[0].seconds, 94.8);
  EXPECT_LE(player->seeks[0].seconds, 95.3);
  EXPECT_EQ(player->seeks[0].before, 0);
  EXPECT_EQ(player->seeks[0].after, 0);
  EXPECT_EQ(player->calls.back(), "play");
  EXPECT_EQ(lines, std::vector<std::string>{"[HLSPlayback] re-minted session after "
                                            "mid-playback failure (pos=95.3)"});
  EXPECT_TRUE(model->didRetryStream());
  EXPECT_EQ(model->surface(), "video");

  // A second failure, of the old item or the new, re-mints nothing.
  const auto calls = player->calls.size();
  // The old item is no longer the current one, so its failure must not cause a single further call
  // on the player.
  player->fail(first);
  EXPECT_EQ(player->calls.size(), calls);
  // The one retry is used up, so a failure of the current item now ends playback.
  player->fail();
  EXPECT_EQ(session->resets, 1);
  EXPECT_EQ(player->replacements.size(), 1u);
  EXPECT_EQ(lines.size(), 1u);
  // ...but the replacement's failure is not left under a pause face.
  EXPECT_EQ(model->surface(), "error");
  EXPECT_FALSE(pane.isPlaying());
}

TEST_F(VideoPlayerModelTest, AnUnrecoveredFailureShowsThePanelAndClearsThePlayWish) {
  auto model = makeModel();  // a local file: nothing re-mints it
  pane.setPlaying(true);
  auto player = installPlayer(*model);
  ASSERT_TRUE(player->isPlaying());
  player->fail();
  EXPECT_EQ(model->surface(), "error");
  EXPECT_TRUE(model->playbackFailed());
  EXPECT_FALSE(pane.isPlaying());
  EXPECT_FALSE(player->isPlaying());
  EXPECT_TRUE(player->replacements.empty());
  EXPECT_TRUE(lines.empty());
}

// The stream provider found no handle: what plays is no stream, and its failure
// is not re-minted.
TEST_F(VideoPlayerModelTest, NoHandleServesNoStream) {
  EXPECT_EQ(streamSessionOf(nullptr), nullptr);
  auto model = makeModel();
  // A null session leaves the model in the same state as a local file.
  model->setStreamServed(streamSessionOf(nullptr));
  EXPECT_FALSE(model->servingFromStream());
  pane.setPlaying(true);
  auto player = installPlayer(*model);
  player->fail();
  EXPECT_TRUE(player->replacements.empty());
  EXPECT_FALSE(model->didRetryStream());
  EXPECT_EQ(model->surface(), "error");
  EXPECT_TRUE(lines.empty());
}

TEST_F(VideoPlayerModelTest, TheEndClearsThePlayWishAndPlayStartsOver) {
  auto model = makeModel();
  pane.setPlaying(true);
  auto player = installPlayer(*model);
  player->reportTime(30);
  player->end();
  EXPECT_FALSE(pane.isPlaying());
  // The last reported time is 30, yet play seeks to 0. Only the end does this: an ordinary toggle
  // seeks to the pane's own time, as the next test shows with 7.5.
  model->togglePlayPause();
  ASSERT_FALSE(player->seeks.empty());
  EXPECT_EQ(player->seeks.back().seconds, 0);
  EXPECT_TRUE(pane.isPlaying());
  EXPECT_EQ(model->surface(), "video");
}

TEST_F(VideoPlayerModelTest, ToggleWithoutAPlayerOnlySetsUpAndWithOneSeeksThenPlays) {
  auto model = makeModel();
  int setups = 0;
  model->setSetupPlayer([&] { ++setups; });  // the source resolves later
  // Without a player the toggle asks for the set-up and leaves the pane alone: no play wish and no
  // controls.
  model->togglePlayPause();
  EXPECT_EQ(setups, 1);
  EXPECT_FALSE(pane.isPlaying());
  EXPECT_FALSE(pane.showControls());

  pane.setCurrentTime(7.5);
  auto player = installPlayer(*model);
  // Installing the player already sought to 7.5, so the records are emptied to leave only what the
  // toggle does.
  player->seeks.clear();
  player->calls.clear();
  model->togglePlayPause();
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(player->calls, (std::vector<std::string>{"seek", "play"}));
  EXPECT_DOUBLE_EQ(player->seeks.at(0).seconds, 7.5);
  EXPECT_EQ(player->seeks.at(0).before, 0);
  EXPECT_TRUE(pane.isPlaying());
  EXPECT_TRUE(pane.showControls());
  model->togglePlayPause();
  EXPECT_EQ(player->calls.back(), "pause");
  EXPECT_FALSE(pane.isPlaying());
}

TEST_F(VideoPlayerModelTest, RevealHidesAfterTwoSecondsInFullScreenOnly) {
  auto inlineModel = makeModel(false);
  inlineModel->revealControls();
  EXPECT_TRUE(pane.showControls());
  EXPECT_FALSE(hideTimer->isPending());

  // From here on hideTimer is the full-screen model's timer. The controls are still showing from
  // the inline model, as both use one pane.
  auto full = makeModel(true);
  full->revealControls();
  full->revealControls();  // the later call's hide replaces the earlier
  EXPECT_TRUE(pane.showControls());
  ASSERT_TRUE(hideTimer->isPending());
  EXPECT_EQ(hideTimer->delays,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}));
  // Two starts left one callback pending, so a single fire is enough to hide the controls.
  hideTimer->fire();
  EXPECT_FALSE(pane.showControls());
}

TEST(VideoPlayerModelStatics, FormatPlaybackTime) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "00:00"},     {59.5, "01:00"},   {3599.4, "59:59"},       {3600, "01:00:00"}, {45296, "12:34:56"},
               {-3, "00:00"},    {-0.4, "00:00"},   {std::nan(""), "00:00"}, {inf, "00:00"},     {-inf, "00:00"},
               {1e300, "00:00"}, {9.3e18, "00:00"}, {360000, "100:00:00"},   {0.5, "00:01"}};
  // Negative, NaN and infinite times give 00:00. So does 9.3e18, which is finite but just past the
  // largest 64-bit integer, about 9.22e18.
  for (const auto& c : cases) EXPECT_EQ(VideoPlayerModel::formatPlaybackTime(c.seconds), c.text) << c.seconds;
}

TEST(VideoPlayerModelStatics, ShortestDecimalOfTheReMintLine) {
  // The text has just the digits needed to read back the same double, with at least one after the
  // point: 95 gives "95.0", and 94.80000000000001 cannot be cut to 94.8, which is another double.
  const struct {
    double value;
    const char* text;
  } cases[] = {{95.3, "95.3"}, {95, "95.0"}, {0, "0.0"}, {94.80000000000001, "94.80000000000001"}};
  for (const auto& c : cases) EXPECT_EQ(VideoPlayerModel::shortestDecimal(c.value), c.text);
}

TEST_F(VideoPlayerModelTest, TheInlineBoxIsAtLeastSixteenByNineAndAtMost740High) {
  // A portrait poster of 1080 by 1920 has a ratio of 0.5625 and is raised to 16:9, a wide one
  // keeps its 2.39, and without a poster 16:9 applies.
  const struct {
    QSize poster;
    double aspect;
  } cases[] = {{QSize(1080, 1920), 16.0 / 9.0}, {QSize(2390, 1000), 2.39}, {QSize(), 16.0 / 9.0}};
  for (const auto& c : cases) {
    auto model = makeModel();
    if (c.poster.isValid()) model->setPreviewImage(QImage(c.poster, QImage::Format_RGB32));
    EXPECT_NEAR(model->inlineAspectRatio(), c.aspect, 1e-9);
    // At 800 wide the box is 450 high for 16:9 and about 335 for 2.39. Both are under 740, so the
    // width decides.
    const QSizeF narrow = model->inlineBoxSize(QSizeF(800, 2000));
    EXPECT_NEAR(narrow.width() / narrow.height(), c.aspect, 1e-9);
    EXPECT_NEAR(narrow.width(), 800, 1e-9);
    // At 4000 wide the heights would be 2250 and about 1674, so the cap of 740 decides instead.
    const QSizeF wide = model->inlineBoxSize(QSizeF(4000, 3000));
    EXPECT_NEAR(wide.height(), 740, 1e-9);
  }
}

TEST_F(VideoPlayerModelTest, TheSurfaceFollowsTheFirstMatch) {
  // Each step adds a state and leaves the earlier ones set, so the order of precedence shows: a
  // player that has not failed beats loading, then come the load error, the poster and black.
  auto model = makeModel();
  EXPECT_EQ(model->surface(), "black");
  model->setPreviewImage(QImage(QSize(16, 9), QImage::Format_RGB32));
  EXPECT_EQ(model->surface(), "poster");
  model->setLoadError("Not available on this computer");
  EXPECT_EQ(model->surface(), "error");
  model->setResolving(true);
  EXPECT_EQ(model->surface(), "loading");
  installPlayer(*model);
  EXPECT_EQ(model->surface(), "video");
}

TEST_F(VideoPlayerModelTest, PreviewFramesAreReadOffTheGuiThreadAndPublishedOnIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.png");
  ASSERT_TRUE(QImage(QSize(64, 36), QImage::Format_RGB32).save(path));
  // Declared before the model, so it is destroyed after the model that holds a pointer to it.
  QThreadPool pool;
  VideoPlayerServices services;
  services.previewPool = &pool;
  VideoPlayerModel model(&pane, false, std::move(services));
  model.loadPreviewFrame(path);
  // The picture is published through this thread's event loop, so the loop below has to process
  // events; the 5 s limit keeps a lost result from hanging the test.
  QElapsedTimer clock;
  clock.start();
  while (model.previewFrameImage().isNull() && clock.elapsed() < 5000) QCoreApplication::processEvents();
  EXPECT_EQ(model.previewFrameImage().size(), QSize(64, 36));

  // A file that is no picture gives no picture.
  model.loadPreviewFrame(dir.filePath("none.png"));
  // Once the pool is done the read is over, and one round of events delivers its result. The 64 by
  // 36 picture from before must be gone, not left standing.
  pool.waitForDone();
  QCoreApplication::processEvents();
  EXPECT_TRUE(model.previewFrameImage().isNull());
}

}  // namespace
}  // namespace vantorel::app
