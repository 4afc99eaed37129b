#include "app/shell/app_state.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "app/pipeline/ui_progress_proxy.h"
#include "app/shell/clip_frames.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/store/clip_fixtures.h"

namespace vantorel::app {
namespace {

using catalogkit::VideoAsset;

// Forwards to the application's executor and counts the posts that ran, so a test can wait
// for an answer that must change nothing.
class CountingExecutor final : public MainExecutor {
 public:
  void post(Closure work) override {
    QtMainExecutor::shared().post([this, work = std::move(work)]() mutable {
      work();
      ++ran;
    });
  }
  bool waitForRuns(int count) {
    return QTest::qWaitFor([&] { return ran.load() >= count; }, 10000);
  }
  std::atomic<int> ran{0};
};

// A gate a worker waits at until the test opens it.
struct Gate {
  void open() { promise.set_value(); }
  void wait() { opened.wait(); }
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
};

QDateTime at(int seconds) { return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, Qt::UTC); }

class AppStateTest : public ::testing::Test {
 protected:
  AppState::Dependencies deps() {
    AppState::Dependencies d;
    d.mainExecutor = &executor_;
    d.now = [this] { return now_; };
    return d;
  }
  CountingExecutor executor_;
  QDateTime now_ = at(0);
};

TEST_F(AppStateTest, AFreshStateHoldsTheInitialValues) {
  AppState state(deps());
  EXPECT_EQ(state.currentView(), ViewType::scanner);
  EXPECT_EQ(state.property("currentView").toString(), "scanner");
  EXPECT_EQ(state.settingsSection(), SettingsSection::account);
  EXPECT_EQ(state.scanStatus(), "Idle");
  EXPECT_EQ(state.processingStage(), ProcessingStage::idle);
  EXPECT_EQ(state.scanProgress(), 0);
  EXPECT_EQ(state.stageLabel(), "");
  EXPECT_TRUE(state.recentQueries().isEmpty()) << "no search this user never made";
  EXPECT_FALSE(state.errorMessage());
  EXPECT_FALSE(state.tokensPerSecond());
  EXPECT_FALSE(state.processingStartedAt());
  EXPECT_TRUE(state.property("errorMessage").isNull());
  EXPECT_TRUE(state.currentClipImages().isEmpty());
}

TEST_F(AppStateTest, EveryAssignmentNotifiesEvenOfAnEqualValue) {
  AppState state(deps());
  QSignalSpy status(&state, &AppState::scanStatusChanged);
  QSignalSpy view(&state, &AppState::currentViewChanged);
  state.setScanStatus("Idle");
  state.setScanStatus("Idle");
  state.setCurrentView(ViewType::scanner);
  EXPECT_EQ(status.count(), 2);
  EXPECT_EQ(view.count(), 1);
  // A raw text naming no page changes nothing and says nothing.
  state.setProperty("currentView", "Settings");
  EXPECT_EQ(view.count(), 1);
  state.setProperty("currentView", "settings");
  EXPECT_EQ(state.currentView(), ViewType::settings);
  EXPECT_EQ(view.count(), 2);
}

TEST_F(AppStateTest, AScriptedRunAfterAFinishedOne) {
  AppState state(deps());
  state.beginRun(5);
  state.recordClipResult(5, 5, "z.mov", true);
  state.setCurrentFile(QString("z.mov"));
  state.setErrorMessage(QString("The last run failed."));
  state.setWarningMessage(QString("Low disk space."));

  now_ = at(10);
  state.beginRun(12);
  EXPECT_EQ(state.completedCount(), 0);
  EXPECT_EQ(state.totalToScan(), 12);
  EXPECT_EQ(state.scanStatus(), "Scanning...");
  EXPECT_EQ(state.stageLabel(), "Preparing…");
  EXPECT_EQ(state.processingStage(), ProcessingStage::other);
  EXPECT_FALSE(state.currentProcessingFile());
  EXPECT_FALSE(state.lastKnownProcessingFile());
  EXPECT_FALSE(state.processingStatus());
  EXPECT_FALSE(state.warningMessage());
  EXPECT_EQ(state.errorMessage(), QString("The last run failed."));
  EXPECT_EQ(state.processingStartedAt(), at(10));
  EXPECT_TRUE(state.currentClipImages().isEmpty());

  state.recordClipResult(5, 12, "a.mov", true);
  state.recordClipResult(3, 10, "b.mov", true);  // late: never lowers the counts
  EXPECT_EQ(state.completedCount(), 5);
  EXPECT_EQ(state.totalToScan(), 12);
  EXPECT_EQ(state.scanStatus(), "Scanning...");  // a success changes no text
  state.recordClipResult(6, 12, "a.mov", false);
  EXPECT_EQ(state.scanStatus(), "Failed a.mov");
}

struct StatusRow {
  std::optional<QString> fileBefore;
  std::optional<QString> statusBefore;
  QString line;
  QString scanStatus;
  std::optional<QString> fileAfter;
  std::optional<QString> statusAfter;
};

TEST_F(AppStateTest, StatusLinesStartAndEndTheCurrentFile) {
  const QString p = "Processing ";
  const StatusRow rows[] = {
      {std::nullopt, std::nullopt, p + "clip.mov", p + "clip.mov", QString("clip.mov"), p + "clip.mov"},
      // Not a start: the prefix is case-sensitive.
      {std::nullopt, std::nullopt, "processing clip.mov", "processing clip.mov", std::nullopt, std::nullopt},
      // "Processing " alone with a known file and no processing status names that file.
      {QString("a.mov"), std::nullopt, p, p + "a.mov", QString("a.mov"), p + "a.mov"},
      {QString("a.mov"), p + "a.mov", p, p, QString("a.mov"), p + "a.mov"},
      {std::nullopt, std::nullopt, p, p, std::nullopt, std::nullopt},
      // Ends, in any letter case.
      {QString("a.mov"), p + "a.mov", "Processed a.mov", "Processed a.mov", std::nullopt, std::nullopt},
      {QString("a.mov"), p + "a.mov", "FAILED a.mov", "FAILED a.mov", std::nullopt, std::nullopt},
      {QString("a.mov"), p + "a.mov", "COMPLETED", "COMPLETED", std::nullopt, std::nullopt},
      {QString("a.mov"), p + "a.mov", "Processedx", "Processedx", QString("a.mov"), p + "a.mov"},
  };
  for (const StatusRow& row : rows) {
    AppState state(deps());
    state.setCurrentProcessingFile(row.fileBefore);
    state.setProcessingStatus(row.statusBefore);
    state.updateStatus(row.line);
    const std::string name = row.line.toStdString();
    EXPECT_EQ(state.scanStatus(), row.scanStatus) << name;
    EXPECT_EQ(state.currentProcessingFile(), row.fileAfter) << name;
    EXPECT_EQ(state.processingStatus(), row.statusAfter) << name;
  }
}

TEST_F(AppStateTest, ClearingTheCurrentFileEmptiesTheStatusAndKeepsTheLastKnownOne) {
  for (const std::optional<QString>& cleared : {std::optional<QString>(), std::optional<QString>("")}) {
    AppState state(deps());
    state.setCurrentFile(QString("a.mov"));
    EXPECT_EQ(state.scanStatus(), "Processing a.mov");
    state.setCurrentFile(cleared);
    EXPECT_EQ(state.scanStatus(), "");
    EXPECT_EQ(state.currentProcessingFile(), cleared);
    EXPECT_FALSE(state.processingStatus());
    EXPECT_EQ(state.lastKnownProcessingFile(), QString("a.mov"));
  }
}

struct StageRow {
  double percent;
  double progress;
};

TEST_F(AppStateTest, StageReportsClampTheProgressAndSetTheFile) {
  const StageRow rows[] = {{45, 0.45}, {250, 1}, {-5, 0}, {std::numeric_limits<double>::quiet_NaN(), 1},
                           {100, 1}, {0, 0}};
  for (const StageRow& row : rows) {
    AppState state(deps());
    state.reportStage("AI description (2/7)", QString("b.mov"), row.percent);
    EXPECT_DOUBLE_EQ(state.scanProgress(), row.progress) << row.percent;
    EXPECT_EQ(state.stageLabel(), "AI description (2/7)");
    EXPECT_EQ(state.processingStage(), ProcessingStage::descriptionProcessing);
    EXPECT_EQ(state.currentProcessingFile(), QString("b.mov"));
    EXPECT_EQ(state.scanStatus(), "Processing b.mov");
  }
}

TEST_F(AppStateTest, TheStartTimeMovesWhenARunEntersTheModelStages) {
  AppState state(deps());
  state.beginRun(3);
  EXPECT_EQ(state.processingStartedAt(), at(0));
  const struct {
    int second;
    const char* label;
    int startedAt;
  } steps[] = {
      {5, "AI description (1/3)", 5},      // first model stage: moves
      {9, "Scene extraction + folder planning (1/3)", 5},  // model to model: stays
      {12, "Generating previews", 5},      // leaving the model stages moves nothing
      {20, "Indexing library", 20},        // and entering them again moves it
  };
  for (const auto& step : steps) {
    now_ = at(step.second);
    state.reportStage(step.label, std::nullopt, 10);
    EXPECT_EQ(state.processingStartedAt(), at(step.startedAt)) << step.label;
  }
}

// Two overlapping refreshes whose answers come back in reverse order: the newer request's
// answer stays, the older one is dropped when it arrives.
TEST_F(AppStateTest, TheNewestRefreshWinsWhenAnswersArriveReversed) {
  const Uuid older = Uuid::random();
  const Uuid newer = Uuid::random();
  {
    Gate gate;
    std::atomic<int> calls{0};
    AppState::Dependencies d = deps();
    d.loadProxyClipIDs = [&] {
      if (++calls == 1) {
        gate.wait();
        return AppState::IdSet{older};
      }
      return AppState::IdSet{newer};
    };
    AppState state(std::move(d));
    state.refreshCatalogClipIDs();
    // The loads run on the pool: the second request starts only once the first one's load is
    // under way, so the first load is the older request's.
    for (int i = 0; i < 10000 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(calls.load(), 1);
    state.refreshCatalogClipIDs();
    ASSERT_TRUE(executor_.waitForRuns(1));
    EXPECT_EQ(state.proxyClipIDs(), AppState::IdSet{newer});
    gate.open();
    ASSERT_TRUE(executor_.waitForRuns(2));
    EXPECT_EQ(state.proxyClipIDs(), AppState::IdSet{newer});
  }
  {
    Gate gate;
    AppState::Dependencies d = deps();
    d.fileExists = [&](const VideoAsset& asset) {
      if (asset.id() == older) gate.wait();
      return true;
    };
    AppState state(std::move(d));
    const VideoAsset a = catalogkit::testing::makeClip("/f/a.mov", "", older);
    const VideoAsset b = catalogkit::testing::makeClip("/f/b.mov", "", newer);
    state.refreshClipIDsForAssets({a});
    state.refreshClipIDsForAssets({b});
    ASSERT_TRUE(executor_.waitForRuns(3));
    EXPECT_EQ(state.localOriginalIDs(), AppState::IdSet{newer});
    gate.open();
    ASSERT_TRUE(executor_.waitForRuns(4));
    EXPECT_EQ(state.localOriginalIDs(), AppState::IdSet{newer});
  }
}

TEST_F(AppStateTest, LocalOriginalsAreTheClipsWhoseFileExists) {
  QTemporaryDir folder;
  const std::string present = (folder.path() + "/present.mov").toStdString();
  std::FILE* file = std::fopen(present.c_str(), "w");
  ASSERT_TRUE(file);
  std::fclose(file);
  const VideoAsset here = catalogkit::testing::makeClip(present, "");
  const VideoAsset gone = catalogkit::testing::makeClip((folder.path() + "/gone.mov").toStdString(), "");
  AppState state(deps());
  QSignalSpy changed(&state, &AppState::localOriginalIDsChanged);
  state.refreshClipIDsForAssets({gone, here});
  ASSERT_TRUE(changed.wait(10000));
  EXPECT_EQ(state.localOriginalIDs(), AppState::IdSet{here.id()});
}

QImage solid(QColor color) {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// Frames decoded off the GUI thread: an older set that finishes last never replaces a newer
// one, and a run that begins supersedes frames still being decoded for the previous one.
TEST_F(AppStateTest, OlderFramesNeverReplaceNewerOnes) {
  Gate gate;
  AppState::Dependencies d = deps();
  d.loadFrames = [&](const std::vector<std::filesystem::path>& paths) {
    if (paths.front() == "slow") gate.wait();
    return QList<QImage>{solid(paths.front() == "slow" ? Qt::red : Qt::green)};
  };
  AppState state(std::move(d));
  state.setCurrentClipImages({"slow"});
  state.setCurrentClipImages({"fast"});
  ASSERT_TRUE(executor_.waitForRuns(1));
  ASSERT_EQ(state.currentClipImages().size(), 1);
  EXPECT_EQ(state.currentClipImages()[0].pixelColor(0, 0), QColor(Qt::green));
  gate.open();
  ASSERT_TRUE(executor_.waitForRuns(2));
  EXPECT_EQ(state.currentClipImages()[0].pixelColor(0, 0), QColor(Qt::green));

  Gate second;
  AppState::Dependencies d2 = deps();
  d2.loadFrames = [&](const std::vector<std::filesystem::path>&) {
    second.wait();
    return QList<QImage>{solid(Qt::red)};
  };
  AppState run(std::move(d2));
  run.setCurrentClipImages({"frame"});
  run.beginRun(4);
  second.open();
  ASSERT_TRUE(executor_.waitForRuns(3));
  EXPECT_TRUE(run.currentClipImages().isEmpty());
}

// The theatre shows the frames of the clip named under it: when the run moves to another clip,
// the last clip's frames go before the new name shows, and a decode of them still running is
// dropped; the same clip's later reports, and frames of no named clip, keep what is shown.
TEST_F(AppStateTest, TheLastClipsFramesGoWhenTheNextClipBecomesCurrent) {
  Gate slow;
  AppState::Dependencies d = deps();
  d.loadFrames = [&](const std::vector<std::filesystem::path>& paths) {
    if (paths.front() == "slow") slow.wait();
    return QList<QImage>{solid(Qt::red)};
  };
  AppState state(std::move(d));
  UIProgressProxy proxy(&state);
  proxy.currentFrames("a.mov", {"/previews/a/1.jpg"});
  ASSERT_TRUE(executor_.waitForRuns(1));
  ASSERT_EQ(state.currentClipImages().size(), 1);
  proxy.currentFile(std::string("a.mov"));
  proxy.stage("AI description (1/3)", std::string("a.mov"), 20);
  proxy.status("Processing a.mov");
  proxy.currentFile(std::nullopt);
  EXPECT_EQ(state.currentClipImages().size(), 1) << "the same clip, or none yet, keeps its frames";

  std::vector<std::string> order;
  QObject::connect(&state, &AppState::currentClipImagesChanged, [&] { order.push_back("frames"); });
  QObject::connect(&state, &AppState::currentProcessingFileChanged, [&] { order.push_back("file"); });
  proxy.currentFile(std::string("b.mov"));
  EXPECT_TRUE(state.currentClipImages().isEmpty());
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "frames") << "the frames go before the name changes";

  // The next clip's frames asked for before its name came stay; another clip's decode still
  // running never lands under the new name.
  proxy.currentFrames("c.mov", {"fast"});
  ASSERT_TRUE(executor_.waitForRuns(2));
  proxy.stage("Scene extraction for c.mov", std::string("c.mov"), 60);
  EXPECT_EQ(state.currentClipImages().size(), 1);
  proxy.currentFrames("c.mov", {"slow"});
  proxy.currentFile(std::string("d.mov"));
  slow.open();
  ASSERT_TRUE(executor_.waitForRuns(3));
  EXPECT_TRUE(state.currentClipImages().isEmpty());

  // Frames of no named clip stay whatever the file.
  state.setCurrentClipImages({"frame"});
  ASSERT_TRUE(executor_.waitForRuns(4));
  proxy.currentFile(std::string("e.mov"));
  EXPECT_EQ(state.currentClipImages().size(), 1);
}

TEST_F(AppStateTest, FramesReachTheViewsThroughTheImageProvider) {
  QTemporaryDir folder;
  const QString black = folder.path() + "/black.png";
  const QString first = folder.path() + "/first.png";
  const QString second = folder.path() + "/second.png";
  ASSERT_TRUE(solid(Qt::black).save(black));
  ASSERT_TRUE(solid(Qt::yellow).save(first));
  ASSERT_TRUE(solid(Qt::cyan).save(second));
  AppState state(deps());
  QSignalSpy changed(&state, &AppState::currentClipImagesChanged);
  state.setCurrentClipImages({black.toStdString(), folder.path().toStdString() + "/missing.png",
                              first.toStdString(), second.toStdString()});
  ASSERT_TRUE(changed.wait(10000));
  ASSERT_EQ(state.currentClipImages().size(), 2);
  EXPECT_EQ(state.currentClipImages()[0].pixelColor(0, 0), QColor(Qt::yellow));
  EXPECT_EQ(state.currentClipImages()[1].pixelColor(0, 0), QColor(Qt::cyan));

  const QStringList sources = state.property("currentClipImages").toStringList();
  ASSERT_EQ(sources.size(), 2);
  ClipFrameImageProvider provider(state.frameStore());
  QSize size;
  const QString prefix = "image://clipframes/";
  ASSERT_TRUE(sources[1].startsWith(prefix));
  EXPECT_EQ(provider.requestImage(sources[1].mid(prefix.size()), &size, {}).pixelColor(0, 0),
            QColor(Qt::cyan));
  EXPECT_EQ(size, QSize(16, 16));
  // A name from an older set gives nothing once the frames are replaced.
  state.setCurrentClipImagesValue({});
  EXPECT_TRUE(provider.requestImage(sources[1].mid(prefix.size()), &size, {}).isNull());
}

TEST_F(AppStateTest, TheProgressProxyForwardsReportsAndDropsThemOnceTheStateIsGone) {
  auto state = std::make_unique<AppState>(deps());
  UIProgressProxy proxy(state.get());
  proxy.begin(7);
  proxy.stage("Scene extraction (1/7)", std::string("c.mov"), 50);
  proxy.clipFinished(1, 7, std::nullopt, false);
  proxy.chunkActivity(2, 4);
  proxy.tokenRate(31.5);
  EXPECT_EQ(state->totalToScan(), 7);
  EXPECT_EQ(state->processingStage(), ProcessingStage::sceneExtraction);
  EXPECT_EQ(state->scanStatus(), "Failed ");
  EXPECT_EQ(state->currentProcessingFile(), QString("c.mov"));
  EXPECT_EQ(state->activeChunks(), 2);
  EXPECT_EQ(state->chunkLimit(), 4);
  EXPECT_EQ(state->tokensPerSecond(), 31.5);
  proxy.status("Processing d.mov");
  EXPECT_EQ(state->currentProcessingFile(), QString("d.mov"));
  proxy.currentFile(std::nullopt);
  EXPECT_EQ(state->scanStatus(), "");
  state.reset();
  proxy.begin(3);
  proxy.currentFrames("d.mov", {"/nowhere.jpg"});
}

}  // namespace
}  // namespace vantorel::app
