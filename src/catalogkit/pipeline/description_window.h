#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "catalogkit/pipeline/batch_admission.h"
#include "catalogkit/pipeline/pipeline_records.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/task_group.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::catalogkit {

// Clip tasks a direct run keeps alive at once: two more than the small clips that may share
// model work, and never fewer than four.
inline std::size_t descriptionWindowSize(std::int64_t maxConcurrentSmallVideos) {
  return static_cast<std::size_t>(std::max<std::int64_t>(maxConcurrentSmallVideos + 2, 4));
}

// The clips of a direct run described on this machine: a window of clip tasks on `pool`, each
// through the safe point, admitted by size class (a duration that is not a number is large),
// described, and its admission given back on every exit. The finished clips are handed to
// `consume` in completion order, on the caller's thread, each after the safe point; a new task
// starts for every consumed one while clips remain. A cancellation (the safe point's, or one a
// task throws) cancels the remaining tasks, waits for all of them and is thrown.
//
// `safePoint(stop)` throws CancellationError to stop and may hold the caller while paused.
template <typename Result>
void runDescriptionWindow(
    const std::vector<VideoJob>& jobs, std::int64_t maxConcurrentSmallVideos, double smallVideoThreshold,
    BatchScheduler& scheduler, WorkerPool& pool, const std::function<void(const std::stop_token&)>& safePoint,
    const std::function<std::optional<Result>(const VideoJob&, bool large, std::stop_token)>& describe,
    const std::function<void(const VideoJob&, std::optional<Result>)>& consume, std::stop_token stop) {
  if (jobs.empty()) return;
  using Outcome = std::pair<std::size_t, std::optional<Result>>;
  const std::size_t window = descriptionWindowSize(maxConcurrentSmallVideos);
  std::size_t nextJob = 0;
  TaskGroup<Outcome> group(stop, pool);
  auto addTask = [&] {
    const std::size_t index = nextJob++;
    const VideoJob& job = jobs[index];
    const bool large = isLargeClip(job.duration, smallVideoThreshold, NaNDuration::large);
    const double weight = admissionWeight(job.duration, smallVideoThreshold);
    group.spawn([&, index, large, weight](std::stop_token taskStop) -> Outcome {
      safePoint(taskStop);
      BatchScheduler::Slot slot(scheduler, large ? BatchScheduler::Slot::Kind::large : BatchScheduler::Slot::Kind::small,
                                weight);
      // Admission cannot be cancelled; a task admitted after the stop ends here and passes
      // its admission on to the next waiter.
      throwIfCancelled(taskStop);
      return {index, describe(jobs[index], large, taskStop)};
    });
  };
  while (nextJob < jobs.size() && nextJob < window) addTask();
  while (std::optional<Outcome> outcome = group.next()) {
    safePoint(stop);
    consume(jobs[outcome->first], std::move(outcome->second));
    if (nextJob < jobs.size()) addTask();
  }
}

}  // namespace vantorel::catalogkit
