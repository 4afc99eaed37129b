#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/mainwindow/catalog_lifecycle.h"
#include "app/detail/video_preview_model.h"
#include "app/library/library_catalog_reader.h"
#include "app/mainwindow/main_window_ports.h"
#include "app/mainwindow/main_window_runs.h"
#include "app/settings/model_choice.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/process_activity.h"
#include "app/shell/main_window_records.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/data/video_asset.h"
#include "platform/foundation/uuid.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
namespace agent {
class InferenceEngine;
}
namespace catalogkit {
class HybridSearchService;
class ProcessingControl;
}
}  // namespace vantorel

namespace vantorel::app {

class AppState;
class AuthManager;
class DirectorEngine;
class DirectorPageModel;
class DirectorViewModel;
class CatalogMaintenance;
class CollectionsService;
class LibraryGridModel;
class LibraryPage;
class LibraryViewModel;
class DetailOverlayHost;
class LibraryPageState;
class MacCatalogSyncCoordinator;
class PipelineService;
class SceneExportService;
class UIProgressProxy;
class SettingsViewModel;
class UserDefaults;
struct FolderNode;

// The main window's state: the injected objects, the two services, the user's settings (each
// read from the user defaults when used, so a value written elsewhere is seen at once), the view
// state, the objects the window owns for its life and the handlers of window and state changes.
// Made once by the application and kept while the window exists; the views (ContentView.qml)
// see it as the context object "mainWindow", so reloading them re-creates none of it. GUI thread
// only.
class ContentView final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString databaseURL READ databaseURLText CONSTANT)
  Q_PROPERTY(QString previewsRoot READ previewsRootText CONSTANT)
  Q_PROPERTY(QObject* library READ libraryObject CONSTANT)
  Q_PROPERTY(QObject* settings READ settingsObject CONSTANT)
  Q_PROPERTY(QObject* proxyAccess READ proxyAccessObject CONSTANT)

  Q_PROPERTY(QString descriptionBackend READ descriptionBackend WRITE setDescriptionBackend NOTIFY settingsChanged)
  Q_PROPERTY(QString embeddingBackend READ embeddingBackend WRITE setEmbeddingBackend NOTIFY settingsChanged)
  Q_PROPERTY(QString folderPlannerBackend READ folderPlannerBackend WRITE setFolderPlannerBackend NOTIFY settingsChanged)
  Q_PROPERTY(QString searchBackend READ searchBackend WRITE setSearchBackend NOTIFY settingsChanged)
  Q_PROPERTY(QString embeddingMode READ embeddingMode WRITE setEmbeddingMode NOTIFY settingsChanged)
  Q_PROPERTY(QString processingTier READ processingTier WRITE setProcessingTier NOTIFY settingsChanged)
  Q_PROPERTY(QString directorTier READ directorTier WRITE setDirectorTier NOTIFY settingsChanged)
  Q_PROPERTY(bool tierMigrated READ tierMigrated WRITE setTierMigrated NOTIFY settingsChanged)
  Q_PROPERTY(double frameIntervalSeconds READ frameIntervalSeconds WRITE setFrameIntervalSeconds NOTIFY settingsChanged)
  Q_PROPERTY(QString excludedFolderNames READ excludedFolderNames WRITE setExcludedFolderNames NOTIFY settingsChanged)
  Q_PROPERTY(QString excludedFilePatterns READ excludedFilePatterns WRITE setExcludedFilePatterns NOTIFY settingsChanged)
  Q_PROPERTY(double minFileSizeMB READ minFileSizeMB WRITE setMinFileSizeMB NOTIFY settingsChanged)
  Q_PROPERTY(QString exportCodec READ exportCodec WRITE setExportCodec NOTIFY settingsChanged)
  Q_PROPERTY(double exportBitrateKbps READ exportBitrateKbps WRITE setExportBitrateKbps NOTIFY settingsChanged)
  Q_PROPERTY(QString exportResolution READ exportResolution WRITE setExportResolution NOTIFY settingsChanged)
  Q_PROPERTY(double exportCustomMaxDimension READ exportCustomMaxDimension WRITE setExportCustomMaxDimension NOTIFY settingsChanged)
  Q_PROPERTY(bool exportIncludeAudio READ exportIncludeAudio WRITE setExportIncludeAudio NOTIFY settingsChanged)

  Q_PROPERTY(bool hasPrewarmedSearchModels READ hasPrewarmedSearchModels NOTIFY viewStateChanged)
  Q_PROPERTY(bool isLiveResizing READ isLiveResizing NOTIFY viewStateChanged)
  Q_PROPERTY(double titlebarHeight READ titlebarHeight NOTIFY viewStateChanged)
  Q_PROPERTY(double windowHeight READ windowHeight NOTIFY viewStateChanged)
  Q_PROPERTY(int pageSize READ pageSize NOTIFY viewStateChanged)
  Q_PROPERTY(QString selectedAsset READ selectedAssetText NOTIFY viewStateChanged)
  Q_PROPERTY(QVariant shareSheetPayload READ shareSheetPayloadValue NOTIFY shareSheetPayloadChanged)
  // The share sheet's state (a ShareToCollectionSheet) while a payload is shown; null otherwise.
  Q_PROPERTY(QObject* shareSheet READ shareSheet NOTIFY shareSheetPayloadChanged)

  Q_PROPERTY(int fullyProcessedCount READ fullyProcessedCount NOTIFY fullyProcessedCountChanged)
  Q_PROPERTY(bool canShareFolders READ canShareFolders NOTIFY sharingChanged)
  Q_PROPERTY(QStringList sharedFolderIDs READ sharedFolderIDs NOTIFY sharingChanged)
  Q_PROPERTY(bool wholeLibraryShared READ wholeLibraryShared NOTIFY sharingChanged)

  // The library page's header, toolbar, grid actions and paging (a LibraryPageState).
  Q_PROPERTY(QObject* libraryState READ libraryStateObject CONSTANT)
  // The clip detail overlay's host (a DetailOverlayHost): its pane is shown while a clip is open.
  Q_PROPERTY(QObject* detailHost READ detailHostObject CONSTANT)

  Q_PROPERTY(bool showHistory READ showHistory NOTIFY savedChatsChanged)
  Q_PROPERTY(QVariantList historyPageConversations READ historyPageConversationsValue NOTIFY savedChatsChanged)
  Q_PROPERTY(int historyPage READ historyPage NOTIFY savedChatsChanged)
  Q_PROPERTY(int historyPageCount READ historyPageCount NOTIFY savedChatsChanged)
  // The conversation in the chat, by its id's text; empty for none.
  Q_PROPERTY(QString currentConversationId READ currentConversationIdText NOTIFY savedChatsChanged)
  // The director page (content_view_director.cpp).
  Q_PROPERTY(QObject* director READ directorObject CONSTANT)
  Q_PROPERTY(QObject* directorPage READ directorPageObject CONSTANT)
  // The director's engine choice (a DirectorEngine): the page header's pill shows and sets it.
  Q_PROPERTY(QObject* directorEngine READ directorEngineObject CONSTANT)

  // The scanner page: its idle column, the progress view's arguments and the run controls.
  Q_PROPERTY(QString selectedFolderPath READ selectedFolderPath WRITE setSelectedFolderPathText NOTIFY scannerChanged)
  Q_PROPERTY(QObject* folderChooser READ folderChooser WRITE setFolderChooser NOTIFY scannerChanged)
  Q_PROPERTY(bool showsScanningView READ showsScanningView NOTIFY scannerChanged)
  Q_PROPERTY(QString scanPhase READ scanPhaseText NOTIFY scannerChanged)
  Q_PROPERTY(double scanProgressPercent READ scanProgressPercent NOTIFY scannerChanged)
  Q_PROPERTY(int videosFound READ videosFoundCount NOTIFY scannerChanged)
  Q_PROPERTY(int analyzedCount READ analyzedCount NOTIFY scannerChanged)
  Q_PROPERTY(int categoryCount READ categoryCount NOTIFY scannerChanged)
  Q_PROPERTY(QString scanningFile READ scanningFile NOTIFY scannerChanged)
  Q_PROPERTY(QVariantList scanThumbnails READ scanThumbnails NOTIFY scannerChanged)
  Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY scannerChanged)
  Q_PROPERTY(bool paused READ isPaused NOTIFY scannerChanged)
  Q_PROPERTY(QString currentModelChoice READ currentModelChoiceText NOTIFY settingsChanged)
  Q_PROPERTY(bool showsCloudNote READ showsCloudNote NOTIFY settingsChanged)
  Q_PROPERTY(bool showsIncompleteBanner READ showsIncompleteBanner NOTIFY scannerChanged)
  Q_PROPERTY(QString incompleteBannerText READ incompleteBannerText NOTIFY scannerChanged)
  Q_PROPERTY(QString idleStatus READ idleStatus NOTIFY scannerChanged)

 public:
  static constexpr int kInitialPageSize = 28;
  static constexpr int kConversationsPerPage = 6;
  // A resize with no other one for this long counts as the end of a live resize.
  static constexpr std::chrono::milliseconds kLiveResizeSettle{200};
  // After a change of the screens, the page size stays frozen this long.
  static constexpr std::chrono::milliseconds kScreenChangeFreeze{600};

  struct ShareSheetPayload {
    Uuid id;  // new for every payload
    std::vector<catalogkit::VideoAsset> assets;
    std::optional<std::pair<std::string, std::string>> presetFolder;  // (id, title)
  };

  enum class ResetError { busy };
  static constexpr const char* kResetBusyMessage =
      "Please wait for the current scan to finish before resetting the database.";

  // What the window is built with. The state, the account and the pipeline service must be given.
  struct Environment {
    AppState* state = nullptr;
    MainWindowAccount* account = nullptr;
    PipelineService* service = nullptr;
    std::shared_ptr<catalogkit::HybridSearchService> searchService;
    bool hasPrewarmedSearchModels = true;
    AuthManager* authManager = nullptr;  // the settings page's account card; none: no sign-in there
    MainWindowProxy* proxy = nullptr;    // none: no access banner, no proxy pass
    SavedChats* savedChats = nullptr;    // none: no saved-chat column, no history to load
    UserDefaults* defaults = nullptr;    // default: UserDefaults::standard()
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    std::filesystem::path databaseURL;   // default: the catalog's place in the user's library
    // Builds the sharing over the window's own collections service; none: no sharing.
    std::function<std::unique_ptr<MainWindowSharing>(CollectionsService&)> makeSharing;
    // The "shared" page's state (a SharedWithMeView), new for every visit; none: the page shows
    // its signed-out state.
    std::function<std::unique_ptr<QObject>()> makeSharedPage;
    // The share sheet's state (a ShareToCollectionSheet) for a payload, loading for the signed-in
    // account; none: a payload is kept but no sheet is shown.
    std::function<std::unique_ptr<QObject>(const ShareSheetPayload&)> makeShareSheet;
    // The count of fully processed clips, run on the worker pool; default: the catalog's.
    std::function<std::int64_t(const std::filesystem::path& database)> countFullyProcessed;
    // Runs `action` on the GUI thread after `delay` unless this object is gone; default: a timer.
    std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> action)> after;
    // The processing work of the runs; default: over `service`, `searchService` and the shared
    // model loader.
    std::shared_ptr<MainWindowRuns> runs;
    ProcessActivity* activity = nullptr;  // default: ProcessActivity::shared()
    // Whether access to a folder can be had; default: startAccessingSourceFolder.
    std::function<bool(const std::filesystem::path& folder)> startAccessing;
    // The crash-reporting client once started; none (or an empty answer): nothing is reported.
    std::function<std::shared_ptr<CrashReporting>()> crashReporter;
    // Builds the settings page's cloud sync card, a child of `parent`; none: no card.
    std::function<QObject*(QObject* parent)> makeCloudSync;
    // The application's holders of catalog connections beyond the window's own (sync, proxy
    // passes, chat stores), registered with the window's lifecycle; none: only the window's.
    std::function<std::vector<CatalogLifecycle::Registration>(CatalogLifecycle&)> catalogHolders;
    // The launch's catalog read, run on the worker pool; default: the library's key read of
    // `databaseURL`.
    LibraryCatalogReader::Read readCatalog;
    // The clip count with pending tasks, run on the worker pool; default: the task queue's.
    std::function<std::int64_t(const std::filesystem::path& database)> pendingVideoCount;
    // A file's size in bytes, none when it cannot be read; default: the file system's.
    std::function<std::optional<std::uintmax_t>(const std::filesystem::path& file)> fileSize;
    // Each completed sync pass refreshes the clip-id sets; none: no sync.
    MacCatalogSyncCoordinator* syncCoordinator = nullptr;
    // The detail overlay's full record read by id (on the worker pool); default: the catalog's.
    std::function<std::optional<catalogkit::VideoAsset>(const Uuid& id)> readFullAsset;
    // Every detail pane's services.
    VideoPreviewModel::Dependencies detailPane;
    // The director's on-device engine for a model id, and the query embedder of its catalog
    // tools; none: the models' own.
    std::function<std::shared_ptr<agent::InferenceEngine>(const std::string& modelID)> makeDirectorEngine;
    std::function<std::vector<float>(const std::string& text, std::stop_token stop)> directorQueryEmbedder;
  };

  // The folder chooser's answer.
  enum class PanelResponse { ok, cancel };

  explicit ContentView(Environment environment, QObject* parent = nullptr);
  ~ContentView() override;

  // --- Injected and fixed.
  AppState& state() const { return *environment_.state; }
  MainWindowAccount& account() const { return *environment_.account; }
  PipelineService& service() const { return *environment_.service; }
  const std::shared_ptr<catalogkit::HybridSearchService>& searchService() const { return environment_.searchService; }
  const std::filesystem::path& databaseURL() const { return databaseURL_; }
  // The folder of the database with "Previews" in it.
  std::filesystem::path previewsRoot() const;

  // --- Owned for the window's life.
  CollectionsService& collectionsService() const { return *collectionsService_; }
  SceneExportService& exportService() const { return *exportService_; }
  LibraryViewModel& libraryViewModel() const { return *libraryViewModel_; }
  LibraryPage& libraryPage() const { return *libraryPage_; }
  SettingsViewModel& settingsViewModel() const { return *settings_; }
  CatalogLifecycle& catalogLifecycle() const { return *catalogLifecycle_; }
  CatalogMaintenance& maintenance() const { return *maintenance_; }

  // --- Settings, read through the user defaults.
  std::optional<QByteArray> lastSourceBookmarkData() const;
  void setLastSourceBookmarkData(const std::optional<QByteArray>& data);
  QString descriptionBackend() const;
  void setDescriptionBackend(const QString& value);
  QString embeddingBackend() const;
  void setEmbeddingBackend(const QString& value);
  QString folderPlannerBackend() const;
  void setFolderPlannerBackend(const QString& value);
  QString searchBackend() const;
  void setSearchBackend(const QString& value);
  QString embeddingMode() const;
  void setEmbeddingMode(const QString& value);
  QString processingTier() const;
  void setProcessingTier(const QString& value);
  QString directorTier() const;
  void setDirectorTier(const QString& value);
  bool tierMigrated() const;
  void setTierMigrated(bool value);
  double frameIntervalSeconds() const;
  void setFrameIntervalSeconds(double value);
  QString excludedFolderNames() const;
  void setExcludedFolderNames(const QString& value);
  QString excludedFilePatterns() const;
  void setExcludedFilePatterns(const QString& value);
  double minFileSizeMB() const;
  void setMinFileSizeMB(double value);
  QString exportCodec() const;
  void setExportCodec(const QString& value);
  double exportBitrateKbps() const;
  void setExportBitrateKbps(double value);
  QString exportResolution() const;
  void setExportResolution(const QString& value);
  double exportCustomMaxDimension() const;
  void setExportCustomMaxDimension(double value);
  bool exportIncludeAudio() const;
  void setExportIncludeAudio(bool value);

  // --- View state.
  const std::optional<std::filesystem::path>& selectedFolder() const { return selectedFolder_; }
  // The folder, and with one the path the folder card shows (clearing keeps the card's path).
  void setSelectedFolder(std::optional<std::filesystem::path> folder);
  const std::optional<catalogkit::VideoAsset>& selectedAsset() const { return selectedAsset_; }
  void setSelectedAsset(std::optional<catalogkit::VideoAsset> clip);
  const std::optional<ShareSheetPayload>& shareSheetPayload() const { return shareSheetPayload_; }
  Q_INVOKABLE void dismissShareSheet();
  // Opens the share sheet over the library's clips of `assetIds` (unknown ids are left out; none
  // left, nothing opens), with the folder as its preset scope when one is given.
  Q_INVOKABLE void openShareSheet(const QStringList& assetIds, const QString& folderID = {},
                                  const QString& folderTitle = {});
  QObject* shareSheet() const { return shareSheet_.get(); }
  // The "shared" page's state while the page is shown: made when it appears, released when it
  // goes, so every visit starts afresh. Null without a factory.
  Q_INVOKABLE QObject* openSharedPage();
  Q_INVOKABLE void closeSharedPage(QObject* page);
  QObject* sharedPage() const { return sharedPage_.get(); }
  const std::map<std::string, std::int64_t>& sharedFolderCounts() const { return sharedFolderCounts_; }
  std::int64_t libraryShareCount() const { return libraryShareCount_; }
  bool hasPrewarmedSearchModels() const { return hasPrewarmedSearchModels_; }
  bool isLiveResizing() const { return isLiveResizing_; }
  double titlebarHeight() const { return titlebarHeight_; }
  double windowHeight() const { return windowHeight_; }
  int pageSize() const { return pageSize_; }
  int fullyProcessedCount() const { return fullyProcessedCount_; }
  // How often the page size was recomputed (the grid sizing reads it then).
  int pageSizeRecomputations() const { return pageSizeRecomputations_; }

  // Whether a clip record counts as fully processed (the sidebar's "descriptions" statistic).
  static bool isFullyProcessed(const catalogkit::VideoAsset& clip);

  // --- Source folder access.
  const std::optional<std::filesystem::path>& activeSecurityScopedURL() const { return activeSecurityScopedURL_; }
  const QString& selectedFolderPath() const { return selectedFolderPath_; }
  // At launch: the stored bookmark resolved and access started; a stale one is written anew.
  void restoreSecurityScope();
  void handleFolderChoice(PanelResponse response, const std::optional<std::filesystem::path>& url);
  // Bookmarks the folder and starts access to it; every outcome is reported.
  void persistSecurityScope(const std::filesystem::path& url);

  // --- Runs. One run at a time: it is stored in processingTask with its control until it ends.
  const std::shared_ptr<ProcessingTask>& processingTask() const { return processingTask_; }
  const std::shared_ptr<catalogkit::ProcessingControl>& processingControl() const { return processingControl_; }
  bool isPaused() const { return isPaused_; }
  // The run controls' writes (a stop clears the task and its control at once).
  void setProcessingTask(std::shared_ptr<ProcessingTask> task) { processingTask_ = std::move(task); }
  void setProcessingControl(std::shared_ptr<catalogkit::ProcessingControl> control);
  void setIsPaused(bool paused) { isPaused_ = paused; }
  bool isPreparingScan() const { return preparingScan_; }
  // Starts a run over the selected folder unless one is stored; returns at once.
  Q_INVOKABLE void startScan();
  // Starts a run unless every clip of the folder is already processed (then says so and shows
  // the library). The folder is listed and counted on the worker pool; `done` runs on the GUI
  // thread once it is decided. A call while a check or a run is under way does nothing.
  void prepareScan(const std::filesystem::path& folder, std::function<void()> done = {});
  // The run's options as a folder run builds them.
  catalogkit::VideoProcessingPipeline::Options runOptions(std::shared_ptr<catalogkit::ProcessingControl> control) const;
  catalogkit::VideoFilterRules filterRules() const;

  // --- Processing configuration from the settings.
  catalogkit::CatalogConfiguration makeCatalogConfiguration() const;
  // The settings page's configuration after a backend change, handed to the pipeline service
  // with the account's clients. A cloud phase without an API client falls back to local.
  void handleBackendChanged(const catalogkit::CatalogConfiguration& configuration);

  // --- Sharing.
  bool canShareFolders() const;
  QStringList sharedFolderIDs() const;
  bool wholeLibraryShared() const { return libraryShareCount_ > 0; }
  // The clips of that folder and below (not of a sibling whose name starts alike), in list
  // order; none opens no sheet.
  void shareFolder(const FolderNode& folder);
  void presentShareSheet(ShareSheetPayload payload);
  Q_INVOKABLE void shareFolder(const QString& folderID);
  // Configures the collections for the signed-in account with its key and takes the counts of
  // the auto-add pass; anything else clears them. Of overlapping refreshes only the newest writes.
  void refreshSharingState(std::function<void()> done = {});

  // --- Window handlers.
  // The drawn title bar's height; a change of half a point or less is ignored.
  Q_INVOKABLE void updateTitlebarHeight(double height);
  // Each resize of the window: the height is taken on the next turn of the loop, the page size
  // frozen until no resize came for kLiveResizeSettle.
  Q_INVOKABLE void windowResized(double height);
  // The first display: the height is taken on the next turn of the loop.
  Q_INVOKABLE void windowAppeared(double height);
  Q_INVOKABLE void screenParametersChanged();
  void recomputePageSize();

  // --- Launch loading.
  // Every showing: the folder scope restored, the director handed the catalog, the proxy set
  // refreshed; while no clips are loaded, the catalog read on the worker pool and what the pages
  // derive from it. Returns at once.
  Q_INVOKABLE void loadCatalogAtLaunch();
  // After each sync pass: the proxy and the local-original sets again, the list itself not.
  void refreshClipIDsAfterSync();
  // Formatted sizes into the shared cache for clips it has none for; unreadable files are
  // skipped. Stops early once `stop` is set.
  static void prefillFileSizes(const std::vector<catalogkit::VideoAsset>& clips,
                               const std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>& size,
                               const std::atomic<bool>& stop);
  // The one reload of the clip list (newest answer wins).
  LibraryCatalogReader& catalogReader() const { return *catalogReader_; }
  // Whether the launch's load (or its retry) waits for the reader's answer.
  bool isLoadingCatalog() const { return launchLoadPending_; }

  // --- Library paging.
  // The measured width of the library content; the page size follows.
  Q_INVOKABLE void updateGridWidth(double width);
  double gridContainerWidth() const { return gridContainerWidth_; }
  LibraryPageState& libraryState() const { return *libraryState_; }

  // --- Clip detail overlay.
  DetailOverlayHost& detailHost() const { return *detailHost_; }
  const std::optional<catalogkit::VideoAsset>& fullDetailAsset() const;
  double detailSeekTime() const;
  // Opens a clip of the library by id at `seekTime` seconds.
  Q_INVOKABLE void openDetail(const QString& clipID, double seekTime = 0);
  Q_INVOKABLE void closeDetail();
  Q_INVOKABLE void showRelatedClip(const QString& clipID);

  // --- The saved-chat and settings-section columns.
  bool showHistory() const;
  std::vector<ChatConversation> historyPageConversations() const;
  int historyPage() const;
  int historyPageCount() const;
  Q_INVOKABLE void closeHistory();
  Q_INVOKABLE void selectConversation(const QString& id);
  Q_INVOKABLE void deleteConversation(const QString& id);
  Q_INVOKABLE void previousHistoryPage();
  Q_INVOKABLE void nextHistoryPage();
  Q_INVOKABLE void closeSettingsSectionMenu();

  // The error row's close button.
  Q_INVOKABLE void clearErrorMessage();
  // A card or row asking for the proxy pass after folders were granted.
  Q_INVOKABLE void proxyAccessGranted();
  Q_INVOKABLE void refreshFullyProcessedCount();

 public:
  // --- The director page (content_view_director.cpp): the window's one director view model.
  DirectorViewModel& director() const { return *director_; }
  DirectorPageModel& directorPage() const { return *directorPage_; }
  // The director's engine as the settings and the account choose it, followed from then on.
  void configureDirectorEngine();
  DirectorEngine& directorEngine() const { return *directorEngine_; }
  // --- The scanner page.
  enum class ScanPhase { finding, analyzing, organizing, complete };
  struct ScanStatistics {
    std::int64_t videosFound = 0;
    std::int64_t analyzed = 0;
    std::int64_t categories = 0;
  };
  static ScanPhase scanPhaseFor(double progress);
  ScanPhase currentScanPhase() const;
  ScanStatistics scanStatistics() const;
  // The progress view from the moment a task exists or a scan is marked running.
  bool showsScanningView() const;
  double scanProgressPercent() const;
  bool controlsEnabled() const { return processingTask_ != nullptr; }
  Q_INVOKABLE void togglePause();
  Q_INVOKABLE void pauseProcessing();
  Q_INVOKABLE void resumeProcessing();
  Q_INVOKABLE void cancelProcessing();
  // The top bar's button: the scanner page, then the chooser; it starts nothing.
  Q_INVOKABLE void analyzeFolder();
  // Any object with open() and the signals chosen(var folders) and cancelled(); the
  // application's is the Qt Quick folder dialog. Its answer goes to handleFolderChoice.
  Q_INVOKABLE void chooseSourceFolder();
  QObject* folderChooser() const { return folderChooser_; }
  void setFolderChooser(QObject* chooser);
  // The folder card's text: an empty one selects no folder.
  void setSelectedFolderPathText(const QString& text);
  Q_INVOKABLE void startScanFromCard();
  // The processing-model row's choice, from the stored settings; written by the row.
  ModelChoice currentModelChoice() const;
  void applyModelChoice(const ModelChoice& choice);
  // The same as ModelChoice codes ("cloudGemini", "local:fast", ...); an unknown code is ignored.
  QString currentModelChoiceText() const { return currentModelChoice().code(); }
  Q_INVOKABLE void applyModelChoiceText(const QString& code);
  // The one-time copy of the legacy tier into the per-role tiers; run each time the idle
  // column shows.
  Q_INVOKABLE void migrateModelTiers();
  bool showsCloudNote() const;
  bool showsIncompleteBanner() const;
  static QString incompleteBannerText(std::int64_t count);
  QString incompleteBannerText() const;
  // What the last run told the user, under the folder card; nothing while idle.
  QString idleStatus() const;
  Q_INVOKABLE void resumeIncompleteProcessing();
  Q_INVOKABLE void dismissIncompleteProcessing();

 signals:
  void settingsChanged();
  void viewStateChanged();
  void shareSheetPayloadChanged();
  void fullyProcessedCountChanged();
  void sharingChanged();
  void savedChatsChanged();
  void scannerChanged();

 private:
  void setUpDirector();
  QObject* directorObject() const;
  QObject* directorPageObject() const;
  QObject* directorEngineObject() const;
  QString databaseURLText() const;
  QString previewsRootText() const;
  QObject* libraryObject() const;
  QObject* settingsObject() const;
  QObject* proxyAccessObject() const;
  QString selectedAssetText() const;
  QVariant shareSheetPayloadValue() const;
  QVariantList historyPageConversationsValue() const;
  QString currentConversationIdText() const;
  QObject* libraryStateObject() const;
  QObject* detailHostObject() const;
  void setUpLibrary();
  void catalogLoaded();
  void catalogLoadFailed(const QString& message);
  void detailSelectionChanged();
  QString scanPhaseText() const;
  int videosFoundCount() const { return static_cast<int>(scanStatistics().videosFound); }
  int analyzedCount() const { return static_cast<int>(scanStatistics().analyzed); }
  int categoryCount() const { return static_cast<int>(scanStatistics().categories); }
  QString scanningFile() const;
  QVariantList scanThumbnails() const;
  void wireScanner();
  void startResume(std::shared_ptr<catalogkit::ProcessingControl> control);
  void answerFolderChoice(PanelResponse response, const std::optional<std::filesystem::path>& url);

  QString text(const char* key, const char* fallback) const;
  double number(const char* key, double fallback) const;
  bool flag(const char* key, bool fallback) const;
  void write(const char* key, const QVariant& value);
  void after(std::chrono::milliseconds delay, std::function<void()> action);
  void post(std::function<void()> action);

  void wireHandlers();
  // The maintenance handlers over the window, and the window's own catalog holders.
  void makeMaintenance();
  void onIsScanningChanged();
  void onSearchQuerySettled();
  void onCurrentViewChanged();
  void loadSearchHistoryOnce();
  void accountChanged();
  void setSharing(std::map<std::string, std::int64_t> folders, std::int64_t library);
  void setLiveResizing(bool resizing);
  const ChatConversation* conversation(const QString& id) const;

  struct FolderRun;
  void sendScopeReport(CrashLevel level, const std::string& message, const char* flow, std::optional<bool> stale);
  bool ensureSourceFolderAccess(const std::shared_ptr<FolderRun>& run);
  bool ownsRunState(const FolderRun& run) const;
  void runReleaseModels(const std::shared_ptr<FolderRun>& run);
  void runDiscover(const std::shared_ptr<FolderRun>& run);
  void runPreviews(const std::shared_ptr<FolderRun>& run);
  void runHandOver(const std::shared_ptr<FolderRun>& run, std::vector<MainWindowRuns::PreviewBatch> batches);
  void runRecordTasks(const std::shared_ptr<FolderRun>& run);
  void runQueue(const std::shared_ptr<FolderRun>& run);
  void runSucceeded(const std::shared_ptr<FolderRun>& run, catalogkit::QueueResult result);
  void runFailed(const std::shared_ptr<FolderRun>& run, std::exception_ptr error);
  void runCleanUp(const std::shared_ptr<FolderRun>& run);
  // The window goes: its runs still under way are stopped and let go of their inhibitors now,
  // as their endings will find no window.
  void endRunForExit();

  Environment environment_;
  std::filesystem::path databaseURL_;
  std::unique_ptr<DirectorViewModel> director_;
  std::unique_ptr<DirectorPageModel> directorPage_;
  std::unique_ptr<SavedChats> directorSavedChats_;
  std::unique_ptr<DirectorEngine> directorEngine_;  // after director_: it holds a reference to it
  std::unique_ptr<CollectionsService> collectionsService_;
  std::unique_ptr<SceneExportService> exportService_;
  std::unique_ptr<LibraryViewModel> libraryViewModel_;
  std::unique_ptr<LibraryGridModel> libraryGrid_;
  std::unique_ptr<LibraryPage> libraryPage_;
  std::unique_ptr<CatalogLifecycle> catalogLifecycle_;
  std::vector<CatalogLifecycle::Registration> catalogHolders_;
  std::unique_ptr<CatalogMaintenance> maintenance_;
  std::unique_ptr<SettingsViewModel> settings_;
  std::unique_ptr<MainWindowSharing> sharing_;
  std::unique_ptr<QObject> sharedPage_;
  std::unique_ptr<QObject> shareSheet_;
  std::unique_ptr<LibraryCatalogReader> catalogReader_;
  std::unique_ptr<DetailOverlayHost> detailHost_;
  std::unique_ptr<LibraryPageState> libraryState_;
  // Set at quit: the size prefill still running stops at its next clip.
  std::shared_ptr<std::atomic<bool>> prefillStop_ = std::make_shared<std::atomic<bool>>(false);
  bool launchLoadPending_ = false;
  double gridContainerWidth_ = 0;

  std::optional<std::filesystem::path> selectedFolder_;
  QString selectedFolderPath_;
  std::optional<std::filesystem::path> activeSecurityScopedURL_;
  std::shared_ptr<ProcessingTask> processingTask_;
  std::shared_ptr<catalogkit::ProcessingControl> processingControl_;
  bool isPaused_ = false;
  bool preparingScan_ = false;
  QPointer<QObject> folderChooser_;
  // Takes the chooser's answer to the latest opening; replaced (and so cut off) by the next.
  std::unique_ptr<QObject> chooserRelay_;
  std::weak_ptr<FolderRun> lastRun_;
  std::optional<catalogkit::VideoAsset> selectedAsset_;
  std::optional<ShareSheetPayload> shareSheetPayload_;
  std::map<std::string, std::int64_t> sharedFolderCounts_;
  std::int64_t libraryShareCount_ = 0;
  bool hasPrewarmedSearchModels_ = true;
  bool isLiveResizing_ = false;
  double titlebarHeight_ = 0;
  double windowHeight_ = 0;
  int pageSize_ = kInitialPageSize;
  int pageSizeRecomputations_ = 0;
  int fullyProcessedCount_ = 0;

  // The last values seen, so that handlers fire on changes only (the state notifies every write).
  bool lastIsScanning_ = false;
  ViewType lastView_ = ViewType::scanner;
  QString lastSearchQuery_;
  std::optional<QString> lastUserId_;
  // Newest request wins: each refresh or count takes the next number and writes only if it is
  // still the newest when it ends.
  std::uint64_t sharingGeneration_ = 0;
  std::uint64_t countGeneration_ = 0;
  std::uint64_t resizeGeneration_ = 0;
};

}  // namespace vantorel::app
