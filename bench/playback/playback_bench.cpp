// The playback engine on a 60-second 1080p HEVC clip: every picture decoded,
// converted and presented with the clock out of the way, beside `ffmpeg -i clip
// -f null -`; and an exact seek (open, seek to a time between key frames, the
// picture shown) beside `ffmpeg -ss T -i clip -frames:v 1 -f null -`. The clip
// is made at start-up in a private temporary folder. The ratios ours/ffmpeg are
// printed last.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "platform/media/playback/playback_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::media::playback;

// Length of the generated clip. The ours_decode_and_present check multiplies it by 25 pictures a
// second, so it has to agree with the duration and rate in main's testsrc2 source.
constexpr double kSeconds = 60;
constexpr double kSeekTarget = 31.52;  // 0.52 s past a key frame

fs::path gWork;
fs::path gClip;

// Stands in for a display: it drops each picture and only counts it, so no drawing cost enters the
// timing. The count is atomic, so the benchmark thread can read it whichever thread presents.
class CountingSink final : public VideoSink {
 public:
  void present(std::shared_ptr<const VideoFrame>) override { count.fetch_add(1); }
  std::atomic<int> count{0};
};

// Waits for one of the engine's events.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  // Stays true once set. That is why each iteration builds its own Signal instead of reusing one.
  bool fired = false;
  void fire() {
    std::lock_guard lock(mutex);
    fired = true;
    // Notifying while the lock is held keeps the waiter from returning, and perhaps destroying the
    // condition variable, while notify_all is still using it.
    cv.notify_all();
  }
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    // The predicate covers an event that fired before the wait began as well as spurious wake-ups.
    // The result is false only when the limit passes with fired still unset.
    return cv.wait_for(lock, limit, [&] { return fired; });
  }
};

// One iteration covers building the engine, opening the clip, playing it through and tearing the
// engine down, just as the ffmpeg side pays for a whole process each time.
void ours_decode_and_present(benchmark::State& state) {
  for (auto _ : state) {
    auto clock = std::make_shared<ManualClock>();
    auto sink = std::make_shared<CountingSink>();
    // Declared before the engine, so it is destroyed after it. The callbacks hold it by reference
    // and must not outlive it.
    Signal ended;
    PlaybackEvents events;
    events.playedToEnd = [&](const MediaItemPtr&) { ended.fire(); };
    // A failure ends the wait too, so a broken run does not sit out the 600 s limit. The picture
    // count below then tells it from a full run.
    events.failedToPlayToEnd = [&](const MediaItemPtr&, const media::MediaError&) { ended.fire(); };
    PlaybackOptions options;
    options.clock = clock;
    PlaybackEngine engine(sink, events, options);
    engine.replaceCurrentItem(MediaItem::file(gClip));
    engine.play();
    clock->set(1e12);  // every picture is due at once
    if (!ended.wait(std::chrono::seconds(600))) state.SkipWithError("playback did not end");
    // 60 s at 25 pictures a second makes 1500, so a run that ends with 1499 presented is reported
    // as an error and not as a fast time.
    if (sink->count.load() < static_cast<int>(kSeconds * 25)) state.SkipWithError("pictures were missing");
  }
}

// Times opening and seeking together, with a new engine per iteration so that nothing stays open
// from the one before. play is not called and the manual clock is left alone; the wait ends on the
// seek's own event.
void ours_exact_seek(benchmark::State& state) {
  for (auto _ : state) {
    auto sink = std::make_shared<CountingSink>();
    Signal done;
    PlaybackEvents events;
    events.seekCompleted = [&](const MediaItemPtr&, media::MediaTime) { done.fire(); };
    PlaybackOptions options;
    options.clock = std::make_shared<ManualClock>();
    PlaybackEngine engine(sink, events, options);
    engine.replaceCurrentItem(MediaItem::file(gClip));
    // 31.52 x 600 = 18912 and 31.52 x 25 = 788 are both whole numbers, so the target falls on a
    // picture's start without rounding. The two zeros leave no tolerance on either side.
    engine.seek(media::MediaTime::fromSeconds(kSeekTarget, 600), media::MediaTime::zero(), media::MediaTime::zero());
    if (!done.wait(std::chrono::seconds(60))) state.SkipWithError("the seek did not complete");
  }
}

void ffmpeg_decode_null(benchmark::State& state) {
  for (auto _ : state)
    if (bench::runQuiet(
            {VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-loglevel", "error", "-i", gClip.string(), "-f", "null", "-"}) != 0)
      state.SkipWithError("ffmpeg failed");
}

// With -ss ahead of -i, ffmpeg seeks in the input, then decodes and discards up to the requested
// time, which matches the exact seek on our side. to_string passes the target as 31.520000.
void ffmpeg_exact_seek(benchmark::State& state) {
  for (auto _ : state)
    if (bench::runQuiet({VANTOREL_FFMPEG_PROGRAM, "-nostdin", "-loglevel", "error", "-ss", std::to_string(kSeekTarget),
                         "-i", gClip.string(), "-frames:v", "1", "-f", "null", "-"}) != 0)
      state.SkipWithError("ffmpeg failed");
}

BENCHMARK(ours_decode_and_present)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK(ffmpeg_decode_null)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly();
// A seek is short, so each repetition averages 3 iterations and the median is taken over 5
// repetitions.
BENCHMARK(ours_exact_seek)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ffmpeg_exact_seek)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly();

// Prints the usual console table and keeps each benchmark's median on the way, so the ratios can
// be worked out once all runs are over.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // function_name is the bare name, without the iteration and repetition suffixes, which lets
    // printRatios look it up by the function's own name. Time is per iteration in the benchmark's
    // unit, so both sides of a ratio must use the same unit.
    for (const auto& run : runs)
      if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    // A benchmark left out by a filter has no median and reads as 0. The checks below then skip
    // its ratio instead of dividing by zero.
    auto at = [&](const char* name) {
      const auto it = medians_.find(name);
      return it == medians_.end() ? 0.0 : it->second;
    };
    std::printf("\nmedian ratios (lower is better for ours):\n");
    if (at("ffmpeg_decode_null") > 0)
      std::printf("  decode and present / ffmpeg -f null   = %.3f\n",
                  at("ours_decode_and_present") / at("ffmpeg_decode_null"));
    if (at("ffmpeg_exact_seek") > 0)
      std::printf("  exact seek / ffmpeg -ss -frames:v 1   = %.3f\n", at("ours_exact_seek") / at("ffmpeg_exact_seek"));
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string tmpl = (fs::temp_directory_path() / "vantorel-playback-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real folder only after
  // this call.
  if (!mkdtemp(tmpl.data())) return 1;
  gWork = tmpl;
  gClip = gWork / "bench.mp4";
  std::printf(
      "making the 60 s 1080p HEVC clip (25 fps, key frame every 2 s) "
      "in %s ...\n",
      gWork.c_str());
  std::fflush(stdout);
  // 50 pictures at 25 a second put a key frame every 2 s, and scenecut=0 keeps the encoder from
  // adding others at picture changes. The encoding happens before any benchmark runs and is not
  // timed.
  if (bench::runQuiet({VANTOREL_FFMPEG_PROGRAM,
                       "-nostdin",
                       "-loglevel",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=1920x1080:rate=25:duration=60",
                       "-c:v",
                       "libx265",
                       "-preset",
                       "ultrafast",
                       "-x265-params",
                       "keyint=50:min-keyint=50:scenecut=0:log-level=error",
                       "-pix_fmt",
                       "yuv420p",
                       "-tag:v",
                       "hvc1",
                       gClip.string()}) != 0) {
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
