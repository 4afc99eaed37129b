// The clip player's view on the application's QML module: its layers, controls, scene card,
// scene gaps and hover preview, the source badge and the error panel; clicks, hovers and keys
// as a person gives them; and the source chain over the real cloud-drive container, stream cache
// and player.
#include <gtest/gtest.h>

#include "wait_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <fstream>
#include <future>

#include "app/media/player_controller.h"
#include "app/player/player_controls_model.h"
#include "app/player/player_source_chain.h"
#include "app/player/player_source_services.h"
#include "app/shell/app_state.h"
#include "app/sync/icloud_file_backend.h"
#include "fake_media_player.h"
#include "media_fixtures.h"
#include "qml_screen.h"
#include "sync_core/hls/hls_stream_cache.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeMediaPlayer;
using testing::QmlScreen;

using testing::waitFor;

// 30 s of red, green and blue and three JPEG previews of it made by the ffmpeg program.
struct Footage {
  // Declared first because the paths of the clip and the previews are built from it; members are
  // initialised in the order of their declaration.
  media::testing::TempDir dir;
  fs::path clip = dir / "A001.mp4";
  fs::path previews = dir / "Previews";
  Footage() {
    fs::create_directories(previews / "A001");
    std::vector<std::string> args;
    // Every colour is a generated input of 10 s at 10 frames a second, so the three joined make
    // the 30 s that the fixture's total duration and scene bounds count on.
    for (const char* name : {"red", "green", "blue"}) {
      for (const char* a : {"-f", "lavfi", "-i"}) args.push_back(a);
      args.push_back(std::string("color=c=") + name + ":s=640x360:r=10:d=10");
    }
    // A group of at most 10 frames at 10 frames a second puts a key frame at least once a second.
    // Sound is left out, since the concat filter is told to make no audio stream.
    for (const char* a : {"-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0", "-c:v", "libx264", "-preset",
                          "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"})
      args.push_back(a);
    args.push_back(clip.string());
    media::testing::ffmpeg(args);
    // One picture per ten seconds gives three files, and the %d pattern numbers them from 1: 1.jpg
    // to 3.jpg, the names that make() lists.
    media::testing::ffmpeg(
        {"-i", clip.string(), "-vf", "fps=1/10,scale=320:-1", "-q:v", "5", (previews / "A001" / "%d.jpg").string()});
  }
};

const Footage& footage() {
  // The static is filled on the first call, so the ffmpeg program runs once however many tests ask
  // for the clip.
  static const Footage* made = new Footage;  // kept for the process: every test reads it
  return *made;
}

// A stream session without a server behind it. The badge test pairs it with the fake player, so
// what counts is that a session exists, not that its item can be loaded.
class FakeSession final : public StreamSession {
 public:
  void resetSession() override {}
  MediaItemPtr makeItem() override {
    return media::playback::MediaItem::stream("http://127.0.0.1:9/t/clip/master.m3u8", "http://127.0.0.1:9");
  }
  std::string clipID() const override { return "clip"; }
};

// One player view and the objects behind it, as the pane makes them.
class PlayerViewTest : public ::testing::Test {
 protected:
  // Builds the model on the pane, then the chain and the controls on the model. A test that calls
  // this again first releases controls, chain and model in that order, because the first
  // assignment here destroys the older model while the other two may still point to it.
  void make(PlayerSourceServices services, bool fullscreen = false) {
    model = std::make_unique<VideoPlayerModel>(&pane, fullscreen);
    chain = std::make_unique<PlayerSourceChain>(model.get(), std::move(services));
    controls = std::make_unique<PlayerControlsModel>(model.get());
    controls->setTotalDuration(30);
    // The scenes meet without a hole at 10 s and 20 s, and the last ends at the total duration.
    // The tests pick their times by these bounds: 10.5 s falls in the second scene, 22.5 s in the
    // third.
    controls->setScenes({{0, 10, "Arrival", "The first boats come in."},
                         {10, 20, "Fish market", "Crates change hands on the quay."},
                         {20, 30, "Departure", ""}});
    controls->setPreviewsRoot(QString::fromStdString(footage().previews.string()));
    // The paths are relative to the root set above, and their order gives the preview index: index
    // 2 is the picture for the last ten seconds.
    controls->setPreviewImagePaths({"A001/1.jpg", "A001/2.jpg", "A001/3.jpg"});
  }
  // Services whose players are fakes. The lambda captures the fixture and stores the newest player
  // in `fake`, so a test can look at the seeks and the item it was given; `fake` stays null until
  // the chain asks for a player.
  PlayerSourceServices fakePlayers() {
    PlayerSourceServices services;
    services.makePlayer = [this](MediaItemPtr item) {
      fake = std::make_shared<FakeMediaPlayer>(item);
      return fake;
    };
    return services;
  }
  // The view inside a document of its own that binds it to this test's objects.
  std::unique_ptr<QmlScreen> show(QSize size = QSize(960, 540)) {
    const fs::path qml = scratch / "PlayerHost.qml";
    // The stream is a temporary that is closed at the end of this statement, so the document is
    // complete on disk before the screen loads it. The names on the right of the bindings must
    // match the context objects passed below.
    std::ofstream(qml) << R"(import QtQuick
import Vantorel
VideoPlayerView {
    pane: playerPane
    model: playerModel
    chain: playerChain
    controls: playerControls
    duration: "00:30"
    progress: playerPane.currentTime / 30
})";
    // The document receives plain pointers, so the screen must be gone before the model, chain and
    // controls are. As a local of the test it is destroyed ahead of the fixture's members; a test
    // that rebuilds them in a loop resets it by hand.
    auto screen = std::make_unique<QmlScreen>(
        QUrl::fromLocalFile(QString::fromStdString(qml.string())).toString(), &state,
        QmlScreen::ContextObjects{{"playerPane", &pane},
                                  {"playerModel", model.get()},
                                  {"playerChain", chain.get()},
                                  {"playerControls", controls.get()}},
        size);
    // The controls fade in over 0.15 s, unless the clip cannot be played.
    EXPECT_TRUE(waitFor([&] {
      // The overlay may not exist yet on an early pass, so its opacity is read only after the null
      // check.
      QQuickItem* overlay = screen->item("controlsOverlay");
      return !pane.showControls() || model->surface() == "error" || (overlay && overlay->opacity() == 1);
    }));
    return screen;
  }
  // Gives the window point at a fraction of the bar's width, halfway up. The point is rounded to
  // whole pixels, and on a bar of at most 960 pixels one pixel is worth 0.03 s or more of the 30
  // s, which is why the tests compare times with a tolerance of 0.1 s.
  QPoint onBar(QmlScreen& screen, double fraction) {
    QQuickItem* bar = screen.require("scrubBar");
    return bar->mapToScene(QPointF(fraction * bar->width(), bar->height() / 2)).toPoint();
  }

  // Members are destroyed from the last to the first: the controls and the chain go before the
  // model they point to, the model before the pane, and the folder with the test's files at the
  // very end.
  media::testing::TempDir scratch;
  AppState state;
  PlayerPaneState pane;
  std::unique_ptr<VideoPlayerModel> model;
  std::unique_ptr<PlayerSourceChain> chain;
  std::unique_ptr<PlayerControlsModel> controls;
  std::shared_ptr<FakeMediaPlayer> fake;
};

TEST_F(PlayerViewTest, ClicksOnTheBarButtonsAndTheSpaceBarDriveThePlayer) {
  make(fakePlayers());
  chain->setMediaURL(footage().clip);
  auto screen = show();
  ASSERT_TRUE(fake) << "the original plays at once";
  EXPECT_TRUE(pane.showControls()) << "inline, the controls show on appearing";
  EXPECT_EQ(screen->require("durationText")->property("text").toString(), QString("/ 00:30"));
  EXPECT_FALSE(screen->require("sourceBadge")->isVisible());

  // A click on the bar seeks exactly there.
  QTest::mouseClick(screen->window(), Qt::LeftButton, {}, onBar(*screen, 0.35));
  // 0.35 of 30 s is 10.5 s. The clock text drops the half second and shows 00:10, and the scene
  // card moves to the second scene, which starts at 10 s.
  EXPECT_NEAR(pane.currentTime(), 10.5, 0.1);
  ASSERT_FALSE(fake->seeks.empty());
  EXPECT_EQ(fake->seeks.back().before, 0);
  EXPECT_EQ(screen->require("elapsedText")->property("text").toString(), QString("00:10"));
  EXPECT_EQ(screen->require("sceneCardTitle")->property("text").toString(), QString("Fish market"));

  screen->click("bigPlayButton");
  EXPECT_TRUE(pane.isPlaying());
  EXPECT_EQ(screen->require("bigPlayButtonSymbol")->property("symbol").toString(), QString("pause.fill"));
  // A playing clip dragged along the bar pauses for it and plays on after.
  QTest::mousePress(screen->window(), Qt::LeftButton, {}, onBar(*screen, 0.2));
  EXPECT_FALSE(pane.isPlaying());
  // The move passes 0.6, which would be 18 s, but the drag ends at 0.8. The 24 s expected below
  // shows that the place of the release decides.
  QTest::mouseMove(screen->window(), onBar(*screen, 0.6));
  QTest::mouseRelease(screen->window(), Qt::LeftButton, {}, onBar(*screen, 0.8));
  EXPECT_TRUE(pane.isPlaying());
  EXPECT_NEAR(pane.currentTime(), 24, 0.1);

  // The clip is playing again after the drag, so one press of the key has to pause it.
  screen->key(Qt::Key_Space);
  EXPECT_FALSE(pane.isPlaying());
  screen->click("muteButton");
  EXPECT_TRUE(pane.isMuted());
  // The signal is looked up by its name at run time, because the test knows the root of the QML
  // document only as a general object.
  QSignalSpy fullscreen(screen->root(), SIGNAL(toggleFullscreen()));
  screen->click("fullscreenButton");
  EXPECT_EQ(fullscreen.count(), 1);

  // A clip without a length: the knob stays on the bar and a click seeks nowhere.
  controls->setTotalDuration(0);
  // Not-a-number is what a progress of zero divided by a zero length would be. Passed on
  // unchecked, it would spread into the knob's position and the pane's time, which the last two
  // checks rule out.
  screen->root()->setProperty("progress", std::nan(""));
  // Earlier clicks have left seeks in the list, so the test compares its size before and after
  // instead of expecting it to be empty.
  const std::size_t seeks = fake->seeks.size();
  QTest::mouseClick(screen->window(), Qt::LeftButton, {}, onBar(*screen, 0.5));
  EXPECT_EQ(fake->seeks.size(), seeks);
  EXPECT_FALSE(std::isnan(screen->require("scrubKnob")->x()));
  EXPECT_FALSE(std::isnan(pane.currentTime()));
}

TEST_F(PlayerViewTest, MarkersAndAHoverPreviewScreenshot) {
  make({});  // the application's player on the clip
  chain->setMediaURL(footage().clip);
  // At 12 s the progress is 12 / 30 = 0.4, beyond the first marker at one third. The played fill
  // therefore lies on both sides of that gap, as the pixel comparison further down needs, and the
  // scene card shows the second scene.
  pane.setCurrentTime(12);
  auto screen = show();
  // The cast gives null for any other kind of player, so the assertion also proves that the
  // default services made the application's own.
  auto* controller = qobject_cast<PlayerController*>(pane.playerObject());
  ASSERT_TRUE(controller);
  // Decoding takes time; without a first frame the screenshot could be taken before the clip's
  // picture is there.
  ASSERT_TRUE(waitFor([&] { return controller->lastFrame().isValid(); }));

  QVariantList markers = screen->require("scrubBarTrack")->property("markerXs").toList();
  ASSERT_EQ(markers.size(), 2) << "every scene but the first";
  const double width = screen->require("scrubBarTrack")->width();
  // The second scene starts at 10 of 30 s, a third of the width, and the marker's left edge lies
  // one pixel before that point.
  EXPECT_NEAR(markers[0].toDouble(), width / 3 - 1, 1e-6);
  EXPECT_NEAR(markers[1].toDouble(), 2 * width / 3 - 1, 1e-6);
  EXPECT_EQ(screen->require("sceneCardRange")->property("text").toString(), QString("00:10 → 00:20"));

  // 0.75 of the bar is 22.5 s: the third scene, the preview picture with index 2, and a clock that
  // drops the half second to 00:22.
  QTest::mouseMove(screen->window(), onBar(*screen, 0.75));
  ASSERT_TRUE(waitFor([&] { return controls->isHoveringProgress() && model->hasPreviewFrame(); }));
  EXPECT_EQ(controls->lastPreviewIndex(), 2);
  ASSERT_TRUE(waitFor([&] { return screen->require("scrubPreview")->isVisible(); }));
  EXPECT_EQ(screen->require("scrubPreviewTitle")->property("text").toString(), QString("Departure"));
  EXPECT_EQ(screen->require("scrubPreviewClock")->property("text").toString(), QString("00:22"));
  // The bar grows to its hover height before the picture.
  QQuickItem* grown = screen->require("scrubBarTrack");
  // The track's own height is animated towards the height its parent holds, so the two are
  // compared until they differ by less than 0.01.
  EXPECT_TRUE(waitFor([&] {
    return std::abs(grown->property("barHeight").toDouble() - grown->parentItem()->property("barHeight").toDouble()) <
           0.01;
  }));
  const QImage picture = screen->screenshot("player_markers_hover");
  // On the offscreen platform the test ends here, so the pixel comparison and the check for
  // leaving the bar run on other platforms only.
  if (QGuiApplication::platformName() == "offscreen") return;
  // A gap is cut through the played fill at the second scene's start: the backdrop shows
  // through it, darker than the fill on either side.
  QQuickItem* track = screen->require("scrubBarTrack");
  // The marker value is a left edge in the track's coordinates; 1.5 pixels further right is inside
  // the gap. The second sample, 6 pixels to the left, is in the fill again.
  const QPointF gap = track->mapToScene(QPointF(markers[0].toDouble() + 1.5, track->height() / 2));
  const QColor inGap = picture.pixelColor(gap.toPoint());
  const QColor beside = picture.pixelColor((gap - QPointF(6, 0)).toPoint());
  // The gap must be more than 40 of 255 levels darker in red, so small differences from smoothing
  // or from the picture behind do not pass for a gap.
  EXPECT_LT(inGap.red() + 40, beside.red()) << inGap.name().toStdString() << " " << beside.name().toStdString();

  // Leaving the bar ends the preview.
  QTest::mouseMove(screen->window(), QPoint(480, 100));
  ASSERT_TRUE(waitFor([&] { return !controls->isHoveringProgress(); }));
  EXPECT_FALSE(model->hasPreviewFrame());
}

TEST_F(PlayerViewTest, TheStreamBadgeScreenshot) {
  PlayerSourceServices services = fakePlayers();
  make(std::move(services));
  // No file is ever made at this path, so the chain cannot play an original and has to go on to
  // the stream provider.
  chain->setMediaURL(scratch / "not-here.mov");
  chain->setHlsProvider([](std::stop_token) { return std::make_shared<FakeSession>(); });
  auto screen = show();
  ASSERT_TRUE(waitFor([&] { return pane.hasPlayer(); }));
  ASSERT_TRUE(waitFor([&] { return screen->require("sourceBadge")->isVisible(); }));
  EXPECT_EQ(screen->require("sourceBadgeText")->property("text").toString(), QString("Encrypted Stream"));
  EXPECT_EQ(screen->require("sourceBadgeHelp")->property("text").toString(),
            QString("Streaming the end-to-end-encrypted proxy from Vantorel cloud."));
  screen->screenshot("player_stream_badge");
}

// An original moved away, with nothing else to play: the panel says so and where it was.
TEST_F(PlayerViewTest, AMissingOriginalWithNothingElseSaysWhereItWas) {
  make(fakePlayers());
  // Neither the folder nor the file is created. The space in the folder's name checks that the
  // message shows the path as it is, without escapes.
  const fs::path moved = scratch / "Day One" / "harbour.mov";
  chain->setMediaURL(moved);
  chain->setPhotoCloudChecked(true);
  auto screen = show();
  // item() gives null until the element exists, so it is the one to poll; require() is used once
  // the element is known to be there.
  ASSERT_TRUE(waitFor([&] { return screen->item("errorDetailText") != nullptr; }));
  EXPECT_EQ(screen->require("errorDetailText")->property("text").toString(),
            "The original file is missing. It was at " + QString::fromStdString(moved.string()) + ".");
  EXPECT_TRUE(screen->require("errorDetailText")->isVisible());
  // Nothing to play: no play button, bar or time over the panel.
  EXPECT_TRUE(waitFor([&] { return !screen->require("controlsOverlay")->isVisible(); }));
  EXPECT_FALSE(screen->require("bigPlayButton")->isVisible());
}

// A broken file on the application's player: once the player finds it cannot play it, the panel
// says so and no transport control is left over it, nor does the space bar start anything.
TEST_F(PlayerViewTest, ABrokenFileShowsNoTransportControlScreenshot) {
  // Both files exist, so the chain hands them to the player and the failure comes later, from the
  // player itself. A missing original, as in the test above, never gets that far.
  const struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {{"empty.mp4", ""}, {"garbage.mov", std::string(4096, 'x')}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path broken = scratch / row.name;
    std::ofstream(broken, std::ios::binary) << row.bytes;
    // The pane lives through both rounds, so the player and the playing state of the last round
    // are cleared before new objects are built on it.
    pane.setPlayer(nullptr);
    pane.setPlaying(false);
    make({});
    chain->setMediaURL(broken);
    auto screen = show();
    ASSERT_TRUE(waitFor([&] { return model->playbackFailed(); }, 20000));
    ASSERT_TRUE(waitFor([&] { return screen->item("errorPanel") != nullptr; }));
    ASSERT_TRUE(waitFor([&] {
      return !screen->require("bigPlayButton")->isVisible() && !screen->require("controlsOverlay")->isVisible();
    }));
    EXPECT_FALSE(screen->require("playPauseButton")->isVisible());
    EXPECT_FALSE(pane.isPlaying());
    // Two ways to start playback are tried, the key through the view and the call on the model,
    // and neither may set the pane playing once the file has failed.
    screen->key(Qt::Key_Space);
    model->togglePlayPause();
    EXPECT_FALSE(pane.isPlaying());
    EXPECT_FALSE(screen->require("controlsOverlay")->isVisible());
    if (row.bytes.empty()) screen->screenshot("player_broken_file");
    // The view goes first, as it is bound to the other objects. The chain is then told that its
    // view is gone while it still exists, and the model goes last because the chain and the
    // controls were built on it.
    screen.reset();
    chain->viewDisappeared();
    controls.reset();
    chain.reset();
    model.reset();
  }
}

TEST_F(PlayerViewTest, TheLoadingLabelThenTheErrorPanelScreenshot) {
  // The promise holds the download open for as long as the test looks at the loading label. If an
  // assertion ends the test early, destroying the promise makes the future ready as well, so the
  // waiting fetch is not stuck.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  PlayerSourceServices services = fakePlayers();
  // A shared_future can be copied along with the lambda, which a plain future cannot. The wait has
  // to happen off the main thread: the test releases it only after its own event loop has shown
  // the label. The empty result then means that no copy was found.
  services.fetchLocalCopy = [gate](const std::string&, const std::optional<std::string>&, std::stop_token) {
    gate.wait();
    return std::optional<fs::path>();
  };
  make(std::move(services));
  chain->setMediaURL(scratch / "not-here.mov");
  chain->setProxyRefPath("Proxies/owner/clip.mov");
  auto screen = show();
  ASSERT_TRUE(waitFor([&] { return screen->item("loadingLabelText") != nullptr; }));
  EXPECT_EQ(screen->require("loadingLabelText")->property("text").toString(), QString("Downloading from the cloud drive…"));
  release.set_value();
  ASSERT_TRUE(waitFor([&] { return screen->item("errorPanel") != nullptr; }));
  EXPECT_EQ(model->loadError(), QString("Not available on this computer"));
  EXPECT_EQ(screen->require("errorLabelText")->property("text").toString(), QString("Unable to load video"));
  EXPECT_EQ(screen->require("errorDetailText")->property("text").toString(), QString("Not available on this computer"));
  // The centre button fades away from over the panel's text.
  ASSERT_TRUE(waitFor([&] { return !screen->require("bigPlayButton")->isVisible(); }));
  screen->screenshot("player_error_panel");
}

// The chain over the real services: the cloud-drive container's verified proxy, the stream
// cache's whole-clip copy, and the application's player.
TEST_F(PlayerViewTest, AVerifiedProxyFromTheContainerAndACachedStreamCopyPlay) {
  // The proxy's reference is relative to the container's Documents folder, so the file is put
  // under that folder while the chain gets the path without it.
  const fs::path container = scratch / "CloudDrive";
  const std::string relative = "Proxies/owner/clip.mov";
  fs::create_directories(container / "Documents" / "Proxies" / "owner");
  fs::copy_file(footage().clip, container / "Documents" / relative);
  ICloudFileBackend::Options options;
  options.cachesFolder = scratch / "caches";
  auto backend = std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(container),
                                                     std::make_shared<clouddrive::FolderCloudDriveAgent>(), options);
  // The digest is taken from the very file the backend will fetch, so the first row matches by
  // construction.
  const std::string digest = ICloudFileBackend::sha256Hex(container / "Documents" / relative);
  // Makes a new set of services for every round, as make() takes its argument over, while the
  // rounds share one backend.
  const auto services = [&] {
    PlayerSourceServices s;
    s.fetchLocalCopy = proxyFetch(backend);
    return s;
  };

  struct Row {
    const char* name;
    std::string sha;
    // The stale digest has the 64 characters of a real SHA-256 in hex, so it is refused for its
    // value and not for its form.
    bool plays;
  } rows[] = {{"the digest matches", digest, true}, {"a stale digest", std::string(64, 'a'), false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A player left from the matching round would make hasPlayer() true in the stale one.
    pane.setPlayer(nullptr);
    make(services());
    chain->setMediaURL(scratch / "not-here.mov");
    chain->setProxyRefPath(relative);
    chain->setProxyRefSHA(row.sha);
    chain->viewAppeared();
    ASSERT_TRUE(waitFor([&] { return !chain->isResolvingProxy(); }));
    EXPECT_EQ(pane.hasPlayer(), row.plays);
    EXPECT_EQ(model->servingFromProxy(), row.plays);
    EXPECT_EQ(model->loadError(), row.plays ? QString() : QString("Not available on this computer"));
    if (row.plays) {
      auto* controller = qobject_cast<PlayerController*>(pane.playerObject());
      ASSERT_TRUE(controller);
      QSignalSpy ready(controller, &PlayerController::ready);
      EXPECT_TRUE(ready.count() > 0 || ready.wait(20000));
    }
    EXPECT_TRUE(fs::exists(container / "Documents" / relative)) << "a mismatch keeps the file";
    chain->viewDisappeared();
    controls.reset();
    chain.reset();
    model.reset();
  }

  // A whole-clip copy of the stream in the cache plays as a local file: no badge, no provider.
  const std::string clipID = "5F0C2A9E-3B7D-4C1A-9E2F-1A2B3C4D5E6F";
  // This is the cache's own folder and not the test's scratch folder, so a copy from an earlier
  // run may still be there; overwriting it below keeps the test repeatable.
  const fs::path cacheFolder = sync_core::HLSStreamCache::directory();
  fs::create_directories(cacheFolder);
  // The file's name has the clip id in lower case while the chain is given it in upper case, so
  // the copy is found only if the lookup allows for that.
  const fs::path cached = cacheFolder / "5f0c2a9e-3b7d-4c1a-9e2f-1a2b3c4d5e6f-up1-all-0.mp4";
  fs::copy_file(footage().clip, cached, fs::copy_options::overwrite_existing);
  pane.setPlayer(nullptr);
  make({});
  // Atomic because the provider may be called from another thread than the one that reads the
  // count.
  std::atomic<int> provided = 0;
  chain->setMediaURL(scratch / "not-here.mov");
  chain->setHlsCacheClipID(clipID);
  chain->setHlsProvider([&provided](std::stop_token) -> std::shared_ptr<StreamSession> {
    ++provided;
    return nullptr;
  });
  chain->viewAppeared();
  // Asserted without waiting: the cached copy must be found and given to a player before
  // viewAppeared() returns.
  ASSERT_TRUE(pane.hasPlayer());
  auto* controller = qobject_cast<PlayerController*>(pane.playerObject());
  ASSERT_TRUE(controller);
  EXPECT_EQ(fs::path(controller->currentItem()->source()), cached);
  EXPECT_EQ(provided.load(), 0);
  EXPECT_FALSE(model->servingFromStream());
  EXPECT_TRUE(chain->sourceBadge().isEmpty());
  chain->viewDisappeared();
}

// A library holding one asset whose video is the footage; access as scripted.
class OneAssetLibrary final : public photos::PhotoLibrary {
 public:
  photos::AuthorizationStatus authorizationStatus() override { return status; }
  photos::AuthorizationStatus requestAuthorization() override { return status; }
  // Only CLOUD-1 has a mapping, and other ids are absent from the answer. The local id given here
  // is the single one that fetchAssets() knows, so the lookup has to go from cloud id to local id
  // to asset before it can request an item.
  std::map<std::string, Mapping> localIdentifierMappings(const std::vector<std::string>& ids) override {
    std::map<std::string, Mapping> out;
    for (const auto& id : ids)
      if (id == "CLOUD-1") out[id] = {"LOCAL-1/L0/001", std::nullopt};
    return out;
  }
  std::vector<std::string> fetchAssets(const std::string& local) override {
    return local == "LOCAL-1/L0/001" ? std::vector<std::string>{local} : std::vector<std::string>{};
  }
  PlayerItemAnswer requestPlayerItem(const std::string&, bool) override {
    // Counted so that a test can tell a refused lookup from one that asked for the item and got
    // nothing.
    ++requests;
    return {photos::PlayerItem{footage().clip}, {}};
  }
  photos::AuthorizationStatus status = photos::AuthorizationStatus::authorized;
  std::atomic<int> requests = 0;
};

TEST_F(PlayerViewTest, ThePhotoLibrarysAssetPlaysAndWithoutAccessTheChainFallsThrough) {
  for (const bool access : {true, false}) {
    SCOPED_TRACE(access ? "access" : "denied");
    auto library = std::make_shared<OneAssetLibrary>();
    // Set before the service is built on the library, so no call can see the earlier status.
    if (!access) library->status = photos::AuthorizationStatus::denied;
    PlayerSourceServices services = fakePlayers();
    services.photosPlayerItem = photosLookup(std::make_shared<MacPhotoLibraryService>(library, [](const std::string&) {}));
    pane.setPlayer(nullptr);
    // The fake of the round with access would otherwise stay in the fixture and could be taken for
    // a player of this round.
    fake.reset();
    make(std::move(services));
    chain->setMediaURL(scratch / "not-here.mov");
    chain->setPhotoCloudId("CLOUD-1");
    chain->setPhotoCloudChecked(true);
    chain->viewAppeared();
    // Read before the event loop has run again, so the label must be set within viewAppeared(),
    // whether or not access is later refused.
    EXPECT_EQ(chain->loadingText(), QString("Loading from the photo library…"));
    ASSERT_TRUE(waitFor([&] { return !chain->isResolvingPhotos(); }));
    EXPECT_EQ(pane.hasPlayer(), access);
    // Without access the chain must stop at the status and not request an item at all; with access
    // one request is enough.
    EXPECT_EQ(library->requests.load(), access ? 1 : 0);
    if (access) {
      EXPECT_EQ(fs::path(fake->currentItem()->source()), footage().clip);
      EXPECT_TRUE(chain->sourceBadge().isEmpty()) << "an asset of the library plays without a badge";
    } else {
      EXPECT_EQ(model->loadError(), QString("Original not available on this computer"));
    }
    chain->viewDisappeared();
    controls.reset();
    chain.reset();
    model.reset();
  }
}

}  // namespace
}  // namespace vantorel::app
