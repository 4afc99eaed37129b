// The player controls' arithmetic and the scrub, hover and mute actions against a scripted player.
#include "app/player/player_controls_model.h"

#include <gtest/gtest.h>

#include "wait_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThreadPool>

#include <cmath>
#include <limits>

#include "app/player/player_controls_math.h"
#include "fake_media_player.h"
#include "media_fixtures.h"

namespace vantorel::app {
namespace {

namespace math = player_controls;
using testing::FakeMediaPlayer;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using testing::waitFor;

// Fractions are held within 0 to 1: 900 on 200 is 4.5 and becomes 1, and -10 becomes 0. A NaN, or
// a width of 0 or less, gives no value, which is distinct from a fraction of 0: the caller then
// has nothing to seek to.
TEST(PlayerControlsMath, DragFractionsAndSeekTargetsNeverComeOutNotANumber) {
  const struct {
    double x, width;
    std::optional<double> fraction;
  } drags[] = {{50, 200, 0.25}, {-10, 200, 0.0}, {900, 200, 1.0}, {50, 0, std::nullopt},
               {50, -5, std::nullopt}, {kNaN, 200, std::nullopt}, {50, kNaN, std::nullopt}, {kInf, 200, 1.0}};
  for (const auto& d : drags) EXPECT_EQ(math::dragFraction(d.x, d.width), d.fraction) << d.x << " on " << d.width;
  // Hovering has no empty result: a bar without width counts as its left end.
  EXPECT_EQ(math::hoverFraction(50, 0), 0.0);

  // The fraction is limited before it is multiplied, so 1.5 of 30 s gives 30. An infinite total
  // gives no target, whereas an infinite drag position above counts as the right end.
  const struct {
    double fraction, total;
    std::optional<double> target;
  } seeks[] = {{0.5, 30, 15.0}, {1.5, 30, 30.0}, {-1, 30, 0.0}, {0.5, 0, std::nullopt},
               {0.5, -3, std::nullopt}, {0.5, kNaN, std::nullopt}, {0.5, kInf, std::nullopt}, {kNaN, 30, std::nullopt}};
  for (const auto& s : seeks)
    EXPECT_EQ(math::seekTarget(s.fraction, s.total), s.target) << s.fraction << " of " << s.total;
}

// A marker lies at start / total × width − 1: 10 / 30 × 300 − 1 = 99 and 20 / 30 × 300 − 1 = 199.
TEST(PlayerControlsMath, MarkersSkipTheFirstSceneAndStayOnTheBar) {
  // Three scenes on a 30 s clip, a 300-point bar: gaps at 10 s and 20 s.
  EXPECT_EQ(math::markerXs({0, 10, 20}, 30, 300), (std::vector<double>{99, 199}));
  EXPECT_TRUE(math::markerXs({0}, 30, 300).empty()) << "a single scene has no marker";
  EXPECT_TRUE(math::markerXs({0, 10}, 0, 300).empty()) << "no length, no markers";
  EXPECT_TRUE(math::markerXs({0, 10}, kNaN, 300).empty());
  EXPECT_TRUE(math::markerXs({0, 10}, 30, 0).empty());
  // Past the total: at the right end (f × w − 1 with f = 1); before 0 at the left.
  EXPECT_EQ(math::markerXs({0, 45, -3}, 30, 300), (std::vector<double>{299, -1}));
}

// The index is the whole part of fraction × count, held to the last image: 1.0 × 10 would be 10
// and becomes 9. No images gives -1, so -1 means nothing to show, while a NaN falls back to image
// 0.
TEST(PlayerControlsMath, PreviewIndexAndCentre) {
  const struct {
    double fraction;
    int count, index;
  } rows[] = {{0, 10, 0}, {0.999, 10, 9}, {1.0, 10, 9}, {0.5, 10, 5}, {0.5, 0, -1}, {kNaN, 10, 0}, {-0.2, 10, 0}};
  for (const auto& r : rows) EXPECT_EQ(math::previewIndex(r.fraction, r.count), r.index) << r.fraction;

  // On a 400-point bar the centre keeps 74 points from either end; on a 100-point bar it sits
  // 74 from the left.
  const struct {
    double fraction, width, centre;
  } centres[] = {{0, 400, 74}, {0.5, 400, 200}, {1, 400, 326}, {0.1, 400, 74}, {0.95, 400, 326},
                 {0, 100, 74}, {0.5, 100, 74}, {1, 100, 74}, {0.5, 0, 74}};
  // At 0.1 of 400 the pointer is at 40, so the centre is pushed to 74; at 0.95 it is at 380 and is
  // held at 400 − 74 = 326. On 100 points the right limit would be 26, left of the left one, and
  // the left limit wins.
  for (const auto& c : centres)
    EXPECT_DOUBLE_EQ(math::previewCentre(c.fraction, c.width), c.centre) << c.fraction << " on " << c.width;
}

// Time 0 gives no card though the first scene starts there, while at 10 the second scene counts as
// started at its exact start.
TEST(PlayerControlsMath, TheSceneCardIsTheLastStartedSceneAndNoneAtZero) {
  const std::vector<double> starts = {0, 10, 20};
  const struct {
    double time;
    int index;
  } rows[] = {{0, -1}, {0.01, 0}, {9.99, 0}, {10, 1}, {25, 2}, {500, 2}, {-1, -1}, {kNaN, -1}};
  for (const auto& r : rows) EXPECT_EQ(math::sceneCardIndex(starts, r.time), r.index) << r.time;
  // Kept past its end: scenes 0-5 and 12-20 with a gap; at 8 s the first still shows.
  EXPECT_EQ(math::sceneCardIndex({0, 12}, 8), 0);
  // List order, not time order: the last in the list that has started.
  EXPECT_EQ(math::sceneCardIndex({0, 20, 10}, 25), 2);
}

// Seconds are cut, not rounded, so 59.9 stays at 00:59. The hours appear from 3600 on. A time that
// is not finite gives the shorter "0:00", and a negative one counts as 0.
TEST(PlayerControlsMath, ClockTexts) {
  const struct {
    double seconds;
    const char* text;
  } rows[] = {{0, "00:00"}, {65, "01:05"}, {59.9, "00:59"}, {3599, "59:59"}, {3600, "01:00:00"}, {3725, "01:02:05"},
              {kNaN, "0:00"}, {kInf, "0:00"}, {-4, "00:00"}};
  for (const auto& r : rows) EXPECT_EQ(PlayerControlsModel::clockText(r.seconds), QString(r.text)) << r.seconds;
}

class PlayerControlsModelTest : public ::testing::Test {
 protected:
  // Preview decoding gets a pool of its own, so a test can wait until precisely that work is done.
  // With a total of 30 s, a 300-point bar makes ten points one second.
  PlayerControlsModelTest() {
    VideoPlayerServices services;
    services.previewPool = &pool;
    model = std::make_unique<VideoPlayerModel>(&pane, false, std::move(services));
    controls = std::make_unique<PlayerControlsModel>(model.get());
    controls->setTotalDuration(30);
    controls->setScenes({{0, 10, "Harbour", "Boats come in."}, {10, 20, "", ""}, {20, 30, "Market", ""}});
  }
  // configurePlayer may itself call the player, so the log is cleared afterwards and holds only
  // what the test sets off.
  std::shared_ptr<FakeMediaPlayer> withPlayer() {
    player = std::make_shared<FakeMediaPlayer>();
    pane.setPlayer(model->configurePlayer(player));
    player->calls.clear();
    return player;
  }

  // The order matters on the way out: the controls go before the model they point to, and the
  // model before the pane and the pool it uses.
  QThreadPool pool;
  PlayerPaneState pane;
  std::unique_ptr<VideoPlayerModel> model;
  std::unique_ptr<PlayerControlsModel> controls;
  std::shared_ptr<FakeMediaPlayer> player;
};

TEST_F(PlayerControlsModelTest, DraggingAPlayingClipPausesAtTheFirstChangeSeeksExactlyAndResumesAtTheEnd) {
  withPlayer();
  pane.setPlaying(true);
  player->play();
  // Drops the play() above from the log, so the expected list begins with the drag.
  player->calls.clear();
  controls->scrubChanged(30, 300);
  controls->scrubChanged(150, 300);
  controls->scrubChanged(450, 300);  // beyond the bar: the end
  EXPECT_TRUE(controls->isScrubbing());
  EXPECT_FALSE(pane.isPlaying());
  // The release seeks once more, to its own position: 75 of 300 points is a quarter of 30 s, 7.5
  // s.
  controls->scrubEnded(75, 300);
  EXPECT_TRUE(pane.isPlaying());
  EXPECT_FALSE(controls->isScrubbing());
  // One pause for three changes: only the first finds the clip playing. The play comes after the
  // last seek, so playback resumes from the final position.
  EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "seek", "seek", "seek", "seek", "play"}));
  ASSERT_EQ(player->seeks.size(), 4u);
  const double targets[] = {3, 15, 30, 7.5};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(player->seeks[i].seconds, targets[i]);
    // The timescale of 600 and the zero tolerances mark the seeks as exact ones, also while the
    // drag is still going on.
    EXPECT_EQ(player->seeks[i].timescale, 600);
    EXPECT_EQ(player->seeks[i].before, 0);
    EXPECT_EQ(player->seeks[i].after, 0);
  }
  EXPECT_DOUBLE_EQ(pane.currentTime(), 7.5);
}

TEST_F(PlayerControlsModelTest, AClickSeeksADraggedPausedClipStaysAndNoLengthNoSeek) {
  withPlayer();
  // A click is a drag of no length.
  controls->scrubChanged(200, 300);
  // 200 of 300 points is 20 s. Change and release each seek there, which gives two equal seeks
  // and, as the clip was paused, no pause or play.
  controls->scrubEnded(200, 300);
  EXPECT_EQ(player->calls, (std::vector<std::string>{"seek", "seek"}));
  EXPECT_DOUBLE_EQ(pane.currentTime(), 20);
  EXPECT_FALSE(pane.isPlaying()) << "a paused clip stays paused";

  // No length, or a bar of no width: nothing but the pause and the resume.
  for (const double total : {0.0, kNaN}) {
    // The change fails for want of a length and the release for want of a width as well. The pane
    // has to stay at the 20 s left by the click, and a NaN must not reach it.
    controls->setTotalDuration(total);
    pane.setPlaying(true);
    player->calls.clear();
    controls->scrubChanged(100, 300);
    controls->scrubEnded(100, 0);
    EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "play"})) << total;
    EXPECT_DOUBLE_EQ(pane.currentTime(), 20);
    EXPECT_FALSE(std::isnan(pane.currentTime()));
  }
}

// The pane's time is set whether or not a player is attached, so the bar follows the drag to 15 s.
// Muting needs a player: without one the pane's flag must not change, or it would claim a state
// that nothing has.
TEST_F(PlayerControlsModelTest, WithoutAPlayerASeekStillMovesTheTime) {
  controls->scrubChanged(150, 300);
  controls->scrubEnded(150, 300);
  EXPECT_DOUBLE_EQ(pane.currentTime(), 15);
  controls->toggleMute();  // nothing to mute
  EXPECT_FALSE(pane.isMuted());
  withPlayer();
  controls->toggleMute();
  EXPECT_TRUE(pane.isMuted());
  EXPECT_TRUE(player->isMuted());
  controls->toggleMute();
  EXPECT_FALSE(pane.isMuted());
}

TEST_F(PlayerControlsModelTest, TheSceneCardFollowsThePanesTime) {
  EXPECT_TRUE(controls->sceneCard().isEmpty()) << "none at 0";
  // 4 s lies in the first scene, 0 to 10, and 12 s below in the second, whose title is empty.
  pane.setCurrentTime(4);
  QVariantMap card = controls->sceneCard();
  EXPECT_EQ(card["index"].toInt(), 0);
  EXPECT_EQ(card["title"].toString(), QString("Harbour"));
  EXPECT_EQ(card["detail"].toString(), QString("Boats come in."));
  EXPECT_EQ(card["range"].toString(), QString("00:00 → 00:10"));
  pane.setCurrentTime(12);
  card = controls->sceneCard();
  EXPECT_EQ(card["index"].toInt(), 1);
  // The card puts a text in place of an empty title. The hover preview leaves the same scene's
  // title empty.
  EXPECT_EQ(card["title"].toString(), QString("Untitled scene"));
  EXPECT_EQ(controls->elapsedText(), QString("00:12"));
}

TEST_F(PlayerControlsModelTest, HoverPreviewsDecodeOnlyOnANewIndexAndOnlyInsideThePreviewsFolder) {
  media::testing::TempDir dir;
  const auto folder = dir / "Previews";
  std::filesystem::create_directories(folder / "c");
  QStringList paths;
  for (int i = 0; i < 4; ++i) {
    QImage frame(16, 9, QImage::Format_RGB32);
    // Each file gets a hue of its own, 80 degrees apart, so a single pixel tells which one was
    // decoded.
    frame.fill(QColor::fromHsv(i * 80, 200, 200));
    ASSERT_TRUE(frame.save(QString::fromStdString((folder / "c" / (std::to_string(i) + ".png")).string())));
    paths << QString("c/%1.png").arg(i);
  }
  // This fifth path counts towards the index, so the bar is divided into five parts, but it leads
  // out of the folder.
  paths << "../outside.png";
  controls->setPreviewsRoot(QString::fromStdString(folder.string()));
  controls->setPreviewImagePaths(paths);

  // 10 / 500 × 5 = 0.1, so index 0.
  controls->handleBarHover(10, 500);  // index 0 of 5
  EXPECT_TRUE(controls->isHoveringProgress());
  EXPECT_EQ(controls->lastPreviewIndex(), 0);
  ASSERT_TRUE(waitFor([&] { return model->hasPreviewFrame(); }));
  const QRgb first = model->previewFrameImage().pixel(0, 0);
  // 60 / 500 × 5 = 0.6, which is index 0 again.
  controls->handleBarHover(60, 500);  // still index 0: nothing read
  // First the pool finishes, then the events deliver its results. A decode started by mistake
  // would have arrived by the check below.
  pool.waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(model->previewFrameImage().pixel(0, 0), first);
  // 250 / 500 × 5 = 2.5, so index 2. The same half of the bar stands for 15 s of the 30, which is
  // what the title and the clock below refer to.
  controls->handleBarHover(250, 500);  // index 2
  EXPECT_EQ(controls->lastPreviewIndex(), 2);
  ASSERT_TRUE(waitFor([&] { return model->previewFrameImage().pixel(0, 0) != first; }));
  EXPECT_EQ(controls->previewTitle(), QString("")) << "the untitled second scene at 15 s";
  EXPECT_EQ(controls->previewClock(), QString("00:15"));

  controls->barHoverEnded();
  EXPECT_FALSE(controls->isHoveringProgress());
  EXPECT_FALSE(model->hasPreviewFrame());
  // Back to -1 when the pointer leaves, so that the next hover counts as a new index and fetches
  // its picture again, even at the same place.
  EXPECT_EQ(controls->lastPreviewIndex(), -1);

  // Index 4 is the path with "..", and 9 lies beyond the five paths. Both give no file, so callers
  // need just one check.
  EXPECT_EQ(controls->previewFile(4), std::nullopt) << "a path out of the folder is not read";
  EXPECT_EQ(controls->previewFile(1), folder / "c" / "1.png");
  EXPECT_EQ(controls->previewFile(9), std::nullopt);
}

TEST_F(PlayerControlsModelTest, HoverShowsTheControlsInlineAndRevealsThemInFullScreen) {
  controls->handlePlayerHover(true);
  EXPECT_TRUE(pane.isHovering());
  EXPECT_TRUE(pane.showControls());
  // Hidden by hand, so that the check after leaving shows that leaving brings the controls back
  // and does not merely leave them alone.
  pane.setShowControls(false);
  controls->handlePlayerHover(false);
  EXPECT_FALSE(pane.isHovering());
  EXPECT_TRUE(pane.showControls()) << "inline, leaving does not hide them";

  controls->handleBarHover(100, 300);
  // Leaving the bar's area ends the preview hover too, although barHoverEnded() was not called.
  controls->handleBarAreaHover(false);
  EXPECT_FALSE(controls->isHoveringProgress());
  EXPECT_FALSE(pane.isHovering());
}

// Holds at most one pending action and ignores the delay; a new start replaces the action before
// it. Nothing is hidden until the test calls fire().
class ManualHideTimer final : public HideTimer {
 public:
  void start(std::chrono::milliseconds, std::function<void()> fire) override { fire_ = std::move(fire); }
  void cancel() override { fire_ = nullptr; }
  bool isPending() const override { return fire_ != nullptr; }
  void fire() {
    // Emptied before the call, so the action finds nothing pending and may start the timer again
    // without its new action being lost.
    if (auto f = std::exchange(fire_, nullptr)) f();
  }

 private:
  std::function<void()> fire_;
};

TEST(PlayerControlsFullScreen, EveryHoverRevealsTheControlsForAnotherTwoSecondsAndTheBarAreaShowsThem) {
  PlayerPaneState pane;
  VideoPlayerServices services;
  auto timer = std::make_unique<ManualHideTimer>();
  // The model takes over the timer below. This pointer is for setting it off from the test and is
  // good for as long as the model lives.
  ManualHideTimer* hide = timer.get();
  services.hideTimer = std::move(timer);
  VideoPlayerModel model(&pane, true, std::move(services));
  PlayerControlsModel controls(&model);

  controls.handlePlayerHover(true);
  EXPECT_TRUE(pane.showControls());
  EXPECT_TRUE(hide->isPending());
  hide->fire();
  EXPECT_FALSE(pane.showControls());
  controls.handlePlayerHover(false);  // leaving reveals too
  EXPECT_TRUE(pane.showControls());
  // Uses up the hide that leaving had started. Otherwise the check for no pending hide below could
  // not tell an old one from a new one.
  hide->fire();

  // The bar area shows them without a new hide.
  controls.handleBarAreaHover(true);
  EXPECT_TRUE(pane.showControls());
  EXPECT_TRUE(pane.isHovering());
  EXPECT_FALSE(hide->isPending());
  pane.setShowControls(false);
  // Leaving the bar's area shows the controls, hidden by hand just before, and ends the hover
  // state.
  controls.handleBarAreaHover(false);
  EXPECT_TRUE(pane.showControls());
  EXPECT_FALSE(pane.isHovering());
}

}  // namespace
}  // namespace vantorel::app
