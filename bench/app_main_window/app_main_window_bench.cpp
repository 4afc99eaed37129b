// The main window's frame intervals on an X server, in one process: while the window is resized
// step by step and while the library grid is scrolled, once over the layered backdrop (wash,
// glow, screened grain) and once over the plain fill. Printed as the median and 99th percentile
// of the intervals between swapped frames per phase and side, the load average at the start and
// the end, and last the ratios layered / plain.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_main_window/app_main_window_bench
// The program picks the xcb platform and the basic render loop unless told otherwise: every frame
// is rendered and swapped on the GUI thread, and each step waits for the frame that shows it, so
// an interval is one driven frame. QT_QPA_UPDATE_IDLE_TIME is 0 so that the platform adds no wait.
// A short warm-up of both sides goes first and is not counted; the sides alternate which goes first.
// Options (before Google Benchmark's own): --runs=N (default 3), --clips=N (default 2000).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/library/library_catalog_fixture.h"
#include "app/mainwindow/content_view.h"
#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"
#include "bench/support/window_frames.h"
#include "catalogkit/store/catalog_store.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

// A benchmark, not a leak check.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;
using bench::findItem;
using bench::Frames;
using bench::loadAverage1;
using bench::optionValue;
using bench::percentile;
using bench::Phases;
using bench::printPhases;

constexpr int kSteps = 120;
const QSize kWindowSize(1440, 900);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "app_main_window_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// An account that is signed out: the window then needs nothing of the network.
class SignedOut final : public app::MainWindowAccount {
 public:
  bool isSignedIn() const override { return false; }
  std::optional<QString> userId() const override { return std::nullopt; }
  bool hasKey() const override { return false; }
  std::shared_ptr<catalogkit::APIClient> apiClient() const override { return nullptr; }
  HostedBackend hostedBackend() const override { return {}; }
};


// One side: the window over the state, its view resized, then its grid scrolled.
void runSide(bool layered, app::AppState& state, app::ContentView& view, Phases& out, int steps = kSteps) {
  QQmlEngine engine;
  app::prepareQmlEngine(engine, state);
  engine.rootContext()->setContextProperty(QStringLiteral("mainWindow"), &view);
  QQuickWindow window;
  window.resize(kWindowSize);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Vantorel\nContentView { }\n", QUrl(QStringLiteral("file:///bench/Host.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(
      component.createWithInitialProperties({{QStringLiteral("layeredBackdrop"), layered}})));
  if (!root) fail("cannot load the main window: " + component.errorString().toStdString());
  root->setParentItem(window.contentItem());
  root->setSize(QSizeF(window.size()));
  QObject::connect(&window, &QWindow::widthChanged, root.get(), [&] { root->setWidth(window.width()); });
  QObject::connect(&window, &QWindow::heightChanged, root.get(), [&] { root->setHeight(window.height()); });
  Frames frames(window, "app_main_window_bench");
  window.show();
  state.setCurrentView(app::ViewType::descriptions);
  for (int i = 0; i < 30; ++i) frames.next();

  std::optional<Clock::time_point> previous = frames.next();
  for (int i = 0; i < steps; ++i) {
    const int k = i % 20 < 10 ? i % 20 : 20 - i % 20;
    window.resize(kWindowSize.width() - k * 12, kWindowSize.height() - k * 8);
    const auto at = frames.next();
    if (previous && at) out.resize.push_back(std::chrono::duration<double, std::milli>(*at - *previous).count());
    previous = at;
  }
  window.resize(kWindowSize);
  for (int i = 0; i < 20; ++i) frames.next();

  QQuickItem* grid = findItem(root.get(), QStringLiteral("libraryGrid"));
  if (!grid) fail("no library grid on the page");
  const double range = std::max(0.0, grid->property("contentHeight").toDouble() - grid->height());
  if (range < 100) fail("the grid has nothing to scroll");
  previous = frames.next();
  double y = 0, step = 20;
  for (int i = 0; i < steps; ++i) {
    if (y + step > range || y + step < 0) step = -step;
    y += step;
    grid->setProperty("contentY", y);
    const auto at = frames.next();
    if (previous && at) out.scroll.push_back(std::chrono::duration<double, std::milli>(*at - *previous).count());
    previous = at;
  }
  window.hide();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = optionValue(argc, argv, "--runs=", 3);
  const int clips = optionValue(argc, argv, "--clips=", 2000);
  QTemporaryDir work;
  if (!work.isValid()) return 1;
  const fs::path home = work.path().toStdString();
  if (!bench::useXServerAndHome("app_main_window_bench", argv[0], home)) return 2;

  QGuiApplication::setApplicationName(QStringLiteral("Vantorel"));
  QGuiApplication::setOrganizationName(QStringLiteral("Vantorel"));
  QGuiApplication application(argc, argv);
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  benchmark::Initialize(&argc, argv);
  const double loadAtStart = loadAverage1();

  const fs::path database = app::PipelineService::catalogDatabaseURL();
  fs::create_directories(database.parent_path());
  std::printf("writing a %d-clip catalog ...\n", clips);
  std::fflush(stdout);
  app::testing::writeGeneratedCatalog(database, clips);

  app::AppState state;
  state.setAssets(catalogkit::CatalogStore(database).allAssetsForLibrary());
  SignedOut account;
  app::PipelineService service;
  app::ContentView::Environment environment;
  environment.state = &state;
  environment.account = &account;
  environment.service = &service;
  app::ContentView view(std::move(environment));

  std::printf("warm-up ...\n");
  std::fflush(stdout);
  {
    Phases ignored;
    runSide(true, state, view, ignored, 20);
    runSide(false, state, view, ignored, 20);
  }
  Phases layered, plain;
  for (int run = 0; run < runs; ++run) {
    std::printf("run %d of %d ...\n", run + 1, runs);
    std::fflush(stdout);
    // The sides alternate which goes first.
    if (run % 2 == 0) {
      runSide(true, state, view, layered);
      runSide(false, state, view, plain);
    } else {
      runSide(false, state, view, plain);
      runSide(true, state, view, layered);
    }
  }
  std::printf("\nframe intervals over %d runs of %d steps, %d clips\n", runs, kSteps, clips);
  printPhases("layered", 8, layered);
  printPhases("plain", 8, plain);
  std::printf("load average (1 min): %.2f at the start, %.2f at the end\n", loadAtStart, loadAverage1());
  const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b, double p) {
    const double d = percentile(b, p);
    return d > 0 ? percentile(a, p) / d : 0;
  };
  std::printf("layered / plain: resize median %.2f, p99 %.2f; scroll median %.2f, p99 %.2f\n",
              ratio(layered.resize, plain.resize, 0.5), ratio(layered.resize, plain.resize, 0.99),
              ratio(layered.scroll, plain.scroll, 0.5), ratio(layered.scroll, plain.scroll, 0.99));
  benchmark::Shutdown();
  return 0;
}
