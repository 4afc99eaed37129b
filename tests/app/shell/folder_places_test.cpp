#include "app/shell/folder_places.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/user_defaults.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;

// HOME and the XDG config folder pointed into a temporary folder for the test's length, and the
// working folder moved into a folder of its own, which no dialog may open in.
class FolderPlacesTest : public ::testing::Test {
 protected:
  FolderPlacesTest()
      : savedHome_(qgetenv("HOME")), savedConfig_(qgetenv("XDG_CONFIG_HOME")), savedWorking_(fs::current_path()) {
    home_ = fs::path(root_.path().toStdString()) / "home";
    fs::create_directories(home_);
    fs::create_directories(root_.path().toStdString() + "/working/relative");
    qputenv("HOME", QByteArray::fromStdString(home_.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home_.string() + "/.config"));
    fs::current_path(root_.path().toStdString() + "/working");
  }
  ~FolderPlacesTest() override {
    fs::current_path(savedWorking_);
    qputenv("HOME", savedHome_);
    if (savedConfig_.isEmpty())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", savedConfig_);
  }

  QTemporaryDir root_;
  fs::path home_;
  UserDefaults defaults_{root_.filePath("Vantorel.json")};

 private:
  QByteArray savedHome_;
  QByteArray savedConfig_;
  fs::path savedWorking_;
};

TEST_F(FolderPlacesTest, TheGivenFolderThenTheLastChosenThenVideosThenHome) {
  const fs::path footage = home_ / "Footage";
  const fs::path exports = home_ / "Exports";
  fs::create_directories(footage);
  fs::create_directories(exports);
  enum class Videos { absent, present };
  struct Row {
    const char* name;
    std::string given;
    std::optional<fs::path> remembered;
    Videos videos;
    fs::path expected;
  };
  const std::vector<Row> rows = {
      {"a given folder", footage.string(), exports, Videos::present, footage},
      {"a given folder that is gone", (home_ / "Gone").string(), exports, Videos::present, exports},
      {"a given file", (home_ / "Vantorel.json").string(), std::nullopt, Videos::present, home_ / "Videos"},
      {"the last chosen folder", "", exports, Videos::absent, exports},
      {"a last chosen folder that is gone", "", home_ / "Gone", Videos::present, home_ / "Videos"},
      {"nothing remembered, Videos there", "", std::nullopt, Videos::present, home_ / "Videos"},
      {"nothing remembered, no Videos", "", std::nullopt, Videos::absent, home_},
      // A relative path would be read against the working folder: never that.
      {"a relative given folder", "relative", std::nullopt, Videos::absent, home_},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code error;
    fs::remove_all(home_ / "Videos", error);
    if (row.videos == Videos::present) fs::create_directories(home_ / "Videos");
    defaults_.remove(FolderPlaces::rememberedKey("export"));
    if (row.remembered) FolderPlaces::remember(defaults_, "export", QString::fromStdString(row.remembered->string()));
    EXPECT_EQ(FolderPlaces::startFolder(defaults_, QString::fromStdString(row.given), "export"), row.expected);
  }
}

TEST_F(FolderPlacesTest, EachKindRemembersItsOwnFolder) {
  const fs::path footage = home_ / "Footage";
  const fs::path exports = home_ / "Exports";
  fs::create_directories(footage);
  fs::create_directories(exports);
  FolderPlaces::remember(defaults_, "source", QString::fromStdString(footage.string()));
  FolderPlaces::remember(defaults_, "export", QString::fromStdString(exports.string()));
  EXPECT_EQ(FolderPlaces::startFolder(defaults_, "", "source"), footage);
  EXPECT_EQ(FolderPlaces::startFolder(defaults_, "", "export"), exports);
  EXPECT_EQ(FolderPlaces::startFolder(defaults_, "", "folders"), home_);
}

}  // namespace
}  // namespace vantorel::app
