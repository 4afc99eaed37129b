// The stream cache: names, lookup, touch and eviction over real folders (sparse files for the
// gigabyte cases), and the registry that spares files still in use.
#include "sync_core/hls/hls_stream_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "fake_playback_backend.h"

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// The 64-bit type carries into the products below: 2 * kGiB is 2147483648, one more than a 32-bit
// int can hold.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
const double kInf = std::numeric_limits<double>::infinity();

// The temporary stream closes at the end of the statement, so the size on disk is final before a
// test looks at it.
void writeBytes(const fs::path& path, std::size_t n) { std::ofstream(path, std::ios::binary) << std::string(n, 'x'); }

// A sparse file of `size` bytes dated `age` before now.
void sparseFile(const fs::path& path, std::int64_t size, std::chrono::hours age) {
  // resize_file works only on a file that exists, so an empty one is made first.
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, static_cast<std::uintmax_t>(size));
  // Dated last, because resizing would set the write time again and lose the age.
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(HLSStreamCacheNames, UploadTagsAndRangeKeys) {
  // These tags end up inside file names through keyPrefix, so a changed result would leave files
  // already cached unfound.
  EXPECT_EQ(HLSStreamCache::uploadTag(""), "84222325");
  EXPECT_EQ(HLSStreamCache::uploadTag("abc"), "0541574b");
  EXPECT_EQ(HLSStreamCache::uploadTag("proxies/u/c/up/").size(), 8u);

  struct Row {
    double start, end;
    const char* key;
  };
  // Keys count hundredths of a second, cut and not rounded: 1.5 gives 150, while 0.009 is 0.9
  // hundredths and gives 0. Rows that end at 1'000'000 or later, infinity included, give "all";
  // 999'999 still gets its number.
  const Row rows[] = {
      {1.5, 30, "r150-3000"},      {0.004, 0.009, "r0-0"},  {0, kInf, "all"},
      {0, 1'000'000, "all"},       {1'000'000, 1'000'001, "all"}, {6, 18, "r600-1800"},
      {0.5, 999'999, "r50-99999900"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HLSStreamCache::rangeKey(row.start, row.end), row.key) << row.start << " " << row.end;
  }
  // The clip id is lowercased, and the trailing dash lets the "m" part of a finished name follow
  // directly.
  EXPECT_EQ(HLSStreamCache::keyPrefix("ABC-DEF", "", 6, 18), "abc-def-84222325-r600-1800-");
  // The finished name counts milliseconds where the key counts hundredths: 6 s is m6000 here but
  // r600 in the prefix.
  EXPECT_EQ(HLSStreamCache::finishedName("p-", 6, 18), "p-m6000x18000.mp4");
}

// Points XDG_CACHE_HOME at a scratch folder, since evict() takes no folder and would otherwise
// work on the real cache. The variable belongs to the whole process, so these tests must not run
// in parallel threads.
class HLSStreamCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CACHE_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (old) oldCache_ = old;
    ::setenv("XDG_CACHE_HOME", root_.path().c_str(), 1);
    // Asked for only after the variable is set, so that it resolves inside root_.
    dir_ = HLSStreamCache::directory();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (oldCache_) ::setenv("XDG_CACHE_HOME", oldCache_->c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
  }
  ScratchDir root_;
  fs::path dir_;
  // Empty when the variable was not set at all; TearDown then unsets it instead of leaving an
  // empty value.
  std::optional<std::string> oldCache_;
};

TEST_F(HLSStreamCacheTest, TheFolderIsSceneFetchInTheCaches) {
  EXPECT_EQ(dir_, root_.path() / "SceneFetch");
  // 5 GiB: 5 * 1073741824.
  EXPECT_EQ(HLSStreamCache::maxBytes, 5368709120);
}

TEST_F(HLSStreamCacheTest, LookupFindsAFinishedFileTouchesItAndSaysSo) {
  const std::string prefix = "clip-84222325-r600-1800-";
  const fs::path file = dir_ / (prefix + "m6000x18000.mp4");
  writeBytes(file, 3 * 1048576 + 10);
  // Dated back five hours so that the touch made by the lookup shows in the last check.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(5));
  // A file with another prefix, which the lookup has to pass over.
  writeBytes(dir_ / "other-84222325-r600-1800-m1x2.mp4", 10);

  ::testing::internal::CaptureStdout();
  const auto hit = HLSStreamCache::cachedRange(dir_, prefix);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(hit);
  // Start and end come from the milliseconds in the name, 6000 and 18000, and the last field is
  // the file size in bytes.
  EXPECT_EQ(*hit, (HLSFetchedRange{file, 6.0, 18.0, 0, 3 * 1048576 + 10}));
  EXPECT_EQ(out, "[SceneFetch] cache hit " + prefix + "m6000x18000.mp4 (3MB)\n");
  // A hit renews the write time, which moves the file to the end of the eviction order.
  EXPECT_GT(fs::last_write_time(file), fs::file_time_type::clock::now() - std::chrono::minutes(1));
}

TEST_F(HLSStreamCacheTest, LookupMisses) {
  const std::string prefix = "clip-84222325-r0-100-";
  struct Row {
    const char* name;
    std::size_t bytes;
  };
  const Row rows[] = {
      {"m0x1000.mp4", 0},        // empty: no hit
      {"m0x1000x2.mp4", 5},      // three pieces
      {"mabcx1000.mp4", 5},      // not a number
      {"n0x1000.mp4", 5},        // no "m"
      {"m0x1000.mov", 5},        // not .mp4
  };
  for (const Row& row : rows) {
    // The rows share one prefix, so a file left from an earlier row could answer for this one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    writeBytes(dir_ / (prefix + row.name), row.bytes);
    EXPECT_FALSE(HLSStreamCache::cachedRange(dir_, prefix)) << row.name;
  }
  // A folder that does not exist is a plain miss, not an exception.
  EXPECT_FALSE(HLSStreamCache::cachedRange(root_ / "missing", prefix));
}

TEST_F(HLSStreamCacheTest, EvictionRemovesTheOldestUntilWithinTheLimit) {
  sparseFile(dir_ / "a.mp4", 2 * kGiB, std::chrono::hours(3));
  sparseFile(dir_ / "b.mp4", 2 * kGiB, std::chrono::hours(2));
  sparseFile(dir_ / "c.mp4", 2 * kGiB, std::chrono::hours(1));
  // 6 GiB against a limit of 5: removing a.mp4 leaves 4, so eviction stops there.
  HLSStreamCache::evict(HLSStreamCache::maxBytes);
  EXPECT_FALSE(fs::exists(dir_ / "a.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / "b.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / "c.mp4"));

  // At the limit exactly: untouched.
  sparseFile(dir_ / "d.mp4", HLSStreamCache::maxBytes - 4 * kGiB, std::chrono::hours(9));
  // d.mp4 fills the remaining 1 GiB, for exactly 5 in total. As the oldest file it would be the
  // first to go if reaching the limit counted as exceeding it.
  HLSStreamCache::evict(HLSStreamCache::maxBytes);
  EXPECT_TRUE(fs::exists(dir_ / "d.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / "b.mp4"));
}

TEST_F(HLSStreamCacheTest, EvictionSparesRegisteredWorkFiles) {
  sparseFile(dir_ / ".work-aaaaaaaa.mp4", 2 * kGiB, std::chrono::hours(3));
  sparseFile(dir_ / "b.mp4", 2 * kGiB, std::chrono::hours(2));
  sparseFile(dir_ / "c.mp4", 2 * kGiB, std::chrono::hours(1));
  const Uuid work = HLSStreamCache::beginWork(dir_ / ".work-aaaaaaaa.mp4");
  // The work file is the oldest but is registered, so the next oldest, b.mp4, goes instead and 6
  // GiB becomes 4.
  HLSStreamCache::evictIn(dir_, HLSStreamCache::maxBytes);
  EXPECT_TRUE(fs::exists(dir_ / ".work-aaaaaaaa.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "b.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / "c.mp4"));

  // Once the work ends the file is an ordinary entry again.
  HLSStreamCache::endWork(work);
  HLSStreamCache::endWork(work);  // a second end is harmless
  EXPECT_FALSE(HLSStreamCache::isRegistered(dir_ / ".work-aaaaaaaa.mp4"));
  // 4 GiB remain against a limit of 2, so the older work file goes and c.mp4 fits exactly.
  HLSStreamCache::evictIn(dir_, 2 * kGiB);
  EXPECT_FALSE(fs::exists(dir_ / ".work-aaaaaaaa.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / "c.mp4"));
}

}  // namespace
}  // namespace vantorel::sync_core
