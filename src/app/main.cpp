#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QWindow>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include "app/account/auth_manager.h"
#include "app/detail/detail_overlay_host.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/library/library_catalog_reader.h"
#include "app/library/library_page.h"
#include "app/mainwindow/content_view.h"
#include "app/media/media_backend.h"
#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_paths.h"
#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/notification_hub.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/single_instance.h"
#include "app/shell/termination_signals.h"
#include "app/shell/tessarine_ui_app.h"
#include "platform/lm/huge_page_heap.h"
#include "sync_core/collections/collection_trust_store.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

int main(int argc, char* argv[]) {
  using namespace vantorel;
  lm::restartWithHugePageHeap(argv);  // the model runtime's large arrays; starts again at most once
  app::keepMediaScansInProcess();     // before any thread starts
  // A second process (the desktop entry with a link) hands its link to the first and ends.
  const std::optional<std::string> url = app::SingleInstance::urlArgument(argc, argv);
  std::filesystem::path instanceSocket;
  try {
    instanceSocket = app::SingleInstance::socketPath();
  } catch (const std::exception&) {
    // No private folder: this process runs on alone.
  }
  if (!instanceSocket.empty() && app::SingleInstance::handOver(instanceSocket, url)) return 0;

  QGuiApplication::setApplicationName(QStringLiteral("Vantorel"));
  QGuiApplication::setOrganizationName(QStringLiteral("Vantorel"));
  QGuiApplication::setDesktopFileName(QStringLiteral("vantorel"));
  QGuiApplication application(argc, argv);

  // The GUI thread is the engine's main thread for the whole session.
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  app::AppPaths::installLibraryFolder();  // before any catalog store opens
  // What this machine remembers of each account's shared collections, so that the backend
  // cannot swap or roll them back: before any collection key engine is made.
  try {
    sync_core::CollectionTrustStore::setMachineFolder(app::AppPaths::applicationSupportFolder() / "CollectionTrust");
  } catch (const std::exception&) {
    qWarning("The collection trust folder could not be named: shared collections are checked per session only.");
  }

  // Every quit (the window's close, "Quit", SIGTERM, SIGINT) goes through the delegate.
  app::AppDelegate delegate;
  delegate.willFinishLaunching();
  app::TerminationSignals termination;
  delegate.attachTerminationSignals(termination);

  app::SingleInstance instance;
  if (instanceSocket.empty() || !instance.listen(instanceSocket)) {
    qWarning("Links for Vantorel cannot reach this window: no instance socket could be made.");
  }
  // The services, built once and kept for the whole run.
  app::TessarineUIApp tessarine;
  app::AppState& appState = *tessarine.state();
  app::AuthManager& auth = *tessarine.authManager();
  // Each arrival is noted (the link itself holds a code), then the account completes it.
  QObject::connect(&app::NotificationHub::shared(), &app::NotificationHub::VantorelOpenURL, &tessarine,
                   [&tessarine](const QString& link) {
                     qInfo("A sign-in link arrived.");
                     tessarine.handleOpenURL(link);
                   });
  QObject::connect(&app::NotificationHub::shared(), &app::NotificationHub::VantorelCatalogDidChange, &tessarine,
                   &app::TessarineUIApp::handleCatalogChange);
  const auto userIdOf = [&auth]() -> std::optional<std::string> {
    const QVariant id = auth.property("userId");
    if (id.isNull() || !id.isValid()) return std::nullopt;
    return id.toString().toStdString();
  };
  QObject::connect(&auth, &app::AuthManager::userIdChanged, &tessarine,
                   [&tessarine, userIdOf] { tessarine.handleUserIdChange(userIdOf()); });
  instance.postAfterStart(url);

  // The main window's state, with the library it owns.
  app::ContentView& contentView = *tessarine.contentView();
  app::LibraryPage& libraryPage = contentView.libraryPage();
  // The clip detail overlay and the one reload of the clip list are the window's.
  app::DetailOverlayHost& detailOverlay = contentView.detailHost();
  app::LibraryCatalogReader& catalogReader = contentView.catalogReader();
  QObject::connect(&catalogReader, &app::LibraryCatalogReader::loaded, &appState, [&appState] {
    appState.refreshCatalogClipIDs();
    appState.refreshClipIDsForAssets(appState.sharedAssets());  // shared: no copy of the list on the GUI thread
  });


  QQmlApplicationEngine engine;
  app::prepareQmlEngine(engine, appState);
  engine.rootContext()->setContextProperty(QStringLiteral("appDelegate"), &delegate);
  engine.rootContext()->setContextProperty(QStringLiteral("libraryPage"), &libraryPage);
  engine.rootContext()->setContextProperty(QStringLiteral("mainWindow"), &contentView);
  engine.rootContext()->setContextProperty(QStringLiteral("detailOverlayHost"), &detailOverlay);
  engine.rootContext()->setContextProperty(QStringLiteral("tessarineApp"), &tessarine);
  // The saved frame is the window's from the start, so it never shows elsewhere first.
  if (const auto frame = delegate.savedWindowFrame()) {
    engine.setInitialProperties({{QStringLiteral("x"), frame->x()}, {QStringLiteral("y"), frame->y()},
                                 {QStringLiteral("width"), frame->width()},
                                 {QStringLiteral("height"), frame->height()}});
  }
  engine.load(QUrl(QString::fromLatin1(app::kMainWindowQml)));
  if (engine.rootObjects().isEmpty()) return 1;
  delegate.attachWindow(qobject_cast<QWindow*>(engine.rootObjects().constFirst()));
  // The window's launch task loads the clip list when its view is shown.
  // The window content is there: the consent, the first user id and the launch task.
  tessarine.start(userIdOf());
  return application.exec();
}
