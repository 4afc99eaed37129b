// The director chat's frame intervals on an X server, in one process: a transcript of 200
// messages (every tenth reply a beat sheet of six beats, the rest prose) in a ListView of the
// page's message rows while it is scrolled, beside a plain ListView of 200 text rows of the same
// heights. Printed as the median and 99th percentile of the intervals between swapped frames per
// side, the load average at the start and the end, and last the ratio chat / plain.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_chat/app_chat_bench
// The program picks the xcb platform and the basic render loop unless told otherwise: every frame
// is rendered and swapped on the GUI thread, and each step waits for the frame that shows it.
// A short warm-up of both sides goes first and is not counted; the sides alternate which goes first.
// Options (before Google Benchmark's own): --runs=N (default 3).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/chat/director_page_model.h"
#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "bench/support/window_frames.h"
#include "catalogkit/data/file_url.h"
#include "platform/concurrency/worker_pool.h"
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

constexpr int kMessages = 200;
constexpr int kSteps = 160;
const QSize kWindowSize(1100, 900);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "app_chat_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct NoDialog : app::FolderDialog {
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

const char* kChatSide = R"(import QtQuick
import Vantorel
ListView {
    objectName: "scroller"
    property var rows: []
    property var heights: []
    model: rows
    spacing: 16
    delegate: ChatMessageRow { x: 24; width: ListView.view.width - 48; row: modelData }
})";

const char* kPlainSide = R"(import QtQuick
ListView {
    objectName: "scroller"
    property var rows: []
    property var heights: []
    model: heights.length
    spacing: 16
    delegate: Text { x: 24; width: ListView.view.width - 48; height: ListView.view.heights[index]; color: "#e6e6e6"; text: "Message " + index; wrapMode: Text.Wrap }
})";

// The chat side's delegate heights, read once as it passes every row; the plain side's rows take them.
std::vector<double> measured;

void runSide(bool real, app::AppState& state, const QVariantList& rows, std::vector<double>& out, int steps = kSteps) {
  QQmlEngine engine;
  app::prepareQmlEngine(engine, state);
  QQuickWindow window;
  window.setColor(QColor(13, 13, 13));
  window.resize(kWindowSize);
  QQmlComponent component(&engine);
  component.setData(real ? kChatSide : kPlainSide, QUrl(QStringLiteral("file:///bench/Host.qml")));
  QVariantList heights;
  for (double h : measured) heights << h;
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
      {{QStringLiteral("rows"), rows}, {QStringLiteral("heights"), heights}})));
  if (!root) fail("cannot load the view: " + component.errorString().toStdString());
  root->setParentItem(window.contentItem());
  root->setSize(QSizeF(window.size()));
  Frames frames(window, "app_chat_bench");
  window.show();
  for (int i = 0; i < 30; ++i) frames.next();

  if (real && measured.empty()) {
    // One pass to the end so that every delegate was made once and the content height is known.
    for (int i = 0; i < kMessages; ++i) {
      QMetaObject::invokeMethod(root.get(), "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 0));
      frames.next();
    }
    for (int i = 0; i < kMessages; ++i) {
      QVariant item;
      QMetaObject::invokeMethod(root.get(), "itemAtIndex", Q_RETURN_ARG(QVariant, item), Q_ARG(int, i));
      auto* delegate = qvariant_cast<QQuickItem*>(item);
      measured.push_back(delegate ? delegate->height() : 60);
    }
    QMetaObject::invokeMethod(root.get(), "positionViewAtBeginning");
    for (int i = 0; i < 10; ++i) frames.next();
  }

  std::optional<Clock::time_point> previous = frames.next();
  double y = 0, step = 40;
  for (int i = 0; i < steps; ++i) {
    const double range = std::max(0.0, root->property("contentHeight").toDouble() - root->height());
    if (range < 100) fail("nothing to scroll");
    if (y + step > range || y + step < 0) step = -step;
    y += step;
    root->setProperty("contentY", y);
    const auto at = frames.next();
    if (previous && at) out.push_back(std::chrono::duration<double, std::milli>(*at - *previous).count());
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
  if (!bench::useXServerAndHome("app_chat_bench", argv[0], home)) return 2;

  QGuiApplication application(argc, argv);
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  benchmark::Initialize(&argc, argv);
  const double loadAtStart = loadAverage1();

  app::UserDefaults defaults(QString::fromStdString((home / "defaults.json").string()));
  NoDialog dialog;
  WorkerPool pool(2);
  app::MessageRowModel::Context context;
  context.previewsRoot = home / "Previews";
  context.services.defaults = &defaults;
  context.services.dialog = &dialog;
  context.services.defaultRoot = home / "data";
  context.services.placeholderFolder = home / "masters";
  context.services.pool = &pool;

  // Five clips of four scenes each; the beat sheets cite them, one beat a clip no longer there.
  std::vector<catalogkit::VideoAsset> assets;
  std::vector<catalogkit::SectionSearchResult> sections;
  for (int clip = 0; clip < 5; ++clip) {
    const fs::path file = home / "Footage" / ("A" + std::to_string(100 + clip) + ".mov");
    catalogkit::VideoAsset::MediaMetadata metadata;
    metadata.duration = 60;
    assets.emplace_back(Uuid::random(), catalogkit::fileUrlFromPath(file), file.filename().string(), std::nullopt,
                        metadata, catalogkit::VideoAsset::AIInsights::empty(), catalogkit::VideoAsset::Category::bRoll,
                        dates::fromMillis(1714564800000));
    for (int s = 0; s < 4; ++s) {
      catalogkit::VideoAsset::AIInsights::SceneSegment segment;
      segment.start = s * 12;
      segment.end = s * 12 + 10;
      segment.title = "Scene " + std::to_string(s + 1);
      sections.emplace_back(catalogkit::SectionSearchResult::makeKey(assets.back().id(), segment), assets.back(),
                            segment, 0.5 + s * 0.1);
    }
  }
  std::vector<std::set<Uuid>> clipSelections(kMessages);
  std::vector<std::set<std::string>> sceneSelections(kMessages);
  std::vector<std::unique_ptr<app::MessageRowModel>> models;
  QVariantList rows;
  for (int i = 0; i < kMessages; ++i) {
    app::SearchMessage m;
    m.id = Uuid::random();
    m.timestamp = dates::fromMillis(1714564800000 + i * 60000LL);
    if (i % 2 == 0) {
      m.role = app::SearchMessage::Role::user;
      m.text = "Find the harbour shots for take " + std::to_string(i / 2);
    } else if (i % 10 == 9) {
      m.role = app::SearchMessage::Role::assistant;
      m.text = "Here is a 40 s plan.\n\n```json\n{\"beats\": []}\n```";
      m.assets = assets;
      m.sections = sections;
      std::vector<catalogkit::BeatRef> refs;
      for (int b = 0; b < 6; ++b) {
        catalogkit::BeatRef r;
        r.beat = "Beat " + std::to_string(b + 1);
        if (b == 5) {
          r.ref = "GONE_CLIP";
          r.type = "clip";
        } else {
          r.ref = "A" + std::to_string(100 + b % 5) + ":00:" + (b % 4 == 0 ? "00-00:10" : "12-00:22");
          r.type = "scene";
        }
        refs.push_back(r);
      }
      m.beatRefs = refs;
    } else {
      m.role = app::SearchMessage::Role::assistant;
      m.text = "Two clips fit the **harbour** idea: the wide opening and the close-up of the ropes. "
               "Both are well lit and steady.";
    }
    models.push_back(std::make_unique<app::MessageRowModel>(
        m, std::nullopt, app::ChatSelectionBinding::over(clipSelections[i], sceneSelections[i]), context));
    rows << QVariant::fromValue(static_cast<QObject*>(models.back().get()));
  }
  app::AppState state;

  std::printf("warm-up ...\n");
  std::fflush(stdout);
  {
    std::vector<double> ignored;
    runSide(true, state, rows, ignored, 20);
    runSide(false, state, rows, ignored, 20);
  }
  std::vector<double> chat, plain;
  for (int run = 0; run < runs; ++run) {
    std::printf("run %d of %d ...\n", run + 1, runs);
    std::fflush(stdout);
    if (run % 2 == 0) {
      runSide(true, state, rows, chat);
      runSide(false, state, rows, plain);
    } else {
      runSide(false, state, rows, plain);
      runSide(true, state, rows, chat);
    }
  }
  std::printf("\nscroll frame intervals over %d runs of %d steps, %d messages (20 beat sheets)\n", runs, kSteps,
              kMessages);
  std::printf("chat   median %6.2f ms, p99 %6.2f ms (%zu)\n", percentile(chat, 0.5), percentile(chat, 0.99), chat.size());
  std::printf("plain  median %6.2f ms, p99 %6.2f ms (%zu)\n", percentile(plain, 0.5), percentile(plain, 0.99),
              plain.size());
  std::printf("load average (1 min): %.2f at the start, %.2f at the end\n", loadAtStart, loadAverage1());
  const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b, double p) {
    const double d = percentile(b, p);
    return d > 0 ? percentile(a, p) / d : 0;
  };
  std::printf("chat / plain: scroll median %.2f, p99 %.2f\n", ratio(chat, plain, 0.5), ratio(chat, plain, 0.99));
  models.clear();
  benchmark::Shutdown();
  return 0;
}
