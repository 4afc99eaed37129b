// The run preparation over a real folder and catalog, through the window's own processing work
// (the pipeline's discovery and the task queue's count).
#include <gtest/gtest.h>

#include <fstream>

#include "app/mainwindow/content_view.h"
#include "app/shell/app_state.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "main_window_fixture.h"
#include "app/shell/qt_main_executor.h"
#include "player/wait_for.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using testing::waitFor;

// The folder has to exist already. The content is plain text: the preparation counts these files
// as clips by their names, without needing to decode them.
void touch(const fs::path& file) { std::ofstream(file) << "not really a movie"; }

// The summary is what makes a clip count as described, and the URL is built from the same path as
// the file on disk, so that the catalog row can be matched with the listed file.
VideoAsset described(const fs::path& path) {
  VideoAsset::AIInsights insights;
  insights.summary = "Boats leave the harbour at dawn.";
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(path.string()), path.filename().string(),
                    path.filename().string(), {}, insights, VideoAsset::Category::bRoll,
                    std::chrono::system_clock::now());
}

// Each row gets its own window, home folder and catalog, so nothing carries over from one case to
// the next.
TEST(ContentViewPrepare, WhatTheFolderAndTheCatalogHoldDecidesWhetherARunStarts) {
  enum class Then { allProcessed, starts, error };
  struct Row {
    const char* name;
    std::vector<std::string> files;
    int describedCount;  // the first ones are described in the catalog
    bool deleteFolder;
    bool unopenableCatalog;
    Then then;
    QString status;  // for allProcessed
    ViewType page;
  };
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("clip" + std::to_string(i) + ".mov");
  // With twelve files and a count of 11, indexes 0 to 10 are stored and clip12.mov is not, so one
  // clip is new and a run starts. Where no file is eligible there is nothing to do either: the
  // text says "All 0 clips" and the page stays on the scanner, while one or more described clips
  // open the descriptions.
  const std::vector<Row> rows = {
      {"all described", twelve, 12, false, false, Then::allProcessed, "All 12 clips already processed",
       ViewType::descriptions},
      {"the one clip described", {"one.mov"}, 1, false, false, Then::allProcessed, "All 1 clip already processed",
       ViewType::descriptions},
      {"every file excluded", {"a_proxy.mov", "b_lowres.mp4", "notes.txt"}, 0, false, false, Then::allProcessed,
       "All 0 clips already processed", ViewType::scanner},
      {"empty folder", {}, 0, false, false, Then::allProcessed, "All 0 clips already processed", ViewType::scanner},
      {"one new among described", twelve, 11, false, false, Then::starts, {}, ViewType::scanner},
      {"catalog cannot be opened", twelve, 12, false, true, Then::starts, {}, ViewType::scanner},
      {"folder deleted after it was chosen", twelve, 12, true, false, Then::error, {}, ViewType::scanner},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::MainWindow w(false, false);
    const fs::path footage = fs::path(w.home.path().toStdString()) / "Footage";
    fs::create_directories(footage);
    {
      // The block closes the store before the catalog file is replaced below and before the window
      // reads it.
      catalogkit::CatalogStore store(w.folder / "catalog.sqlite3");
      for (std::size_t i = 0; i < row.files.size(); ++i) {
        touch(footage / row.files[i]);
        if (static_cast<int>(i) < row.describedCount) store.upsert(described(footage / row.files[i]));
      }
    }
    // A directory in the place of the database cannot be opened as one. The twelve rows are gone
    // with the file, and the expected outcome is a start and not an error: a catalog that cannot
    // be read does not hold up the run.
    if (row.unopenableCatalog) {
      fs::remove(w.folder / "catalog.sqlite3");
      fs::create_directories(w.folder / "catalog.sqlite3");
    }
    if (row.deleteFolder) fs::remove_all(footage);
    // A marker text: the error case checks that the preparation left it as it was.
    w.state.setScanStatus("Ready");

    bool decided = false;
    bool started = false;
    QString status;
    // The callback records the task and the status at the moment of the decision. A started run
    // ends soon afterwards, so reading them after the wait could already show its end.
    w.view->prepareScan(footage, [&] {
      decided = true;
      started = w.view->processingTask() != nullptr;
      status = w.state.scanStatus();
    });
    // The answer comes later through the event loop, so the preparation is still open right after
    // the call.
    EXPECT_TRUE(w.view->isPreparingScan());
    ASSERT_TRUE(waitFor([&] { return decided; }));
    EXPECT_FALSE(w.view->isPreparingScan());
    switch (row.then) {
      case Then::allProcessed:
        EXPECT_EQ(w.state.scanStatus(), row.status);
        EXPECT_FALSE(w.view->processingTask());
        EXPECT_FALSE(w.state.errorMessage());
        break;
      case Then::starts:
        EXPECT_TRUE(started);
        EXPECT_EQ(status, "Scanning...");
        break;
      case Then::error:
        EXPECT_FALSE(w.view->processingTask());
        EXPECT_EQ(w.state.scanStatus(), "Ready");
        ASSERT_TRUE(w.state.errorMessage());
        // Only the folder's path is looked for, which leaves the rest of the message free to
        // change.
        EXPECT_NE(w.state.errorMessage()->indexOf(QString::fromStdString(footage.string())), -1)
            << w.state.errorMessage()->toStdString();
        break;
    }
    EXPECT_EQ(w.state.currentView(), row.page);
    // A started run finds no folder selected and ends at once.
    ASSERT_TRUE(waitFor([&] { return !w.view->processingTask(); }));
  }
}

TEST(ContentViewPrepare, AFolderOfTwentyThousandFilesIsListedOffTheGuiThreadAndASecondPressWaits) {
  testing::MainWindow w(false, false);
  const fs::path footage = fs::path(w.home.path().toStdString()) / "Footage";
  for (int d = 0; d < 20; ++d) {
    const fs::path day = footage / ("day" + std::to_string(d));
    fs::create_directories(day);
    // Opening the stream is enough to create an empty file; 20 folders of 1000 give the twenty
    // thousand.
    for (int i = 0; i < 1000; ++i) std::ofstream(day / ("take" + std::to_string(i) + ".mov"));
  }
  // Both presses count into the same variable, so a final 1 shows that the second press was
  // dropped and not queued for later.
  int decisions = 0;
  bool started = false;
  w.view->prepareScan(footage, [&] {
    ++decisions;
    started = w.view->processingTask() != nullptr;
  });
  // Posted right after the press, so that it queues before the listing's answer.
  bool served = false;
  bool servedWhilePreparing = false;
  QtMainExecutor::shared().post([&] {
    served = true;
    servedWhilePreparing = w.view->isPreparingScan();
  });
  w.view->prepareScan(footage, [&] { ++decisions; });  // the second press
  ASSERT_TRUE(waitFor([&] { return decisions > 0; }, 120000));
  // Both are true only if the main thread took the posted job while the listing was still going
  // on. A listing done on that thread would have held the job back until it was over.
  EXPECT_TRUE(served && servedWhilePreparing);
  // An unwanted second answer could arrive after the first; the pending work is run before the
  // count is checked.
  w.settle();
  EXPECT_EQ(decisions, 1);
  EXPECT_TRUE(started);  // twenty thousand new clips
  ASSERT_TRUE(waitFor([&] { return !w.view->processingTask(); }));
}

}  // namespace
}  // namespace vantorel::app
