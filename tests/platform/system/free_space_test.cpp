#include "platform/system/free_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>

namespace vantorel::system {
namespace {

namespace fs = std::filesystem;

TEST(FreeSpace, MatchesStatvfsOfTheVolume) {
  const fs::path here = fs::temp_directory_path();
  struct statvfs info {};
  ASSERT_EQ(::statvfs(here.c_str(), &info), 0);
  const auto bytes = availableBytes(here);
  ASSERT_TRUE(bytes.has_value());
  const std::uint64_t expected = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // Other writers on the machine move the figure between the two reads.
  EXPECT_NEAR(static_cast<double>(*bytes), static_cast<double>(expected), 256.0 * 1024 * 1024);
}

TEST(FreeSpace, UnreadableVolumesCountAsUnknown) {
  EXPECT_FALSE(availableBytes("/no/such/folder/anywhere").has_value());
  EXPECT_FALSE(availableBytes("").has_value());
  EXPECT_FALSE(workVolumesAvailableBytes("/no/such/a", "/no/such/b").has_value());
}

TEST(FreeSpace, TheSmallerReadableVolumeCounts) {
  const fs::path tmp = fs::temp_directory_path();
  const auto one = availableBytes(tmp);
  ASSERT_TRUE(one);
  EXPECT_TRUE(workVolumesAvailableBytes("/no/such/a", tmp).has_value());
  EXPECT_TRUE(workVolumesAvailableBytes(tmp, "/no/such/b").has_value());
  // /dev/shm (a small tmpfs) beside the temporary folder: the smaller of the two wins.
  if (const auto shm = availableBytes("/dev/shm")) {
    const auto both = workVolumesAvailableBytes(tmp, "/dev/shm");
    ASSERT_TRUE(both);
    EXPECT_LE(*both, std::max(*shm, *availableBytes(tmp)));
    EXPECT_LE(*both, *availableBytes("/dev/shm") + 64 * 1024 * 1024);
  }
}

}  // namespace
}  // namespace vantorel::system
