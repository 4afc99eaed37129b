#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/settings/settings_section.h"
#include "app/shell/main_window_records.h"
#include "catalogkit/data/processing_task.h"
#include "catalogkit/data/video_asset.h"
#include "platform/foundation/uuid.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class ClipFrameStore;

// The one observable state object of the main window. It lives on the GUI thread: it is made,
// changed, read and destroyed there. Every assignment to a property notifies, also when the new
// value equals the old one. The processing pipeline reports into it through UIProgressProxy.
//
// Work that would hold the GUI thread (opening the catalog, testing files, decoding frames) runs
// on the worker pool and is applied back on the GUI thread; of overlapping requests of one kind,
// the newest request's answer is the one that stays.
class AppState final : public QObject {
  Q_OBJECT

  // Raw texts of ViewType, SettingsSection and ProcessingStage; a text that names no case is
  // ignored. Optional values read as null in QML when absent.
  Q_PROPERTY(QString currentView READ currentViewRaw WRITE setCurrentViewRaw NOTIFY currentViewChanged)
  Q_PROPERTY(QString settingsSection READ settingsSectionRaw WRITE setSettingsSectionRaw NOTIFY settingsSectionChanged)
  Q_PROPERTY(bool showSettingsSectionMenu READ showSettingsSectionMenu WRITE setShowSettingsSectionMenu NOTIFY showSettingsSectionMenuChanged)
  Q_PROPERTY(bool isScanning READ isScanning WRITE setIsScanning NOTIFY isScanningChanged)
  Q_PROPERTY(double scanProgress READ scanProgress WRITE setScanProgress NOTIFY scanProgressChanged)
  Q_PROPERTY(QString stageLabel READ stageLabel WRITE setStageLabel NOTIFY stageLabelChanged)
  Q_PROPERTY(QString processingStage READ processingStageRaw NOTIFY processingStageChanged)
  Q_PROPERTY(QString scanStatus READ scanStatus WRITE setScanStatus NOTIFY scanStatusChanged)
  Q_PROPERTY(qint64 activeChunks READ activeChunks NOTIFY activeChunksChanged)
  Q_PROPERTY(qint64 chunkLimit READ chunkLimit NOTIFY chunkLimitChanged)
  Q_PROPERTY(QVariant tokensPerSecond READ tokensPerSecondValue NOTIFY tokensPerSecondChanged)
  Q_PROPERTY(int assetCount READ assetCount NOTIFY assetsChanged)
  Q_PROPERTY(int proxyClipCount READ proxyClipCount NOTIFY proxyClipIDsChanged)
  Q_PROPERTY(int localOriginalCount READ localOriginalCount NOTIFY localOriginalIDsChanged)
  Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
  Q_PROPERTY(QStringList recentQueries READ recentQueries WRITE setRecentQueries NOTIFY recentQueriesChanged)
  Q_PROPERTY(QVariant performanceLine READ performanceLineValue NOTIFY performanceLineChanged)
  Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY errorMessageChanged)
  Q_PROPERTY(QVariant warningMessage READ warningMessageValue NOTIFY warningMessageChanged)
  Q_PROPERTY(qint64 totalToScan READ totalToScan NOTIFY totalToScanChanged)
  Q_PROPERTY(qint64 completedCount READ completedCount NOTIFY completedCountChanged)
  Q_PROPERTY(QVariant currentProcessingFile READ currentProcessingFileValue NOTIFY currentProcessingFileChanged)
  Q_PROPERTY(QVariant lastKnownProcessingFile READ lastKnownProcessingFileValue NOTIFY lastKnownProcessingFileChanged)
  Q_PROPERTY(QVariant processingStatus READ processingStatusValue NOTIFY processingStatusChanged)
  Q_PROPERTY(qint64 pendingRecoveryCount READ pendingRecoveryCount WRITE setPendingRecoveryCount NOTIFY pendingRecoveryCountChanged)
  Q_PROPERTY(int failedTaskCount READ failedTaskCount NOTIFY failedTasksChanged)
  Q_PROPERTY(bool isRecovering READ isRecovering WRITE setIsRecovering NOTIFY isRecoveringChanged)
  Q_PROPERTY(QVariant processingStartedAt READ processingStartedAtValue NOTIFY processingStartedAtChanged)
  // The frames as image sources of the "clipframes" image provider.
  Q_PROPERTY(QStringList currentClipImages READ currentClipImageSources NOTIFY currentClipImagesChanged)

 public:
  using IdSet = std::set<Uuid>;

  // What the state reaches beyond itself; the defaults are the application's.
  struct Dependencies {
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    std::function<QDateTime()> now;        // default: the system clock
    // The proxy-id read; default: loadProxyClipIDs of the catalog database.
    std::function<IdSet()> loadProxyClipIDs;
    // The existence test of a clip's file; default: VideoAsset::fileExists.
    std::function<bool(const catalogkit::VideoAsset&)> fileExists;
    // The frame decode; default: loadClipFrames.
    std::function<QList<QImage>(const std::vector<std::filesystem::path>&)> loadFrames;
  };

  explicit AppState(QObject* parent = nullptr);
  explicit AppState(Dependencies dependencies, QObject* parent = nullptr);
  ~AppState() override;

  // The frames, for the image provider.
  std::shared_ptr<const ClipFrameStore> frameStore() const;

  // --- The published properties, in declaration order.
  ViewType currentView() const { return currentView_; }
  void setCurrentView(ViewType view);
  SettingsSection settingsSection() const { return settingsSection_; }
  void setSettingsSection(SettingsSection section);
  bool showSettingsSectionMenu() const { return showSettingsSectionMenu_; }
  void setShowSettingsSectionMenu(bool show);
  bool isScanning() const { return isScanning_; }
  void setIsScanning(bool scanning);
  double scanProgress() const { return scanProgress_; }
  void setScanProgress(double progress);
  QString stageLabel() const { return stageLabel_; }
  void setStageLabel(const QString& label);
  ProcessingStage processingStage() const { return processingStage_; }
  void setProcessingStage(ProcessingStage stage);
  QString scanStatus() const { return scanStatus_; }
  void setScanStatus(const QString& status);
  std::int64_t activeChunks() const { return activeChunks_; }
  void setActiveChunks(std::int64_t active);
  std::int64_t chunkLimit() const { return chunkLimit_; }
  void setChunkLimit(std::int64_t limit);
  std::optional<double> tokensPerSecond() const { return tokensPerSecond_; }
  void setTokensPerSecond(std::optional<double> rate);
  using SharedAssets = std::shared_ptr<const std::vector<catalogkit::VideoAsset>>;
  const std::vector<catalogkit::VideoAsset>& assets() const { return *assets_; }
  // The same list, held: work off the GUI thread reads it without a copy. Never null.
  SharedAssets sharedAssets() const { return assets_; }
  void setAssets(std::vector<catalogkit::VideoAsset> assets);
  const IdSet& proxyClipIDs() const { return proxyClipIDs_; }
  void setProxyClipIDs(IdSet ids);
  const IdSet& localOriginalIDs() const { return localOriginalIDs_; }
  void setLocalOriginalIDs(IdSet ids);
  // Clips whose description failed, with the reason; such a clip is in `assets` but not indexed.
  using ClipFailures = std::map<Uuid, QString>;
  const ClipFailures& clipFailures() const { return clipFailures_; }
  void setClipFailures(ClipFailures failures);
  QString searchQuery() const { return searchQuery_; }
  void setSearchQuery(const QString& query);
  QStringList recentQueries() const { return recentQueries_; }
  void setRecentQueries(const QStringList& queries);
  const std::optional<QString>& performanceLine() const { return performanceLine_; }
  void setPerformanceLine(std::optional<QString> line);
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  void setErrorMessage(std::optional<QString> message);
  const std::optional<QString>& warningMessage() const { return warningMessage_; }
  void setWarningMessage(std::optional<QString> message);
  std::int64_t totalToScan() const { return totalToScan_; }
  void setTotalToScan(std::int64_t total);
  std::int64_t completedCount() const { return completedCount_; }
  void setCompletedCount(std::int64_t completed);
  const std::optional<QString>& currentProcessingFile() const { return currentProcessingFile_; }
  void setCurrentProcessingFile(std::optional<QString> name);
  const std::optional<QString>& lastKnownProcessingFile() const { return lastKnownProcessingFile_; }
  void setLastKnownProcessingFile(std::optional<QString> name);
  const std::optional<QString>& processingStatus() const { return processingStatus_; }
  void setProcessingStatus(std::optional<QString> status);
  std::int64_t pendingRecoveryCount() const { return pendingRecoveryCount_; }
  void setPendingRecoveryCount(std::int64_t count);
  const std::vector<catalogkit::FailedTask>& failedTasks() const { return failedTasks_; }
  void setFailedTasks(std::vector<catalogkit::FailedTask> tasks);
  bool isRecovering() const { return isRecovering_; }
  void setIsRecovering(bool recovering);
  const std::optional<QDateTime>& processingStartedAt() const { return processingStartedAt_; }
  void setProcessingStartedAt(std::optional<QDateTime> time);
  const QList<QImage>& currentClipImages() const { return currentClipImages_; }
  // Replaces the frames at once (and supersedes a decode still running).
  void setCurrentClipImagesValue(QList<QImage> images);

  // --- The progress reports of a processing run.
  void beginRun(std::int64_t total);
  // A succeeded clip is stored in the catalog by then: clipStored says so.
  void recordClipResult(std::int64_t completed, std::int64_t total, const QString& fileName,
                        bool succeeded);
  // Work done inside the clips under way, in the same units as recordClipResult.
  void recordUnitsDone(std::int64_t completed, std::int64_t total);
  void updateChunkUsage(std::int64_t active, std::int64_t limit);
  void updateTokensPerSecond(std::optional<double> rate);
  void updateStatus(const QString& text);
  void setCurrentFile(const std::optional<QString>& name);
  void reportStage(const QString& label, const std::optional<QString>& file, double percent);
  // Decodes the frames on the worker pool; the newest call's frames are the ones shown. Frames
  // of a named clip (its file name) go as soon as another clip becomes the current file.
  void setCurrentClipImages(const std::vector<std::filesystem::path>& urls,
                            std::optional<QString> clipFileName = std::nullopt);

  // --- Refreshes of the id sets, run on the worker pool; the newest request's answer stays.
  Q_INVOKABLE void refreshCatalogClipIDs();
  void refreshClipIDsForAssets(std::vector<catalogkit::VideoAsset> assets);
  void refreshClipIDsForAssets(SharedAssets assets);

 signals:
  void currentViewChanged();
  void settingsSectionChanged();
  void showSettingsSectionMenuChanged();
  void isScanningChanged();
  void scanProgressChanged();
  void stageLabelChanged();
  void processingStageChanged();
  void scanStatusChanged();
  void activeChunksChanged();
  void chunkLimitChanged();
  void tokensPerSecondChanged();
  void assetsChanged();
  void proxyClipIDsChanged();
  void localOriginalIDsChanged();
  void searchQueryChanged();
  void recentQueriesChanged();
  void performanceLineChanged();
  void errorMessageChanged();
  void warningMessageChanged();
  void totalToScanChanged();
  void completedCountChanged();
  void currentProcessingFileChanged();
  void lastKnownProcessingFileChanged();
  void processingStatusChanged();
  void pendingRecoveryCountChanged();
  void failedTasksChanged();
  void clipFailuresChanged();
  void isRecoveringChanged();
  void processingStartedAtChanged();
  void currentClipImagesChanged();
  void clipStored();

 private:
  QString currentViewRaw() const;
  void setCurrentViewRaw(const QString& raw);
  QString settingsSectionRaw() const;
  void setSettingsSectionRaw(const QString& raw);
  QString processingStageRaw() const;
  QVariant tokensPerSecondValue() const;
  int assetCount() const { return static_cast<int>(assets_->size()); }
  int proxyClipCount() const { return static_cast<int>(proxyClipIDs_.size()); }
  int localOriginalCount() const { return static_cast<int>(localOriginalIDs_.size()); }
  QVariant performanceLineValue() const;
  QVariant errorMessageValue() const;
  QVariant warningMessageValue() const;
  QVariant currentProcessingFileValue() const;
  QVariant lastKnownProcessingFileValue() const;
  QVariant processingStatusValue() const;
  int failedTaskCount() const { return static_cast<int>(failedTasks_.size()); }
  QVariant processingStartedAtValue() const;
  QStringList currentClipImageSources() const;

  Dependencies deps_;
  std::shared_ptr<ClipFrameStore> frameStore_;
  // Each request of a kind takes the next number; an answer is applied only while its number is
  // still the newest of its kind.
  std::uint64_t proxyRefreshGeneration_ = 0;
  std::uint64_t localRefreshGeneration_ = 0;
  std::uint64_t frameGeneration_ = 0;
  // The file name of the clip the newest frames show; none when their caller did not say.
  std::optional<QString> framesClip_;

  ViewType currentView_ = ViewType::scanner;
  SettingsSection settingsSection_ = SettingsSection::account;
  bool showSettingsSectionMenu_ = false;
  bool isScanning_ = false;
  double scanProgress_ = 0;
  QString stageLabel_;
  ProcessingStage processingStage_ = ProcessingStage::idle;
  QString scanStatus_ = QStringLiteral("Idle");
  std::int64_t activeChunks_ = 0;
  std::int64_t chunkLimit_ = 0;
  std::optional<double> tokensPerSecond_;
  SharedAssets assets_ = std::make_shared<const std::vector<catalogkit::VideoAsset>>();
  IdSet proxyClipIDs_;
  IdSet localOriginalIDs_;
  QString searchQuery_;
  QStringList recentQueries_;  // only what this user searched
  std::optional<QString> performanceLine_;
  std::optional<QString> errorMessage_;
  std::optional<QString> warningMessage_;
  std::int64_t totalToScan_ = 0;
  std::int64_t completedCount_ = 0;
  std::optional<QString> currentProcessingFile_;
  std::optional<QString> lastKnownProcessingFile_;
  std::optional<QString> processingStatus_;
  std::int64_t pendingRecoveryCount_ = 0;
  std::vector<catalogkit::FailedTask> failedTasks_;
  ClipFailures clipFailures_;
  bool isRecovering_ = false;
  std::optional<QDateTime> processingStartedAt_;
  QList<QImage> currentClipImages_;
};

}  // namespace vantorel::app
