// Opening a shared clip to its first video frame: the shared clip's sheet opening the published
// stream (the bridge's loader minting a session, its sealed playlist opened and rewritten, the
// first segments fetched from a loopback relay and decrypted) on the playback engine's
// controller, beside the same controller opening the same plain stream from a loopback static
// server (the same HTTP server, no bridge) in the same run. Each open starts from nothing: a new
// sheet, loader and bridge, or a new controller. The stream is a 20 s H.264 clip cut into 6 s
// fragmented-MP4 segments by ffmpeg. The sheet's own open resolves the clip key through the
// hosted tables; here the loader is handed the key, so that what is timed is the sheet, the
// bridge and the engine. The ratio bridge/static of the medians is printed last.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/collections/shared_clip_player.h"
#include "app/media/player_controller.h"
#include "app/player/video_player_model.h"
#include "app/shell/qt_main_executor.h"
#include "bench/support/encrypted_stream.h"
#include "platform/concurrency/main_executor.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

constexpr const char* kOwner = "0a000000-0000-4000-8000-0000000000a1";
constexpr const char* kClipID = "0b6c2f9e-4d1a-4e8b-9f3c-7a5d2e1b8c40";
constexpr const char* kUploadID = "upload-1";
constexpr int kSeconds = 20;

fs::path gWork;
std::unique_ptr<bench::EncryptedStream> gStream;

// The bridge's loader as a stream session, as the playback handle hands it to the sheet.
class LoaderSession final : public app::StreamSession {
 public:
  explicit LoaderSession(const std::string& prefix)
      : loader_(kClipID, SecretBytes(gStream->key()), prefix, kSeconds, false, gStream->backend()) {}
  void resetSession() override { loader_.resetSession(); }
  app::MediaItemPtr makeItem() override { return app::streamItemFor(loader_.makeAsset().url); }
  std::string clipID() const override { return loader_.clipID(); }

 private:
  sync_core::VantorelResourceLoader loader_;
};

bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > std::chrono::milliseconds(limit).count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QThread::usleep(200);
  }
  return true;
}

sync_core::SharedClip sharedClip() {
  sync_core::SharedClip clip;
  clip.ownerUserId = kOwner;
  clip.clipID = kClipID;
  clip.meta.uploadID = kUploadID;
  clip.meta.title = "Harbour";
  clip.meta.durationSeconds = kSeconds;
  clip.meta.profile = "hls-aes128";
  return clip;
}

// The controller's first presented frame after `start`; false when none came.
bool firstFrame(app::PlayerController& controller, bool& shown) {
  QObject::connect(&controller, &app::PlayerController::framePresented, &controller, [&shown] { shown = true; });
  return spinUntil([&] { return shown; }, std::chrono::seconds(60));
}

void BM_SharedSheetThroughBridgeToFirstFrame(benchmark::State& state) {
  const sync_core::SharedClip clip = sharedClip();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    app::SharedClipPlayerSheet::Services services;  // the engine's controller by default
    services.open = [](const Uuid&, const sync_core::CatalogRecord::FileRef& reference, double,
                       std::function<void(std::shared_ptr<app::StreamSession>)> done) {
      done(std::make_shared<LoaderSession>(reference.path));
    };
    app::SharedClipPlayerSheet sheet(clip, nullptr, nullptr, services);
    sheet.openStream();
    if (sheet.state() != app::SharedClipPlayerSheet::State::playing) {
      state.SkipWithError("the sheet did not start playing");
      break;
    }
    auto* controller = dynamic_cast<app::PlayerController*>(&sheet.controller()->player());
    bool shown = false;
    if (!controller || !firstFrame(*controller, shown)) {
      state.SkipWithError("no frame through the bridge");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_EngineFromStaticServerToFirstFrame(benchmark::State& state) {
  const std::string url = gStream->staticPlaylistURL();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    app::PlayerController controller;
    controller.replaceCurrentItem(app::streamItemFor(url));
    controller.play();
    bool shown = false;
    if (!firstFrame(controller, shown)) {
      state.SkipWithError("no frame from the static server");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    controller.pause();
    controller.replaceCurrentItem(nullptr);
  }
}

BENCHMARK(BM_EngineFromStaticServerToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK(BM_SharedSheetThroughBridgeToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio() const {
    const auto at = [&](const char* name) {
      const auto it = medians_.find(name);
      return it == medians_.end() ? 0.0 : it->second;
    };
    const double bridge = at("BM_SharedSheetThroughBridgeToFirstFrame");
    const double plain = at("BM_EngineFromStaticServerToFirstFrame");
    if (bridge > 0 && plain > 0)
      std::printf("\nopen to first frame, medians: bridge %.1f ms, static server %.1f ms, ratio bridge/static %.2f\n",
                  bridge, plain, bridge / plain);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  QCoreApplication application(argc, argv);
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  std::string tmpl = (fs::temp_directory_path() / "vantorel-shared-player-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  gWork = tmpl;
  const std::string prefix = app::SharedClipPlayerSheet::playbackReference(sharedClip()).value().path;
  gStream = std::make_unique<bench::EncryptedStream>(
      gWork,
      std::vector<std::string>{VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=1280x720:rate=25:duration=" + std::to_string(kSeconds), "-c:v", "libx264",
                               "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"},
      kClipID, prefix);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  gStream.reset();
  fs::remove_all(gWork);
  return 0;
}
