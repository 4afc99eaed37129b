// The collections tests' main: an application object on this thread, so that work finishing on
// a worker comes back to it as it does in the application; caches and home in a fresh folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/shell/crash_report_client.h"
#include "app/shell/qt_main_executor.h"

int main(int argc, char** argv) {
  vantorel::app::markRunningUnderTestHost();
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  qputenv("XDG_CACHE_HOME", home.path().toUtf8() + "/cache");
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8() + "/config");
  qputenv("XDG_DATA_HOME", home.path().toUtf8() + "/data");
  QCoreApplication application(argc, argv);
  auto mainExecutor = vantorel::app::QtMainExecutor::shared().attach();
  vantorel::MainExecutor::MainThreadScope mainThread;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
