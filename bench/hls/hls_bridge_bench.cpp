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

#include "bench/support/bench_support.h"
#include "platform/crypto/random.h"
#include "platform/net/loopback_http_server.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_manifest.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

constexpr const char* kClipID = "0b6c2f9e-4d1a-4e8b-9f3c-7a5d2e1b8c40";
constexpr int kMegabitsPerSecond = 40;

fs::path gWork;
std::size_t gBytes = 0;
double gBridgeSeconds = 0, gStaticSeconds = 0;
std::vector<std::uint8_t> gKey(16);
std::string gSealedPlaylist;
std::map<std::string, std::string> gEncrypted;  // relay path -> bytes
std::unique_ptr<net::LoopbackHttpServer> gRelay, gStatic;

std::map<std::string, std::string> gPlain;  // static server path -> bytes

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string queryValue(const std::string& target, const std::string& name) {
  const std::size_t at = target.find(name + "=");
  if (at == std::string::npos) return {};
  const std::size_t end = target.find('&', at);
  return target.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

// The playback port: sessions and the sealed playlist; segments go through the relay.
class BenchBackend final : public sync_core::HLSPlaybackBackend {
 public:
  sync_core::HLSPlaybackSession playbackSession(const std::string&, std::optional<double>, std::stop_token) override {
    return {"tok", std::chrono::system_clock::now() + std::chrono::hours(1), "", gRelay->origin() + "/segment"};
  }
  std::string fetchSegment(const std::string&, const std::string&, std::stop_token) override { return gSealedPlaylist; }
};

// A constant-rate clip cut into fMP4 HLS; each file encrypted for the relay, plain ones kept.
void makeStream(std::size_t megabytes) {
  gWork = fs::temp_directory_path() / ("vantorel-bridge-bench-" + std::to_string(::getpid()));
  fs::create_directories(gWork / "plain");
  fs::permissions(gWork, fs::perms::owner_all);
  const int seconds = static_cast<int>(megabytes * 8 / kMegabitsPerSecond) + 1;
  const std::string rate = std::to_string(kMegabitsPerSecond) + "M";
  const int rc = bench::runQuiet(
      {"ffmpeg", "-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=" + std::to_string(seconds),
       "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-b:v", rate, "-minrate", rate, "-maxrate", rate,
       "-bufsize", "4M", "-x264-params", "nal-hrd=cbr:force-cfr=1", "-f", "hls", "-hls_time", "6",
       "-hls_segment_type", "fmp4", "-hls_playlist_type", "vod", "-hls_fmp4_init_filename", "init.mp4",
       "-hls_segment_filename", (gWork / "plain" / "seg_%05d.m4s").string(), (gWork / "plain" / "index.m3u8").string()});
  if (rc != 0) throw std::runtime_error("ffmpeg could not make the benchmark stream");

  crypto::randomBytesOrThrow(gKey);
  const auto encrypt = [](const std::string& name, double duration) {
    sync_core::HLSSegment file;
    file.name = name;
    file.duration = duration;
    file.iv.resize(16);
    crypto::randomBytesOrThrow(file.iv);
    const std::string plain = readAll(gWork / "plain" / name);
    gBytes += plain.size();
    gPlain["/" + name] = plain;
    const auto sealed = sync_core::AES128CBC::encrypt(
        std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), gKey, file.iv);
    gEncrypted["/" + name] = std::string(sealed.begin(), sealed.end());
    return file;
  };
  const sync_core::HLSSegment init = encrypt("init.mp4", 0);
  std::vector<sync_core::HLSSegment> media;
  std::ifstream playlist(gWork / "plain" / "index.m3u8");
  double duration = 0;
  for (std::string line; std::getline(playlist, line);) {
    if (line.rfind("#EXTINF:", 0) == 0) duration = std::stod(line.substr(8));
    else if (!line.empty() && line[0] != '#') media.push_back(encrypt(line, duration));
  }
  gPlain["/index.m3u8"] = readAll(gWork / "plain" / "index.m3u8");
  const std::string text = sync_core::HLSManifest::mediaPlaylist(kClipID, init, media);
  const auto sealed = sync_core::HLSManifest::seal(text, gKey, kClipID);
  gSealedPlaylist.assign(sealed.begin(), sealed.end());
}

double timedRun(const std::vector<std::string>& argv, benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = bench::runQuiet(argv);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) state.SkipWithError("ffmpeg did not read the stream to the end");
  return seconds;
}

void BM_BridgeToFFmpegCopy(benchmark::State& state) {
  sync_core::VantorelResourceLoader loader(kClipID, SecretBytes(gKey), "", std::nullopt, false,
                                           std::make_shared<BenchBackend>());
  const std::string url = loader.makeAsset().url;
  double seconds = 0;
  for (auto _ : state) seconds += timedRun({"ffmpeg", "-hide_banner", "-y", "-i", url, "-c", "copy", "-f", "null", "-"}, state);
  gBridgeSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(gBytes));
}

void BM_StaticServerToFFmpegCopy(benchmark::State& state) {
  const std::string url = gStatic->origin() + "/index.m3u8";
  double seconds = 0;
  for (auto _ : state) seconds += timedRun({"ffmpeg", "-hide_banner", "-y", "-i", url, "-c", "copy", "-f", "null", "-"}, state);
  gStaticSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(gBytes));
}

BENCHMARK(BM_StaticServerToFFmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BridgeToFFmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* mb = std::getenv("VANTOREL_HLS_BRIDGE_BENCH_MB");
  gRelay = std::make_unique<net::LoopbackHttpServer>([](const net::LoopbackRequest& request, std::stop_token) {
    std::string path = queryValue(request.target, "path");  // the loader's prefix is "/"
    if (!path.starts_with('/')) path.insert(0, "/");
    const auto it = gEncrypted.find(path);
    if (it == gEncrypted.end()) return net::LoopbackResponse{404, {}, {}};
    return net::LoopbackResponse{200, "application/octet-stream", it->second};
  });
  // Both servers answer from memory: what is measured is the bridge's own work.
  gStatic = std::make_unique<net::LoopbackHttpServer>([](const net::LoopbackRequest& request, std::stop_token) {
    const auto it = gPlain.find(request.target);
    if (it == gPlain.end()) return net::LoopbackResponse{404, {}, {}};
    return net::LoopbackResponse{200, request.target.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp4",
                                 it->second};
  });
  makeStream(mb ? static_cast<std::size_t>(std::atoll(mb)) : 500);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gBridgeSeconds > 0 && gStaticSeconds > 0) {
    std::printf("stream %.0f MB: bridge %.3f s, static server %.3f s, ratio bridge/static %.2f\n",
                static_cast<double>(gBytes) / (1 << 20), gBridgeSeconds, gStaticSeconds, gBridgeSeconds / gStaticSeconds);
  }
  gRelay.reset();
  gStatic.reset();
  fs::remove_all(gWork);
  return 0;
}
