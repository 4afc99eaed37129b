#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "catalogkit/data/processing_task.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/data/video_filter_rules.h"
#include "catalogkit/pipeline/processing_control.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class AppState;
class PipelineService;
class UserDefaults;

// The scanner page's run, on the GUI thread: it keeps the chosen folder, opens the folder
// chooser, and runs a folder through discovery, the task queue's enqueue and a queue run with a
// fresh ProcessingControl, AppState receiving the reports. The hold-to-stop control pauses,
// resumes and stops the run through it. The page's face follows the run itself: the running
// face stays until the run has ended (a stop included), and the card's outcome line says how
// the run ended, never "complete" for a run that threw or was stopped.
class ScanController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString selectedFolder READ selectedFolder WRITE setSelectedFolder NOTIFY selectedFolderChanged)
  // Any object with open(prompt, message, startFolder) and the signals chosen(folders) and
  // cancelled(); the application's is the Qt Quick folder dialog.
  Q_PROPERTY(QObject* chooser READ chooser WRITE setChooser NOTIFY chooserChanged)
  Q_PROPERTY(bool isRunning READ isRunning NOTIFY runChanged)
  Q_PROPERTY(bool showsRun READ showsRun NOTIFY runChanged)
  Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY runChanged)
  Q_PROPERTY(bool isPaused READ isPaused NOTIFY runChanged)
  Q_PROPERTY(bool runCompleted READ runCompleted NOTIFY runChanged)
  Q_PROPERTY(QString outcomeMessage READ outcomeMessage NOTIFY outcomeChanged)
  Q_PROPERTY(bool outcomeIsFailure READ outcomeIsFailure NOTIFY outcomeChanged)
  // What the running face shows, from AppState.
  Q_PROPERTY(double progressPercent READ progressPercent NOTIFY progressChanged)
  Q_PROPERTY(QString currentFile READ currentFile NOTIFY progressChanged)
  Q_PROPERTY(int videosFound READ videosFound NOTIFY progressChanged)
  Q_PROPERTY(int analyzed READ analyzed NOTIFY progressChanged)
  Q_PROPERTY(QVariantList thumbnails READ thumbnails NOTIFY thumbnailsChanged)
  Q_PROPERTY(QVariant processingStartedAt READ processingStartedAt NOTIFY progressChanged)

 public:
  // How a run ended.
  enum class Outcome { none, completed, failed, cancelled };
  Q_ENUM(Outcome)

  struct Dependencies {
    AppState* state = nullptr;
    PipelineService* service = nullptr;
    std::filesystem::path catalog;                     // the catalog database file
    std::optional<std::filesystem::path> previewsRoot;  // default: "Previews" beside the catalog
    UserDefaults* defaults = nullptr;                  // default: UserDefaults::standard()
    MainExecutor* mainExecutor = nullptr;              // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;                        // default: WorkerPool::shared()
    // The clip list after a run; default: every live clip of the catalog, lightweight.
    std::function<std::vector<catalogkit::VideoAsset>()> readCatalog;
  };

  explicit ScanController(Dependencies dependencies, QObject* parent = nullptr);
  ~ScanController() override;

  QString selectedFolder() const { return selectedFolder_; }
  void setSelectedFolder(const QString& folder);
  QObject* chooser() const { return chooser_; }
  void setChooser(QObject* chooser);

  // A run exists (from Start Analysis until its end, a stop included).
  bool isRunning() const { return run_ != nullptr; }
  bool showsRun() const;
  bool controlsEnabled() const { return run_ && !run_->stopping; }
  bool isPaused() const { return isPaused_; }
  bool runCompleted() const { return outcome_ == Outcome::completed; }
  Outcome outcome() const { return outcome_; }
  QString outcomeMessage() const { return outcomeMessage_; }
  bool outcomeIsFailure() const { return outcome_ == Outcome::failed; }
  const std::shared_ptr<catalogkit::ProcessingControl>& control() const;

  double progressPercent() const;
  QString currentFile() const;
  int videosFound() const;
  int analyzed() const;
  QVariantList thumbnails() const;
  QVariant processingStartedAt() const;

  // The card's buttons.
  Q_INVOKABLE void browse();
  Q_INVOKABLE void startAnalysis();
  // The hold-to-stop control.
  Q_INVOKABLE void togglePause();
  Q_INVOKABLE void pauseProcessing();
  Q_INVOKABLE void resumeProcessing();
  Q_INVOKABLE void cancelProcessing();

  // The run options of a folder run (no previews prepared before the queue).
  catalogkit::VideoProcessingPipeline::Options runOptions(std::shared_ptr<catalogkit::ProcessingControl> control) const;
  catalogkit::VideoFilterRules filterRules() const;
  // "Found 12 clips", "Found 12 clips (3 excluded by filters)".
  static QString foundText(std::int64_t found, std::int64_t excluded);

 signals:
  void selectedFolderChanged();
  void chooserChanged();
  void runChanged();
  void outcomeChanged();
  void progressChanged();
  void thumbnailsChanged();
  // Every run's end, after its clean-up.
  void runEnded(vantorel::app::ScanController::Outcome outcome);

 private slots:
  void onChosen(const QVariant& folders);
  void onCancelled() {}

 private:
  struct Run {
    std::uint64_t id;
    std::shared_ptr<catalogkit::ProcessingControl> control;
    bool stopping = false;
  };

  bool isCurrent(std::uint64_t id) const { return run_ && run_->id == id; }
  void discovered(std::uint64_t id, catalogkit::VideoProcessingPipeline::Discovery discovery);
  void enqueued(std::uint64_t id);
  void succeeded(std::uint64_t id, const catalogkit::QueueResult& result);
  void failed(std::uint64_t id, std::exception_ptr error);
  void finish(std::uint64_t id, Outcome outcome, QString message);

  Dependencies deps_;
  QString selectedFolder_;
  QPointer<QObject> chooser_;
  std::unique_ptr<Run> run_;
  std::uint64_t nextRunId_ = 1;
  bool isPaused_ = false;
  Outcome outcome_ = Outcome::none;
  QString outcomeMessage_;
};

}  // namespace vantorel::app
