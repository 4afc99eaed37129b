// The onboarding's two endless demonstrations (the theatre page's scripted run and the sync card's
// gliding still) beside a static page of the same look, each shown alone and active in a window
// on an X server, in one process: the intervals between swapped frames and the process CPU time
// over 10 s of each, printed with the load average, and last the ratios demonstration / static.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_onboarding_demos/app_onboarding_demos_bench
// The program picks the xcb platform and the basic render loop itself unless told otherwise, so
// every frame is rendered and swapped on the GUI thread. The static page keeps one small item
// turning so that frames keep coming; its intervals are the window's floor, its CPU time what an
// idle page costs. Options: --seconds=N (default 10).

#include <stdlib.h>
#include <time.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"
#include "bench/support/window_frames.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

// A benchmark, not a leak check.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

using namespace vantorel;

const QSize kWindowSize(1100, 800);

double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Figures {
  std::vector<double> intervals;
  double cpuMs = 0;
};

QByteArray pageHost(const char* page, bool turning) {
  return QByteArray("import QtQuick\nimport Vantorel\nItem {\n  OnboardingBackground { anchors.fill: parent }\n  ") + page +
         " { anchors.fill: parent; isActive: true }\n" +
         (turning ? "  Rectangle { width: 2; height: 2; color: \"#101010\"\n"
                    "    RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite } }\n"
                  : "") +
         "}\n";
}

// Shows `qml` in a window of its own and collects its frame intervals and CPU time for `seconds`.
Figures measure(QQmlEngine& engine, const QByteArray& qml, int seconds) {
  QQmlComponent component(&engine);
  component.setData(qml, QUrl(QStringLiteral("qrc:/bench/page.qml")));
  QObject* object = component.create();
  if (!object) {
    std::fprintf(stderr, "app_onboarding_demos_bench: %s\n", component.errorString().toUtf8().constData());
    std::exit(1);
  }
  auto* item = qobject_cast<QQuickItem*>(object);
  QQuickWindow window;
  window.resize(kWindowSize);
  window.setColor(Qt::black);
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(kWindowSize));
  window.show();

  Figures figures;
  QElapsedTimer clock;
  qint64 last = -1;
  bool measuring = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (measuring && last >= 0) figures.intervals.push_back(static_cast<double>(now - last) / 1e6);
    last = now;
  });
  clock.start();
  // Two seconds of warm-up (reveals, first frames, caches), then the measured stretch.
  while (clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  measuring = true;
  last = -1;
  const double cpuStart = processCpuMs();
  const qint64 end = clock.elapsed() + seconds * 1000;
  while (clock.elapsed() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  figures.cpuMs = processCpuMs() - cpuStart;
  delete object;
  return figures;
}

void print(const char* side, const Figures& f) {
  std::printf("  %-8s median %6.2f ms  p99 %6.2f ms  (%zu frames)  CPU %8.1f ms\n", side,
              bench::percentile(f.intervals, 0.5), bench::percentile(f.intervals, 0.99), f.intervals.size(), f.cpuMs);
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(1, std::atoi(argv[i] + 10));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP")) qputenv("QSG_RENDER_LOOP", "basic");
  qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  QGuiApplication application(argc, argv);
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  app::AppState state;
  QQmlEngine engine;
  app::prepareQmlEngine(engine, state);

  const Figures theatre = measure(engine, pageHost("OnboardingTheaterPage", false), seconds);
  const Figures sync = measure(engine, pageHost("OnboardingSyncPage", false), seconds);
  const Figures still = measure(engine, pageHost("OnboardingFinalPage", true), seconds);
  std::printf("frame intervals and process CPU time over %d s (load average %.2f)\n", seconds, bench::loadAverage1());
  print("theatre", theatre);
  print("sync", sync);
  print("static", still);
  const auto median = [](const Figures& f) { return bench::percentile(f.intervals, 0.5); };
  std::printf("ratio theatre / static: median %.2f, CPU %.2f\n", ratio(median(theatre), median(still)),
              ratio(theatre.cpuMs, still.cpuMs));
  std::printf("ratio sync / static:    median %.2f, CPU %.2f\n", ratio(median(sync), median(still)),
              ratio(sync.cpuMs, still.cpuMs));
  return 0;
}
