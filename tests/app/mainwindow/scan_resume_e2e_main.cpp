// The main of the scan-and-resume end-to-end program: the UI tests' main, except that a child
// this program starts of itself keeps the home its parent prepared (VANTOREL_E2E_HOME), where
// the parent's own run gets a fresh one.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <optional>

#include "app/shell/app_paths.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/qt_main_executor.h"
#include "../test_home.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

int main(int argc, char** argv) {
  vantorel::app::markRunningUnderTestHost();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  }
  std::optional<QTemporaryDir> fresh;
  QByteArray root = qgetenv("VANTOREL_E2E_HOME");
  if (root.isEmpty()) {
    fresh.emplace();
    if (!fresh->isValid()) return 2;
    root = fresh->path().toUtf8();
  }
  vantorel::app::testing::pointHomeAt(root);
  qunsetenv("HF_HUB_CACHE");
  qunsetenv("HF_HOME");

  QGuiApplication::setApplicationName(QStringLiteral("Vantorel"));
  QGuiApplication::setOrganizationName(QStringLiteral("Vantorel"));
  QGuiApplication application(argc, argv);
  auto mainExecutor = vantorel::app::QtMainExecutor::shared().attach();
  vantorel::MainExecutor::MainThreadScope mainThread;
  vantorel::app::AppPaths::installLibraryFolder();

  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
