#include "platform/system/folder_bookmark.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace vantorel::system {
namespace {

namespace fs = std::filesystem;

struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "bookmark-XXXXXX").string();
    root = fs::path(::mkdtemp(pattern.data()));
  }
  ~ScratchFolder() { fs::remove_all(root); }
  fs::path root;
};

TEST(FolderBookmark, StandardizedPaths) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {{"/a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"/a/./b//", "/a/b"}, {"/a/c/../b", "/a/b"}, {"/", "/"}};
  for (const auto& row : rows) EXPECT_EQ(standardizedFolderPath(row.in), fs::path(row.out)) << row.in;
}

TEST(FolderBookmark, RoundTripsAndResolvesWhileTheFolderExists) {
  ScratchFolder scratch;
  const fs::path folder = scratch.root / "Footage \xff raw";  // not UTF-8: any bytes make a path
  fs::create_directory(folder);
  const auto bookmark = FolderBookmark::make(folder.string() + "/");
  ASSERT_TRUE(bookmark);
  EXPECT_EQ(bookmark->path, folder.string());
  EXPECT_EQ(FolderBookmark::decode(bookmark->encode()), bookmark);
  const auto resolved = bookmark->resolve();
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->folder, folder);
  EXPECT_FALSE(resolved->stale);

  // Another folder at the same path still resolves, flagged stale.
  fs::remove(folder);
  EXPECT_FALSE(bookmark->resolve());
  fs::create_directory(scratch.root / "other");
  fs::create_directory(folder);
  fs::remove(scratch.root / "other");
  const auto again = bookmark->resolve();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->stale, FolderBookmark::make(folder)->inode != bookmark->inode);
}

TEST(FolderBookmark, NoBookmarkOfAFileOrAMissingFolder) {
  ScratchFolder scratch;
  const fs::path file = scratch.root / "clip.mov";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  EXPECT_FALSE(FolderBookmark::make(file));
  EXPECT_FALSE(FolderBookmark::make(scratch.root / "missing"));
  EXPECT_FALSE(FolderBookmark::make(""));
}

TEST(FolderBookmark, DecodingRefusesWhatItDidNotWrite) {
  const std::string good = FolderBookmark{"/a", 1, 2}.encode();
  const std::string rows[] = {"",
                              "VFB1",
                              good.substr(0, 20),
                              "XFB1" + good.substr(4),
                              good.substr(0, 20) + "relative",
                              good.substr(0, 20) + std::string("/a\0b", 4),
                              "{\"path\":\"/a\"}"};
  for (const auto& row : rows) EXPECT_FALSE(FolderBookmark::decode(row)) << row;
  EXPECT_TRUE(FolderBookmark::decode(good));
}

}  // namespace
}  // namespace vantorel::system
