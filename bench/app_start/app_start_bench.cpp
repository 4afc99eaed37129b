// Start-up of the window in one process, on an X server: a bare QQmlApplicationEngine showing an
// empty Window, then the application's main window over the application object with a warm
// cache (onboarding done, consent given, every model present, so the launch sequence has no model
// work: the loading and warm-up of real models are measured by bench/models and bench/search).
// Each round builds everything afresh; printed are the medians over the rounds of the time to
// the first swapped frame of the bare window, to the loading screen's first frame and to the
// main window's first frame, and last the ratios to the bare window.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_start/app_start_bench
// Options: --rounds=N (default 7).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_state.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/open_file_limit.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/tessarine_ui_app.h"
#include "app/shell/user_defaults.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

// A benchmark, not a leak check.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

using namespace vantorel;
using namespace vantorel::app;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the event loop until `done` or 30 s.
void spinUntil(const std::function<bool()>& done) {
  QElapsedTimer limit;
  limit.start();
  while (!done() && limit.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double bareWindow() {
  QElapsedTimer clock;
  clock.start();
  QQmlApplicationEngine engine;
  engine.loadData("import QtQuick\nWindow { width: 1280; height: 864; visible: true; color: \"#0d0d0d\" }");
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
  if (!window) return -1;
  double shown = -1;
  QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
    if (shown < 0) shown = double(clock.nsecsElapsed()) / 1e6;
  });
  spinUntil([&] { return shown >= 0; });
  return shown;
}

class NoLimit final : public OpenFileLimit {
 public:
  std::optional<Limits> read() override { return std::nullopt; }
  bool write(const Limits&) override { return false; }
};

struct AppTimes {
  double loadingFrame = -1;
  double mainFrame = -1;
};

AppTimes applicationWindow() {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("defaults.json"));
  defaults.setValue("hasSeenOnboarding", true);
  defaults.setValue(kConsentVersionKey, QVariant::fromValue<qint64>(kCurrentConsentVersion));
  NoLimit limit;

  QElapsedTimer clock;
  clock.start();
  AppState state;
  TessarineUIApp::Environment environment;
  environment.defaults = &defaults;
  environment.state = &state;
  environment.openFiles = &limit;
  environment.testHost = false;
  // The session restore and the prefetch answer on a later turn of the event loop, as the
  // real ones do from their threads.
  environment.launch.restoreSession = [](LaunchSequence::Done done) { QtMainExecutor::shared().post(std::move(done)); };
  environment.launch.isModelDownloaded = [](const std::string&) { return true; };
  environment.launch.prefetchModels = [](LaunchSequence::PrefetchReceivers, LaunchSequence::PrefetchDone done) {
    QtMainExecutor::shared().post([done = std::move(done)] { done({}); });
  };
  TessarineUIApp application(std::move(environment));

  QQmlApplicationEngine engine;
  prepareQmlEngine(engine, state);
  engine.rootContext()->setContextProperty(QStringLiteral("tessarineApp"), &application);
  AppTimes times;
  bool mainRoot = false;
  QObject::connect(&application, &TessarineUIApp::rootContentChanged,
                   [&] { mainRoot = application.rootContent() == QLatin1String("main"); });
  engine.load(QUrl(QString::fromLatin1(kMainWindowQml)));
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
  if (!window) return times;
  QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
    const double now = double(clock.nsecsElapsed()) / 1e6;
    if (times.loadingFrame < 0 && !mainRoot) times.loadingFrame = now;
    if (times.mainFrame < 0 && mainRoot) times.mainFrame = now;
  });
  // The first frame shows the loading screen; the launch then starts, as the window content's
  // task does.
  spinUntil([&] { return times.loadingFrame >= 0; });
  application.start(std::nullopt);
  spinUntil([&] { return times.mainFrame >= 0; });
  return times;
}

}  // namespace

int main(int argc, char* argv[]) {
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP")) qputenv("QSG_RENDER_LOOP", "basic");
  markRunningUnderTestHost();  // crash reporting never starts here
  QGuiApplication gui(argc, argv);
  auto attachment = QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;

  // One warm-up round each (fonts, the module's types, shader caches), not counted.
  bareWindow();
  applicationWindow();
  std::vector<double> bare, loading, main;
  for (int round = 0; round < rounds; ++round) {
    bare.push_back(bareWindow());
    const AppTimes times = applicationWindow();
    loading.push_back(times.loadingFrame);
    main.push_back(times.mainFrame);
  }
  const double b = median(bare), l = median(loading), m = median(main);
  std::printf("rounds                          %d\n", rounds);
  std::printf("bare window, first frame        %8.1f ms\n", b);
  std::printf("application, loading screen     %8.1f ms\n", l);
  std::printf("application, main window        %8.1f ms\n", m);
  std::printf("ratio loading screen / bare     %8.2f\n", b > 0 ? l / b : 0);
  std::printf("ratio main window / bare        %8.2f\n", b > 0 ? m / b : 0);
  return 0;
}
