// The director tests' main: an application object on this thread, which is the engine's main
// thread, with the test's own home, caches and settings.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "app/shell/app_paths.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/qt_main_executor.h"
#include "../test_home.h"

int main(int argc, char** argv) {
  vantorel::app::markRunningUnderTestHost();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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
