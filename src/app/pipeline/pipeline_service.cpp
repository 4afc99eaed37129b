/*
 * Builds the video processing pipeline from a configuration and runs it through a task queue. The
 * constructor fills the gaps in its environment with defaults and builds from the stored tiers;
 * configure builds again with a client and a job status provider. A run takes the pipeline held at
 * that moment, and its outcome returns through the environment's executor to a callback.
 * enqueueClips and the model unloading in shutdown go to the worker pool and report back on the
 * same executor. A run that succeeds, or a purge that removes something, is announced through
 * NotificationHub.
 */
#include "app/pipeline/pipeline_service.h"

#include <cmath>
#include <limits>

#include "app/pipeline/catalog_database_url.h"
#include "app/pipeline/ui_progress_proxy.h"
#include "app/shell/notification_hub.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_file_sync_manager.h"
#include "catalogkit/cloud/service_factory.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/data/video_scanner.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/metadata_extractor.h"
#include "catalogkit/models/mlx_lifecycle.h"
#include "catalogkit/pipeline/on_device_description_adapter.h"
#include "catalogkit/pipeline/processing_task_queue.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/log/logger.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using catalogkit::ModelTier;

namespace {

// Main-thread only, like the service.
QPointer<PipelineService>& currentService() {
  // QPointer clears itself when the service is destroyed, so current() then gives null and not a
  // dangling pointer.
  static QPointer<PipelineService> service;
  return service;
}

// Forwards the service's queue interface to a ProcessingTaskQueue; used when the environment
// brings no queue of its own.
class QueueOverProcessingTaskQueue final : public PipelineService::TaskQueue {
 public:
  Future<catalogkit::QueueResult> start(std::shared_ptr<const catalogkit::VideoProcessingPipeline> pipeline,
                                        fs::path catalog, catalogkit::VideoProcessingPipeline::Options options,
                                        std::weak_ptr<catalogkit::PipelineProgressReporting> observer) override {
    return queue_->start(std::move(pipeline), std::move(catalog), std::move(options), std::move(observer));
  }
  void enqueue(const std::vector<fs::path>& files, const fs::path& folder, const fs::path& catalog) override {
    queue_->enqueue(files, folder, catalog);
  }
  void cancel() override { queue_->cancel(); }
  Future<void> cancelAndWait() override { return queue_->cancelAndWait(); }

 private:
  std::shared_ptr<catalogkit::ProcessingTaskQueue> queue_ = catalogkit::ProcessingTaskQueue::create();
};

std::vector<std::string> commaSeparated(const QString& text) {
  std::vector<std::string> out;
  for (const QString& piece : text.split(',')) {
    // Pieces are trimmed and lowercased, and blank ones dropped: " Proxies, , RAW " gives
    // "proxies" and "raw".
    const QString name = piece.trimmed().toLower();
    if (!name.isEmpty()) out.push_back(name.toStdString());
  }
  return out;
}

}  // namespace

PipelineService::PipelineService(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  // Each empty slot gets its default before build() runs, because build() uses makeServices,
  // defaults and the executor without checking them.
  if (!environment_.queue) environment_.queue = std::make_shared<QueueOverProcessingTaskQueue>();
  if (!environment_.makeServices) {
    environment_.makeServices = [](const catalogkit::CatalogConfiguration& configuration,
                                   std::shared_ptr<catalogkit::APIClient> client,
                                   std::shared_ptr<catalogkit::JobStatusProviding> provider) {
      return catalogkit::ServiceFactory::makeServices(configuration, std::move(client), std::move(provider));
    };
  }
  if (!environment_.unloadAllModels) environment_.unloadAllModels = [] { catalogkit::MLXLifecycle::unloadAllModels(); };
  if (!environment_.defaults) environment_.defaults = &UserDefaults::standard();
  if (!environment_.executor) environment_.executor = &QtMainExecutor::shared();
  queue_ = environment_.queue;

  Logger::setMinimumLevel(Logger::Level::info);
  UserDefaults& defaults = *environment_.defaults;
  // The general tier is the fallback for the other two. With general "fast" and only the director
  // tier stored, as "quality", processing gets fast and the director quality.
  const QString general = defaults.stringValue("settings.model.tier", QStringLiteral("medium"));
  const QString processing = defaults.stringValue("settings.model.processingTier", general);
  const QString director = defaults.stringValue("settings.model.directorTier", general);
  const auto configuration =
      catalogkit::CatalogConfiguration::defaults().applyingModelTiers(tierFromText(processing), tierFromText(director));
  build(configuration, nullptr, nullptr);
  // Set last, once the pipeline exists; a service constructed later takes this one's place as
  // current.
  currentService() = this;
}

PipelineService::PipelineService(QObject* parent) : PipelineService(Environment(), parent) {}

PipelineService::~PipelineService() = default;

PipelineService* PipelineService::current() { return currentService().data(); }

// The match is exact and case-sensitive, so "Fast" or an empty text gives medium.
ModelTier PipelineService::tierFromText(const QString& text) {
  if (text == QLatin1String("fast")) return ModelTier::fast;
  if (text == QLatin1String("quality")) return ModelTier::quality;
  return ModelTier::medium;
}

// Assembles a whole new pipeline and replaces pipeline_ only at the end. A run already started was
// handed the earlier one, so a rebuild reaches later runs only.
void PipelineService::build(const catalogkit::CatalogConfiguration& configuration,
                            std::shared_ptr<catalogkit::APIClient> client,
                            std::shared_ptr<catalogkit::JobStatusProviding> provider) {
  configuration_ = configuration;
  activeVLMModelIDs_ = {configuration.vlm.modelIdentifier, configuration.folderPlanner.modelIdentifier};
  catalogkit::ServiceBundle services = environment_.makeServices(configuration, std::move(client), std::move(provider));
  auto logger = std::make_shared<Logger>();
  catalogkit::VideoProcessingPipeline::Services parts;
  // The cloud-drive container holds synced proxies and previews: never scanned as footage.
  parts.scanner = std::make_shared<catalogkit::VideoScanner>(
      catalogkit::VideoScanner::defaultSupportedExtensions(),
      catalogkit::VideoScanner::excludedRootsWith(MacFileSyncManager::containerRoot(*environment_.defaults)));
  parts.metadataExtractor = std::make_shared<catalogkit::MetadataExtractor>();
  // The pipeline finds its on-device describer (and through it the embedder) behind the adapter;
  // the factory hands the description service itself.
  if (auto local = std::dynamic_pointer_cast<catalogkit::MLXDescriptionService>(services.insightService)) {
    parts.insightService = std::make_shared<catalogkit::OnDeviceDescriptionAdapter>(std::move(local));
  } else {
    parts.insightService = services.insightService;
  }
  parts.embeddingService = services.embeddingService;
  parts.secondaryEmbeddingService = services.secondaryEmbeddingService;
  parts.folderPlanner = services.folderPlanner;
  parts.classifier = std::make_shared<catalogkit::VideoClassifier>();
  parts.frameSampler = std::make_shared<catalogkit::FrameSampler>(logger);
  parts.logger = logger;
  parts.mainExecutor = environment_.executor;
  auto pipeline = std::make_shared<catalogkit::VideoProcessingPipeline>(std::move(parts));
  // Handed over before pipeline_ is replaced, so no run started here gets a pipeline still waiting
  // for its job service.
  pipeline->setJobService(services.jobService);
  pipeline_ = std::move(pipeline);
}

void PipelineService::configure(const catalogkit::CatalogConfiguration& configuration,
                                std::shared_ptr<catalogkit::APIClient> client,
                                std::shared_ptr<const backend::RestClient> rest,
                                std::shared_ptr<backend::RealtimeChannels> realtime) {
  std::shared_ptr<catalogkit::JobStatusProviding> provider;
  // The provider needs both the REST client and the realtime channels; with either missing it
  // stays null, and the factory is given that null.
  if (rest && realtime) {
    provider = std::make_shared<RealtimeJobStatusProvider>(std::move(rest), std::move(realtime),
                                                           kJobStatusTimeoutSeconds, environment_.realtimeLog);
  }
  build(configuration, std::move(client), std::move(provider));
}

void PipelineService::runWithOptions(const fs::path& catalog, catalogkit::VideoProcessingPipeline::Options options,
                                     AppState* observer, RunDone done) {
  // The queue holds the proxy weakly: the completion keeps it for the run's length.
  std::shared_ptr<UIProgressProxy> proxy = observer ? std::make_shared<UIProgressProxy>(observer) : nullptr;
  // Must come before options is moved from on the next line. Only a weak reference is kept, so
  // shutdown() can cancel a run's control without prolonging its life.
  activeControl_ = options.control;
  auto run = queue_->start(pipeline_, catalog, std::move(options), proxy);
  // The completion runs on the executor. A non-empty done gets either a pointer to the result or
  // the exception, with null for the other. The result is local to the completion, so done must
  // copy what it wants to keep.
  std::move(run).onReady(*environment_.executor,
                         [proxy, done = std::move(done)](Future<catalogkit::QueueResult> finished) mutable {
                           catalogkit::QueueResult result;
                           try {
                             result = finished.get();
                           } catch (...) {
                             if (done) done(nullptr, std::current_exception());
                             return;
                           }
                           // Announced before done is called, and only when the run ended without
                           // an exception.
                           emit NotificationHub::shared().VantorelCatalogDidChange();
                           if (done) done(&result, nullptr);
                         });
}

void PipelineService::enqueueClips(const std::vector<fs::path>& files, const fs::path& folder,
                                   const fs::path& catalog, Done done) {
  // The queue pointer, the files and both paths are captured by copy, so the work depends neither
  // on this service nor on the caller's arguments staying alive.
  auto work =
      WorkerPool::shared().submit([queue = queue_, files, folder, catalog] { queue->enqueue(files, folder, catalog); });
  // done gets null on success, or else the exception that enqueue threw.
  std::move(work).onReady(*environment_.executor, [done = std::move(done)](Future<void> finished) {
    std::exception_ptr error;
    try {
      finished.get();
    } catch (...) {
      error = std::current_exception();
    }
    if (done) done(error);
  });
}

void PipelineService::cancelQueueRun() { queue_->cancel(); }

Future<void> PipelineService::cancelQueueRunAndWait() { return queue_->cancelAndWait(); }

void PipelineService::shutdown(std::function<void()> done) {
  // Cancel first, so that a run held at a pause wakes and can end.
  if (auto control = activeControl_.lock()) control->cancel();
  // Copied into locals so that the callbacks below don't capture this: they can still run after
  // the service is gone, but the executor has to outlive them.
  MainExecutor* executor = environment_.executor;
  auto unload = environment_.unloadAllModels;
  // The steps form a chain: the run ends, the models unload on a worker, then done is called on
  // the executor. Unloading waits for the run so that models aren't taken away while it may still
  // use them.
  std::move(queue_->cancelAndWait())
      .onReady(*executor, [executor, unload, done = std::move(done)](Future<void> ended) mutable {
        try {
          ended.get();
        } catch (...) {
          // The run's own outcome is not the shutdown's.
        }
        // Reached whether the run succeeded or threw, and sent to the pool so that unloading
        // doesn't hold up the executor's thread.
        auto unloaded = WorkerPool::shared().submit([unload] { unload(); });
        std::move(unloaded).onReady(*executor, [done = std::move(done)](Future<void> f) {
          // A failed unload is swallowed as well, so that done is still called and whoever waits
          // for the shutdown isn't left waiting.
          try {
            f.get();
          } catch (...) {
          }
          if (done) done();
        });
      });
}

// Works on the calling thread with a store that lives only for this call. When nothing was removed
// it returns 0 and sends no notification, which spares listeners a needless refresh.
std::int64_t PipelineService::openCatalogAndNotify(const fs::path& catalog) {
  catalogkit::CatalogStore store(catalog);
  const std::int64_t removed = store.purgeUndescribableAssets();
  if (removed > 0) emit NotificationHub::shared().VantorelCatalogDidChange();
  return removed;
}

fs::path PipelineService::catalogDatabaseURL() { return app::catalogDatabaseURL(); }

catalogkit::VideoFilterRules PipelineService::makeFilterRules(const QString& excludedFolderNames,
                                                              const QString& excludedFilePatterns,
                                                              double minFileSizeMB) {
  catalogkit::VideoFilterRules rules;
  for (auto& name : commaSeparated(excludedFolderNames)) rules.excludedFolderNames.insert(std::move(name));
  rules.excludedFilePatterns = commaSeparated(excludedFilePatterns);
  // NaN fails the comparison and gives 0; beyond the 64-bit range saturates.
  if (minFileSizeMB > 0) {
    // Counts 1024 * 1024 bytes to the megabyte and drops the fraction: 1.5 gives 1572864, and
    // 0.0001 gives 104.
    const double bytes = std::trunc(minFileSizeMB * 1024.0 * 1024.0);
    // The literal is 2^63, one more than the largest 64-bit signed value. Converting a double that
    // large is undefined in C++, so the comparison has to come before the cast.
    rules.minimumFileSizeBytes = bytes >= 9223372036854775808.0 ? std::numeric_limits<std::int64_t>::max()
                                                                 : static_cast<std::int64_t>(bytes);
  }
  return rules;
}

}  // namespace vantorel::app
