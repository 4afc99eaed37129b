// The scanner page's state on a scripted processing double: the progress view's phase and
// statistics, the run controls, the model choice, the folder chooser, the incomplete-processing
// banner and the resume task with its outcome.
#include <gtest/gtest.h>

#include <QVariantList>

#include <atomic>
#include <future>
#include <thread>

#include "app/mainwindow/content_view.h"
#include "app/shell/app_state.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/processing_control.h"
#include "main_window_fixture.h"
#include "player/wait_for.h"
#include "run_fakes.h"
#include "run_window.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::ProcessingBackend;
using catalogkit::VideoAsset;
using testing::FakeChooser;
using testing::RunWindow;
using testing::waitFor;
using Phase = ContentView::ScanPhase;

// The id is random, so two clips with the same number are still different records. The name also
// serves as both path texts: number 3 gives "clip3.mov" under /footage. Nothing creates that file,
// so tests that use it must not depend on the disk.
VideoAsset clipIn(int i, VideoAsset::Category category) {
  const std::string name = "clip" + std::to_string(i) + ".mov";
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/" + name), name, name, {}, {}, category,
                    std::chrono::system_clock::now());
}

// A run started over a held queue, marked running once the models are released.
void startHeldRun(RunWindow& w) {
  // The hold has to be set before startScan(). The run then stops with its queue entry in
  // pendingQueue and stays there until the test calls finishQueue(), which gives the test time to
  // press pause or stop.
  w.runs->holdQueue = true;
  w.runs->discovery = {w.footage, {w.footage / "a.mov"}, 0};
  w.view().setSelectedFolder(w.footage);
  w.view().startScan();
  // The start is asynchronous, so the helper waits for the held entry. ASSERT_TRUE needs a
  // function returning void, and on failure it leaves only this helper, not the test that called
  // it.
  ASSERT_TRUE(waitFor([&] { return !w.runs->pendingQueue.empty(); }));
  ASSERT_TRUE(w.state().isScanning());
}

TEST(ScannerPage, PhaseProgressAndStatisticsFollowTheState) {
  RunWindow w;
  const struct {
    // The rows sit on the edges of the phases: 0.3 already analyzes, 0.7 already organizes and 1.0
    // is complete. Values outside 0 to 1 are clamped for the percentage, so -0.1 shows 0 and 1.5
    // shows 100.
    double progress;
    Phase phase;
    double percent;
  } rows[] = {{-0.1, Phase::finding, 0},  {0.29, Phase::finding, 29},      {0.3, Phase::analyzing, 30},
              {0.7, Phase::organizing, 70}, {1.0, Phase::complete, 100}, {1.5, Phase::complete, 100}};
  for (const auto& row : rows) {
    w.state().setScanProgress(row.progress);
    EXPECT_EQ(w.view().currentScanPhase(), row.phase) << row.progress;
    // The comparison allows for rounding, because a product such as 0.29 * 100 need not be exactly
    // 29 in binary floating point.
    EXPECT_DOUBLE_EQ(w.view().scanProgressPercent(), row.percent) << row.progress;
  }

  // Idle: the library's own counts, categories among all clips.
  std::vector<VideoAsset> library;
  // Odd numbers become aRoll and even ones interview, 20 clips each. The 40 clips therefore count
  // as two categories.
  for (int i = 0; i < 40; ++i) library.push_back(clipIn(i, i % 2 ? VideoAsset::Category::aRoll : VideoAsset::Category::interview));
  w.state().setAssets(library);
  auto stats = w.view().scanStatistics();
  EXPECT_EQ(stats.videosFound, 40);
  EXPECT_EQ(stats.analyzed, 40);
  EXPECT_EQ(stats.categories, 2);

  // Scanning: the run's counts, analyzed never above found.
  w.state().setIsScanning(true);
  // The completed count is deliberately larger than the total: 9 of 5 must read as 5 analyzed.
  // With 3 completed the limit no longer applies and 3 is shown.
  w.state().setTotalToScan(5);
  w.state().setCompletedCount(9);
  stats = w.view().scanStatistics();
  EXPECT_EQ(stats.videosFound, 5);
  EXPECT_EQ(stats.analyzed, 5);
  // The categories still come from the 40 library clips during a scan; the run's own counters have
  // no influence on them.
  EXPECT_EQ(stats.categories, 2);
  w.state().setCompletedCount(3);
  EXPECT_EQ(w.view().scanStatistics().analyzed, 3);
  // Marked running without a task: the progress view shows, its controls do not work.
  EXPECT_TRUE(w.view().showsScanningView());
  // The scanning flag alone brings up the progress view, while the controls need a stored task to
  // act on. This test sets only the flag, so the two answers differ.
  EXPECT_FALSE(w.view().controlsEnabled());
  w.state().setIsScanning(false);
  EXPECT_FALSE(w.view().showsScanningView());
}

TEST(ScannerPage, PauseTwiceResumesAndControlsWorkOnlyWithATask) {
  RunWindow w;
  // Nothing runs: pause, resume and stop do nothing.
  w.view().togglePause();
  // Without a task the stop must not even write a status, which is why the list of recorded
  // statuses is checked and not just the paused flag.
  w.view().cancelProcessing();
  EXPECT_FALSE(w.view().isPaused());
  EXPECT_TRUE(w.statuses.isEmpty());

  startHeldRun(w);
  EXPECT_TRUE(w.view().controlsEnabled());
  EXPECT_TRUE(w.view().showsScanningView());
  const auto control = w.view().processingControl();
  w.view().togglePause();
  EXPECT_TRUE(w.view().isPaused());
  // The view's flag and the control's flag must change together: the view's drives the page, the
  // control's is what holds the pipeline's worker.
  EXPECT_TRUE(control->isPaused());
  EXPECT_EQ(w.state().scanStatus(), "Paused");
  w.view().togglePause();
  EXPECT_FALSE(w.view().isPaused());
  EXPECT_FALSE(control->isPaused());
  EXPECT_EQ(w.state().scanStatus(), "Paused") << "the next progress report replaces it";

  w.runs->finishQueue();
  ASSERT_TRUE(w.ended());
  EXPECT_FALSE(w.view().controlsEnabled());
  EXPECT_FALSE(w.view().showsScanningView());
}

TEST(ScannerPage, StopWhilePausedReleasesTheWaitingPipelineWithACancellation) {
  RunWindow w;
  startHeldRun(w);
  // Taken before the stop, because processingControl() is empty afterwards while the worker and
  // the later checks still need the control.
  const auto control = w.view().processingControl();
  w.view().pauseProcessing();
  // The pipeline's worker waits while paused.
  std::promise<bool> woke;
  // The worker reports true only for a cancellation. A normal return from waitIfPaused() means it
  // was merely resumed and reports false. The last handler keeps other exceptions from leaving the
  // thread, which would end the process, and still answers the future.
  std::thread worker([control, &woke] {
    try {
      control->waitIfPaused();
      woke.set_value(false);
    } catch (const CancellationError&) {
      woke.set_value(true);
    } catch (...) {
      woke.set_value(false);
    }
  });
  // The stop may come only once the worker is really held. Pressed earlier, it would cancel a
  // control nobody waits on, and the test would not show that a waiting thread is released.
  ASSERT_TRUE(waitFor([&] { return control->heldCount() == 1; }));
  // The count is compared with its value before the stop, so cancels made while the run was
  // starting do not matter.
  const int cancelsBefore = w.runs->cancels;
  w.view().cancelProcessing();
  auto answer = woke.get_future();
  // A bounded wait turns a worker that is never released into a test failure instead of an endless
  // hang in get().
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(answer.get()) << "released with a cancellation";
  worker.join();
  EXPECT_TRUE(control->isCancelled());
  EXPECT_EQ(w.state().scanStatus(), "Cancelled");
  EXPECT_FALSE(w.state().isScanning());
  EXPECT_EQ(w.state().scanProgress(), 0);
  EXPECT_FALSE(w.view().isPaused());
  // The task and its control leave the view during the stop itself, although the queue run is
  // still held. That empty slot is what lets a new run be started straight away.
  EXPECT_FALSE(w.view().processingTask());
  EXPECT_FALSE(w.view().processingControl());
  EXPECT_FALSE(w.view().showsScanningView()) << "the idle column comes back at once";
  EXPECT_FALSE(w.state().isRecovering());
  // The queue may receive its cancel after cancelProcessing() has returned, so this is awaited,
  // unlike the view's state above, which is read directly.
  EXPECT_TRUE(waitFor([&] { return w.runs->cancels == cancelsBefore + 1; })) << "the queue run is stopped too";
  // The stopped run unwinds on its own and leaves no inhibitor behind.
  w.runs->finishQueue(std::make_exception_ptr(CancellationError()));
  EXPECT_TRUE(w.released());
}

TEST(ScannerPage, StopWhenTheScanIsNoLongerMarkedRunningDoesNothing) {
  RunWindow w;
  startHeldRun(w);
  // Only the flag is cleared; the task stays stored and its queue is still held. Stop and pause
  // therefore have to look at the flag and not just at whether a task exists.
  w.state().setIsScanning(false);
  const auto task = w.view().processingTask();
  w.view().cancelProcessing();
  w.view().pauseProcessing();
  EXPECT_EQ(w.view().processingTask(), task);
  // The same task being stored is not enough, since it could have been cancelled in place, so its
  // own state is checked as well.
  EXPECT_FALSE(task->isCancelled());
  EXPECT_FALSE(w.view().isPaused());
  EXPECT_NE(w.state().scanStatus(), "Cancelled");
  w.runs->finishQueue();
  ASSERT_TRUE(w.ended());
}

TEST(ScannerPage, TheModelChoiceMapsToTheStoredBackendsAndTier) {
  RunWindow w;
  ContentView& v = w.view();
  v.setDescriptionBackend("cloud");
  v.setProcessingTier("quality");
  // The cloud choice carries no tier in its text: the stored "quality" does not show here, whereas
  // a local choice is written with its tier, as in "local:fast".
  EXPECT_EQ(v.currentModelChoiceText(), "cloudGemini");
  EXPECT_TRUE(v.showsCloudNote());

  // These values differ from what "local:fast" stands for, so each effect can be seen: the planner
  // and embedding backends must change, while the search backend, embedding mode and director tier
  // must survive.
  v.setSearchBackend("cloud");
  v.setEmbeddingMode("hybrid");
  v.setDirectorTier("quality");
  v.setFolderPlannerBackend("cloud");
  v.setEmbeddingBackend("cloud");
  v.applyModelChoiceText("local:fast");
  EXPECT_EQ(v.descriptionBackend(), "local");
  EXPECT_EQ(v.folderPlannerBackend(), "local");
  EXPECT_EQ(v.embeddingBackend(), "local");
  EXPECT_EQ(v.processingTier(), "fast");
  EXPECT_EQ(v.currentModelChoiceText(), "local:fast");
  EXPECT_FALSE(v.showsCloudNote());
  // Left alone by the card.
  EXPECT_EQ(v.searchBackend(), "cloud");
  EXPECT_EQ(v.embeddingMode(), "hybrid");
  EXPECT_EQ(v.directorTier(), "quality");

  // The cloud keeps the tier.
  v.applyModelChoiceText("cloudGemini");
  // One choice writes three backends together. The tier still reads "fast" afterwards because the
  // cloud choice names none.
  EXPECT_EQ(v.descriptionBackend(), "cloud");
  EXPECT_EQ(v.folderPlannerBackend(), "cloud");
  EXPECT_EQ(v.embeddingBackend(), "cloud");
  EXPECT_EQ(v.processingTier(), "fast");

  // Stored texts that name nothing read as on-device medium and write nothing.
  const struct {
    const char* backend;
    const char* tier;
    const char* choice;
  } rows[] = {{"local", "Fast", "local:medium"}, {"Cloud", "quality", "local:quality"}, {"", "", "local:medium"}};
  // Matching is exact, including case. "Fast" is no known tier and reads as medium. "Cloud" is no
  // known backend and reads as local, yet the valid tier beside it still counts, giving
  // "local:quality".
  for (const auto& row : rows) {
    v.setDescriptionBackend(row.backend);
    v.setProcessingTier(row.tier);
    EXPECT_EQ(v.currentModelChoiceText(), row.choice) << row.backend << "/" << row.tier;
    // The stored text is compared again after the choice was read, because a getter that corrected
    // "Fast" to "medium" would overwrite the user's setting.
    EXPECT_EQ(v.processingTier(), row.tier);
  }
}

TEST(ScannerPage, AnalyzeFolderShowsTheScannerThenTheChooserAndStartsNothing) {
  RunWindow w;
  FakeChooser chooser;
  ContentView& v = w.view();
  v.setFolderChooser(&chooser);
  v.setSelectedFolder(w.footage);
  w.state().setCurrentView(ViewType::descriptions);
  // Left empty until the chooser opens, so an opening that never happened cannot be mistaken for
  // one on the right page. The callback reads the page at that very moment, which proves the order
  // of the two steps.
  std::optional<ViewType> viewWhenOpened;
  chooser.onOpen = [&] { viewWhenOpened = w.state().currentView(); };
  v.analyzeFolder();
  EXPECT_EQ(chooser.opened, 1);
  EXPECT_EQ(viewWhenOpened, ViewType::scanner) << "the scanner page before the chooser";
  EXPECT_FALSE(v.selectedFolder()) << "no folder while the chooser is open";

  // Cancelled: the folder the card still shows is the selected one again.
  emit chooser.cancelled();
  ASSERT_TRUE(v.selectedFolder());
  EXPECT_EQ(*v.selectedFolder(), w.footage);
  // A second cancel of the same opening is no answer any more.
  v.setSelectedFolderPathText("");
  // The path was emptied first, so a folder restored by this second signal would show up. The
  // first cancel used up the opening, and this one finds nothing left to restore.
  emit chooser.cancelled();
  EXPECT_FALSE(v.selectedFolder());

  // Chosen: the path fills the card and nothing starts.
  const fs::path other = w.footage / "Trip";
  fs::create_directories(other);
  v.chooseSourceFolder();
  EXPECT_EQ(chooser.opened, 2);
  emit chooser.chosen(QVariantList{QString::fromStdString(other.string())});
  ASSERT_TRUE(v.selectedFolder());
  EXPECT_EQ(*v.selectedFolder(), other);
  EXPECT_EQ(v.selectedFolderPath().toStdString(), other.string());
  // Queued work gets its turn before the checks below; without this, a run started a moment later
  // would go unnoticed.
  w.window->settle();
  EXPECT_FALSE(v.processingTask());
  EXPECT_FALSE(w.state().isScanning());
  EXPECT_EQ(w.runs->configures, 0);
}

TEST(ScannerPage, TheFolderCardStartsAPreparationOrAScanOrNothing) {
  RunWindow w;
  ContentView& v = w.view();
  // A cleared path selects no folder; start then goes straight to scan start, which ends idle.
  v.setSelectedFolderPathText(QString::fromStdString(w.footage.string()));
  ASSERT_TRUE(v.selectedFolder());
  v.setSelectedFolderPathText("");
  EXPECT_FALSE(v.selectedFolder());
  // With no folder there is nothing to list, so the task is already stored when this call returns.
  // With a folder, further down, the same call returns with no task yet.
  v.startScanFromCard();
  EXPECT_TRUE(v.processingTask()) << "scan start at once";
  EXPECT_EQ(w.runs->configures, 1);
  ASSERT_TRUE(w.ended());
  EXPECT_EQ(w.state().scanStatus(), "Idle");
  // The plain "Idle" status is not repeated under the card; the text there stays empty.
  EXPECT_EQ(v.idleStatus(), "");

  // A folder: the preparation lists it first, then starts the run.
  w.runs->holdQueue = true;
  w.runs->discovery = {w.footage, {w.footage / "a.mov"}, 0};
  v.setSelectedFolderPathText(QString::fromStdString(w.footage.string()));
  v.startScanFromCard();
  EXPECT_FALSE(v.processingTask()) << "the preparation is a task of its own";
  ASSERT_TRUE(waitFor([&] { return !w.runs->pendingQueue.empty(); }));
  // Once the queue is held, the preparation has handed over and the slot contains the run's task,
  // which the next press must leave in place.
  const auto task = v.processingTask();
  // With a task: nothing.
  v.startScanFromCard();
  w.window->settle();
  EXPECT_EQ(v.processingTask(), task);
  // One configuration belongs to the start without a folder and one to this run. A third would
  // mean the extra press had started something.
  EXPECT_EQ(w.runs->configures, 2);
  w.runs->finishQueue();
  ASSERT_TRUE(w.ended());
  // What the run told the user stays under the card.
  EXPECT_EQ(v.idleStatus(), w.state().scanStatus());
  // Needed beside the comparison above, which would also hold if both texts were empty.
  EXPECT_FALSE(v.idleStatus().isEmpty());
}

TEST(ScannerPage, TheBannerCountsClipsAndHidesWhileScanning) {
  EXPECT_EQ(ContentView::incompleteBannerText(1), "1 clip have incomplete AI processing");
  EXPECT_EQ(ContentView::incompleteBannerText(2), "2 clips have incomplete AI processing");
  RunWindow w;
  EXPECT_FALSE(w.view().showsIncompleteBanner());
  w.state().setPendingRecoveryCount(3);
  EXPECT_TRUE(w.view().showsIncompleteBanner());
  EXPECT_EQ(w.view().incompleteBannerText(), "3 clips have incomplete AI processing");
  // The count stays at 3 while the scan hides the banner, so the banner returns by itself when
  // scanning ends without a dismissal.
  w.state().setIsScanning(true);
  EXPECT_FALSE(w.view().showsIncompleteBanner());
  w.state().setIsScanning(false);

  // Dismiss hides it and touches nothing else.
  w.state().setWarningMessage(QStringLiteral("2 tasks failed"));
  // The warning and this status are markers: dismissing works by setting the pending count to 0
  // and must leave both texts as they are.
  w.state().setScanStatus(QStringLiteral("7 clips ready"));
  w.view().dismissIncompleteProcessing();
  EXPECT_FALSE(w.view().showsIncompleteBanner());
  EXPECT_EQ(w.state().pendingRecoveryCount(), 0);
  EXPECT_EQ(w.state().warningMessage(), "2 tasks failed");
  EXPECT_EQ(w.state().scanStatus(), "7 clips ready");
  EXPECT_FALSE(w.view().processingTask());
}

TEST(ScannerPage, ResumeClearsTheWarningsBeforeItsTaskRunsAndIsIgnoredWithATask) {
  RunWindow w;
  w.runs->holdQueue = true;
  w.runs->catalog = {clipIn(1, VideoAsset::Category::bRoll), clipIn(2, VideoAsset::Category::bRoll)};
  w.state().setPendingRecoveryCount(2);
  w.state().setWarningMessage(QStringLiteral("1 task failed"));
  // A default record is enough here; the list only has to be non-empty so that its clearing can be
  // seen.
  catalogkit::FailedTask failed;
  w.state().setFailedTasks({failed});
  w.state().setPerformanceLine(QStringLiteral("3 clips in 12 s"));
  // The value differs from the default of 1.0, so finding 4.0 in the queue options later proves
  // that the resume read the stored setting.
  w.window->defaults->setValue("settings.frameIntervalSeconds", 4.0);

  w.view().resumeIncompleteProcessing();
  // Before the task has done anything.
  EXPECT_EQ(w.state().scanStatus(), "Resuming AI processing...");
  EXPECT_FALSE(w.state().warningMessage());
  EXPECT_TRUE(w.state().failedTasks().empty());
  EXPECT_TRUE(w.state().isRecovering());
  EXPECT_EQ(w.state().pendingRecoveryCount(), 0);
  // No release has been counted yet, which shows that the clearing above happened in the press
  // itself and not in the task's body.
  EXPECT_EQ(w.runs->releases, 0);
  const auto task = w.view().processingTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->control(), w.view().processingControl());

  // A second press, or a scan start, while it is stored changes nothing.
  w.state().setPendingRecoveryCount(5);
  // The count was raised to 5 as a probe. An accepted press sets it to 0, as the first one did, so
  // a remaining 5 shows that this press was ignored.
  w.view().resumeIncompleteProcessing();
  w.view().startScan();
  EXPECT_EQ(w.view().processingTask(), task);
  EXPECT_EQ(w.state().pendingRecoveryCount(), 5);

  ASSERT_TRUE(waitFor([&] { return !w.runs->pendingQueue.empty(); }));
  EXPECT_EQ(w.runs->releases, 1);
  EXPECT_TRUE(w.runs->recorded.empty()) << "no folder listed, no tasks recorded";
  EXPECT_TRUE(w.state().isScanning());
  // The total is not known yet when the stage begins, so the label carries an ellipsis in its
  // place.
  EXPECT_EQ(w.state().stageLabel(), QStringLiteral("AI description (0/\u2026)"));
  ASSERT_EQ(w.runs->queueOptions.size(), 1u);
  const auto& o = w.runs->queueOptions[0];
  // A resume has no previews made in advance to pass on: the flag is off and the batch map is
  // empty, and the options carry the root folder for previews instead.
  EXPECT_FALSE(o.previewsPreGenerated);
  EXPECT_TRUE(o.previewBatchesByPath.empty());
  EXPECT_EQ(o.previewsRoot, w.window->folder / "Previews");
  EXPECT_EQ(o.frameSampleInterval, 4.0);
  EXPECT_EQ(o.control, task->control());
  // The resume holds the system awake but lets the display sleep.
  ASSERT_TRUE(waitFor([&] { return w.login.calls.size() == 1; }));
  EXPECT_EQ(w.login.calls[0].why, "Vantorel AI processing resume");
  EXPECT_TRUE(w.saver.reasons.isEmpty());

  w.runs->finishQueue();
  ASSERT_TRUE(w.ended());
  // The 2 counts the clips in the double's catalog, since no folder was listed in this run.
  EXPECT_EQ(w.state().scanStatus(), QStringLiteral("Resume complete \u2014 2 clips"));
  EXPECT_EQ(w.state().assets().size(), 2u);
  EXPECT_EQ(w.state().scanProgress(), 1.0);
  EXPECT_TRUE(w.state().failedTasks().empty());
  EXPECT_FALSE(w.state().warningMessage());
  EXPECT_FALSE(w.state().isRecovering());
  EXPECT_FALSE(w.state().isScanning());
  EXPECT_EQ(w.state().performanceLine(), "3 clips in 12 s") << "a resume leaves the performance line";
  EXPECT_TRUE(w.released());
}

TEST(ScannerPage, AStoppedResumeEndsCancelledAndNoLongerRecovering) {
  RunWindow w;
  w.runs->holdQueue = true;
  w.view().resumeIncompleteProcessing();
  ASSERT_TRUE(waitFor([&] { return !w.runs->pendingQueue.empty(); }));
  w.view().cancelProcessing();
  EXPECT_EQ(w.state().scanStatus(), "Cancelled");
  EXPECT_FALSE(w.state().isRecovering());
  EXPECT_FALSE(w.view().processingTask());
  w.runs->finishQueue(std::make_exception_ptr(CancellationError()));
  EXPECT_TRUE(w.released());
  // Checked again after the queue has ended with its cancellation, because the late end of a
  // stopped run must not overwrite the status or set the recovering flag again.
  EXPECT_EQ(w.state().scanStatus(), "Cancelled");
  EXPECT_FALSE(w.state().isRecovering());
}

TEST(ScannerPage, AResumeRightAfterAStopWaitsForTheStoppedQueueRun) {
  RunWindow w;
  startHeldRun(w);
  w.view().cancelProcessing();
  w.view().resumeIncompleteProcessing();
  ASSERT_TRUE(w.view().processingTask()) << "the stop freed the slot";
  // The new run already counts as scanning while the old queue entry is still held, so the flag
  // says nothing about whether its own queue has begun.
  ASSERT_TRUE(waitFor([&] { return w.state().isScanning(); }));
  w.window->settle();
  // The single entry belongs to the stopped scan. settle() gave the resume its chance to add a
  // second one too early; that entry may appear only after the old queue has ended.
  EXPECT_EQ(w.runs->queueOptions.size(), 1u) << "two queue runs never work one catalog at once";
  w.runs->finishQueue(std::make_exception_ptr(CancellationError()));
  ASSERT_TRUE(waitFor([&] { return w.runs->queueOptions.size() == 2; }));
  w.runs->finishQueue();
  ASSERT_TRUE(w.ended());
  EXPECT_TRUE(w.state().scanStatus().startsWith(QStringLiteral("Resume complete"))) << w.state().scanStatus().toStdString();
}

TEST(ScannerPage, AResumeTakesTheSettingsOfTheMomentAsAScanStartDoes) {
  RunWindow w;
  // The cloud picked above the banner, with a client: the resume's phases run in the cloud.
  w.window->account.setClient(true);
  w.view().applyModelChoiceText("cloudGemini");
  w.view().resumeIncompleteProcessing();
  ASSERT_TRUE(w.ended());
  ASSERT_EQ(w.runs->configurations.size(), 1u);
  EXPECT_EQ(w.runs->configurations[0].vlm.backend, ProcessingBackend::cloud);
  EXPECT_EQ(w.runs->configurations[0].embedding.backend, ProcessingBackend::cloud);
  EXPECT_EQ(w.runs->configurations[0].folderPlanner.backend, ProcessingBackend::cloud);

  // Without a client every phase stays on the device.
  w.window->account.setClient(false);
  w.view().resumeIncompleteProcessing();
  ASSERT_TRUE(w.ended());
  ASSERT_EQ(w.runs->configurations.size(), 2u);
  // The stored choice is still the cloud one from above, so the local backend here can only come
  // from the missing client.
  EXPECT_EQ(w.runs->configurations[1].vlm.backend, ProcessingBackend::local);
}

}  // namespace
}  // namespace vantorel::app
