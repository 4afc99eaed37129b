#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "catalogkit/pipeline/progress_indicator.h"
#include "catalogkit/pipeline/progress_observer.h"
#include "platform/concurrency/future.h"

namespace vantorel {
class WorkerPool;
}

namespace vantorel::catalogkit {

// How much each stage of a direct run counts towards its overall percentage.
struct StageWeights {
  double previews = 0.05;
  double descriptions = 0.75;
  double scenes = 0.15;
  double organisation = 0.03;
  double embeddings = 0.02;  // 0 without an embedding service

  static StageWeights forRun(bool hasEmbeddingService);
  // Summed in double precision: the embedding weight plus the other four.
  double sum() const { return embeddings + (previews + descriptions + scenes + organisation); }
};

// The progress state of one direct run. Owned by the run; changed only by the task that
// drives it (in the description stage, by its consumer), so it needs no lock.
struct RunProgress {
  std::int64_t stepsDone = 0;
  std::int64_t totalSteps = 0;
  std::int64_t finishedClips = 0;
  std::int64_t totalClips = 0;
  std::int64_t cachedClips = 0;
  std::int64_t toProcess = 0;
  bool previewsDone = false;
  bool organisationDone = false;
  std::int64_t described = 0;
  std::int64_t formatted = 0;
  std::int64_t embedded = 0;
  StageWeights weights;
  std::shared_ptr<ProgressIndicator> indicator;  // null when the run has no clips
  ProgressObserverAdapter observer;
};

// The steps of a run: a description and a formatting step per clip to process or served, the
// preview step when it runs, the organisation step and an embedding step per clip with an
// embedding service.
std::int64_t runStepTotal(std::int64_t toProcess, std::int64_t cached, std::int64_t totalClips, bool previewStep,
                          bool hasEmbeddingService);

// The overall percentage, 0 to 100, from the stage fractions (not clamped one by one) over
// the weight sum (at least 0.0001).
double weightedPercent(bool previewsDone, bool organisationDone, std::int64_t described, std::int64_t formatted,
                       std::int64_t embedded, std::int64_t toProcess, std::int64_t totalClips,
                       const StageWeights& weights);
double weightedPercent(const RunProgress& progress);

// The stage report with the run's overall percentage.
void reportStagePercent(const RunProgress& progress, const std::string& label, const std::optional<std::string>& detail,
                        const std::stop_token& stop);

enum class StepOutcome { succeeded, failed };
enum class StepKind { clip, other };
enum class ObserverReport { send, suppress };

// One step done: the counters raised within their bounds, the bar's "Done: label" or
// "Failed: label" line (the bar moves by one whatever the amount), and unless suppressed the
// observer's clipFinished with the processed count (never below 0) of the clips to process.
void advanceRunProgress(RunProgress& progress, std::int64_t amount, const std::string& label, StepOutcome outcome,
                        StepKind kind, ObserverReport report, const std::stop_token& stop);

// One clip of a cloud job finished: on a task of `pool` of its own (the caller does not wait),
// the current file, the status "Cloud: done/total — name", the stage at done ÷ max(total, 1) × 93
// percent and a succeeded clipFinished against the run's clip total, each awaited in turn. The
// run joins the returned task before it ends, so that no report outlives it.
Future<void> reportCloudClipProgress(std::int64_t done, std::int64_t total, const std::optional<std::string>& name,
                             const ProgressObserverAdapter& observer, std::int64_t runTotalClips, WorkerPool& pool,
                             std::stop_token stop);

// The end of a run's progress: the description service's chunk reporter cleared (through
// `clearChunkReporter`, when given), and the bar's line finished on `pool` without waiting.
void finishRunProgress(const std::function<void()>& clearChunkReporter, std::shared_ptr<ProgressIndicator> indicator,
                       WorkerPool& pool);

}  // namespace vantorel::catalogkit
