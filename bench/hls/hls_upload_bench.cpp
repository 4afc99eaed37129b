// Uploading a 200 MB stream through the streaming client to the loopback stand-in, beside the
// distribution's curl uploading the same files three at a time (--parallel --parallel-max 3,
// the same headers) to the same stand-in, in the same run. The files have an authored stream's
// shape (an initialization segment, 6 MB media segments, a sealed playlist) and random bytes,
// which neither side looks into. The ratio ours/curl of the mean wall times is printed last.
// VANTOREL_HLS_UPLOAD_BENCH_MB changes the stream's size.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto/sha256.h"
#include "platform/foundation/uuid.h"
#include "streaming_peer.h"
#include "sync_core/hls/hls_cloud_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using sync_core::HLSSegment;

const std::string kUser = "0a000000-0000-4000-8000-00000000000a";
const std::string kClip = "0b6c2f9e-4d1a-4e8b-9f3c-7a5d2e1b8c40";
const std::string kToken = "tok-" + kUser;

fs::path gWork;
std::vector<HLSSegment> gFiles;
std::int64_t gBytes = 0;
std::unique_ptr<testing::StreamingPeer> gPeer;
double gOursSeconds = 0, gCurlSeconds = 0;

void writeFile(const std::string& name, std::size_t size, std::mt19937_64& random) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t r = random();
    std::memcpy(bytes.data() + i, &r, 8);
  }
  std::ofstream(gWork / name, std::ios::binary) << bytes;
  const auto digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  gFiles.push_back({name, name.rfind("seg_", 0) == 0 ? 6.0 : 0.0, std::vector<std::uint8_t>(16, 0),
                    digest.hexString(), static_cast<std::int64_t>(size)});
  gBytes += static_cast<std::int64_t>(size);
}

void makeStream() {
  const char* mb = std::getenv("VANTOREL_HLS_UPLOAD_BENCH_MB");
  const std::size_t total = static_cast<std::size_t>(mb ? std::atoi(mb) : 200) << 20;
  gWork = fs::temp_directory_path() / ("vantorel-upload-bench-" + Uuid::random().toLowerString());
  fs::create_directories(gWork);
  fs::permissions(gWork, fs::perms::owner_all);
  std::mt19937_64 random(42);
  writeFile("init.mp4", 1200, random);
  constexpr std::size_t kSegment = 6u << 20;
  std::size_t left = total;
  for (int i = 0; left > 0; ++i) {
    const std::size_t size = std::min(kSegment, left);
    writeFile(sync_core::hls_files::segmentName(i), size, random);
    left -= size;
  }
  writeFile("manifest.m3u8.enc", 2400, random);
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ClientUpload(benchmark::State& state) {
  sync_core::HLSCloudClient client(gPeer->baseURL(), [] { return kToken; });
  double seconds = 0;
  for (auto _ : state) {
    const std::string upload = Uuid::random().toLowerString();
    const auto start = std::chrono::steady_clock::now();
    client.upload(kClip, upload, gFiles, gWork);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    gPeer->reset();
    state.ResumeTiming();
  }
  gOursSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * gBytes);
}

void BM_CurlThreeAtATime(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    const std::string upload = Uuid::random().toLowerString();
    std::vector<std::string> argv = {"curl", "--silent", "--no-progress-meter", "--show-error", "--fail", "--parallel", "--parallel-max", "3"};
    for (std::size_t i = 0; i < gFiles.size(); ++i) {
      if (i > 0) argv.push_back("--next");
      const auto& f = gFiles[i];
      argv.insert(argv.end(), {"-H", "Authorization: Bearer " + kToken, "-H", "X-Vantorel-Sha256: " + f.sha256, "-H",
                               "Content-Type: application/octet-stream", "-H", "Expect:", "-o", "/dev/null", "-T",
                               (gWork / f.name).string(),
                               gPeer->baseURL() + "api/v2/proxy/upload/" + kClip + "/" + upload + "/" + f.name});
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = run(argv);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (rc != 0 || gPeer->uploads().size() != 1) state.SkipWithError("curl did not upload every file");
    gPeer->reset();
    state.ResumeTiming();
  }
  gCurlSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * gBytes);
}

BENCHMARK(BM_ClientUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlThreeAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  makeStream();
  gPeer = std::make_unique<testing::StreamingPeer>(
      [](const std::string& token) -> std::optional<std::string> {
        if (token != kToken) return std::nullopt;
        return kUser;
      },
      [](const std::string&) { return std::nullopt; });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gOursSeconds > 0 && gCurlSeconds > 0) {
    std::printf("stream %.0f MB in %zu files: client %.3f s, curl %.3f s, ratio client/curl %.2f\n",
                static_cast<double>(gBytes) / (1 << 20), gFiles.size(), gOursSeconds, gCurlSeconds,
                gOursSeconds / gCurlSeconds);
  }
  gPeer.reset();
  fs::remove_all(gWork);
  return 0;
}
