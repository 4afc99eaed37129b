// Export file names, the traversal guard on synced paths and the finished-file test.
#include "app/export/export_paths.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>

#include "catalogkit/data/file_url.h"
#include "media_fixtures.h"
#include "platform/foundation/dates.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using Codec = ExportConfiguration::Codec;

// The fixed id makes the fallback name of a clip without any path predictable; rows that do have a
// path ignore it.
VideoAsset assetWith(const std::string& url, const std::string& relativePath,
                     Uuid id = Uuid::fromString("6F9619FF-8B86-D011-B42D-00CF4FC964FF").value()) {
  return VideoAsset(id, url, relativePath, std::nullopt, {}, {}, VideoAsset::Category::bRoll,
                    dates::fromMillis(1714564800000));
}

// Fractions are cut, not rounded: 59.99 stays 00m59s and 65.4 becomes 01m05s. Minutes run on past
// 59 with no hour part, so 6000 seconds give 100m00s. Negative and NaN times count as zero.
TEST(ExportTimeLabel, WholeSecondsAsMinutesAndSeconds) {
  const std::pair<double, const char*> rows[] = {
      {0, "00m00s"},     {59.99, "00m59s"}, {65.4, "01m05s"},         {3600, "60m00s"},
      {6000, "100m00s"}, {-3, "00m00s"},    {std::nan(""), "00m00s"}, {-0.5, "00m00s"},
  };
  for (const auto& [seconds, label] : rows) EXPECT_EQ(exportTimeLabel(seconds), label) << seconds;
  // A time far beyond any integer type still has to give some label; its text is left open.
  EXPECT_FALSE(exportTimeLabel(1e300).empty());
}

// Runs of other characters become one underscore, and underscores at the ends are dropped. The
// limit is 25 characters and applies before the final trim: 24 letters plus the underscore for the
// blank fill it, then that underscore goes and 24 letters remain.
TEST(SanitizedFileComponent, KeepsLettersMarksDigitsOfEveryScript) {
  // Some literals are split because a hex escape takes in every hex digit after it, and the b and
  // e of the next word would count as such.
  const std::pair<std::string, std::string> rows[] = {
      {"Hook: the big reveal!", "Hook_the_big_reveal"},
      {"\xC3\x9C"
       "ber Caf\xC3\xA9\xE2\x80\x94Nacht 2",
       "\xC3\x9C"
       "ber_Caf\xC3\xA9_Nacht_2"},
      {"abcdefghijklmnopqrstuvwx yz", "abcdefghijklmnopqrstuvwx"},
      {std::string(40, 'q'), std::string(25, 'q')},
      {"___", ""},
      {"", ""},
      {"a_b", "a_b"},
      {"  spaced \t  out  ", "spaced_out"},
      {"Cafe\xCC\x81 \xF0\x9F\x8E\xAC scene", "Cafe\xCC\x81_scene"},  // combining mark kept, emoji dropped
      {"\xE3\x82\xB7\xE3\x83\xBC\xE3\x83\xB3 7", "\xE3\x82\xB7\xE3\x83\xBC\xE3\x83\xB3_7"},
      {"../../etc/passwd", "etc_passwd"},
  };
  for (const auto& [label, expected] : rows) EXPECT_EQ(sanitizedFileComponent(label), expected) << label;
}

// The path is root, parent folder, clip stem, then a file name made of stem, source extension and
// the two times. A label replaces stem and extension in the file name but not in the folders.
// Times are truncated: 65.4 and 130.9 become 01m05s and 02m10s. A clip without a parent folder
// goes under Synced, and one without a usable path is named after its lower-case id.
TEST(ExportDestinationURL, FollowsTheExportPathRule) {
  const fs::path root = "/exports";
  struct Row {
    VideoAsset asset;
    double start, end;
    std::string label;
    Codec codec;
    std::string expected;
  };
  const Row rows[] = {
      {assetWith("file:///Volumes/Footage/Day1/A001_C002.MOV", ""), 65.4, 130.9, "", Codec::h264,
       "/exports/Day1/A001_C002/A001_C002_mov_01m05s-02m10s.mp4"},
      {assetWith("file:///Volumes/Footage/Day1/A001_C002.MOV", ""), 65.4, 130.9, "", Codec::prores422HQ,
       "/exports/Day1/A001_C002/A001_C002_mov_01m05s-02m10s.mov"},
      {assetWith("file:///clip.mov", ""), 0, 5, "", Codec::h265, "/exports/Synced/clip/clip_mov_00m00s-00m05s.mp4"},
      {assetWith("file:///Day1/noext", ""), 0, 5, "", Codec::h264, "/exports/Day1/noext/noext_00m00s-00m05s.mp4"},
      {assetWith("file:///Day1/A.mov", ""), 0, 5, "Hook: the big reveal!", Codec::h264,
       "/exports/Day1/A/Hook_the_big_reveal_00m00s-00m05s.mp4"},
      {assetWith("remote:abc", "Trip/Beach/clip7.mp4"), 1, 2, "", Codec::av1,
       "/exports/Beach/clip7/clip7_mp4_00m01s-00m02s.mp4"},
      {assetWith("file:///x/remote:abc", "Trip/Beach/clip7.mp4"), 1, 2, "", Codec::h264,
       "/exports/Beach/clip7/clip7_mp4_00m01s-00m02s.mp4"},
      {assetWith("remote:abc", ""), 1, 2, "", Codec::h264,
       "/exports/Synced/clip-6f9619ff-8b86-d011-b42d-00cf4fc964ff/"
       "clip-6f9619ff-8b86-d011-b42d-00cf4fc964ff_00m01s-00m02s.mp4"},
      // Synced paths from another device never climb out of the root.
      {assetWith("remote:abc", "a/../../x.mov"), 0, 1, "", Codec::h264, "/exports/_/x/x_mov_00m00s-00m01s.mp4"},
      {assetWith("remote:abc", ".."), 0, 1, "", Codec::h264, "/exports/Synced/_/__00m00s-00m01s.mp4"},
      {assetWith("remote:abc", "/etc/passwd"), 0, 1, "", Codec::h264, "/exports/etc/passwd/passwd_00m00s-00m01s.mp4"},
      {assetWith("remote:abc", "a//./b.mp4"), 0, 1, "", Codec::h264, "/exports/_/b/b_mp4_00m00s-00m01s.mp4"},
  };
  for (const auto& row : rows) {
    const auto got = exportDestinationURL(root, row.asset, row.start, row.end, row.label, row.codec);
    // Stops at the first refused row, as the next line dereferences the result.
    ASSERT_TRUE(got) << row.asset.url << " " << row.asset.relativePath;
    EXPECT_EQ(got->string(), row.expected) << row.asset.url << " " << row.asset.relativePath;
  }
}

// The text of the path is harmless here; only resolving the link on disk shows that Beach lies
// outside the root. The sibling folder Other does not exist yet and is still accepted, so a
// missing folder is no reason to refuse.
TEST(ExportDestinationURL, RefusesALinkThatLeadsOutOfTheRoot) {
  media::testing::TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root);
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", root / "Beach");
  EXPECT_FALSE(exportDestinationURL(root, assetWith("remote:abc", "Trip/Beach/clip7.mp4"), 0, 1, "", Codec::h264));
  EXPECT_TRUE(exportDestinationURL(root, assetWith("remote:abc", "Trip/Other/clip7.mp4"), 0, 1, "", Codec::h264));
}

class IsFinishedExport : public ::testing::Test {
 protected:
  // Writes the bytes as they are and returns the path; empty bytes still create a file of length
  // zero.
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path f = dir_ / name;
    std::ofstream(f, std::ios::binary) << bytes;
    return f;
  }
  media::testing::TempDir dir_;
};

TEST_F(IsFinishedExport, MissingEmptyMarkedAndUnmarkedFiles) {
  EXPECT_FALSE(isFinishedExport(dir_ / "missing.mp4"));
  EXPECT_FALSE(isFinishedExport(file("empty.mp4", "")));
  // A directory exists too, but it never counts as a finished export.
  EXPECT_FALSE(isFinishedExport(dir_.path()));
  const fs::path cut = file("cut.mp4", "movie");
  EXPECT_TRUE(isFinishedExport(cut));
  const fs::path marked = file("marked.mp4", "movie");
  // The attribute is set directly with the value "0", so its presence marks the file and not what
  // it says.
  ASSERT_EQ(::setxattr(marked.c_str(), kExportPlaceholderAttribute, "0", 1, 0), 0)
      << "user attributes on the temp folder";
  EXPECT_FALSE(isFinishedExport(marked));
  const fs::path viaMark = file("via_mark.mp4", "movie");
  // markPlaceholder() has to leave a mark that isFinishedExport() recognises, whichever form it
  // takes on this file system.
  ASSERT_TRUE(markPlaceholder(viaMark));
  EXPECT_FALSE(isFinishedExport(viaMark));
}

// File systems without user attributes (FAT, exFAT, some mounts) answer ENOTSUP; a probe stands
// in for such a mount here, so the test runs without loop devices.
TEST_F(IsFinishedExport, AttributeErrorsOtherThanAbsentDoNotCountAsFinished) {
  const fs::path cut = file("cut.mp4", "movie");
  // Builds a probe that fails the way getxattr does, with -1 and the reason in errno.
  auto failingWith = [](int error) {
    return [error](const fs::path&, const char*) -> long {
      errno = error;
      return -1;
    };
  };
  // ENODATA means the file system can hold the attribute and this file has none. EACCES and EIO
  // leave the question open, so the file is not taken as finished.
  EXPECT_TRUE(isFinishedExport(cut, failingWith(ENODATA)));
  EXPECT_TRUE(isFinishedExport(cut, failingWith(ENOTSUP)));  // no sidecar
  EXPECT_FALSE(isFinishedExport(cut, failingWith(EACCES)));
  EXPECT_FALSE(isFinishedExport(cut, failingWith(EIO)));
  // The sidecar file stands in for the attribute, so it counts under ENOTSUP. Under ENODATA the
  // attribute has already answered, and the same sidecar is ignored.
  std::ofstream(placeholderSidecar(cut)) << '1';
  EXPECT_FALSE(isFinishedExport(cut, failingWith(ENOTSUP)));
  EXPECT_TRUE(isFinishedExport(cut, failingWith(ENODATA)));
}

}  // namespace
}  // namespace vantorel::app
