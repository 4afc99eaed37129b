// The scene results grid's frame intervals on an X server, in one process: 200 scene cards in
// adaptive columns inside a flickable, while the window is resized step by step and while the
// cards are scrolled, beside a plain GridView of 200 rectangles of the cards' size. Printed as the
// median and 99th percentile of the intervals between swapped frames per phase and side, the load
// average at the start and the end, and last the ratios grid / plain.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_scene_grid/app_scene_grid_bench
// The program picks the xcb platform and the basic render loop unless told otherwise: every frame
// is rendered and swapped on the GUI thread, and each step waits for the frame that shows it, so
// an interval is one driven frame. QT_QPA_UPDATE_IDLE_TIME is 0 so that the platform adds no wait.
// A short warm-up of both sides goes first and is not counted; the sides alternate which goes first.
// Options (before Google Benchmark's own): --runs=N (default 3).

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

#include "app/export/scene_results_grid_model.h"
#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "bench/support/window_frames.h"
#include "catalogkit/data/file_url.h"
#include "platform/foundation/dates.h"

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
using bench::Phases;
using bench::printPhases;

constexpr int kCards = 200;
constexpr int kSteps = 120;
const QSize kWindowSize(1440, 900);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "app_scene_grid_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct NoDialog : app::FolderDialog {
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

// The two sides: the real grid in a flickable, and a plain GridView of same-size rectangles whose
// cell width follows the same column count.
const char* kGridSide = R"(import QtQuick
import Vantorel
Flickable {
    id: flick
    objectName: "scroller"
    property var gridModel
    contentWidth: width
    contentHeight: grid.height
    SceneResultsGrid { id: grid; width: flick.width; model: flick.gridModel }
})";

const char* kPlainSide = R"(import QtQuick
GridView {
    objectName: "scroller"
    property var gridModel
    readonly property int columns: Math.max(1, Math.floor((width + 10) / 330))
    cellWidth: width / columns
    cellHeight: 182
    model: 200
    delegate: Rectangle { width: GridView.view.cellWidth - 10; height: 172; radius: 12; color: "#262626"; border.color: "#4d4d4d" }
})";

void runSide(bool real, app::AppState& state, QObject* model, Phases& out, int steps = kSteps) {
  QQmlEngine engine;
  app::prepareQmlEngine(engine, state);
  QQuickWindow window;
  window.setColor(QColor(13, 13, 13));
  window.resize(kWindowSize);
  QQmlComponent component(&engine);
  component.setData(real ? kGridSide : kPlainSide, QUrl(QStringLiteral("file:///bench/Host.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(
      component.createWithInitialProperties({{QStringLiteral("gridModel"), QVariant::fromValue(model)}})));
  if (!root) fail("cannot load the view: " + component.errorString().toStdString());
  root->setParentItem(window.contentItem());
  root->setSize(QSizeF(window.size()));
  QObject::connect(&window, &QWindow::widthChanged, root.get(), [&] { root->setWidth(window.width()); });
  QObject::connect(&window, &QWindow::heightChanged, root.get(), [&] { root->setHeight(window.height()); });
  Frames frames(window, "app_scene_grid_bench");
  window.show();
  for (int i = 0; i < 30; ++i) frames.next();

  std::optional<Clock::time_point> previous = frames.next();
  for (int i = 0; i < steps; ++i) {
    const int k = i % 20 < 10 ? i % 20 : 20 - i % 20;
    window.resize(kWindowSize.width() - k * 40, kWindowSize.height() - k * 8);
    const auto at = frames.next();
    if (previous && at) out.resize.push_back(std::chrono::duration<double, std::milli>(*at - *previous).count());
    previous = at;
  }
  window.resize(kWindowSize);
  for (int i = 0; i < 30; ++i) frames.next();  // past the grid's quiet period after a resize

  const double range = std::max(0.0, root->property("contentHeight").toDouble() - root->height());
  if (range < 100) fail("nothing to scroll");
  previous = frames.next();
  double y = 0, step = 24;
  for (int i = 0; i < steps; ++i) {
    if (y + step > range || y + step < 0) step = -step;
    y += step;
    root->setProperty("contentY", y);
    const auto at = frames.next();
    if (previous && at) out.scroll.push_back(std::chrono::duration<double, std::milli>(*at - *previous).count());
    previous = at;
  }
  window.hide();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = optionValue(argc, argv, "--runs=", 3);
  QTemporaryDir work;
  if (!work.isValid()) return 1;
  const fs::path home = work.path().toStdString();
  if (!bench::useXServerAndHome("app_scene_grid_bench", argv[0], home)) return 2;

  QGuiApplication application(argc, argv);
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  benchmark::Initialize(&argc, argv);
  const double loadAtStart = loadAverage1();

  // 200 scenes of 20 clips; none cut, none with frames (the strips show their gradient).
  app::UserDefaults defaults(QString::fromStdString((home / "defaults.json").string()));
  NoDialog dialog;
  app::SceneDragExportController controller(defaults, dialog, nullptr, home / "data");
  app::SceneResultsGridModel model(controller);
  model.setFrameLoader([](const catalogkit::SectionSearchResult&, const fs::path&) { return QList<QImage>{}; });
  std::vector<catalogkit::SectionSearchResult> sections;
  for (int clip = 0; clip < 20; ++clip) {
    const fs::path file = home / "Footage" / ("A" + std::to_string(100 + clip) + ".mov");
    const catalogkit::VideoAsset asset(Uuid::random(), catalogkit::fileUrlFromPath(file), file.filename().string(),
                                       std::nullopt, {}, {}, catalogkit::VideoAsset::Category::bRoll,
                                       dates::fromMillis(1714564800000));
    for (int s = 0; s < kCards / 20; ++s) {
      catalogkit::VideoAsset::AIInsights::SceneSegment segment;
      segment.start = s * 12.5;
      segment.end = s * 12.5 + 9;
      segment.title = "Scene " + std::to_string(s + 1);
      segment.description = "A wide shot of the harbour as the boats come in.";
      sections.emplace_back(catalogkit::SectionSearchResult::makeKey(asset.id(), segment), asset, segment,
                            0.5 + s * 0.04);
    }
  }
  model.setSections(std::move(sections));
  app::AppState state;

  std::printf("warm-up ...\n");
  std::fflush(stdout);
  {
    Phases ignored;
    runSide(true, state, &model, ignored, 20);
    runSide(false, state, &model, ignored, 20);
  }
  Phases grid, plain;
  for (int run = 0; run < runs; ++run) {
    std::printf("run %d of %d ...\n", run + 1, runs);
    std::fflush(stdout);
    if (run % 2 == 0) {
      runSide(true, state, &model, grid);
      runSide(false, state, &model, plain);
    } else {
      runSide(false, state, &model, plain);
      runSide(true, state, &model, grid);
    }
  }
  std::printf("\nframe intervals over %d runs of %d steps, %d cards\n", runs, kSteps, kCards);
  printPhases("grid", 6, grid);
  printPhases("plain", 6, plain);
  std::printf("load average (1 min): %.2f at the start, %.2f at the end\n", loadAtStart, loadAverage1());
  const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b, double p) {
    const double d = percentile(b, p);
    return d > 0 ? percentile(a, p) / d : 0;
  };
  std::printf("grid / plain: resize median %.2f, p99 %.2f; scroll median %.2f, p99 %.2f\n",
              ratio(grid.resize, plain.resize, 0.5), ratio(grid.resize, plain.resize, 0.99),
              ratio(grid.scroll, plain.scroll, 0.5), ratio(grid.scroll, plain.scroll, 0.99));
  benchmark::Shutdown();
  return 0;
}
