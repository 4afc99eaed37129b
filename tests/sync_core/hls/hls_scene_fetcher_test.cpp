// Range fetching over a playback port in memory: the playlist rules, the covering selection,
// the order and bound of downloads, progress, names, the cache, and what a failure leaves.
#include "sync_core/hls/hls_scene_fetcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "fake_playback_backend.h"
#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_manifest.h"

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;
using testing::FakePlaybackBackend;
using testing::ScratchDir;

// Used as a range end that reaches to the close of the clip, however long it is.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kClip = "3f2a1b4c-5d6e-4f70-8192-a3b4c5d6e7f8";
const std::string kIV = "IV=0x000102030405060708090a0b0c0d0e0f";

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, so a comparison
// with the expected bytes fails without a separate check.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Throws if the folder does not exist, so callers test for that first where it may be missing. The
// order is unspecified, and the tests therefore compare against no name or a single one.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  return out;
}

// Builds the form without hash lines. Each segment gets a duration line, a key line of its own and
// its name, in that order; the key line at the top serves the map.
std::string playlistOf(int segments, double seconds) {
  std::string text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://c\"," + kIV + "\n#EXT-X-MAP:URI=\"init.mp4\"\n";
  for (int i = 0; i < segments; ++i) {
    text += "#EXTINF:" + std::to_string(seconds) + ",\n#EXT-X-KEY:METHOD=AES-128," + kIV + "\n" +
            hls_files::segmentName(i) + "\n";
  }
  return text;
}

// The starts of the covering segments.
std::vector<double> starts(const std::vector<HLSPlaylistIndex::Entry>& entries) {
  std::vector<double> out;
  for (const auto& e : entries) out.push_back(e.start);
  return out;
}

TEST(HLSPlaylistIndex, ReadsFilesIVsAndClipTimes) {
  // Besides the plain case, the text holds a blank line, upper-case hexadecimal digits and a
  // duration line whose first field is empty. In "#EXTINF:,4.5,title" the empty field is skipped
  // and 4.5 is read.
  const std::string text =
      "#EXTM3U\n\n#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://c\",IV=0x00000000000000000000000000000001\n"
      "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:6.00000,\n#EXT-X-KEY:METHOD=AES-128,IV=0x000000000000000000000000000000AB\n"
      "seg_00000.m4s\n#EXTINF:,4.5,title\n#EXT-X-KEY:METHOD=AES-128,IV=0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"
      "seg_00001.m4s\n#EXT-X-ENDLIST\n";
  const HLSPlaylistIndex index(text);
  std::vector<std::uint8_t> one(16, 0), ab(16, 0), ff(16, 0xFF);
  one[15] = 1;
  ab[15] = 0xAB;
  // The map takes the IV of the key line above it and has neither start nor duration. Without hash
  // lines its hash stays empty.
  EXPECT_EQ(index.initSegment, (HLSPlaylistIndex::Entry{"init.mp4", one, 0, 0, std::nullopt}));
  ASSERT_EQ(index.segments.size(), 2u);
  EXPECT_EQ(index.segments[0], (HLSPlaylistIndex::Entry{"seg_00000.m4s", ab, 0, 6, std::nullopt}));
  // Starts are a running sum of the durations: the first segment covers 0 to 6, so this one starts
  // at 6 and the clip ends at 6 + 4.5 = 10.5.
  EXPECT_EQ(index.segments[1], (HLSPlaylistIndex::Entry{"seg_00001.m4s", ff, 6, 4.5, std::nullopt}));
  EXPECT_DOUBLE_EQ(index.duration(), 10.5);
}

TEST(HLSPlaylistIndex, MalformedPlaylists) {
  // Joined as key + map + seg, these pieces form a playlist that parses. The rows leave out, move
  // or spoil one of them, so that a refusal can be traced to that change.
  const std::string key = "#EXT-X-KEY:METHOD=AES-128," + kIV + "\n";
  const std::string map = "#EXT-X-MAP:URI=\"init.mp4\"\n";
  const std::string seg = "#EXTINF:6,\n" + key + "seg_00000.m4s\n";
  struct Row {
    const char* why;
    std::string text;
  };
  // A key line serves one file and is then used up, which is why the second row fails although a
  // key line came earlier. Names with a slash, ".." or a control character are refused because
  // they become part of a request path.
  const Row rows[] = {
      {"segment without EXTINF", key + map + key + "seg_00000.m4s\n"},
      {"segment without a key line since the last", key + map + seg + "#EXTINF:6,\nseg_00001.m4s\n"},
      {"map before any key line", map + seg},
      {"IV of 30 digits", "#EXT-X-KEY:METHOD=AES-128,IV=0x000102030405060708090a0b0c0d0e\n" + map + seg},
      {"IV not hexadecimal", "#EXT-X-KEY:METHOD=AES-128,IV=0x000102030405060708090a0b0c0d0eZZ\n" + map + seg},
      {"key line without IV", "#EXT-X-KEY:METHOD=AES-128\n" + map + seg},
      {"no map line", key + seg},
      {"no segments", key + map},
      {"map without URI", key + "#EXT-X-MAP:BYTERANGE=1\n" + seg},
      {"map URI unterminated", key + "#EXT-X-MAP:URI=\"init.mp4\n" + seg},
      {"EXTINF without number", key + map + "#EXTINF:abc,\n" + key + "seg_00000.m4s\n"},
      {"EXTINF empty", key + map + "#EXTINF:,\n" + key + "seg_00000.m4s\n"},
      {"EXTINF not finite", key + map + "#EXTINF:inf,\n" + key + "seg_00000.m4s\n"},
      {"segment name with a slash", key + map + "#EXTINF:6,\n" + key + "../other/seg.m4s\n"},
      {"segment name dot-dot", key + map + "#EXTINF:6,\n" + key + "..\n"},
      {"segment name with a control character", key + map + "#EXTINF:6,\n" + key + "seg\x01.m4s\n"},
      {"map name with a slash", key + "#EXT-X-MAP:URI=\"/etc/init.mp4\"\n" + seg},
  };
  for (const Row& row : rows) {
    try {
      HLSPlaylistIndex index(row.text);
      ADD_FAILURE() << row.why << " parsed";
    } catch (const HLSAuthoringError& error) {
      // Comparing the whole error rules out a refusal for another reason; an exception of another
      // type would fail the test by escaping.
      EXPECT_EQ(error, HLSAuthoringError::malformedManifest()) << row.why;
    }
  }
  // An empty map name between two quotes is accepted.
  EXPECT_EQ(HLSPlaylistIndex(key + "#EXT-X-MAP:URI=\"\"\n" + seg).initSegment.name, "");
}

// The checked form as the bridge reads it: each file takes the hash line before it, and a gap,
// an unknown format or a late format line is refused.
TEST(HLSPlaylistIndex, ACheckedPlaylistGivesEveryFileItsHashAndRefusesGaps) {
  // Every file gets an IV of one repeated byte and a hash of one repeated digit, so a value
  // attached to the wrong file shows up at once.
  const auto file = [](std::string name, double duration, std::uint8_t iv, char digit) {
    return HLSSegment{std::move(name), duration, std::vector<std::uint8_t>(16, iv), std::string(64, digit), 1};
  };
  // Written by the real manifest code rather than by hand, so the test also fails if writer and
  // reader stop agreeing on the format.
  const std::string checked = HLSManifest::mediaPlaylist(
      "c", file("init.mp4", 0, 1, 'a'), {file("seg_00000.m4s", 6, 2, 'b'), file("seg_00001.m4s", 6, 3, 'c')});
  const HLSPlaylistIndex index(checked);
  EXPECT_EQ(index.initSegment.sha256, std::string(64, 'a'));
  ASSERT_EQ(index.segments.size(), 2u);
  EXPECT_EQ(index.segments[0].sha256, std::string(64, 'b'));
  EXPECT_EQ(index.segments[1].sha256, std::string(64, 'c'));

  // Removes the first occurrence. If the text is not there, erase() throws std::out_of_range, so a
  // changed manifest format cannot turn a row into a test of the untouched playlist.
  const auto without = [&](const std::string& cut) {
    std::string text = checked;
    text.erase(text.find(cut), cut.size());
    return text;
  };
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = checked;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Includes the line break, so cutting it leaves no blank line behind.
  const std::string hashB = "#EXT-X-VANTOREL-SHA256:" + std::string(64, 'b') + "\n";
  struct Row {
    const char* why;
    std::string text;
  };
  // In the fourth row the format line is cut from its place and added at the very end, after the
  // files it should have announced. The last row has 63 digits where 64 are needed.
  const Row rows[] = {
      {"a segment without its hash", without(hashB)},
      {"the map without its hash", without("#EXT-X-VANTOREL-SHA256:" + std::string(64, 'a') + "\n")},
      {"an unknown format", replaced("#EXT-X-VANTOREL-FORMAT:2", "#EXT-X-VANTOREL-FORMAT:3")},
      {"a format line after a file", without("#EXT-X-VANTOREL-FORMAT:2\n") + "#EXT-X-VANTOREL-FORMAT:2\n"},
      {"a short hash", replaced(hashB, "#EXT-X-VANTOREL-SHA256:" + std::string(63, 'b') + "\n")},
  };
  for (const Row& row : rows) {
    try {
      HLSPlaylistIndex parsed(row.text);
      ADD_FAILURE() << row.why << " parsed";
    } catch (const HLSAuthoringError& error) {
      EXPECT_EQ(error, HLSAuthoringError::malformedManifest()) << row.why;
    }
  }
}

TEST(HLSPlaylistIndex, CoveringSelection) {
  // The segments start at 0, 6, 12, 18 and 24.
  const HLSPlaylistIndex index(playlistOf(5, 6));  // 30 s
  struct Row {
    double start, end;
    std::vector<double> starts;
  };
  // A segment that merely touches the range is left out: 6 to 12 takes one segment, while 5.9 to
  // 12.1 takes three. A range at or past the end gives the last segment instead of nothing, and a
  // start that is negative or not a number counts as 0.
  const Row rows[] = {
      {6, 12, {6}},
      {5.9, 12.1, {0, 6, 12}},
      {100, 200, {24}},
      {30, 40, {24}},
      {0, kInf, {0, 6, 12, 18, 24}},
      {kNaN, 7, {0, 6}},
      {-5, 1, {0}},
      {29.5, 29.6, {24}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(starts(index.covering(row.start, row.end)), row.starts) << row.start << " to " << row.end;
  }
  // With no segments there is no last one to fall back on, so the selection is empty.
  EXPECT_TRUE(HLSPlaylistIndex(index.initSegment, {}).covering(0, 10).empty());
}

// Points the cache folder into a scratch folder for the length of a test, so the shared cache code
// neither reads nor fills the user's real cache. Streams are published into an in-memory backend
// that records its calls.
class HLSSceneFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CACHE_HOME");
    // Copied at once, because the setenv() that follows may invalidate the pointer. An empty
    // optional means that the variable was not set and must be unset again.
    if (old) oldCache_ = old;
    ::setenv("XDG_CACHE_HOME", (root_ / "caches").c_str(), 1);
    backend_ = std::make_shared<FakePlaybackBackend>();
  }
  void TearDown() override {
    if (oldCache_) ::setenv("XDG_CACHE_HOME", oldCache_->c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
  }
  // Published under the session's prefix (the fetcher has none) unless `prefix` is given.
  HLSSceneFetcher fetcherFor(int segments, std::optional<std::string> prefix = std::nullopt) {
    std::string folder = prefix.value_or(backend_->sessionPrefix);
    // The stream must be stored under a folder path, but the fetcher gets `prefix` as the caller
    // wrote it, so tests can see how it treats a missing closing slash.
    if (!folder.ends_with('/')) folder.push_back('/');
    // Each call publishes a new stream and replaces stream_, so plainOf() describes the latest one
    // and not what an earlier fetcher was made for.
    stream_ = testing::publishFakeStream(*backend_, folder, kClip, segments);
    return HLSSceneFetcher(kClip, SecretBytes(stream_.key), prefix, backend_, HLSSceneFetcher::EntryPlaylist::media);
  }
  // The expected scene file: the plain map followed by `count` plain segments from index `first`,
  // joined with nothing between them.
  std::string plainOf(std::size_t first, std::size_t count) const {
    std::string out = testing::asText(stream_.init);
    for (std::size_t i = first; i < first + count; ++i) out += testing::asText(stream_.segments[i]);
    return out;
  }

  ScratchDir root_;
  std::optional<std::string> oldCache_;
  std::shared_ptr<FakePlaybackBackend> backend_;
  testing::FakeStream stream_;
};

TEST_F(HLSSceneFetcherTest, InvalidRangesFetchNothing) {
  const HLSSceneFetcher fetcher = fetcherFor(2);
  // Drops whatever was recorded up to here, so the checks at the end see the fetches alone.
  backend_->clearCalls();
  // An empty range counts as invalid just like a negative, undefined or reversed one. These reach
  // covering() in no case, though covering() itself would tolerate them.
  const std::pair<double, double> rows[] = {{5, 5}, {-1, 3}, {kNaN, 3}, {8, 2}};
  for (const auto& [start, end] : rows) {
    try {
      fetcher.fetch(root_ / "out", nullptr, start, end);
      ADD_FAILURE() << start << " to " << end << " fetched";
    } catch (const HLSSceneFetchError& error) {
      EXPECT_EQ(error.code(), HLSSceneFetchError::Code::invalidRange);
      // A NaN is not equal to itself, so the plain comparison would fail for that row.
      EXPECT_TRUE(error.start() == start || (std::isnan(start) && std::isnan(error.start())));
      EXPECT_EQ(error.end(), end);
    }
  }
  EXPECT_TRUE(backend_->sessionCalls().empty());
  EXPECT_TRUE(backend_->fetches().empty());
  // The range is checked before the output folder is made, so a refused call leaves no trace on
  // disk.
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(HLSSceneFetcherTest, FetchWritesTheMapAndSegmentsInOrderWithProgressAndItsName) {
  const HLSSceneFetcher fetcher = fetcherFor(4);
  std::vector<double> progress;
  // Neither level exists yet; the fetch has to create both.
  const fs::path out = root_ / "made" / "here";
  const HLSFetchedRange result = fetcher.fetch(out, [&](double f) { progress.push_back(f); }, 0, 24);

  // Progress moves one step per file, and the map counts as a file: one map and four segments make
  // five steps of 0.2.
  EXPECT_EQ(progress, (std::vector<double>{0.2, 0.4, 0.6, 0.8, 1.0}));
  // The name holds the requested range in hundredths of a second and the media range in
  // milliseconds: 24 s appears as 2400 and again as 24000.
  EXPECT_EQ(result.url, out / (kClip + "-84222325-r0-2400-m0x24000.mp4"));
  EXPECT_EQ(result.segmentCount, 4);
  EXPECT_EQ(result.mediaStart, 0);
  EXPECT_EQ(result.mediaEnd, 24);
  EXPECT_EQ(readAll(result.url), plainOf(0, 4));
  EXPECT_EQ(result.byteCount, static_cast<std::int64_t>(plainOf(0, 4).size()));
  // The finished file stands alone, so the work file was moved into place or removed.
  EXPECT_EQ(names(out), std::vector<std::string>{result.url.filename().string()});
  struct stat info {};
  ASSERT_EQ(::stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(result.url.c_str(), &info), 0);
  // Only the bits of group and others are checked; none of them may be set.
  EXPECT_EQ(info.st_mode & 0077, 0u);

  // The session carried no duration; every fetch used its token and prefix.
  ASSERT_EQ(backend_->sessionCalls().size(), 1u);
  EXPECT_EQ(backend_->sessionCalls()[0].clipId, kClip);
  EXPECT_FALSE(backend_->sessionCalls()[0].duration);
  for (const auto& f : backend_->fetches()) {
    EXPECT_EQ(f.token, "tok-1");
    EXPECT_TRUE(f.path.starts_with("server/prefix/")) << f.path;
  }
  // The sealed playlist has to come first, since it names the other files and carries their IVs.
  EXPECT_EQ(backend_->fetches().front().path, "server/prefix/manifest.m3u8.enc");
}

TEST_F(HLSSceneFetcherTest, ARepeatIsAnsweredFromTheCacheWithNoRequest) {
  const HLSSceneFetcher fetcher = fetcherFor(5);
  const HLSFetchedRange first = fetcher.fetch(root_ / "out", nullptr, 6, 18);
  // 6 s to 18 s becomes r600-1800 and m6000x18000. Both ends fall on segment borders, so just the
  // segments starting at 6 and 12 are fetched.
  EXPECT_EQ(first.url.filename(), kClip + "-84222325-r600-1800-m6000x18000.mp4");
  EXPECT_EQ(first.segmentCount, 2);
  EXPECT_EQ(readAll(first.url), plainOf(1, 2));

  backend_->clearCalls();
  std::vector<double> progress;
  ::testing::internal::CaptureStdout();
  const HLSFetchedRange again = fetcher.fetch(root_ / "out", [&](double f) { progress.push_back(f); }, 6, 18);
  const std::string line = ::testing::internal::GetCapturedStdout();
  // A cache hit reports the same file, times and size but a segment count of 0, because nothing
  // was downloaded.
  EXPECT_EQ(again, (HLSFetchedRange{first.url, 6, 18, 0, first.byteCount}));
  // One jump to the end, without the steps in between.
  EXPECT_EQ(progress, std::vector<double>{1.0});
  EXPECT_TRUE(backend_->sessionCalls().empty());
  EXPECT_TRUE(backend_->fetches().empty());
  EXPECT_NE(line.find("[SceneFetch] cache hit " + first.url.filename().string()), std::string::npos);

  // Another upload of the same clip is another name.
  const HLSSceneFetcher other(kClip, SecretBytes(stream_.key), std::string("abc"), backend_, HLSSceneFetcher::EntryPlaylist::media);
  testing::publishFakeStream(*backend_, "abc/", kClip, 5);
  EXPECT_THROW(other.fetch(root_ / "out", nullptr, 6, 18), std::exception);  // new key: cannot open
  // The request proves that the cached file of the first upload was not handed out, although clip
  // and range are the same.
  EXPECT_EQ(backend_->fetches().back().path, "abc/manifest.m3u8.enc");
}

TEST_F(HLSSceneFetcherTest, AFailedSegmentCancelsTheOthersAndLeavesNothing) {
  const HLSSceneFetcher fetcher = fetcherFor(5);
  // Segments 0 and 1 wait up to 200 times 10 ms, two seconds in all, and leave early once a stop
  // is requested. Segment 2 fails in the meantime with both of them still running.
  backend_->onFetch = [](const std::string& path, std::stop_token stop) {
    if (path.ends_with("seg_00002.m4s")) throw HLSCloudError::httpError(500, "relay: boom");
    if (path.ends_with("seg_00000.m4s") || path.ends_with("seg_00001.m4s")) {
      // Slow enough that the failure arrives first; the cancellation ends the wait.
      for (int i = 0; i < 200 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  try {
    fetcher.fetch(root_ / "out", nullptr, 0, 30);
    ADD_FAILURE() << "fetched";
  } catch (const HLSCloudError& error) {
    // The caller must get the failure that started it, not an error from the downloads that were
    // cancelled because of it.
    EXPECT_EQ(error, HLSCloudError::httpError(500, "relay: boom"));
  }
  // The folder itself stays, since it was made before the segments arrived, but the work file is
  // gone.
  EXPECT_TRUE(names(root_ / "out").empty());
  // Segments after the failed one were never asked for.
  for (const auto& f : backend_->fetches()) {
    EXPECT_FALSE(f.path.ends_with("seg_00004.m4s")) << f.path;
  }
}

TEST_F(HLSSceneFetcherTest, AWrongKeyThrowsAndLeavesNoFolder) {
  const HLSSceneFetcher fetcher = fetcherFor(2);
  // Same clip and same upload with a random key, so opening the playlist is what fails.
  const HLSSceneFetcher wrongKey(kClip, SecretBytes(testing::randomBytes(16)), std::nullopt, backend_, HLSSceneFetcher::EntryPlaylist::media);
  EXPECT_ANY_THROW(wrongKey.fetch(root_ / "out", nullptr, 0, 5));
  // The playlist is opened before the folder is created. Compare the failed segment above, where
  // the folder already exists.
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(HLSSceneFetcherTest, AStalledFirstSegmentBoundsTheFinishedOnesWaiting) {
  const HLSSceneFetcher fetcher = fetcherFor(20);
  // Guards `started` and `released`, which the download threads and the test thread share.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int started = 0;
  backend_->onFetch = [&](const std::string& path, std::stop_token) {
    // Playlists and the map do not end in .m4s and are let through uncounted, so `started` counts
    // segments alone.
    if (!path.ends_with(".m4s")) return;
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    // The wait gives up the mutex, so the other downloads can still enter the hook while this one
    // is stalled.
    if (path.ends_with("seg_00000.m4s")) changed.wait(lock, [&] { return released; });
  };
  std::optional<HLSFetchedRange> result;
  // The fetch cannot return before the first segment is released, so it needs a thread of its own
  // while the test looks on.
  std::thread fetching([&] { result = fetcher.fetch(root_ / "out", nullptr, 0, kInf); });
  // The stalled one, two more in flight, then new downloads only while fewer than kMaxWaiting
  // finished ones wait.
  const int bound = HLSSceneFetcher::kMaxInFlight + HLSSceneFetcher::kMaxWaiting - 1;
  bool reached = false;
  {
    std::unique_lock lock(mutex);
    reached = changed.wait_for(lock, std::chrono::seconds(10), [&] { return started >= bound; });
  }
  // Time for a fetcher without a bound to start more downloads. Without the pause, the count would
  // be read just as it reached the bound and the check below could not fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Meanwhile the work file is there, named by the first eight characters of a UUID, and registered.
  const std::vector<std::string> during = names(root_ / "out");
  // The length is 6 for ".work-", 8 for the characters and 4 for ".mp4", 18 in all. The result is
  // stored rather than asserted, because leaving the test with the thread still running would end
  // the whole process.
  const bool oneWorkFile = during.size() == 1 && during[0].size() == 18 && during[0].starts_with(".work-") &&
                           during[0].ends_with(".mp4") &&
                           during[0].substr(6, 8).find_first_not_of("0123456789ABCDEF") == std::string::npos &&
                           HLSStreamCache::isRegistered(root_ / "out" / during[0]);
  int startedWhileStalled = 0;
  {
    std::lock_guard lock(mutex);
    // Read under the same lock that sets `released`, so no download started after the release is
    // counted.
    startedWhileStalled = started;
    released = true;
  }
  changed.notify_all();
  // Checks come after the join, when `result` is no longer written and a failing ASSERT can leave
  // the test without harm.
  fetching.join();
  EXPECT_TRUE(reached);
  EXPECT_TRUE(oneWorkFile) << (during.empty() ? "(none)" : during[0]);
  EXPECT_EQ(startedWhileStalled, bound);  // not all 20: the waiting set is bounded
  ASSERT_TRUE(result);
  EXPECT_EQ(result->segmentCount, 20);
  EXPECT_EQ(readAll(result->url), plainOf(0, 20));
  EXPECT_EQ(names(root_ / "out"), std::vector<std::string>{result->url.filename().string()});
  // The registration has to end with the fetch. at() throws if no work file was seen earlier,
  // where plain indexing would be undefined.
  EXPECT_FALSE(HLSStreamCache::isRegistered(root_ / "out" / during.at(0)));
}

TEST_F(HLSSceneFetcherTest, TheResultIsSparedByTheEvictionAfterTheFetch) {
  const fs::path cache = HLSStreamCache::directory();
  fs::create_directories(cache);
  // Another fetch's work file, alone over the limit.
  const fs::path busy = cache / ".work-busybusy.mp4";
  // The file must exist before it can be resized. Growing it that way avoids writing its content.
  std::ofstream(busy).close();
  // One byte over the limit on its own, so the cache is too large whatever else is removed, and
  // eviction keeps looking for files to delete.
  fs::resize_file(busy, static_cast<std::uintmax_t>(HLSStreamCache::maxBytes + 1));
  // Registering it as work in progress protects it, which leaves the fetched result as the one
  // candidate for eviction.
  const Uuid work = HLSStreamCache::beginWork(busy);
  const HLSSceneFetcher fetcher = fetcherFor(2);
  const HLSFetchedRange result = fetcher.fetch(cache, nullptr, 0, 12);
  EXPECT_TRUE(fs::exists(result.url));
  EXPECT_FALSE(HLSStreamCache::isRegistered(result.url));  // released once returned
  // The registrations are shared by the whole process, so this one is ended here and not left for
  // other tests.
  HLSStreamCache::endWork(work);
}

TEST_F(HLSSceneFetcherTest, WholeClipFilesAreSharedByLaterRequests) {
  const HLSSceneFetcher fetcher = fetcherFor(3, std::string("proxies/u/c/up"));
  // The closing slash is added by the fetcher. It matters because the upload tag in the file name
  // is computed from this form.
  EXPECT_EQ(fetcher.publishedPrefix(), "proxies/u/c/up/");
  EXPECT_FALSE(HLSSceneFetcher::cachedSceneURL(kClip));
  const fs::path whole = HLSSceneFetcher::ensureWholeClip(kClip, fetcher);
  EXPECT_EQ(whole.parent_path(), HLSStreamCache::directory());
  // A whole clip has "all" in place of the requested range, so its name can be found without
  // knowing the length. The media range still follows: three segments of 6 s give m0x18000.
  EXPECT_EQ(whole.filename(), kClip + "-" + HLSStreamCache::uploadTag("proxies/u/c/up/") + "-all-m0x18000.mp4");
  EXPECT_EQ(readAll(whole), plainOf(0, 3));
  struct stat info {};
  ASSERT_EQ(::stat(HLSStreamCache::directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  backend_->clearCalls();
  std::string upper = kClip;
  // toupper() is undefined for negative values, hence the cast before the call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The lookup takes the id in either case and needs no fetcher, key or request, just the files in
  // the cache folder.
  EXPECT_EQ(HLSSceneFetcher::cachedSceneURL(upper), whole);
  EXPECT_EQ(HLSSceneFetcher::ensureWholeClip(kClip, fetcher), whole);
  // fetchWholeClip() agrees with ensureWholeClip() on name and folder, so either finds what the
  // other stored.
  EXPECT_EQ(fetcher.fetchWholeClip(HLSStreamCache::directory(), nullptr).url, whole);
  EXPECT_TRUE(backend_->fetches().empty());
}

// What the relay hands over is checked against the playlist's hashes before it is decrypted: a
// flip in the first or a middle block leaves the padding intact, so unchecked it would decrypt
// into the scene file.
TEST_F(HLSSceneFetcherTest, AFileThatDoesNotMatchItsHashIsRefusedAndNothingIsWritten) {
  struct Row {
    const char* why;
    // Serves twice: it picks the file to alter and is the name the error must carry.
    std::string file;
    std::function<void(std::string&)> alter;
  };
  // The later rows keep a shape that decryption alone would not object to: another segment's bytes
  // in full, or one 16-byte block fewer, which still leaves whole AES blocks.
  const Row rows[] = {
      {"map, first byte flipped", "init.mp4", [](std::string& b) { b[0] = static_cast<char>(b[0] ^ 1); }},
      {"first segment, a middle byte flipped", "seg_00000.m4s",
       [](std::string& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 4); }},
      {"last segment, first byte flipped", "seg_00002.m4s", [](std::string& b) { b[0] = static_cast<char>(b[0] ^ 0x80); }},
      {"middle segment, the first segment's bytes", "seg_00001.m4s",
       [this](std::string& b) { b = backend_->get(backend_->sessionPrefix + "seg_00000.m4s"); }},
      {"middle segment, last block dropped", "seg_00001.m4s", [](std::string& b) { b.resize(b.size() - 16); }},
  };
  for (const Row& row : rows) {
    // Publishes a fresh stream under the same prefix, which overwrites the file that the row
    // before had altered.
    const HLSSceneFetcher fetcher = fetcherFor(3);
    const std::string path = backend_->sessionPrefix + row.file;
    std::string bytes = backend_->get(path);
    row.alter(bytes);
    backend_->put(path, bytes);
    try {
      fetcher.fetchWholeClip(root_ / "out", nullptr);
      ADD_FAILURE() << row.why << ": fetched";
    } catch (const HLSAuthoringError& error) {
      EXPECT_EQ(error, HLSAuthoringError::fileMismatch(row.file)) << row.why;
      EXPECT_NE(std::string(error.what()).find(row.file), std::string::npos) << error.what();
    }
    // Whether the folder was created depends on which file is refused, so either is accepted as
    // long as no file remains.
    EXPECT_TRUE(!fs::exists(root_ / "out") || names(root_ / "out").empty()) << row.why;
  }
}

TEST_F(HLSSceneFetcherTest, AnOlderPlaylistWithoutHashesStillFetches) {
  stream_ = testing::publishFakeStream(*backend_, backend_->sessionPrefix, kClip, 3, 6.0, 3000,
                                       testing::PlaylistForm::older);
  // Makes sure the stream really lacks the hash lines; otherwise the test would pass without
  // covering the older form.
  ASSERT_EQ(stream_.playlist.find("VANTOREL"), std::string::npos);
  const HLSSceneFetcher fetcher(kClip, SecretBytes(stream_.key), std::nullopt, backend_,
                                HLSSceneFetcher::EntryPlaylist::media);
  EXPECT_EQ(readAll(fetcher.fetchWholeClip(root_ / "out", nullptr).url), plainOf(0, 3));
}

// Under a master, the media playlist must be the one the master vouches for: a playlist sealed
// again after authoring (valid under the key, but not what was published) is refused unopened.
TEST_F(HLSSceneFetcherTest, AMediaPlaylistTheMasterDoesNotVouchForIsRefused) {
  const std::string folder = backend_->sessionPrefix;
  // Built anew on each call, so it uses the key of the stream published last. It starts from the
  // master playlist, unlike the fetchers in the other tests.
  const auto fetcher = [&] {
    return HLSSceneFetcher(kClip, SecretBytes(stream_.key), std::nullopt, backend_, HLSSceneFetcher::EntryPlaylist::master);
  };
  // Seals with the stream's own key and clip id, so the playlist would open without trouble. Only
  // the hash kept in the master can tell it apart.
  const auto resealed = [&](const std::string& text) {
    backend_->put(folder + "manifest.m3u8.enc", testing::asText(HLSManifest::seal(text, stream_.key, kClip)));
  };
  // Returns nothing when the fetch succeeds, which the last check relies on. Errors of another
  // type escape and fail the test.
  const auto errorOf = [&] {
    try {
      fetcher().fetchWholeClip(root_ / "out", nullptr);
    } catch (const HLSAuthoringError& error) {
      return std::optional<HLSAuthoringError>(error);
    }
    return std::optional<HLSAuthoringError>();
  };

  stream_ = testing::publishFakeStream(*backend_, folder, kClip, 3);
  testing::publishFakeMaster(*backend_, folder, kClip, stream_);
  // First the untouched upload, to show that the later refusals come from the changes. It goes to
  // a folder of its own, so "out" can still be checked for being empty.
  const HLSFetchedRange good = fetcher().fetch(root_ / "good", nullptr, 0, 6);
  EXPECT_EQ(readAll(good.url), plainOf(0, 1));

  // The same text sealed again gives different bytes, so even an unchanged playlist no longer
  // matches the hash in the master.
  resealed(stream_.playlist);
  EXPECT_EQ(errorOf(), HLSAuthoringError::fileMismatch("manifest.m3u8.enc"));
  // A shorter playlist of the same files, sealed properly.
  std::string shorter = stream_.playlist;
  // Cuts from the last key line to the end tag, so the final segment is no longer listed. Both
  // positions are worked out before erase() changes the string.
  shorter.erase(shorter.rfind("#EXT-X-KEY:"), shorter.find("#EXT-X-ENDLIST") - shorter.rfind("#EXT-X-KEY:"));
  resealed(shorter);
  EXPECT_EQ(errorOf(), HLSAuthoringError::fileMismatch("manifest.m3u8.enc"));
  EXPECT_TRUE(!fs::exists(root_ / "out") || names(root_ / "out").empty());

  // A checked master that does not list the media playlist vouches for nothing.
  HLSManifest::Variant low{hls_files::kLowPlaylist, 1, 1280, 720, std::string(64, 'a')};
  backend_->put(folder + "master.m3u8.enc",
                testing::asText(HLSManifest::seal(HLSManifest::masterPlaylist({low}), stream_.key, kClip)));
  // There is no hash to compare with here, so the master itself is reported as malformed rather
  // than the playlist as a mismatch.
  EXPECT_EQ(errorOf(), HLSAuthoringError::malformedManifest());

  // An older master without hashes still lets any sealed media playlist through.
  testing::publishFakeMaster(*backend_, folder, kClip, stream_, testing::PlaylistForm::older);
  // Puts the full playlist back in place of the shortened one, sealed anew as in the first
  // refusal, so the master's form is what makes the difference.
  resealed(stream_.playlist);
  EXPECT_EQ(errorOf(), std::nullopt);
}

}  // namespace
}  // namespace vantorel::sync_core
