// Clips analysed through the processing queue as the application runs it, at real model
// sizes: discovery and preview preparation, the enqueue, then the queue's run (the clip's frames
// and the combined description pass on Gemma 4 E2B 8-bit, the scenes it gives, the folder plan,
// the text embedding on an embedder of Qwen3-Embedding-4B's dimensions, 4-bit). The services are
// the ones the application's service factory builds from the catalog's default configuration;
// the models are random-weight checkpoints with the real dimensions in the model-hub cache
// layout (real_size_peer.py make-hub, under VANTOREL_BENCH_CACHE, else
// ~/.cache/vantorel/real_size; made once, reused after), found there with no download.
//
// Random weights never end an answer of their own, so every generation is capped at a typical
// length (--answer=256 tokens for the description, --plan=64 for the folder plan) and the
// description pass hands back an answer of the structured form a real model gives, so that the
// run takes the path of a parsed answer and not the fallback's. Beside the queue, in the same
// run: the one-clip description of real_size_bench (8 pictures, 256 generated) on the same
// checkpoint, in a process of its own so that each peak is its own. A stage's seconds hold the
// loading of its model, as a run's first clip does. Printed last: seconds per stage and per clip,
// the peak resident memory, the load average, and the current resident memory (and MLX's live
// and cached buffers) when the vision model has loaded, at each stage and after each clip, with
// the growth per clip over the first and the last third of the described clips: a run of
// --clips=30 shows whether memory levels off or keeps growing with each clip.
//
// Options after the benchmark flags: --clips=1 --clip-seconds=60 --answer=256 --plan=64
//   --pictures=8 --no-description (the queue alone) --log (the run's log lines, timed, on
//   standard error)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/clip_description.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/data/video_scanner.h"
#include "catalogkit/describe/chunk_progress_reporting.h"
#include "catalogkit/describe/description_generating.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/memory_budget.h"
#include "catalogkit/describe/metadata_extractor.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/models/mlx_lifecycle.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/models/thinking_folder_planner.h"
#include "catalogkit/pipeline/on_device_description_adapter.h"
#include "catalogkit/pipeline/processing_task_queue.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/number_text.h"
#include "platform/lm/huge_page_heap.h"
#include "platform/lm/memory/mlx_memory.h"
#include "platform/lm/vision/gemma4_vlm.h"
#include "platform/system/memory_info.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::catalogkit;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Settings {
  int clips = 1;
  int clipSeconds = 60;
  int answerTokens = 256;
  int planTokens = 64;
  int pictures = 8;
  bool description = true;
  bool descriptionOnly = false;  // the child that runs the description alone
  bool log = false;              // the run's own log lines on standard error
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double peakResidentGB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);  // kilobytes
}

// The process's memory at one moment: resident now (all, anonymous, mapped files), the peak so
// far, MLX's live and cached buffers, and the C library's heap: the bytes handed out (MLX's
// buffers among them) and the freed bytes its arenas keep.
struct MemorySample {
  std::string when;
  double residentGB = 0, anonymousGB = 0, fileGB = 0, peakGB = 0, mlxActiveGB = 0, mlxCacheGB = 0;
  double heapUsedGB = 0, heapFreeGB = 0;
  bool afterClip = false;  // taken as a described clip was stored
};

MemorySample sampleMemory(std::string when, bool afterClip = false) {
  constexpr double kGB = 1024.0 * 1024.0 * 1024.0;
  MemorySample m;
  m.when = std::move(when);
  m.afterClip = afterClip;
  if (const auto status = system::readProcText("/proc/self/status")) {
    m.residentGB = static_cast<double>(system::procKilobyteField(*status, "VmRSS").value_or(0)) / kGB;
    m.anonymousGB = static_cast<double>(system::procKilobyteField(*status, "RssAnon").value_or(0)) / kGB;
    m.fileGB = static_cast<double>(system::procKilobyteField(*status, "RssFile").value_or(0)) / kGB;
  }
  m.peakGB = peakResidentGB();
  m.mlxActiveGB = static_cast<double>(lm::MlxMemory::activeBytes()) / kGB;
  m.mlxCacheGB = static_cast<double>(lm::MlxMemory::cacheBytes()) / kGB;
  const struct mallinfo2 heap = mallinfo2();
  m.heapUsedGB = static_cast<double>(heap.uordblks + heap.hblkhd) / kGB;
  m.heapFreeGB = static_cast<double>(heap.fordblks) / kGB;
  return m;
}

class MemorySeries {
 public:
  void take(std::string when, bool afterClip = false) {
    MemorySample m = sampleMemory(std::move(when), afterClip);
    // As the run goes, for a long one.
    if (afterClip) std::fprintf(stderr, "%s: resident %.2f GB\n", m.when.c_str(), m.residentGB);
    std::lock_guard lock(mutex_);
    samples_.push_back(std::move(m));
  }
  std::vector<MemorySample> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<MemorySample> samples_;  // guarded by mutex_
};

// Errors only; with --log, every line on standard error with the seconds since the start.
class Quiet final : public Logging {
 public:
  explicit Quiet(bool all) : all_(all) {}
  void info(LogMessage m) const override {
    if (all_) line(m);
  }
  void warning(LogMessage m) const override {
    if (all_) line(m);
  }
  void error(LogMessage m) const override { line(m); }

 private:
  void line(LogMessage& m) const {
    std::fprintf(stderr, "%8.2f %s\n", secondsBetween(start_, Clock::now()), m.text().c_str());
  }
  const bool all_;
  const Clock::time_point start_ = Clock::now();
};

// The runtime's generations capped at a typical answer's length; the text handed back is an
// answer of the structured form (a description, timed segments, a category), as a real model
// gives, since the random checkpoint's own text never parses.
class TypicalAnswers final : public DescriptionGenerating {
 public:
  TypicalAnswers(int tokens, double clipSeconds, std::shared_ptr<MemorySeries> memory)
      : tokens_(tokens), clipSeconds_(clipSeconds), memory_(std::move(memory)) {}

  GeneratedText generate(lm::ModelContainer& c, const lm::UserInput& input, const lm::GenerateParameters& parameters,
                         std::stop_token stop) override {
    loaded();
    GeneratedText g = runtime_->generate(c, input, capped(parameters), stop);
    note(input, g);
    return g;
  }
  GeneratedText generateConstrained(lm::ModelContainer& c, const lm::UserInput& input,
                                    const lm::GenerateParameters& parameters, const JSONSchema& schema,
                                    std::stop_token stop) override {
    loaded();
    GeneratedText g = runtime_->generateConstrained(c, input, capped(parameters), schema, stop);
    note(input, g);
    return g;
  }

  // The prompt of the last generation: its tokens and pictures.
  std::pair<int, std::size_t> lastPrompt() const {
    std::lock_guard lock(mutex_);
    return {promptTokens_, pictures_};
  }

 private:
  // The first generation comes once the vision model has loaded.
  void loaded() {
    if (!sampledLoad_.exchange(true)) memory_->take("vision model loaded");
  }
  void note(const lm::UserInput& input, GeneratedText& g) {
    g.text = answer();
    std::lock_guard lock(mutex_);
    promptTokens_ = g.info.promptTokenCount;
    pictures_ = input.images.size();
  }
  lm::GenerateParameters capped(lm::GenerateParameters p) const {
    p.maxTokens = std::min(p.maxTokens.value_or(tokens_), tokens_);
    return p;
  }
  std::string answer() const {
    const double third = clipSeconds_ / 3;
    nlohmann::json segments = nlohmann::json::array();
    const char* titles[] = {"Harbour at Dawn", "Boats Leave Port", "Test Pattern Close"};
    for (int i = 0; i < 3; ++i) {
      segments.push_back({{"startSeconds", i * third},
                          {"endSeconds", (i + 1) * third},
                          {"title", titles[i]},
                          {"description", "A wide static shot holds on the water while small boats cross the frame from "
                                          "left to right. Soft early light keeps the colours muted and cool. The camera "
                                          "stays at eye level on a tripod and the mood is calm and unhurried."}});
    }
    return nlohmann::json{{"description", "Small fishing boats leave a stone harbour at dawn under a pale sky while "
                                          "gulls circle above the masts; the footage then cuts to a close view of the "
                                          "hulls and ends on a colour test pattern with a moving grid."},
                          {"segments", segments},
                          {"category", "B-Roll"}}
        .dump();
  }

  const int tokens_;
  const double clipSeconds_;
  const std::shared_ptr<MemorySeries> memory_;
  std::atomic<bool> sampledLoad_{false};
  std::shared_ptr<DescriptionGenerating> runtime_ = makeRuntimeDescriptionGenerator();
  mutable std::mutex mutex_;
  int promptTokens_ = 0;     // guarded by mutex_
  std::size_t pictures_ = 0;  // guarded by mutex_
};

// When each stage of the run first showed, by its label's leading words.
// With the memory at each new stage and after each clip.
class StageClock final : public PipelineProgressReporting {
 public:
  explicit StageClock(std::shared_ptr<MemorySeries> memory) : memory_(std::move(memory)) {}
  void begin(std::int64_t) override {}
  void clipFinished(std::int64_t, std::int64_t, const std::optional<std::string>& name, bool) override {
    std::string stage;
    {
      std::lock_guard lock(mutex_);
      stage = marks_.empty() ? std::string() : marks_.back().first;
    }
    memory_->take(name.value_or("") + " (" + stage + ")", stage.starts_with("AI description"));
  }
  void chunkActivity(std::int64_t, std::int64_t) override {}
  void tokenRate(std::optional<double>) override {}
  void status(const std::string& text) override { note(text); }
  void currentFile(const std::optional<std::string>&) override {}
  void stage(const std::string& label, const std::optional<std::string>&, double) override { note(label); }
  void currentFrames(const std::string&, const std::vector<fs::path>&) override {}

  void mark(const std::string& name) { note(name); }
  std::vector<std::pair<std::string, Clock::time_point>> marks() const {
    std::lock_guard lock(mutex_);
    return marks_;
  }

 private:
  void note(const std::string& text) {
    const std::string name = text.substr(0, text.find(" ("));
    {
      std::lock_guard lock(mutex_);
      if (!marks_.empty() && marks_.back().first == name) return;
      marks_.emplace_back(name, Clock::now());
    }
    // The previews' stages come two a clip, before any model loads.
    if (!name.starts_with("Generating previews")) memory_->take("stage: " + name);
  }
  const std::shared_ptr<MemorySeries> memory_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> marks_;  // guarded by mutex_
};

// The description passes' own split: the prompt (vision tower and prefill), the answer.
struct GenerationTotals {
  int passes = 0;
  std::int64_t tokens = 0;
  double promptSeconds = 0, answerSeconds = 0;
};

class GenerationClock final : public ChunkProgressReporting {
 public:
  void reportGenerationTimings(std::int64_t tokens, double, double prompt, double generation) override {
    std::lock_guard lock(mutex_);
    ++totals_.passes;
    totals_.tokens += tokens;
    totals_.promptSeconds += prompt;
    totals_.answerSeconds += generation;
  }
  GenerationTotals totals() const {
    std::lock_guard lock(mutex_);
    return totals_;
  }

 private:
  mutable std::mutex mutex_;
  GenerationTotals totals_;  // guarded by mutex_
};

// 1920x1080 at 25 fps in three scenes: two colour fields under a moving grid, then the test
// pattern.
fs::path makeClip(const fs::path& file, int seconds) {
  const std::string d = text::formatPrintf("%.3f", seconds / 3.0);
  std::vector<std::string> args{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  for (const std::string& source : {"color=c=0x884422:s=1920x1080:r=25:d=" + d, "color=c=0x224488:s=1920x1080:r=25:d=" + d,
                                   "testsrc2=s=1920x1080:r=25:d=" + d}) {
    args.insert(args.end(), {"-f", "lavfi", "-i", source});
  }
  args.insert(args.end(), {"-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0,drawgrid=w=80:h=80:t=4:c=white",
                           "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p",
                           file.string()});
  if (bench::runQuiet(args) != 0) {
    std::fprintf(stderr, "could not make %s with ffmpeg\n", file.c_str());
    std::exit(1);
  }
  return file;
}

std::string cacheFolder() {
  if (const char* c = std::getenv("VANTOREL_BENCH_CACHE")) return c;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.cache/vantorel/real_size";
}

Settings parseSettings(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name, int& target) {
      const std::string prefix = std::string("--") + name + "=";
      if (a.rfind(prefix, 0) == 0) target = std::atoi(a.c_str() + prefix.size());
    };
    value("clips", s.clips);
    value("clip-seconds", s.clipSeconds);
    value("answer", s.answerTokens);
    value("plan", s.planTokens);
    value("pictures", s.pictures);
    if (a == "--no-description") s.description = false;
    if (a == "--description-only") s.descriptionOnly = true;
    if (a == "--log") s.log = true;
  }
  return s;
}

struct QueueFigures {
  double seconds = 0;
  std::vector<std::pair<std::string, double>> stages;  // in order
  GenerationTotals generation;
  std::size_t embeddingDimensions = 0;
  std::size_t scenes = 0;
  std::size_t failures = 0;
  int promptTokens = 0;
  std::size_t pictures = 0;
  std::string summary;
  std::size_t storedClips = 0;  // with a summary, scenes and an embedding
  double peakGB = 0;
  std::vector<MemorySample> memory;  // in the order taken
};

// The application's service set (the service factory's, with the answers capped) over the
// default configuration, and its pipeline.
struct Stack {
  std::shared_ptr<TypicalAnswers> answers;
  std::shared_ptr<MLXDescriptionService> describer;
  std::shared_ptr<VideoProcessingPipeline> pipeline;
};

Stack makeStack(const Settings& s, const std::shared_ptr<const Logging>& log, MainExecutor* main,
                const std::shared_ptr<MemorySeries>& memory) {
  const CatalogConfiguration configuration = CatalogConfiguration::defaults();
  const auto preset = MLXDescriptionService::Configuration::pipelinePreset(configuration, system::physicalMemoryBytes());
  MLXDescriptionService::Environment environment;
  Stack stack;
  stack.answers = std::make_shared<TypicalAnswers>(s.answerTokens, s.clipSeconds, memory);
  environment.generator = stack.answers;
  stack.describer = std::make_shared<MLXDescriptionService>(preset, log, MemoryBudgetTracker::shared(), environment);
  VideoProcessingPipeline::Services services;
  services.scanner = std::make_shared<VideoScanner>();
  services.metadataExtractor = std::make_shared<MetadataExtractor>();
  services.insightService = std::make_shared<OnDeviceDescriptionAdapter>(stack.describer);
  // As the factory: the embedding phase has a service of its own.
  services.embeddingService = std::make_shared<MLXDescriptionService>(preset, log, MemoryBudgetTracker::shared(), environment);
  services.folderPlanner =
      std::make_shared<ThinkingFolderPlanner>(configuration.folderPlannerConfiguration(s.planTokens, 0.7f, 0.8f, 1.0f), log);
  services.classifier = std::make_shared<VideoClassifier>();
  services.frameSampler = std::make_shared<FrameSampler>(log);
  services.logger = log;
  services.mainExecutor = main;
  stack.pipeline = std::make_shared<VideoProcessingPipeline>(std::move(services));
  return stack;
}

// Runs `work` on a worker while this thread plays the main thread.
template <typename Work>
void onWorker(ManualMainExecutor& main, Work work) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  auto future = WorkerPool::shared().submit([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    main.post([] {});
  });
  main.runUntil([&] { return done.load(); }, std::chrono::hours(2));
  future.get();
  main.runPending();
  if (failure) std::rethrow_exception(failure);
}

QueueFigures runQueue(const Settings& s, const fs::path& work, const fs::path& footage,
                      const std::vector<fs::path>& clips) {
  QueueFigures f;
  ManualMainExecutor main;
  const auto log = std::make_shared<Quiet>(s.log);
  const fs::path catalog = work / "catalog.sqlite";
  const fs::path previews = work / "Previews";
  fs::create_directories(previews);
  auto memory = std::make_shared<MemorySeries>();
  auto observer = std::make_shared<StageClock>(memory);
  auto generation = std::make_shared<GenerationClock>();
  memory->take("before the run");
  {
    Stack stack = makeStack(s, log, &main, memory);
    stack.describer->setChunkProgressReporter(generation);
    auto options = VideoProcessingPipeline::Options::make(std::nullopt, previews, 6, 640, 120, 1, std::nullopt, false,
                                                          false, false, false, std::nullopt, nullptr, nullptr);
    const auto start = Clock::now();
    observer->mark("Preparing");
    std::vector<PreviewBatch> batches;
    auto queue = ProcessingTaskQueue::create();
    onWorker(main, [&] {
      const auto found = stack.pipeline->discoverVideos(footage, VideoFilterRules::none());
      batches = stack.pipeline->generatePreviews(found.files, catalog, options, observer);
      queue->enqueue(found.files, footage, catalog);
    });
    options.previewsPreGenerated = true;
    for (auto& b : batches) options.previewBatchesByPath[b.source.string()] = std::move(b.previews);
    std::optional<QueueResult> result;
    std::exception_ptr failure;
    bool done = false;
    queue->start(stack.pipeline, catalog, options, observer).onReady(main, [&](Future<QueueResult> r) {
      try {
        result = r.get();
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
    });
    main.runUntil([&] { return done; }, std::chrono::hours(2));
    const auto end = Clock::now();
    if (failure) std::rethrow_exception(failure);
    if (!result) {
      std::fprintf(stderr, "the queue run did not end\n");
      std::exit(1);
    }
    f.seconds = secondsBetween(start, end);
    f.failures = result->failed.size();
    for (const FailedTask& t : result->failed) std::fprintf(stderr, "failed: %s %s\n", t.fileName.c_str(), t.error.c_str());
    const auto marks = observer->marks();
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const auto to = i + 1 < marks.size() ? marks[i + 1].second : end;
      if (marks[i].first != "Complete") f.stages.emplace_back(marks[i].first, secondsBetween(marks[i].second, to));
    }
    memory->take("after the run");
    CatalogStore store(catalog, log);
    for (const fs::path& clip : clips) {
      const auto stored = store.assetForFilePath(clip.string());
      if (!stored) continue;
      if (clip == clips.front()) {
        f.embeddingDimensions = stored->insights.embedding.size();
        f.scenes = stored->insights.scenes.size();
        f.summary = stored->insights.summary;
      }
      const VideoAsset::AIInsights& insights = stored->insights;
      if (!insights.summary.empty() && !insights.scenes.empty() && !insights.embedding.empty()) ++f.storedClips;
    }
    f.peakGB = peakResidentGB();
    std::tie(f.promptTokens, f.pictures) = stack.answers->lastPrompt();
  }
  f.generation = generation->totals();
  MLXLifecycle::unloadAllModels();
  memory->take("models unloaded");
  f.memory = memory->samples();
  return f;
}

// The one-clip description on the vision model of the hub cache the parent named; its figures
// as JSON on standard output.
int describeOnly(const Settings& s) {
  const auto snapshot = ModelHub::snapshotDirectory(CatalogConfiguration::defaults().vlm.modelIdentifier, "main");
  if (!snapshot) {
    std::fprintf(stderr, "no vision model in the hub cache\n");
    return 1;
  }
  auto model = lm::Gemma4VisionLanguageModel::load(*snapshot);
  bench::ClipPhases phases;
  int promptTokens = 0;
  const double seconds = bench::describeClip(*model, s.pictures, s.answerTokens, &promptTokens, &phases);
  std::printf("%s\n", nlohmann::json{{"seconds", seconds},
                                     {"vision", phases.vision},
                                     {"prefill", phases.prompt},
                                     {"answer", phases.answer},
                                     {"prompt_tokens", promptTokens},
                                     {"peak_gb", peakResidentGB()}}
                          .dump()
                          .c_str());
  return 0;
}

// The memory series, and whether the resident memory after each described clip levels off: its
// growth per clip over the last third of the clips against the first third's.
void printMemory(const QueueFigures& f) {
  std::printf(
      "memory (GB: resident now, of it anonymous and mapped files; the peak so far; MLX's live and cached "
      "buffers; the heap's bytes in use and freed bytes it keeps):\n");
  std::printf("  %-48s %8s %6s %6s %6s %6s %6s %6s %6s\n", "when", "resident", "anon", "file", "peak", "mlx", "cache",
              "heap", "free");
  std::vector<double> afterClips;
  for (const MemorySample& m : f.memory) {
    std::printf("  %-48s %8.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f\n", m.when.c_str(), m.residentGB,
                m.anonymousGB, m.fileGB, m.peakGB, m.mlxActiveGB, m.mlxCacheGB, m.heapUsedGB, m.heapFreeGB);
    if (m.afterClip) afterClips.push_back(m.residentGB);
  }
  const std::size_t n = afterClips.size();
  if (n < 4) return;
  const std::size_t third = n / 3;
  const double first = (afterClips[third] - afterClips[0]) / static_cast<double>(third);
  const double last = (afterClips[n - 1] - afterClips[n - 1 - third]) / static_cast<double>(third);
  // Levelled off: the last third grows by under a quarter of the first third's rate, or by under
  // 10 MB a clip, whichever is larger.
  const bool levels = last <= std::max(0.25 * first, 0.01);
  std::printf(
      "resident after each of %zu described clips: %.2f GB after the first, %.2f GB after the last; growth "
      "per clip over clips 1-%zu %+.3f GB, over clips %zu-%zu %+.3f GB (ratio %s): %s\n",
      n, afterClips[0], afterClips[n - 1], third + 1, first, n - third, n, last,
      first > 0 ? text::formatPrintf("%.2f", last / first).c_str() : "-", levels ? "levels off" : "keeps growing");
}

}  // namespace

int main(int argc, char** argv) {
  // As the application starts (GLIBC_TUNABLES=glibc.malloc.hugetlb=0 measures without).
  lm::restartWithHugePageHeap(argv);
  benchmark::Initialize(&argc, argv);
  const Settings settings = parseSettings(argc, argv);
  if (settings.descriptionOnly) return describeOnly(settings);

  const fs::path cache = cacheFolder();
  const auto made = bench::peerJson(fs::path(VANTOREL_SOURCE_DIR) / "bench/lm/real_size_peer.py",
                                    {"make-hub", cache.string()}, fs::temp_directory_path() / "vantorel-queue-hub.json");
  const fs::path hub = made.at("hub").get<std::string>();
  // The models come from this cache alone: the hub address leads nowhere.
  ::setenv("HF_HUB_CACHE", hub.c_str(), 1);
  ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);

  std::string pattern = (fs::temp_directory_path() / "vantorel-real-size-queue-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  const fs::path footage = work / "Footage";
  fs::create_directories(footage);
  std::vector<fs::path> clips;
  if (settings.clips <= 1) {
    clips.push_back(makeClip(footage / "harbour.mp4", settings.clipSeconds));
  } else {
    // Copies of one clip: the answers are typical ones whatever the pictures, and encoding each
    // clip took longer than describing it on a loaded machine.
    clips.push_back(makeClip(footage / "harbour-01.mp4", settings.clipSeconds));
    for (int i = 2; i <= settings.clips; ++i) {
      clips.push_back(footage / text::formatPrintf("harbour-%02d.mp4", i));
      fs::copy_file(clips.front(), clips.back());
    }
  }

  // The description runs in a process of its own, so that neither run's memory is in the other's
  // peak; it goes first, before the queue's models are loaded.
  bench::ClipPhases clipPhases;
  double clipSeconds = 0, clipPeakGB = 0;
  int clipPromptTokens = 0;
  if (settings.description) {
    benchmark::RegisterBenchmark("Ours/Gemma 4 E2B clip description", [&](benchmark::State& state) {
      for (auto _ : state) {
        const fs::path out = work / "description.json";
        const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() +
                                    "' --description-only --pictures=" + std::to_string(settings.pictures) +
                                    " --answer=" + std::to_string(settings.answerTokens) + " > '" + out.string() + "'";
        if (std::system(command.c_str()) != 0) {
          std::fprintf(stderr, "the clip description failed: %s\n", command.c_str());
          std::exit(1);
        }
        std::ifstream in(out);
        const auto j = nlohmann::json::parse(in);
        clipSeconds = j.at("seconds").get<double>();
        clipPhases = {j.at("vision").get<double>(), j.at("prefill").get<double>(), j.at("answer").get<double>()};
        clipPromptTokens = j.at("prompt_tokens").get<int>();
        clipPeakGB = j.at("peak_gb").get<double>();
        state.SetIterationTime(clipSeconds);
      }
      state.counters["prompt_tokens"] = clipPromptTokens;
      state.counters["vision_s"] = clipPhases.vision;
      state.counters["prefill_s"] = clipPhases.prompt;
      state.counters["answer_s"] = clipPhases.answer;
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
  }

  QueueFigures queue;
  const std::string clipCount = clips.size() == 1 ? std::string("one clip") : std::to_string(clips.size()) + " clips";
  const std::string title = "Ours/" + clipCount + " through the queue";
  benchmark::RegisterBenchmark(title.c_str(), [&](benchmark::State& state) {
    for (auto _ : state) {
      queue = runQueue(settings, work, footage, clips);
      state.SetIterationTime(queue.seconds);
    }
    for (const auto& [name, seconds] : queue.stages) state.counters[name + " s"] = seconds;
    state.counters["peak_GB"] = queue.peakGB;
  })->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();

  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("\ncheckpoints in %s; load average %s\n", hub.c_str(), load.c_str());
  std::printf(
      "%s through the queue (%d s of 1920x1080 H.264%s, answers capped at %d tokens, folder plan at %d): "
      "%.1f s, peak resident %.2f GB\n",
      clipCount.c_str(), settings.clipSeconds, clips.size() == 1 ? "" : " each", settings.answerTokens,
      settings.planTokens, queue.seconds, queue.peakGB);
  for (const auto& [name, seconds] : queue.stages) std::printf("  %-40s %7.1f s\n", name.c_str(), seconds);
  const GenerationTotals& g = queue.generation;
  std::printf("  description passes: %d (the last: %zu pictures, %d prompt tokens), %lld tokens generated; prompt "
              "(vision and prefill) %.1f s, answer %.1f s\n",
              g.passes, queue.pictures, queue.promptTokens, static_cast<long long>(g.tokens), g.promptSeconds,
              g.answerSeconds);
  std::printf("  stored: %zu scene(s), an embedding of %zu dimensions, %zu failure(s)\n", queue.scenes,
              queue.embeddingDimensions, queue.failures);
  if (clips.size() > 1) {
    std::printf("  %zu of %zu clips stored with a summary, scenes and an embedding; %.1f s a clip\n", queue.storedClips,
                clips.size(), queue.seconds / static_cast<double>(clips.size()));
  }
  if (settings.description) {
    std::printf("clip description (%d pictures of 448x448, %d prompt tokens, %d generated): %.1f s "
                "(vision %.1f s, prefill %.1f s, answer %.1f s), peak resident %.2f GB\n",
                settings.pictures, clipPromptTokens, settings.answerTokens, clipSeconds, clipPhases.vision,
                clipPhases.prompt, clipPhases.answer, clipPeakGB);
  }
  printMemory(queue);
  std::printf("aims: clip description under 35 s, one clip through the queue under 60 s\n");
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
