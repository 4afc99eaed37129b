// The main of the file sync manager's and the photo bridge's tests: an application object on this
// thread, the engine's main thread, so that outcomes are posted as in the application, and the
// user's folders in a temporary home.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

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
  QGuiApplication application(argc, argv);
  auto mainExecutor = vantorel::app::QtMainExecutor::shared().attach();
  vantorel::MainExecutor::MainThreadScope mainThread;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
