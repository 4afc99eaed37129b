// The UI tests' main: a real application object on this thread, which is the engine's main
// thread, so that tests drive view models and views as the application does.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include "app/shell/app_paths.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/qt_main_executor.h"
#include "test_home.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

int main(int argc, char** argv) {
  // Crash reporting never starts in a test executable.
  vantorel::app::markRunningUnderTestHost();
  // Views render off screen, in software, unless the run names a platform (the screenshot
  // tests run again on an X server).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  }
  // Nothing a test does reaches the user's own folders or settings.
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  const QByteArray root = home.path().toUtf8();
  vantorel::app::testing::pointHomeAt(root);

  QGuiApplication::setApplicationName(QStringLiteral("Vantorel"));
  QGuiApplication::setOrganizationName(QStringLiteral("Vantorel"));
  QGuiApplication application(argc, argv);
  auto mainExecutor = vantorel::app::QtMainExecutor::shared().attach();
  vantorel::MainExecutor::MainThreadScope mainThread;
  vantorel::app::AppPaths::installLibraryFolder();

  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
