// The main window's director page: the one DirectorViewModel over the window's pipeline service
// and catalog, on the engine the settings and the account choose, the page model of its rows,
// and the saved chats of the window's history column over it.
#include "app/chat/director_page_model.h"
#include "app/director/director_thumbnail_store.h"
#include "app/account/auth_manager.h"
#include "app/director/director_view_model.h"
#include "app/mainwindow/director_engine.h"
#include "app/export/scene_drag_export_controller.h"
#include "app/export/scene_export_service.h"
#include "app/mainwindow/content_view.h"
#include "platform/foundation/user_folders.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"

namespace vantorel::app {

namespace {

// The window's saved-chat column and first visit over the director's conversations.
class DirectorSavedChats final : public SavedChats {
 public:
  DirectorSavedChats(DirectorViewModel& director, QObject* parent) : SavedChats(parent), director_(director) {
    for (auto signal : {&DirectorViewModel::threadSummariesChanged, &DirectorViewModel::showHistoryChanged,
                        &DirectorViewModel::historyPageChanged, &DirectorViewModel::currentConversationIdChanged,
                        &DirectorViewModel::didLoadSearchHistoryChanged, &DirectorViewModel::pagedConversationsChanged}) {
      connect(&director_, signal, this, &SavedChats::changed);
    }
  }

  const std::vector<ChatConversation>& threadSummaries() const override {
    return director_.conversation().threadSummaries();
  }
  std::optional<Uuid> currentConversationId() const override {
    return director_.conversation().currentConversationId();
  }
  bool showHistory() const override { return director_.showHistory(); }
  void setShowHistory(bool show) override { director_.setShowHistory(show); }
  int historyPage() const override { return static_cast<int>(director_.historyPage()); }
  void setHistoryPage(int page) override { director_.setHistoryPage(page); }
  bool didLoadSearchHistory() const override { return director_.didLoadSearchHistory(); }
  void setDidLoadSearchHistory(bool loaded) override { director_.setDidLoadSearchHistory(loaded); }
  QString lastActiveChatIDString() const override { return director_.lastActiveChatID(); }
  void refreshThreadSummaries() override { director_.refreshThreadSummaries(); }
  void selectConversation(const ChatConversation& conversation, AppState& state,
                          const std::filesystem::path& previewsRoot) override {
    director_.selectConversation(QString::fromStdString(conversation.id.toString()), &state,
                                 QString::fromStdString(previewsRoot.string()));
  }
  void deleteConversation(const ChatConversation& conversation, std::function<void()> onCurrentDeleted) override {
    director_.conversation().deleteConversation(conversation.id, std::move(onCurrentDeleted));
  }

 private:
  DirectorViewModel& director_;
};

// No modal question: the beat sheets ask the page's chooser and are answered later; the scene
// grid's drags use the stored export folder or the application's own.
class NoFolderDialog final : public FolderDialog {
 public:
  std::optional<std::filesystem::path> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

}  // namespace

void ContentView::setUpDirector() {
  DirectorViewModel::Environment environment;
  environment.defaults = environment_.defaults;
  environment.mainExecutor = environment_.mainExecutor;
  environment.pool = environment_.pool;
  environment.session.makeLocalEngine = environment_.makeDirectorEngine;
  environment.session.queryEmbedder = environment_.directorQueryEmbedder;
  director_ = std::make_unique<DirectorViewModel>(environment_.service, databaseURL_, std::move(environment));
  director_->configureSession(databaseURL_);
  configureDirectorEngine();

  static NoFolderDialog noDialog;
  MessageRowModel::Context context;
  context.previewsRoot = previewsRoot();
  context.allAssets = [this]() -> const std::vector<catalogkit::VideoAsset>& { return state().assets(); };
  context.proxyClipIDs = [this] { return state().proxyClipIDs(); };
  context.services.defaults = environment_.defaults;
  context.services.dialog = &noDialog;
  context.services.reporter = &applicationExportReporting();
  context.services.defaultRoot = userDataFolder();
  context.services.store = &DirectorThumbnailStore::shared();
  context.services.pool = environment_.pool;
  // A clip whose original is away is cut from its proxy's local copy.
  context.services.readProxyRef = [database = databaseURL_](const Uuid& clip) {
    return SceneExportService::proxyRefFromCatalog(database, clip);
  };
  context.services.resolveVerified =
      SceneExportService::verifiedFileResolver(environment_.detailPane.playerServices.fetchLocalCopy);
  UserDefaults* defaults = environment_.defaults;
  context.makeSceneExports = [defaults, reader = context.services.readProxyRef,
                              resolver = context.services.resolveVerified] {
    auto controller = std::make_unique<SceneDragExportController>(*defaults, noDialog, &applicationExportReporting(),
                                                                  userDataFolder());
    controller->setSourceResolution(reader, resolver);
    return controller;
  };
  directorPage_ = std::make_unique<DirectorPageModel>(*director_, state(), std::move(context));

  // The history column and the first visit read the director's conversations unless given others.
  if (!environment_.savedChats) {
    directorSavedChats_ = std::make_unique<DirectorSavedChats>(*director_, nullptr);
    environment_.savedChats = directorSavedChats_.get();
  }
}

void ContentView::configureDirectorEngine() {
  if (!directorEngine_) {
    DirectorEngineAccount account;
    if (environment_.authManager) {
      account = DirectorEngineAccount::of(*environment_.authManager);
      connect(environment_.authManager, &AuthManager::isSignedInChanged, this,
              [this] { directorEngine_->accountChanged(); });
    }  // none: no API client, so the device
    directorEngine_ = std::make_unique<DirectorEngine>(*director_, *environment_.defaults, std::move(account));
  }
  // The page header's pill takes the settings' choice when it is first shown; from then on a
  // change of the backend, the director tier or the sign-in hands the engine over again.
}

QObject* ContentView::directorObject() const { return director_.get(); }
QObject* ContentView::directorPageObject() const { return directorPage_.get(); }
QObject* ContentView::directorEngineObject() const { return directorEngine_.get(); }

}  // namespace vantorel::app
