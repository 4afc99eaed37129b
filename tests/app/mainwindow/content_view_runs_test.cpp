// The main window's runs on a scripted processing double: the start, the folder run's steps,
// options and texts, the process activity on a private bus, and every outcome with its clean-up.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <fstream>

#include "app/mainwindow/content_view.h"
#include "app/shell/app_state.h"
#include "app/shell/process_activity.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/processing_control.h"
#include "catalogkit/pipeline/serial_runs.h"
#include "catalogkit/store/catalog_store.h"
#include "app/pipeline/pipeline_service.h"
#include "catalogkit/pipeline/service_bundle.h"
#include "main_window_fixture.h"
#include "player/wait_for.h"
#include "run_fakes.h"
#include "run_window.h"

namespace vantorel::app {
namespace {

using testing::RunWindow;

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using testing::waitFor;
using namespace std::chrono_literals;

// Each call draws a new random id, so a test that has to find a clip again must keep the object
// and cannot rebuild it from its path. No file is needed at the path.
VideoAsset clipAt(const fs::path& path, const std::string& summary = "Boats leave the harbour.") {
  VideoAsset::AIInsights insights;
  insights.summary = summary;
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(path.string()), path.filename().string(),
                    path.filename().string(), {}, insights, VideoAsset::Category::bRoll,
                    std::chrono::system_clock::now());
}

// The paths lie under /footage and not in the window's own footage folder, so these clips add to
// the size of the catalog without being clips of the run's folder.
std::vector<VideoAsset> clips(int n) {
  std::vector<VideoAsset> out;
  for (int i = 0; i < n; ++i) out.push_back(clipAt("/footage/clip" + std::to_string(i) + ".mov"));
  return out;
}

TEST(ContentViewRuns, AFolderRunGoesThroughEveryStepWithTheOptionsAndTextsOfARun) {
  RunWindow w;
  const fs::path a = w.footage / "a.mov", b = w.footage / "b.mov";
  w.runs->discovery = {w.footage, {a, b, w.footage / "c.mov", w.footage / "d.mov", w.footage / "e.mov"}, 1};
  const fs::path one = w.image("one.png"), two = w.image("two.png"), three = w.image("three.png");
  // The first batch has no frames; a later batch of the same clip replaces the earlier one.
  w.runs->batches = {{a, {}}, {b, {one, two}}, {a, {three}}};
  // Seven clips in the catalog against five in the folder: the asset list must show 7 while the
  // final text says "5 clips ready", so the two counts cannot be mixed up unnoticed.
  w.runs->catalog = clips(7);
  w.runs->summary = "3 clips in 12 s";
  // Stored before the start; it must come back as the queue option frameSampleInterval below.
  w.window->defaults->setValue("settings.frameIntervalSeconds", 2.5);
  w.view().setSelectedFolder(w.footage);

  w.view().startScan();
  const std::shared_ptr<ProcessingTask> task = w.view().processingTask();
  // The task and its control are stored before startScan returns, while the total is still 0
  // because the listing has not been reported yet.
  ASSERT_TRUE(task);
  ASSERT_TRUE(w.view().processingControl());
  EXPECT_EQ(task->control(), w.view().processingControl());
  EXPECT_EQ(w.state().scanStatus(), "Scanning...");
  EXPECT_EQ(w.state().totalToScan(), 0);
  // A second press while the run is stored changes nothing.
  w.view().startScan();
  EXPECT_EQ(w.view().processingTask(), task);
  // One start configures once and cancels an earlier queue run once. Both counts still being 1
  // after two presses shows that the second one returned before doing either.
  EXPECT_EQ(w.runs->configures, 1);
  EXPECT_EQ(w.runs->cancels, 1);

  ASSERT_TRUE(w.ended()) << w.state().scanStatus().toStdString();
  EXPECT_EQ(w.runs->releases, 1);
  const QStringList expected = {"Scanning...", "Found 5 clips (1 excluded by filters)", "Generated previews", "",
                                "5 clips ready"};
  // The whole sequence is compared, so a missing, repeated or reordered text fails. The empty
  // entry is the status being cleared between the previews and the closing text.
  EXPECT_EQ(w.statuses, expected);
  EXPECT_EQ(w.state().stageLabel(), QStringLiteral("AI description (0/\u2026)"));
  // The frames of the first batch that has any (they load on the pool).
  EXPECT_TRUE(waitFor([&] { return w.state().currentClipImages().size() == 2; }));
  EXPECT_EQ(w.state().totalToScan(), 5);
  EXPECT_EQ(w.state().completedCount(), 5);
  EXPECT_EQ(w.state().scanProgress(), 1.0);
  EXPECT_EQ(w.state().performanceLine(), "3 clips in 12 s");
  EXPECT_EQ(w.state().currentView(), ViewType::descriptions);
  EXPECT_EQ(w.state().assets().size(), 7u);
  EXPECT_FALSE(w.state().isScanning());
  EXPECT_FALSE(w.state().errorMessage());

  ASSERT_EQ(w.runs->recorded.size(), 1u);
  // The files are recorded in one call, in the order of the listing.
  EXPECT_EQ(w.runs->recorded[0], w.runs->discovery.files);
  ASSERT_EQ(w.runs->queueOptions.size(), 1u);
  const auto& o = w.runs->queueOptions[0];
  EXPECT_FALSE(o.destinationRoot);
  EXPECT_EQ(o.previewsRoot, w.window->folder / "Previews");
  EXPECT_EQ(o.previewFrameCount, 6);
  EXPECT_EQ(o.previewMaxDimension, 640);
  EXPECT_EQ(o.smallVideoThreshold, 120);
  EXPECT_EQ(o.maxConcurrentSmallVideos, 1);
  EXPECT_EQ(o.smallBatchTargetDuration, 300);
  // One check for three flags: it fails as soon as one of them is set.
  EXPECT_FALSE(o.forceReprocess || o.logAssetMetadataJSON || o.lowMemoryMode);
  EXPECT_TRUE(o.previewsPreGenerated);
  EXPECT_EQ(o.frameSampleInterval, 2.5);
  // The queue must get the very control that the window's task holds, or a stop in the window
  // would not reach the queue's work.
  EXPECT_EQ(o.control, task->control());
  EXPECT_FALSE(o.onVideoProcessed);
  EXPECT_TRUE(o.useCombinedDescriptionPass);
  // The batches arrive as a with none, b with one and two, then a with three. The later batch wins
  // for a, which gives a: {three} and b: {one, two}. The two images shown in the window are those
  // of b, the first batch with frames, and stay even though a's batch came after it.
  const std::map<std::string, std::vector<fs::path>> byPath = {{a.string(), {three}}, {b.string(), {one, two}}};
  EXPECT_EQ(o.previewBatchesByPath, byPath);
  ASSERT_EQ(w.runs->activeControls.size(), 1u);
  EXPECT_EQ(w.runs->activeControls[0], task->control());

  // One inhibitor of each kind for the run's length, released at its end. The requests travel
  // over the session bus and may land after the short run has ended.
  ASSERT_TRUE(waitFor([&] { return w.login.calls.size() == 1 && !w.saver.reasons.isEmpty(); }));
  ASSERT_EQ(w.login.calls.size(), 1);
  // These are the arguments of logind's Inhibit call: the mode "block" holds off sleep and the
  // idle action until the lock's descriptor is closed, which is why the release is checked
  // separately.
  EXPECT_EQ(w.login.calls[0].what, "sleep:idle");
  EXPECT_EQ(w.login.calls[0].who, "Vantorel");
  EXPECT_EQ(w.login.calls[0].why, "Vantorel video processing");
  EXPECT_EQ(w.login.calls[0].mode, "block");
  EXPECT_EQ(w.saver.reasons, QStringList{"Vantorel: Vantorel video processing"});
  EXPECT_TRUE(w.released());
}

TEST(ContentViewRuns, NoExcludedFilesAndNoBatchesLeaveTheFoundTextBareAndSkipGeneratedPreviews) {
  RunWindow w;
  w.runs->discovery = {w.footage, {w.footage / "a.mov"}, 0};
  w.view().setSelectedFolder(w.footage);
  w.view().startScan();
  ASSERT_TRUE(w.ended());
  // Against the full run above, two things are gone: the part in brackets, as the excluded count
  // is 0, and "Generated previews", as no batch came.
  EXPECT_EQ(w.statuses, (QStringList{"Scanning...", "Found 1 clips", "", "1 clip ready"}));
  EXPECT_FALSE(w.runs->queueOptions.at(0).previewBatchesByPath.size());
  // Set even with no batch at all: the flag says that the preview step has been done, not that it
  // produced frames.
  EXPECT_TRUE(w.runs->queueOptions.at(0).previewsPreGenerated);
}

TEST(ContentViewRuns, ASelectionClearedDuringTheRunLeavesItOnTheFolderItChecked) {
  RunWindow w;
  w.runs->discovery = {w.footage, {w.footage / "a.mov"}, 0};
  // The release comes after the run's folder check (a start without a folder does not get that
  // far), so the selection disappears while the run is under way. The run has to go on with the
  // path it took at the start.
  w.runs->onRelease = [&] { w.view().setSelectedFolder(std::nullopt); };
  w.view().setSelectedFolder(w.footage);
  w.view().startScan();
  ASSERT_TRUE(w.ended());
  EXPECT_EQ(w.runs->listedFolder, w.footage);
  EXPECT_EQ(w.state().scanStatus(), "1 clip ready");
}

TEST(ContentViewRuns, AStartWithoutAFolderEndsIdleWithNothingHeld) {
  RunWindow w;
  w.view().startScan();
  // Even a start that has nothing to do stores a task first; the missing folder is noticed inside
  // the run.
  EXPECT_TRUE(w.view().processingTask());
  ASSERT_TRUE(w.ended());
  EXPECT_EQ(w.state().scanStatus(), "Idle");
  EXPECT_FALSE(w.state().isScanning());
  // Ending before the release means that no model or queue work was touched.
  EXPECT_EQ(w.runs->releases, 0);
  EXPECT_TRUE(w.runs->queueOptions.empty());
  // That nothing arrives cannot be waited for, so pending bus traffic is run first; a stray
  // request would then show up in the checks below.
  w.window->settle();
  EXPECT_TRUE(w.login.calls.isEmpty());
  EXPECT_TRUE(w.saver.reasons.isEmpty());
  EXPECT_TRUE(w.reporter->messages.empty());
}

TEST(ContentViewRuns, AStopDuringThePreviewsEndsCancelledAndReleasesTheInhibitors) {
  RunWindow w;
  w.runs->discovery = {w.footage, {w.footage / "a.mov"}, 0};
  // Keeps the run inside the preview step, so that the stop lands at a known point.
  w.runs->holdPreviews = true;
  w.view().setSelectedFolder(w.footage);
  w.view().startScan();
  // The inhibitor request travels over the bus on its own, so the test waits for it as well.
  // Stopping earlier would leave the release at the end with nothing to prove.
  ASSERT_TRUE(waitFor([&] { return w.runs->previewsStarted == 1 && w.login.held() == 1; }));
  EXPECT_TRUE(w.state().isScanning());
  w.view().processingTask()->cancel();
  ASSERT_TRUE(w.ended());
  EXPECT_EQ(w.state().scanStatus(), "Cancelled");
  EXPECT_FALSE(w.state().errorMessage());
  EXPECT_FALSE(w.state().isScanning());
  EXPECT_FALSE(w.view().isPaused());
  // Files are recorded only after the previews, so a stop during them leaves neither records nor a
  // queue run behind.
  EXPECT_TRUE(w.runs->recorded.empty());
  EXPECT_TRUE(w.runs->queueOptions.empty());
  EXPECT_TRUE(w.released());
}

// A stop ends the run but not what it stored: the clips already in the catalog are listed at
// once, and those whose description failed are known as failed, without a restart.
TEST(ContentViewRuns, AStoppedRunListsTheClipsItAlreadyStoredWithTheirFailures) {
  RunWindow w;
  w.runs->discovery = {w.footage, {w.footage / "a.mov", w.footage / "b.mov"}, 0};
  w.runs->catalog = {clipAt(w.footage / "a.mov"), clipAt(w.footage / "b.mov", "No video track found")};
  {
    // Two sources are filled here. The listed clips come from the double's catalog, two of them,
    // while the failure is read from the real store in the window's folder, which gets only the
    // broken clip. Both must carry the same id, so the clip is taken from the double and not built
    // again.
    catalogkit::CatalogStore store(w.window->folder / "catalog.sqlite3");
    const VideoAsset& broken = w.runs->catalog[1];
    store.upsert(broken);
    const auto now = std::chrono::system_clock::now();
    store.createTasksIfAbsent({catalogkit::ProcessingTask(broken.id(), (w.footage / "b.mov").string(),
                                                          catalogkit::ProcessingTaskType::description,
                                                          catalogkit::ProcessingTaskStatus::pending, std::nullopt, now, now)});
    // The task is created as pending and then moved to failed, because the message belongs to the
    // status change. The id is made from the clip's id and the task type, so it names the row just
    // created.
    store.updateTaskStatus(catalogkit::ProcessingTask::makeTaskID(broken.id(), catalogkit::ProcessingTaskType::description),
                           catalogkit::ProcessingTaskStatus::failed,
                           "No video track found \u2014 file may be corrupted or in an unsupported format.");
  }
  w.runs->holdQueue = true;
  w.view().setSelectedFolder(w.footage);
  w.view().startScan();
  ASSERT_TRUE(waitFor([&] { return w.runs->pendingQueue.size() == 1; }));
  w.view().processingTask()->cancel();
  // The held queue does not end on its own when the task is cancelled; the test delivers the
  // cancellation that a stopped queue run would throw.
  w.runs->finishQueue(std::make_exception_ptr(CancellationError()));
  ASSERT_TRUE(w.ended());
  EXPECT_EQ(w.state().scanStatus(), "Cancelled");
  // The clips and their failures are loaded after the run itself has ended, so they are waited for
  // separately.
  ASSERT_TRUE(waitFor([&] { return w.state().assets().size() == 2u && w.state().clipFailures().size() == 1u; }));
  EXPECT_EQ(w.state().clipFailures().begin()->first, w.runs->catalog[1].id());
  // The long text of the stored task is expected, not the short summary of the clip, which shows
  // where the failure was read from.
  EXPECT_EQ(w.state().clipFailures().begin()->second,
            QStringLiteral("No video track found \u2014 file may be corrupted or in an unsupported format."));
}

// Each row: how the queue run and the reload end, and what the window shows afterwards.
TEST(ContentViewRuns, OutcomesOfARun) {
  struct Row {
    const char* name;
    int catalogSize;
    int failedTasks;
    std::optional<std::string> queueError;
    std::optional<std::string> readError;
    QString status;                   // empty: the status before the end stays
    std::optional<QString> error;
    ViewType page;
  };
  const std::vector<Row> rows = {
      // Ready counts the folder's clips that came out described, not the whole catalog.
      {"ten new clips into 250", 250, 0, {}, {}, "10 clips ready", {}, ViewType::descriptions},
      {"failed tasks", 3, 2, {}, {}, "8 clips ready", {}, ViewType::descriptions},
      {"failed reload", 3, 0, {}, "The catalog database is locked.", "", "The catalog database is locked.",
       ViewType::scanner},
      {"failed queue run", 3, 0, "The task queue could not open the catalog.", {}, "",
       "The task queue could not open the catalog.", ViewType::scanner},
  };
  // Every row lists ten files. Two failed tasks leave 10 - 2 = 8 ready, though the catalog holds
  // only 3 clips; with 250 clips in the catalog the text still says 10.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunWindow w;
    std::vector<fs::path> files;
    for (int i = 0; i < 10; ++i) files.push_back(w.footage / ("new" + std::to_string(i) + ".mov"));
    w.runs->discovery = {w.footage, files, 0};
    w.runs->catalog = clips(row.catalogSize);
    w.runs->readError = row.readError;
    for (int i = 0; i < row.failedTasks; ++i) {
      // The failures carry the paths of listed files, so they belong to clips of this run.
      w.runs->result.failed.push_back({"new" + std::to_string(i) + ".mov", files[i].string(),
                                       catalogkit::ProcessingTaskType::description, "The model returned nothing.",
                                       catalogkit::FailureSeverity::failed});
    }
    w.runs->holdQueue = true;
    // One clip is shown beforehand. A reload that fails must leave this list as it is, which the
    // size check below can tell from the 3 clips in the catalog.
    w.state().setAssets(clips(1));
    w.view().setSelectedFolder(w.footage);
    w.view().startScan();
    ASSERT_TRUE(waitFor([&] { return w.runs->pendingQueue.size() == 1; }));
    // Taken while the queue is held, so the text cannot change in between. The rows that end in an
    // error expect exactly this text afterwards.
    const QString before = w.state().scanStatus();
    // A null exception finishes the queue normally with the double's result. The failed reload
    // takes this way too: its error comes from reading the catalog after a queue run that went
    // well.
    w.runs->finishQueue(row.queueError ? std::make_exception_ptr(std::runtime_error(*row.queueError)) : nullptr);
    ASSERT_TRUE(w.ended());

    EXPECT_EQ(w.state().scanStatus(), row.status.isEmpty() ? before : row.status);
    EXPECT_EQ(w.state().errorMessage(), row.error);
    EXPECT_EQ(w.state().currentView(), row.page);
    const bool succeeded = !row.error;
    // Whatever the catalog holds is listed once it can be read, whether the run succeeded or not.
    ASSERT_TRUE(waitFor([&] { return w.state().assets().size() == (row.readError ? 1u : static_cast<std::size_t>(row.catalogSize)); }));
    EXPECT_EQ(w.state().failedTasks().size(), succeeded ? static_cast<std::size_t>(row.failedTasks) : 0u);
    const std::optional<std::string> summary = w.runs->result.failureSummary();
    EXPECT_EQ(w.state().warningMessage(),
              succeeded && summary ? std::optional<QString>(QString::fromStdString(*summary)) : std::nullopt);
    // Makes sure that the warning compared above really had a text in the row with failures;
    // without a summary both sides would be empty and agree.
    if (row.failedTasks > 0) {
      EXPECT_TRUE(summary);
    }
    EXPECT_FALSE(w.state().isScanning());
    EXPECT_FALSE(w.view().isPaused());
    EXPECT_TRUE(w.released());
  }
}

TEST(ContentViewRuns, AStoppedRunThatEndsAfterANewStartLeavesTheNewRunAlone) {
  RunWindow w;
  w.runs->discovery = {w.footage, {w.footage / "a.mov"}, 0};
  w.runs->holdQueue = true;
  w.view().setSelectedFolder(w.footage);
  w.view().startScan();
  ASSERT_TRUE(waitFor([&] { return w.runs->pendingQueue.size() == 1; }));
  // Holding the old task keeps it alive after the window drops it, so the new task cannot get the
  // same address and the comparison below is meaningful.
  const std::shared_ptr<ProcessingTask> old = w.view().processingTask();

  // The stop control: the run is cancelled and the window's run state cleared at once.
  old->cancel();
  w.view().setProcessingTask(nullptr);
  w.view().setProcessingControl(nullptr);
  w.state().setIsScanning(false);
  w.state().setScanStatus("Cancelled");

  w.view().startScan();
  const std::shared_ptr<ProcessingTask> fresh = w.view().processingTask();
  ASSERT_TRUE(fresh && fresh != old);
  // The new run gets as far as its queue steps, which wait for the old run to end.
  ASSERT_TRUE(waitFor([&] { return w.login.held() == 2 && w.runs->previewsStarted == 2; }));
  w.window->settle();
  // The one pending queue run is still the old one; the new run must not hand in its own before
  // that has ended.
  EXPECT_EQ(w.runs->pendingQueue.size(), 1u);
  const QString status = w.state().scanStatus();

  // The old queue run throws its cancellation only now.
  w.runs->finishQueue(std::make_exception_ptr(CancellationError()));
  // The pending count is 1 before and after, as the new run takes the old one's place. The number
  // of held locks falling from 2 to 1 is what shows that the old run is over.
  ASSERT_TRUE(waitFor([&] { return w.login.held() == 1 && w.runs->pendingQueue.size() == 1; }));
  w.window->settle();
  // The old run's clean-up must see that it is no longer the stored run. If it cleared the window
  // regardless, the task and the control would be null here, scanning would be off and the status
  // overwritten.
  EXPECT_EQ(w.view().processingTask(), fresh);
  EXPECT_EQ(w.view().processingControl(), fresh->control());
  EXPECT_TRUE(w.state().isScanning());
  EXPECT_EQ(w.state().scanStatus(), status);
  EXPECT_EQ(w.activity->activeCount(), 1u);

  // Finishes the new run normally, to show that it still works after the late end of the old one.
  w.runs->finishQueue();
  ASSERT_TRUE(w.ended());
  EXPECT_EQ(w.state().scanStatus(), "1 clip ready");
  EXPECT_TRUE(w.released());
}

TEST(ContentViewRuns, ADiscoveryFailureDuringARunIsItsErrorAndNothingIsFound) {
  RunWindow w;
  w.runs->discoveryError = "The input was not found: /footage/gone";
  w.view().setSelectedFolder(w.footage);
  w.view().startScan();
  ASSERT_TRUE(w.ended());
  EXPECT_EQ(w.state().errorMessage(), "The input was not found: /footage/gone");
  // An error ends the run without touching the status, so the last text before the failure stays.
  // The listing failed, so the previews must not start.
  EXPECT_EQ(w.state().scanStatus(), "Scanning...");
  EXPECT_EQ(w.runs->previewsStarted, 0);
  EXPECT_TRUE(w.released());
}

}  // namespace
}  // namespace vantorel::app

namespace vantorel::app {
namespace {

// A task queue with the real one's run slot: a start stops the current run and its body waits
// for the stopped one; a plain cancel forgets the run without waiting. Each body counts itself
// while it works and, once stopped, takes a while to end, as a run finishing its clip does.
struct CountingQueue final : PipelineService::TaskQueue {
  catalogkit::SerialRuns<catalogkit::QueueResult> runs;
  std::atomic<int> running{0};
  // The highest number of bodies seen at work at the same time; 1 means that runs did not overlap.
  std::atomic<int> most{0};
  std::atomic<int> bodies{0};
  std::atomic<bool> endAtOnce{false};

  Future<catalogkit::QueueResult> start(std::shared_ptr<const catalogkit::VideoProcessingPipeline>, fs::path,
                                        catalogkit::VideoProcessingPipeline::Options options,
                                        std::weak_ptr<catalogkit::PipelineProgressReporting>) override {
    // Read once, at the start and on the caller's side. Setting endAtOnce later therefore speeds
    // up only the next run and leaves the one at work slow.
    const bool quick = endAtOnce;
    return runs.start([this, quick, control = options.control](std::stop_token stop) {
      ++bodies;
      const int now = ++running;
      // Raises the maximum without losing a higher value from another thread. With most at 1 and
      // now at 2, the exchange stores 2; if it fails, seen is loaded with the current value and
      // the comparison decides again, so the loop ends once most is at least now.
      int seen = most;
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Counts the body out in a destructor, so that it happens on the plain return and on the
      // thrown cancellation alike, and only after the delay below.
      struct Leave {
        std::atomic<int>& n;
        ~Leave() { --n; }
      } leave{running};
      if (quick) return catalogkit::QueueResult{};
      while (!stop.stop_requested() && !control->isCancelled()) std::this_thread::sleep_for(2ms);
      // The time in which a next run that did not wait would be counted next to this one and push
      // most to 2.
      std::this_thread::sleep_for(300ms);
      throw CancellationError();
    });
  }
  // Recording files plays no part in the run slot, so it does nothing here.
  void enqueue(const std::vector<fs::path>&, const fs::path&, const fs::path&) override {}
  void cancel() override { runs.cancel(); }
  Future<void> cancelAndWait() override { return runs.cancelAndWait(); }
};

TEST(ContentViewRuns, ARunStartedRightAfterAStopWaitsForTheStoppedQueueRun) {
  auto queue = std::make_shared<CountingQueue>();
  // Declared before the window, which gets a raw pointer to it: the window goes first and the
  // service after it. It is built inside the set-up function because it needs the window's
  // defaults.
  std::unique_ptr<PipelineService> service;
  testing::MainWindow w(false, false, testing::MainWindow::Count{}, [&](ContentView::Environment& e) {
    PipelineService::Environment pe;
    pe.queue = queue;
    pe.defaults = e.defaults;
    // Replaced by empty functions, so the real service runs its steps without models or clients,
    // and what is tested is only how it starts and stops the queue.
    pe.unloadAllModels = [] {};
    pe.makeServices = [](const catalogkit::CatalogConfiguration&, std::shared_ptr<catalogkit::APIClient>,
                         std::shared_ptr<catalogkit::JobStatusProviding>) { return catalogkit::ServiceBundle{}; };
    service = std::make_unique<PipelineService>(std::move(pe));
    e.service = service.get();
    e.runs = makePipelineRuns(*service, nullptr);
  });
  const fs::path footage = fs::path(w.home.path().toStdString()) / "Footage";
  // The folder exists but stays empty. The run passes the listing and still reaches the queue, and
  // its closing text is "0 clips ready".
  fs::create_directories(footage);
  w.view->setSelectedFolder(footage);

  w.view->startScan();
  ASSERT_TRUE(waitFor([&] { return queue->running == 1; })) << w.state.scanStatus().toStdString();
  // The stop control: the run and its queue run are cancelled, the window's run state cleared.
  w.view->processingTask()->cancel();
  // Cancelling the window's task and cancelling the queue run are separate calls, and the second
  // does not wait for the body, which is still in its delay when the next start comes.
  service->cancelQueueRun();
  w.view->setProcessingTask(nullptr);
  w.view->setProcessingControl(nullptr);
  w.state.setIsScanning(false);

  // Set before the second start, as a run takes the flag when it is started.
  queue->endAtOnce = true;
  w.view->startScan();
  // Two bodies must have been entered: the missing task alone would also fit a second run that
  // ended before it reached the queue.
  ASSERT_TRUE(waitFor([&] { return queue->bodies == 2 && !w.view->processingTask(); }, 60000))
      << w.state.scanStatus().toStdString();
  // Even the quick body counts itself before it returns, so an overlap with the stopped one would
  // have left a 2 here.
  EXPECT_EQ(queue->most, 1);
  EXPECT_EQ(w.state.scanStatus(), "0 clips ready");
  EXPECT_FALSE(w.state.errorMessage()) << w.state.errorMessage()->toStdString();
}

}  // namespace
}  // namespace vantorel::app

namespace vantorel::app {
namespace {

TEST(ContentViewRuns, AWindowThatGoesDuringARunStopsItAndLetsGoOfItsInhibitor) {
  RunWindow w;
  w.runs->discovery = {w.footage, {w.footage / "a.mov"}, 0};
  w.runs->holdPreviews = true;
  w.view().setSelectedFolder(w.footage);
  w.view().startScan();
  ASSERT_TRUE(waitFor([&] { return w.runs->previewsStarted == 1 && w.login.held() == 1; }));
  // Held by the test, so the task and its control can still be asked after their window is gone.
  const std::shared_ptr<ProcessingTask> task = w.view().processingTask();
  w.window->view = w.window->makeView();  // the old window goes
  // Checked without waiting: the destruction of the window has to cancel the task itself. The
  // control is checked on its own, because the work in the pipeline looks at the control and not
  // at the task.
  EXPECT_TRUE(task->isCancelled());
  EXPECT_TRUE(task->control()->isCancelled());
  EXPECT_TRUE(w.released());
  // Lets what remains of the cancelled run finish while the fixture still exists, so a step that
  // still reached for the old window would happen inside this test.
  w.window->settle();
}

}  // namespace
}  // namespace vantorel::app
