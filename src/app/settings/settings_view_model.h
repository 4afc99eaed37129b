#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/settings/creator_profile_model.h"
#include "app/settings/database_stats.h"
#include "app/settings/settings_binding.h"
#include "platform/concurrency/future.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
namespace catalogkit {
struct CatalogConfiguration;
}
}  // namespace vantorel

namespace vantorel::app {

class AppState;
class AuthManager;
class Updater;
class UserDefaults;

// The settings page's state: the user-default bindings most cards edit, the four flags of the
// database reset and the reset itself, the database statistics, the version line and the
// updater. The page (SettingsView.qml) shows the section that `AppState` selects. Lives on the
// main thread; the reset and the statistics do their file work on the worker pool.
class SettingsViewModel final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The main window makes the settings page's model.")

  Q_PROPERTY(QObject* authManager READ authManagerObject CONSTANT)
  Q_PROPERTY(QString databaseURL READ databaseURLText CONSTANT)
  Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
  Q_PROPERTY(bool isResetting READ isResetting NOTIFY resetStateChanged)
  Q_PROPERTY(bool showConfirmation READ showConfirmation WRITE setShowConfirmation NOTIFY resetStateChanged)
  Q_PROPERTY(bool resetComplete READ resetComplete NOTIFY resetStateChanged)
  Q_PROPERTY(QVariant resetError READ resetErrorValue NOTIFY resetStateChanged)
  Q_PROPERTY(qint64 statVideos READ statVideos NOTIFY statsChanged)
  Q_PROPERTY(qint64 statCategories READ statCategories NOTIFY statsChanged)
  Q_PROPERTY(QString statDatabaseSize READ statDatabaseSize NOTIFY statsChanged)
  Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
  Q_PROPERTY(bool hasUpdater READ hasUpdater CONSTANT)
  Q_PROPERTY(QObject* cloudSync READ cloudSync CONSTANT)
  // The creator profile the director reads, with the model's suggestions for it.
  Q_PROPERTY(vantorel::app::CreatorProfileModel* creatorProfile READ creatorProfile CONSTANT)

  Q_PROPERTY(vantorel::app::SettingsBinding* frameIntervalSeconds READ frameIntervalSeconds CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* exportCodec READ exportCodec CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* exportBitrateKbps READ exportBitrateKbps CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* exportResolution READ exportResolution CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* exportCustomMaxDimension READ exportCustomMaxDimension CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* exportIncludeAudio READ exportIncludeAudio CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* sceneExportFolderBookmark READ sceneExportFolderBookmark CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* excludedFolderNames READ excludedFolderNames CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* excludedFilePatterns READ excludedFilePatterns CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* minFileSizeMB READ minFileSizeMB CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* descriptionBackend READ descriptionBackend CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* embeddingBackend READ embeddingBackend CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* folderPlannerBackend READ folderPlannerBackend CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* searchBackend READ searchBackend CONSTANT)
  Q_PROPERTY(vantorel::app::SettingsBinding* embeddingMode READ embeddingMode CONSTANT)

 public:
  // The scan filters' shipped texts, also the keys' defaults.
  static constexpr const char* kDefaultFolderNames = "Proxy, Proxies, Cache, Backup, Archive";
  static constexpr const char* kDefaultFilePatterns = "_proxy, _lowres, _offline";
  static constexpr std::chrono::milliseconds kCompleteNoticeTime{3000};

  // What the main window hands the page.
  struct Actions {
    // The catalog reset: clears the window's clips and deletes the database with its side files
    // and previews; fails with a sentence for the user (a scan running is one).
    std::function<Future<void>()> onReset;
    // The pipeline's reconfiguration after a backend change; none: ignored.
    std::function<void(const catalogkit::CatalogConfiguration&)> onBackendChanged;
    // The catalog maintenance of the main window; the page holds them for the cards that use them.
    std::function<Future<void>()> onResetScenes;
    std::function<Future<void>()> onResetEmbeddings;
    std::function<Future<void>()> onResetAllDescriptions;
    std::function<Future<void>()> onRegenerateScenes;
    std::function<Future<std::int64_t>()> onPurgeUndescribed;
    std::function<Future<std::int64_t>()> onReprocessUndescribed;
  };

  // What the page reaches beyond itself; the defaults are the application's.
  struct Dependencies {
    UserDefaults* defaults = nullptr;      // default: UserDefaults::standard()
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    std::shared_ptr<Updater> updater;      // none on this platform
    // The signed-in user's id; default: the account manager's.
    std::function<std::optional<QString>()> userId;
    // Runs `action` on the main thread after `delay`, unless `context` is gone by then.
    // Default: a single-shot QTimer.
    std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> action)> after;
    std::optional<std::string> versionLine;  // default: this build's
    // The cloud sync section's card model (CloudSyncCardModel), owned by the caller; none: the
    // section shows no card.
    QObject* cloudSync = nullptr;
  };

  SettingsViewModel(AppState& state, AuthManager* authManager, std::filesystem::path databaseURL,
                    Actions actions, QObject* parent = nullptr);
  SettingsViewModel(AppState& state, AuthManager* authManager, std::filesystem::path databaseURL,
                    Actions actions, Dependencies dependencies, QObject* parent = nullptr);
  ~SettingsViewModel() override;

  QObject* authManagerObject() const;
  // The store the page's bindings and cards write.
  UserDefaults& defaults() const { return *deps_.defaults; }
  const std::filesystem::path& databaseURL() const { return databaseURL_; }
  QString databaseURLText() const { return QString::fromStdString(databaseURL_.string()); }
  // Follows AppState.isScanning as it changes.
  bool isBusy() const;

  bool isResetting() const { return isResetting_; }
  bool showConfirmation() const { return showConfirmation_; }
  void setShowConfirmation(bool show);
  bool resetComplete() const { return resetComplete_; }
  const std::optional<QString>& resetError() const { return resetError_; }

  const DatabaseStats& stats() const { return stats_; }
  qint64 statVideos() const { return stats_.videos; }
  qint64 statCategories() const { return stats_.categories; }
  QString statDatabaseSize() const { return QString::fromStdString(stats_.databaseSize); }
  // Counts the clips now and measures the catalog on the worker pool; the newest request's
  // size is the one shown.
  Q_INVOKABLE void refreshStats();

  QString versionLine() const { return QString::fromStdString(versionLine_); }
  bool hasUpdater() const { return updater_ != nullptr; }
  QObject* cloudSync() const { return deps_.cloudSync; }
  CreatorProfileModel* creatorProfile() const { return creatorProfile_; }
  Q_INVOKABLE bool canCheckForUpdates() const;
  Q_INVOKABLE void checkForUpdates();

  // The confirm handler of the database card: does nothing while a reset runs; otherwise clears
  // the last error, runs the main window's reset and, for a signed-in user, rewinds that
  // account's sync cursors, then shows the success notice for 3 s. The file work goes on when
  // the page is left meanwhile.
  Q_INVOKABLE void performReset();

  // Passes a configuration built by the search-mode card on to the main window.
  void backendChanged(const catalogkit::CatalogConfiguration& configuration);
  const Actions& actions() const { return actions_; }

  SettingsBinding* frameIntervalSeconds() const { return frameIntervalSeconds_; }
  SettingsBinding* exportCodec() const { return exportCodec_; }
  SettingsBinding* exportBitrateKbps() const { return exportBitrateKbps_; }
  SettingsBinding* exportResolution() const { return exportResolution_; }
  SettingsBinding* exportCustomMaxDimension() const { return exportCustomMaxDimension_; }
  SettingsBinding* exportIncludeAudio() const { return exportIncludeAudio_; }
  SettingsBinding* sceneExportFolderBookmark() const { return sceneExportFolderBookmark_; }
  SettingsBinding* excludedFolderNames() const { return excludedFolderNames_; }
  SettingsBinding* excludedFilePatterns() const { return excludedFilePatterns_; }
  SettingsBinding* minFileSizeMB() const { return minFileSizeMB_; }
  SettingsBinding* descriptionBackend() const { return descriptionBackend_; }
  SettingsBinding* embeddingBackend() const { return embeddingBackend_; }
  SettingsBinding* folderPlannerBackend() const { return folderPlannerBackend_; }
  SettingsBinding* searchBackend() const { return searchBackend_; }
  SettingsBinding* embeddingMode() const { return embeddingMode_; }

 signals:
  void isBusyChanged();
  void resetStateChanged();
  void statsChanged();

 private:
  QVariant resetErrorValue() const;
  SettingsBinding* bind(const char* key, SettingsBinding::ValueType type, QVariant defaultValue);
  void finishReset(std::optional<QString> error);

  AppState& state_;
  QPointer<AuthManager> authManager_;
  std::filesystem::path databaseURL_;
  Actions actions_;
  Dependencies deps_;
  std::shared_ptr<Updater> updater_;
  std::string versionLine_;
  CreatorProfileModel* creatorProfile_ = nullptr;  // a child

  bool isResetting_ = false;
  bool showConfirmation_ = false;
  bool resetComplete_ = false;
  std::optional<QString> resetError_;
  std::uint64_t resetGeneration_ = 0;  // the 3 s notice ends only the reset that showed it

  DatabaseStats stats_;
  std::uint64_t statsGeneration_ = 0;

  // The user-default bindings, children of the model, in the container's order.
  SettingsBinding* frameIntervalSeconds_ = nullptr;
  SettingsBinding* exportCodec_ = nullptr;
  SettingsBinding* exportBitrateKbps_ = nullptr;
  SettingsBinding* exportResolution_ = nullptr;
  SettingsBinding* exportCustomMaxDimension_ = nullptr;
  SettingsBinding* exportIncludeAudio_ = nullptr;
  SettingsBinding* sceneExportFolderBookmark_ = nullptr;
  SettingsBinding* excludedFolderNames_ = nullptr;
  SettingsBinding* excludedFilePatterns_ = nullptr;
  SettingsBinding* minFileSizeMB_ = nullptr;
  SettingsBinding* descriptionBackend_ = nullptr;
  SettingsBinding* embeddingBackend_ = nullptr;
  SettingsBinding* folderPlannerBackend_ = nullptr;
  SettingsBinding* searchBackend_ = nullptr;
  SettingsBinding* embeddingMode_ = nullptr;
};

}  // namespace vantorel::app
