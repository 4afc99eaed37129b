#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/mainwindow/main_window_ports.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/data/processing_task.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/data/video_filter_rules.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "platform/concurrency/future.h"

namespace vantorel::catalogkit {
class HybridSearchService;
}

namespace vantorel::app {

class AppState;
class PipelineService;

// The handle of a window's run: cancelling it stops the run's control and whatever step the run
// awaits; the run notices when its step returns.
class ProcessingTask {
 public:
  explicit ProcessingTask(std::shared_ptr<catalogkit::ProcessingControl> control) : control_(std::move(control)) {}
  void cancel();
  bool isCancelled() const { return stop_.stop_requested(); }
  std::stop_token stopToken() const { return stop_.get_token(); }
  const std::shared_ptr<catalogkit::ProcessingControl>& control() const { return control_; }

 private:
  std::shared_ptr<catalogkit::ProcessingControl> control_;
  std::stop_source stop_;
};

// The processing work a window's run steps through. The blocking calls are made on the worker
// pool, never on the GUI thread; the others are called and answer on the GUI thread.
class MainWindowRuns {
 public:
  using Discovery = catalogkit::VideoProcessingPipeline::Discovery;
  using Options = catalogkit::VideoProcessingPipeline::Options;
  using PreviewBatch = catalogkit::VideoProcessingPipeline::PreviewBatch;
  using Done = std::function<void(std::exception_ptr error)>;
  using RunDone = std::function<void(const catalogkit::QueueResult* result, std::exception_ptr error)>;

  virtual ~MainWindowRuns() = default;

  // --- GUI thread
  virtual void configure(const catalogkit::CatalogConfiguration& configuration,
                         std::shared_ptr<catalogkit::APIClient> client, MainWindowAccount::HostedBackend hosted) = 0;
  // Stops the queue's current run; ready once that run has ended.
  virtual Future<void> cancelQueueRun() = 0;
  // The search models unloaded, then every unprotected model but the pipeline's own evicted.
  virtual Future<void> releaseModelMemory() = 0;
  virtual void setActiveControl(const std::shared_ptr<catalogkit::ProcessingControl>& control) = 0;
  // Records the clips' pending stage tasks in the catalog.
  virtual void runForURL(const std::vector<std::filesystem::path>& files, const std::filesystem::path& root,
                         const std::filesystem::path& catalog, Done done) = 0;
  // Works the catalog's pending tasks off, reporting to `observer`.
  virtual void runWithOptions(const std::filesystem::path& catalog, Options options, AppState* observer,
                              RunDone done) = 0;
  virtual std::optional<std::string> performanceSummaryText() const = 0;

  // --- Work made on the GUI thread (with the pipeline of that moment) to run on the pool.
  virtual std::function<Discovery()> discoverVideos(const std::filesystem::path& folder,
                                                    const catalogkit::VideoFilterRules& rules) = 0;
  // Reports go to `observer` on the GUI thread.
  virtual std::function<std::vector<PreviewBatch>(std::stop_token)> generatePreviews(
      std::vector<std::filesystem::path> files, std::filesystem::path catalog, Options options,
      std::weak_ptr<catalogkit::PipelineProgressReporting> observer) = 0;

  // --- Worker pool (blocking)
  virtual std::int64_t countUnprocessed(const std::vector<std::filesystem::path>& files,
                                        const std::filesystem::path& catalog) = 0;
  // The whole clip list, as the library reads it.
  virtual std::vector<catalogkit::VideoAsset> readCatalog(const std::filesystem::path& catalog) = 0;
};

// The runs over the application's pipeline service, search service and shared model loader.
std::shared_ptr<MainWindowRuns> makePipelineRuns(PipelineService& service,
                                                 std::shared_ptr<catalogkit::HybridSearchService> search);

}  // namespace vantorel::app
