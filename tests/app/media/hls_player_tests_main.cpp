// The playback handle tests' main: an application object on this thread, so that handles made
// on a worker come back to it as they do in the application.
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
  QCoreApplication application(argc, argv);
  auto mainExecutor = vantorel::app::QtMainExecutor::shared().attach();
  vantorel::MainExecutor::MainThreadScope mainThread;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
