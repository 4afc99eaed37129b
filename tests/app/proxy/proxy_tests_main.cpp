// The proxy tests' main: an application object on this thread, which is the engine's main
// thread, as the worker expects; home and the XDG folders point into a scratch folder.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "app/shell/qt_main_executor.h"
#include "../test_home.h"

int main(int argc, char** argv) {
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
