#include "app/shell/tessarine_ui_app.h"

#include <QPointer>

#include <utility>

#include "app/account/auth_manager.h"
#include "app/account/supabase_token_provider.h"
#include "app/collections/share_to_collection_sheet.h"
#include "app/collections/shared_clip_player.h"
#include "app/collections/shared_with_me_view.h"
#include "app/director/chat_history_manager.h"
#include "app/mainwindow/catalog_holders.h"
#include "app/mainwindow/content_view.h"
#include "app/proxy/hls_proxy_publisher.h"
#include "app/mainwindow/main_window_adapters.h"
#include "app/pipeline/pipeline_service.h"
#include "app/proxy/mac_proxy_folder_access.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/settings/cloud_sync_card_model.h"
#include "app/settings/model_choice.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_state.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/main_window_constraints.h"
#include "app/shell/open_file_limit.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_catalog_sync_coordinator.h"
#include "app/detail/detail_overlay_host.h"
#include "app/media/media_backend.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/sync/mac_sync_key_manager.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/models/prompts.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/user_folders.h"
#include "platform/log/logger.h"

namespace vantorel::app {

using catalogkit::HybridSearchService;
using catalogkit::MLXDescriptionService;
using catalogkit::Prompts;
using catalogkit::RerankerService;

namespace {

// The account's errors reach the crash-reporting client once the person has consented.
AuthManager::Services accountServices() {
  AuthManager::Services services;
  services.crashReporter = consentedCrashReporting();
  return services;
}

constexpr const char* kRerankerInstruct =
    "Given a search query for specific video footage, determine whether the "
    "document describes footage that "
    "DIRECTLY and SPECIFICALLY matches the query visually. Answer 'yes' only "
    "when the footage clearly shows the "
    "queried subject, action, or setting. Answer 'no' for tangential or "
    "indirect matches — err on the side of 'no' "
    "when uncertain. Video game recordings, screen captures, and CGI/synthetic "
    "footage are NEVER relevant; answer "
    "'no' immediately if the File field contains a game title (e.g. 'Cyberpunk "
    "2077', 'GTA', 'Fortnite', "
    "'Minecraft').";

const QString kHasSeenOnboarding = QStringLiteral("hasSeenOnboarding");

}  // namespace

// --- The application's own services, in the order they are built.

namespace {

class AuthAccount final : public AppAccountPort {
 public:
  explicit AuthAccount(AuthManager& auth) : auth_(auth) {}
  bool isSignedIn() const override { return auth_.isSignedIn(); }
  void restoreSession(std::function<void()> done) override {
    auth_.restoreSession();
    afterOperations(std::move(done));
  }
  void handleOpenURL(const QString& url, std::function<void()> done) override {
    auth_.handleOpenURL(url);
    afterOperations(std::move(done));
  }

 private:
  // Once the account's running operations have ended; at once when none was started (a link
  // it could not read).
  void afterOperations(std::function<void()> done) {
    if (auth_.pendingOperations() == 0) {
      done();
      return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&auth_, &AuthManager::operationsFinished, &auth_, [connection, done] {
      QObject::disconnect(*connection);
      done();
    });
  }
  AuthManager& auth_;
};

class CoordinatorSync final : public AppSyncPort {
 public:
  CoordinatorSync(AuthManager& auth, MacSyncKeyManager& keys, MacCatalogSyncCoordinator& coordinator,
                  MacFileSyncManager& fileSync, MacProxySettings& proxySettings)
      : auth_(auth), keys_(keys), coordinator_(coordinator), fileSync_(fileSync), proxySettings_(proxySettings) {}
  bool hasKey() const override { return keys_.hasKey(); }
  void stopRealtime() override { coordinator_.stopRealtime(); }
  void clearKey() override {
    keys_.clear();
    coordinator_.accountChanged(std::nullopt);
  }
  void loadKey(const std::string& userId) override {
    coordinator_.accountChanged(userId);
    keys_.setUserId(userId);
    keys_.load();
  }
  void startIfPossible() override { coordinator_.startIfPossible(auth_, keys_, &fileSync_); }
  void runSyncPass() override {
    wired_ = true;
    coordinator_.runSyncPass(auth_, keys_, &fileSync_, &proxySettings_, false);
  }
  void schedulePush() override {
    wired_ = true;
    coordinator_.schedulePush(auth_, keys_, &fileSync_, &proxySettings_);
  }
  // Whether the coordinator was handed the account and keys by a pass or a push.
  bool wired() const { return wired_; }

 private:
  AuthManager& auth_;
  MacSyncKeyManager& keys_;
  MacCatalogSyncCoordinator& coordinator_;
  MacFileSyncManager& fileSync_;
  MacProxySettings& proxySettings_;
  bool wired_ = false;
};

}  // namespace

struct TessarineUIApp::Services {
  PipelineService pipeline;  // the first service built
  AppState state;
  AuthManager auth{AuthManager::applicationBackend(), accountServices()};
  MacSyncKeyManager syncKeys;
  MacCatalogSyncCoordinator coordinator;
  MacFileSyncManager fileSync{MacFileSyncManager::makeFolderBackend(UserDefaults::standard())};
  MacProxySettings proxySettings;
  // On the tiers chosen by the start: a model the user declined is never fetched for the search.
  std::shared_ptr<HybridSearchService> search = std::make_shared<HybridSearchService>(
      TessarineUIApp::searchConfiguration(launch::readTiers(UserDefaults::standard())), nullptr, nullptr,
      std::make_shared<Logger>());
  AuthAccount account{auth};
  CoordinatorSync sync{auth, syncKeys, coordinator, fileSync, proxySettings};
  // The main window's state, made once and kept for the process.
  AuthAccountAdapter windowAccount{auth, syncKeys};
  std::unique_ptr<CoordinatorProxy> windowProxy;
  std::unique_ptr<ContentView> contentView;
  std::string streamingAPIBaseURL;  // the maker's when empty

  LaunchSequence::Services launchServices();
  void makeContentView(DirectorEngineFactory makeDirectorEngine);
  std::unique_ptr<QObject> makeSharedPage();
  void configureCloudProcessing();
  void applyChosenTiers();
};

void TessarineUIApp::Services::configureCloudProcessing() {
  UserDefaults& defaults = UserDefaults::standard();
  const auto backend = [&defaults](const char* key) {
    return defaults.stringValue(QString::fromLatin1(key), QStringLiteral("local")) == QLatin1String("cloud");
  };
  const bool vlm = backend("settings.cloud.descriptionBackend");
  const bool embedding = backend("settings.cloud.embeddingBackend");
  const bool planner = backend("settings.cloud.folderPlannerBackend");
  const bool search = backend("settings.cloud.searchBackend");
  if (!(vlm || embedding || planner || search) || !auth.isSignedIn()) return;
  const launch::Tiers tiers = launch::readTiers(defaults);
  auto configuration =
      catalogkit::CatalogConfiguration::defaults().applyingModelTiers(tiers.processing, tiers.director);
  using catalogkit::ProcessingBackend;
  configuration.vlm.backend = vlm ? ProcessingBackend::cloud : ProcessingBackend::local;
  configuration.embedding.backend = embedding ? ProcessingBackend::cloud : ProcessingBackend::local;
  configuration.folderPlanner.backend = planner ? ProcessingBackend::cloud : ProcessingBackend::local;
  configuration.search.backend = search ? ProcessingBackend::cloud : ProcessingBackend::local;
  const SyncAccount hosted = SyncAccount::of(auth);
  pipeline.configure(configuration, auth.apiClient(), hosted.rest, hosted.realtime);
}

void TessarineUIApp::Services::applyChosenTiers() {
  // The pipeline was built with the tiers of the process's start; the onboarding's engine page
  // may have chosen others since, and the prefetch must fetch those models and no other.
  const launch::Tiers tiers = launch::readTiers(UserDefaults::standard());
  const catalogkit::CatalogConfiguration tiered =
      pipeline.configuration().applyingModelTiers(tiers.processing, tiers.director);
  if (tiered == pipeline.configuration()) return;
  const SyncAccount hosted = SyncAccount::of(auth);
  pipeline.configure(tiered, auth.apiClient(), hosted.rest, hosted.realtime);
}

void TessarineUIApp::Services::makeContentView(DirectorEngineFactory makeDirectorEngine) {
  auto* worker = dynamic_cast<MacProxyWorker*>(&coordinator.proxyWorker());
  windowProxy = std::make_unique<CoordinatorProxy>(
      std::make_unique<MacProxyFolderAccess>(worker), [this] { return sync.wired(); },
      [this](bool force) { coordinator.runProxyPass(SyncAccount::of(auth), syncKeys, force); });
  ContentView::Environment e;
  e.state = &state;
  e.account = &windowAccount;
  e.authManager = &auth;
  e.service = &pipeline;
  e.searchService = search;
  e.hasPrewarmedSearchModels = true;
  e.proxy = windowProxy.get();
  e.syncCoordinator = &coordinator;
  e.detailPane = DetailOverlayHost::applicationPaneDependencies(&auth, &syncKeys, fileSync.icloudBackend());
  e.makeDirectorEngine = std::move(makeDirectorEngine);
  e.crashReporter = [] { return startCrashReportingIfConsented(UserDefaults::standard()); };
  e.makeSharing = [this](CollectionsService& collections) -> std::unique_ptr<MainWindowSharing> {
    return std::make_unique<CollectionsSharing>(collections, auth, syncKeys, state,
                                                PipelineService::catalogDatabaseURL().parent_path() / "Previews");
  };
  e.makeSharedPage = [this]() -> std::unique_ptr<QObject> { return makeSharedPage(); };
  e.makeShareSheet = [this](const ContentView::ShareSheetPayload& payload) -> std::unique_ptr<QObject> {
    std::optional<ShareToCollectionSheet::Folder> preset;
    if (payload.presetFolder) preset = ShareToCollectionSheet::Folder{payload.presetFolder->first, payload.presetFolder->second};
    auto sheet = std::make_unique<ShareToCollectionSheet>(
        payload.assets, PipelineService::catalogDatabaseURL().parent_path() / "Previews", std::move(preset));
    sheet->loadOnAppear(auth, syncKeys);
    return sheet;
  };
  // A sync pass and a proxy pass open their own catalog connections for their length; a reset
  // waits for both.
  e.catalogHolders = [this, worker](CatalogLifecycle& lifecycle) {
    std::vector<CatalogLifecycle::Registration> holders;
    holders.push_back(lifecycle.add({"sync", [this] { return coordinator.isSyncing(); }, nullptr, nullptr}));
    if (worker) {
      QPointer<MacProxyWorker> proxyWorker(worker);
      holders.push_back(lifecycle.add(
          {"proxy", [proxyWorker] { return proxyWorker && proxyWorker->isWorking(); }, nullptr, nullptr}));
    }
    holders.push_back(
        lifecycle.add(chatHistoryHolder(ChatHistoryManager::shared(), PipelineService::catalogDatabaseURL())));
    return holders;
  };
  e.makeCloudSync = [this](QObject* parent) -> QObject* {
    return CloudSyncCardModel::forApplication(auth, syncKeys, coordinator, fileSync, proxySettings, state, parent);
  };
  contentView = std::make_unique<ContentView>(std::move(e));
}

std::unique_ptr<QObject> TessarineUIApp::Services::makeSharedPage() {
  const auto previews = PipelineService::catalogDatabaseURL().parent_path() / "Previews";
  SharedWithMeView::Services s;
  s.assets = [this] { return state.assets(); };
  s.previewsRoot = previews;
  s.backendNotice = auth.backendNotice();
  // The session's token goes to the streaming API only on the backend's host.
  const std::string streaming = streamingAPIBaseURL.empty() ? catalogkit::kMakerApiBaseUrl : streamingAPIBaseURL;
  if (auth.backendConfiguration().usable() && !isOnBackendHost(auth.backendConfiguration().url, streaming)) {
    s.streamingNotice = QString::fromLatin1(kMakerServicesOffNotice);
  }
  s.collections.streamingAPIBaseURL = streamingAPIBaseURL;
  auto publisher = std::make_shared<HLSProxyPublisher>();
  s.resecure = [this, publisher, previews](CollectionsService& service, const catalogkit::VideoAsset& clip,
                                           std::function<void(bool)> done) {
    service.resecureClip(clip, *publisher, auth, syncKeys, proxySettings.config(), previews, std::move(done));
  };
  s.makePlayerSheet = [this](const sync_core::SharedClip& clip) -> std::unique_ptr<QObject> {
    SharedClipPlayerSheet::Services player;
    player.streamingAPIBaseURL = streamingAPIBaseURL;
    return std::make_unique<SharedClipPlayerSheet>(clip, &auth, &syncKeys, std::move(player));
  };
  auto page = std::make_unique<SharedWithMeView>(std::move(s));
  // Keyed by the account: signing in or out while the page is shown runs the reload again.
  QObject::connect(&auth, &AuthManager::userIdChanged, page.get(),
                   [this, view = page.get()] { view->reload(CollectionsAccount::of(auth, syncKeys)); });
  page->reload(CollectionsAccount::of(auth, syncKeys));
  return page;
}

LaunchSequence::Services TessarineUIApp::Services::launchServices() {
  LaunchSequence::Services s;
  s.restoreSession = [this](LaunchSequence::Done done) { account.restoreSession(std::move(done)); };
  s.configureCloudProcessing = [this] { configureCloudProcessing(); };
  s.countDescribedClips = [](std::function<void(std::int64_t)> done) {
    WorkerPool::shared().submit([done = std::move(done)] {
      std::int64_t count = 0;
      try {
        catalogkit::CatalogStore store(PipelineService::catalogDatabaseURL());
        count = store.analyzedAssetCount();
      } catch (const std::exception&) {
        // No catalog yet, or one that cannot be read: nothing to warm the
        // search for.
      }
      done(count);
    });
  };
  s.cloudAccountReady = [this] { return auth.isSignedIn() && auth.apiClient() != nullptr; };
  LaunchSequence::useModelHub(s, catalogkit::ModelHub::modelCacheDirectory(),
                              [] { return catalogkit::ModelHub::makeHubClient(); });
  s.prefetchModels = [this](LaunchSequence::PrefetchReceivers receivers, LaunchSequence::PrefetchDone done) {
    applyChosenTiers();
    WorkerPool::shared().submit(
        [pipelineRef = pipeline.pipeline(), receivers = std::move(receivers), done = std::move(done)] {
          // Downloads what the cache lacks (with progress), then readies the planner; what is not
          // ready it has logged, and the launch shows.
          std::vector<std::string> warnings;
          if (pipelineRef) {
            warnings = pipelineRef
                           ->prefetchModels(receivers.phase, receivers.download, receivers.planner, true,
                                            receivers.stop)
                           .warnings;
          }
          done(std::move(warnings));
        });
  };
  s.warmUpSearch = [this](std::function<void(catalogkit::SearchStage)> stage, LaunchSequence::Done done) {
    WorkerPool::shared().submit([service = search, stage = std::move(stage), done = std::move(done)] {
      // No screen searches behind the loading screen: the models are fetched, and loaded at the
      // first search, so gigabytes are not held while nothing uses them.
      service->warmUp([&stage](const catalogkit::SearchStage& s) { stage(s); },
                      HybridSearchService::WarmupMode::downloadOnly);
      done();
    });
  };
  s.finished = [] { applyMainWindowConstraints(); };
  return s;
}

// --- Configurations

MLXDescriptionService::Configuration TessarineUIApp::descriptionConfiguration(catalogkit::ModelTier processing) {
  // The application embeds for search with the director's settings, over the vision model that
  // describes the clips: the query embedder's service fetches that one beside its embedder.
  MLXDescriptionService::Configuration c = MLXDescriptionService::Configuration::searchPreset();
  c.modelIdentifier = std::string(catalogkit::modelIdentifier(processing));
  return c;
}

RerankerService::Configuration TessarineUIApp::rerankerConfiguration() {
  return {"mlx-community/Qwen3-Reranker-4B-mxfp8", "main", kRerankerInstruct,
          Prompts::rerankerSystemPrompt(),         false,  std::nullopt};
}

HybridSearchService::Configuration TessarineUIApp::searchConfiguration(const launch::Tiers& tiers) {
  // The application's search settings, over the description and reranker
  // configurations here; the reranker stays configured but off. The answer writer and the query
  // extraction run on the director's tier, the model the director holds.
  HybridSearchService::Configuration c = HybridSearchService::Configuration::application();
  const std::string chat(catalogkit::modelIdentifier(tiers.director));
  c.responderConfiguration.modelIdentifier = chat;
  c.queryExtractorModelIdentifier = chat;
  c.embeddingConfiguration = descriptionConfiguration(tiers.processing);
  c.rerankerConfiguration = rerankerConfiguration();
  c.enableReranker = false;
  return HybridSearchService::Configuration::clamped(std::move(c));
}

// --- The object

TessarineUIApp::TessarineUIApp() : TessarineUIApp(std::optional<bool>()) {}

TessarineUIApp::TessarineUIApp(std::optional<bool> testHost, DirectorEngineFactory makeDirectorEngine)
    : services_(std::make_unique<Services>()) {
  // The cloud model runs on the maker's processing API, which gets no sign-in of another backend.
  ModelChoicesObject::setCloudNotice(services_->auth.backendConfiguration().reachesMakerServices()
                                         ? QString()
                                         : QString::fromLatin1(kMakerServicesOffNotice));
  keepMediaScansInProcess();  // a no-op after main's call; hosts without that main need it too
  environment_.testHost = testHost;
  environment_.state = &services_->state;
  environment_.account = &services_->account;
  environment_.sync = &services_->sync;
  environment_.launch = services_->launchServices();
  environment_.startCrashReporting = [] { startCrashReportingIfConsented(UserDefaults::standard()); };
  // A proxy movie half written when an earlier run ended goes before any pass starts.
  MacProxyWorker::sweepLeftoverMovies(privateWorkFolder());
  services_->makeContentView(std::move(makeDirectorEngine));
  initialize();
  // A quit on the loading screen stops the model transfer at once; its partial files stay for
  // the next start to resume. A proxy pass under way stops, its partial movie removed.
  if (AppDelegate* delegate = AppDelegate::shared()) {
    stopHook_ = delegate->addStopHook([weak = QPointer<TessarineUIApp>(this)](std::function<void()> done) {
      if (!weak) return done();
      auto remaining = std::make_shared<int>(2);
      auto stopped = [remaining, done = std::move(done)] {
        if (--*remaining == 0) done();
      };
      weak->launch_->stop(stopped);
      if (auto* worker = dynamic_cast<MacProxyWorker*>(&weak->services_->coordinator.proxyWorker()))
        worker->stopForQuit(stopped);
      else
        stopped();
    });
  }
}

TessarineUIApp::TessarineUIApp(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  initialize();
}

TessarineUIApp::~TessarineUIApp() {
  if (AppDelegate* delegate = AppDelegate::shared(); delegate && stopHook_) delegate->removeStopHook(stopHook_);
}

PipelineService* TessarineUIApp::pipelineService() const { return services_ ? &services_->pipeline : nullptr; }
AuthManager* TessarineUIApp::authManager() const { return services_ ? &services_->auth : nullptr; }
MacSyncKeyManager* TessarineUIApp::syncKeyManager() const { return services_ ? &services_->syncKeys : nullptr; }
MacFileSyncManager* TessarineUIApp::fileSyncManager() const { return services_ ? &services_->fileSync : nullptr; }
ContentView* TessarineUIApp::contentView() const { return services_ ? services_->contentView.get() : nullptr; }
std::shared_ptr<HybridSearchService> TessarineUIApp::searchService() const {
  return services_ ? services_->search : nullptr;
}

void TessarineUIApp::useStreamingService(std::string baseURL) {
  if (services_) services_->streamingAPIBaseURL = std::move(baseURL);
}

bool TessarineUIApp::underTestHost() const { return environment_.testHost.value_or(isRunningUnderTestHost()); }

void TessarineUIApp::initialize() {
  if (!environment_.defaults) environment_.defaults = &UserDefaults::standard();
  if (!environment_.executor) environment_.executor = &QtMainExecutor::shared();
  if (!environment_.openFiles) environment_.openFiles = &OpenFileLimit::process();
  launch_ = std::make_unique<LaunchSequence>(environment_.launch, *environment_.defaults, *environment_.executor);
  connect(launch_.get(), &LaunchSequence::valuesChanged, this, &TessarineUIApp::showValues);
  connect(launch_.get(), &LaunchSequence::runFinished, this, [this] {
    handingOver_ = false;
    const std::optional<QString>& error = launch_->values().modelDownloadError;
    const std::optional<QString>& warning = launch_->values().modelWarning;
    if (!environment_.state) return;
    if (error) {
      environment_.state->setErrorMessage(launch::modelDownloadErrorMessage(*error));
    } else if (warning) {
      environment_.state->setErrorMessage(*warning);
    }
  });
  showValues();

  raiseOpenFileLimit(*environment_.openFiles);
  if (underTestHost()) return;
  if (environment_.defaults->integerValue(QString::fromLatin1(kConsentVersionKey), 0) >= kCurrentConsentVersion &&
      environment_.startCrashReporting) {
    environment_.startCrashReporting();
  }
}

QString TessarineUIApp::rootContent() const {
  if (launch_->values().isPrefetching) return QStringLiteral("loading");
  return environment_.defaults->boolValue(kHasSeenOnboarding, false) ? QStringLiteral("main")
                                                                     : QStringLiteral("onboarding");
}

void TessarineUIApp::showValues() {
  const LaunchValues& v = launch_->values();
  loadingScreen_.setValues(v.prefetchMessage, v.prefetchProgress, v.isFirstRunDownload, v.downloadEstimateGB,
                           v.downloadFraction * v.downloadEstimateGB, v.diskWarning);
  const QString root = rootContent();
  if (root != shownRoot_) {
    shownRoot_ = root;
    emit rootContentChanged();
  }
}

void TessarineUIApp::start(const std::optional<std::string>& userId) {
  presentConsentIfNeeded();
  handleUserIdChange(userId);
  // Under a test host the launch task ends at once, changing nothing.
  if (!underTestHost()) launch_->run();
}

void TessarineUIApp::handleOpenURL(const QString& url) {
  if (!environment_.account) return;
  environment_.account->handleOpenURL(url, [this] {
    if (environment_.account->isSignedIn() && environment_.state)
      environment_.state->setCurrentView(ViewType::settings);
  });
}

void TessarineUIApp::handleCatalogChange() {
  if (!environment_.sync || !environment_.sync->hasKey()) return;
  environment_.sync->schedulePush();
}

void TessarineUIApp::handleUserIdChange(const std::optional<std::string>& userId) {
  AppSyncPort* sync = environment_.sync;
  if (!sync) return;
  if (!userId) {
    sync->stopRealtime();
    sync->clearKey();
    return;
  }
  sync->loadKey(*userId);
  if (!sync->hasKey()) return;
  sync->startIfPossible();
  environment_.executor->post([sync] { sync->runSyncPass(); });
}

void TessarineUIApp::presentConsentIfNeeded() {
  if (environment_.defaults->integerValue(QString::fromLatin1(kConsentVersionKey), 0) > 2 || showAgreement_) return;
  showAgreement_ = true;
  emit showAgreementChanged();
}

void TessarineUIApp::acceptConsent() {
  environment_.defaults->setValue(QString::fromLatin1(kConsentVersionKey),
                                  QVariant::fromValue<qint64>(kCurrentConsentVersion));
  if (!underTestHost() && environment_.startCrashReporting) environment_.startCrashReporting();
  if (showAgreement_) {
    showAgreement_ = false;
    emit showAgreementChanged();
  }
}

void TessarineUIApp::finishOnboarding() {
  // A second press before the loading screen took over (two in one frame) must not start a
  // second sequence downloading the same files.
  if (handingOver_ || launch_->isRunning()) return;
  handingOver_ = true;
  launch_->setPrefetching(true);
  environment_.defaults->setValue(kHasSeenOnboarding, true);
  showValues();
  environment_.executor->post([weak = QPointer<TessarineUIApp>(this)] {
    if (weak) weak->launch_->run();
  });
}

}  // namespace vantorel::app
