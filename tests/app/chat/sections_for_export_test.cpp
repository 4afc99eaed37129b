/*
 * Checks which scenes sectionsForExport still hands to the export. It keeps the input order,
 * records keys in a set owned by the caller, and leaves out repeats and scenes whose destination
 * already holds a finished cut. The tests work on real files in a temporary folder, because size,
 * placeholder attribute and sidecar decide what counts as finished. Callbacks supply the
 * destination and, where a test needs it, the finished test with a faked attribute read.
 */
#include "app/chat/sections_for_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "chat_fixtures.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SectionSearchResult;

// Reduces scenes to their keys, so that one comparison covers both membership and order.
std::vector<std::string> keys(const std::vector<SectionSearchResult>& sections) {
  std::vector<std::string> out;
  for (const auto& s : sections) out.push_back(s.key());
  return out;
}

class SectionsForExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name is the same for each test of this process; TearDown empties it so that no file
    // carries over to the next test.
    folder = fs::temp_directory_path() / ("sections_for_export_" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = folder / name;
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the path is handed out.
    std::ofstream(p) << bytes;
    return p;
  }
  fs::path folder;
};

TEST_F(SectionsForExportTest, EachKeyOnceAndNoFinishedCut) {
  const auto clip = testing::clip("/f/A.mov", "AA000000-0000-4000-8000-000000000001");
  const auto a = testing::scene(clip, 0, 5, "a");
  const auto b = testing::scene(clip, 5, 9, "b");
  // Same clip, times and text as the first scene, hence the same key, though it is a separate
  // object.
  const auto aAgain = testing::scene(clip, 0, 5, "a");
  const auto finished = testing::scene(clip, 9, 12, "finished");
  const auto placeholder = testing::scene(clip, 12, 14, "placeholder");
  const auto empty = testing::scene(clip, 14, 15, "empty");
  const auto nowhere = testing::scene(clip, 15, 16, "nowhere");

  // "nowhere" is left out on purpose, so its destination is nullopt; a scene without a destination
  // must stay in the result.
  std::map<std::string, fs::path> files = {
      {a.key(), folder / "a.mp4"},  // not written yet
      {b.key(), folder / "b.mp4"},
      {finished.key(), write("finished.mp4", "movie")},
      {placeholder.key(), write("placeholder.mp4", "black")},
      {empty.key(), write("empty.mp4", "")},
  };
  // The call fails where the file system keeps no user attributes. The placeholder is then an
  // ordinary non-empty file and counts as finished, so the expected list depends on this flag.
  const bool marked =
      ::setxattr(files[placeholder.key()].c_str(), kExportPlaceholderAttribute, "1", 1, 0) == 0;

  const SceneDestination destination = [&](const SectionSearchResult& s) -> std::optional<fs::path> {
    if (auto it = files.find(s.key()); it != files.end()) return it->second;
    return std::nullopt;
  };
  std::set<std::string> seen;
  const std::vector<SectionSearchResult> sections = {a, b, aAgain, finished, placeholder, empty, nowhere, finished};
  const auto result = sectionsForExport(sections, seen, destination);
  std::vector<std::string> expected = {a.key(), b.key()};
  if (marked) expected.push_back(placeholder.key());
  expected.push_back(empty.key());
  expected.push_back(nowhere.key());
  EXPECT_EQ(keys(result), expected);
  EXPECT_TRUE(seen.contains(finished.key()));  // recorded although skipped
  // Eight scenes go in; the second "a" and the second "finished" repeat a key, which leaves six.
  EXPECT_EQ(seen.size(), 6u);
  // Skipping comes last, so the other expectations have already been checked on such a file
  // system.
  if (!marked) GTEST_SKIP() << "this file system keeps no user attributes";
}

TEST_F(SectionsForExportTest, FinishedFileRule) {
  // One byte is enough to count as finished; an empty file, a missing one and a directory are not.
  EXPECT_TRUE(isFinishedSceneFile(write("cut.mp4", "x")));
  EXPECT_FALSE(isFinishedSceneFile(write("zero.mp4", "")));
  EXPECT_FALSE(isFinishedSceneFile(folder / "missing.mp4"));
  EXPECT_FALSE(isFinishedSceneFile(folder));
}

// FAT, exFAT and some mounts answer ENOTSUP for user attributes; a probe stands in for such a
// mount (no vfat image here). A placeholder there carries its sidecar mark, and an unreadable
// attribute proves nothing, so neither may be skipped as a finished cut.
TEST_F(SectionsForExportTest, AttributeErrorsDoNotSkipAScene) {
  const auto clip = testing::clip("/f/A.mov", "AA000000-0000-4000-8000-000000000002");
  const auto scene = testing::scene(clip, 0, 5, "a");
  const fs::path cut = write("cut.mp4", "movie");
  const SceneDestination destination = [&](const SectionSearchResult&) { return std::optional<fs::path>(cut); };
  struct Row {
    int error;
    bool sidecar;
    bool pending;
  };
  // ENODATA means the attribute is absent, so the cut is finished and the scene is skipped. With
  // ENOTSUP the sidecar decides. After other errors the scene stays pending, even without a
  // sidecar.
  for (const Row row : {Row{ENODATA, false, false}, Row{ENOTSUP, false, false}, Row{ENOTSUP, true, true},
                        Row{EACCES, false, true}, Row{EIO, false, true}}) {
    // Clears the sidecar of the row before; left in place, it could keep the EACCES and EIO rows
    // pending for the wrong reason.
    fs::remove(placeholderSidecar(cut));
    if (row.sidecar) std::ofstream(placeholderSidecar(cut)) << '1';
    // Mimics a failed getxattr: the result is -1 and the reason is in errno.
    const AttributeProbe probe = [&](const fs::path&, const char*) -> long {
      errno = row.error;
      return -1;
    };
    // A fresh set for each row, since a key kept from the last one would drop the scene as a
    // repeat.
    std::set<std::string> seen;
    const auto result = sectionsForExport(std::vector{scene}, seen, destination,
                                          [&](const fs::path& file) { return isFinishedExport(file, probe); });
    EXPECT_EQ(result.size(), row.pending ? 1u : 0u) << "errno " << row.error << " sidecar " << row.sidecar;
  }
}

// The chat's default test is the export layer's: a placeholder marked as the drag-out marks it
// stays pending.
TEST_F(SectionsForExportTest, DefaultRuleKeepsAMarkedPlaceholder) {
  const auto clip = testing::clip("/f/A.mov", "AA000000-0000-4000-8000-000000000003");
  const auto scene = testing::scene(clip, 0, 5, "a");
  const fs::path placeholder = write("placeholder.mp4", "black");
  // Fatal on failure, because without a mark the five bytes would pass for a finished cut and the
  // checks below would mean nothing.
  ASSERT_TRUE(markPlaceholder(placeholder));
  const SceneDestination destination = [&](const SectionSearchResult&) {
    return std::optional<fs::path>(placeholder);
  };
  std::set<std::string> seen;
  // No fourth argument here, so the built-in finished test runs in place of a probe.
  EXPECT_EQ(sectionsForExport(std::vector{scene}, seen, destination).size(), 1u);
  EXPECT_FALSE(isFinishedSceneFile(placeholder));
}

}  // namespace
}  // namespace vantorel::app
