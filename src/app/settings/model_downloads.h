#pragma once

// The on-device models' presence in the model cache and their download from the model hub, one
// at a time. A download outlives the settings card that started it; quitting stops it, and its
// partial files stay for the next start, which resumes them. Lives on the GUI thread; the hub
// work runs on the worker pool and its progress and end come back on the GUI thread.

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class ModelDownloads final : public QObject {
  Q_OBJECT

 public:
  struct Ports {
    // Whether the cache holds the model complete; may run on any thread, never throws.
    std::function<bool(const std::string& modelID)> isDownloaded;
    // Downloads the model, reporting the completed fraction from any thread; throws the hub's
    // error, or CancellationError once `stop` is requested.
    std::function<void(const std::string& modelID, const std::function<void(double)>& progress, std::stop_token stop)>
        download;
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
  };

  // The real hub client over the cache folder and the hub endpoint, both read at each use.
  static Ports hubPorts(std::function<std::filesystem::path()> cacheRoot, std::function<std::string()> endpoint);

  // The application's: the model cache of AppPaths and the hub endpoint setting; joins the quit
  // path's stop hooks when an application delegate exists.
  static ModelDownloads& shared();

  explicit ModelDownloads(Ports ports, QObject* parent = nullptr);
  // Stops a running download and waits for its end.
  ~ModelDownloads() override;

  const Ports& ports() const { return ports_; }

  // The tier ("fast", "medium", "quality") being downloaded, or none.
  const std::optional<QString>& runningTier() const { return running_; }
  // Starts the download of the tier's model; false (and nothing starts) while one runs or for a
  // text that names no tier.
  bool start(const QString& tier);
  // Stops the running download; `done` runs on the GUI thread once it ended (at once when none).
  void stop(std::function<void()> done);

 signals:
  // From the GUI thread, only for the running download: progress that arrives after its end is
  // dropped.
  void progressed(const QString& tier, double fraction);
  // The end: an empty error on success, else the failure's description.
  void finished(const QString& tier, const QString& error);

 private:
  struct Job;
  void end(const std::shared_ptr<Job>& job, const QString& error);

  Ports ports_;
  std::optional<QString> running_;
  std::shared_ptr<Job> job_;
  std::vector<std::function<void()>> stopWaiters_;
  int stopHook_ = 0;
};

}  // namespace vantorel::app
