/*
 * Cuts scenes on the worker pool and drives the grid export that works through a selection.
 * ensureExportTask keeps one running SceneExportJob per section key in tasks_, so a grid run that
 * needs a scene already being cut joins that job. startSceneCut does the file work on a worker and
 * posts progress and outcome back to the context's thread, where the job and the sheet are
 * updated. exportScenes settles the folder, filters the sections and calls step, which waits for
 * one scene's job and moves on to the next until the run is done or fail ends it.
 */
#include "app/export/scene_drag_export_controller.h"

#include <QMetaObject>
#include <QPointer>

#include "app/chat/export_texts.h"
#include "app/chat/sections_for_export.h"
#include "app/export/export_paths.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace fs = std::filesystem;

// For a job that has ended, `then` runs inside this call, so the caller must have its own state in
// order before registering.
void SceneExportJob::whenFinished(std::function<void(std::exception_ptr)> then) {
  if (finished_) {
    then(error_);
    return;
  }
  waiting_.push_back(std::move(then));
}

// The current share is not replayed to a new observer; step passes on job->progress() itself
// before it registers.
void SceneExportJob::whenProgressing(std::function<void(double)> observe) {
  if (!finished_) progressing_.push_back(std::move(observe));
}

void SceneExportJob::setProgress(double share) {
  // Shares only move forward: after 0.31, a late 0.30 or a repeated 0.31 reaches nobody.
  if (finished_ || share <= progress_) return;
  progress_ = share;
  for (const auto& observe : progressing_) observe(share);
}

void SceneExportJob::finish(std::exception_ptr error) {
  finished_ = true;
  progressing_.clear();
  error_ = error;
  // The list is moved out and finished_ already set, so a callback that registers another one has
  // it run at once and does not change the list being walked.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& then : waiting) then(error);
}

void startSceneCut(QObject* context, const SceneCutSources& sources, std::shared_ptr<SceneExportJob> job,
                   catalogkit::VideoAsset asset, catalogkit::VideoAsset::AIInsights::SceneSegment segment,
                   fs::path destination, ExportConfiguration configuration, std::function<void()> ended) {
  QPointer<QObject> guard(context);
  SceneExportService::Cutter cutter = sources.cutter;
  if (!cutter) {
    cutter = [reporter = sources.reporter, guard, job](const catalogkit::VideoAsset& a,
                                                       const catalogkit::VideoAsset::AIInsights::SceneSegment& s,
                                                       const fs::path& d, const ExportConfiguration& c,
                                                       const std::optional<fs::path>& src) {
      // A service of its own per scene: its notices are not the caller's to show.
      SceneExportService perScene(reporter);
      // Starts at 0, so a share of 0.004 posts nothing, 0.017 posts as percent 1, and 0.019 is
      // dropped because it is still percent 1.
      int shownPercent = 0;
      perScene.exportClip(a, s, d, c, src, [&](double share) {
        // A posted step per whole percent, not one per picture.
        const int percent = static_cast<int>(share * 100);
        if (percent <= shownPercent) return;
        shownPercent = percent;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, job, share] {
              if (guard) job->setProgress(share);
            },
            Qt::QueuedConnection);
      });
    };
  }
  (void)WorkerPool::shared().submit([=, cutter = std::move(cutter), ended = std::move(ended)] {
    // Whatever is thrown on the worker travels to the context's thread in this pointer; null means
    // success.
    std::exception_ptr error;
    try {
      catalogkit::VideoAsset current = asset;
      // The captured asset may be out of date by the time a worker is free, so the clip is looked
      // up again, and one that has gone ends the job with an error.
      if (sources.lookup) {
        auto found = sources.lookup(asset.id());
        if (!found)
          throw SceneExportService::ExportError("\"" + asset.relativePath + "\" is no longer in the library.");
        current = std::move(*found);
      }
      // The worker task reads the cancel flag here only, before any folder is made or the cutter
      // starts.
      if (job->isCancelled()) throw CancellationError();
      // Looked for first: a clip with nothing to cut from leaves no empty folders behind.
      const std::optional<fs::path> source =
          SceneExportService::requireSource(current, sources.readProxyRef, sources.resolveVerified);
      DestinationFolders folders(destination.parent_path());
      cutter(current, segment, destination, configuration, source);
      // Reached only when the cutter returned without throwing.
      folders.keep();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        guard.data(),
        [guard, job, error, ended] {
          if (!guard) return;
          // `ended` goes first so that the controller has dropped the job from tasks_ before the
          // waiters run; one that calls ensureExportTask is then not handed this spent job.
          ended();
          job->finish(error);
        },
        Qt::QueuedConnection);
  });
}

SceneDragExportController::SceneDragExportController(UserDefaults& defaults, FolderDialog& dialog,
                                                     ExportMessageReporting* reporter, fs::path defaultRoot,
                                                     QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      dialog_(dialog),
      reporter_(reporter),
      defaultRoot_(std::move(defaultRoot)),
      service_(reporter) {}

QByteArray SceneDragExportController::bookmark() const {
  return defaults_.dataValue(QString::fromLatin1(SceneExportService::kFolderBookmarkKey)).value_or(QByteArray());
}

std::optional<fs::path> SceneDragExportController::exportRoot() const {
  return SceneExportService::exportFolder(bookmark(), defaultRoot_);
}

std::optional<fs::path> SceneDragExportController::destinationURL(const Section& section) const {
  const auto root = exportRoot();
  if (!root) return std::nullopt;
  // Worked out anew on each call from the current folder and codec settings, so the same section
  // can get another path after a setting changes.
  return exportDestinationURL(*root, section.asset(), section.segment().start, section.segment().end, "",
                              ExportConfiguration::current(defaults_).codec);
}

std::optional<fs::path> SceneDragExportController::finishedExportURL(const Section& section) const {
  auto destination = destinationURL(section);
  if (destination && isFinishedExport(*destination)) return destination;
  return std::nullopt;
}

std::optional<std::vector<fs::path>> SceneDragExportController::finishedExportURLs(
    const std::vector<Section>& sections) const {
  std::vector<fs::path> files;
  std::set<fs::path> seen;
  for (const auto& section : sections) {
    const auto file = finishedExportURL(section);
    if (!file) return std::nullopt;
    // The set drops repeats while the vector keeps the order of first appearance: files a, b, a
    // give a, b.
    if (seen.insert(*file).second) files.push_back(*file);
  }
  return files;
}

void SceneDragExportController::retainExportFolderScope() {
  // A folder once held is kept even if the stored bookmark changes later; while none could be
  // resolved, each call tries again.
  if (retainedScopeURL_) return;
  retainedScopeURL_ = SceneExportService::resolveBookmark(bookmark());
}

std::shared_ptr<SceneExportJob> SceneDragExportController::ensureExportTask(const Section& section) {
  const auto root = exportRoot();
  if (!root) return nullptr;
  const auto destination = destinationURL(section);
  if (!destination) return nullptr;
  // Looked for before the finished check, so a caller joins the running cut whatever already lies
  // at the destination.
  if (const auto running = tasks_.find(section.key()); running != tasks_.end()) return running->second;
  if (isFinishedExport(*destination)) return nullptr;
  const ExportConfiguration configuration = ExportConfiguration::current(defaults_);

  auto job = std::make_shared<SceneExportJob>();
  // Both containers are filled before the signal, so a slot that reads them sees the scene as
  // exporting.
  exportingSceneIDs_.insert(section.key());
  tasks_[section.key()] = job;
  emit exportingSceneIDsChanged();

  QPointer<SceneDragExportController> self(this);
  startSceneCut(this, {cutter_, clipLookup_, proxyRefReader_, verifiedFileResolver_, reporter_}, job, section.asset(),
                section.segment(), *destination, configuration, [self, job, key = section.key()] {
                  if (!self) return;
                  self->exportingSceneIDs_.erase(key);
                  // Erased only while the entry still holds this very job, so its end cannot
                  // remove another job stored under the same key.
                  if (auto stored = self->tasks_.find(key); stored != self->tasks_.end() && stored->second == job)
                    self->tasks_.erase(stored);
                  emit self->exportingSceneIDsChanged();
                });
  return job;
}

// One grid export, shared by the callbacks of its steps. The pending list is fixed at the start,
// and the task both carries the cancel flag and tells this run from a later one.
struct SceneDragExportController::GridRun {
  std::vector<Section> pending;
  fs::path root;
  std::shared_ptr<SceneExportService::ExportTask> task;
};

void SceneDragExportController::exportScenes(const std::vector<Section>& sections) {
  // With no folder kept yet the page's own chooser asks, and the export goes on with its answer.
  if (folderAsk_ && !SceneExportService::resolveBookmark(bookmark())) {
    const auto start = SceneExportService::exportFolder(bookmark(), defaultRoot_);
    QPointer<SceneDragExportController> self(this);
    // The answer may come after this function has returned, so the callback holds a copy of the
    // sections and a guarded pointer. When nothing could be asked, control falls through to
    // dialog_.
    const bool asked = folderAsk_(
        QString::fromUtf8(SceneExportService::kFolderPrompt), QString::fromUtf8(SceneExportService::kFolderMessage),
        start ? QString::fromStdString(start->string()) : QString(),
        [self, sections](std::optional<fs::path> folder) {
          if (!self || !folder) return;  // gone, or declined: a choice, not a failure
          // Replays the answer as a dialog, so the other overload stores the folder and starts the
          // run by the same path as with the modal chooser.
          struct Chosen final : FolderDialog {
            fs::path folder;
            std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return folder; }
          } chosen;
          chosen.folder = std::move(*folder);
          self->exportScenes(sections, chosen);
        });
    if (asked) return;
  }
  exportScenes(sections, dialog_);
}

void SceneDragExportController::exportScenes(const std::vector<Section>& sections, FolderDialog& folderDialog) {
  // Declining the chooser is a choice; a chosen folder that cannot be kept is a failure to show.
  struct Answered : FolderDialog {
    FolderDialog& inner;
    // chooseExportFolder returns false both for a declined question and for a folder it could not
    // keep; this flag tells the two apart.
    bool answered = false;
    explicit Answered(FolderDialog& d) : inner(d) {}
    std::optional<fs::path> chooseFolder(const QString& prompt, const QString& message) override {
      auto chosen = inner.chooseFolder(prompt, message);
      answered = chosen.has_value();
      return chosen;
    }
  } dialog(folderDialog);
  if (!SceneExportService::chooseExportFolder(defaults_, dialog)) {
    if (dialog.answered) setSheetState(ExportSheetState::failed(kNoExportFolderMessage));
    return;
  }
  std::set<std::string> seen;
  auto pending = sectionsForExport(
      sections, seen, [this](const Section& s) { return destinationURL(s); },
      [](const fs::path& file) { return isFinishedExport(file); });
  if (pending.empty()) return;
  const auto root = exportRoot();
  if (!root) {
    // Not a silent no-op: the person pressed Export and should learn why nothing happens.
    setSheetState(ExportSheetState::failed(kNoExportFolderMessage));
    return;
  }

  auto run =
      std::make_shared<GridRun>(GridRun{std::move(pending), *root, std::make_shared<SceneExportService::ExportTask>()});
  // During a grid run service_ makes no cuts itself; it is told the name, progress and finished
  // files. The run is closed by endDrivenRun, either in the done branch of step or in fail.
  service_.beginDrivenRun(run->task);
  setSheetState(ExportSheetState::exporting());
  step(run, 0);
}

// Handles scene i and returns; the next step is started from `next` when the job ends. Scenes are
// thus cut one at a time, and i == n means that all have been handled.
void SceneDragExportController::step(const std::shared_ptr<GridRun>& run, std::size_t i) {
  const std::size_t n = run->pending.size();
  // Checked before the end too: a Cancel during the last cut must not come back as done.
  if (run->task->isCancelled()) {
    fail(run, std::make_exception_ptr(CancellationError()));
    return;
  }
  if (i == n) {
    setSheetState(ExportSheetState::done(run->root, static_cast<std::int64_t>(n)));
    service_.endDrivenRun(run->task);
    return;
  }
  const Section& section = run->pending[i];
  const auto destination = destinationURL(section);
  if (destination) service_.setDrivenName(QString::fromStdString(destination->filename().string()));
  // Within a scene the bar follows its cut: (scenes done + share of this one) / scenes.
  const auto follow = [this, run, i, n](double share) {
    // A later run that took over the sheet shows its own.
    if (run->task->isCancelled() || service_.exportTask() != run->task) return;
    // For the second of four scenes, half written, this is (1 + 0.5) / 4 = 0.375.
    service_.setDrivenProgress((static_cast<double>(i) + share) / static_cast<double>(n));
  };
  // The destination is captured from before the cut, so the check afterwards looks at the same
  // path even if the settings have changed meanwhile.
  auto next = [this, run, i, n, destination](std::exception_ptr error) {
    if (error) {
      fail(run, error);
      return;
    }
    if (destination && isFinishedExport(*destination)) service_.addDrivenCompleted(*destination);
    // Set here as well because a scene that needed no job reports no share of its own; after the
    // second of four the bar stands at 0.5.
    service_.setDrivenProgress(static_cast<double>(i + 1) / static_cast<double>(n));
    step(run, i + 1);
  };
  if (auto job = ensureExportTask(section)) {
    // A joined job may be well under way, so the bar catches up at once instead of waiting for its
    // next share.
    if (job->progress() > 0) follow(job->progress());
    job->whenProgressing(follow);
    job->whenFinished(std::move(next));
  } else {
    // No job means that the scene is already finished or has no destination. The run goes on as
    // after a success, but only a finished file is added to the completed ones.
    next(nullptr);
  }
}

// Ends the whole run at its first error; later scenes are not started. A cancellation just closes
// the sheet, while another exception is reported in redacted form and shown with its own text.
void SceneDragExportController::fail(const std::shared_ptr<GridRun>& run, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    setSheetState(std::nullopt);
  } catch (const std::exception& e) {
    if (reporter_) {
      CrashScope scope;
      scrubContextValues(scope, CrashLevel::warning, {});
      reporter_->captureMessage(redactForCrashReport(std::string("grid export failed: ") + e.what()), scope);
    }
    setSheetState(ExportSheetState::failed(e.what()));
  }
  service_.endDrivenRun(run->task);
}

void SceneDragExportController::setSheetState(std::optional<ExportSheetState> state) {
  // Emits even when the new state equals the old one; an empty state means that no sheet is shown.
  sheetState_ = std::move(state);
  emit sheetStateChanged();
}

QString SceneDragExportController::sheetStateIdentity() const {
  return sheetState_ ? QString::fromStdString(sheetState_->identity()) : QString();
}

QStringList SceneDragExportController::exportingSceneIDList() const {
  QStringList list;
  // The set is ordered, so the list comes out sorted by key and not in the order the cuts began.
  for (const auto& key : exportingSceneIDs_) list << QString::fromStdString(key);
  return list;
}

}  // namespace vantorel::app
