#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/pipeline/pipeline_service.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/pipeline/processing_control.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app::testing {

// Runs the event loop until `done` holds (`ms` at most).
template <typename F>
bool pumpUntil(F done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// What a scripted run does, on its own worker thread: progress reports made on the GUI thread
// as the pipeline makes them, and the run's safe points through its control.
struct Script {
  std::weak_ptr<catalogkit::PipelineProgressReporting> observer;
  std::shared_ptr<catalogkit::ProcessingControl> control;

  void report(std::function<void(catalogkit::PipelineProgressReporting&)> call) const {
    QtMainExecutor::shared().post([observer = observer, call = std::move(call)] {
      if (auto o = observer.lock()) call(*o);
    });
  }
  void stage(const std::string& label, const std::string& file, double percent) const {
    report([=](auto& o) { o.stage(label, file, percent); });
  }
  void clipFinished(std::int64_t done, std::int64_t total) const {
    report([=](auto& o) { o.clipFinished(done, total, std::string("clip"), true); });
  }
  // The run's safe point: holds while paused, throws CancellationError once stopped.
  void gate() const { control->gate(); }
};

// A task queue behind PipelineService whose runs follow a script.
struct ScriptedQueue final : PipelineService::TaskQueue {
  std::function<catalogkit::QueueResult(const Script&)> body = [](const Script&) { return catalogkit::QueueResult{}; };
  std::atomic<int> starts{0};
  std::atomic<int> cancels{0};
  std::atomic<int> running{0};
  std::mutex mutex;
  std::vector<std::filesystem::path> enqueued;  // guarded by mutex
  std::shared_ptr<catalogkit::ProcessingControl> lastControl;

  Future<catalogkit::QueueResult> start(std::shared_ptr<const catalogkit::VideoProcessingPipeline>, std::filesystem::path,
                                        catalogkit::VideoProcessingPipeline::Options options,
                                        std::weak_ptr<catalogkit::PipelineProgressReporting> observer) override {
    ++starts;
    ++running;
    lastControl = options.control;
    Script script{std::move(observer), options.control};
    return WorkerPool::shared().submit([this, script, body = body] {
      struct Done {
        std::atomic<int>& n;
        ~Done() { --n; }
      } done{running};
      return body(script);
    });
  }
  void enqueue(const std::vector<std::filesystem::path>& files, const std::filesystem::path&) override {
    std::lock_guard lock(mutex);
    enqueued = files;
  }
  void cancel() override { ++cancels; }
  Future<void> cancelAndWait() override {
    return WorkerPool::shared().submit([] {});
  }
};

}  // namespace vantorel::app::testing
