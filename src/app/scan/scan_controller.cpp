/*
 * Takes a chosen folder through discovery, enqueueing, a queue run and a read of the catalog, each
 * step started by the completion of the one before. Discovery and the catalog read go to the
 * worker pool, and their results come back through the main executor. Each completion checks a
 * guarded pointer and the run's id first, so a late result cannot touch a destroyed controller or
 * a newer run. Every ending goes through finish, which drops the run before it tells the
 * listeners.
 */
#include "app/scan/scan_controller.h"

#include <QDir>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using catalogkit::ProcessingControl;
using catalogkit::QueueResult;
using catalogkit::VideoProcessingPipeline;

ScanController::ScanController(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  Q_ASSERT(deps_.state && deps_.service);
  if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  // A catalog at "/data/catalog.db" puts the previews in "/data/Previews".
  if (!deps_.previewsRoot) deps_.previewsRoot = deps_.catalog.parent_path() / "Previews";
  if (!deps_.readCatalog) {
    // The path is captured by value and the store opened inside the call, because this runs on a
    // pool thread and may outlast the controller.
    deps_.readCatalog = [catalog = deps_.catalog] { return catalogkit::CatalogStore(catalog).allAssetsLightweight(); };
  }
  AppState* s = deps_.state;
  // All these signals fold into one progressChanged, so any of them makes the page read its
  // progress values again. isScanningChanged is also tied to runChanged below, because showsRun
  // depends on it.
  for (auto signal : {&AppState::scanProgressChanged, &AppState::totalToScanChanged, &AppState::completedCountChanged,
                      &AppState::currentProcessingFileChanged, &AppState::lastKnownProcessingFileChanged,
                      &AppState::isScanningChanged, &AppState::assetsChanged, &AppState::processingStartedAtChanged}) {
    connect(s, signal, this, &ScanController::progressChanged);
  }
  connect(s, &AppState::isScanningChanged, this, &ScanController::runChanged);
  connect(s, &AppState::currentClipImagesChanged, this, &ScanController::thumbnailsChanged);
}

ScanController::~ScanController() {
  // A run still going is stopped; its ending finds no controller and changes nothing.
  if (run_) run_->control->cancel();
}

void ScanController::setSelectedFolder(const QString& folder) {
  if (folder == selectedFolder_) return;
  selectedFolder_ = folder;
  emit selectedFolderChanged();
}

void ScanController::setChooser(QObject* chooser) {
  if (chooser == chooser_) return;
  // The old chooser may live on, so its connections are cut; otherwise its answer could still
  // change the selected folder.
  if (chooser_) disconnect(chooser_, nullptr, this, nullptr);
  chooser_ = chooser;
  if (chooser_) {
    // The connection is made by name because the chooser is known only as a QObject. The
    // signatures are matched at run time, so a renamed signal or slot fails here without a compile
    // error.
    connect(chooser_, SIGNAL(chosen(QVariant)), this, SLOT(onChosen(QVariant)));
    connect(chooser_, SIGNAL(cancelled()), this, SLOT(onCancelled()));
  }
  emit chooserChanged();
}

bool ScanController::showsRun() const { return run_ != nullptr || deps_.state->isScanning(); }

const std::shared_ptr<ProcessingControl>& ScanController::control() const {
  // The function returns a reference, so the "no run" value has to be static; a temporary would
  // dangle. The reference to a run's control is valid only until finish resets the run.
  static const std::shared_ptr<ProcessingControl> none;
  return run_ ? run_->control : none;
}

// --- What the running face shows.

double ScanController::progressPercent() const {
  const double p = deps_.state->scanProgress();
  // NaN is replaced first because clamp would pass it through. A progress of 0.25 gives 25, and
  // 1.2 gives 100.
  return std::clamp(std::isnan(p) ? 0.0 : p, 0.0, 1.0) * 100;
}

QString ScanController::currentFile() const {
  const AppState& s = *deps_.state;
  // Between clips the current name may be empty, and the last known one then stays on show.
  if (s.currentProcessingFile()) return *s.currentProcessingFile();
  return s.lastKnownProcessingFile().value_or(QString());
}

int ScanController::videosFound() const {
  const AppState& s = *deps_.state;
  // During a scan this is the run's own total; otherwise it is the size of the loaded clip list.
  return static_cast<int>(s.isScanning() ? s.totalToScan() : static_cast<std::int64_t>(s.assets().size()));
}

int ScanController::analyzed() const {
  const AppState& s = *deps_.state;
  if (!s.isScanning()) return static_cast<int>(s.assets().size());
  // The count is capped at the total, so 13 completed of 12 shows 12.
  return static_cast<int>(std::min<std::int64_t>(s.totalToScan(), s.completedCount()));
}

QVariantList ScanController::thumbnails() const {
  QVariantList list;
  for (const QImage& image : deps_.state->currentClipImages()) list.append(QVariant::fromValue(image));
  return list;
}

QVariant ScanController::processingStartedAt() const {
  const auto& at = deps_.state->processingStartedAt();
  return at ? QVariant(*at) : QVariant();
}

// --- The card.

void ScanController::browse() {
  if (!chooser_) return;
  QMetaObject::invokeMethod(chooser_, "open", Q_ARG(QVariant, QStringLiteral("Choose")),
                            Q_ARG(QVariant, QStringLiteral("Select Video Folder")),
                            Q_ARG(QVariant, selectedFolder_.isEmpty() ? QDir::homePath() : selectedFolder_));
}

void ScanController::onChosen(const QVariant& folders) {
  const QStringList list = folders.toStringList();
  // Only the first folder is used, and an empty answer leaves the selection as it was.
  if (!list.isEmpty() && !list.first().isEmpty()) setSelectedFolder(list.first());
}

VideoProcessingPipeline::Options ScanController::runOptions(std::shared_ptr<ProcessingControl> control) const {
  // The interval is read when the options are built, so a changed setting applies from the next
  // run; without a stored value it is 1.0.
  const std::optional<double> interval = deps_.defaults->doubleValue(QStringLiteral("settings.frameIntervalSeconds"));
  return VideoProcessingPipeline::Options::make(std::nullopt, deps_.previewsRoot, 6, 640, 120, 1, std::nullopt, false,
                                                false, false, false, interval.value_or(1.0), std::move(control),
                                                nullptr);
}

catalogkit::VideoFilterRules ScanController::filterRules() const {
  const UserDefaults& d = *deps_.defaults;
  return PipelineService::makeFilterRules(
      d.stringValue(QStringLiteral("settings.filters.excludedFolderNames"),
                    QStringLiteral("Proxy, Proxies, Cache, Backup, Archive")),
      d.stringValue(QStringLiteral("settings.filters.excludedFilePatterns"), QStringLiteral("_proxy, _lowres, _offline")),
      d.doubleValue(QStringLiteral("settings.filters.minFileSizeMB")).value_or(0));
}

QString ScanController::foundText(std::int64_t found, std::int64_t excluded) {
  QString text = QStringLiteral("Found %1 clips").arg(found);
  if (excluded > 0) text += QStringLiteral(" (%1 excluded by filters)").arg(excluded);
  return text;
}

void ScanController::startAnalysis() {
  if (run_) return;  // one run at a time; the old one must have ended
  AppState& s = *deps_.state;
  // A queue run left over from elsewhere is stopped; this run does not wait for it.
  deps_.service->cancelQueueRun();

  // Ids are not reused. If run 1 has ended and run 2 is going, a late completion of run 1 compares
  // 1 with 2 in isCurrent and is dropped.
  run_ = std::make_unique<Run>(Run{nextRunId_++, std::make_shared<ProcessingControl>()});
  const std::uint64_t id = run_->id;
  isPaused_ = false;
  outcome_ = Outcome::none;
  outcomeMessage_.clear();
  emit outcomeChanged();

  // The counters are cleared before isScanning turns true, because videosFound and analyzed switch
  // over to them at that moment and would otherwise show the previous run's numbers.
  s.setScanProgress(0);
  s.setTotalToScan(0);
  s.setCompletedCount(0);
  s.setScanStatus(QStringLiteral("Scanning..."));
  s.setCurrentProcessingFile(std::nullopt);
  s.setProcessingStatus(std::nullopt);
  s.setFailedTasks({});
  s.setWarningMessage(std::nullopt);
  s.setIsScanning(true);
  s.setPerformanceLine(std::nullopt);
  emit runChanged();

  // Folder and filter rules are taken here on the GUI thread and copied into the task, so later
  // changes to the selection or the settings do not affect a run under way.
  const fs::path folder = selectedFolder_.toStdString();
  auto pipeline = deps_.service->pipeline();
  const catalogkit::VideoFilterRules rules = filterRules();
  deps_.pool->submit([pipeline, folder, rules] { return pipeline->discoverVideos(folder, rules); })
      .onReady(*deps_.mainExecutor,
               [self = QPointer<ScanController>(this), id](Future<VideoProcessingPipeline::Discovery> done) {
                 if (!self || !self->isCurrent(id)) return;
                 try {
                   // The try block covers both the stored result and the work in discovered, so an
                   // exception from either ends the run instead of leaving it open.
                   self->discovered(id, done.get());
                 } catch (...) {
                   self->failed(id, std::current_exception());
                 }
               });
}

void ScanController::discovered(std::uint64_t id, VideoProcessingPipeline::Discovery discovery) {
  // A stop during discovery is caught here, before anything is put in the queue.
  if (run_->control->isCancelled()) return failed(id, std::make_exception_ptr(CancellationError()));
  AppState& s = *deps_.state;
  s.setTotalToScan(static_cast<std::int64_t>(discovery.files.size()));
  s.setCompletedCount(0);
  s.setScanStatus(foundText(static_cast<std::int64_t>(discovery.files.size()), discovery.excludedCount));
  deps_.service->enqueueClips(discovery.files, discovery.root, deps_.catalog,
                              [self = QPointer<ScanController>(this), id](std::exception_ptr error) {
                                if (!self || !self->isCurrent(id)) return;
                                if (error) return self->failed(id, error);
                                self->enqueued(id);
                              });
}

void ScanController::enqueued(std::uint64_t id) {
  if (run_->control->isCancelled()) return failed(id, std::make_exception_ptr(CancellationError()));
  // The service, the run options and run_ share this one control, so a pause or cancel made here
  // acts on the very object the pipeline was given.
  deps_.service->setActiveControl(run_->control);
  deps_.service->runWithOptions(
      deps_.catalog, runOptions(run_->control), deps_.state,
      [self = QPointer<ScanController>(this), id](const QueueResult* result, std::exception_ptr error) {
        if (!self || !self->isCurrent(id)) return;
        // A null result marks a run that failed, and the reason is then in error.
        if (!result) return self->failed(id, error);
        self->succeeded(id, *result);
      });
}

void ScanController::succeeded(std::uint64_t id, const QueueResult& result) {
  // The run's result only counts once the clip list it produced is read back.
  deps_.pool->submit([read = deps_.readCatalog] { return read(); })
      .onReady(*deps_.mainExecutor, [self = QPointer<ScanController>(this), id,
                                     result](Future<std::vector<catalogkit::VideoAsset>> done) {
        if (!self || !self->isCurrent(id)) return;
        std::vector<catalogkit::VideoAsset> assets;
        try {
          assets = done.get();
        } catch (...) {
          return self->failed(id, std::current_exception());
        }
        AppState& s = *self->deps_.state;
        // The count is taken before the move, which leaves the vector's contents unspecified.
        const auto n = static_cast<std::int64_t>(assets.size());
        s.setAssets(std::move(assets));
        s.setCompletedCount(s.totalToScan());
        s.setScanProgress(1.0);
        if (auto line = self->deps_.service->pipeline()->performanceSummaryText()) {
          s.setPerformanceLine(QString::fromStdString(*line));
        }
        const QString ready = QStringLiteral("%1 clips ready").arg(n);
        s.setScanStatus(ready);
        s.setFailedTasks(result.failed);
        const std::optional<std::string> summary = result.failureSummary();
        // Clips that failed do not fail the run: the outcome stays completed and the summary
        // becomes a warning. With 12 clips the message is "12 clips ready", followed by the
        // summary if there is one.
        s.setWarningMessage(summary ? std::optional<QString>(QString::fromStdString(*summary)) : std::nullopt);
        self->finish(id, Outcome::completed,
                     summary ? ready + QStringLiteral(" \u00B7 ") + QString::fromStdString(*summary) : ready);
      });
}

void ScanController::failed(std::uint64_t id, std::exception_ptr error) {
  try {
    // Rethrowing sorts the error by type. Cancellation is handled first and sets no error message;
    // anything not derived from std::exception falls through to the general text at the end.
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    deps_.state->setScanStatus(QStringLiteral("Cancelled"));
    finish(id, Outcome::cancelled, QStringLiteral("Cancelled"));
    return;
  } catch (const std::exception& e) {
    const QString message = QString::fromUtf8(e.what());
    deps_.state->setErrorMessage(message);
    finish(id, Outcome::failed, message);
    return;
  } catch (...) {
  }
  const QString message = QStringLiteral("Processing stopped with an unknown error.");
  deps_.state->setErrorMessage(message);
  finish(id, Outcome::failed, message);
}

void ScanController::finish(std::uint64_t id, Outcome outcome, QString message) {
  // This check makes a second ending of the same run harmless, since the first one has already
  // reset run_.
  if (!isCurrent(id)) return;
  // A stopped run reports "Cancelled" whatever its work threw on the way out.
  if (run_->stopping && outcome != Outcome::cancelled) {
    outcome = Outcome::cancelled;
    message = QStringLiteral("Cancelled");
    deps_.state->setScanStatus(message);
  }
  outcome_ = outcome;
  outcomeMessage_ = std::move(message);
  // The run is dropped and its outcome stored before isScanning turns false, so listeners woken by
  // that signal already read the final state. runEnded comes last, when startAnalysis would accept
  // a new run.
  run_.reset();
  isPaused_ = false;
  deps_.state->setIsScanning(false);
  emit outcomeChanged();
  emit runChanged();
  emit runEnded(outcome);
}

// --- The hold-to-stop control.

void ScanController::togglePause() {
  if (isPaused_) {
    resumeProcessing();
  } else {
    pauseProcessing();
  }
}

void ScanController::pauseProcessing() {
  // isScanning can be true without a run of this controller, so run_ is tested as well. Once a
  // stop has begun, pause and resume are ignored.
  if (!deps_.state->isScanning() || !run_ || run_->stopping) return;
  isPaused_ = true;
  run_->control->pause();
  deps_.state->setScanStatus(QStringLiteral("Paused"));
  emit runChanged();
}

void ScanController::resumeProcessing() {
  if (!deps_.state->isScanning() || !run_ || run_->stopping) return;
  isPaused_ = false;
  run_->control->resume();
  emit runChanged();
}

void ScanController::cancelProcessing() {
  if (!deps_.state->isScanning() || !run_ || run_->stopping) return;
  // Cancel wakes a paused wait with a cancellation error; the run then ends on its own, and
  // only then does the card come back.
  run_->stopping = true;
  // The stopping flag is already set at this point, so whatever ending the cancel sets off is
  // turned into "Cancelled" by finish, and a second press returns at the check above.
  run_->control->cancel();
  deps_.service->cancelQueueRun();
  isPaused_ = false;
  AppState& s = *deps_.state;
  s.setScanStatus(QStringLiteral("Cancelled"));
  // Only the displayed values are cleared here. isScanning and run_ stay as they are, so
  // startAnalysis keeps refusing until finish has run.
  s.setScanProgress(0);
  s.setTotalToScan(0);
  s.setCompletedCount(0);
  s.setCurrentProcessingFile(std::nullopt);
  s.setProcessingStatus(std::nullopt);
  s.setIsRecovering(false);
  emit runChanged();
}

}  // namespace vantorel::app
