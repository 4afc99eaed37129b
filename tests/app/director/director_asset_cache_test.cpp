// The clips the director's tools search: the catalog is read again only when the application's
// clip count moved, an empty or failed read keeps the cache, and the files are looked at when the
// catalog is read and when the cache is refreshed, never at a tool call.

#include "app/director/director_asset_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/store/store_test_support.h"

namespace vantorel::app {
namespace {

using catalogkit::VideoAsset;
namespace fs = std::filesystem;

VideoAsset clipAt(const fs::path& file) {
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = "A clip at " + file.filename().string();
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file.string()), file.filename().string(), std::nullopt,
                    VideoAsset::MediaMetadata{}, insights, VideoAsset::Category::bRoll,
                    std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now()));
}

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

std::vector<std::string> names(const std::vector<VideoAsset>& clips) {
  std::vector<std::string> out;
  for (const auto& c : clips) out.push_back(c.relativePath);
  return out;
}

struct Fixture {
  catalogkit::testing::TempFolder tmp;
  std::shared_ptr<catalogkit::testing::CapturingLogger> logger = std::make_shared<catalogkit::testing::CapturingLogger>();
};

TEST(DirectorAssetCache, ReadsTheCatalogOncePerCountAndLooksAtFilesOnlyWhenRefreshed) {
  Fixture f;
  const fs::path db = f.tmp.file("catalog.sqlite3");
  std::vector<VideoAsset> clips = {clipAt(f.tmp.file("here.mov")), clipAt(f.tmp.file("gone.mov")),
                                   clipAt(f.tmp.file("proxied.mov"))};
  {
    catalogkit::CatalogStore store(db, f.logger);
    for (const auto& c : clips) store.upsert(c);
  }
  touch(f.tmp.file("here.mov"));
  std::atomic<int> reads = 0;
  std::atomic<int> looks = 0;
  DirectorAssetCache cache(
      db, {}, f.logger,
      [&] {
        ++reads;
        return catalogkit::CatalogStore(db, f.logger).allAssetsForSearch();
      },
      [&](const VideoAsset& clip) {
        ++looks;
        return clip.fileExists();
      });
  EXPECT_EQ(cache.cacheCount(), -1);
  cache.setLightweightCount(3);
  cache.setProxyClipIDs({clips[2].id()});

  std::vector<std::string> got = names(cache.searchAssets());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"here.mov", "proxied.mov"}));
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(looks.load(), 3);
  EXPECT_EQ(cache.cacheCount(), 3);
  EXPECT_EQ(cache.cachedClipCount(), 3u);

  // Same count: no read, and a call does not look at the files; a refresh does.
  fs::remove(f.tmp.file("here.mov"));
  got = names(cache.searchAssets());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"here.mov", "proxied.mov"}));
  EXPECT_EQ(looks.load(), 3);
  cache.refresh();
  EXPECT_EQ(names(cache.searchAssets()), (std::vector<std::string>{"proxied.mov"}));
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(looks.load(), 6);

  // New proxies filter again without looking at a file; the file back and refreshed counts.
  cache.setProxyClipIDs({});
  EXPECT_TRUE(cache.searchAssets().empty());
  touch(f.tmp.file("here.mov"));
  cache.refresh();
  EXPECT_EQ(names(cache.searchAssets()), (std::vector<std::string>{"here.mov"}));
  EXPECT_EQ(looks.load(), 9);

  // A new count reads again, at a call or at a refresh, and looks at the files of the read.
  cache.setLightweightCount(4);
  cache.searchAssets();
  EXPECT_EQ(reads.load(), 2);
  EXPECT_EQ(looks.load(), 12);
  EXPECT_EQ(cache.cacheCount(), 4);
  cache.setLightweightCount(5);
  cache.refresh();
  EXPECT_EQ(reads.load(), 3);
  EXPECT_EQ(cache.cacheCount(), 5);
  cache.searchAssets();
  EXPECT_EQ(reads.load(), 3);
  EXPECT_EQ(looks.load(), 15);
}

TEST(DirectorAssetCache, AnEmptyOrFailedReadKeepsWhatWasCachedAndReadsAgainNextTime) {
  Fixture f;
  const VideoAsset proxied = clipAt(f.tmp.file("p.mov"));
  int call = 0;
  // First answer, then an empty catalog, then a failure.
  DirectorAssetCache cache(f.tmp.file("none.sqlite3"), {}, f.logger, [&]() -> std::vector<VideoAsset> {
    ++call;
    if (call == 1) return {proxied};
    if (call == 2) return {};
    throw std::runtime_error("disk I/O error");
  });
  cache.setProxyClipIDs({proxied.id()});
  cache.setLightweightCount(1);
  EXPECT_EQ(cache.searchAssets().size(), 1u);
  cache.setLightweightCount(2);
  EXPECT_EQ(cache.searchAssets().size(), 1u);  // empty read: old cache
  EXPECT_EQ(cache.cacheCount(), 1);
  EXPECT_EQ(cache.searchAssets().size(), 1u);  // failed read: old cache, logged
  EXPECT_EQ(call, 3);
  EXPECT_TRUE(f.logger->contains("disk I/O error"));

  // A catalog that never had a clip: an empty list, and every request tries again.
  int empty = 0;
  DirectorAssetCache none(f.tmp.file("none.sqlite3"), {}, f.logger, [&] {
    ++empty;
    return std::vector<VideoAsset>{};
  });
  EXPECT_TRUE(none.searchAssets().empty());
  EXPECT_TRUE(none.searchAssets().empty());
  EXPECT_EQ(empty, 2);
}

TEST(DirectorAssetCache, ParallelToolCallsReadOnceWhileTheGuiThreadWritesItsCounts) {
  Fixture f;
  std::vector<VideoAsset> clips;
  for (int i = 0; i < 50; ++i) clips.push_back(clipAt(f.tmp.file("c" + std::to_string(i) + ".mov")));
  std::atomic<int> reads = 0;
  std::atomic<int> fileChecks = 0;
  // Who made the one read: a refresh that does looks at the files as part of it.
  std::atomic<std::thread::id> refreshThread;
  std::atomic<bool> readByRefresh = false;
  DirectorAssetCache cache(
      f.tmp.file("none.sqlite3"), {}, f.logger,
      [&] {
        ++reads;
        readByRefresh = std::this_thread::get_id() == refreshThread.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return clips;
      },
      [&](const VideoAsset&) {
        ++fileChecks;
        return true;
      });
  cache.setLightweightCount(50);
  std::vector<std::thread> tools;
  std::atomic<std::size_t> seen = 0;
  for (int t = 0; t < 6; ++t) {
    tools.emplace_back([&] {
      for (int i = 0; i < 5; ++i) seen += cache.searchAssets().size();
    });
  }
  // The looks a turn's start asks for, on a thread of their own as on the pool.
  std::thread refreshes([&] {
    refreshThread = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) cache.refresh();
  });
  for (int i = 0; i < 200; ++i) {
    std::set<Uuid> proxies;
    if (i % 2) proxies.insert(clips[static_cast<std::size_t>(i) % clips.size()].id());
    cache.setProxyClipIDs(std::move(proxies));
    std::this_thread::yield();
  }
  for (auto& t : tools) t.join();
  refreshes.join();
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(seen.load(), 6u * 5u * 50u);
  // Once per clip with the one read, and at each refresh (the first refresh's look is the read's
  // when it made the read): the calls and the new proxy sets look at no file.
  EXPECT_EQ(fileChecks.load(), (readByRefresh ? 3 : 4) * 50);
}

// A tool call over a library that is all here reads the cached list itself, not a copy; once a
// clip is gone it gets a list without it, which later calls share, and the cache keeps every clip.
TEST(DirectorAssetCache, ToolCallsShareOneListWhileNothingMoves) {
  Fixture f;
  const std::vector<VideoAsset> clips = {clipAt(f.tmp.file("a.mov")), clipAt(f.tmp.file("b.mov")),
                                         clipAt(f.tmp.file("c.mov"))};
  for (const auto& c : clips) touch(*catalogkit::pathFromFileUrl(c.url));
  DirectorAssetCache cache(f.tmp.file("none.sqlite3"), {}, f.logger, [&] { return clips; });
  cache.setLightweightCount(3);
  const auto first = cache.sharedSearchAssets();
  const auto second = cache.sharedSearchAssets();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(names(*first), (std::vector<std::string>{"a.mov", "b.mov", "c.mov"}));

  fs::remove(f.tmp.file("b.mov"));
  cache.refresh();
  const auto without = cache.sharedSearchAssets();
  EXPECT_NE(without.get(), first.get());
  EXPECT_EQ(names(*without), (std::vector<std::string>{"a.mov", "c.mov"}));
  EXPECT_EQ(names(*first), (std::vector<std::string>{"a.mov", "b.mov", "c.mov"}));
  EXPECT_EQ(cache.sharedSearchAssets().get(), without.get());
  // An equal proxy set and a refresh that finds the same files keep the list.
  cache.setProxyClipIDs({});
  cache.refresh();
  EXPECT_EQ(cache.sharedSearchAssets().get(), without.get());
  EXPECT_EQ(names(cache.searchAssets()), (std::vector<std::string>{"a.mov", "c.mov"}));
}

}  // namespace
}  // namespace vantorel::app
