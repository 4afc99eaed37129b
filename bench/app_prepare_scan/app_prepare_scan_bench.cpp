// The run preparation of the main window (prepareScan: the folder listed under the scan
// filters and its files counted against the catalog, on the worker pool, until the GUI thread
// has its answer) over a tree of 20,000 files with a catalog of 10,000 described clips among
// them, beside the find program listing the same tree, in one run. Printed last: the ratio
// prepareScan / find of the median times.
//
//   build/ci/bench/app_prepare_scan/app_prepare_scan_bench [--files=N] [--clips=N]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/mainwindow/content_view.h"
#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/main_executor.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/service_bundle.h"
#include "catalogkit/store/catalog_store.h"

// A benchmark, not a leak check.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

// Both counts are read once, when setup() first builds the fixture, so main must parse the options
// before that call.
int gFiles = 20000;
int gClips = 10000;
// Seconds per iteration, kept beside the library's own report so that main can take medians across
// both benchmarks after they have run.
std::vector<double> gPrepare;
std::vector<double> gFind;

// Stands for a signed-out user, so the view gets neither a key nor an API client.
class NoAccount final : public app::MainWindowAccount {
 public:
  bool isSignedIn() const override { return false; }
  std::optional<QString> userId() const override { return std::nullopt; }
  bool hasKey() const override { return false; }
  std::shared_ptr<catalogkit::APIClient> apiClient() const override { return nullptr; }
  HostedBackend hostedBackend() const override { return {}; }
};

struct Setup {
  // Declared first, so it is destroyed last; its destructor removes the tree and the catalog
  // together.
  QTemporaryDir dir;
  fs::path tree;
  fs::path catalog;

  Setup() {
    const fs::path root = dir.path().toStdString();
    tree = root / "Footage";
    catalog = root / "VideoCatalog" / "catalog.sqlite3";
    fs::create_directories(catalog.parent_path());
    catalogkit::CatalogStore store(catalog);
    store.database()->exec("PRAGMA synchronous=OFF;");  // a fixture: speed over durability
    // A thousand files share a folder: i = 2500 becomes day2/take2500.mov. Clips go to the lowest
    // indices, so with the defaults day0 to day9 are catalogued and day10 to day19 are not.
    for (int i = 0; i < gFiles; ++i) {
      const fs::path folder = tree / ("day" + std::to_string(i / 1000));
      // The folder has to exist before its first file, because std::ofstream creates no
      // directories.
      if (i % 1000 == 0) fs::create_directories(folder);
      const fs::path file = folder / ("take" + std::to_string(i) + ".mov");
      std::ofstream(file) << "x";
      if (i < gClips) {
        catalogkit::VideoAsset::AIInsights insights;
        insights.summary = "A described take.";
        store.upsert(catalogkit::VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file.string()),
                                            file.filename().string(), file.filename().string(), {}, insights,
                                            catalogkit::VideoAsset::Category::bRoll,
                                            std::chrono::system_clock::now()));
      }
    }
  }
};

Setup& setup() {
  // Built on the first call and kept until the program exits, so both benchmarks work on the same
  // tree.
  static Setup s;
  return s;
}

void BM_PrepareScan(benchmark::State& state) {
  Setup& s = setup();
  QTemporaryDir home;
  app::UserDefaults defaults(home.filePath("defaults.json"));
  app::AppState appState;
  NoAccount account;
  app::PipelineService::Environment pe;
  pe.defaults = &defaults;
  // The model hooks are stubs, an empty function here and an empty service bundle below, so the
  // timing holds no model work.
  pe.unloadAllModels = [] {};
  pe.makeServices = [](const catalogkit::CatalogConfiguration&, std::shared_ptr<catalogkit::APIClient>,
                       std::shared_ptr<catalogkit::JobStatusProviding>) { return catalogkit::ServiceBundle{}; };
  app::PipelineService service(pe);
  app::ContentView::Environment e;
  e.state = &appState;
  e.account = &account;
  e.service = &service;
  e.defaults = &defaults;
  e.databaseURL = s.catalog;
  e.hasPrewarmedSearchModels = false;
  // Declared after the state, account, service and defaults it points to, and therefore destroyed
  // before them.
  app::ContentView view(std::move(e));
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    // The callback sets a local by reference, so the loop below must not end before it has run.
    // Pumping events there lets answers posted to this thread arrive.
    view.prepareScan(s.tree, [&] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The clock is read before the follow-up run is drained, which keeps that run out of the
    // figure.
    const double seconds = clock.nsecsElapsed() / 1e9;
    state.SetIterationTime(seconds);
    gPrepare.push_back(seconds);
    // The run it started has no folder selected and ends at once.
    while (view.processingTask()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

void BM_Find(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QProcess find;
    find.start("find", {QString::fromStdString(s.tree.string()), "-type", "f", "-name", "*.mov"});
    // Waits without a time limit. Starting the process and collecting its output both count
    // towards the time.
    find.waitForFinished(-1);
    const QByteArray out = find.readAllStandardOutput();
    const double seconds = clock.nsecsElapsed() / 1e9;
    benchmark::DoNotOptimize(out.size());
    state.SetIterationTime(seconds);
    gFind.push_back(seconds);
  }
}

// Takes a copy because sorting reorders it. Five samples give index 2, the middle one; an even
// count gives the upper of the two middle values.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  // Starts at 0 so that the program name stays first in rest, where benchmark::Initialize expects
  // it.
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--files=", 8) == 0) {
      gFiles = std::atoi(argv[i] + 8);
    } else if (std::strncmp(argv[i], "--clips=", 8) == 0) {
      gClips = std::atoi(argv[i] + 8);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Must be set before the application object is built, since Qt picks its platform plugin there.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt sees the program name only. It keeps a reference to this count, so the variable has to
  // outlive the application.
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  // Writes the fixture now, so that its cost does not fall into the first benchmark.
  setup();
  // Manual time makes the library report the value given to SetIterationTime instead of its own
  // clock, which would include the draining.
  benchmark::RegisterBenchmark("prepareScan", BM_PrepareScan)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("find", BM_Find)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  int benchArgc = static_cast<int>(rest.size());
  benchmark::Initialize(&benchArgc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark left out by a filter leaves its vector empty and its median 0; the ratio then
  // prints as 0.00 rather than dividing by zero.
  const double p = median(gPrepare), f = median(gFind);
  std::printf("files %d, catalogued clips %d\n", gFiles, gClips);
  std::printf("median prepareScan %.1f ms, find %.1f ms\n", p * 1000, f * 1000);
  std::printf("ratio prepareScan / find: %.2f\n", f > 0 ? p / f : 0.0);
  return 0;
}
