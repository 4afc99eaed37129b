// The main window tests' main: a real application object on this thread, which is the engine's main
// thread, and a private home, configuration and data tree for the whole run.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include "app/shell/app_paths.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/qt_main_executor.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

int main(int argc, char** argv) {
  vantorel::app::markRunningUnderTestHost();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  }
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  const QByteArray root = home.path().toUtf8();
  qputenv("HOME", root);
  qputenv("XDG_DATA_HOME", root + "/data");
  qputenv("XDG_CACHE_HOME", root + "/cache");
  qputenv("XDG_CONFIG_HOME", root + "/config");

  QGuiApplication::setApplicationName(QStringLiteral("Vantorel"));
  QGuiApplication::setOrganizationName(QStringLiteral("Vantorel"));
  QGuiApplication application(argc, argv);
  auto mainExecutor = vantorel::app::QtMainExecutor::shared().attach();
  vantorel::MainExecutor::MainThreadScope mainThread;
  vantorel::app::AppPaths::installLibraryFolder();

  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
