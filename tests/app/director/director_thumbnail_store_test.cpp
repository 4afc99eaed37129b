// The director chat's frame store: which preview frames a scene shows, how the decoding is cut
// into slices, and preloads over JPEG previews written here, including a preload overtaken by
// the next one.

#include "app/director/director_thumbnail_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "app/shell/card_image_cache.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/store_test_support.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;
using namespace std::chrono_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(DirectorThumbnailStore, SceneFrameIndicesTable) {
  using V = std::vector<std::size_t>;
  const struct {
    std::size_t frames;
    std::optional<double> duration;
    double start, end;
    V expected;
  } rows[] = {
      {6, 60, 12, 30, V{1, 2}},           // the example of the rule
      {6, 60, 0, 60, V{0, 1, 3, 5}},      // at most four, spread over the span
      {6, 60, 20, 20, V{1}},              // zero length: one frame
      {1, 60, 10, 50, V{0}},              // a single preview
      {6, std::nullopt, 0, 2, V{0, 1, 3, 5}},  // unknown duration: the scene's end is the length
      {6, std::nullopt, 0, 0.5, V{0, 1, 2}},   // ... but at least 1 s
      {6, 0.0, 12, 30, V{2, 3, 4, 5}},    // a duration of 0 counts as unknown
      {6, kNaN, 12, 30, V{2, 3, 4, 5}},   // so does NaN
      {6, kInf, 12, 30, V{2, 3, 4, 5}},   // and infinity
      {6, -5.0, 1, 2, V{2, 3, 4, 5}},     // and a negative one
      {6, 60, kNaN, kNaN, V{0}},          // undefined times count as 0
      {6, 60, -10, 90, V{0, 1, 3, 5}},    // limited to the clip
      {6, 60, 80, 10, V{5}},              // an end before the start stays at the start
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DirectorThumbnailStore::sceneFrameIndices(row.frames, row.duration, row.start, row.end), row.expected)
        << row.frames << " " << row.duration.value_or(-1) << " " << row.start << "-" << row.end;
  }
  EXPECT_TRUE(DirectorThumbnailStore::sceneFrameIndices(0, 60, 0, 10).empty());
}

TEST(DirectorThumbnailStore, SlicesAreConsecutiveAndAtMostFour) {
  using S = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_TRUE(DirectorThumbnailStore::sliceRanges(0).empty());
  EXPECT_EQ(DirectorThumbnailStore::sliceRanges(3), (S{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(DirectorThumbnailStore::sliceRanges(4), (S{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  EXPECT_EQ(DirectorThumbnailStore::sliceRanges(5), (S{{0, 2}, {2, 4}, {4, 5}}));
  EXPECT_EQ(DirectorThumbnailStore::sliceRanges(9), (S{{0, 3}, {3, 6}, {6, 9}}));
  EXPECT_EQ(DirectorThumbnailStore::sliceRanges(10), (S{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
}

// Preview JPEGs written here, and clips and scenes over them.
class ThumbnailStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "Previews";
    fs::create_directories(root);
    CardImageCache::shared().clear();
  }

  // A clip with `frames` previews of distinct colours, as JPEG files of 800x450.
  VideoAsset clipWithFrames(const std::string& name, int frames, std::optional<double> duration = 60.0) {
    VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
    for (int i = 0; i < frames; ++i) {
      const std::string relative = name + "/" + std::to_string(i) + ".jpg";
      fs::create_directories(root / name);
      QImage image(800, 450, QImage::Format_RGB32);
      image.fill(QColor::fromHsv((i * 50) % 360, 200, 200));
      EXPECT_TRUE(image.save(QString::fromStdString((root / relative).string()), "JPEG"));
      insights.previewImagePaths.push_back(relative);
    }
    VideoAsset::MediaMetadata metadata;
    metadata.duration = duration;
    return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/" + name + ".mov"), name + ".mov",
                      std::nullopt, metadata, insights, VideoAsset::Category::bRoll,
                      *dates::parseIso8601("2026-01-01T00:00:00Z"));
  }
  SectionSearchResult scene(const VideoAsset& clip, double start, double end) {
    VideoAsset::AIInsights::SceneSegment segment{start, end, "Scene", "A scene", std::nullopt, std::nullopt};
    return SectionSearchResult(SectionSearchResult::makeKey(clip.id(), segment), clip, segment, 0.5);
  }

  catalogkit::testing::TempFolder tmp;
  fs::path root;
};

TEST_F(ThumbnailStoreFixture, APreloadPublishesEachDictionaryWholeOnlyForWhatItWasGiven) {
  DirectorThumbnailStore store;
  const VideoAsset a = clipWithFrames("A", 6);
  const VideoAsset none = clipWithFrames("None", 0);
  QSignalSpy clipsChanged(&store, &DirectorThumbnailStore::clipFrameDictChanged);
  QSignalSpy scenesChanged(&store, &DirectorThumbnailStore::sceneFrameDictChanged);

  store.prewarm({}, {a, none}, root);
  ASSERT_TRUE(waitFor([&] { return store.prewarmTick() == 1; }));
  ASSERT_EQ(store.clipFrameDict().size(), 1u);  // a clip without previews gets no entry
  const QList<QImage>& frames = store.clipFrameDict().at(a.id());
  ASSERT_EQ(frames.size(), 4);
  EXPECT_EQ(std::max(frames[0].width(), frames[0].height()), 400);
  EXPECT_TRUE(store.hasEntry(a.id()));
  EXPECT_TRUE(store.sceneFrameDict().empty());
  EXPECT_EQ(scenesChanged.count(), 0);
  EXPECT_TRUE(CardImageCache::shared().lookup(root / "A/3.jpg"));
  EXPECT_FALSE(CardImageCache::shared().lookup(root / "A/4.jpg"));  // only the first four

  // Scenes only: the clip dictionary stays as it was.
  const SectionSearchResult s = scene(a, 12, 30);
  store.prewarm({s, scene(none, 0, 5)}, {}, root);
  ASSERT_TRUE(waitFor([&] { return store.prewarmTick() == 2; }));
  EXPECT_EQ(store.clipFrameDict().size(), 1u);
  ASSERT_EQ(store.sceneFrameDict().size(), 1u);
  EXPECT_EQ(store.sceneFrameDict().at(s.key()).size(), 2);  // frames 1 and 2
  EXPECT_EQ(clipsChanged.count(), 1);

  // Clips without previews replace the dictionary with an empty one.
  store.prewarm({}, {none}, root);
  ASSERT_TRUE(waitFor([&] { return store.prewarmTick() == 3; }));
  EXPECT_TRUE(store.clipFrameDict().empty());

  store.reset();
  EXPECT_EQ(store.prewarmTick(), 4);
  EXPECT_TRUE(store.clipFrameDict().empty());
  EXPECT_TRUE(store.sceneFrameDict().empty());
}

TEST_F(ThumbnailStoreFixture, FramesOutsideThePreviewsFolderOrUnreadableAreLeftOut) {
  VideoAsset a = clipWithFrames("A", 2);
  std::ofstream(root / "A/broken.jpg") << "not a jpeg";
  fs::create_directories(tmp.path() / "Elsewhere");
  QImage outside(50, 50, QImage::Format_RGB32);
  outside.fill(Qt::red);
  outside.save(QString::fromStdString((tmp.path() / "Elsewhere/x.jpg").string()), "JPEG");
  a.insights.previewImagePaths = {"../Elsewhere/x.jpg", "A/broken.jpg", "/etc/hostname", "A/1.jpg"};

  DirectorThumbnailStore store;
  store.prewarm({}, {a}, root);
  ASSERT_TRUE(waitFor([&] { return store.prewarmTick() == 1; }));
  ASSERT_EQ(store.clipFrameDict().at(a.id()).size(), 1);  // A/1.jpg alone
  EXPECT_FALSE(DirectorThumbnailStore::cachedFrame("../Elsewhere/x.jpg", root));
  EXPECT_TRUE(DirectorThumbnailStore::cachedFrame("A/0.jpg", root));

  // The static look-ups work from any thread.
  QList<QImage> frames;
  std::thread([&] { frames = DirectorThumbnailStore::loadSceneFrames(scene(clipWithFrames("B", 6), 0, 60), root); })
      .join();
  EXPECT_EQ(frames.size(), 4);
}

TEST_F(ThumbnailStoreFixture, ASecondPreloadStopsTheBlockedFirstWhichPublishesNothing) {
  const VideoAsset slow = clipWithFrames("Slow", 4);
  const VideoAsset fast = clipWithFrames("Fast", 2);
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> blocked = 0;
  DirectorThumbnailStore::Dependencies deps;
  deps.decode = [&](const fs::path& file) -> std::optional<QImage> {
    if (file.string().find("/Slow/") != std::string::npos) {
      ++blocked;
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    }
    return loadThumbnail(file, 400);
  };
  DirectorThumbnailStore store(deps);
  store.prewarm({}, {slow}, root);
  ASSERT_TRUE(waitFor([&] { return blocked.load() > 0; }));
  store.prewarm({}, {fast}, root);
  ASSERT_TRUE(waitFor([&] { return store.prewarmTick() == 1; }));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  // Let the first one run out; it must not publish over the second. A publish that must not come
  // has no signal to wait for, so the watch is bounded: its decodes are a few small files.
  std::this_thread::sleep_for(100ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(store.prewarmTick(), 1);
  ASSERT_EQ(store.clipFrameDict().size(), 1u);
  EXPECT_TRUE(store.hasEntry(fast.id()));
  EXPECT_LE(blocked.load(), 4);
}

TEST_F(ThumbnailStoreFixture, AResetStopsARunningPreload) {
  const VideoAsset slow = clipWithFrames("Slow", 4);
  std::atomic<bool> inside = false;
  std::atomic<bool> go = false;
  DirectorThumbnailStore::Dependencies deps;
  deps.decode = [&](const fs::path& file) -> std::optional<QImage> {
    inside = true;
    while (!go) std::this_thread::sleep_for(1ms);
    return loadThumbnail(file, 400);
  };
  DirectorThumbnailStore store(deps);
  store.prewarm({}, {slow}, root);
  ASSERT_TRUE(waitFor([&] { return inside.load(); }));
  store.reset();
  go = true;
  // The stopped preload must publish nothing; that absence has no signal, so the watch is bounded.
  std::this_thread::sleep_for(100ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(store.prewarmTick(), 1);
  EXPECT_TRUE(store.clipFrameDict().empty());
}

}  // namespace
}  // namespace vantorel::app
