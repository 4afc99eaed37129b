#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/pipeline/realtime_job_status_provider.h"
#include "catalogkit/cloud/api_client.h"
#include "catalogkit/cloud/job_status_provider.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/data/model_tier.h"
#include "catalogkit/data/processing_task.h"
#include "catalogkit/data/video_filter_rules.h"
#include "catalogkit/pipeline/service_bundle.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "platform/concurrency/future.h"

namespace vantorel {
class MainExecutor;
}

namespace vantorel::app {

class AppState;
class UserDefaults;

// The application's one owner of processing: the pipeline of the current configuration, the
// persistent task queue (one run at a time) and the services they run on. Lives on the GUI
// thread; every operation is called there and its completion is delivered there.
class PipelineService final : public QObject {
  Q_OBJECT
 public:
  // The task queue as the service drives it (a ProcessingTaskQueue; tests record calls).
  class TaskQueue {
   public:
    virtual ~TaskQueue() = default;
    virtual Future<catalogkit::QueueResult> start(std::shared_ptr<const catalogkit::VideoProcessingPipeline> pipeline,
                                                  std::filesystem::path catalog,
                                                  catalogkit::VideoProcessingPipeline::Options options,
                                                  std::weak_ptr<catalogkit::PipelineProgressReporting> observer) = 0;
    // Blocking (opens the catalog); run off the GUI thread.
    // `folder` is the folder the files were scanned in: their relative paths are taken from it.
    virtual void enqueue(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder,
                         const std::filesystem::path& catalog) = 0;
    virtual void cancel() = 0;
    virtual Future<void> cancelAndWait() = 0;
  };

  using MakeServices = std::function<catalogkit::ServiceBundle(
      const catalogkit::CatalogConfiguration&, std::shared_ptr<catalogkit::APIClient>,
      std::shared_ptr<catalogkit::JobStatusProviding>)>;

  struct Environment {
    std::shared_ptr<TaskQueue> queue;       // null: a ProcessingTaskQueue
    MakeServices makeServices;              // null: ServiceFactory::makeServices
    std::function<void()> unloadAllModels;  // null: MLXLifecycle::unloadAllModels
    UserDefaults* defaults = nullptr;       // null: UserDefaults::standard()
    MainExecutor* executor = nullptr;       // null: QtMainExecutor::shared()
    RealtimeJobStatusProvider::Log realtimeLog;  // the job waits' error entries; empty: dropped
  };

  // Run endings: the result, or the error with a null result.
  using RunDone = std::function<void(const catalogkit::QueueResult* result, std::exception_ptr error)>;
  using Done = std::function<void(std::exception_ptr error)>;

  static constexpr double kJobStatusTimeoutSeconds = 300;

  // Reads the tiers from the user defaults, builds the on-device configuration and registers
  // itself as current().
  explicit PipelineService(Environment environment, QObject* parent = nullptr);
  explicit PipelineService(QObject* parent = nullptr);
  ~PipelineService() override;

  // The most recently created service while it exists.
  static PipelineService* current();

  // A new pipeline for this configuration; with a hosted backend (REST and realtime) the cloud
  // jobs are waited for through a RealtimeJobStatusProvider. A run in progress keeps its own.
  void configure(const catalogkit::CatalogConfiguration& configuration, std::shared_ptr<catalogkit::APIClient> client,
                 std::shared_ptr<const backend::RestClient> rest, std::shared_ptr<backend::RealtimeChannels> realtime);

  // Runs the queue (a run still going is cancelled first). On success "VantorelCatalogDidChange"
  // is posted, failed tasks or not, before `done`; a failed run posts nothing.
  void runWithOptions(const std::filesystem::path& catalog, catalogkit::VideoProcessingPipeline::Options options,
                      AppState* observer, RunDone done);
  // Adds the stage tasks of clips scanned in `folder`, from which their relative paths are taken.
  void enqueueClips(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder,
                    const std::filesystem::path& catalog, Done done);
  // Cancels the queue's current run without waiting for it.
  void cancelQueueRun();
  // The same; the future is ready once that run has ended, so a new run can wait for it.
  Future<void> cancelQueueRunAndWait();
  // Cancels the active run's control, waits for the queue's run to end, unloads every model,
  // then calls `done` on the GUI thread. The event loop keeps running meanwhile.
  void shutdown(std::function<void()> done);

  // Opens the catalog, removes the clips whose description is the automatic failure text and
  // returns how many; posts "VantorelCatalogDidChange" when that is above zero. Throws the
  // store's error.
  static std::int64_t openCatalogAndNotify(const std::filesystem::path& catalog);
  static std::filesystem::path catalogDatabaseURL();
  // Comma-separated names and patterns (trimmed, lower-cased, empty ones dropped) and a size
  // in megabytes (above 0, truncated bytes saturating at the 64-bit range; 0 else).
  static catalogkit::VideoFilterRules makeFilterRules(const QString& excludedFolderNames,
                                                      const QString& excludedFilePatterns, double minFileSizeMB);
  // "fast", "medium", "quality" exactly; anything else is medium.
  static catalogkit::ModelTier tierFromText(const QString& text);

  const std::set<std::string>& activeVLMModelIDs() const { return activeVLMModelIDs_; }
  std::shared_ptr<const catalogkit::VideoProcessingPipeline> pipeline() const { return pipeline_; }
  const catalogkit::CatalogConfiguration& configuration() const { return configuration_; }
  // The control of the run most recently started, while someone holds it.
  void setActiveControl(const std::shared_ptr<catalogkit::ProcessingControl>& control) { activeControl_ = control; }

 private:
  void build(const catalogkit::CatalogConfiguration& configuration, std::shared_ptr<catalogkit::APIClient> client,
             std::shared_ptr<catalogkit::JobStatusProviding> provider);

  Environment environment_;
  std::shared_ptr<TaskQueue> queue_;
  catalogkit::CatalogConfiguration configuration_;
  std::shared_ptr<catalogkit::VideoProcessingPipeline> pipeline_;
  std::set<std::string> activeVLMModelIDs_;
  std::weak_ptr<catalogkit::ProcessingControl> activeControl_;
};

}  // namespace vantorel::app
