/*
 * Turns the counters of a direct run into a step total, a weighted percentage and reports to the
 * observer and the progress bar. advanceRunProgress moves only the step and clip counters, while
 * weightedPercent reads the per-stage counters and flags, which the run's driver must update
 * itself. Cloud clip reports bypass this state and compute their own percentage.
 */
#include "catalogkit/pipeline/run_progress.h"

#include <algorithm>

#include "platform/concurrency/worker_pool.h"

namespace vantorel::catalogkit {

// Without the service the weights sum to 0.98; weightedPercent divides by that sum, so a finished
// run still reaches 100.
StageWeights StageWeights::forRun(bool hasEmbeddingService) {
  StageWeights weights;
  weights.embeddings = hasEmbeddingService ? 0.02 : 0;
  return weights;
}

std::int64_t runStepTotal(std::int64_t toProcess, std::int64_t cached, std::int64_t totalClips, bool previewStep,
                          bool hasEmbeddingService) {
  // With 3 clips to process, 2 cached, 5 in total, a preview step and an embedding service, this
  // gives 3 + 2 + 5 + 1 + 1 + 5 = 17.
  return toProcess + cached + totalClips + (previewStep ? 1 : 0) + 1 + (hasEmbeddingService ? totalClips : 0);
}

double weightedPercent(bool previewsDone, bool organisationDone, std::int64_t described, std::int64_t formatted,
                       std::int64_t embedded, std::int64_t toProcess, std::int64_t totalClips,
                       const StageWeights& weights) {
  const double previews = previewsDone ? 1 : 0;
  double descriptions = 0;
  if (toProcess >= 1) {
    descriptions = static_cast<double>(std::max<std::int64_t>(described, 0)) / static_cast<double>(toProcess);
  } else if (totalClips > 0) {
    // Clips exist but none needs describing, so the stage counts as done; a run without clips
    // keeps 0.
    descriptions = 1;
  }
  const double total = static_cast<double>(totalClips);
  const double scenes = totalClips > 0 ? static_cast<double>(formatted) / total : 0;
  const double organisation = organisationDone ? 1 : 0;
  const double embeddings = totalClips > 0 ? static_cast<double>(embedded) / total : 0;
  const double weighted = weights.previews * previews + weights.descriptions * descriptions +
                          weights.scenes * scenes + weights.organisation * organisation +
                          weights.embeddings * embeddings;
  // With the default weights, previews done and 5 of 10 clips described give 0.05 + 0.375 = 0.425,
  // or 42.5 percent.
  const double percent = weighted / std::max(weights.sum(), 0.0001) * 100;
  // Written as a negation so that NaN also becomes 0.
  if (!(percent > 0)) return 0;
  return std::min(percent, 100.0);
}

double weightedPercent(const RunProgress& p) {
  return weightedPercent(p.previewsDone, p.organisationDone, p.described, p.formatted, p.embedded, p.toProcess,
                         p.totalClips, p.weights);
}

void reportStagePercent(const RunProgress& progress, const std::string& label, const std::optional<std::string>& detail,
                        const std::stop_token& stop) {
  progress.observer.reportProgress(label, detail, weightedPercent(progress), stop);
}

void advanceRunProgress(RunProgress& progress, std::int64_t amount, const std::string& label, StepOutcome outcome,
                        StepKind kind, ObserverReport report, const std::stop_token& stop) {
  progress.stepsDone = std::min(progress.stepsDone + amount, progress.totalSteps);
  if (kind == StepKind::clip) progress.finishedClips = std::min(progress.finishedClips + 1, progress.totalClips);
  const bool succeeded = outcome == StepOutcome::succeeded;
  if (progress.indicator) progress.indicator->advance(label, succeeded);
  if (report == ObserverReport::suppress) return;
  // finishedClips includes cached clips, so 5 finished with 2 cached is reported as 3. While fewer
  // clips have finished than were cached, the difference is negative and is raised to 0.
  const std::int64_t processed = std::max<std::int64_t>(progress.finishedClips - progress.cachedClips, 0);
  const std::int64_t total = std::max<std::int64_t>(progress.toProcess, 1);
  progress.observer.reportClipFinished(processed, total, label, succeeded, stop);
}

Future<void> reportCloudClipProgress(std::int64_t done, std::int64_t total, const std::optional<std::string>& name,
                             const ProgressObserverAdapter& observer, std::int64_t runTotalClips, WorkerPool& pool,
                             std::stop_token stop) {
  // Name and observer are copied into the task, because the caller's references may be gone by the
  // time it runs.
  return pool.submit([=, stop = std::move(stop)] {
    const std::string status =
        "Cloud: " + std::to_string(done) + "/" + std::to_string(total) + " \u2014 " + name.value_or("");
    // 3 of 4 clips give 69.75, and the last clip brings the stage to 93, not 100.
    const double percent =
        static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1)) * 93.0;
    observer.reportCurrentFile(name, stop);
    observer.reportStatus(status, stop);
    observer.reportProgress(status, name, percent, stop);
    observer.reportClipFinished(done, runTotalClips, name.value_or(""), true, stop);
  });
}

void finishRunProgress(const std::function<void()>& clearChunkReporter, std::shared_ptr<ProgressIndicator> indicator,
                       WorkerPool& pool) {
  // Comes before the indicator check, so that the reporter is cleared even for a run that has no
  // bar.
  if (clearChunkReporter) clearChunkReporter();
  if (!indicator) return;
  // Not awaited: the line may end after the run has returned.
  (void)pool.submit([indicator = std::move(indicator)] { indicator->finish(); });
}

}  // namespace vantorel::catalogkit
