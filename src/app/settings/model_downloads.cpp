/*
 * Runs one model download at a time on the worker pool and reports its progress and end through
 * the main executor. start() creates a Job that the worker and this object share; the worker posts
 * back to the main thread, where end() clears the state, emits finished() and runs the callbacks
 * that stop() queued. The job pointer doubles as the download's identity, so a late message from
 * an earlier job is recognised and dropped.
 */
#include "app/settings/model_downloads.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include <QPointer>

#include "app/shell/app_delegate.h"
#include "app/shell/app_paths.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/data/model_tier.h"
#include "catalogkit/models/model_hub.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

// Shared by pointer, so the mutex and condition variable outlive the ModelDownloads object while
// the worker is still signalling. The mutex guards `done`.
struct ModelDownloads::Job {
  QString tier;
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // the pool's work returned
};

ModelDownloads::Ports ModelDownloads::hubPorts(std::function<std::filesystem::path()> cacheRoot,
                                               std::function<std::string()> endpoint) {
  Ports ports;
  ports.isDownloaded = [cacheRoot](const std::string& modelID) {
    return catalogkit::ModelHub::isModelDownloadedIn(cacheRoot(), modelID);
  };
  ports.download = [cacheRoot, endpoint](const std::string& modelID, const std::function<void(double)>& progress,
                                         std::stop_token stop) {
    const catalogkit::HubClientDownloader client = catalogkit::ModelHub::makeHubClientFor(cacheRoot(), endpoint());
    (void)catalogkit::ModelHub::downloadWith(client, modelID, progress, std::move(stop));
  };
  return ports;
}

ModelDownloads& ModelDownloads::shared() {
  static ModelDownloads* downloads = [] {
    // Allocated and not deleted here, so the destructor's wait does not run at exit; the stop hook
    // ends a running download instead.
    auto* d = new ModelDownloads(hubPorts([] { return AppPaths::modelCacheFolder(); },
                                          [] { return catalogkit::ModelHub::endpoint(); }));
    if (AppDelegate* delegate = AppDelegate::shared()) {
      d->stopHook_ = delegate->addStopHook([d](std::function<void()> done) { d->stop(std::move(done)); });
    }
    return d;
  }();
  return *downloads;
}

ModelDownloads::ModelDownloads(Ports ports, QObject* parent) : QObject(parent), ports_(std::move(ports)) {
  if (!ports_.pool) ports_.pool = &WorkerPool::shared();
  if (!ports_.mainExecutor) ports_.mainExecutor = &QtMainExecutor::shared();
}

ModelDownloads::~ModelDownloads() {
  if (!job_) return;
  job_->stop.request_stop();
  std::unique_lock lock(job_->mutex);
  // Waits for the worker's flag, not for end(), which is posted to the main thread and could not
  // run while that thread blocks here.
  job_->ended.wait(lock, [this] { return job_->done; });
}

bool ModelDownloads::start(const QString& tier) {
  const auto parsed = catalogkit::modelTierFromRaw(tier.toStdString());
  if (running_ || !parsed) return false;
  auto job = std::make_shared<Job>();
  job->tier = tier;
  job_ = job;
  running_ = tier;

  const std::string modelID(catalogkit::modelIdentifier(*parsed));
  QPointer<ModelDownloads> self(this);
  MainExecutor* main = ports_.mainExecutor;
  auto download = ports_.download;
  // The worker uses captured copies and does not touch this object; `self` is tested only inside
  // the posted tasks, because a QPointer check is meaningful only on the object's own thread.
  ports_.pool->submit([job, modelID, download, main, self]() {
    QString error;
    try {
      download(
          modelID,
          [job, main, self](double fraction) {
            main->post([job, self, fraction] {
              if (self && self->job_ == job && self->running_) emit self->progressed(job->tier, fraction);
            });
          },
          job->stop.get_token());
    } catch (const CancellationError&) {
      error = QStringLiteral("The download was stopped.");
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
      if (error.isEmpty()) error = QStringLiteral("The download failed.");
    }
    {
      std::lock_guard lock(job->mutex);
      // Set under the lock, so the destructor cannot miss the wake-up between testing the flag and
      // going to sleep.
      job->done = true;
    }
    job->ended.notify_all();
    main->post([job, self, error] {
      if (self) self->end(job, error);
    });
  });
  return true;
}

void ModelDownloads::end(const std::shared_ptr<Job>& job, const QString& error) {
  if (job_ != job) return;
  // State is cleared before the signal, so a slot of finished() already sees no running tier and
  // may call start() again.
  job_.reset();
  running_.reset();
  emit finished(job->tier, error);
  // The list is emptied before the calls, so a callback that calls stop() does not alter the
  // vector being walked.
  for (auto& waiter : std::exchange(stopWaiters_, {})) waiter();
}

void ModelDownloads::stop(std::function<void()> done) {
  if (!job_) {
    if (done) done();
    return;
  }
  // The job stays current until end(), so start() keeps refusing meanwhile; repeated calls each
  // queue their callback.
  job_->stop.request_stop();
  if (done) stopWaiters_.push_back(std::move(done));
}

}  // namespace vantorel::app
