// Opening a clip from the library grid: from the card's double click (the grid's openClip, which
// the card's handler calls) to the first frame that shows the detail overlay and to the first
// video frame its player presents; beside the playback engine alone opening the same clip and
// presenting its first picture. A 30-second 1280 x 720 H.264 clip with previews, in a catalog
// made at start-up in a private folder. Medians with the runs printed last.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_detail_open/app_detail_open_bench
// Options (before Google Benchmark's own): --runs=N (default 10).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/detail/detail_overlay_host.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/media/player_controller.h"
#include "app/shell/app_paths.h"
#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"
#include "bench/support/bench_support.h"
#include "bench/support/window_frames.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/dates.h"
#include "platform/media/playback/playback_engine.h"

// The QML plugin is linked in statically, and this macro makes the program refer to it, so that
// the linker keeps it and its types are there when the QML engine loads ContentView.qml.
Q_IMPORT_QML_PLUGIN(VantorelPlugin)

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;
using bench::findItem;
using catalogkit::VideoAsset;

const QSize kWindowSize(1440, 1000);

// Ends the process at once, without destructors or exit handlers, so it can be called while the
// engine, the window and worker threads are alive.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "app_detail_open_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Polls `done` between short passes of the event loop. A condition that already holds returns true
// with no events run, and one met in the last pass still counts, because it is checked before the
// limit.
bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}


void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (bench::runQuiet(argv) != 0) fail("ffmpeg failed");
}

// File, metadata and scenes have to agree: 30 seconds of video, a duration of 30, and six scenes
// of five seconds with one preview each.
VideoAsset makeClip(const fs::path& root) {
  const fs::path clip = root / "Day1" / "A001.mp4";
  fs::create_directories(clip.parent_path());
  fs::create_directories(root / "Previews" / "A001");
  // At 25 frames a second, `-g 25` puts a key frame at least once a second.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=30", "-c:v", "libx264", "-preset", "veryfast",
          "-g", "25", "-pix_fmt", "yuv420p", clip.string()});
  // One picture for every five seconds of a 30-second clip gives 1.jpg to 6.jpg, scaled from 1280
  // x 720 to 640 x 360.
  ffmpeg({"-i", clip.string(), "-vf", "fps=1/5,scale=640:-1", "-q:v", "5", (root / "Previews" / "A001" / "%d.jpg").string()});
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 30;
  VideoAsset::AIInsights insights;
  insights.summary = "A test pattern moving for half a minute.";
  insights.tags = {"pattern", "test"};
  // The index counts from 0 and ffmpeg's files from 1: i = 0 is seconds 0 to 5 with A001/1.jpg, i
  // = 5 is 25 to 30 with A001/6.jpg. The paths are relative to the Previews folder.
  for (int i = 0; i < 6; ++i) {
    VideoAsset::AIInsights::SceneSegment scene;
    scene.start = i * 5;
    scene.end = i * 5 + 5;
    scene.title = "Scene " + std::to_string(i + 1);
    insights.scenes.push_back(scene);
    insights.previewImagePaths.push_back("A001/" + std::to_string(i + 1) + ".jpg");
  }
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(clip), "Day1/A001.mp4", std::nullopt, metadata,
                    insights, VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
}

// The engine alone: a new engine on the clip, played, until its first picture is presented.
double engineFirstPicture(const fs::path& clip) {
  // `shown` is guarded by the mutex and never goes back to false, so a picture presented before
  // the wait begins is not missed.
  struct FirstPicture final : media::playback::VideoSink {
    std::mutex mutex;
    std::condition_variable cv;
    bool shown = false;
    void present(std::shared_ptr<const media::playback::VideoFrame>) override {
      std::lock_guard lock(mutex);
      shown = true;
      cv.notify_all();
    }
  };
  auto sink = std::make_shared<FirstPicture>();
  // The clock starts before the engine is constructed, so its set-up is part of the figure; its
  // teardown is not, as the time is taken before the return.
  const auto start = Clock::now();
  media::playback::PlaybackEngine engine(sink, {});
  engine.replaceCurrentItem(media::playback::MediaItem::file(clip));
  engine.play();
  // Declared after the engine, so the mutex is released before the engine is destroyed and a late
  // `present` can't block on it. Qt's event loop does not run during this wait.
  std::unique_lock lock(sink->mutex);
  if (!sink->cv.wait_for(lock, std::chrono::seconds(30), [&] { return sink->shown; })) fail("the engine showed nothing");
  return secondsBetween(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      // Text that is no number reads as 0 and is raised to 1, so at least one run is made.
      runs = std::max(1, std::atoi(arg.c_str() + 7));
      // Takes the option out of argv so that later parsers don't see it. Stepping `i` back makes
      // the loop look at the argument that moved into this slot.
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 0);
  ::setenv("QSG_RENDER_LOOP", "basic", 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  // Checked before QGuiApplication is made, since the xcb platform aborts without a display.
  // Another platform set by the caller is kept and skips this check.
  if (std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb" && !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "app_detail_open_bench needs an X server: xvfb-run -a -s \"-screen 0 1600x1000x24\" %s\n",
                 argv[0]);
    return 2;
  }
  // Declared before the models and the QML engine, so the folder is removed after they are gone.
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
  app::AppPaths::installLibraryFolder();
  benchmark::Initialize(&argc, argv);

  std::printf("making a 30 s 720p clip ...\n");
  std::fflush(stdout);
  const VideoAsset clip = makeClip(root);
  const fs::path catalogFile = root / "catalog.sqlite3";
  // The store is a temporary that ends with this statement; the grid and the host read the clip
  // back from the file.
  catalogkit::CatalogStore(catalogFile).upsert(clip);

  app::AppState state;
  app::LibraryViewModel viewModel;
  app::LibraryGridModel::Dependencies gridDeps;
  gridDeps.read = app::LibraryGridModel::catalogPageRead(catalogFile);
  gridDeps.readOne = app::LibraryGridModel::catalogClipRead(catalogFile);
  gridDeps.previewsFolder = root / "Previews";
  app::LibraryGridModel grid(gridDeps);
  app::LibraryPage page(state, viewModel, grid, root / "Previews");
  app::DetailOverlayHost::Dependencies hostDeps;
  hostDeps.readOne = app::LibraryGridModel::catalogClipRead(catalogFile);
  // Reads the state by reference, so `state` has to outlive the host; it is declared earlier for
  // that.
  hostDeps.allAssets = [&state] { return state.assets(); };
  hostDeps.previewsRoot = root / "Previews";
  hostDeps.pane = app::DetailOverlayHost::applicationPaneDependencies(nullptr, nullptr, nullptr);
  app::DetailOverlayHost host(hostDeps);
  state.setCurrentView(app::ViewType::descriptions);
  state.setAssets({clip});

  QQmlEngine engine;
  app::prepareQmlEngine(engine, state);
  QQuickWindow window;
  window.resize(kWindowSize);
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Vantorel/qml/ContentView.qml")));
  // Declared after the engine and the window, so the view is deleted before both. setParentItem
  // below sets the visual parent only and leaves ownership here.
  std::unique_ptr<QObject> object(component.create());
  auto* item = qobject_cast<QQuickItem*>(object.get());
  if (!item) fail("cannot load the content view: " + component.errorString().toStdString());
  item->setProperty("library", QVariant::fromValue(static_cast<QObject*>(&page)));
  item->setProperty("detailHost", QVariant::fromValue(static_cast<QObject*>(&host)));
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(kWindowSize));
  std::atomic<int> swaps{0};
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swaps.fetch_add(1); });
  window.show();
  const QString clipId = QString::fromStdString(clip.id().toString());
  // openClip is timed on a library already on screen, so loading the page stays out of the
  // figures.
  if (!spinUntil([&] { return findItem(item, ("card_" + clipId).toUtf8().constData()) != nullptr; },
                 std::chrono::seconds(30)))
    fail("the library card never showed");

  std::vector<double> paneFrame, videoFrame, engineAlone;
  for (int run = 0; run < runs; ++run) {
    // The engine alone first, on the same (now cached) file.
    engineAlone.push_back(engineFirstPicture(fs::path(catalogkit::pathFromFileUrl(clip.url).value())));

    // The first picture is stamped where it is presented: the player is made while the view
    // is built, so its first frame may come before the pane's first frame.
    std::optional<Clock::time_point> presentedAt;
    // hookPlayer can be reached several times in a run; this flag keeps it to one connection.
    bool hooked = false;
    // Does nothing while there is no pane or no player yet; playerChanged calls it again later.
    const auto hookPlayer = [&] {
      auto* controller = host.pane() ? qobject_cast<app::PlayerController*>(host.pane()->pane().playerObject()) : nullptr;
      if (!controller || hooked) return;
      hooked = true;
      QObject::connect(controller, &app::PlayerController::framePresented, controller, [&] {
        if (!presentedAt) presentedAt = Clock::now();
      });
    };
    // The view (and with it the player) may be built before this runs: the player is looked at
    // at once too.
    QMetaObject::Connection paneMade = QObject::connect(&host, &app::DetailOverlayHost::paneChanged, &host, [&] {
      if (!host.pane()) return;
      QObject::connect(&host.pane()->pane(), &app::PlayerPaneState::playerChanged, host.pane(), hookPlayer);
      hookPlayer();
    });
    // The hooks are in place before the clock starts, so connecting is not timed and a pane made
    // inside openClip is caught.
    const auto start = Clock::now();
    grid.openClip(clipId);
    if (!spinUntil([&] { return findItem(item, "videoPreviewView") != nullptr; }, std::chrono::seconds(30)))
      fail("the overlay never opened");
    // Counted once the view exists, so a later swap is a frame drawn with the overlay in the
    // scene.
    const int swapsAtPane = swaps.load();
    if (!spinUntil([&] { return swaps.load() > swapsAtPane; }, std::chrono::seconds(30))) fail("no frame showed the pane");
    paneFrame.push_back(secondsBetween(start, Clock::now()));
    if (!spinUntil([&] { return presentedAt.has_value(); }, std::chrono::seconds(30))) fail("the player presented nothing");
    // Uses the stamp, not the present time: a picture presented at 150 ms counts as 0.15 s even if
    // the pane's frame came at 180 ms.
    videoFrame.push_back(secondsBetween(start, *presentedAt));
    // The handler refers to this run's locals while the host lives on, so it is disconnected
    // before close() and before the next run.
    QObject::disconnect(paneMade);
    host.close();
    // The old overlay must be gone, or the next run would find it at once. A timeout here does not
    // end the program.
    spinUntil([&] { return findItem(item, "videoPreviewView") == nullptr; }, std::chrono::seconds(10));
    const int settled = swaps.load();
    // Waits for three more frames, as from 50 to 53, or two seconds, because a still window may
    // draw none.
    spinUntil([&] { return swaps.load() > settled + 2; }, std::chrono::seconds(2));
  }

  // The samples are in seconds, one per run in each of the three vectors; the measuring is over by
  // now.
  bench::registerPeerPasses("overlay_first_frame", paneFrame, static_cast<int>(paneFrame.size()));
  bench::registerPeerPasses("overlay_first_video_frame", videoFrame, static_cast<int>(videoFrame.size()));
  bench::registerPeerPasses("engine_alone_first_picture", engineAlone, static_cast<int>(engineAlone.size()));
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
