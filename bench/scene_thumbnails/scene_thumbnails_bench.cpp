// The scene-picture job on an 80-second 1080p H.264 clip with 40 scenes of 2 s: no stored
// previews, so it grabs 20 frames (every second scene's middle) at most 240 × 135 with ±2 s
// tolerances through one generator; beside the ffmpeg program extracting the same 20 frames at
// 240 × 135 (`ffmpeg -ss T -i clip -frames:v 1 -vf scale=240:135 -f null -` per frame). The clip
// is made at start-up in a private temporary folder. The ratio ours/ffmpeg is printed last.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/player/thumbnail_loader.h"
#include "bench/support/bench_support.h"
#include "platform/media/media_asset.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using vantorel::app::ThumbnailLoader;

// Together these give the 80 seconds that main asks ffmpeg to generate; changing either one means
// changing the duration there too, or scenes would no longer match the clip.
constexpr int kScenes = 40;
constexpr double kSceneSeconds = 2;

// The benchmark bodies are plain functions that receive only their state, so the paths reach them
// through these globals. main sets both before it runs the benchmarks.
fs::path gWork;
fs::path gClip;

// Scenes lie end to end, from 0 to 2 s for the first up to 78 to 80 s for the last. The clip's
// path is copied in here, so this is called only once main has set it.
ThumbnailLoader::Job job() {
  ThumbnailLoader::Job j;
  for (int i = 0; i < kScenes; ++i) {
    ThumbnailLoader::Scene s;
    s.start = i * kSceneSeconds;
    s.end = (i + 1) * kSceneSeconds;
    j.scenes.push_back(s);
  }
  j.length = kScenes * kSceneSeconds;
  j.file = gClip;
  return j;
}

std::vector<double> grabTimes() {
  std::vector<double> times;
  // The step comes from the loader itself, so the ffmpeg side keeps to the same number of frames
  // if the loader's rule changes. With a step of 2 the times are 1, 5, 9 and so on to 77 seconds,
  // 20 in all.
  const std::size_t step = ThumbnailLoader::grabStep(kScenes);
  for (std::size_t i = 0; i < kScenes; i += step) times.push_back((i + 0.5) * kSceneSeconds);
  return times;
}

void ours_scene_thumbnails(benchmark::State& state) {
  const ThumbnailLoader::Job j = job();
  const auto opener = media::ffmpegAssetOpener();
  for (auto _ : state) {
    // The job and the opener are made outside the loop and are not timed. The result must have 40
    // entries, one per scene, although only 20 frames are grabbed.
    const auto images = ThumbnailLoader::buildSceneThumbnails(j, *opener, std::chrono::minutes(10));
    if (!images || images->size() != static_cast<std::size_t>(kScenes) || images->front().isNull())
      state.SkipWithError("the job made no pictures");
    benchmark::DoNotOptimize(images);
  }
  state.counters["grabs"] = static_cast<double>(grabTimes().size());
}

void ffmpeg_twenty_frames(benchmark::State& state) {
  const std::vector<double> times = grabTimes();
  for (auto _ : state) {
    for (const double t : times) {
      // Each frame costs a new process that opens the clip again. With -ss ahead of -i, ffmpeg
      // seeks in the input to the key frame before the time and decodes from there, and the null
      // output leaves out any cost of writing a picture.
      if (bench::runQuiet({VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-loglevel", "error", "-ss", std::to_string(t), "-i",
                           gClip.string(), "-frames:v", "1", "-vf", "scale=240:135", "-f", "null", "-"}) != 0) {
        state.SkipWithError("ffmpeg failed");
        // Leaves only the loop over the times; the outer loop ends by itself, since it has one
        // iteration.
        break;
      }
    }
  }
  state.counters["grabs"] = static_cast<double>(times.size());
}

BENCHMARK(ours_scene_thumbnails)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ffmpeg_twenty_frames)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly();

// Prints the usual console table and keeps the medians on the side, so that the ratio can be
// worked out once both benchmarks have finished.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    const auto at = [&](const char* name) {
      const auto it = medians_.find(name);
      return it == medians_.end() ? 0.0 : it->second;
    };
    std::printf("\nmedian ratio (lower is better for ours):\n");
    // A benchmark left out by a filter has no median and reads as 0, so this test avoids a
    // division by zero. Medians of 120 ms and 300 ms would print 0.400.
    if (at("ffmpeg_twenty_frames") > 0)
      std::printf("  40-scene job (20 grabs) / ffmpeg, 20 frames at 240x135 = %.3f\n",
                  at("ours_scene_thumbnails") / at("ffmpeg_twenty_frames"));
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string tmpl = (fs::temp_directory_path() / "vantorel-thumbnails-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  gWork = tmpl;
  gClip = gWork / "bench.mp4";
  std::printf("making the 80 s 1080p H.264 clip (25 fps, key frame every 2 s) in %s ...\n", gWork.c_str());
  // Flushed so that the message is visible while ffmpeg is still making the clip, even when the
  // output is buffered.
  std::fflush(stdout);
  // 50 frames between key frames at 25 frames per second puts one every 2 s, at the start of each
  // scene, so a grab at a scene's middle lies about 25 frames past a key frame.
  if (bench::runQuiet({VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=1920x1080:rate=25:duration=80", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                       "50", "-pix_fmt", "yuv420p", gClip.string()}) != 0) {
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
