// The main window's launch on the 10,000-clip catalog beside the library's key read alone, on an
// X server, in one process: the time from building and showing the window (its launch load runs
// on the worker pool) to the first frame that shows the library grid's cards, and the longest
// interval between frames meanwhile (the window must keep drawing while the catalog is read).
// The key read is the same read the launch makes, timed alone on this thread. Printed as medians
// and maxima per side, the load average, and last the ratio launch / key read: the window's own
// cost over the read.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_launch_library/app_launch_library_bench
// The program picks the xcb platform and the basic render loop unless told otherwise, so every
// frame is rendered and swapped on the GUI thread and a long interval is a blocked GUI thread.
// A warm-up of both sides goes first and is not counted; the sides alternate which goes first.
// Options (before Google Benchmark's own): --runs=N (default 5), --clips=N (default 10000).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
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
#include "app/library/library_catalog_reader.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/mainwindow/content_view.h"
#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"
#include "bench/support/window_frames.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

// A benchmark, not a leak check.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;
using bench::Frames;
using bench::loadAverage1;
using bench::optionValue;
using bench::percentile;

const QSize kWindowSize(1440, 900);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "app_launch_library_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

double millisSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

class SignedOut final : public app::MainWindowAccount {
 public:
  bool isSignedIn() const override { return false; }
  std::optional<QString> userId() const override { return std::nullopt; }
  bool hasKey() const override { return false; }
  std::shared_ptr<catalogkit::APIClient> apiClient() const override { return nullptr; }
  HostedBackend hostedBackend() const override { return {}; }
};

struct Launch {
  double firstGridFrame = 0;  // ms from building the window
  double longestInterval = 0;  // ms between two frames while loading
};

// A new window state and window over the catalog, shown on the library page, until a frame shows
// the grid's cards.
Launch launch(app::PipelineService& service, std::size_t clips) {
  app::AppState state;
  state.setCurrentView(app::ViewType::descriptions);
  SignedOut account;
  const Clock::time_point start = Clock::now();
  app::ContentView::Environment environment;
  environment.state = &state;
  environment.account = &account;
  environment.service = &service;
  app::ContentView view(std::move(environment));
  QQmlEngine engine;
  app::prepareQmlEngine(engine, state);
  engine.rootContext()->setContextProperty(QStringLiteral("mainWindow"), &view);
  QQuickWindow window;
  window.resize(kWindowSize);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Vantorel\nContentView { }\n", QUrl(QStringLiteral("file:///bench/Host.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  if (!root) fail("cannot load the main window: " + component.errorString().toStdString());
  root->setParentItem(window.contentItem());
  root->setSize(QSizeF(window.size()));
  Frames frames(window, "app_launch_library_bench");
  window.show();

  Launch out;
  app::LibraryGridModel& grid = *view.libraryPage().grid();
  std::optional<Clock::time_point> previous;
  const Clock::time_point limit = start + std::chrono::seconds(120);
  for (;;) {
    const bool shown = state.assets().size() == clips && grid.count() > 0 && !grid.loading();
    const auto at = frames.next();
    if (at && previous) out.longestInterval = std::max(out.longestInterval, millisSince(*previous, *at));
    if (at) previous = at;
    if (shown && at) {
      out.firstGridFrame = millisSince(start, *at);
      break;
    }
    if (Clock::now() > limit) fail("the grid never showed the catalog's cards");
  }
  window.hide();
  return out;
}

double keyRead(const fs::path& database, std::size_t clips) {
  const Clock::time_point start = Clock::now();
  const std::vector<catalogkit::VideoAsset> read = app::LibraryCatalogReader::catalogRead(database)();
  const double ms = millisSince(start, Clock::now());
  if (read.size() != clips) fail("the key read found " + std::to_string(read.size()) + " clips");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = optionValue(argc, argv, "--runs=", 5);
  const int clips = optionValue(argc, argv, "--clips=", 10000);
  QTemporaryDir work;
  if (!work.isValid()) return 1;
  const fs::path home = work.path().toStdString();
  if (!bench::useXServerAndHome("app_launch_library_bench", argv[0], home)) return 2;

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
  const auto count = static_cast<std::size_t>(clips);

  app::PipelineService service;
  std::printf("warm-up ...\n");
  std::fflush(stdout);
  keyRead(database, count);
  launch(service, count);

  std::vector<double> reads, firstFrames, intervals;
  for (int run = 0; run < runs; ++run) {
    std::printf("run %d of %d ...\n", run + 1, runs);
    std::fflush(stdout);
    const bool readFirst = run % 2 == 0;
    if (readFirst) reads.push_back(keyRead(database, count));
    const Launch l = launch(service, count);
    firstFrames.push_back(l.firstGridFrame);
    intervals.push_back(l.longestInterval);
    if (!readFirst) reads.push_back(keyRead(database, count));
  }
  std::printf("\n%d runs, %d clips\n", runs, clips);
  std::printf("key read alone:        median %8.1f ms, max %8.1f ms\n", percentile(reads, 0.5), percentile(reads, 1));
  std::printf("show to grid frame:    median %8.1f ms, max %8.1f ms\n", percentile(firstFrames, 0.5),
              percentile(firstFrames, 1));
  std::printf("longest frame interval while loading: median %6.1f ms, max %6.1f ms\n", percentile(intervals, 0.5),
              percentile(intervals, 1));
  std::printf("load average (1 min): %.2f at the start, %.2f at the end\n", loadAtStart, loadAverage1());
  const double read = percentile(reads, 0.5);
  std::printf("launch / key read (medians): %.2f\n", read > 0 ? percentile(firstFrames, 0.5) / read : 0);
  benchmark::Shutdown();
  return 0;
}
