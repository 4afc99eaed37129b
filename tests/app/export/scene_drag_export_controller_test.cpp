// The grid's export model on a counting cutter: one cut per scene, the finished-file rules, the
// grid export's folder choice, failure report and cancellation.
#include "app/export/scene_drag_export_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/export/export_paths.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "media_fixtures.h"
#include "platform/foundation/dates.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;
using media::testing::TempDir;

// Each call makes a new random id, so two clips of the same file would still be different clips to
// the controller. The file itself need not exist.
VideoAsset clipAt(const fs::path& file) {
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file), file.filename().string(), std::nullopt, {}, {},
                    VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
}

// Keeps messages and levels in step, so the same index in both belongs to one report; a report
// without a level adds an empty text.
struct RecordingReporter : ExportMessageReporting {
  void captureMessage(const std::string& message, const CrashScope& scope) override {
    messages.push_back(message);
    levels.push_back(scope.level.value_or(""));
  }
  std::vector<std::string> messages, levels;
};

struct ScriptedDialog : FolderDialog {
  // Empty means the user declines. It stays so unless a test sets it, and shown counts the
  // questions either way.
  std::optional<fs::path> answer;
  int shown = 0;
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override {
    ++shown;
    return answer;
  }
};

// The controller runs its real task and folder logic, while the cutter only writes a few bytes.
// Tests steer that cutter through failOn_ and holdFirst_, which have to be set before an export
// starts.
class SceneDragExportControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "Day1");
    // The source has to exist, because a clip with nothing to cut from fails before the cutter is
    // called.
    std::ofstream(dir_ / "Day1" / "A001.mov") << "source";
    clip_ = std::make_unique<VideoAsset>(clipAt(dir_ / "Day1" / "A001.mov"));
    chooseFolder(dir_ / "exports");
    controller_ = std::make_unique<SceneDragExportController>(defaults_, dialog_, &reporter_, dir_ / "data");
    controller_->setCutter([this](const VideoAsset&, const VideoAsset::AIInsights::SceneSegment&, const fs::path& d,
                                  const ExportConfiguration&, const std::optional<fs::path>&) {
      // The mutex guards cuts_ and holdFirst_, which the test reads and changes while a cut may be
      // running elsewhere.
      std::unique_lock lock(mutex_);
      const int call = static_cast<int>(cuts_.size());
      // Recorded before the failure check, so a cut that throws is counted as well.
      cuts_.push_back(d);
      if (call == failOn_) throw SceneExportService::ExportError(failure_);
      // Waiting gives the mutex back, so cutCount() and release() can take it while the first cut
      // is held.
      if (holdFirst_ && call == 0) released_.wait(lock, [this] { return !holdFirst_; });
      // The written bytes make the destination count as finished, which later calls for the same
      // scene rely on.
      std::ofstream(d) << "cut";
    });
  }

  // Stores the folder the way the app keeps it, as an encoded bookmark. The byte length is passed
  // explicitly, so a zero byte inside would not cut it short.
  void chooseFolder(const fs::path& folder) {
    fs::create_directories(folder);
    const std::string data = system::FolderBookmark::make(folder)->encode();
    defaults_.setValue(SceneExportService::kFolderBookmarkKey,
                       QByteArray(data.data(), static_cast<qsizetype>(data.size())));
  }

  // Builds a search hit on clip_ or the given clip. The key comes from the clip's id and the
  // segment, so equal times on one clip give the same key.
  SectionSearchResult scene(double start, double end, const VideoAsset* clip = nullptr) {
    VideoAsset::AIInsights::SceneSegment s;
    s.start = start;
    s.end = end;
    const VideoAsset& c = clip ? *clip : *clip_;
    return SectionSearchResult(SectionSearchResult::makeKey(c.id(), s), c, s, 1.0);
  }

  std::size_t cutCount() {
    std::lock_guard lock(mutex_);
    return cuts_.size();
  }
  // The flag changes under the lock, so the waiting cut cannot check it and fall asleep between
  // the change and the notification.
  void release() {
    {
      std::lock_guard lock(mutex_);
      holdFirst_ = false;
    }
    released_.notify_all();
  }
  // Needs both conditions: no task left in the controller and no run in the service. Spinning the
  // event loop lets queued completions arrive; after 20 seconds it gives up and returns false.
  bool waitUntilIdle() {
    return QTest::qWaitFor([&] { return controller_->tasks().empty() && !controller_->service().isExporting(); },
                           20000);
  }

  // Stays first, as defaults_ builds its file path from it and the folder has to outlast
  // everything kept inside.
  TempDir dir_;
  UserDefaults defaults_{QString::fromStdString((dir_ / "defaults.json").string())};
  ScriptedDialog dialog_;
  RecordingReporter reporter_;
  std::unique_ptr<VideoAsset> clip_;
  std::unique_ptr<SceneDragExportController> controller_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<fs::path> cuts_;
  // Zero-based index of the call that throws; -1 matches no call.
  int failOn_ = -1;
  std::string failure_;
  bool holdFirst_ = false;
};

TEST_F(SceneDragExportControllerTest, OneRunningCutPerSceneAndNoneForAFinishedScene) {
  // Holding the cut keeps the task running while the second request is made; a fast cut could
  // otherwise be finished before it.
  holdFirst_ = true;
  const auto s = scene(75.4, 92.0);
  const auto first = controller_->ensureExportTask(s);
  ASSERT_TRUE(first);
  // The same task comes back, so two requests for one scene share one cut.
  EXPECT_EQ(controller_->ensureExportTask(s), first);
  EXPECT_EQ(controller_->exportingSceneIDs(), std::set<std::string>{s.key()});
  release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->isFinished(); }, 20000));
  EXPECT_EQ(cutCount(), 1u);
  EXPECT_TRUE(controller_->exportingSceneIDs().empty());
  EXPECT_TRUE(controller_->tasks().empty());
  // The name uses whole seconds: 75.4 gives 01m15s and 92.0 gives 01m32s.
  EXPECT_EQ(*controller_->finishedExportURL(s), dir_ / "exports" / "Day1" / "A001" / "A001_mov_01m15s-01m32s.mp4");

  QSignalSpy ids(controller_.get(), &SceneDragExportController::exportingSceneIDsChanged);
  // The file on disk is enough: no task is returned, nothing is cut, and the set of exporting
  // scenes does not even signal a change.
  EXPECT_FALSE(controller_->ensureExportTask(s));
  EXPECT_EQ(ids.count(), 0);
  EXPECT_EQ(cutCount(), 1u);
}

TEST_F(SceneDragExportControllerTest, FinishedExportURLsRows) {
  // No scenes give an empty list, which is different from the missing result that an unfinished
  // scene causes.
  EXPECT_EQ(controller_->finishedExportURLs({}), std::vector<fs::path>{});
  // The times 0.4 to 5.6 truncate to 0 and 5, so sameFile leads to the same destination as a, and
  // the result lists that file once.
  const auto a = scene(0, 5), sameFile = scene(0.4, 5.6), b = scene(10, 20);
  for (const auto& s : {a, b}) {
    fs::create_directories(controller_->destinationURL(s)->parent_path());
    std::ofstream(*controller_->destinationURL(s)) << "cut";
  }
  EXPECT_EQ(controller_->finishedExportURLs({a, sameFile, b}),
            (std::vector<fs::path>{*controller_->destinationURL(a), *controller_->destinationURL(b)}));
  // It is all or nothing: one scene without a file makes the whole result empty, even with
  // finished ones around it.
  EXPECT_FALSE(controller_->finishedExportURLs({a, scene(30, 40), b}));
  // A placeholder is not empty, yet its mark takes away the finished state the file had a moment
  // ago.
  ASSERT_TRUE(markPlaceholder(*controller_->destinationURL(b)));
  EXPECT_FALSE(controller_->finishedExportURLs({a, b}));
}

TEST_F(SceneDragExportControllerTest, GridExportCutsEachKeyOnceAndReportsDone) {
  const auto s = scene(0, 5);
  // Duplicates are removed before counting, so the sheet reports one scene and the progress
  // reaches 1.0 after a single cut.
  controller_->exportScenes({s, s, s});
  EXPECT_EQ(controller_->sheetStateIdentity(), "exporting");
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(cutCount(), 1u);
  ASSERT_TRUE(controller_->sheetState());
  EXPECT_EQ(controller_->sheetState()->identity(), "done");
  EXPECT_EQ(controller_->sheetState()->count, 1);
  EXPECT_EQ(controller_->sheetState()->outputDir, dir_ / "exports");
  EXPECT_DOUBLE_EQ(controller_->service().progress(), 1.0);
  // A kept folder means nobody is asked.
  EXPECT_EQ(dialog_.shown, 0);
}

// Two separate rules: finished scenes leave nothing to do and show no sheet, and a missing folder
// is asked for even when the list of scenes is empty.
TEST_F(SceneDragExportControllerTest, AllFinishedShowsNoSheetAndNoFolderAsksFirst) {
  const auto s = scene(0, 5);
  fs::create_directories(controller_->destinationURL(s)->parent_path());
  std::ofstream(*controller_->destinationURL(s)) << "cut";
  controller_->exportScenes({s});
  EXPECT_FALSE(controller_->sheetState());
  EXPECT_FALSE(controller_->service().isExporting());

  // Removing the bookmark is what makes the controller ask; dialog_ has no answer yet, so the
  // first question is declined.
  defaults_.remove(SceneExportService::kFolderBookmarkKey);
  controller_->exportScenes({});  // declined: nothing at all
  EXPECT_EQ(dialog_.shown, 1);
  EXPECT_FALSE(controller_->sheetState());
  dialog_.answer = dir_ / "picked";
  fs::create_directories(dir_ / "picked");
  controller_->exportScenes({});
  EXPECT_EQ(dialog_.shown, 2);
  // The picked folder is kept as the new root although there was nothing to export.
  EXPECT_EQ(controller_->exportRoot(), dir_ / "picked");
  EXPECT_FALSE(controller_->sheetState());
}

// A page whose chooser is not modal: the grid's Export asks it while no folder is kept and goes
// on with its answer; a page that cannot ask leaves the question to the modal dialog.
TEST_F(SceneDragExportControllerTest, WithoutAKeptFolderThePagesChooserIsAskedAndItsAnswerExports) {
  defaults_.remove(SceneExportService::kFolderBookmarkKey);
  // Holds one question with its callback, so the test can answer later, as a chooser that is not
  // modal would.
  struct Question {
    QString prompt, message, start;
    SceneDragExportController::FolderAnswer answered;
  };
  std::vector<Question> asked;
  bool canAsk = true;
  controller_->setFolderAsk([&](const QString& prompt, const QString& message, const QString& start,
                                SceneDragExportController::FolderAnswer answered) {
    // Returning false says the page cannot ask and hands the question to the modal dialog; true
    // promises that the callback will be used.
    if (!canAsk) return false;
    asked.push_back({prompt, message, start, std::move(answered)});
    return true;
  });
  const auto s = scene(0, 5);
  controller_->exportScenes({s});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].prompt, "Use This Folder");
  EXPECT_EQ(asked[0].message, "Choose where exported scenes are stored (changeable in Settings)");
  // The chooser starts in a folder derived from the data folder passed to the constructor.
  EXPECT_EQ(asked[0].start.toStdString(), (dir_ / "data" / "Vantorel" / "SceneExports").string());
  EXPECT_EQ(dialog_.shown, 0);
  EXPECT_FALSE(controller_->sheetState());

  asked[0].answered(std::nullopt);  // declined: a choice, nothing to show
  EXPECT_FALSE(controller_->sheetState());
  EXPECT_EQ(cutCount(), 0u);

  controller_->exportScenes({s});
  ASSERT_EQ(asked.size(), 2u);
  fs::create_directories(dir_ / "picked");
  // The answer alone resumes the export with the scenes of the original request; exportScenes() is
  // not called again.
  asked[1].answered(dir_ / "picked");
  EXPECT_EQ(controller_->exportRoot(), dir_ / "picked");
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(cutCount(), 1u);
  ASSERT_TRUE(controller_->sheetState());
  EXPECT_EQ(controller_->sheetState()->identity(), "done");
  EXPECT_EQ(controller_->sheetState()->outputDir, dir_ / "picked");

  controller_->exportScenes({scene(10, 20)});  // kept now: no question
  EXPECT_EQ(asked.size(), 2u);
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(cutCount(), 2u);

  defaults_.remove(SceneExportService::kFolderBookmarkKey);
  canAsk = false;
  controller_->exportScenes({scene(30, 40)});
  EXPECT_EQ(asked.size(), 2u);
  // The dialog has no answer set, so this last export is declined and stops there.
  EXPECT_EQ(dialog_.shown, 1);
}

TEST_F(SceneDragExportControllerTest, FailureOnTheSecondOfThreeStopsReportsAndCleansUp) {
  // The second call throws. One scene is then finished, one failed and one never reached, which
  // the checks below tell apart.
  failOn_ = 1;
  // The text holds a path with a blank in it and is longer than 500 characters, so both the path
  // removal and the length limit of the report are put to work.
  failure_ = "Cannot write /home/ann/Footage/Beach Day.mov: " + std::string(600, 'x');
  const auto a = scene(0, 5), b = scene(10, 20), c = scene(30, 40);
  controller_->exportScenes({a, b, c});
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(cutCount(), 2u);
  EXPECT_TRUE(controller_->finishedExportURL(a));
  EXPECT_FALSE(fs::exists(*controller_->destinationURL(c)));
  ASSERT_TRUE(controller_->sheetState());
  // The sheet shows the failure in full, path included; only the report is shortened and stripped.
  EXPECT_EQ(controller_->sheetState()->identity(), "failed_" + failure_);
  ASSERT_EQ(reporter_.messages.size(), 1u);
  EXPECT_TRUE(reporter_.messages[0].starts_with("grid export failed: Cannot write <path>"));
  EXPECT_EQ(reporter_.messages[0].find("/home/"), std::string::npos);
  EXPECT_LE(reporter_.messages[0].size(), 500u);
  EXPECT_EQ(reporter_.levels[0], "warning");
  EXPECT_FALSE(controller_->service().isExporting());
  EXPECT_TRUE(controller_->exportingSceneIDs().empty());
  EXPECT_TRUE(controller_->tasks().empty());
  // Progress stays where the failure left it: one of three scenes done.
  EXPECT_DOUBLE_EQ(controller_->service().progress(), 1.0 / 3.0);
}

// A clip with neither its original nor a proxy is said to be so before the export folder gets
// any of its folders.
TEST_F(SceneDragExportControllerTest, AClipWithNothingToCutFromLeavesTheExportFolderEmpty) {
  // This file is never created, so the clip has no source.
  const VideoAsset moved = clipAt(dir_ / "Trip" / "Day 2" / "B001.mov");
  controller_->exportScenes({scene(0, 5, &moved)});
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(cutCount(), 0u);
  ASSERT_TRUE(controller_->sheetState());
  // The sheet has to carry the service's own wording for this clip, not a general failure text.
  EXPECT_EQ(controller_->sheetState()->identity(), "failed_" + SceneExportService::missingSourceMessage(moved));
  // The export folder itself was made in SetUp; the check is that no Trip or clip folder was added
  // before the failure.
  EXPECT_TRUE(fs::is_empty(dir_ / "exports"));
}

TEST_F(SceneDragExportControllerTest, TheSheetsCancelStopsBeforeTheNextScene) {
  holdFirst_ = true;
  // This file does not exist either, so a run that went on to it would end as failed and show a
  // sheet.
  const VideoAsset other = clipAt(dir_ / "Day2" / "B002.mp4");
  controller_->exportScenes({scene(0, 5), scene(0, 5, &other)});
  ASSERT_TRUE(controller_->service().exportTask());
  // Cancelling does not break off the cut already held; that one finishes after release(), and the
  // run stops before the next.
  controller_->service().exportTask()->cancel();
  release();
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(cutCount(), 1u);
  // A cancelled run is neither done nor failed: it shows no sheet, sends no report and makes no
  // folder for the second clip.
  EXPECT_FALSE(controller_->sheetState());
  EXPECT_FALSE(fs::exists(dir_ / "exports" / "Day2"));
  EXPECT_TRUE(reporter_.messages.empty());
}

// The grid export over the real cut: the sheet's bar follows each scene as it is written, from
// the scenes done so far, never back.
TEST_F(SceneDragExportControllerTest, TheSheetsBarFollowsEachSceneAsItIsWritten) {
  const fs::path original = media::testing::makePatternClip(dir_ / "Day1" / "A002.mp4", 4.0, "320x240", "ultrafast", false);
  const VideoAsset real = clipAt(original);
  // A separate controller without setCutter(), so the scenes go through the real cut. It shares
  // defaults_ and therefore the same export folder.
  SceneDragExportController grid(defaults_, dialog_, &reporter_, dir_ / "data");
  std::vector<double> seen;
  // Collects each progress value in the order it is signalled, for the checks on direction and
  // density below.
  QObject::connect(&grid.service(), &SceneExportService::progressChanged, [&] { seen.push_back(grid.service().progress()); });
  grid.exportScenes({scene(0, 4, &real), scene(1, 3, &real)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid.tasks().empty() && !grid.service().isExporting(); }, 60000));
  ASSERT_TRUE(grid.sheetState());
  EXPECT_EQ(grid.sheetState()->kind, ExportSheetState::Kind::done) << grid.sheetState()->message;
  // Repeated values are allowed, a step back is not.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // With two scenes each takes half of the bar. The strict bounds leave out 0, 0.5 and 1, which a
  // bar that only jumps at scene ends would reach as well.
  const auto inFirst = std::count_if(seen.begin(), seen.end(), [](double p) { return p > 0 && p < 0.5; });
  const auto inSecond = std::count_if(seen.begin(), seen.end(), [](double p) { return p > 0.5 && p < 1; });
  EXPECT_GE(inFirst, 3) << "the bar sat still through the first scene";
  EXPECT_GE(inSecond, 2) << "the bar sat still through the second scene";
  ASSERT_FALSE(seen.empty());
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

// The first retained folder stays: choosing another one later does not replace it within the same
// controller.
TEST_F(SceneDragExportControllerTest, RetainsTheChosenFolderOnce) {
  controller_->retainExportFolderScope();
  EXPECT_EQ(controller_->retainedScopeURL(), dir_ / "exports");
  chooseFolder(dir_ / "other");
  controller_->retainExportFolderScope();
  EXPECT_EQ(controller_->retainedScopeURL(), dir_ / "exports");

  // A controller of its own is needed, as controller_ already retains a folder. With no bookmark
  // stored there is nothing to retain, and the call has to leave the URL empty.
  SceneDragExportController none(defaults_, dialog_, nullptr, dir_ / "data");
  defaults_.remove(SceneExportService::kFolderBookmarkKey);
  none.retainExportFolderScope();
  EXPECT_FALSE(none.retainedScopeURL());
}

}  // namespace
}  // namespace vantorel::app
