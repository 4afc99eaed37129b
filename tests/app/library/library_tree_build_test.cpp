// The folder tree built on the worker pool: the same tree as one built at once, the newest list
// wins over a result that lands late, and a large list is taken in without holding the GUI
// thread.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/library/library_catalog_fixture.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/shell/app_state.h"
#include "library_fixtures.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"
#include "player/wait_for.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using testing::clip;
using TreeBuild = LibraryViewModel::TreeBuild;
using Clips = std::vector<VideoAsset>;

// Every node on its own line, depth first: two trees are equal when their outlines are.
void outline(const FolderNode& node, int depth, std::string& out) {
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + node.id + " | " + node.title + " | " +
         std::to_string(node.assetCount) + (node.asset ? " | " + node.asset->id().toString() : "") + "\n";
  for (const FolderNode& child : node.children) outline(child, depth + 1, out);
}

std::string outline(const FolderNode& root) {
  std::string out;
  outline(root, 0, out);
  return out;
}

std::shared_ptr<const Clips> shared(Clips clips) { return std::make_shared<const Clips>(std::move(clips)); }

// Polls a condition that pool work makes true; false after a minute.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class BackgroundTreeTest : public ::testing::Test {
 protected:
  BackgroundTreeTest() {
    fs::create_directories(previews() / "p");
    for (const char* name : {"a.jpg", "c.jpg"}) std::ofstream(previews() / "p" / name) << "x";
  }

  fs::path previews() const { return fs::path(dir_.path().toStdString()) / "Previews"; }

  LibraryViewModel::Dependencies deps() {
    LibraryViewModel::Dependencies d;
    d.pool = &pool_;
    d.mainExecutor = &main_;
    d.decode = [](const fs::path&) { return std::optional<QImage>(); };
    return d;
  }

  // Runs what the pool hands back until no background tree is left to take in.
  void settle(LibraryViewModel& model) {
    ASSERT_TRUE(main_.runUntil([&] { return !model.folderTreePending(); }, std::chrono::seconds(60)));
    main_.runPending();
  }

  // Folders at three depths, a folder spelt two ways, suggested components, the category
  // fallback, previews present, missing and leaving the folder.
  Clips tripClips() const {
    return {
        clip({.file = "/f/a.mov", .catalogPath = "Trip/Day 1", .previews = {"p/a.jpg"}}),
        clip({.file = "/f/b.mov", .catalogPath = "trip/day 1/Dawn", .previews = {"p/missing.jpg"}}),
        clip({.file = "/f/c.mov", .suggested = std::vector<std::string>{"harbour", "boats"}, .previews = {"p/c.jpg"}}),
        clip({.file = "/f/d.mov", .category = VideoAsset::Category::interview, .previews = {"../outside.jpg"}}),
        clip({.file = "/f/e.mov", .catalogPath = "Trip"}),
    };
  }

  QTemporaryDir dir_;
  ManualMainExecutor main_;
  WorkerPool pool_{2};  // declared after the executor, joined before it goes
};

TEST_F(BackgroundTreeTest, TheTreeBuiltInTheBackgroundEqualsTheOneBuiltAtOnce) {
  const Clips clips = tripClips();
  LibraryViewModel atOnce(deps());
  atOnce.rebuildFolderTree(clips, previews());

  LibraryViewModel background(deps());
  QSignalSpy changed(&background, &LibraryViewModel::folderTreeChanged);
  background.rebuildFolderTree(shared(clips), previews(), TreeBuild::inBackground);
  EXPECT_TRUE(background.folderTreePending());
  EXPECT_EQ(background.folderTree().assetCount, 0) << "the old tree stays until the new one is taken in";
  EXPECT_TRUE(background.thumbnailCache().previewURLs().empty());
  settle(background);

  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(outline(background.folderTree()), outline(atOnce.folderTree()));
  EXPECT_EQ(background.folderTree().assetCount, 5);
  EXPECT_EQ(background.thumbnailCache().previewURLs(), atOnce.thumbnailCache().previewURLs());
  // Present and missing previews inside the folder have entries; the one leaving it has none.
  EXPECT_EQ(background.thumbnailCache().previewURLs().size(), 3u);
  ASSERT_TRUE(eventually([&] { return background.warmUpFinished() && atOnce.warmUpFinished(); }));
}

TEST_F(BackgroundTreeTest, AResultLandingAfterANewerListIsDropped) {
  const Clips older = tripClips();
  const Clips newer = {clip({.file = "/f/new.mov", .catalogPath = "Newer", .previews = {"p/a.jpg"}})};
  const struct {
    const char* name;
    TreeBuild newerBuild;
  } cases[] = {
      {"a newer background rebuild", TreeBuild::inBackground},
      {"a newer rebuild at once", TreeBuild::now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryViewModel model(deps());
    QSignalSpy changed(&model, &LibraryViewModel::folderTreeChanged);
    model.rebuildFolderTree(shared(older), previews(), TreeBuild::inBackground);
    // The older result is finished and waiting on the GUI thread before the newer list comes.
    ASSERT_TRUE(eventually([&] { return main_.pendingCount() > 0; }));
    model.rebuildFolderTree(shared(newer), previews(), c.newerBuild);
    if (c.newerBuild == TreeBuild::now) {
      EXPECT_FALSE(model.folderTreePending());
    }
    settle(model);

    EXPECT_EQ(model.folderTree().assetCount, 1);
    ASSERT_EQ(model.folderTree().children.size(), 1u);
    EXPECT_EQ(model.folderTree().children[0].id, "Newer");
    EXPECT_EQ(model.thumbnailCache().previewURLs().size(), 1u);
    EXPECT_EQ(changed.count(), 1) << "the older tree is never shown";
    ASSERT_TRUE(eventually([&] { return model.warmUpFinished(); }));
  }
}

// The library page over 10,000 clips: the list goes in, the GUI thread goes on turning its
// event loop while the tree is made, and the tree then holds every clip.
TEST(LibraryPageTreeBuild, TenThousandClipsAreTakenInWhileTheGuiThreadKeepsRunning) {
  QTemporaryDir dir;
  const fs::path previews = fs::path(dir.path().toStdString()) / "Previews";
  Clips clips;
  clips.reserve(10000);
  for (int i = 0; i < 10000; ++i) clips.push_back(testing::generatedClip(i));

  AppState state;
  LibraryViewModel viewModel;
  LibraryGridModel::Dependencies gridDeps;
  gridDeps.read = [](const std::vector<Uuid>&) { return std::vector<VideoAsset>(); };
  gridDeps.previewsFolder = previews;
  LibraryGridModel grid(std::move(gridDeps));
  LibraryPage page(state, viewModel, grid, previews);

  int ticks = 0;
  QTimer timer;
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  state.setAssets(std::move(clips));
  EXPECT_TRUE(viewModel.folderTreePending()) << "the tree is not made inside the list's change";
  EXPECT_EQ(page.filteredCount(), 10000) << "the grid's list does not wait for the tree";
  ASSERT_TRUE(testing::waitFor([&] { return !viewModel.folderTreePending(); }, 120'000));
  timer.stop();

  EXPECT_EQ(viewModel.folderTree().assetCount, 10000);
  EXPECT_EQ(viewModel.thumbnailCache().previewURLs().size(), 10000u);
  // The timer fires only when the GUI thread is free; a tree made on it would leave at most one.
  EXPECT_GT(ticks, 3);
  ASSERT_TRUE(testing::waitFor([&] { return viewModel.warmUpFinished(); }, 120'000));
}

}  // namespace
}  // namespace vantorel::app
