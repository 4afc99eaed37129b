// The scene pictures of an opened clip: stored previews first, else frames grabbed from the
// movie (ffmpeg-made clips: 30 s in three colours, 60 s for the step rule), the key that keeps a
// loaded clip's pictures, and jobs that finish after their loader or their key went away.
#include "app/player/thumbnail_loader.h"

#include <gtest/gtest.h>

#include "wait_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cmath>

#include "catalogkit/data/file_url.h"
#include "media_fixtures.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/dates.h"
#include "recording_opener.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using Scene = VideoAsset::AIInsights::SceneSegment;
using testing::GrabLog;
using testing::RecordingOpener;

using testing::waitFor;

// Scene i runs from i * each to (i + 1) * each, so its middle is at (i + 0.5) * each: three scenes
// of 10 s have theirs at 5, 15 and 25 s.
std::vector<Scene> evenScenes(int count, double each) {
  std::vector<Scene> scenes;
  for (int i = 0; i < count; ++i) {
    Scene s;
    s.start = i * each;
    s.end = (i + 1) * each;
    s.title = "Scene " + std::to_string(i + 1);
    scenes.push_back(s);
  }
  return scenes;
}

// The default id is drawn anew on each call, so two clips made from the same file still differ in
// their id.
VideoAsset clipOf(const fs::path& file, std::vector<Scene> scenes, std::vector<std::string> previews = {},
                  Uuid id = Uuid::random()) {
  VideoAsset::AIInsights insights;
  insights.scenes = std::move(scenes);
  insights.previewImagePaths = std::move(previews);
  return VideoAsset(id, catalogkit::fileUrlFromPath(file), file.filename().string(), std::nullopt, {}, insights,
                    VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
}

// Red, green and blue for 10 s each; the same in blue, yellow and white under another folder
// with the same file name; a minute of test pattern for the step rule; solid preview pictures.
struct Clips {
  // Must stay the first member: the paths below are initialised from it in order of declaration.
  media::testing::TempDir dir;
  fs::path colours = dir / "Day1" / "A001.mp4";
  fs::path otherColours = dir / "Day2" / "A001.mp4";
  fs::path minute = dir / "minute.mp4";
  fs::path previews = dir / "Previews";
  Clips() {
    fs::create_directories(colours.parent_path());
    fs::create_directories(otherColours.parent_path());
    fs::create_directories(previews / "A001");
    threeColours(colours, {"red", "green", "blue"});
    threeColours(otherColours, {"blue", "yellow", "white"});
    // At 5 frames a second, -g 10 puts key frames at most 2 s apart, so a grab never has to decode
    // far to reach its time.
    media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=5", "-t", "60", "-c:v", "libx264",
                            "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", minute.string()});
    // Preview 0 is cyan, 1 magenta and 2 yellow. None of these is in the red, green and blue
    // movie, so a picture's colour tells whether it came from a preview or from that movie.
    const QColor colours[] = {Qt::cyan, Qt::magenta, Qt::yellow};
    for (int i = 0; i < 3; ++i) {
      QImage picture(64, 36, QImage::Format_RGB32);
      picture.fill(colours[i]);
      picture.save(QString::fromStdString((previews / "A001" / (std::to_string(i) + ".jpg")).string()));
    }
  }
  // Each name becomes an input of its own, 10 s long. The concat filter names three inputs, so
  // exactly three names must be passed.
  static void threeColours(const fs::path& out, const std::vector<std::string>& names) {
    std::vector<std::string> args;
    for (const auto& name : names) {
      for (const char* a : {"-f", "lavfi", "-i"}) args.push_back(a);
      args.push_back("color=c=" + name + ":s=320x180:r=5:d=10");
    }
    for (const char* a : {"-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0", "-c:v", "libx264", "-preset",
                          "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"})
      args.push_back(a);
    args.push_back(out.string());
    media::testing::ffmpeg(args);
  }
};

const Clips& clips() {
  // The static is initialised on the first call only, so ffmpeg makes the clips once however many
  // tests use them.
  static const Clips* made = new Clips;  // kept for the process: every test reads it
  return *made;
}

// The named colour's hue family at the picture's centre.
std::string colourAt(const QImage& image) {
  const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
  // Values from 90 to 170 are neither high nor low. That leaves room for what lossy coding does to
  // a pure colour, while a real mixture ends up as "other" with its hex name.
  const auto high = [](int v) { return v > 170; };
  const auto low = [](int v) { return v < 90; };
  if (high(c.red()) && high(c.green()) && high(c.blue())) return "white";
  if (high(c.red()) && high(c.green()) && low(c.blue())) return "yellow";
  if (high(c.red()) && low(c.blue()) && low(c.green())) return "red";
  // ffmpeg's "green" has a green channel of 128, not 255, so it would fail high(); this test asks
  // only for more than 90.
  if (low(c.red()) && c.green() > 90 && low(c.blue())) return "green";
  if (low(c.red()) && low(c.green()) && high(c.blue())) return "blue";
  if (low(c.red()) && high(c.green()) && high(c.blue())) return "cyan";
  if (high(c.red()) && low(c.green()) && high(c.blue())) return "magenta";
  return "other " + c.name().toStdString();
}

class ThumbnailLoaderTest : public ::testing::Test {
 protected:
  // The opener takes the log that is current at the time of the call, so a gate or delay has to be
  // set on that same log.
  ThumbnailLoader::Dependencies deps() {
    ThumbnailLoader::Dependencies d;
    d.pool = &pool;
    d.opener = std::make_shared<RecordingOpener>(log);
    return d;
  }
  std::vector<std::string> coloursOf(const std::vector<QImage>& images) {
    std::vector<std::string> out;
    for (const QImage& i : images) out.push_back(i.isNull() ? "none" : colourAt(i));
    return out;
  }
  // The job's answer on this thread, through the same recording opener.
  std::optional<std::vector<QImage>> build(const VideoAsset& clip, double length = 30,
                                           std::chrono::milliseconds budget = std::chrono::seconds(30)) {
    // Calls the static job function directly, without pool or event loop, so the answer is there
    // on return. It reads the member log afresh each time, which lets a test swap in a new one
    // between calls.
    ThumbnailLoader::Job job;
    job.previewPaths = clip.insights.previewImagePaths;
    job.previewsRoot = clips().previews;
    job.scenes = clip.insights.scenes;
    job.length = length;
    job.file = catalogkit::pathFromFileUrl(clip.url);
    return ThumbnailLoader::buildSceneThumbnails(job, RecordingOpener(log), budget);
  }

  std::shared_ptr<GrabLog> log = std::make_shared<GrabLog>();
  // Two workers, so that a second load can run while the first is held at the gate.
  WorkerPool pool{2};
};

TEST_F(ThumbnailLoaderTest, WithoutPreviewsThreeScenesGetTheFramesAtTheirMiddles) {
  ThumbnailLoader loader(deps());
  loader.loadSceneThumbnails(clipOf(clips().colours, evenScenes(3, 10)), clips().previews, 30);
  // The load returns before its pictures exist; they arrive later, while the test waits.
  EXPECT_TRUE(loader.images().empty());
  ASSERT_TRUE(waitFor([&] { return !loader.images().empty(); }));
  EXPECT_EQ(coloursOf(loader.images()), (std::vector<std::string>{"red", "green", "blue"}));
  EXPECT_EQ(log->grabbed(), (std::vector<double>{5, 15, 25}));
  EXPECT_EQ(log->maximumSize, (media::Size{240, 135}));
  // Two seconds either way of 5 s is 3 to 7 s, still within the red stretch; the same holds for 15
  // and 25 s. Whichever frame the tolerance allows, the colour is the same.
  EXPECT_EQ(log->toleranceBefore, 2);
  EXPECT_EQ(log->toleranceAfter, 2);
  EXPECT_TRUE(log->appliesTransform);
  EXPECT_LE(loader.images()[0].width(), 240);
  EXPECT_LE(loader.images()[0].height(), 135);
}

TEST_F(ThumbnailLoaderTest, StoredPreviewsAreUsedAndTheMovieIsNeverOpened) {
  // Three previews over 30 s, a stretch of 10 s each: scene middles at 2.5, 12.5, 17.5 and 27.5 s.
  std::vector<Scene> scenes = evenScenes(4, 5);
  scenes[1].start = 10, scenes[1].end = 15;
  scenes[2].start = 15, scenes[2].end = 20;
  scenes[3].start = 25, scenes[3].end = 30;
  // An absolute path is accepted as long as it lies under the previews root.
  const std::string absoluteInside = (clips().previews / "A001" / "2.jpg").string();
  const auto picked = build(clipOf(clips().colours, scenes, {"A001/0.jpg", "A001/1.jpg", absoluteInside}));
  ASSERT_TRUE(picked);
  // With 10 s to a preview, 2.5 s falls to preview 0, 12.5 and 17.5 s both to preview 1, and 27.5
  // s to preview 2. Picking by scene number would not give magenta twice.
  EXPECT_EQ(coloursOf(*picked), (std::vector<std::string>{"cyan", "magenta", "magenta", "yellow"}));
  EXPECT_EQ(log->opens.load(), 0);

  // Previews but no scenes: an empty list, still without the movie.
  const auto none = build(clipOf(clips().colours, {}, {"A001/0.jpg"}));
  // An empty list is still an answer, unlike nullopt, which means that there is nothing to
  // publish.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(log->opens.load(), 0);
}

TEST_F(ThumbnailLoaderTest, UnreadableOrOutsidePreviewsFallBackToTheMovie) {
  media::testing::TempDir other;
  const fs::path outside = other / "secret.jpg";
  // The copy is a readable picture, so its absolute path can be refused only for where it lies,
  // not for what it holds.
  fs::copy_file(clips().previews / "A001" / "0.jpg", outside);
  const auto picked = build(clipOf(clips().colours, evenScenes(3, 10),
                                   {"A001/missing.jpg", "../" + outside.filename().string(), outside.string(), ""}));
  ASSERT_TRUE(picked);
  EXPECT_EQ(coloursOf(*picked), (std::vector<std::string>{"red", "green", "blue"}));
  EXPECT_EQ(log->opens.load(), 1);
  EXPECT_EQ(ThumbnailLoader::loadPreviewImage(outside.string(), clips().previews), std::nullopt);
  EXPECT_NE(ThumbnailLoader::loadPreviewImage("A001/1.jpg", clips().previews), std::nullopt);
  // The same relative path that loads above gives nothing without a root to resolve it against.
  EXPECT_EQ(ThumbnailLoader::loadPreviewImage("A001/1.jpg", {}), std::nullopt);
}

TEST_F(ThumbnailLoaderTest, NoScenesNoFileOrNoFramePublishesNothing) {
  // With neither scenes nor previews the answer is nullopt, whereas previews without scenes give
  // an empty list.
  EXPECT_EQ(build(clipOf(clips().colours, {})), std::nullopt);
  VideoAsset gone = clipOf(clips().dir / "gone.mp4", evenScenes(3, 10));
  EXPECT_EQ(build(gone), std::nullopt);
  // A movie cut short: the job ends with what it has, and nothing when that is nothing.
  media::testing::TempDir dir;
  const fs::path cut = media::testing::truncateCopy(clips().colours, dir / "cut.mp4", 3000);
  EXPECT_EQ(build(clipOf(cut, evenScenes(3, 10))), std::nullopt);
  // Scenes whose times are not numbers are skipped rather than grabbed.
  std::vector<Scene> odd = evenScenes(2, 10);
  // A NaN start makes the scene's middle NaN too. Its slot stays in the list as a null image, so
  // the pictures remain lined up with the scenes.
  odd[1].start = std::nan("");
  const auto picked = build(clipOf(clips().colours, odd));
  ASSERT_TRUE(picked);
  EXPECT_EQ(coloursOf(*picked), (std::vector<std::string>{"red", "none"}));
}

TEST_F(ThumbnailLoaderTest, TheStepRuleBoundsTheGrabs) {
  // The rows fit a step of scenes / 20 in whole numbers, but at least 1: 39 / 20 is 1, 40 / 20 is
  // 2. Every step-th scene is grabbed from the first on, so 59 scenes at step 2 take 30 grabs.
  const struct {
    int scenes;
    std::size_t step, grabs;
  } rows[] = {{14, 1, 14}, {39, 1, 39}, {40, 2, 20}, {59, 2, 30}, {1, 1, 1}, {100, 5, 20}};
  for (const auto& row : rows) {
    EXPECT_EQ(ThumbnailLoader::grabStep(static_cast<std::size_t>(row.scenes)), row.step) << row.scenes;
    // The longer row checks the step alone: 100 scenes of 1 s would run past the end of the 60 s
    // clip.
    if (row.scenes > 59) continue;
    // A fresh log, so that grabs and opens count from zero for each row.
    log = std::make_shared<GrabLog>();
    const auto picked = build(clipOf(clips().minute, evenScenes(row.scenes, 1)), 60);
    ASSERT_TRUE(picked) << row.scenes;
    // Scenes that were stepped over get a picture slot too: 59 scenes give 59 entries from 30
    // grabs.
    EXPECT_EQ(picked->size(), static_cast<std::size_t>(row.scenes));
    EXPECT_EQ(log->grabbed().size(), row.grabs) << row.scenes;
    EXPECT_EQ(log->opens.load(), 1) << "one generator serves the whole job";
  }
}

TEST_F(ThumbnailLoaderTest, AJobOverItsBudgetStopsWithWhatItHas) {
  // One grab takes at least 20 ms against a budget of 1 ms, so the job has to stop before the
  // second grab and still hand over the first.
  log->delay = std::chrono::milliseconds(20);
  const auto picked = build(clipOf(clips().colours, evenScenes(3, 10)), 30, std::chrono::milliseconds(1));
  ASSERT_TRUE(picked);
  EXPECT_EQ(log->grabbed().size(), 1u);
  // One frame for three scenes: each scene takes it.
  EXPECT_EQ(coloursOf(*picked), (std::vector<std::string>{"red", "red", "red"}));
}

TEST_F(ThumbnailLoaderTest, AnUnchangedKeyLoadsNothingAndAnotherClipOfTheSameNameGetsItsOwnPictures) {
  ThumbnailLoader loader(deps());
  const VideoAsset first = clipOf(clips().colours, evenScenes(3, 10));
  loader.loadSceneThumbnails(first, clips().previews, 30);
  ASSERT_TRUE(waitFor([&] { return !loader.images().empty(); }));
  // The numbers match the clip's 0 previews and 3 scenes. The second clip below has the same
  // counts and the same file name, so only the id keeps the two keys apart.
  EXPECT_EQ(loader.loadedKey(), first.id().toString() + ":0-3-A001.mp4");
  loader.loadSceneThumbnails(first, clips().previews, 30);
  EXPECT_FALSE(loader.images().empty()) << "nothing cleared";
  EXPECT_EQ(log->opens.load(), 1);

  const VideoAsset second = clipOf(clips().otherColours, evenScenes(3, 10));
  loader.loadSceneThumbnails(second, clips().previews, 30);
  // A new key clears the old pictures at once, so the first clip's scenes are not shown for the
  // second.
  EXPECT_TRUE(loader.images().empty());
  ASSERT_TRUE(waitFor([&] { return !loader.images().empty(); }));
  EXPECT_EQ(coloursOf(loader.images()), (std::vector<std::string>{"blue", "yellow", "white"}));
}

TEST_F(ThumbnailLoaderTest, AJobFinishingAfterANewerLoadLeavesTheNewerPictures) {
  std::promise<void> release;
  // Set before the load, because the worker reads the gate without a lock. Should an assertion end
  // the test early, destroying the promise also makes the future ready, so the worker is not left
  // waiting.
  log->gate = release.get_future().share();
  ThumbnailLoader loader(deps());
  loader.loadSceneThumbnails(clipOf(clips().colours, evenScenes(3, 10)), clips().previews, 30);
  // The second clip has previews: it never waits at the gate.
  loader.loadSceneThumbnails(clipOf(clips().otherColours, evenScenes(3, 10), {"A001/0.jpg"}), clips().previews, 30);
  ASSERT_TRUE(waitFor([&] { return !loader.images().empty(); }));
  release.set_value();
  // Just one generator is ever made here, the first clip's, as the second clip lives on its
  // preview. Its end shows that the held job has got past its grabs.
  ASSERT_TRUE(waitFor([&] { return log->generatorsDone.load() == 1; }));
  // Runs the events still queued for this thread, so that a late delivery from the old job would
  // show in images() before the check.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(coloursOf(loader.images()), (std::vector<std::string>{"cyan", "cyan", "cyan"}));
}

TEST_F(ThumbnailLoaderTest, ALoaderDestroyedWhileItsJobRunsDropsTheResult) {
  std::promise<void> release;
  log->gate = release.get_future().share();
  auto loader = std::make_unique<ThumbnailLoader>(deps());
  loader->loadSceneThumbnails(clipOf(clips().colours, evenScenes(3, 10)), clips().previews, 30);
  // The job cannot finish before release is set, so a destructor that waited for it would hang
  // here.
  loader.reset();
  release.set_value();
  ASSERT_TRUE(waitFor([&] { return log->generatorsDone.load() == 1; }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(log->grabbed().size(), 3u) << "the job ran to its end";
}

TEST_F(ThumbnailLoaderTest, PickingGoesByTimeNotByPosition) {
  // The pixels are never set; the two pictures are told apart by size alone.
  const QImage a(1, 1, QImage::Format_RGB32), b(2, 2, QImage::Format_RGB32);
  std::vector<Scene> scenes = evenScenes(4, 10);  // middles 5, 15, 25, 35 on 40 s
  // Two pictures over 40 s cover 20 s each, so the middles at 5 and 15 s take a, and those at 25
  // and 35 s take b.
  const auto picked = ThumbnailLoader::pickSceneImages(scenes, {a, b}, 40);
  ASSERT_EQ(picked.size(), 4u);
  EXPECT_EQ(picked[0].size(), a.size());
  EXPECT_EQ(picked[1].size(), a.size());
  EXPECT_EQ(picked[2].size(), b.size());
  EXPECT_EQ(picked[3].size(), b.size());
  // Past the length: the last picture; no scenes: nothing.
  scenes[3].start = 90, scenes[3].end = 100;
  EXPECT_EQ(ThumbnailLoader::pickSceneImages(scenes, {a, b}, 40)[3].size(), b.size());
  EXPECT_TRUE(ThumbnailLoader::pickSceneImages({}, {a}, 40).empty());
}

}  // namespace
}  // namespace vantorel::app
