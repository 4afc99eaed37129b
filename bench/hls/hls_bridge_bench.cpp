// Playing a 500 MB encrypted stream through the playback bridge to `ffmpeg -c copy` (playlists
// opened and rewritten by the loader, each segment fetched from a loopback relay, decrypted and
// served), beside the same ffmpeg reading the same plain segments from a loopback static server
// (the same HTTP server, no bridge) in the same run. The stream is a constant-rate H.264 clip
// cut into 6 s fragmented-MP4 segments by ffmpeg. The ratio bridge/static of the mean wall
// times is printed last. VANTOREL_HLS_BRIDGE_BENCH_MB changes the stream's size.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/encrypted_stream.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

constexpr const char* kClipID = "0b6c2f9e-4d1a-4e8b-9f3c-7a5d2e1b8c40";
constexpr int kMegabitsPerSecond = 40;

fs::path gWork;
double gBridgeSeconds = 0, gStaticSeconds = 0;
std::unique_ptr<bench::EncryptedStream> gStream;

// A constant-rate clip of about `megabytes`.
void makeStream(std::size_t megabytes) {
  gWork = fs::temp_directory_path() / ("vantorel-bridge-bench-" + std::to_string(::getpid()));
  fs::create_directories(gWork);
  fs::permissions(gWork, fs::perms::owner_all);
  const int seconds = static_cast<int>(megabytes * 8 / kMegabitsPerSecond) + 1;
  const std::string rate = std::to_string(kMegabitsPerSecond) + "M";
  gStream = std::make_unique<bench::EncryptedStream>(
      gWork,
      std::vector<std::string>{"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=1280x720:rate=25:duration=" + std::to_string(seconds), "-c:v", "libx264",
                               "-preset", "ultrafast", "-g", "25", "-b:v", rate, "-minrate", rate, "-maxrate", rate,
                               "-bufsize", "4M", "-x264-params", "nal-hrd=cbr:force-cfr=1"},
      kClipID, "");
}

double timedRun(const std::vector<std::string>& argv, benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = bench::runQuiet(argv);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) state.SkipWithError("ffmpeg did not read the stream to the end");
  return seconds;
}

void BM_BridgeToFFmpegCopy(benchmark::State& state) {
  sync_core::VantorelResourceLoader loader(kClipID, SecretBytes(gStream->key()), "", std::nullopt, false,
                                           gStream->backend());
  const std::string url = loader.makeAsset().url;
  double seconds = 0;
  for (auto _ : state) seconds += timedRun({"ffmpeg", "-hide_banner", "-y", "-i", url, "-c", "copy", "-f", "null", "-"}, state);
  gBridgeSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(gStream->bytes()));
}

void BM_StaticServerToFFmpegCopy(benchmark::State& state) {
  const std::string url = gStream->staticPlaylistURL();
  double seconds = 0;
  for (auto _ : state) seconds += timedRun({"ffmpeg", "-hide_banner", "-y", "-i", url, "-c", "copy", "-f", "null", "-"}, state);
  gStaticSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(gStream->bytes()));
}

BENCHMARK(BM_StaticServerToFFmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BridgeToFFmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* mb = std::getenv("VANTOREL_HLS_BRIDGE_BENCH_MB");
  makeStream(mb ? static_cast<std::size_t>(std::atoll(mb)) : 500);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gBridgeSeconds > 0 && gStaticSeconds > 0) {
    std::printf("stream %.0f MB: bridge %.3f s, static server %.3f s, ratio bridge/static %.2f\n",
                static_cast<double>(gStream->bytes()) / (1 << 20), gBridgeSeconds, gStaticSeconds, gBridgeSeconds / gStaticSeconds);
  }
  gStream.reset();
  fs::remove_all(gWork);
  return 0;
}
