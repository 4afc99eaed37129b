// The window's processing runs: the preparation, the start, the folder run and its outcome.
#include <QPointer>

#include <set>
#include <string>
#include <utility>

#include "app/mainwindow/content_view.h"
#include "app/pipeline/pipeline_service.h"
#include "app/pipeline/ui_progress_proxy.h"
#include "app/shell/app_state.h"
#include "catalogkit/pipeline/processing_control.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using catalogkit::ProcessingControl;
using catalogkit::QueueResult;
using Options = catalogkit::VideoProcessingPipeline::Options;

// What one folder run carries from step to step. GUI thread only.
struct ContentView::FolderRun {
  std::shared_ptr<ProcessingTask> task;
  // Doubles as the run's identity: ownsRunState compares it with the window's processingControl_,
  // so a run whose control was replaced stops writing window state.
  std::shared_ptr<ProcessingControl> control;
  std::shared_ptr<MainWindowRuns> runs;
  // The end of the queue run that was under way at the start, and the run started before this
  // one: the queue steps wait for both, so two runs never work one catalog at once.
  std::shared_ptr<Future<void>> earlierQueueRun;
  // Weak, so a chain of finished runs is not kept in memory. A run lives through the callbacks
  // that capture it; once those are gone lock() gives null, which counts as nothing to wait for.
  std::weak_ptr<FolderRun> previous;
  // Set by runCleanUp alone. A run that stops in ensureSourceFolderAccess never sets it; it is
  // simply destroyed, and the weak link to it expires.
  bool ended = false;
  // Continuations of runs waiting for this one; runCleanUp posts them after `ended` is set.
  std::vector<std::function<void()>> onEnd;
  // Taken out with std::exchange wherever it is ended, so runCleanUp and endRunForExit cannot both
  // end the same token.
  std::optional<ProcessActivity::Token> activity;
  fs::path folder;  // the selected folder whose access the run checked
  Options options;
  MainWindowRuns::Discovery discovery;
  // Made in runPreviews, so it stays null for a resume.
  std::shared_ptr<UIProgressProxy> proxy;
  // A resume of the catalog's pending tasks: no folder, no previews, no tasks recorded.
  bool resume = false;
};

namespace {

constexpr const char* kActivityReason = "Vantorel video processing";
constexpr const char* kResumeActivityReason = "Vantorel AI processing resume";

// Runs `next` on the GUI thread once `future` is ready, unless the window is gone; `next`
// takes the ready future.
template <typename T, typename Next>
void then(Future<T> future, MainExecutor& executor, QPointer<ContentView> view, Next next) {
  // The steps passed in capture a bare `this`; the test of `view` is what keeps them from running
  // on a deleted window. A dropped step also lets go of the run it captured.
  std::move(future).onReady(executor, [view, next = std::move(next)](Future<T> ready) mutable {
    if (view) next(std::move(ready));
  });
}

// The clips of the run's folder that came out of it described: what "ready" counts, not the
// whole catalog, so a folder of 4 added to a library of 6 reads "4 clips ready".
std::int64_t readyInRun(const std::vector<fs::path>& found, const QueueResult& result) {
  // Keyed by path, so a file with several failed tasks is subtracted once. With 4 files found and
  // two failures on one of them, the result is 3.
  std::set<std::string> failed;
  for (const catalogkit::FailedTask& task : result.failed) {
    // Tasks of another severity do not count against their file: it still came out ready.
    if (task.severity == catalogkit::FailureSeverity::failed) failed.insert(task.filePath);
  }
  std::int64_t ready = 0;
  for (const fs::path& file : found) {
    // The match is on the exact path text; a failure whose path is not among the found files
    // changes nothing.
    if (!failed.contains(file.string())) ++ready;
  }
  return ready;
}

QString clipsText(std::int64_t n) {
  return QString::number(n) + (n == 1 ? QStringLiteral(" clip") : QStringLiteral(" clips"));
}

}  // namespace

// Changing the control also changes which run owns the window's state, because ownsRunState
// compares against this pointer.
void ContentView::setProcessingControl(std::shared_ptr<ProcessingControl> control) {
  processingControl_ = std::move(control);
}

// Built from the settings at the moment of the call. The check before a run and the run itself
// each call it, so a filter changed in between applies to the run.
catalogkit::VideoFilterRules ContentView::filterRules() const {
  return PipelineService::makeFilterRules(excludedFolderNames(), excludedFilePatterns(), minFileSizeMB());
}

// Called after the model release rather than at the start, so the frame interval is the one set at
// that moment. A folder run adds its previews to these options later, in runHandOver.
Options ContentView::runOptions(std::shared_ptr<ProcessingControl> control) const {
  return Options::make(std::nullopt, previewsRoot(), 6, 640, 120, 1, std::nullopt, false, false, false, false,
                       frameIntervalSeconds(), std::move(control), nullptr);
}

// --- Preparation

void ContentView::prepareScan(const fs::path& folder, std::function<void()> done) {
  // Refuses both during a run and during another check. `done` is not called in that case.
  if (processingTask_ || preparingScan_) return;
  // Also makes the "processing" holder of the catalog maintenance report busy, so the flag has to
  // cover the whole time the worker reads the catalog.
  preparingScan_ = true;
  // Carries the worker's findings to the GUI thread. The error has its own field because zero
  // counts are a valid answer for an empty folder.
  struct Check {
    std::int64_t found = 0;
    std::int64_t unprocessed = 0;
    std::optional<std::string> discoveryError;
  };
  // The rules are read here, on the GUI thread; the worker only calls the finished job and
  // captures nothing of the window.
  auto discover = environment_.runs->discoverVideos(folder, filterRules());
  auto work = environment_.pool->submit([discover = std::move(discover), runs = environment_.runs,
                                         catalog = databaseURL_]() -> Check {
    Check check;
    std::vector<fs::path> files;
    try {
      files = discover().files;
    } catch (const std::exception& e) {
      check.discoveryError = e.what();
      // The counts stay 0 here, which would read as "all processed"; the handler therefore tests
      // the error before the counts.
      return check;
    }
    check.found = static_cast<std::int64_t>(files.size());
    try {
      check.unprocessed = runs->countUnprocessed(files, catalog);
    } catch (const std::exception&) {
      check.unprocessed = check.found;  // a catalog that cannot be read processes everything
    }
    return check;
  });
  then(std::move(work), *environment_.mainExecutor, QPointer<ContentView>(this),
       [this, done = std::move(done)](Future<Check> ready) {
         // Cleared before any outcome is handled, so a failed check does not block the next one.
         preparingScan_ = false;
         Check check;
         try {
           check = ready.get();
         } catch (const std::exception& e) {
           check.discoveryError = e.what();
         }
         AppState& s = state();
         if (check.discoveryError) {
           // A folder that cannot be listed is a failure, not an empty folder: nothing starts.
           s.setErrorMessage(QString::fromStdString(*check.discoveryError));
         } else if (check.unprocessed == 0) {
           // An empty folder lands here too, since 0 found means 0 unprocessed: "All 0 clips
           // already processed". One clip gives "All 1 clip already processed".
           s.setScanStatus(QStringLiteral("All %1 clip%2 already processed")
                               .arg(check.found)
                               .arg(check.found == 1 ? QString() : QStringLiteral("s")));
           // With nothing found there is nothing to show, so the view stays.
           if (check.found > 0) s.setCurrentView(ViewType::descriptions);
         } else {
           // The file list of the check is not handed on; the run discovers the folder again.
           // startScan tests processingTask_ itself, as a run may have begun while the check was
           // working.
           startScan();
         }
         // Called for all three outcomes. After a start it comes before the run's body, which
         // startScan only posts.
         if (done) done();
       });
}

// --- Start

void ContentView::startScan() {
  if (processingTask_) return;
  MainWindowAccount& account = *environment_.account;
  environment_.runs->configure(makeCatalogConfiguration(), account.apiClient(), account.hostedBackend());
  // The stop is only requested here. The returned future is kept in the run and waited for in
  // runRecordTasks, so discovery and previews need not wait for it.
  auto earlier = std::make_shared<Future<void>>(environment_.runs->cancelQueueRun());

  auto control = std::make_shared<ProcessingControl>();
  // From this assignment on the new run owns the window's state, and an older one still winding
  // down fails ownsRunState.
  processingControl_ = control;
  isPaused_ = false;
  AppState& s = state();
  s.setScanProgress(0);
  s.setTotalToScan(0);
  s.setCompletedCount(0);
  s.setScanStatus(QStringLiteral("Scanning..."));
  s.setCurrentProcessingFile(std::nullopt);
  s.setProcessingStatus(std::nullopt);
  s.setFailedTasks({});
  s.setWarningMessage(std::nullopt);

  auto run = std::make_shared<FolderRun>();
  run->task = std::make_shared<ProcessingTask>(control);
  run->control = control;
  run->runs = environment_.runs;
  run->earlierQueueRun = std::move(earlier);
  // Must be read before lastRun_ is overwritten: the other way round the run would be its own
  // predecessor and wait for itself without end.
  run->previous = lastRun_;
  lastRun_ = run;
  processingTask_ = run->task;
  emit scannerChanged();
  // The run's body begins on a later turn of the loop, as a task does.
  post([this, run] {
    // On false the run's task and control are already cleared and the status is set, so returning
    // is enough.
    if (!ensureSourceFolderAccess(run)) return;
    runReleaseModels(run);
  });
}

// --- The folder run

bool ContentView::ownsRunState(const FolderRun& run) const { return processingControl_ == run.control; }

// Returns whether the run may go on. On false it ends the run without runCleanUp: at this point
// scanning was not yet switched on by the run and no activity was begun.
bool ContentView::ensureSourceFolderAccess(const std::shared_ptr<FolderRun>& run) {
  const auto endWithoutRun = [&] {
    // Each pointer is cleared only if it is still this run's; a newer start may have put its own
    // there.
    if (processingTask_ == run->task) processingTask_.reset();
    if (ownsRunState(*run)) processingControl_.reset();
    emit scannerChanged();
  };
  if (!selectedFolder_) {
    // Nothing to run: the start's "Scanning..." must not stay.
    const bool owned = ownsRunState(*run);
    // Ownership was read first because this resets processingControl_, after which ownsRunState
    // would answer false and "Scanning..." would stay.
    endWithoutRun();
    if (owned) state().setScanStatus(QStringLiteral("Idle"));
    return false;
  }
  const fs::path folder = *selectedFolder_;
  run->folder = folder;
  // Access already open for this very folder is kept; for a different folder, or with none open,
  // it is taken anew.
  if (!activeSecurityScopedURL_ || activeSecurityScopedURL_->string() != folder.string()) {
    persistSecurityScope(folder);
  }
  if (activeSecurityScopedURL_) return true;
  endWithoutRun();
  state().setScanStatus(QStringLiteral("Source folder access lost"));
  state().setErrorMessage(
      QStringLiteral("Couldn't access the source folder. Click Browse to re-select it and restore permission."));
  return false;
}

void ContentView::runReleaseModels(const std::shared_ptr<FolderRun>& run) {
  then(run->runs->releaseModelMemory(), *environment_.mainExecutor, QPointer<ContentView>(this),
       [this, run](Future<void> ready) {
         try {
           ready.get();
           // Thrown into the same catch as a real failure, so a stop takes the one path through
           // runFailed and runCleanUp. The later steps repeat this test after their own waits.
           if (run->task->isCancelled()) throw CancellationError();
           AppState& s = state();
           // Paired with runCleanUp, which switches it off if the run still owns the window's
           // state.
           s.setIsScanning(true);
           s.setPerformanceLine(std::nullopt);
           run->activity = environment_.activity->begin(QString::fromLatin1(kActivityReason),
                                                        ProcessActivity::Display::keepAwake);
           run->options = runOptions(run->control);
         } catch (...) {
           return runFailed(run, std::current_exception());
         }
         runDiscover(run);
       });
}

void ContentView::runDiscover(const std::shared_ptr<FolderRun>& run) {
  auto discover = run->runs->discoverVideos(run->folder, filterRules());
  then(environment_.pool->submit(std::move(discover)), *environment_.mainExecutor, QPointer<ContentView>(this),
       [this, run](Future<MainWindowRuns::Discovery> ready) {
         try {
           run->discovery = ready.get();
           if (run->task->isCancelled()) throw CancellationError();
         } catch (...) {
           return runFailed(run, std::current_exception());
         }
         AppState& s = state();
         const auto found = static_cast<std::int64_t>(run->discovery.files.size());
         // runSucceeded copies this total into the completed count, so the two agree at the end.
         s.setTotalToScan(found);
         s.setCompletedCount(0);
         QString text = QStringLiteral("Found %1 clips").arg(found);
         // For 12 files and 3 excluded the text is "Found 12 clips (3 excluded by filters)";
         // without exclusions the bracket is left out.
         if (run->discovery.excludedCount > 0) {
           text += QStringLiteral(" (%1 excluded by filters)").arg(run->discovery.excludedCount);
         }
         s.setScanStatus(text);
         runPreviews(run);
       });
}

void ContentView::runPreviews(const std::shared_ptr<FolderRun>& run) {
  run->proxy = std::make_shared<UIProgressProxy>(&state());
  run->runs->setActiveControl(run->control);
  auto previews = run->runs->generatePreviews(run->discovery.files, databaseURL_, run->options, run->proxy);
  // The worker gets the task's stop token by value, so a cancel reaches preview generation without
  // touching the run from the pool.
  auto work = environment_.pool->submit(
      [previews = std::move(previews), stop = run->task->stopToken()] { return previews(stop); });
  then(std::move(work), *environment_.mainExecutor, QPointer<ContentView>(this),
       [this, run](Future<std::vector<MainWindowRuns::PreviewBatch>> ready) {
         std::vector<MainWindowRuns::PreviewBatch> batches;
         try {
           batches = ready.get();
           // Catches a stop that came while previews were made but did not surface as an
           // exception.
           if (run->task->isCancelled()) throw CancellationError();
         } catch (...) {
           return runFailed(run, std::current_exception());
         }
         runHandOver(run, std::move(batches));
       });
}

void ContentView::runHandOver(const std::shared_ptr<FolderRun>& run, std::vector<MainWindowRuns::PreviewBatch> batches) {
  AppState& s = state();
  if (!batches.empty()) s.setScanStatus(QStringLiteral("Generated previews"));
  s.setCurrentClipImagesValue({});
  s.reportStage(QStringLiteral("AI description (0/\u2026)"), std::nullopt, 2);
  // Shows the first clip that has previews. This loop has to precede the hand-over below, which
  // moves the previews out of the batches.
  for (const auto& batch : batches) {
    if (batch.previews.empty()) continue;
    s.setCurrentClipImages(batch.previews, QString::fromStdString(batch.source.filename().string()));
    break;
  }
  run->options.previewsPreGenerated = true;
  // Keyed by the source path's text; a second batch for the same source would replace the first.
  for (auto& batch : batches) run->options.previewBatchesByPath[batch.source.string()] = std::move(batch.previews);
  runRecordTasks(run);
}

// Can run twice for one run: first it waits for the stopped queue run, then, if the previous run
// is still going, it queues itself on that run's end and is entered again.
void ContentView::runRecordTasks(const std::shared_ptr<FolderRun>& run) {
  // Two queue runs never work one catalog at once: the queue run this start stopped, and the
  // run started before this one (however it was stopped), must have ended first.
  then(std::move(*run->earlierQueueRun), *environment_.mainExecutor, QPointer<ContentView>(this),
       [this, run](Future<void> ended) {
         try {
           ended.get();
         } catch (...) {
           // How the earlier run ended is its own affair.
         }
         // Null when there was no previous run or it has already been destroyed; either way there
         // is nothing to wait for.
         const std::shared_ptr<FolderRun> previous = run->previous.lock();
         if (previous && !previous->ended) {
           previous->onEnd.push_back([weak = QPointer<ContentView>(this), run] {
             if (weak) weak->runRecordTasks(run);
           });
           // The first pass moved the future out. The second pass needs a valid one to wait on, so
           // an empty pool job supplies it.
           run->earlierQueueRun = std::make_shared<Future<void>>(environment_.pool->submit([] {}));
           return;
         }
         // Tested after the waits, since a stop may have come during them.
         if (run->task->isCancelled()) return runFailed(run, std::make_exception_ptr(CancellationError()));
         // The pending tasks of a resume are already in the catalog, so recording is skipped.
         if (run->resume) return runQueue(run);
         // The queue starts from the callback, once the tasks are recorded without error and no
         // stop came meanwhile.
         run->runs->runForURL(run->discovery.files, run->discovery.root, databaseURL_,
                              [weak = QPointer<ContentView>(this), run](std::exception_ptr error) {
                                if (!weak) return;
                                if (!error && run->task->isCancelled()) {
                                  error = std::make_exception_ptr(CancellationError());
                                }
                                if (error) return weak->runFailed(run, error);
                                weak->runQueue(run);
                              });
       });
}

void ContentView::runQueue(const std::shared_ptr<FolderRun>& run) {
  run->runs->runWithOptions(
      databaseURL_, run->options, &state(),
      [weak = QPointer<ContentView>(this), run](const QueueResult* result, std::exception_ptr error) {
        if (!weak) return;
        // A null result means failure, and `error` then has to hold the reason, because runFailed
        // rethrows it.
        if (!result) return weak->runFailed(run, error);
        weak->runSucceeded(run, *result);
      });
}

// --- Outcome

void ContentView::runSucceeded(const std::shared_ptr<FolderRun>& run, QueueResult result) {
  auto read = environment_.pool->submit([runs = run->runs, catalog = databaseURL_] { return runs->readCatalog(catalog); });
  then(std::move(read), *environment_.mainExecutor, QPointer<ContentView>(this),
       [this, run, result = std::move(result)](Future<std::vector<catalogkit::VideoAsset>> ready) {
         std::vector<catalogkit::VideoAsset> assets;
         try {
           assets = ready.get();
         } catch (...) {
           return runFailed(run, std::current_exception());
         }
         // Asked after the catalog read, not before: a newer run may have started meanwhile. A
         // replaced run writes nothing here but is still cleaned up.
         if (ownsRunState(*run) && run->resume) {
           AppState& s = state();
           // Counted before the list is moved away. A resume has no discovery, so its text counts
           // the whole catalog, unlike the folder run's.
           const auto n = static_cast<std::int64_t>(assets.size());
           s.setAssets(std::move(assets));
           catalogReader_->reloadFailures();
           s.setScanProgress(1.0);
           s.setScanStatus(QStringLiteral("Resume complete \u2014 %1 clips").arg(n));
           s.setFailedTasks(result.failed);
           const std::optional<std::string> summary = result.failureSummary();
           s.setWarningMessage(summary ? std::optional<QString>(QString::fromStdString(*summary)) : std::nullopt);
         } else if (ownsRunState(*run)) {
           AppState& s = state();
           s.setAssets(std::move(assets));
           catalogReader_->reloadFailures();
           s.setCompletedCount(s.totalToScan());
           s.setScanProgress(1.0);
           const std::optional<std::string> line = run->runs->performanceSummaryText();
           s.setPerformanceLine(line ? std::optional<QString>(QString::fromStdString(*line)) : std::nullopt);
           s.setScanStatus(clipsText(readyInRun(run->discovery.files, result)) + QStringLiteral(" ready"));
           s.setCurrentView(ViewType::descriptions);
           s.setFailedTasks(result.failed);
           const std::optional<std::string> summary = result.failureSummary();
           s.setWarningMessage(summary ? std::optional<QString>(QString::fromStdString(*summary)) : std::nullopt);
         }
         runCleanUp(run);
       });
}

// `error` must not be null: std::rethrow_exception requires a real exception. A cancel arrives
// here as CancellationError.
void ContentView::runFailed(const std::shared_ptr<FolderRun>& run, std::exception_ptr error) {
  // Whatever the run stored before it stopped is in the catalog: the library shows it now, not
  // after a restart. A read that fails leaves the list as it was.
  if (run->runs) {
    // Not waited for: the run is cleaned up at once and the list follows when the read is done.
    // This happens for a replaced run too, as the catalog's content does not depend on who owns
    // the state.
    auto read = environment_.pool->submit([runs = run->runs, catalog = databaseURL_] { return runs->readCatalog(catalog); });
    then(std::move(read), *environment_.mainExecutor, QPointer<ContentView>(this),
         [this](Future<std::vector<catalogkit::VideoAsset>> ready) {
           try {
             state().setAssets(ready.get());
           } catch (const std::exception&) {
             return;
           }
           catalogReader_->reloadFailures();
         });
  }
  // A run stopped and replaced by a newer one reports nothing over the newer one's state.
  if (ownsRunState(*run)) {
    AppState& s = state();
    try {
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      // A cancel is shown as a status only; the error message is left for real failures, and
      // onIsScanningChanged looks at it to decide on the view.
      s.setScanStatus(QStringLiteral("Cancelled"));
    } catch (const std::exception& e) {
      s.setErrorMessage(QString::fromUtf8(e.what()));
    } catch (...) {
      s.setErrorMessage(QStringLiteral("Processing stopped with an unknown error."));
    }
  }
  // Last, because it resets processingControl_, and the ownership test above would then fail.
  runCleanUp(run);
}

void ContentView::runCleanUp(const std::shared_ptr<FolderRun>& run) {
  if (ownsRunState(*run)) {
    // onIsScanningChanged acts on this: with no error message and a list that is not empty it
    // opens the descriptions view. The outcome's message must therefore be set before.
    state().setIsScanning(false);
    isPaused_ = false;
    if (processingTask_ == run->task) processingTask_.reset();
    processingControl_.reset();
    if (run->resume) state().setIsRecovering(false);
    emit scannerChanged();
  }
  // Outside the ownership test: a replaced run still has to give back its own token.
  if (run->activity) environment_.activity->end(*std::exchange(run->activity, std::nullopt));
  run->proxy.reset();
  // Set before the waiting runs are posted, as runRecordTasks checks it when it is entered again.
  run->ended = true;
  // Posted rather than called, so a waiting run goes on in a later turn of the loop. Emptying the
  // list also drops the references it holds to those runs.
  for (auto& next : std::exchange(run->onEnd, {})) post(std::move(next));
}

// --- The resume of incomplete processing

void ContentView::startResume(std::shared_ptr<ProcessingControl> control) {
  // The settings as they are now, as a scan start takes them: a model picked above the banner or
  // a mode changed in the settings since the last run holds for the resume too.
  MainWindowAccount& account = *environment_.account;
  environment_.runs->configure(makeCatalogConfiguration(), account.apiClient(), account.hostedBackend());
  auto earlier = std::make_shared<Future<void>>(environment_.runs->cancelQueueRun());

  auto run = std::make_shared<FolderRun>();
  // Makes runRecordTasks go straight to the queue, selects the resume texts in runSucceeded and
  // has runCleanUp end the recovering state.
  run->resume = true;
  run->task = std::make_shared<ProcessingTask>(control);
  // Moved only after the task was built from it. This method does not set processingControl_:
  // unless the window already holds this same control, the run fails ownsRunState and leaves the
  // window's state alone.
  run->control = std::move(control);
  run->runs = environment_.runs;
  run->earlierQueueRun = std::move(earlier);
  run->previous = lastRun_;
  lastRun_ = run;
  processingTask_ = run->task;
  post([this, run] {
    then(run->runs->releaseModelMemory(), *environment_.mainExecutor, QPointer<ContentView>(this),
         [this, run](Future<void> ready) {
           try {
             ready.get();
             if (run->task->isCancelled()) throw CancellationError();
             run->options = runOptions(run->control);
             AppState& s = state();
             s.setCurrentClipImagesValue({});
             s.setIsScanning(true);
             s.reportStage(QStringLiteral("AI description (0/\u2026)"), std::nullopt, 2);
             // Unlike a folder run, a resume lets the display blank.
             run->activity = environment_.activity->begin(QString::fromLatin1(kResumeActivityReason),
                                                          ProcessActivity::Display::mayBlank);
           } catch (...) {
             return runFailed(run, std::current_exception());
           }
           // A folder run does this in runPreviews, a step the resume leaves out.
           run->runs->setActiveControl(run->control);
           // Waits, as a folder run does, for the queue run and the run that came before.
           runRecordTasks(run);
         });
  });
}

void ContentView::endRunForExit() {
  // A stopped run may still be winding down behind the newest one.
  for (auto run = lastRun_.lock(); run; run = run->previous.lock()) {
    // Skips to the older run instead of stopping, since an ended run may have one still at work
    // behind it.
    if (run->ended) continue;
    run->task->cancel();
    // Ended here without waiting for the run. The exchange leaves the token empty, so a runCleanUp
    // that still comes does not end it again.
    if (run->activity) environment_.activity->end(*std::exchange(run->activity, std::nullopt));
  }
}

}  // namespace vantorel::app
