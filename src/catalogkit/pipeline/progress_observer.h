#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/describe/chunk_progress_reporting.h"
#include "catalogkit/pipeline/pipeline_progress_reporting.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel::catalogkit {

// How runs, stage runners and the queue hold their progress observer: weakly, with the main
// executor its reports run on. Each report is posted to the main thread and the reporting
// worker waits for it to have run; a report to an observer that is gone is dropped, and a wait
// ends (without the report being awaited) as soon as the run's stop token stops, so a quit that
// waits for the run cannot deadlock with a main thread that no longer drains. Called on the
// main thread itself, a report runs inline. Copyable; never keeps the observer alive.
class ProgressObserverAdapter {
 public:
  ProgressObserverAdapter() = default;
  ProgressObserverAdapter(std::weak_ptr<PipelineProgressReporting> observer, MainExecutor* executor)
      : observer_(std::move(observer)), executor_(executor) {}

  bool isGone() const { return executor_ == nullptr || observer_.expired(); }
  const std::weak_ptr<PipelineProgressReporting>& observer() const { return observer_; }
  MainExecutor* executor() const { return executor_; }

  // Runs `report` with the observer on the main thread and waits for it (see above).
  void deliver(std::function<void(PipelineProgressReporting&)> report, const std::stop_token& stop) const;

  void reportRunBegin(std::int64_t total, const std::stop_token& stop) const;
  void reportClipFinished(std::int64_t completed, std::int64_t total, const std::optional<std::string>& name,
                          bool succeeded, const std::stop_token& stop) const;
  void reportUnitsDone(std::int64_t completed, std::int64_t total, const std::stop_token& stop) const;
  void reportChunkActivity(std::int64_t active, std::int64_t limit, const std::stop_token& stop) const;
  void reportTokensPerSecond(std::optional<double> rate, const std::stop_token& stop) const;
  void reportStatus(const std::string& text, const std::stop_token& stop) const;
  void reportCurrentFile(const std::optional<std::string>& name, const std::stop_token& stop) const;
  void reportProgress(const std::string& stage, const std::optional<std::string>& detail, double percent,
                      const std::stop_token& stop) const;
  void reportCurrentFrames(const std::string& name, const std::vector<std::filesystem::path>& frames,
                           const std::stop_token& stop) const;
  // Passes through the main thread and returns; at once when the observer is gone.
  void yieldToMainActor(const std::stop_token& stop) const;

 private:
  std::weak_ptr<PipelineProgressReporting> observer_;
  MainExecutor* executor_ = nullptr;
};

// The description service's chunk progress, forwarded to a run's observer. The service holds it
// weakly; the run keeps it alive until the run ends. Reports stop waiting for the main thread
// once the run's token stops.
class ProgressObserverProxy final : public ChunkProgressReporting {
 public:
  ProgressObserverProxy(ProgressObserverAdapter observer, std::stop_token stop)
      : observer_(std::move(observer)), stop_(std::move(stop)) {}

  void reportChunkActivity(std::int64_t active, std::int64_t limit) override {
    observer_.reportChunkActivity(active, limit, stop_);
  }
  void reportTokensPerSecond(double rate) override { observer_.reportTokensPerSecond(rate, stop_); }

 private:
  const ProgressObserverAdapter observer_;
  const std::stop_token stop_;
};

}  // namespace vantorel::catalogkit
