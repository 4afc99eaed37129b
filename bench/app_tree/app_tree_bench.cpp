// The tree page over the 10,000-clip library, every folder open, beside a plain QML ListView
// over an in-memory model of the same rows (same order, same line heights, the clip rows showing
// the same first preview), on an X server, in one process: the frame intervals while scrolling
// through the whole list, one step a frame, and each frame's own cost. Printed as medians with
// p95 and the share over 16.7 ms, the load average, and last the ratios tree / ListView.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_tree/app_tree_bench
// The basic render loop renders every frame on the GUI thread, so each frameSwapped is counted
// where the view changes; a step moves contentY and waits for the frame that shows it.
// Options (before Google Benchmark's own): --runs=N (default 3).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QAbstractListModel>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/library/library_catalog_fixture.h"
#include "app/library/library_view_model.h"
#include "app/library/tree_navigator_model.h"
#include "app/library/tree_row_model.h"
#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"
#include "bench/support/bench_support.h"
#include "bench/support/window_frames.h"
#include "catalogkit/data/file_url.h"

// Scrolls two QML views over one generated library and compares how long their frames take. The
// clips and the folder tree are built once; each run then opens the tree afresh, copies its rows
// into a plain model and sends both views through scrollThrough. There a FrameClock advances the
// event loop one swap at a time and records the timings, which pile up over the runs in one
// Figures per view. Only after the last run are the samples registered with Google Benchmark and
// the table printed, so reporting adds nothing to the measured frames.
Q_IMPORT_QML_PLUGIN(VantorelPlugin)

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;
using bench::findItem;
using bench::loadAverage1;
double percentile(const std::vector<double>& v, double p) { return bench::nearestRankPercentile(v, p); }
using catalogkit::VideoAsset;

constexpr int kClips = 10000;
// Smaller than a plain clip row with its spacing (58 + 4 = 62 px), so a new row enters about every
// one and a half steps and some frames have no row to create.
constexpr double kScrollStepPx = 40;
constexpr int kScrollSteps = 1500;  // 60,000 px: well into the list and back is not needed
// About 16.67 ms, one frame at 60 Hz.
constexpr double kFrameBudgetMs = 1000.0 / 60;
const QSize kWindowSize(1440, 900);

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Ends the process at once, without destructors or exit handlers, so it can be called with a
// window and the event loop still alive. stdio is not flushed by _Exit, hence the flush before it.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "app_tree_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}


// The library's clips with a first preview each: hard links to a few pictures, so that every
// path is its own file to the caches and decoders.
std::vector<VideoAsset> makeLibrary(const fs::path& previews) {
  // The pictures lie beside the previews folder, not in it, but in the same temporary directory,
  // because a hard link cannot cross file systems.
  std::vector<fs::path> pictures;
  for (int seed = 0; seed < 8; ++seed) {
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor::fromHsv((seed * 45) % 360, 160, 200));
    // The painter must let go of the image before it is saved.
    painter.end();
    pictures.push_back(previews.parent_path() / ("picture" + std::to_string(seed) + ".jpg"));
    if (!image.save(QString::fromStdString(pictures.back().string()), "JPG", 85)) fail("cannot write a JPEG");
  }
  std::vector<VideoAsset> clips;
  for (int i = 0; i < kClips; ++i) {
    clips.push_back(app::testing::generatedClip(i));
    const fs::path file = previews / clips.back().insights.previewImagePaths.front();
    fs::create_directories(file.parent_path());
    // Clip i takes picture i modulo 8, so clip 10 links to picture2.jpg. The call throws if the
    // path exists, so every clip needs a first preview path of its own.
    fs::create_hard_link(pictures[static_cast<std::size_t>(i) % pictures.size()], file);
  }
  return clips;
}

// Frame swaps of one window and each frame's own cost (update request to swap).
class FrameClock final : public QObject {
 public:
  // The clock keeps a reference to the window and must not outlive it.
  explicit FrameClock(QQuickWindow& window) : window_(window) {
    window.installEventFilter(this);
    QObject::connect(&window, &QQuickWindow::frameSwapped, this, [this] {
      const auto now = Clock::now();
      swaps.push_back(now);
      // start_ is empty when no update request came before this swap. The -1 then keeps costs the
      // same length as swaps, and readers have to skip it. Resetting start_ afterwards stops the
      // next frame from reusing an old start.
      costs.push_back(start_ ? msBetween(*start_, now) : -1);
      start_.reset();
      // loop_ is set only inside nextFrame; a swap at another time is recorded and wakes nobody.
      if (loop_) loop_->quit();
    }, Qt::DirectConnection);
  }
  // Runs the event loop until the next swap or the limit, and returns false if no frame came. The
  // timer has the local loop as its context, so a timer still pending when the frame arrives first
  // dies with the loop and cannot end a later wait.
  bool nextFrame(std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    const std::size_t before = swaps.size();
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    return swaps.size() > before;
  }
  std::vector<Clock::time_point> swaps;
  std::vector<double> costs;

 protected:
  // Notes the time before the window handles the request, so the cost covers the work of the whole
  // frame. Returning false passes the event on; swallowing it would stop the rendering.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::UpdateRequest) start_ = Clock::now();
    return false;
  }

 private:
  QQuickWindow& window_;
  std::optional<Clock::time_point> start_;
  QEventLoop* loop_ = nullptr;
};

// The plain side's rows: the texts the tree rows show, in the same order.
class PlainRows final : public QAbstractListModel {
 public:
  struct Row {
    QString name;
    int depth;
    bool isClip;
    QString summary;
    QString meta;
    QString picture;
  };
  // Filled directly, without the model's insert signals, so it has to be complete before a view is
  // attached.
  std::vector<Row> rows;
  int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(rows.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    // There is no range check: the index must be a valid one of this model.
    const Row& r = rows[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::UserRole + 1: return r.name;
      case Qt::UserRole + 2: return r.depth;
      case Qt::UserRole + 3: return r.isClip;
      case Qt::UserRole + 4: return r.summary;
      case Qt::UserRole + 5: return r.meta;
      case Qt::UserRole + 6: return r.picture;
      default: return {};
    }
  }
  // The names must match the delegate's required properties, and the numbers the cases in data();
  // a delegate whose required property finds no role is not created.
  QHash<int, QByteArray> roleNames() const override {
    return {{Qt::UserRole + 1, "name"}, {Qt::UserRole + 2, "depth"}, {Qt::UserRole + 3, "isClip"},
            {Qt::UserRole + 4, "summary"}, {Qt::UserRole + 5, "meta"}, {Qt::UserRole + 6, "picture"}};
  }
};

// The row heights, 58 for a clip and 36 for a folder, and the indent of 20 px a level are fixed
// here by hand. If the tree's rows change, these must follow, or the two sides no longer scroll
// through the same amount of content.
const char* kPlainView = R"(
import QtQuick
ListView {
    objectName: "plainList"
    clip: true
    spacing: 4
    model: plainRows
    delegate: Item {
        required property string name
        required property int depth
        required property bool isClip
        required property string summary
        required property string meta
        required property string picture
        width: ListView.view.width
        height: isClip ? 58 : 36
        Row {
            x: 24 + depth * 20 + 26
            y: 8
            spacing: 10
            Image { visible: isClip; width: 42; height: 26; source: picture; asynchronous: true; sourceSize.width: 400; fillMode: Image.PreserveAspectCrop }
            Column {
                Text { text: name; color: "white"; font.pixelSize: isClip ? 13 : 14 }
                Text { visible: isClip; text: summary; color: "gray"; font.pixelSize: 11 }
                Text { visible: isClip; text: meta; color: "gray"; font.pixelSize: 10 }
            }
        }
    }
}
)";

const char* kTreeView = R"(
import QtQuick
import Vantorel
TreeNavigatorView { navigator: treeNavigator }
)";


// Collects the samples of one side over all runs; rows gets one entry a run. costMs can be shorter
// than intervalMs, since frames without a known start are left out, so the two must not be paired
// by index.
struct Figures {
  std::vector<double> intervalMs;
  std::vector<double> costMs;
  std::vector<double> rows;
};

// Shows the document in a new window, scrolls its list from the top and records the frames.
void scrollThrough(QQmlEngine& engine, const char* document, const char* listName, Figures& figures) {
  QQuickWindow window;
  window.resize(kWindowSize);
  QQmlComponent component(&engine);
  component.setData(document, QUrl(QStringLiteral("file:///vantorel-bench/Host.qml")));
  // Declared after the window and so destroyed before it. setParentItem sets only the visual
  // parent; ownership stays with this pointer.
  std::unique_ptr<QObject> object(component.create());
  auto* item = qobject_cast<QQuickItem*>(object.get());
  // The cast gives null both when creation failed and when the root is not an Item.
  if (!item) fail("cannot load the view: " + component.errorString().toStdString());
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(kWindowSize));
  FrameClock clock(window);
  window.show();
  // Lets the first layout and the asynchronous images settle, for at most 10 × 200 ms = 2 s. The
  // result is ignored because a window with nothing left to draw swaps no frame.
  for (int i = 0; i < 10; ++i) clock.nextFrame(std::chrono::milliseconds(200));
  QQuickItem* list = findItem(item, listName);
  if (!list) fail(std::string("no ") + listName);
  figures.rows.push_back(list->property("count").toDouble());
  const std::size_t from = clock.swaps.size();
  double y = list->property("contentY").toDouble();
  for (int step = 0; step < kScrollSteps; ++step) {
    // The position is kept here and not read back from the list, so each step asks for exactly 40
    // px more than the last.
    y += kScrollStepPx;
    list->setProperty("contentY", y);
    if (!clock.nextFrame(std::chrono::seconds(10))) fail(std::string(listName) + ": a scroll step showed no frame");
  }
  // Starts one past the first scroll frame, whose interval would reach back into the settling
  // time. With one swap a step, 1500 steps give 1499 intervals.
  for (std::size_t i = from + 1; i < clock.swaps.size(); ++i) {
    figures.intervalMs.push_back(msBetween(clock.swaps[i - 1], clock.swaps[i]));
    if (clock.costs[i] >= 0) figures.costMs.push_back(clock.costs[i]);
  }
  window.hide();
}

// Percentage of the samples strictly above the frame budget, 0 for none: of 10, 16, 17 and 40 ms
// two are over, which gives 50.
double overBudget(const std::vector<double>& v) {
  if (v.empty()) return 0;
  return 100.0 * static_cast<double>(std::count_if(v.begin(), v.end(), [](double ms) { return ms > kFrameBudgetMs; })) /
         static_cast<double>(v.size());
}

void registerSamples(const std::string& name, const std::vector<double>& ms) {
  std::vector<double> seconds;
  // The samples are handed over in seconds: 12.5 ms becomes 0.0125.
  for (double m : ms) seconds.push_back(m / 1000.0);
  bench::registerPeerPasses(name, seconds, static_cast<int>(seconds.size()));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(arg.c_str() + 7));
      // Takes the option out of argv so that Google Benchmark does not see it. The next argument
      // moves into slot i, and --i makes the loop look at that slot again. A value that is not a
      // number reads as 0 and is raised to 1 run.
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 0);
  ::setenv("QSG_RENDER_LOOP", "basic", 0);
  ::setenv("QT_QPA_UPDATE_IDLE_TIME", "0", 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  // Checked before QGuiApplication is built, because Qt aborts the process when the xcb platform
  // finds no display. QT_QPA_PLATFORM was given a value above if it had none.
  if (std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb" && !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "app_tree_bench needs an X server: xvfb-run -a -s \"-screen 0 1600x1000x24\" %s\n", argv[0]);
    return 2;
  }
  QTemporaryDir work;
  if (!work.isValid()) return 1;
  const fs::path root = work.path().toStdString();
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  QGuiApplication::setApplicationName(QStringLiteral("Vantorel"));
  QGuiApplication application(argc, argv);
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  benchmark::Initialize(&argc, argv);

  const double loadAtStart = loadAverage1();
  const fs::path previews = root / "Previews";
  std::printf("writing %d clips with a preview each ...\n", kClips);
  std::fflush(stdout);
  app::AppState state;
  state.setAssets(makeLibrary(previews));
  app::LibraryViewModel viewModel;
  // The folder given here must be the one makeLibrary linked the previews into.
  viewModel.rebuildFolderTree(state.assets(), previews);

  Figures tree, plain;
  for (int run = 0; run < runs; ++run) {
    // A new navigator opens every folder; the plain list copies its rows.
    app::TreeNavigatorModel navigator;
    navigator.attach(state, viewModel);
    app::TreeRowModel& rows = *navigator.rows();
    // The row count is read again on every pass, so rows that opening a folder adds below i are
    // reached later in the same walk and nested folders open too. The check for an expanded row
    // matters because toggle would close it.
    for (int i = 0; i < rows.rowCount(); ++i) {
      if (rows.data(rows.index(i), app::TreeRowModel::HasChildrenRole).toBool() &&
          !rows.data(rows.index(i), app::TreeRowModel::IsExpandedRole).toBool()) {
        rows.toggle(rows.data(rows.index(i), app::TreeRowModel::NodeIdRole).toString());
      }
    }
    PlainRows plainRows;
    for (const auto& row : rows.rows()) {
      const bool isClip = row.node->asset.has_value();
      PlainRows::Row r{QString::fromStdString(isClip ? catalogkit::urlLastPathComponent(row.node->asset->url) : row.node->title),
                       row.depth, isClip, {}, {}, {}};
      if (isClip) {
        r.summary = QString::fromStdString(row.node->asset->insights.summary);
        r.meta = QString::fromStdString(app::clipDurationText(row.node->asset->metadata.duration)) + "  —  " +
                 QString::fromStdString(app::LibraryViewModel::displayDate(*row.node->asset));
        r.picture = QUrl::fromLocalFile(QString::fromStdString((previews / row.node->asset->insights.previewImagePaths.front()).string())).toString();
      }
      plainRows.rows.push_back(std::move(r));
    }
    // Declared after the navigator and the plain rows, so it is destroyed first and no binding
    // outlives the objects it reads. The context properties must be set before a document that
    // uses their names is created.
    QQmlEngine engine;
    app::prepareQmlEngine(engine, state);
    engine.rootContext()->setContextProperty(QStringLiteral("treeNavigator"), &navigator);
    engine.rootContext()->setContextProperty(QStringLiteral("plainRows"), &plainRows);
    std::printf("run %d of %d: %d rows open; load average %.2f; %s first\n", run + 1, runs, rows.rowCount(),
                loadAverage1(), run % 2 == 0 ? "tree" : "listview");
    std::fflush(stdout);
    // The order alternates so that whatever the first view warms up does not always favour the
    // same side. With the default 3 runs the tree goes first in runs 1 and 3.
    if (run % 2 == 0) {
      scrollThrough(engine, kTreeView, "treeList", tree);
      scrollThrough(engine, kPlainView, "plainList", plain);
    } else {
      scrollThrough(engine, kPlainView, "plainList", plain);
      scrollThrough(engine, kTreeView, "treeList", tree);
    }
  }
  const double loadAtEnd = loadAverage1();

  // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered by
  // then.
  registerSamples("tree_scroll_frame_interval", tree.intervalMs);
  registerSamples("listview_scroll_frame_interval", plain.intervalMs);
  registerSamples("tree_scroll_frame_cost", tree.costMs);
  registerSamples("listview_scroll_frame_cost", plain.costMs);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

#if defined(__OPTIMIZE__)
  // GCC and Clang define __OPTIMIZE__ when optimization is on; the build kind is printed because
  // the timings depend on it.
  const char* build = "optimized";
#else
  const char* build = "unoptimized";
#endif
  std::printf("\nThe tree page, every folder open (%0.f rows), beside a plain ListView of the same rows: %d run(s),"
              " window %dx%d, platform %s, render loop %s; %s build\n",
              percentile(tree.rows, 100), runs, kWindowSize.width(), kWindowSize.height(),
              qPrintable(QGuiApplication::platformName()), std::getenv("QSG_RENDER_LOOP"), build);
  std::printf("scrolling: %d steps of %.0f px, one a frame; times in ms\n", kScrollSteps, kScrollStepPx);
  std::printf("%-34s %27s %27s\n", "", "tree median / p95 / max", "listview median / p95 / max");
  const auto line = [](const char* label, const std::vector<double>& a, const std::vector<double>& b) {
    std::printf("%-34s %9.2f %8.2f %8.2f %9.2f %8.2f %8.2f\n", label, percentile(a, 50), percentile(a, 95),
                percentile(a, 100), percentile(b, 50), percentile(b, 95), percentile(b, 100));
  };
  line("frame interval while scrolling", tree.intervalMs, plain.intervalMs);
  line("  frame's own cost", tree.costMs, plain.costMs);
  std::printf("%-34s %9.1f %27.1f\n", "intervals over 16.7 ms (%)", overBudget(tree.intervalMs), overBudget(plain.intervalMs));
  std::printf("load average (1 min): %.2f at start, %.2f at end\n", loadAtStart, loadAtEnd);
  // Guards the division: without a usable plain median the ratio prints as 0.00.
  const double b = percentile(plain.intervalMs, 50);
  std::printf("ratio tree / listview, median frame interval: %.2f\n", b > 0 ? percentile(tree.intervalMs, 50) / b : 0.0);
  benchmark::Shutdown();
  return 0;
}
