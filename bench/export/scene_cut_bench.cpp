// A 60 s scene of a 1080p H.264 clip with stereo AAC cut to H.264 at 20000 kbps (sound copied)
// and to ProRes 422 (sound as 16-bit PCM), beside the distribution's ffmpeg making the same cut
// with the same settings (seek to the key frame before the start and drop the pictures before
// it, libx264 at its defaults with the same average rate and frame rate, prores_ks profile 2 in
// 10-bit 4:2:2, the first sound track only) on the same input in the same run. Each run's
// real-time factor (wall time / scene length) is printed, and the wall-time ratio ours / ffmpeg
// last (the aim: at most 1.1).
// VANTOREL_EXPORT_BENCH_SECONDS shortens the scene; VANTOREL_EXPORT_BENCH_FOLDER keeps the clip
// in that folder and reuses it on the next run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "platform/media/scene_cut.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

fs::path gWork;
fs::path gClip;
int gSeconds = 60;
constexpr double kStart = 2.5;  // between key frames: the cut decodes from the one before

struct Target {
  const char* name;
  media::SceneCodec codec;
  const char* extension;
  std::vector<std::string> ffmpegArgs;
};

void ours(benchmark::State& state, const Target& t) {
  const fs::path work = gWork / "work";
  fs::create_directories(work);
  for (auto _ : state) {
    media::SceneCutRequest r;
    r.source = gClip;
    r.clipPath = gClip;
    r.destination = gWork / (std::string("ours.") + t.extension);
    r.start = kStart;
    r.end = kStart + gSeconds;
    r.settings = {t.codec, 20000, std::nullopt, true};
    r.workFolder = work;
    const auto began = std::chrono::steady_clock::now();
    media::cutScene(r);
    state.counters["realtime_x"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / gSeconds;
    state.counters["MiB"] = static_cast<double>(fs::file_size(r.destination)) / (1 << 20);
  }
}

void ffmpeg(benchmark::State& state, const Target& t) {
  const fs::path out = gWork / (std::string("ffmpeg.") + t.extension);
  for (auto _ : state) {
    std::vector<std::string> argv{VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-y", "-ss", std::to_string(kStart), "-i",
                                  gClip.string(), "-t", std::to_string(gSeconds), "-map", "0:v:0", "-map", "0:a:0"};
    argv.insert(argv.end(), t.ffmpegArgs.begin(), t.ffmpegArgs.end());
    argv.push_back(out.string());
    const auto began = std::chrono::steady_clock::now();
    if (bench::runQuiet(argv) != 0) state.SkipWithError("ffmpeg failed");
    state.counters["realtime_x"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / gSeconds;
    std::error_code ec;
    state.counters["MiB"] = static_cast<double>(fs::file_size(out, ec)) / (1 << 20);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios(const std::vector<Target>& targets) const {
    std::printf("\nwall-time ratios, ours / ffmpeg (aim <= 1.1):\n");
    for (const auto& t : targets) {
      const auto o = times_.find(std::string("ours/") + t.name);
      const auto f = times_.find(std::string("ffmpeg/") + t.name);
      if (o != times_.end() && f != times_.end() && f->second > 0)
        std::printf("  %-10s %.3f\n", t.name, o->second / f->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (const char* s = std::getenv("VANTOREL_EXPORT_BENCH_SECONDS")) gSeconds = std::max(1, std::atoi(s));
  const char* keep = std::getenv("VANTOREL_EXPORT_BENCH_FOLDER");
  if (keep) {
    gWork = keep;
    fs::create_directories(gWork);
  } else {
    std::string tmpl = (fs::temp_directory_path() / "vantorel-export-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    gWork = tmpl;
  }
  const std::string d = std::to_string(gSeconds + 5);
  gClip = gWork / ("hd-" + d + ".mp4");
  std::printf("making a %s s 1080p H.264 clip in %s ...\n", d.c_str(), gWork.c_str());
  std::fflush(stdout);
  if (!fs::exists(gClip) &&
      bench::runQuiet({VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=1920x1080:rate=30:duration=" + d, "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=" + d, "-ac", "2", "-c:a", "aac", "-c:v",
                       "libx264", "-preset", "veryfast", "-b:v", "16M", "-g", "30", "-pix_fmt", "yuv420p",
                       gClip.string()}) != 0) {
    std::fprintf(stderr, "could not make the clip with %s\n", VANTOREL_FFMPEG_PROGRAM);
    return 1;
  }
  static const std::vector<Target> targets{
      {"h264", media::SceneCodec::h264, "mp4",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "20000k", "-r", "30", "-c:a", "copy", "-f", "mp4"}},
      {"prores422", media::SceneCodec::prores422, "mov",
       {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le", "-f", "mov"}},
  };
  for (const auto& t : targets) {
    benchmark::RegisterBenchmark((std::string("ours/") + t.name).c_str(), [&t](benchmark::State& s) { ours(s, t); })
        ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ffmpeg/") + t.name).c_str(), [&t](benchmark::State& s) { ffmpeg(s, t); })
        ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(targets);
  benchmark::Shutdown();
  if (!keep) fs::remove_all(gWork);
  return 0;
}
