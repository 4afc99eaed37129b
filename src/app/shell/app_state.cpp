#include "app/shell/app_state.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/pipeline/catalog_database_url.h"
#include "app/proxy/load_proxy_clip_ids.h"
#include "app/shell/clip_frames.h"
#include "app/shell/qt_main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace {

template <typename T>
QVariant optionalValue(const std::optional<T>& value) {
  return value ? QVariant::fromValue(*value) : QVariant();
}

}  // namespace

AppState::AppState(QObject* parent) : AppState(Dependencies{}, parent) {}

AppState::AppState(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), frameStore_(std::make_shared<ClipFrameStore>()) {
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.now) deps_.now = [] { return QDateTime::currentDateTimeUtc(); };
  if (!deps_.loadProxyClipIDs) {
    deps_.loadProxyClipIDs = [] {
      return loadProxyClipIDs(catalogDatabaseURL());
    };
  }
  if (!deps_.fileExists) {
    deps_.fileExists = [](const catalogkit::VideoAsset& asset) { return asset.fileExists(); };
  }
  if (!deps_.loadFrames) deps_.loadFrames = loadClipFrames;
}

AppState::~AppState() = default;

std::shared_ptr<const ClipFrameStore> AppState::frameStore() const { return frameStore_; }

// --- Properties. Every setter notifies, also for an equal value.

void AppState::setCurrentView(ViewType view) {
  currentView_ = view;
  emit currentViewChanged();
}
QString AppState::currentViewRaw() const { return QString::fromUtf8(toRaw(currentView_)); }
void AppState::setCurrentViewRaw(const QString& raw) {
  if (auto view = viewTypeFromRaw(raw.toStdString())) setCurrentView(*view);
}

void AppState::setSettingsSection(SettingsSection section) {
  settingsSection_ = section;
  emit settingsSectionChanged();
}
QString AppState::settingsSectionRaw() const { return QString::fromUtf8(toRaw(settingsSection_)); }
void AppState::setSettingsSectionRaw(const QString& raw) {
  if (auto section = settingsSectionFromRaw(raw.toStdString())) setSettingsSection(*section);
}

void AppState::setShowSettingsSectionMenu(bool show) {
  showSettingsSectionMenu_ = show;
  emit showSettingsSectionMenuChanged();
}
void AppState::setIsScanning(bool scanning) {
  isScanning_ = scanning;
  emit isScanningChanged();
}
void AppState::setScanProgress(double progress) {
  scanProgress_ = progress;
  emit scanProgressChanged();
}
void AppState::setStageLabel(const QString& label) {
  stageLabel_ = label;
  emit stageLabelChanged();
}
void AppState::setProcessingStage(ProcessingStage stage) {
  processingStage_ = stage;
  emit processingStageChanged();
}
QString AppState::processingStageRaw() const { return QString::fromUtf8(toRaw(processingStage_)); }
void AppState::setScanStatus(const QString& status) {
  scanStatus_ = status;
  emit scanStatusChanged();
}
void AppState::setActiveChunks(std::int64_t active) {
  activeChunks_ = active;
  emit activeChunksChanged();
}
void AppState::setChunkLimit(std::int64_t limit) {
  chunkLimit_ = limit;
  emit chunkLimitChanged();
}
void AppState::setTokensPerSecond(std::optional<double> rate) {
  tokensPerSecond_ = rate;
  emit tokensPerSecondChanged();
}
QVariant AppState::tokensPerSecondValue() const { return optionalValue(tokensPerSecond_); }
void AppState::setAssets(std::vector<catalogkit::VideoAsset> assets) {
  assets_ = std::make_shared<const std::vector<catalogkit::VideoAsset>>(std::move(assets));
  emit assetsChanged();
}
void AppState::setProxyClipIDs(IdSet ids) {
  proxyClipIDs_ = std::move(ids);
  emit proxyClipIDsChanged();
}
void AppState::setClipFailures(ClipFailures failures) {
  clipFailures_ = std::move(failures);
  emit clipFailuresChanged();
}
void AppState::setLocalOriginalIDs(IdSet ids) {
  localOriginalIDs_ = std::move(ids);
  emit localOriginalIDsChanged();
}
void AppState::setSearchQuery(const QString& query) {
  searchQuery_ = query;
  emit searchQueryChanged();
}
void AppState::setRecentQueries(const QStringList& queries) {
  recentQueries_ = queries;
  emit recentQueriesChanged();
}
void AppState::setPerformanceLine(std::optional<QString> line) {
  performanceLine_ = std::move(line);
  emit performanceLineChanged();
}
QVariant AppState::performanceLineValue() const { return optionalValue(performanceLine_); }
void AppState::setErrorMessage(std::optional<QString> message) {
  errorMessage_ = std::move(message);
  emit errorMessageChanged();
}
QVariant AppState::errorMessageValue() const { return optionalValue(errorMessage_); }
void AppState::setWarningMessage(std::optional<QString> message) {
  warningMessage_ = std::move(message);
  emit warningMessageChanged();
}
QVariant AppState::warningMessageValue() const { return optionalValue(warningMessage_); }
void AppState::setTotalToScan(std::int64_t total) {
  totalToScan_ = total;
  emit totalToScanChanged();
}
void AppState::setCompletedCount(std::int64_t completed) {
  completedCount_ = completed;
  emit completedCountChanged();
}
void AppState::setCurrentProcessingFile(std::optional<QString> name) {
  // The previous clip's frames must not show under this clip's name: they go before it shows.
  if (name && !name->isEmpty() && framesClip_ && QFileInfo(*name).fileName() != *framesClip_)
    setCurrentClipImagesValue({});
  currentProcessingFile_ = std::move(name);
  emit currentProcessingFileChanged();
}
QVariant AppState::currentProcessingFileValue() const { return optionalValue(currentProcessingFile_); }
void AppState::setLastKnownProcessingFile(std::optional<QString> name) {
  lastKnownProcessingFile_ = std::move(name);
  emit lastKnownProcessingFileChanged();
}
QVariant AppState::lastKnownProcessingFileValue() const {
  return optionalValue(lastKnownProcessingFile_);
}
void AppState::setProcessingStatus(std::optional<QString> status) {
  processingStatus_ = std::move(status);
  emit processingStatusChanged();
}
QVariant AppState::processingStatusValue() const { return optionalValue(processingStatus_); }
void AppState::setPendingRecoveryCount(std::int64_t count) {
  pendingRecoveryCount_ = count;
  emit pendingRecoveryCountChanged();
}
void AppState::setFailedTasks(std::vector<catalogkit::FailedTask> tasks) {
  failedTasks_ = std::move(tasks);
  emit failedTasksChanged();
}
void AppState::setIsRecovering(bool recovering) {
  isRecovering_ = recovering;
  emit isRecoveringChanged();
}
void AppState::setProcessingStartedAt(std::optional<QDateTime> time) {
  processingStartedAt_ = std::move(time);
  emit processingStartedAtChanged();
}
QVariant AppState::processingStartedAtValue() const { return optionalValue(processingStartedAt_); }

void AppState::setCurrentClipImagesValue(QList<QImage> images) {
  const std::uint64_t generation = ++frameGeneration_;
  framesClip_.reset();
  currentClipImages_ = std::move(images);
  frameStore_->replace(generation, currentClipImages_);
  emit currentClipImagesChanged();
}
QStringList AppState::currentClipImageSources() const { return frameStore_->sources(); }

// --- Progress reports.

void AppState::beginRun(std::int64_t total) {
  setScanProgress(0);
  setScanStatus(QStringLiteral("Scanning..."));
  setTotalToScan(total);
  setCompletedCount(0);
  setCurrentProcessingFile(std::nullopt);
  setLastKnownProcessingFile(std::nullopt);
  setProcessingStatus(std::nullopt);
  setStageLabel(QStringLiteral("Preparing…"));
  setProcessingStage(processingStageFromStageLabel(stageLabel_.toStdString()));
  setWarningMessage(std::nullopt);
  setProcessingStartedAt(deps_.now());
  // Also supersedes frames of the previous run still being decoded.
  setCurrentClipImagesValue({});
}

void AppState::recordClipResult(std::int64_t completed, std::int64_t total, const QString& fileName,
                                bool succeeded) {
  setTotalToScan(std::max(totalToScan_, total));
  setCompletedCount(std::max(completedCount_, completed));
  if (!succeeded) setScanStatus(QStringLiteral("Failed ") + fileName);
  if (succeeded) emit clipStored();
}

void AppState::recordUnitsDone(std::int64_t completed, std::int64_t total) {
  setTotalToScan(std::max(totalToScan_, total));
  setCompletedCount(std::max(completedCount_, completed));
}

void AppState::updateChunkUsage(std::int64_t active, std::int64_t limit) {
  setActiveChunks(active);
  setChunkLimit(limit);
}

void AppState::updateTokensPerSecond(std::optional<double> rate) { setTokensPerSecond(rate); }

void AppState::updateStatus(const QString& text) {
  setScanStatus(text);
  const QString lower = text.toLower();
  if (lower.startsWith(QLatin1String("processed ")) || lower.startsWith(QLatin1String("failed ")) ||
      lower.startsWith(QLatin1String("completed"))) {
    setCurrentProcessingFile(std::nullopt);
    setProcessingStatus(std::nullopt);
    return;
  }
  static const QString kProcessing = QStringLiteral("Processing ");
  if (text.startsWith(kProcessing) && text.size() > kProcessing.size()) {
    setCurrentProcessingFile(text.mid(kProcessing.size()));
    setProcessingStatus(text);
    return;
  }
  if (!processingStatus_ && currentProcessingFile_ && !currentProcessingFile_->isEmpty()) {
    const QString line = kProcessing + *currentProcessingFile_;
    setProcessingStatus(line);
    setScanStatus(line);
  }
}

void AppState::setCurrentFile(const std::optional<QString>& name) {
  setCurrentProcessingFile(name);
  if (name && !name->isEmpty()) {
    setLastKnownProcessingFile(*name);
    const QString line = QStringLiteral("Processing ") + *name;
    setProcessingStatus(line);
    setScanStatus(line);
  } else {
    setProcessingStatus(std::nullopt);
    setScanStatus(QString());
  }
}

void AppState::reportStage(const QString& label, const std::optional<QString>& file, double percent) {
  // A percentage that is not a number counts as 100.
  const double fraction = std::isnan(percent) ? 1.0 : std::max(std::min(percent / 100.0, 1.0), 0.0);
  setScanProgress(fraction);
  setStageLabel(label);
  const ProcessingStage stage = processingStageFromStageLabel(label.toStdString());
  if (isModelStage(stage) && !isModelStage(processingStage_)) setProcessingStartedAt(deps_.now());
  setProcessingStage(stage);
  setCurrentFile(file);
}

void AppState::setCurrentClipImages(const std::vector<std::filesystem::path>& urls, std::optional<QString> clipFileName) {
  const std::uint64_t generation = ++frameGeneration_;
  framesClip_ = std::move(clipFileName);
  deps_.pool->submit([urls, load = deps_.loadFrames] { return load(urls); })
      .onReady(*deps_.mainExecutor, [self = QPointer<AppState>(this), generation](Future<QList<QImage>> done) {
        QList<QImage> frames = done.get();
        if (!self || generation != self->frameGeneration_) return;  // a newer set was asked for
        self->currentClipImages_ = std::move(frames);
        self->frameStore_->replace(generation, self->currentClipImages_);
        emit self->currentClipImagesChanged();
      });
}

// --- Refreshes.

void AppState::refreshCatalogClipIDs() {
  const std::uint64_t generation = ++proxyRefreshGeneration_;
  deps_.pool->submit([load = deps_.loadProxyClipIDs] { return load(); })
      .onReady(*deps_.mainExecutor, [self = QPointer<AppState>(this), generation](Future<IdSet> done) {
        IdSet ids = done.get();
        if (!self || generation != self->proxyRefreshGeneration_) return;
        self->setProxyClipIDs(std::move(ids));
      });
}

void AppState::refreshClipIDsForAssets(std::vector<catalogkit::VideoAsset> assets) {
  refreshClipIDsForAssets(std::make_shared<const std::vector<catalogkit::VideoAsset>>(std::move(assets)));
}

void AppState::refreshClipIDsForAssets(SharedAssets assets) {
  const std::uint64_t generation = ++localRefreshGeneration_;
  deps_.pool
      ->submit([assets = std::move(assets), exists = deps_.fileExists] {
        IdSet ids;
        for (const catalogkit::VideoAsset& asset : *assets) {
          if (exists(asset)) ids.insert(asset.id());
        }
        return ids;
      })
      .onReady(*deps_.mainExecutor, [self = QPointer<AppState>(this), generation](Future<IdSet> done) {
        IdSet ids = done.get();
        if (!self || generation != self->localRefreshGeneration_) return;
        self->setLocalOriginalIDs(std::move(ids));
      });
}

}  // namespace vantorel::app
