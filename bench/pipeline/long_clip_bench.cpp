// Seconds of footage described per second of wall time by the on-device description service on
// a small generated Gemma 4 vision-language checkpoint, phase by phase, for a 40 s clip described
// whole and a 150 s clip cut into seven 30 s chunks (10 s overlap):
// - frames: the model frames of the clip, or of every chunk (the chunk-frame cache);
// - chunk export: every chunk as an H.264 MPEG-4 file of its own (the long clip only);
// - vision pass: one generation per chunk (at most kAnswerTokens) from the frames;
// - formatting: the formatter pass, category and assembly of every chunk's text, then the merge;
// - embedding: the document embedding of the merged summary.
// Beside them, in the same run: the ffmpeg program extracting the same frames (one process,
// one seeking input per frame) and exporting the same ranges (libx264 veryfast, CRF 23,
// +faststart), and mlx-vlm generating from the same prompt tokens and frame files. The ratios
// (peer time over ours; above 1 is faster) and the load average are printed last.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "catalogkit/describe/chunk_progress_reporting.h"
#include "catalogkit/describe/description_generating.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"
#include "platform/hub/hub_cache.h"
#include "platform/hub/repo_id.h"
#include "platform/lm/model_container.h"
#include "platform/lm/vision/user_input.h"

#include "../../tests/platform/lm/embedding/tiny_embedding.h"
#include "../../tests/platform/lm/vision/tiny_vlm.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using catalogkit::MLXDescriptionService;
using Clock = std::chrono::steady_clock;

constexpr const char* kModel = "org/bench-vlm";
constexpr const char* kEmbedder = "org/bench-embedding";
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr int kAnswerTokens = 64;
constexpr int kFormatterTokens = 64;
constexpr int kPasses = 3;
// A pass of the mlx-vlm reference takes minutes on a shared CPU: it runs once after its warm-up.
constexpr int kPeerPasses = 1;
constexpr int kFrames = 4;

class Quiet final : public Logging {
 public:
  void info(LogMessage) const override {}
  void warning(LogMessage) const override {}
  void error(LogMessage) const override {}
};

// Generated tokens of the vision passes, as the service reports them.
class TokenCount final : public catalogkit::ChunkProgressReporting {
 public:
  void reportGenerationTimings(std::int64_t tokens, double, double, double) override {
    tokens_ += tokens;
    ++reports_;
  }
  std::int64_t waitFor(std::int64_t reports) const {
    while (reports_.load() < reports) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return tokens_.load();
  }
  void reset() {
    tokens_ = 0;
    reports_ = 0;
  }

 private:
  std::atomic<std::int64_t> tokens_{0};
  std::atomic<std::int64_t> reports_{0};
};

// The on-device runtime with a smaller token limit: a random checkpoint never closes its JSON,
// so every formatter attempt would otherwise run to its full budget of hundreds of tokens.
class Capped final : public catalogkit::DescriptionGenerating {
 public:
  catalogkit::GeneratedText generate(lm::ModelContainer& c, const lm::UserInput& input,
                                     const lm::GenerateParameters& parameters, std::stop_token stop) override {
    return runtime_->generate(c, input, capped(parameters), stop);
  }
  catalogkit::GeneratedText generateConstrained(lm::ModelContainer& c, const lm::UserInput& input,
                                                const lm::GenerateParameters& parameters,
                                                const JSONSchema& schema, std::stop_token stop) override {
    return runtime_->generateConstrained(c, input, capped(parameters), schema, stop);
  }

 private:
  static lm::GenerateParameters capped(lm::GenerateParameters p) {
    p.maxTokens = std::min(p.maxTokens.value_or(kFormatterTokens), kFormatterTokens);
    return p;
  }
  std::shared_ptr<catalogkit::DescriptionGenerating> runtime_ = catalogkit::makeRuntimeDescriptionGenerator();
};

struct Clip {
  std::string name;
  fs::path file;
  double seconds = 0;
  std::unique_ptr<MLXDescriptionService> service;
  std::vector<media::MediaTimeRange> ranges;  // one for the clip described whole
  std::vector<std::optional<catalogkit::ChunkContext>> contexts;
  std::vector<std::vector<fs::path>> frames;  // per range, from the frames phase
  std::vector<std::string> raw;               // per range, from the vision pass
  std::string summary;                        // of the merge
  std::int64_t generatedTokens = 0;
  catalogkit::VideoAsset::MediaMetadata metadata;
};

fs::path gWork;
std::shared_ptr<TokenCount> gTokens = std::make_shared<TokenCount>();

int ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  return bench::runQuiet(args);
}

// Three to five scenes of 480x480 at 25 fps: colours under a moving grid, then the test pattern.
fs::path makeClip(const fs::path& file, double seconds) {
  const int scenes = seconds > 60 ? 5 : 3;
  const char* colours[] = {"0x884422", "0x224488", "0x228844", "0x666666", "0x882266"};
  std::vector<std::string> args;
  std::string graph;
  for (int i = 0; i < scenes; ++i) {
    const std::string d = text::formatPrintf("%.3f", seconds / scenes);
    const std::string source = i == scenes - 1 ? "testsrc2=s=480x480:r=25:d=" + d
                                               : std::string("color=c=") + colours[i] + ":s=480x480:r=25:d=" + d;
    args.insert(args.end(), {"-f", "lavfi", "-i", source});
    graph += "[" + std::to_string(i) + ":v]";
  }
  graph += "concat=n=" + std::to_string(scenes) + ":v=1:a=0,drawgrid=w=40:h=40:t=3:c=white";
  args.insert(args.end(), {"-filter_complex", graph, "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-pix_fmt",
                           "yuv420p", file.string()});
  if (ffmpeg(args) != 0) {
    std::fprintf(stderr, "could not make %s with ffmpeg\n", file.c_str());
    std::exit(1);
  }
  return file;
}

MLXDescriptionService::Configuration settings(double window) {
  auto c = MLXDescriptionService::Configuration::searchPreset();
  c.modelIdentifier = kModel;
  c.enableChunking = true;
  c.chunkDuration = window;
  c.chunkOverlap = 10;
  c.frameBatchDuration = window;
  c.maxFramesPerBatch = kFrames;
  c.videoMaxPixels = 448 * 448;  // within the vision tower's positions
  c.minimumSceneDuration = 0;
  c.chunkExportStrategy = MLXDescriptionService::ChunkExportStrategy::framesOnly;
  c.embeddingModelIdentifier = kEmbedder;
  c.embeddingDocumentPrefix = "";
  c.embeddingNormalize = true;
  c.embeddingApplyLayerNorm = false;
  return c;
}

catalogkit::SharedVLMLoader* gLoader = nullptr;
fs::path gHubCache;

void prepare(Clip& clip, double window) {
  MLXDescriptionService::Environment e;
  e.visionLoader = gLoader;
  e.generator = std::make_shared<Capped>();
  e.clearGPUCache = [] {};
  const fs::path cache = gHubCache;
  e.makeDownloader = [cache] { return catalogkit::ModelHub::makeHubClientFor(cache, "http://127.0.0.1:9"); };
  clip.service = std::make_unique<MLXDescriptionService>(settings(window), std::make_shared<Quiet>(),
                                                         std::make_shared<catalogkit::MemoryBudgetTracker>(), e);
  clip.service->setChunkProgressReporter(gTokens);
  clip.metadata.duration = clip.seconds;
  clip.metadata.resolution = catalogkit::Size{480, 480};
  clip.metadata.frameRate = 25;
  clip.ranges = clip.service->planChunkRanges(media::MediaTime::fromSeconds(clip.seconds, 600));
  for (std::size_t i = 0; i < clip.ranges.size(); ++i) {
    clip.contexts.push_back(clip.ranges.size() < 2 ? std::nullopt
                                                   : std::optional(catalogkit::ChunkContext{
                                                         static_cast<std::int64_t>(i),
                                                         static_cast<std::int64_t>(clip.ranges.size()), clip.ranges[i]}));
  }
  clip.frames.resize(clip.ranges.size());
  clip.raw.resize(clip.ranges.size());
}

void framesPhase(Clip& clip) {
  const fs::path destination = gWork / ("frames-" + clip.name);
  fs::remove_all(destination);
  fs::create_directories(destination);
  if (clip.ranges.size() < 2) {
    clip.frames[0].clear();
    for (const auto& f : clip.service->extractModelFrames(clip.file, clip.metadata, clip.service->samplingPlan(), std::nullopt)) {
      clip.frames[0].push_back(f.url);
    }
    return;
  }
  const auto stored = clip.service->extractFrames(clip.file, clip.metadata, destination);
  for (const auto& [index, files] : stored) {
    // The cache names its files relative to the folder it wrote them in.
    auto& list = clip.frames.at(std::stoul(index));
    list.clear();
    for (const auto& name : files) list.push_back(destination / name);
  }
}

void exportPhase(Clip& clip) {
  for (std::size_t i = 0; i < clip.ranges.size(); ++i) {
    const auto exported = clip.service->exportChunk(clip.file, clip.ranges[i], clip.contexts[i]);
    fs::remove(exported.url);
  }
}

void visionPhase(Clip& clip) {
  gTokens->reset();
  for (std::size_t i = 0; i < clip.ranges.size(); ++i) {
    auto input = clip.service->prepareVisionInput(clip.file, clip.metadata, MLXDescriptionService::MemoryMode::normal,
                                                  clip.contexts[i], std::nullopt, clip.frames[i]);
    if (!input) {
      std::fprintf(stderr, "no model input for %s chunk %zu\n", clip.name.c_str(), i);
      std::exit(1);
    }
    input->effectiveMaxTokens = kAnswerTokens;
    clip.raw[i] = clip.service->runVisionPass(*input).rawOutput;
  }
  clip.generatedTokens = gTokens->waitFor(static_cast<std::int64_t>(clip.ranges.size()));
}

void formattingPhase(Clip& clip) {
  const auto container = clip.service->visionContainer();
  std::vector<catalogkit::VideoAsset::AIInsights> parts;
  for (std::size_t i = 0; i < clip.ranges.size(); ++i) {
    parts.push_back(clip.service->assembleInsights(clip.raw[i], {}, clip.metadata, clip.contexts[i],
                                                   clip.contexts[i] ? clip.contexts[i]->label() : "", container, clip.file));
  }
  clip.summary = parts.size() == 1 ? parts[0].summary : clip.service->mergeChunkInsights(parts, clip.ranges).summary;
}

void embeddingPhase(Clip& clip) {
  if (clip.service->generateDocumentEmbedding(clip.summary).empty()) {
    std::fprintf(stderr, "no embedding for %s\n", clip.name.c_str());
    std::exit(1);
  }
}

// The ffmpeg program extracting the same frames: the clip's or chunk's frame times as the
// service spaces them (evenly from each stretch's start), one seeking input each, scaled to the
// same bound.
std::vector<std::string> ffmpegFramesArgs(const Clip& clip) {
  const catalogkit::SamplingPlan plan = clip.service->samplingPlan();
  std::vector<double> times;
  for (std::size_t i = 0; i < clip.ranges.size(); ++i) {
    const double start = clip.ranges[i].start.seconds(), length = clip.ranges[i].duration.seconds();
    const std::size_t n = clip.frames[i].size();
    for (std::size_t j = 0; j < n; ++j) times.push_back(start + length * static_cast<double>(j) / static_cast<double>(n));
  }
  const int side = static_cast<int>(std::sqrt(static_cast<double>(plan.maxPixels > 0 ? plan.maxPixels : 480 * 480)));
  std::vector<std::string> args;
  for (double t : times) args.insert(args.end(), {"-ss", text::formatPrintf("%.6f", t), "-i", clip.file.string()});
  fs::create_directories(gWork / "ffmpeg-frames");
  for (std::size_t i = 0; i < times.size(); ++i) {
    args.insert(args.end(), {"-map", std::to_string(i) + ":v", "-frames:v", "1", "-vf",
                             "scale=" + std::to_string(side) + ":" + std::to_string(side) + ":force_original_aspect_ratio=decrease",
                             "-q:v", "3", (gWork / "ffmpeg-frames" / (clip.name + std::to_string(i) + ".jpg")).string()});
  }
  return args;
}

void ffmpegExport(const Clip& clip) {
  for (const auto& r : clip.ranges) {
    const fs::path out = gWork / "ffmpeg-chunk.mp4";
    if (ffmpeg({"-ss", text::formatPrintf("%.6f", r.start.seconds()), "-i", clip.file.string(), "-t",
                text::formatPrintf("%.6f", r.duration.seconds()), "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf",
                "23", "-pix_fmt", "yuv420p", "-movflags", "+faststart", out.string()}) != 0) {
      std::fprintf(stderr, "ffmpeg could not export a range\n");
      std::exit(1);
    }
    fs::remove(out);
  }
}

// The prompt tokens and frame files of every vision input, for the mlx-vlm peer.
fs::path peerSpec(Clip& clip) {
  nlohmann::json spec = nlohmann::json::array();
  for (std::size_t i = 0; i < clip.ranges.size(); ++i) {
    auto input = clip.service->prepareVisionInput(clip.file, clip.metadata, MLXDescriptionService::MemoryMode::normal,
                                                  clip.contexts[i], std::nullopt, clip.frames[i]);
    const auto tokens = input->container->perform(
        [&](lm::ModelContext& c) { return lm::prepareVisionInput(c, input->baseInput).tokens; });
    nlohmann::json images = nlohmann::json::array();
    for (const auto& f : clip.frames[i]) images.push_back(f.string());
    spec.push_back({{"tokens", tokens}, {"images", images}});
  }
  const fs::path file = gWork / ("spec-" + clip.name + ".json");
  std::ofstream(file) << spec.dump();
  return file;
}

void registerOurs(const std::string& name, std::function<void()> phase, double footageSeconds) {
  benchmark::RegisterBenchmark(name.c_str(), [phase, footageSeconds](benchmark::State& state) {
    for (auto _ : state) phase();
    state.counters["footage_s/s"] = benchmark::Counter(footageSeconds, benchmark::Counter::kIsIterationInvariantRate);
  })->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string tmpl = (fs::temp_directory_path() / "vantorel-long-clip-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  gWork = tmpl;
  ::setenv("XDG_CACHE_HOME", (gWork / "cache").c_str(), 1);

  // The checkpoints: the vision model held by a loader of our own, the embedding model straight
  // into a hub cache so that the service finds it without a download.
  const fs::path vlm = gWork / "vlm";
  lm::testing::TinyVlmOptions options;
  options.imageSoftTokens = 280;
  options.textWidth = 256;
  options.textLayers = 6;
  options.visionWidth = 128;
  options.visionLayers = 4;
  options.visionHeads = 8;
  lm::testing::writeTinyVlm(vlm, options);
  gHubCache = gWork / "hub";
  const hub::HubCache cache(gHubCache);
  const hub::RepoId repo = *hub::RepoId::parse(kEmbedder);
  lm::testing::TinyModelOptions embedder;
  embedder.hiddenSize = 256;
  embedder.layers = 4;
  lm::testing::writeTinyEmbeddingModel(cache.snapshotFolder(repo, kCommit), embedder);
  cache.writeRef(repo, "main", kCommit);
  catalogkit::SharedVLMLoader loader{catalogkit::SharedVLMLoader::Services{
      [](const std::string&) { return true; }, [](const std::string&, const auto&, std::stop_token) {},
      [] { return std::set<std::string>(); }}};
  (void)loader.container(kModel, {}, [vlm](std::stop_token) { return lm::loadVisionLanguageContainer(vlm); });
  gLoader = &loader;

  std::printf("making the 40 s and 150 s clips in %s ...\n", gWork.c_str());
  std::fflush(stdout);
  std::vector<Clip> clips(2);
  clips[0].name = "40s";
  clips[0].seconds = 40;
  clips[0].file = makeClip(gWork / "clip40.mp4", 40);
  prepare(clips[0], 60);
  clips[1].name = "150s";
  clips[1].seconds = 150;
  clips[1].file = makeClip(gWork / "clip150.mp4", 150);
  prepare(clips[1], 30);
  if (clips[0].ranges.size() != 1 || clips[1].ranges.size() != 7) {
    std::fprintf(stderr, "unexpected chunk plans: %zu and %zu ranges\n", clips[0].ranges.size(), clips[1].ranges.size());
    return 1;
  }
  // One warm-up of every phase, which also leaves the inputs of the next one.
  for (Clip& clip : clips) {
    framesPhase(clip);
    visionPhase(clip);
    formattingPhase(clip);
    embeddingPhase(clip);
  }

  const std::vector<std::string> phases = {"frames", "export", "vision", "formatting", "embedding"};
  for (Clip& clip : clips) {
    Clip* c = &clip;
    registerOurs("Ours/" + clip.name + "/frames", [c] { framesPhase(*c); }, clip.seconds);
    if (clip.ranges.size() > 1) registerOurs("Ours/" + clip.name + "/export", [c] { exportPhase(*c); }, clip.seconds);
    registerOurs("Ours/" + clip.name + "/vision", [c] { visionPhase(*c); }, clip.seconds);
    registerOurs("Ours/" + clip.name + "/formatting", [c] { formattingPhase(*c); }, clip.seconds);
    registerOurs("Ours/" + clip.name + "/embedding", [c] { embeddingPhase(*c); }, clip.seconds);
    const std::vector<std::string> frameArgs = ffmpegFramesArgs(clip);
    registerOurs("ffmpeg/" + clip.name + "/frames", [frameArgs] {
      if (ffmpeg(frameArgs) != 0) std::exit(1);
    }, clip.seconds);
    if (clip.ranges.size() > 1) registerOurs("ffmpeg/" + clip.name + "/export", [c] { ffmpegExport(*c); }, clip.seconds);
    const fs::path spec = peerSpec(clip);
    const auto times = bench::peerTimes(fs::path(VANTOREL_SOURCE_DIR) / "bench/lm/vlm_peer.py",
                                        {"prompts", vlm.string(), spec.string(), std::to_string(kAnswerTokens),
                                         std::to_string(kPeerPasses)},
                                        gWork / "peer.json");
    const double seconds = clip.seconds;
    bench::registerPeerPasses("mlx-vlm/" + clip.name + "/vision", times, kPeerPasses, [seconds](benchmark::State& state) {
      state.counters["footage_s/s"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    });
  }

  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("\nmedian milliseconds per phase; footage seconds per wall second over the phases\n");
  for (const Clip& clip : clips) {
    double total = 0;
    std::printf("%s clip (%zu range(s), %d frames each at most, %lld vision tokens in the last pass):\n", clip.name.c_str(),
                clip.ranges.size(), kFrames, static_cast<long long>(clip.generatedTokens));
    for (const std::string& phase : phases) {
      const auto ours = reporter.medians.find("Ours/" + clip.name + "/" + phase);
      if (ours == reporter.medians.end()) continue;
      total += ours->second;
      std::printf("  %-10s ours %9.1f ms", phase.c_str(), ours->second);
      for (const char* peer : {"ffmpeg", "mlx-vlm"}) {
        const auto theirs = reporter.medians.find(std::string(peer) + "/" + clip.name + "/" + phase);
        if (theirs != reporter.medians.end() && ours->second > 0) {
          std::printf("   %s %9.1f ms, ratio %s / ours %.3f", peer, theirs->second, peer, theirs->second / ours->second);
        }
      }
      std::printf("\n");
    }
    if (total > 0) std::printf("  all phases: %.1f ms, %.2f footage seconds per second\n", total, clip.seconds / (total / 1e3));
  }
  std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  benchmark::Shutdown();
  clips.clear();
  fs::remove_all(gWork);
  return 0;
}
