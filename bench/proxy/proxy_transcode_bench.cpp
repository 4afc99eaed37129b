// Proxies at 1080p / medium (10-bit, grading latitude kept, the default) of a 60 s 1080p 8-bit
// H.264 clip and a 60 s 4K 10-bit HLG HEVC clip, each with stereo AAC, beside the
// distribution's ffmpeg with libx265 at the same preset, bit rate, size, pixel format and key
// frame interval (sound copied) on the same input in the same run. Each run's real-time factor
// (wall time / clip length) is printed with its margin against the default time-out of
// max(4 x length, 600 s), and the wall-time ratio ours / ffmpeg last.
// VANTOREL_PROXY_BENCH_SECONDS shortens the clips; VANTOREL_PROXY_BENCH_PRESETS (comma-separated)
// measures further x265 presets of ours, which is how the service's preset was chosen;
// VANTOREL_PROXY_BENCH_FOLDER keeps the clips in that folder and reuses them on the next run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "sync_core/proxy/proxy_transcode_service.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

fs::path gWork;
// Clip length in seconds. main sets it before the clips are made, and recordRate divides by it, so
// it must not change afterwards.
int gSeconds = 60;

// One input clip. The name becomes part of the benchmark names, and the size is what the ffmpeg
// side derives its output size and bit rate from.
struct Source {
  const char* name;
  fs::path path;
  sync_core::PixelSize size;
};
// The registered benchmarks hold references to these elements, so the vector is filled before
// registration and must not grow or be reassigned until the runs are over.
std::vector<Source> gSources;

// Both sides take their settings from here, so a change to the configuration moves our target and
// ffmpeg's size and bit rate together.
sync_core::ProxyEncodingConfiguration proxyConfig() {
  sync_core::ProxyEncodingConfiguration c;  // p1080, medium, grading latitude kept
  c.enabled = true;
  return c;
}

// A 60 s clip done in 30 s gives realtime_x 0.5, timeout_margin_x 600 / 30 = 20 and
// timeout_margin_4x_x 240 / 30 = 8. The 600 s floor decides the first margin for clips under 150
// s; the second leaves it out, showing how a long clip would fare. A margin below 1 means the
// time-out would have struck.
void recordRate(benchmark::State& state, double wallSeconds) {
  state.counters["realtime_x"] = wallSeconds / gSeconds;
  state.counters["timeout_margin_x"] = std::max(4.0 * gSeconds, 600.0) / wallSeconds;
  state.counters["timeout_margin_4x_x"] = 4.0 * gSeconds / wallSeconds;
}

void ours(benchmark::State& state, const Source& source, const std::string& preset) {
  const sync_core::ProxyTranscodeService service(preset);
  const fs::path out = gWork / "ours.mov";
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    const auto r = service.transcode(source.path, out, proxyConfig());
    // The transcode is timed by hand because the counters need the wall time inside the loop,
    // before the library reports its own.
    recordRate(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    state.counters["MiB"] = static_cast<double>(r.byteCount) / (1 << 20);
  }
}

void ffmpeg(benchmark::State& state, const Source& source, const std::string& preset) {
  const auto c = proxyConfig();
  // Size and bit rate are worked out before the loop, so they do not count towards the time.
  const auto size = c.targetPixelSize(source.size);
  // Without a suffix, -b:v is read as bits per second, so the rate is rounded to a whole number
  // and passed as it is.
  const std::string rate = std::to_string(std::llround(c.targetBitrate(source.size)));
  const fs::path out = gWork / "ffmpeg.mov";
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    // -map 0 takes the sound along with the picture and -c:a copy leaves it unencoded. At the
    // clips' 30 pictures a second, -g 60 allows at most 2 s between key frames.
    const int rc = bench::runQuiet(
        {VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-y", "-i", source.path.string(), "-map", "0", "-vf",
         "scale=" + std::to_string(static_cast<int>(size.width)) + ":" + std::to_string(static_cast<int>(size.height)) +
             ":flags=bicubic",
         "-c:v", "libx265", "-preset", preset, "-pix_fmt", "yuv420p10le", "-profile:v", "main10", "-b:v", rate, "-g",
         "60", "-x265-params", "log-level=error:open-gop=0", "-tag:v", "hvc1", "-c:a", "copy", "-f", "mov",
         out.string()});
    if (rc != 0) state.SkipWithError("ffmpeg failed");
    recordRate(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The key is the full registered name, such as ours/1080p8/ followed by the preset. Each
    // benchmark runs one iteration, so the stored time is that of a single transcode.
    for (const auto& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The names built here must match those registered in main letter for letter. A pair with either
  // side missing, for instance after a filter, is left out without a message.
  void printRatios(const std::string& preset) const {
    std::printf("\nwall-time ratios, ours / ffmpeg at preset %s (lower is better for ours):\n", preset.c_str());
    for (const auto& s : gSources) {
      const auto o = times_.find(std::string("ours/") + s.name + "/" + preset);
      const auto f = times_.find(std::string("ffmpeg/") + s.name + "/" + preset);
      if (o != times_.end() && f != times_.end() && f->second > 0)
        std::printf("  %-10s %.3f\n", s.name, o->second / f->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

// Runs ffmpeg with the given arguments and returns whether it exited with 0. -y lets it overwrite
// an output without asking, as there is no terminal input to answer from.
bool make(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return bench::runQuiet(argv) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // atoi gives 0 for text that is not a number, and the lower bound turns that, and negatives,
  // into 1 second.
  if (const char* s = std::getenv("VANTOREL_PROXY_BENCH_SECONDS")) gSeconds = std::max(1, std::atoi(s));
  // The default preset stays in front: it is the one ffmpeg is measured at and the one the ratios
  // are printed for.
  std::vector<std::string> presets{sync_core::ProxyTranscodeService::kDefaultPreset};
  if (const char* p = std::getenv("VANTOREL_PROXY_BENCH_PRESETS")) {
    std::stringstream list(p);
    // Empty names and repeats are dropped, so "slow,,slow" adds slow at most once and no benchmark
    // is registered twice under one name.
    for (std::string name; std::getline(list, name, ',');)
      if (!name.empty() && std::find(presets.begin(), presets.end(), name) == presets.end()) presets.push_back(name);
  }
  const char* keep = std::getenv("VANTOREL_PROXY_BENCH_FOLDER");
  if (keep) {
    gWork = keep;
    fs::create_directories(gWork);
  } else {
    std::string tmpl = (fs::temp_directory_path() / "vantorel-proxy-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    gWork = tmpl;
  }
  const std::string d = std::to_string(gSeconds);
  std::printf("making %d s clips (1080p H.264, 4K 10-bit HLG HEVC) in %s ...\n", gSeconds, gWork.c_str());
  std::fflush(stdout);
  const fs::path hd = gWork / "hd.mov", uhd = gWork / "uhd_hlg.mov";
  const std::vector<std::string> sound{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d};
  std::vector<std::string> hdArgs{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + d};
  // The sound goes in after the video input and before the output options, because ffmpeg applies
  // options to the next file named on the command line. -ac 2 then turns the single sine channel
  // into stereo.
  hdArgs.insert(hdArgs.end(), sound.begin(), sound.end());
  hdArgs.insert(hdArgs.end(), {"-ac", "2", "-c:a", "aac", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "16M",
                               "-g", "30", "-pix_fmt", "yuv420p", hd.string()});
  std::vector<std::string> uhdArgs{"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30:duration=" + d};
  uhdArgs.insert(uhdArgs.end(), sound.begin(), sound.end());
  // arib-std-b67 is the HLG transfer curve. The colour description is given to ffmpeg and to x265
  // as well, so the encoded stream itself carries it.
  uhdArgs.insert(uhdArgs.end(),
                 {"-ac", "2", "-c:a", "aac", "-c:v", "libx265", "-preset", "ultrafast", "-b:v", "40M", "-pix_fmt",
                  "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc",
                  "-x265-params", "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc",
                  "-tag:v", "hvc1", uhd.string()});
  // A clip already in a kept folder is used as it is; only an absent one is encoded.
  if ((!fs::exists(hd) && !make(hdArgs)) || (!fs::exists(uhd) && !make(uhdArgs))) {
    std::fprintf(stderr, "could not make the clips with %s\n", VANTOREL_FFMPEG_PROGRAM);
    return 1;
  }
  // The sizes repeat those in the testsrc2 arguments above and have to be changed along with them.
  gSources = {{"1080p8", hd, {1920, 1080}}, {"4K10HLG", uhd, {3840, 2160}}};
  for (const auto& source : gSources)
    for (const auto& preset : presets) {
      // source is captured by reference to its element in gSources, while preset is copied. Real
      // time is used because encoding runs on worker threads, or in a child process for ffmpeg,
      // which the calling thread's processor time would miss.
      benchmark::RegisterBenchmark(("ours/" + std::string(source.name) + "/" + preset).c_str(),
                                   [&source, preset](benchmark::State& s) { ours(s, source, preset); })
          ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
      // Further presets are measured for our service only; ffmpeg runs once per clip, at the first
      // preset.
      if (preset == presets.front())
        benchmark::RegisterBenchmark(("ffmpeg/" + std::string(source.name) + "/" + preset).c_str(),
                                     [&source, preset](benchmark::State& s) { ffmpeg(s, source, preset); })
            ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
    }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(presets.front());
  benchmark::Shutdown();
  // A folder named by the user is left in place with its clips; only the temporary one is removed.
  if (!keep) fs::remove_all(gWork);
  return 0;
}
