#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/library/thumbnail_cache.h"
#include "app/shell/async_semaphore.h"
#include "app/shell/card_image_cache.h"
#include "app/shell/image_load_service.h"
#include "library_fixtures.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AsyncSemaphore, HandsPermitsToTheOldestWaiter) {
  AsyncSemaphore semaphore(1);
  std::vector<std::string> order;
  semaphore.acquire([&] { order.push_back("first"); });
  for (const char* name : {"A", "B", "C"}) semaphore.acquire([&order, name] { order.push_back(name); });
  EXPECT_EQ(semaphore.waiting(), 3u);
  semaphore.release();
  // A newcomer queues behind the waiters even when a permit is handed on.
  semaphore.acquire([&] { order.push_back("late"); });
  semaphore.release();
  semaphore.release();
  semaphore.release();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "A", "B", "C", "late"}));
  semaphore.release();
  EXPECT_EQ(semaphore.available(), 1u);
}

// Writes a JPEG of w x h: left half red, right half blue; with `orientation` as its EXIF tag.
void writeJpeg(const fs::path& file, int w, int h, std::optional<std::uint16_t> orientation = {}) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.setPixel(x, y, x < w / 2 ? qRgb(220, 20, 20) : qRgb(20, 20, 220));
  }
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG", 95));
  if (!orientation) return;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  // APP1 "Exif": a little-endian TIFF header and one IFD entry, Orientation (0x0112), SHORT.
  const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +
                           std::string("\x12\x01\x03\0\x01\0\0\0", 8) +
                           std::string(1, static_cast<char>(*orientation)) + std::string("\0\0\0", 3) +
                           std::string("\0\0\0\0", 4);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const auto length = static_cast<std::uint16_t>(payload.size() + 2);
  const std::string app1 = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                           static_cast<char>(length & 0xFF) + payload;
  bytes.insert(2, app1);
  std::ofstream(file, std::ios::binary) << bytes;
}

class CardImages : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("card_images_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "Previews");
    CardImageCache::shared().clear();
  }
  void TearDown() override {
    fs::remove_all(folder_);
    CardImageCache::shared().clear();
  }
  fs::path folder_;
};

TEST_F(CardImages, ThumbnailsAreUprightAndAtMost400) {
  writeJpeg(folder_ / "rotated.jpg", 800, 400, 6);
  writeJpeg(folder_ / "small.jpg", 120, 80);
  std::ofstream(folder_ / "not-an-image.jpg") << "plain text, no JPEG";

  const std::optional<QImage> rotated = loadThumbnail(folder_ / "rotated.jpg");
  ASSERT_TRUE(rotated);
  EXPECT_EQ(rotated->size(), QSize(200, 400));
  // Orientation 6 turns the picture a quarter clockwise: the red left half is now on top.
  EXPECT_GT(qRed(rotated->pixel(100, 50)), 150);
  EXPECT_GT(qBlue(rotated->pixel(100, 350)), 150);

  EXPECT_EQ(loadThumbnail(folder_ / "small.jpg")->size(), QSize(120, 80));
  EXPECT_FALSE(loadThumbnail(folder_ / "not-an-image.jpg"));
  EXPECT_FALSE(loadThumbnail(folder_ / "missing.jpg"));
}

TEST_F(CardImages, CacheEvictsByCountAndByBytes) {
  CardImageCache cache;
  QImage tiny(1, 1, QImage::Format_ARGB32);
  for (int i = 0; i <= 1000; ++i) cache.store(tiny, folder_ / (std::to_string(i) + ".jpg"));
  EXPECT_EQ(cache.count(), 1000u);
  EXPECT_FALSE(cache.lookup(folder_ / "0.jpg"));  // the least recently used went
  EXPECT_TRUE(cache.lookup(folder_ / "1000.jpg"));

  cache.clear();
  const QImage big(2048, 2048, QImage::Format_ARGB32);  // 16 MiB
  ASSERT_EQ(CardImageCache::costOf(big), 16 << 20);
  for (int i = 0; i < 13; ++i) cache.store(big, folder_ / ("big" + std::to_string(i) + ".jpg"));
  EXPECT_LE(cache.totalCostBytes(), CardImageCache::kCostLimitBytes);
  EXPECT_EQ(cache.count(), 12u);
  EXPECT_FALSE(cache.lookup(folder_ / "big0.jpg"));
  EXPECT_EQ(CardImageCache::costOf(QImage()), 1);
}

TEST_F(CardImages, OneKeyForEverySpellingOfAFile) {
  EXPECT_EQ(cardImageKey("/a b/ü.jpg"), QStringLiteral("file:///a%20b/%C3%BC.jpg"));
  EXPECT_EQ(cardImageKey("/a b/./x/../ü.jpg"), cardImageKey("/a b/ü.jpg"));
}

struct CountingDecoder {
  std::atomic<int> calls{0}, running{0}, peak{0};
  std::atomic<bool> hold{false};
  std::optional<QImage> operator()(const fs::path& file) {
    ++calls;
    const int now = ++running;
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    while (hold) std::this_thread::sleep_for(1ms);
    --running;
    return loadThumbnail(file);
  }
};

// Runs `main` until `done` holds. The executor wakes only when work is posted, so a condition a
// worker sets without posting (the decoder's counts) is looked at again every 5 ms as well.
bool runUntilHeld(ManualMainExecutor& main, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!main.runUntil(done, 5ms)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

TEST_F(CardImages, LoadsJoinDecodesAndRespectFourPermits) {
  for (int i = 0; i < 5; ++i) writeJpeg(folder_ / (std::to_string(i) + ".jpg"), 64, 36);
  std::ofstream(folder_ / "text.jpg") << "no image";
  ManualMainExecutor main;
  WorkerPool pool(8);
  auto decoder = std::make_shared<CountingDecoder>();
  CardImageCache cache;
  ImageLoadService service({&main, &pool, &cache, [decoder](const fs::path& f) { return (*decoder)(f); }, 4});

  // Twenty loads of one file: one decode, twenty answers.
  decoder->hold = true;
  int answers = 0;
  for (int i = 0; i < 20; ++i) {
    service.load(folder_ / "0.jpg", [&](std::optional<QImage> image) { answers += image ? 1 : 0; });
  }
  decoder->hold = false;
  ASSERT_TRUE(main.runUntil([&] { return answers == 20; }, 10s));
  EXPECT_EQ(decoder->calls.load(), 1);
  // Cached now: no decode.
  service.load(folder_ / "0.jpg", [&](std::optional<QImage> image) { answers += image ? 1 : 0; });
  ASSERT_TRUE(main.runUntil([&] { return answers == 21; }, 10s));
  EXPECT_EQ(decoder->calls.load(), 1);

  // Five files at once on eight workers: at most four decoding.
  cache.clear();
  decoder->calls = 0;
  decoder->hold = true;
  int done = 0;
  for (int i = 0; i < 5; ++i) {
    service.load(folder_ / (std::to_string(i) + ".jpg"), [&](std::optional<QImage>) { ++done; });
  }
  EXPECT_TRUE(runUntilHeld(main, [&] { return decoder->running.load() == 4; }, 10s)) << decoder->running.load();
  // Nothing may happen here: a fifth decode that was let in starts on one of the four idle
  // workers within microseconds. The watch is bounded, as the absence of an event has no signal.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(decoder->running.load(), 4);
  decoder->hold = false;
  ASSERT_TRUE(main.runUntil([&] { return done == 5; }, 10s));
  EXPECT_EQ(decoder->peak.load(), 4);
  EXPECT_EQ(cache.count(), 5u);

  // A file that is no image: none, and nothing cached, so a later load tries again.
  std::optional<std::optional<QImage>> answer;
  service.load(folder_ / "text.jpg", [&](std::optional<QImage> image) { answer = image; });
  ASSERT_TRUE(main.runUntil([&] { return answer.has_value(); }, 10s));
  EXPECT_FALSE(answer->has_value());
  EXPECT_FALSE(cache.lookup(folder_ / "text.jpg"));
}

TEST_F(CardImages, UnsafePreviewPathsReadNothing) {
  const fs::path previews = folder_ / "Previews";
  writeJpeg(folder_ / "outside.jpg", 10, 10);
  writeJpeg(previews / "inside.jpg", 10, 10);
  fs::create_directory_symlink(folder_, previews / "link");
  const struct {
    std::string path;
    bool kept;
  } rows[] = {{"inside.jpg", true}, {"../outside.jpg", false}, {(folder_ / "outside.jpg").string(), false},
              {"link/outside.jpg", false}, {"", false}};
  for (const auto& row : rows) {
    const auto c = testing::clip({.previews = {row.path}});
    EXPECT_EQ(firstPreviewFile(c, previews).has_value(), row.kept) << row.path;
    ThumbnailCache thumbnails;
    FolderNode root = FolderNode::root();
    root.children.push_back(FolderNode{"x", "x", {}, c, 1});
    thumbnails.rebuild(root, previews);
    EXPECT_EQ(thumbnails.previewURLs().size(), row.kept ? 1u : 0u) << row.path;
  }
}

}  // namespace
}  // namespace vantorel::app
