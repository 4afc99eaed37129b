/*
 * Builds the object graph behind the main window and serves its settings, deferred calls and
 * sidebar count. The constructor fills gaps in the injected environment, fixes the database path,
 * then creates the services, library, maintenance, settings and director in dependency order
 * before it connects handlers. Settings have no copy here: each getter and setter goes through
 * four small helpers to the injected defaults store. Work that finishes later comes back through
 * the main executor and checks that the window still exists before touching it. The count of
 * processed clips also carries a generation number, so a late answer cannot replace a newer one.
 */
#include "app/mainwindow/content_view.h"

#include <QPointer>
#include <QTimer>

#include <cassert>
#include <stdexcept>
#include <utility>

#include "app/chat/director_page_model.h"
#include "app/collections/collections_service.h"
#include "app/director/director_view_model.h"
#include "app/mainwindow/director_engine.h"
#include "app/detail/detail_overlay_host.h"
#include "app/mainwindow/library_page_state.h"
#include "app/export/scene_export_service.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/library/sidebar_model.h"
#include "app/mainwindow/catalog_maintenance.h"
#include "app/mainwindow/source_folder_access.h"
#include "app/pipeline/pipeline_service.h"
#include "app/proxy/proxy_folder_access.h"
#include "app/settings/settings_view_model.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace {

// Keys of the window's settings, with the defaults that apply while a key is absent.
constexpr const char* kLastSourceBookmark = "lastSourceBookmark";
constexpr const char* kDescriptionBackend = "settings.cloud.descriptionBackend";
constexpr const char* kEmbeddingBackend = "settings.cloud.embeddingBackend";
constexpr const char* kFolderPlannerBackend = "settings.cloud.folderPlannerBackend";
constexpr const char* kSearchBackend = "settings.cloud.searchBackend";
constexpr const char* kEmbeddingMode = "settings.cloud.embeddingMode";
constexpr const char* kProcessingTier = "settings.model.processingTier";
constexpr const char* kDirectorTier = "settings.model.directorTier";
constexpr const char* kTierMigrated = "settings.model.tierMigrated";
constexpr const char* kFrameInterval = "settings.frameIntervalSeconds";
constexpr const char* kExcludedFolderNames = "settings.filters.excludedFolderNames";
constexpr const char* kExcludedFilePatterns = "settings.filters.excludedFilePatterns";
constexpr const char* kMinFileSizeMB = "settings.filters.minFileSizeMB";
constexpr const char* kExportCodec = "settings.export.codec";
constexpr const char* kExportBitrate = "settings.export.bitrateKbps";
constexpr const char* kExportResolution = "settings.export.resolution";
constexpr const char* kExportCustomMaxDimension = "settings.export.customMaxDimension";
constexpr const char* kExportIncludeAudio = "settings.export.includeAudio";

constexpr const char* kWindowKeys[] = {
    kLastSourceBookmark,  kDescriptionBackend,   kEmbeddingBackend, kFolderPlannerBackend, kSearchBackend,
    kEmbeddingMode,       kProcessingTier,       kDirectorTier,     kTierMigrated,         kFrameInterval,
    kExcludedFolderNames, kExcludedFilePatterns, kMinFileSizeMB,    kExportCodec,          kExportBitrate,
    kExportResolution,    kExportCustomMaxDimension, kExportIncludeAudio};

// Runs on a worker thread, so it takes only a path and opens a store of its own instead of sharing
// one with the window. A missing file answers 0 before any store is opened. The existence check
// sits inside the try because it can throw too, for example on a folder that may not be read.
std::int64_t countInCatalog(const std::filesystem::path& database) {
  try {
    if (!std::filesystem::exists(database)) return 0;
    catalogkit::CatalogStore store(database);
    return store.fullyProcessedCount();
  } catch (const std::exception&) {
    // A catalog that cannot be read has nothing to count.
    return 0;
  }
}

}  // namespace

// The order of the steps matters. Fallbacks come first because later steps dereference them,
// databaseURL_ comes before everything that copies it or derives the previews folder from it, and
// the handlers are wired only once the objects above them exist.
ContentView::ContentView(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  // The window cannot work without them; a missing one is a programming error.
  assert(environment_.state && environment_.account && environment_.service);
  // The assert disappears in builds with NDEBUG, so this check is what stops such a build.
  // Throwing here means the destructor body does not run; only the members already constructed are
  // destroyed.
  if (!environment_.state || !environment_.account || !environment_.service) {
    throw std::logic_error("ContentView needs the app state, the account and the pipeline service");
  }
  // Each fallback applies only where the caller gave nothing, which lets a test or another host
  // replace one dependency and keep the rest. The raw pointers are borrowed: the window does not
  // delete them, so they have to outlive it.
  if (!environment_.defaults) environment_.defaults = &UserDefaults::standard();
  if (!environment_.mainExecutor) environment_.mainExecutor = &QtMainExecutor::shared();
  if (!environment_.pool) environment_.pool = &WorkerPool::shared();
  if (!environment_.countFullyProcessed) environment_.countFullyProcessed = countInCatalog;
  if (!environment_.after) {
    environment_.after = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
      // Passing the context makes Qt drop the timer's action if that object is destroyed first,
      // and run it in that object's thread otherwise.
      QTimer::singleShot(delay, context, std::move(action));
    };
  }
  if (!environment_.runs) environment_.runs = makePipelineRuns(*environment_.service, environment_.searchService);
  if (!environment_.activity) environment_.activity = &ProcessActivity::shared();
  if (!environment_.startAccessing) environment_.startAccessing = startAccessingSourceFolder;
  // Settled once, before the first use. The export lookup, the grid reads and the settings page
  // below all receive this path, so they work on the same catalog.
  databaseURL_ = environment_.databaseURL.empty() ? PipelineService::catalogDatabaseURL() : environment_.databaseURL;
  hasPrewarmedSearchModels_ = environment_.hasPrewarmedSearchModels;

  AppState& appState = state();
  collectionsService_ = std::make_unique<CollectionsService>();
  exportService_ = std::make_unique<SceneExportService>(&applicationExportReporting());
  // The lookup captures a copy of the path and not the window, so it does not depend on the
  // window's lifetime.
  exportService_->setSourceResolution(
      [database = databaseURL_](const Uuid& clip) { return SceneExportService::proxyRefFromCatalog(database, clip); },
      SceneExportService::verifiedFileResolver(environment_.detailPane.playerServices.fetchLocalCopy));
  libraryViewModel_ = std::make_unique<LibraryViewModel>();
  // The grid reads the pages of the window's own catalog.
  LibraryGridModel::Dependencies grid;
  grid.mainExecutor = environment_.mainExecutor;
  grid.pool = environment_.pool;
  grid.read = LibraryGridModel::catalogPageRead(databaseURL_);
  grid.readOne = LibraryGridModel::catalogClipRead(databaseURL_);
  grid.previewsFolder = previewsRoot();
  // The grid and the view model are created before the page, which receives references to both.
  // The header declares the members in the same order, so the page is destroyed before them; keep
  // the two orders in step.
  libraryGrid_ = std::make_unique<LibraryGridModel>(std::move(grid));
  libraryPage_ = std::make_unique<LibraryPage>(appState, *libraryViewModel_, *libraryGrid_, previewsRoot());
  setUpLibrary();
  // Without a factory sharing_ stays null, so code that uses it has to test it first.
  if (environment_.makeSharing) sharing_ = environment_.makeSharing(*collectionsService_);

  // Has to precede the settings page, whose actions are taken from maintenance_ on the next line.
  // Only the backend callback is then replaced, so that the window itself handles that change.
  makeMaintenance();
  SettingsViewModel::Actions actions = maintenance_->actions();
  actions.onBackendChanged = [this](const catalogkit::CatalogConfiguration& c) { handleBackendChanged(c); };
  SettingsViewModel::Dependencies settingsDependencies;
  settingsDependencies.defaults = environment_.defaults;
  settingsDependencies.mainExecutor = environment_.mainExecutor;
  settingsDependencies.pool = environment_.pool;
  // Asks the account at each call instead of capturing the id now, so a sign-in or sign-out is
  // seen without rebuilding the settings page.
  settingsDependencies.userId = [this] { return environment_.account->userId(); };
  if (environment_.makeCloudSync) settingsDependencies.cloudSync = environment_.makeCloudSync(this);
  settings_ = std::make_unique<SettingsViewModel>(appState, environment_.authManager, databaseURL_, std::move(actions),
                                                  std::move(settingsDependencies));

  setUpDirector();
  // The last-seen values are seeded before the handlers are wired. Otherwise they would hold their
  // member defaults: lastView_ starts as scanner, so with another view current, the first
  // notification would look like a change of view.
  lastIsScanning_ = appState.isScanning();
  lastView_ = appState.currentView();
  lastSearchQuery_ = libraryViewModel_->debouncedSearchQuery();
  lastUserId_ = environment_.account->userId();
  wireHandlers();
  wireScanner();
  accountChanged();
  refreshFullyProcessedCount();
  // The sidebar's account task runs once for the first user id, then for every change.
  post([this] { refreshSharingState(); });
}

// The body runs while all members are still alive, which ending the runs relies on. The stop flag
// is set first and is held by a shared pointer, so a prefill that holds it too can still read it
// after the window is gone.
ContentView::~ContentView() {
  prefillStop_->store(true);
  endRunForExit();
}

// Replaces the file name of the database with Previews: /data/catalog.db gives /data/Previews.
std::filesystem::path ContentView::previewsRoot() const { return databaseURL_.parent_path() / "Previews"; }

QString ContentView::databaseURLText() const { return QString::fromStdString(databaseURL_.string()); }
QString ContentView::previewsRootText() const { return QString::fromStdString(previewsRoot().string()); }
QObject* ContentView::libraryObject() const { return libraryPage_.get(); }
QObject* ContentView::settingsObject() const { return settings_.get(); }
QObject* ContentView::proxyAccessObject() const {
  return environment_.proxy ? static_cast<QObject*>(environment_.proxy->folderAccess()) : nullptr;
}

QString ContentView::selectedAssetText() const {
  return selectedAsset_ ? QString::fromStdString(selectedAsset_->id().toString()) : QString();
}

// Emits even when the same clip is set again. The signal is shared with the other view state
// properties, so their bindings are evaluated again as well.
void ContentView::setSelectedAsset(std::optional<catalogkit::VideoAsset> clip) {
  selectedAsset_ = std::move(clip);
  emit viewStateChanged();
}

// --- Settings

QString ContentView::text(const char* key, const char* fallback) const {
  // The fallback is only handed to the read; nothing here stores it. Changing a fallback in a
  // getter below therefore changes the setting for every user who has not chosen a value.
  return environment_.defaults->stringValue(QString::fromLatin1(key), QString::fromUtf8(fallback));
}
double ContentView::number(const char* key, double fallback) const {
  return environment_.defaults->doubleValue(QString::fromLatin1(key), fallback);
}
bool ContentView::flag(const char* key, bool fallback) const {
  return environment_.defaults->boolValue(QString::fromLatin1(key), fallback);
}
void ContentView::write(const char* key, const QVariant& value) {
  environment_.defaults->setValue(QString::fromLatin1(key), value);
}

std::optional<QByteArray> ContentView::lastSourceBookmarkData() const {
  return environment_.defaults->dataValue(QString::fromLatin1(kLastSourceBookmark));
}
// No data removes the key instead of storing an empty array, which keeps "no bookmark" distinct
// from an empty one for the reader above.
void ContentView::setLastSourceBookmarkData(const std::optional<QByteArray>& data) {
  if (data) write(kLastSourceBookmark, *data);
  else environment_.defaults->remove(QString::fromLatin1(kLastSourceBookmark));
}
QString ContentView::descriptionBackend() const { return text(kDescriptionBackend, "local"); }
void ContentView::setDescriptionBackend(const QString& v) { write(kDescriptionBackend, v); }
QString ContentView::embeddingBackend() const { return text(kEmbeddingBackend, "local"); }
void ContentView::setEmbeddingBackend(const QString& v) { write(kEmbeddingBackend, v); }
QString ContentView::folderPlannerBackend() const { return text(kFolderPlannerBackend, "local"); }
void ContentView::setFolderPlannerBackend(const QString& v) { write(kFolderPlannerBackend, v); }
QString ContentView::searchBackend() const { return text(kSearchBackend, "local"); }
void ContentView::setSearchBackend(const QString& v) { write(kSearchBackend, v); }
QString ContentView::embeddingMode() const { return text(kEmbeddingMode, "local"); }
void ContentView::setEmbeddingMode(const QString& v) { write(kEmbeddingMode, v); }
QString ContentView::processingTier() const { return text(kProcessingTier, "medium"); }
void ContentView::setProcessingTier(const QString& v) { write(kProcessingTier, v); }
QString ContentView::directorTier() const { return text(kDirectorTier, "medium"); }
void ContentView::setDirectorTier(const QString& v) { write(kDirectorTier, v); }
bool ContentView::tierMigrated() const { return flag(kTierMigrated, false); }
void ContentView::setTierMigrated(bool v) { write(kTierMigrated, v); }
double ContentView::frameIntervalSeconds() const { return number(kFrameInterval, 1.0); }
void ContentView::setFrameIntervalSeconds(double v) { write(kFrameInterval, v); }
QString ContentView::excludedFolderNames() const {
  // Both filter lists take their fallback from the settings page's constants, so the page and the
  // window cannot drift apart on what applies by default.
  return text(kExcludedFolderNames, SettingsViewModel::kDefaultFolderNames);
}
void ContentView::setExcludedFolderNames(const QString& v) { write(kExcludedFolderNames, v); }
QString ContentView::excludedFilePatterns() const {
  return text(kExcludedFilePatterns, SettingsViewModel::kDefaultFilePatterns);
}
void ContentView::setExcludedFilePatterns(const QString& v) { write(kExcludedFilePatterns, v); }
double ContentView::minFileSizeMB() const { return number(kMinFileSizeMB, 0); }
void ContentView::setMinFileSizeMB(double v) { write(kMinFileSizeMB, v); }
QString ContentView::exportCodec() const { return text(kExportCodec, "h264"); }
void ContentView::setExportCodec(const QString& v) { write(kExportCodec, v); }
// The fallback of 20000 kbit/s is 20 Mbit/s, or about 150 MB for each minute of video.
double ContentView::exportBitrateKbps() const { return number(kExportBitrate, 20000); }
void ContentView::setExportBitrateKbps(double v) { write(kExportBitrate, v); }
QString ContentView::exportResolution() const { return text(kExportResolution, "original"); }
void ContentView::setExportResolution(const QString& v) { write(kExportResolution, v); }
double ContentView::exportCustomMaxDimension() const { return number(kExportCustomMaxDimension, 1920); }
void ContentView::setExportCustomMaxDimension(double v) { write(kExportCustomMaxDimension, v); }
bool ContentView::exportIncludeAudio() const { return flag(kExportIncludeAudio, true); }
void ContentView::setExportIncludeAudio(bool v) { write(kExportIncludeAudio, v); }

// --- Scheduling

void ContentView::post(std::function<void()> action) {
  // The guard is tested when the action runs, not when it is queued. An action still waiting when
  // the window is destroyed is dropped, which is why callers may capture a bare this.
  environment_.mainExecutor->post([weak = QPointer<ContentView>(this), action = std::move(action)] {
    if (weak) action();
  });
}

// Relies on the injected scheduler to drop the action once the window is gone. A replacement has
// to keep that rule, as there is no second check here.
void ContentView::after(std::chrono::milliseconds delay, std::function<void()> action) {
  environment_.after(delay, this, std::move(action));
}

// --- Sidebar statistics

bool ContentView::isFullyProcessed(const catalogkit::VideoAsset& clip) {
  const auto& insights = clip.insights;
  const std::string raw = insights.rawDescription.value_or(std::string());
  // A description of whitespace alone counts as none: " \n" has no other character, so the search
  // gives npos and the clip is not described.
  const bool described = raw.find_first_not_of(" \t\n\r\v\f") != std::string::npos;
  const bool embedded = !insights.embedding.empty() || !insights.cloudEmbedding.empty();
  // The folder suggestion only has to be present, even if empty, whereas scenes need at least one
  // entry. A clip with the text "Beach", one scene, a present suggestion and only a cloud
  // embedding counts; take away the scene and it does not.
  return described && !insights.scenes.empty() && insights.suggestedFolderComponents.has_value() && embedded;
}

void ContentView::refreshFullyProcessedCount() {
  // If two refreshes overlap, the first takes 1 and the second 2. When the first ends it finds 2
  // as the newest number and writes nothing, whichever order the workers finish in. The counter
  // needs no lock because it is read and changed on the GUI thread only.
  const std::uint64_t generation = ++countGeneration_;
  auto count = environment_.countFullyProcessed;
  // The worker gets copies of the function and the path, so it does not reach into the window
  // while counting.
  environment_.pool->submit([count, database = databaseURL_] { return count(database); })
      .onReady(*environment_.mainExecutor, [weak = QPointer<ContentView>(this), generation](Future<std::int64_t> f) {
        // The guard comes first because reading the current generation goes through the same
        // pointer.
        if (!weak || generation != weak->countGeneration_) return;
        std::int64_t value = 0;
        try {
          // Rethrows whatever the counter threw. The value then stays 0 and is still published, so
          // a failed count shows 0 and not the previous number.
          value = f.get();
        } catch (const std::exception&) {
        }
        // Stored before the signal, so that bindings reading the property in response get the new
        // number. The sidebar is handed its own copy in the same step.
        weak->fullyProcessedCount_ = static_cast<int>(value);
        weak->libraryPage_->sidebar()->setFullyProcessedCount(weak->fullyProcessedCount_);
        emit weak->fullyProcessedCountChanged();
      });
}

void ContentView::clearErrorMessage() { state().setErrorMessage(std::nullopt); }

void ContentView::proxyAccessGranted() {
  MainWindowProxy* proxy = environment_.proxy;
  // Without a proxy or a stored account the grant starts nothing.
  if (proxy && proxy->hasStoredAccount()) proxy->runProxyPass(true);
}

}  // namespace vantorel::app
