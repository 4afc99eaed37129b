// A description batch of 40 small clips with fixed preparation and model times: the batch's
// wall time over (clips x model time), with one and with two small clips admitted at once,
// beside the same clips prepared and described one by one. Preparation runs beside the model
// work of other clips (three permits), so a batch should cost little more than its model time.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"
#include "pipeline_fakes.h"

namespace {

using namespace vantorel;
using namespace vantorel::catalogkit;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the pipeline's description stage over a list of clips, with fakes in place of metadata,
// frames and the describer, so the figures show how well the stage overlaps preparation with model
// work. Setup builds one pipeline, catalog and clip list per benchmark run; runBatch hands the
// stage the whole list, while BM_OneByOne hands it one clip at a time. Both push wall times in
// seconds to global vectors. After the benchmarks have run, main divides the medians by the summed
// model time, 40 x 20 ms = 0.8 s.
constexpr int kClips = 40;
constexpr auto kPreparation = 6ms;
constexpr auto kModel = 20ms;

class FixedMetadata final : public MetadataExtracting {
 public:
  // The path is ignored, so no clip has to exist on disk for this step.
  VideoAsset::MediaMetadata extractMetadata(const fs::path&) const override {
    VideoAsset::MediaMetadata metadata;
    metadata.duration = 5;
    return metadata;
  }
};

class NoFrames final : public FrameSampling {
 public:
  std::vector<fs::path> sampleFrames(const fs::path&, std::string_view, int, const fs::path&, double,
                                     std::stop_token) const override {
    return {};
  }
};

// Preparation and the combined pass take fixed times.
class TimedDescriber final : public testing::QuietOnDeviceDescriber {
 public:
  // Touches no member and builds its result locally, so calls from several threads do not disturb
  // one another. The sleep blocks the calling thread without using the CPU.
  std::optional<PreparedVisionInput> prepareVisionInput(const fs::path& url, const VideoAsset::MediaMetadata& metadata,
                                                        bool, const std::optional<ChunkContext>&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::vector<fs::path>>&,
                                                        std::stop_token) const override {
    std::this_thread::sleep_for(kPreparation);
    PreparedVisionInput input;
    input.url = url;
    input.metadata = metadata;
    return input;
  }
  VideoAsset::AIInsights describePreparedInput(const PreparedVisionInput& input, std::stop_token) override {
    std::this_thread::sleep_for(kModel);
    VideoAsset::AIInsights insights;
    insights.summary = "Described " + input.url.filename().string();
    insights.rawDescription = "raw";
    return insights;
  }
};

fs::path makeFolder() {
  const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
  // that ends in them; afterwards it holds the real folder name.
  std::string pattern = (base / "describe-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

struct Setup {
  fs::path folder = makeFolder();
  std::shared_ptr<TimedDescriber> describer = std::make_shared<TimedDescriber>();
  std::unique_ptr<VideoProcessingPipeline> pipeline;
  std::unique_ptr<CatalogStore> store;
  std::vector<VideoAsset> clips;
  Setup() {
    VideoProcessingPipeline::Services services;
    services.metadataExtractor = std::make_shared<FixedMetadata>();
    services.insightService = describer;
    services.classifier = std::make_shared<VideoClassifier>();
    services.frameSampler = std::make_shared<NoFrames>();
    services.logger = std::make_shared<Logger>();
    pipeline = std::make_unique<VideoProcessingPipeline>(std::move(services));
    store = std::make_unique<CatalogStore>(folder / "catalog.sqlite");
    // The services were given this same shared describer, so settings written after the pipeline's
    // construction still reach it. The clips' duration of 5 lies far below the chunk duration of
    // 600.
    describer->settings.chunkDuration = 600;
    describer->settings.videoFPS = 1;
    for (int i = 0; i < kClips; ++i) {
      // The index makes the file urls distinct; the .mov files themselves are not created.
      VideoAsset clip(Uuid::random(), fileUrlFromPath(folder / ("clip-" + std::to_string(i) + ".mov")), "clip.mov",
                      std::nullopt, {}, VideoAsset::AIInsights::empty(), VideoAsset::Category::misc, TimePoint{});
      clip.metadata.duration = 5;
      clips.push_back(clip);
    }
  }
  ~Setup() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // Only atOnce varies between the benchmarks; the other arguments stay fixed so that the runs can
  // be compared.
  VideoProcessingPipeline::Options options(std::int64_t atOnce) const {
    return VideoProcessingPipeline::Options::make(std::nullopt, folder / "Previews", 0, 640, 120, atOnce,
                                                  std::nullopt, false, false, false, false, std::nullopt, nullptr,
                                                  nullptr);
  }
};

// Works on a copy, so sorting leaves the caller's samples in their order. Three samples give index
// 3 / 2 = 1, the middle one; an empty list, as when a filter skips a benchmark, gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> gOne, gTwo, gSerial;

void runBatch(benchmark::State& state, std::int64_t atOnce, std::vector<double>& times) {
  Setup setup;
  for (auto _ : state) {
    // The clock starts after Setup, so building the catalog and the clips is not part of the
    // sample.
    const auto start = std::chrono::steady_clock::now();
    const auto result = setup.pipeline->runDescriptionStage(setup.clips, setup.folder, *setup.store,
                                                            setup.options(atOnce), {}, 0, 0, 0, 0, {});
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // A run that lost clips would look fast, so it ends the program before the summary can be
    // printed.
    if (result.assets.size() != static_cast<std::size_t>(kClips)) std::abort();
  }
}

void BM_BatchOneSmallAtOnce(benchmark::State& state) { runBatch(state, 1, gOne); }
void BM_BatchTwoSmallAtOnce(benchmark::State& state) { runBatch(state, 2, gTwo); }

void BM_OneByOne(benchmark::State& state) {
  Setup setup;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // With one clip per call there is no other clip whose model work could hide the preparation.
    // The fixed times alone add up to 40 x (6 + 20) ms = 1.04 s, a ratio of 1.3.
    for (const VideoAsset& clip : setup.clips) {
      const auto result =
          setup.pipeline->runDescriptionStage({clip}, setup.folder, *setup.store, setup.options(1), {}, 0, 0, 0, 0, {});
      if (result.assets.size() != 1) std::abort();
    }
    gSerial.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// One iteration and three repetitions call the function three times, each with a new Setup, which
// leaves three samples in the vector. Real time is reported because the sleeps use almost no CPU
// time.
BENCHMARK(BM_BatchOneSmallAtOnce)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchTwoSmallAtOnce)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneByOne)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Logger::setMinimumLevel(Logger::Level::error);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // In seconds, like the samples, so the ratios have no unit: a median batch of 0.84 s prints as
  // 1.05.
  const double modelTotal = kClips * std::chrono::duration<double>(kModel).count();
  std::printf("\n%d clips, %lld ms preparation and %lld ms model work each\n", kClips,
              static_cast<long long>(kPreparation.count()), static_cast<long long>(kModel.count()));
  std::printf("wall / (clips x model time): one small at once %.2f, two at once %.2f, one by one %.2f (aim <= 1.1)\n",
              median(gOne) / modelTotal, median(gTwo) / modelTotal, median(gSerial) / modelTotal);
  return 0;
}
