// The player tests' main: a GUI application on the offscreen platform, as the
// views have.
#include <gtest/gtest.h>

#include <QGuiApplication>

// LeakSanitizer's exit check reads the main thread's dynamic TLS as it tracked it through
// __tls_get_addr; after the multimedia and platform plugins are loaded, that record can hold a
// stale range here, and the check itself crashes. Static TLS is still scanned.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
