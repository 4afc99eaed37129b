// The folder stand-in for the cloud-drive container: its listing, upload flags, eviction and
// download, the move in, and paths that would lead out of it.

#include "app/proxy/folder_proxy_container.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

#include "app/proxy/mac_proxy_worker.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;

// Checks a folder that acts as a cloud drive: which entry names belong to a clip, what a listing
// returns, and how one file passes through move-in, eviction, download and removal. Each test gets
// its own container in a "drive" folder one level below a temporary directory, so files written
// beside that folder lie outside the container. SetUp creates the folder first, because a
// container without it refuses moves. Member order matters: root is built from dir, and container
// from root.
struct ContainerFixture : ::testing::Test {
  QTemporaryDir dir;
  fs::path root{dir.path().toStdString()};
  FolderProxyContainer container{root / "drive"};
  void SetUp() override { fs::create_directories(container.root()); }
  void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
};

// A name yields an id just when it is a lower-case id plus ".mov", or that same name wrapped in a
// leading dot and ".icloud". Near misses, such as a prefix or a missing ".mov", must give nothing.
TEST_F(ContainerFixture, EntryNames) {
  const Uuid id = *Uuid::fromString("0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5");
  const struct {
    const char* name;
    std::optional<Uuid> id;
  } rows[] = {
      {"0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5.mov", id},
      {".0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5.mov.icloud", id},
      {"0F8E2C4A-1B3D-4E5F-8A9B-C0D1E2F3A4B5.mov", std::nullopt},  // paths are lower case
      {"0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5.mp4", std::nullopt},
      {"0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5", std::nullopt},
      {".0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5.icloud", std::nullopt},
      {"proxy-0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5.mov", std::nullopt},
      {".mov", std::nullopt},
      {".icloud", std::nullopt},
      {"..icloud", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(FolderProxyContainer::clipIDOfEntryName(row.name), row.id) << row.name;
}

TEST_F(ContainerFixture, ListsTheUsersProxiesAndTheirPlaceholders) {
  const Uuid a = Uuid::random(), b = Uuid::random();
  write(container.root() / "Proxies/user-1" / (a.toLowerString() + ".mov"), "a");
  write(container.root() / "Proxies/user-1" / ("." + b.toLowerString() + ".mov.icloud"), "b");
  write(container.root() / "Proxies/user-1/notes.txt", "x");
  write(container.root() / "Proxies/user-2" / (Uuid::random().toLowerString() + ".mov"), "c");
  // The id is passed in upper case while the folder is "user-1", and the expected paths are lower
  // case too. The text file and the other user's clip must not show up.
  const auto files = container.listProxyFiles("USER-1");
  // The placeholder of b is listed under the name its content will have, without the dot and
  // ".icloud", so a caller handles evicted and present files alike.
  EXPECT_EQ(files, (std::map<Uuid, std::string>{{a, "Proxies/user-1/" + a.toLowerString() + ".mov"},
                                                 {b, "Proxies/user-1/" + b.toLowerString() + ".mov"}}));
  EXPECT_TRUE(container.listProxyFiles("nobody").empty());
  EXPECT_TRUE(container.listProxyFiles("../drive").empty());
}

TEST_F(ContainerFixture, MoveInEvictAndDownload) {
  const fs::path local = root / "proxy-X.mov";
  write(local, "proxy bytes");
  const std::string path = "Proxies/user-1/clip.mov";
  const auto moved = container.moveIntoContainer(local, path);
  EXPECT_EQ(moved.sha256, *MacProxyWorker::fileSHA256Hex(container.root() / path));
  // "proxy bytes" is 11 characters long.
  EXPECT_EQ(moved.size, 11);
  EXPECT_FALSE(fs::exists(local));
  EXPECT_TRUE(container.fileExists(path));
  EXPECT_FALSE(container.isUploaded(path));
  // Not uploaded: the drive keeps the local copy.
  container.evictItem(path);
  EXPECT_TRUE(fs::exists(container.root() / path));
  container.setUploaded(path, true);
  container.evictItem(path);
  EXPECT_FALSE(fs::exists(container.root() / path));
  EXPECT_TRUE(container.fileExists(path));  // the placeholder
  // The download brings the content back when the digest matches.
  EXPECT_EQ(container.materialize(path, "00"), std::nullopt);
  // The failed attempt with digest "00" must leave the placeholder usable, so the right digest
  // still succeeds here.
  EXPECT_EQ(container.materialize(path, moved.sha256), container.root() / path);
  EXPECT_TRUE(fs::exists(container.root() / path));
  // A new move replaces the file and is not uploaded.
  write(local, "new bytes");
  // The path was flagged as uploaded earlier. If the flag outlived the replacement, an eviction
  // could drop content that exists nowhere else.
  container.moveIntoContainer(local, path);
  EXPECT_FALSE(container.isUploaded(path));
  container.removeItem(path);
  EXPECT_FALSE(container.fileExists(path));
  container.removeItem(path);  // nothing there is no error
}

TEST_F(ContainerFixture, AnUnavailableFolderRefusesTheMove) {
  const fs::path local = root / "proxy-Y.mov";
  write(local, "bytes");
  // The local file sits beside the container, not in it, so it survives this removal and can show
  // that a refused move keeps its source.
  fs::remove_all(container.root());
  EXPECT_FALSE(container.isAvailable());
  EXPECT_EQ(container.containerURL("Proxies/u/c.mov"), std::nullopt);
  EXPECT_THROW(container.moveIntoContainer(local, "Proxies/u/c.mov"), ProxyContainerError);
  EXPECT_TRUE(fs::exists(local));
}

TEST_F(ContainerFixture, PathsThatLeadOutAreRefused) {
  write(root / "outside.mov", "keep me");
  // The third path starts inside the container, but its two parent steps cancel "Proxies" and then
  // leave the root, so checking the start of a path is not enough.
  for (const std::string path : {"../outside.mov", "/etc/passwd", "Proxies/../../outside.mov", ""}) {
    EXPECT_EQ(container.containerURL(path), std::nullopt) << path;
    EXPECT_FALSE(container.fileExists(path)) << path;
    EXPECT_EQ(container.materialize(path, ""), std::nullopt) << path;
    // Removal throws for these paths, whereas a missing item at a valid path is passed over
    // quietly.
    EXPECT_THROW(container.removeItem(path), ProxyContainerError) << path;
  }
  EXPECT_TRUE(fs::exists(root / "outside.mov"));
}

}  // namespace
}  // namespace vantorel::app
