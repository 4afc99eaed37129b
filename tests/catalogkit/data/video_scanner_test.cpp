#include "catalogkit/data/video_scanner.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <functional>

#include "platform/clouddrive/cloud_drive_container.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;

// A private folder tree for one test, removed afterwards.
class ScanTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vantorel-scan-" + Uuid::random().toLowerString());
    fs::create_directories(base_);
    fs::permissions(base_, fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // Makes a file of the given size (sparse), with its folders.
  fs::path file(const std::string& relative, std::uintmax_t size = 16) {
    fs::path p = base_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p).put('x');
    fs::resize_file(p, size);
    return p;
  }
  fs::path folder(const std::string& relative) {
    fs::create_directories(base_ / relative);
    return base_ / relative;
  }
  // The directory form of a folder path: with the trailing slash.
  static fs::path dir(const fs::path& p) { return fs::path(p.string() + "/"); }
  std::vector<std::string> names(const ScanResult& r, const fs::path& under) const {
    std::vector<std::string> out;
    for (const auto& p : r.files) out.push_back(p.lexically_relative(under).string());
    return out;
  }
  fs::path base_;
};

TEST_F(ScanTree, StandardRulesOrderAndCounts) {
  file("clip.MP4");
  file("a.txt");                 // not a video: ignored, not counted
  file("Interview_PROXY.MOV");   // pattern "_proxy"
  file("Cache/x.mov");           // the folder counts once
  file("Cache/y.mov");
  file("Cache/deep/z.mov");
  file("._clip.mov");            // hidden: never seen
  file(".hidden/h.mov");
  file("clip 10.mov");
  file("clip 2.mov");
  file("B.mov");
  file("a.mov");
  file("nested/deeper/d.mkv");
  file("nested/Proxies/p.mov");  // folder name, any case
  file("nested/x_lowres.mp4");
  file("nested/archive.tar.gz");
  file("nested/Archive2/keep.webm");  // only whole names match

  VideoScanner scanner;
  ScanResult r = scanner.scan(dir(base_), VideoFilterRules::standard());
  EXPECT_EQ(names(r, base_),
            (std::vector<std::string>{"a.mov", "B.mov", "clip 2.mov", "clip 10.mov", "clip.MP4",
                                      "nested/Archive2/keep.webm", "nested/deeper/d.mkv"}));
  EXPECT_EQ(r.skippedCount, 4u);

  // Without rules only hidden entries and other extensions stay out.
  ScanResult all = scanner.scan(dir(base_));
  EXPECT_EQ(all.files.size(), 13u);
  EXPECT_EQ(all.skippedCount, 0u);
  // Paths come back under the root as given.
  EXPECT_EQ(all.files.front().parent_path(), base_);
}

TEST_F(ScanTree, RootsOwnNameIsNeverTested) {
  file("Proxy/one.mov");
  file("Proxy/Proxy/two.mov");
  ScanResult r = VideoScanner().scan(dir(base_ / "Proxy"), VideoFilterRules::standard());
  EXPECT_EQ(names(r, base_ / "Proxy"), (std::vector<std::string>{"one.mov"}));
  EXPECT_EQ(r.skippedCount, 1u);
}

// Folder names match the rules as texts, not as byte sequences: a folder written in decomposed
// form (as copies from some file systems are) is the same name as the composed rule.
TEST_F(ScanTree, ExcludedFolderNamesMatchCanonicallyEquivalentNames) {
  file("Cafe\u0301/a.mov");   // decomposed on disk
  file("R\u00E9sum\u00E9/b.mov");  // composed on disk
  file("keep/c.mov");
  VideoFilterRules rules;
  rules.excludedFolderNames = {"caf\u00E9", "re\u0301sume\u0301"};
  ScanResult r = VideoScanner().scan(dir(base_), rules);
  EXPECT_EQ(names(r, base_), (std::vector<std::string>{"keep/c.mov"}));
  EXPECT_EQ(r.skippedCount, 2u);
}

TEST_F(ScanTree, MinimumSize) {
  file("small.mov", 1'048'575);
  file("exact.mov", 1'048'576);
  file("empty.mov", 0);
  VideoFilterRules rules;
  rules.minimumFileSizeBytes = 1'048'576;
  ScanResult r = VideoScanner().scan(dir(base_), rules);
  EXPECT_EQ(names(r, base_), (std::vector<std::string>{"exact.mov"}));
  EXPECT_EQ(r.skippedCount, 2u);
  rules.minimumFileSizeBytes = 0;
  EXPECT_EQ(VideoScanner().scan(dir(base_), rules).files.size(), 3u);
}

TEST_F(ScanTree, LinksAreNotFollowedIntoFolders) {
  file("real/inside.mov");
  fs::create_directory_symlink(base_, base_ / "loop");              // a loop back to the root
  fs::create_directory_symlink(base_ / "real", base_ / "elsewhere.mov");  // a folder link
  fs::create_symlink(base_ / "real/inside.mov", base_ / "alias.mov");     // a file link
  fs::create_symlink(base_ / "missing.mov", base_ / "broken.mov");
  ScanResult r = VideoScanner().scan(dir(base_));
  // The folder behind a link is never walked twice; a link is listed when it leads to a file.
  EXPECT_EQ(names(r, base_), (std::vector<std::string>{"alias.mov", "real/inside.mov"}));
  EXPECT_EQ(r.skippedCount, 0u);
}

// Only files with content are clips: a FIFO (whose opening waits for a writer that never comes),
// a socket or a link to one is not listed and not counted.
TEST_F(ScanTree, OnlyRegularFilesAreListed) {
  file("clip.mov");
  ASSERT_EQ(::mkfifo((base_ / "pipe.mov").c_str(), 0600), 0);
  fs::create_symlink(base_ / "pipe.mov", base_ / "pipe-link.mov");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (base_ / "socket.mp4").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ScanResult r = VideoScanner().scan(dir(base_));
  ::close(sock);
  EXPECT_EQ(names(r, base_), (std::vector<std::string>{"clip.mov"}));
  EXPECT_EQ(r.skippedCount, 0u);
}

TEST_F(ScanTree, ExcludedRootsArePrunedAndCounted) {
  file("Footage/a.mov");
  file("Container/Proxies/p.mov");
  file("Container/t.mov");
  file("Container/notes.txt");
  file("Container/Sub/s.mov");
  std::string container = (base_ / "Container").lexically_normal().string();
  VideoScanner scanner(VideoScanner::defaultSupportedExtensions(),
                       std::vector<std::string>{container});

  ScanResult above = scanner.scan(dir(base_));
  EXPECT_EQ(names(above, base_), (std::vector<std::string>{"Footage/a.mov"}));
  EXPECT_EQ(above.skippedCount, 1u);

  // Inside it: nothing is listed; each supported file and each folder of the first level counts.
  ScanResult inside = scanner.scan(dir(base_ / "Container"));
  EXPECT_TRUE(inside.files.empty());
  EXPECT_EQ(inside.skippedCount, 3u);  // Proxies, Sub, t.mov

  // A root that only shares a prefix with the excluded one is not excluded.
  file("Container2/c.mov");
  EXPECT_EQ(scanner.scan(dir(base_ / "Container2")).files.size(), 1u);
}

// The application's own cloud-drive container, at its default place or where the user put it,
// holds synced proxies and previews: no scan enters it.
TEST_F(ScanTree, TheCloudDriveContainerIsExcludedByDefault) {
  const std::string standardRoot = clouddrive::CloudDriveContainer::defaultRoot().lexically_normal().string();
  EXPECT_EQ(VideoScanner::defaultExcludedRoots(), (std::vector<std::string>{standardRoot}));
  EXPECT_EQ(VideoScanner().excludedRoots(), VideoScanner::defaultExcludedRoots());

  const std::string chosen = (base_ / "Drive").lexically_normal().string();
  const std::pair<fs::path, std::vector<std::string>> rows[] = {
      {base_ / "Drive" / "", {standardRoot, chosen}},
      {base_ / "Footage" / ".." / "Drive", {standardRoot, chosen}},
      {"relative/Drive", {standardRoot}},
      {fs::path(), {standardRoot}},
      {clouddrive::CloudDriveContainer::defaultRoot(), {standardRoot}},
  };
  for (const auto& [root, expected] : rows) EXPECT_EQ(VideoScanner::excludedRootsWith(root), expected) << root;

  file("Footage/a.mov");
  file("Drive/Proxies/p.mov");
  const ScanResult r = VideoScanner(VideoScanner::defaultSupportedExtensions(), VideoScanner::excludedRootsWith(base_ / "Drive"))
                           .scan(dir(base_));
  EXPECT_EQ(names(r, base_), (std::vector<std::string>{"Footage/a.mov"}));
  EXPECT_EQ(r.skippedCount, 1u);
}

TEST_F(ScanTree, RootErrors) {
  struct Row {
    fs::path root;
    VideoScannerError::Code code;
    std::string message;
  };
  fs::path clip = file("clip.mov");
  fs::path gone = folder("gone");
  fs::remove(gone);
  const Row rows[] = {
      {base_, VideoScannerError::notADirectory,
       "Provided URL is not a directory: " + base_.string()},
      {clip, VideoScannerError::notADirectory, "Provided URL is not a directory: " + clip.string()},
      {dir(gone), VideoScannerError::doesNotExist, "Directory does not exist: " + gone.string()},
  };
  for (const auto& row : rows) {
    try {
      VideoScanner().scan(row.root);
      ADD_FAILURE() << "scan of " << row.root << " succeeded";
    } catch (const VideoScannerError& e) {
      EXPECT_EQ(e.code(), row.code);
      EXPECT_STREQ(e.domain(), "VideoScanner");
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

// Runs check() as an unprivileged user when the tests run as the superuser, whom permissions do
// not bind; gives check()'s answer.
bool asUnprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  pid_t child = ::fork();
  if (child == 0) {
    bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && check();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ScanTree, UnreadableFoldersAreLeftOut) {
  file("open/a.mov");
  file("closed/b.mov");
  file("closed/deeper/c.mov");
  fs::permissions(base_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(base_ / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(base_ / "closed", fs::perms::none);
  fs::path root = base_;
  EXPECT_TRUE(asUnprivileged([root] {
    ScanResult r = VideoScanner().scan(dir(root));
    return r.files.size() == 1 && r.files[0] == root / "open/a.mov" && r.skippedCount == 0;
  }));
  EXPECT_TRUE(asUnprivileged([root] {
    try {
      VideoScanner().scan(dir(root / "closed"));
      return false;
    } catch (const VideoScannerError& e) {
      return e.code() == VideoScannerError::cannotEnumerate &&
             std::string(e.what()) == "Unable to enumerate directory " + (root / "closed").string();
    }
  }));
  fs::permissions(base_ / "closed", fs::perms::owner_all);
}

TEST(VideoFilterRules, ShouldExclude) {
  struct Row {
    const char* name;
    std::optional<std::int64_t> size;
    bool excluded;
  };
  VideoFilterRules rules;
  rules.excludedFilePatterns = {"", "_PROXY", "offline"};
  rules.minimumFileSizeBytes = 100;
  const Row rows[] = {
      {"Interview_proxy.mov", 500, true},
      {"INTERVIEW_PROXY.MOV", 500, true},
      {"clip_offline.mov", 500, true},
      {"clip.mov", 99, true},
      {"clip.mov", 100, false},
      {"clip.mov", std::nullopt, false},  // unknown size is kept
      {"clip.mov", 500, false},           // the empty pattern matches nothing
  };
  for (const auto& r : rows)
    EXPECT_EQ(rules.shouldExclude(fs::path("/x/") / r.name, r.size), r.excluded) << r.name;
  EXPECT_FALSE(VideoFilterRules::none().shouldExclude("/x/a_proxy.mov", 0));
}

TEST(VideoFilterRules, JsonRoundTripAndRequiredKeys) {
  const VideoFilterRules& standard = VideoFilterRules::standard();
  EXPECT_EQ(VideoFilterRules::fromJson(json::parse(json::dump(standard.toJson()))), standard);
  for (const char* key : {"excludedFolderNames", "excludedFilePatterns", "minimumFileSizeBytes"}) {
    json::Value v = standard.toJson();
    v.erase(key);
    EXPECT_THROW(VideoFilterRules::fromJson(v), json::JsonError) << key;
  }
  EXPECT_EQ(standard.excludedFilePatterns,
            (std::vector<std::string>{"_proxy", "_lowres", "_offline"}));
}

}  // namespace
}  // namespace vantorel::catalogkit
