#include "platform/foundation/path_inside.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace vantorel::paths {
namespace {

namespace fs = std::filesystem;

class JoinInsideFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("path_inside_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    folder_ = base_ / "Previews";
    fs::create_directories(folder_ / "clip");
    fs::create_directories(base_ / "outside");
    std::ofstream(folder_ / "clip" / "0.jpg") << "x";
    std::ofstream(base_ / "outside" / "secret.jpg") << "x";
    fs::create_directory_symlink(base_ / "outside", folder_ / "out");
    fs::create_directory_symlink(folder_ / "clip", folder_ / "alias");
    fs::create_directory_symlink(base_, folder_ / "up");
    fs::create_symlink(base_ / "nowhere", folder_ / "dangling.jpg");
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_, folder_;
};

TEST_F(JoinInsideFolder, KeepsOnlyPathsThatStayInside) {
  const struct {
    std::string relative;
    bool inside;
  } rows[] = {
      {"clip/0.jpg", true},
      {"clip/./0.jpg", true},
      {"alias/0.jpg", true},       // a link that stays inside
      {"clip/missing.jpg", true},  // not there yet: checked by its text
      {"", false},
      {"../outside/secret.jpg", false},
      {"clip/../../outside/secret.jpg", false},
      {"/etc/passwd", false},
      {"out/secret.jpg", false},      // a link leading out
      {"out/missing.jpg", false},     // through that link, even when missing
      {"up/Previews/clip/0.jpg", false},  // out through a link and back in
      {"up/Previews", false},
      {"dangling.jpg", false},
      {std::string("clip/0.jpg\0x", 12), false},
  };
  for (const auto& row : rows) {
    const auto joined = joinInsideFolder(folder_, row.relative);
    EXPECT_EQ(joined.has_value(), row.inside) << row.relative;
    if (joined) {
      EXPECT_EQ(*joined, folder_ / row.relative);
    }
  }
}

}  // namespace
}  // namespace vantorel::paths
