#include "catalogkit/pipeline/progress_observer.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace vantorel::catalogkit {

namespace {

// What a posted report and its waiting worker share; outlives whichever side leaves first.
struct Delivery {
  std::mutex mutex;
  std::condition_variable_any ran;
  bool done = false;  // guarded by mutex
};

}  // namespace

void ProgressObserverAdapter::deliver(std::function<void(PipelineProgressReporting&)> report,
                                      const std::stop_token& stop) const {
  if (isGone() || stop.stop_requested()) return;
  if (MainExecutor::isMainThread()) {
    if (std::shared_ptr<PipelineProgressReporting> live = observer_.lock()) report(*live);
    return;
  }
  auto delivery = std::make_shared<Delivery>();
  // The closure holds the observer weakly: it is looked up on the main thread, when it runs.
  executor_->post([observer = observer_, report = std::move(report), delivery] {
    if (std::shared_ptr<PipelineProgressReporting> live = observer.lock()) report(*live);
    std::lock_guard lock(delivery->mutex);
    delivery->done = true;
    delivery->ran.notify_all();
  });
  detail::assertMayBlock();
  std::unique_lock lock(delivery->mutex);
  delivery->ran.wait(lock, stop, [&] { return delivery->done; });
}

void ProgressObserverAdapter::reportRunBegin(std::int64_t total, const std::stop_token& stop) const {
  deliver([=](PipelineProgressReporting& o) { o.begin(total); }, stop);
}

void ProgressObserverAdapter::reportClipFinished(std::int64_t completed, std::int64_t total,
                                                 const std::optional<std::string>& name, bool succeeded,
                                                 const std::stop_token& stop) const {
  deliver([=](PipelineProgressReporting& o) { o.clipFinished(completed, total, name, succeeded); }, stop);
}

void ProgressObserverAdapter::reportUnitsDone(std::int64_t completed, std::int64_t total,
                                              const std::stop_token& stop) const {
  deliver([=](PipelineProgressReporting& o) { o.unitsDone(completed, total); }, stop);
}

void ProgressObserverAdapter::reportChunkActivity(std::int64_t active, std::int64_t limit,
                                                  const std::stop_token& stop) const {
  deliver([=](PipelineProgressReporting& o) { o.chunkActivity(active, limit); }, stop);
}

void ProgressObserverAdapter::reportTokensPerSecond(std::optional<double> rate, const std::stop_token& stop) const {
  deliver([=](PipelineProgressReporting& o) { o.tokenRate(rate); }, stop);
}

void ProgressObserverAdapter::reportStatus(const std::string& text, const std::stop_token& stop) const {
  deliver([=](PipelineProgressReporting& o) { o.status(text); }, stop);
}

void ProgressObserverAdapter::reportCurrentFile(const std::optional<std::string>& name,
                                                const std::stop_token& stop) const {
  deliver([=](PipelineProgressReporting& o) { o.currentFile(name); }, stop);
}

void ProgressObserverAdapter::reportProgress(const std::string& stage, const std::optional<std::string>& detail,
                                             double percent, const std::stop_token& stop) const {
  deliver([=](PipelineProgressReporting& o) { o.stage(stage, detail, percent); }, stop);
}

void ProgressObserverAdapter::reportCurrentFrames(const std::string& name,
                                                  const std::vector<std::filesystem::path>& frames,
                                                  const std::stop_token& stop) const {
  deliver([=](PipelineProgressReporting& o) { o.currentFrames(name, frames); }, stop);
}

void ProgressObserverAdapter::yieldToMainActor(const std::stop_token& stop) const {
  deliver([](PipelineProgressReporting&) {}, stop);
}

}  // namespace vantorel::catalogkit
