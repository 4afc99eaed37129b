/*
 * Maps the beats of a reply to destination files and cuts selected scenes there one after another.
 * exportSelectedScenes gathers the unfinished scenes into a shared Batch, which step walks and end
 * closes, while ensureSceneExport starts or joins each cut. tasks_ and exportingSceneIDs_ are
 * keyed by scene key, filled before a cut starts and cleared when it reports its end, so drag
 * starts and batches share one cut per scene. The progress shown for a batch goes through
 * service_, between beginDrivenRun and endDrivenRun. Callbacks that may run late hold a QPointer
 * and do nothing once the controller is gone.
 */
#include "app/chat/beat_export_controller.h"

#include <QPointer>

#include "app/chat/export_texts.h"
#include "app/export/export_paths.h"
#include "catalogkit/data/file_url.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::app {

namespace fs = std::filesystem;

// defaults and dialog are kept by reference and reporter as a raw pointer, so they must outlive
// the controller; reporter may be null. The matchers return null for no match, and their pointers
// are used at once, never stored here.
BeatExportController::BeatExportController(UserDefaults& defaults, FolderDialog& dialog,
                                           ExportMessageReporting* reporter, fs::path defaultRoot,
                                           SceneMatcher matchScene, ClipMatcher matchClip, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      dialog_(dialog),
      reporter_(reporter),
      defaultRoot_(std::move(defaultRoot)),
      matchScene_(std::move(matchScene)),
      matchClip_(std::move(matchClip)),
      service_(reporter) {
  sources_.reporter = reporter;
}

// A bookmark that was never stored reads as an empty array, which exportFolder passes on together
// with the default root.
QByteArray BeatExportController::bookmark() const {
  return defaults_.dataValue(QString::fromLatin1(SceneExportService::kFolderBookmarkKey)).value_or(QByteArray());
}

std::optional<fs::path> BeatExportController::exportFolder() const {
  return SceneExportService::exportFolder(bookmark(), defaultRoot_);
}

// Without a reporter the message is dropped. With one, its text goes through redactForCrashReport
// before it leaves.
void BeatExportController::report(const std::string& message) const {
  if (!reporter_) return;
  CrashScope scope;
  scrubContextValues(scope, CrashLevel::warning, {});
  reporter_->captureMessage(redactForCrashReport(message), scope);
}

// The place is worked out anew from the stored folder and codec on each call, so a changed setting
// moves it at once. No matching scene or no folder gives none.
std::optional<fs::path> BeatExportController::beatExportURL(const ParsedBeat& beat) const {
  const Section* scene = matchScene_(beat.beatRef.ref);
  if (!scene) return std::nullopt;
  const auto folder = exportFolder();
  if (!folder) return std::nullopt;
  // The one path rule of every export, its containment in the folder included.
  return exportDestinationURL(*folder, scene->asset(), scene->segment().start, scene->segment().end, beat.beatDesc,
                              ExportConfiguration::current(defaults_).codec);
}

std::optional<fs::path> BeatExportController::finishedBeatExportURL(const ParsedBeat& beat) const {
  auto url = beatExportURL(beat);
  if (url && isFinishedExport(*url)) return url;
  return std::nullopt;
}

// Meant to be called over the beats in order with one shared `seen` set.
bool BeatExportController::isUncutSelectedScene(const ParsedBeat& beat, std::set<std::string>& seen,
                                                const std::set<std::string>& selectedSceneIDs) const {
  const Section* scene = matchScene_(beat.beatRef.ref);
  if (!scene || !selectedSceneIDs.contains(scene->key())) return false;
  // The scene is marked as seen before its file is looked at, so a second beat of the same scene
  // gives false whatever the first one gave. Unselected scenes never enter the set.
  if (!seen.insert(scene->key()).second) return false;
  const auto url = beatExportURL(beat);
  return url && !isFinishedExport(*url);
}

std::optional<fs::path> BeatExportController::beatDragURL(const ParsedBeat& beat, std::set<std::string>& seenPaths,
                                                          const std::set<Uuid>& selectedClipIDs,
                                                          const std::set<std::string>& selectedSceneIDs) const {
  std::optional<fs::path> candidate;
  // A colon in the reference marks a time range, so such a beat skips the clip lookup even when
  // its type is "clip".
  if (beat.beatRef.type == "clip" && beat.beatRef.ref.find(':') == std::string::npos) {
    if (const auto* clip = matchClip_(beat.beatRef.ref); clip && selectedClipIDs.contains(clip->id()))
      candidate = catalogkit::pathFromFileUrl(clip->url);
  }
  // Also reached when the clip was found but is not selected, or its URL gives no path.
  if (!candidate) {
    if (const Section* scene = matchScene_(beat.beatRef.ref); scene && selectedSceneIDs.contains(scene->key()))
      candidate = beatExportURL(beat);
  }
  // Two beats that lead to the same path add it once; a beat without a candidate leaves
  // `seenPaths` as it was.
  if (!candidate || !seenPaths.insert(candidate->string()).second) return std::nullopt;
  return candidate;
}

void BeatExportController::showUncutAlert(bool fromSelection, const std::vector<ParsedBeat>& uncut,
                                          const ParsedBeat& actedOn) {
  // The beat acted on stands in when the drag did not come from the selection or nothing in it is
  // uncut, so the alert has at least one beat.
  uncutAlertBeats_ = fromSelection && !uncut.empty() ? uncut : std::vector<ParsedBeat>{actedOn};
  uncutAlertFromSelection_ = fromSelection;
  showUncutDragAlert_ = true;
  // Sent even when the alert is already up, because the list of beats may have changed.
  emit uncutAlertChanged();
}

// Hiding the alert leaves its beats in place, so an answer to it can still read them afterwards.
void BeatExportController::setShowUncutDragAlert(bool show) {
  if (show == showUncutDragAlert_) return;
  showUncutDragAlert_ = show;
  emit uncutAlertChanged();
}

void BeatExportController::requestSceneExport(const std::vector<ParsedBeat>& beats,
                                              const std::set<std::string>& selectedSceneIDs) {
  if (!SceneExportService::chooseExportFolder(defaults_, dialog_)) return;
  exportSelectedScenes(beats, selectedSceneIDs);
}

// One run over several scenes. The callbacks of step share it, so it lives until the last of them
// is gone.
struct BeatExportController::Batch {
  struct Entry {
    ParsedBeat beat;
    std::string fileName;
  };
  std::vector<Entry> entries;
  fs::path folder;
  std::shared_ptr<SceneExportService::ExportTask> task;
};

void BeatExportController::exportSelectedScenes(const std::vector<ParsedBeat>& beats,
                                                const std::set<std::string>& keys) {
  const auto folder = exportFolder();
  if (!folder) {
    report("drop export: no export folder (bookmark unset and container unavailable)");
    setSheetState(ExportSheetState::failed(kNoExportFolderMessage));
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->folder = *folder;
  std::set<std::string> seen;
  for (const ParsedBeat& beat : beats) {
    const Section* scene = matchScene_(beat.beatRef.ref);
    // The order of the tests matters: only a scene that is asked for is marked as seen, and its
    // first beat alone decides the file, since that beat's description goes into the destination.
    if (!scene || !keys.contains(scene->key()) || !seen.insert(scene->key()).second) continue;
    const auto url = beatExportURL(beat);
    if (!url) continue;
    // A finished file that a running cut is still writing counts as missing.
    if (isFinishedExport(*url) && !tasks_.contains(scene->key())) continue;
    batch->entries.push_back({beat, url->filename().string()});
  }
  if (batch->entries.empty()) return;

  batch->task = std::make_shared<SceneExportService::ExportTask>();
  // The run is registered under this batch's own task, which step later compares with the
  // service's current one.
  service_.beginDrivenRun(batch->task);
  service_.setDrivenName(QString::fromStdString(batch->entries.front().fileName));
  setSheetState(ExportSheetState::exporting());
  step(batch, 0);
}

void BeatExportController::step(const std::shared_ptr<Batch>& batch, std::size_t i) {
  // The sheet's Cancel stops the batch before its next scene, also after the last one.
  if (batch->task->isCancelled()) {
    end(batch, std::make_exception_ptr(CancellationError()));
    return;
  }
  const std::size_t n = batch->entries.size();
  // i == n is reached after the last scene's callback, so the batch ends here and not inside that
  // callback.
  if (i == n) {
    end(batch, nullptr);
    return;
  }
  const auto& entry = batch->entries[i];
  service_.setDrivenName(QString::fromStdString(entry.fileName));
  QPointer<BeatExportController> self(this);
  // Runs once the scene is through, with a null error on success. The first error ends the whole
  // batch; later scenes are not started.
  auto next = [self, batch, i, n](std::exception_ptr error) {
    if (!self) return;
    if (error) {
      self->end(batch, error);
      return;
    }
    if (auto url = self->beatExportURL(batch->entries[i].beat); url && isFinishedExport(*url))
      self->service_.addDrivenCompleted(*url);
    // With three scenes, the end of the second (i = 1) sets 2 / 3.
    self->service_.setDrivenProgress(static_cast<double>(i + 1) / static_cast<double>(n));
    self->step(batch, i + 1);
  };
  if (auto job = ensureSceneExport(entry.beat)) {
    // Within a scene the bar follows its cut: (scenes done + share of this one) / scenes.
    const auto follow = [self, batch, i, n](double share) {
      // Late progress of a cancelled batch, or of one the service no longer drives, must not move
      // the bar of another run. For i = 1, share 0.5 and n = 3 the bar stands at 1.5 / 3 = 0.5.
      if (!self || batch->task->isCancelled() || self->service_.exportTask() != batch->task) return;
      self->service_.setDrivenProgress((static_cast<double>(i) + share) / static_cast<double>(n));
    };
    // A joined cut may be well under way, so the bar takes its present share first.
    if (job->progress() > 0) follow(job->progress());
    job->whenProgressing(follow);
    job->whenFinished(std::move(next));
  } else {
    // No cut is needed or possible for this beat, so the batch moves on at once.
    next(nullptr);
  }
}

void BeatExportController::end(const std::shared_ptr<Batch>& batch, std::exception_ptr error) {
  if (!error) {
    service_.addFallbackNotice(kPlaceholderHint);
    setSheetState(ExportSheetState::done(batch->folder, static_cast<std::int64_t>(batch->entries.size())));
  } else {
    try {
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      // A cancelled batch closes the sheet instead of showing an error, and nothing is reported.
      setSheetState(std::nullopt);
    } catch (const std::exception& e) {
      report(std::string("drop export failed: ") + e.what());
      setSheetState(ExportSheetState::failed(e.what()));
    }
  }
  service_.endDrivenRun(batch->task);
}

std::shared_ptr<SceneExportJob> BeatExportController::ensureSceneExport(const ParsedBeat& beat) {
  const Section* scene = matchScene_(beat.beatRef.ref);
  const auto folder = exportFolder();
  const auto destination = beatExportURL(beat);
  if (!scene || !folder || !destination) return nullptr;
  const std::string key = scene->key();
  // Looked up before the finished test, since a file still being written may already look
  // finished.
  if (const auto running = tasks_.find(key); running != tasks_.end()) return running->second;
  if (isFinishedExport(*destination)) return nullptr;

  auto job = std::make_shared<SceneExportJob>();
  // Both records are made before the cut starts, so its end callback finds them.
  exportingSceneIDs_.insert(key);
  tasks_[key] = job;
  emit exportingSceneIDsChanged();
  QPointer<BeatExportController> self(this);
  startSceneCut(this, sources_, job, scene->asset(), scene->segment(), *destination,
                ExportConfiguration::current(defaults_), [self, job, key] {
                  if (!self) return;
                  self->exportingSceneIDs_.erase(key);
                  // Only the entry that still holds this very job is removed, never a later job
                  // under the same key.
                  if (auto stored = self->tasks_.find(key); stored != self->tasks_.end() && stored->second == job)
                    self->tasks_.erase(stored);
                  emit self->exportingSceneIDsChanged();
                });
  return job;
}

void BeatExportController::setSheetState(std::optional<ExportSheetState> state) {
  sheetState_ = std::move(state);
  emit sheetStateChanged();
}

QString BeatExportController::sheetStateIdentity() const {
  return sheetState_ ? QString::fromStdString(sheetState_->identity()) : QString();
}

}  // namespace vantorel::app
