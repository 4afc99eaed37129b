/*
 * Binds the window's run interface to the pipeline service, the search service and the shared
 * model loader. Calls meant for the GUI thread go straight to the service. Discovery and previews
 * instead return closures that hold the pipeline current when they were made, so a worker can run
 * them later without touching the service. The service is held by reference and must outlive this
 * object, while the search service is shared.
 */
#include "app/mainwindow/main_window_runs.h"

#include "app/library/library_catalog_reader.h"
#include "app/pipeline/pipeline_service.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "catalogkit/pipeline/processing_control.h"
#include "catalogkit/pipeline/processing_task_queue.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace fs = std::filesystem;

// The stop source is set before the control is cancelled, so code that the control wakes already
// finds isCancelled() true. A task made without a control still records the stop.
void ProcessingTask::cancel() {
  stop_.request_stop();
  if (control_) control_->cancel();
}

namespace {

class PipelineRuns final : public MainWindowRuns {
 public:
  PipelineRuns(PipelineService& service, std::shared_ptr<catalogkit::HybridSearchService> search)
      : service_(service), search_(std::move(search)) {}

  void configure(const catalogkit::CatalogConfiguration& configuration, std::shared_ptr<catalogkit::APIClient> client,
                 MainWindowAccount::HostedBackend hosted) override {
    service_.configure(configuration, std::move(client), std::move(hosted.rest), std::move(hosted.realtime));
  }
  Future<void> cancelQueueRun() override { return service_.cancelQueueRunAndWait(); }
  Future<void> releaseModelMemory() override {
    // The keep list is evaluated here, on the calling thread, and the closure owns its copies, so
    // the worker never reads the service or this object.
    return WorkerPool::shared().submit([search = search_, keep = service_.activeVLMModelIDs()] {
      // The search service may be null; the eviction below runs either way.
      if (search) search->unloadModels();
      catalogkit::SharedVLMLoader::shared().evictUnprotected(keep);
    });
  }
  void setActiveControl(const std::shared_ptr<catalogkit::ProcessingControl>& control) override {
    service_.setActiveControl(control);
  }
  void runForURL(const std::vector<fs::path>& files, const fs::path& root, const fs::path& catalog,
                 Done done) override {
    service_.enqueueClips(files, root, catalog, std::move(done));
  }
  void runWithOptions(const fs::path& catalog, Options options, AppState* observer, RunDone done) override {
    service_.runWithOptions(catalog, std::move(options), observer, std::move(done));
  }
  std::optional<std::string> performanceSummaryText() const override {
    return service_.pipeline()->performanceSummaryText();
  }

  std::function<Discovery()> discoverVideos(const fs::path& folder, const catalogkit::VideoFilterRules& rules) override {
    // Folder and rules are captured by value because the closure may run after the caller's
    // references have ended.
    return [pipeline = service_.pipeline(), folder, rules] { return pipeline->discoverVideos(folder, rules); };
  }
  std::function<std::vector<PreviewBatch>(std::stop_token)> generatePreviews(
      std::vector<fs::path> files, fs::path catalog, Options options,
      std::weak_ptr<catalogkit::PipelineProgressReporting> observer) override {
    return [pipeline = service_.pipeline(), files = std::move(files), catalog = std::move(catalog),
            options = std::move(options), observer = std::move(observer)](std::stop_token stop) {
      // The observer stays weak in the closure, so a waiting preview job does not prolong its
      // life.
      return pipeline->generatePreviews(files, catalog, options, observer, stop);
    };
  }
  std::int64_t countUnprocessed(const std::vector<fs::path>& files, const fs::path& catalog) override {
    return catalogkit::ProcessingTaskQueue::countUnprocessed(files, catalog);
  }
  std::vector<catalogkit::VideoAsset> readCatalog(const fs::path& catalog) override {
    // catalogRead() returns a callable; the trailing call runs it at once, so the read blocks the
    // calling thread.
    return LibraryCatalogReader::catalogRead(catalog)();
  }

 private:
  PipelineService& service_;
  std::shared_ptr<catalogkit::HybridSearchService> search_;
};

}  // namespace

std::shared_ptr<MainWindowRuns> makePipelineRuns(PipelineService& service,
                                                 std::shared_ptr<catalogkit::HybridSearchService> search) {
  return std::make_shared<PipelineRuns>(service, std::move(search));
}

}  // namespace vantorel::app
