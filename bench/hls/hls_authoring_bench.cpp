// Authoring an encrypted stream from a 2-minute 1080p H.264 clip with stereo sound, passthrough
// and re-encoded, beside the distribution's ffmpeg cutting the same clip into fragmented-MP4
// HLS (-f hls -hls_segment_type fmp4 -hls_time 6) with stream copy and with libx265 at the same
// settings (Main10, the same bit rate and key-frame interval, AAC at 192 kbit/s), in the same
// run. Peak memory of both sides is reported: ours as this process's peak resident set during a
// pass (the peak reset before it), ffmpeg's as its child's. The ratios ours/ffmpeg are printed last.
// VANTOREL_HLS_BENCH_SECONDS shortens the clip for a quick look.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sync_core/hls/hls_authoring_service.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

fs::path gWork;
fs::path gClip;
int gSeconds = 120;
const std::vector<std::uint8_t> kKey(16, 0x5a);
constexpr const char* kClipID = "0b6c2f9e-4d1a-4e8b-9f3c-7a5d2e1b8c40";

long statusKiBOf(const std::string& file, const char* field) {
  std::ifstream in(file);
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

// Runs a program quietly; its exit status and, through `peakKiB`, its peak resident set. The
// peak is read from the running child's own counters: the rusage of a spawned child also counts
// the resident set of this process, which the child shared until its exec.
int runMeasured(const std::vector<std::string>& argv, long* peakKiB) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  long peak = 0;
  int code = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &code, WNOHANG);
    if (done == pid) break;
    peak = std::max(peak, statusKiBOf(status, "VmHWM"));
    usleep(20000);
  }
  if (peakKiB) *peakKiB = peak;
  return WIFEXITED(code) ? WEXITSTATUS(code) : -1;
}

long statusKiB(const char* field) { return statusKiBOf("/proc/self/status", field); }

fs::path freshFolder(const char* name) {
  const fs::path p = gWork / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void ours(benchmark::State& state, bool reencode) {
  sync_core::HLSAuthoringService service(6);
  double peak = 0;
  for (auto _ : state) {
    const fs::path out = freshFolder("ours");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from the current size
    const auto result = service.author(gClip, kClipID, kKey, out, reencode, std::nullopt);
    peak = std::max(peak, statusKiB("VmHWM") / 1024.0);
    if (result.reencoded != reencode) state.SkipWithError("unexpected re-encoding");
  }
  state.counters["peak_MiB"] = peak;
}

void ffmpeg(benchmark::State& state, bool reencode) {
  double peak = 0;
  for (auto _ : state) {
    const fs::path out = freshFolder("ffmpeg");
    std::vector<std::string> argv = {VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-loglevel", "error", "-y", "-i",
                                     gClip.string()};
    if (reencode) {
      const std::string rate = std::to_string(sync_core::HLSAuthoringService::mainVideoBitrate(1920, 1080));
      argv.insert(argv.end(), {"-c:v", "libx265", "-preset", "fast", "-pix_fmt", "yuv420p10le", "-profile:v",
                               "main10", "-b:v", rate, "-g", "180", "-x265-params", "log-level=error:open-gop=0",
                               "-force_key_frames", "expr:gte(t,n_forced*6)", "-tag:v", "hvc1"});
    } else {
      argv.insert(argv.end(), {"-c:v", "copy"});
    }
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "192k", "-f", "hls", "-hls_segment_type", "fmp4", "-hls_time",
                             "6", "-hls_playlist_type", "vod", (out / "index.m3u8").string()});
    long kib = 0;
    if (runMeasured(argv, &kib) != 0) state.SkipWithError("ffmpeg failed");
    peak = std::max(peak, kib / 1024.0);
  }
  state.counters["peak_MiB"] = peak;
}

void ours_passthrough(benchmark::State& s) { ours(s, false); }
void ffmpeg_copy(benchmark::State& s) { ffmpeg(s, false); }
void ours_reencode(benchmark::State& s) { ours(s, true); }
void ffmpeg_libx265(benchmark::State& s) { ffmpeg(s, true); }

BENCHMARK(ours_passthrough)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ffmpeg_copy)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ours_reencode)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(ffmpeg_libx265)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.aggregate_name == "median" || run.repetitions <= 1)
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    auto at = [&](const char* name) {
      const auto it = medians_.find(name);
      return it == medians_.end() ? 0.0 : it->second;
    };
    std::printf("\nwall-time ratios, ours / ffmpeg (lower is better for ours):\n");
    if (at("ffmpeg_copy") > 0) std::printf("  passthrough / stream copy = %.3f\n", at("ours_passthrough") / at("ffmpeg_copy"));
    if (at("ffmpeg_libx265") > 0) std::printf("  re-encode / libx265       = %.3f\n", at("ours_reencode") / at("ffmpeg_libx265"));
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (const char* s = std::getenv("VANTOREL_HLS_BENCH_SECONDS")) gSeconds = std::max(1, std::atoi(s));
  std::string tmpl = (fs::temp_directory_path() / "vantorel-hls-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  gWork = tmpl;
  gClip = gWork / "bench.mp4";
  std::printf("making the %d s 1080p H.264 clip with stereo AAC in %s ...\n", gSeconds, gWork.c_str());
  std::fflush(stdout);
  const std::string d = std::to_string(gSeconds);
  if (runMeasured({VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=1920x1080:rate=30:duration=" + d, "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=" + d, "-ac", "2", "-c:a", "aac", "-c:v", "libx264",
                   "-preset", "veryfast", "-b:v", "12M", "-g", "60", "-pix_fmt", "yuv420p", gClip.string()},
                  nullptr) != 0) {
    std::fprintf(stderr, "could not make the clip with %s\n", VANTOREL_FFMPEG_PROGRAM);
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  fs::remove_all(gWork);
  return 0;
}
