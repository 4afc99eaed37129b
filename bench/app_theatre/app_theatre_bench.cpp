// The running projector theatre (dust, beam, projector and the sliding film strip, frames on the
// screen) beside the same window with the theatre replaced by a static picture of it, on an X
// server, in one process: the intervals between swapped frames over 10 s of each, printed as the
// median and the 99th percentile with the load average, and last the ratios theatre / picture.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_theatre/app_theatre_bench
// The program picks the xcb platform and the basic render loop itself unless told otherwise: in
// that loop every frame is rendered and swapped on the GUI thread, so QQuickWindow::frameSwapped
// counts each frame where the views change. The picture side keeps one small item turning so
// that frames keep coming; its intervals are the window's floor. QT_QPA_UPDATE_IDLE_TIME is 0 so
// that an interval is the frame's own cost. Options: --seconds=N (default 10).

#include <stdlib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

// A benchmark, not a leak check.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

using namespace vantorel;

const QSize kWindowSize(1000, 800);

double loadAverage1() {
  double load[3] = {0, 0, 0};
  return getloadavg(load, 3) > 0 ? load[0] : 0;
}

QImage clipFrame(int hue) {
  QImage image(320, 180, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    const QColor row = y < 100 ? QColor::fromHsv(hue, 140, 230 - y) : QColor::fromHsv((hue + 60) % 360, 170, 110);
    for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, row);
  }
  return image;
}

struct Figures {
  double median = 0, p99 = 0;
  std::size_t frames = 0;
};

Figures percentiles(std::vector<double> intervals) {
  Figures f;
  f.frames = intervals.size();
  if (intervals.empty()) return f;
  std::sort(intervals.begin(), intervals.end());
  f.median = intervals[intervals.size() / 2];
  f.p99 = intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)];
  return f;
}

// Shows `qml` in a window of its own and collects the frame intervals for `seconds`.
Figures measure(QQmlEngine& engine, const QByteArray& qml, int seconds, const QVariantMap& properties) {
  QQmlComponent component(&engine);
  component.setData(qml, QUrl(QStringLiteral("qrc:/bench/side.qml")));
  QObject* object = component.createWithInitialProperties(properties);
  if (!object) {
    std::fprintf(stderr, "app_theatre_bench: %s\n", component.errorString().toUtf8().constData());
    std::exit(1);
  }
  auto* item = qobject_cast<QQuickItem*>(object);
  QQuickWindow window;
  window.resize(kWindowSize);
  window.setColor(Qt::black);
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(kWindowSize));
  window.show();

  std::vector<double> intervals;
  QElapsedTimer clock;
  qint64 last = -1;
  bool measuring = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (measuring && last >= 0) intervals.push_back(static_cast<double>(now - last) / 1e6);
    last = now;
  });
  clock.start();
  // One second of warm-up (first frames, caches), then the measured stretch.
  while (clock.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  measuring = true;
  last = -1;
  const qint64 end = clock.elapsed() + seconds * 1000;
  while (clock.elapsed() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  delete object;
  return percentiles(std::move(intervals));
}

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

  QVariantList frames;
  for (int i = 0; i < 6; ++i) frames.append(QVariant::fromValue(clipFrame(20 + i * 50)));

  const QByteArray theatre = R"qml(
import QtQuick
import Vantorel
TheaterProgressView {
    objectName: "theater"
    pauseToggle: function () {}
    cancel: function () {}
    controlsEnabled: true
    processingStage: "descriptionProcessing"
    currentFile: "/footage/harbour.mov"
    stageLabel: "AI description (2/6)"
    totalFiles: 6
    processedFiles: 2
    progress: 40
}
)qml";
  QVariantMap theatreProperties{{QStringLiteral("thumbnails"), frames}};

  // The picture: the theatre's own first frame, grabbed once.
  QImage picture;
  {
    QQmlComponent component(&engine);
    component.setData(theatre, QUrl(QStringLiteral("qrc:/bench/grab.qml")));
    QObject* object = component.createWithInitialProperties(theatreProperties);
    auto* item = qobject_cast<QQuickItem*>(object);
    QQuickWindow window;
    window.resize(kWindowSize);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(kWindowSize));
    window.show();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    picture = window.grabWindow();
    delete object;
  }
  const QString pictureFile = QDir::tempPath() + QStringLiteral("/app_theatre_bench_picture.png");
  picture.save(pictureFile);
  const QByteArray still = R"qml(
import QtQuick
Item {
    property string source
    Image { anchors.fill: parent; source: parent.source; cache: false }
    Rectangle {
        width: 2; height: 2; color: "#101010"
        RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }
}
)qml";
  const QVariantMap stillProperties{{QStringLiteral("source"), QUrl::fromLocalFile(pictureFile)}};

  const Figures a = measure(engine, theatre, seconds, theatreProperties);
  const Figures b = measure(engine, still, seconds, stillProperties);
  const double load = loadAverage1();
  std::printf("frame intervals over %d s (load average %.2f)\n", seconds, load);
  std::printf("  theatre   median %6.2f ms  p99 %6.2f ms  (%zu frames)\n", a.median, a.p99, a.frames);
  std::printf("  picture   median %6.2f ms  p99 %6.2f ms  (%zu frames)\n", b.median, b.p99, b.frames);
  std::printf("ratio theatre / picture: median %.2f, p99 %.2f\n", b.median > 0 ? a.median / b.median : 0,
              b.p99 > 0 ? a.p99 / b.p99 : 0);
  return 0;
}
