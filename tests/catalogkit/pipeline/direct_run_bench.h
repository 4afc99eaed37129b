/*
 * Builds a VideoProcessingPipeline around a temporary catalog and lets a test run it and read back
 * what it did. The fakes take their orders from clip file names and a few public switches, so a
 * test sets both before calling run. The call then goes to a worker thread while the test thread
 * drives the main executor, and any exception comes back through the future. Afterwards the test
 * looks at the returned clips, at rows read again from the catalog file, and at the lines and
 * counters gathered by the observer, the log and the fakes, which pile up over the bench's whole
 * life.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/data/video_scanner.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/media_resources.h"
#include "catalogkit/describe/metadata_extractor.h"
#include "catalogkit/pipeline/progress_indicator.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/store_test_support.h"
#include "media_fixtures.h"
#include "pipeline_fakes.h"
#include "platform/concurrency/main_executor.h"

// Fakes and a bench for the direct run: a real catalog file, clips made by the ffmpeg program
// read by the real extractor and frame sampler, scripted insight and on-device describers.
namespace vantorel::catalogkit::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Options = VideoProcessingPipeline::Options;

// Every report as one line: "begin 2", "clip 1/2 a.mp4 ok", "stage Preparing… @5.1", ...
class Observer final : public PipelineProgressReporting {
 public:
  void begin(std::int64_t total) override { add("begin " + std::to_string(total)); }
  // A missing name is written as "-", so clipFinished(2, 3, nullopt, false) becomes "clip 2/3 -
  // failed". Tests match both ends of this line, so its word order matters.
  void clipFinished(std::int64_t completed, std::int64_t total, const std::optional<std::string>& name,
                    bool succeeded) override {
    add("clip " + std::to_string(completed) + "/" + std::to_string(total) + " " + name.value_or("-") +
        (succeeded ? " ok" : " failed"));
  }
  // Chunk activity, token rate and current file leave no line, so counts of lines and checks on
  // the last line do not depend on them.
  void chunkActivity(std::int64_t, std::int64_t) override {}
  void tokenRate(std::optional<double>) override {}
  void status(const std::string& text) override { add("status " + text); }
  void currentFile(const std::optional<std::string>&) override {}
  void stage(const std::string& label, const std::optional<std::string>&, double percent) override {
    // One decimal is kept: 5.14 becomes " @5.1" and 100 becomes " @100.0". snprintf cuts a longer
    // text at the buffer's end instead of writing past it. The optional name argument is not
    // printed; a clip shows up only if the label itself holds its name.
    char text[32];
    std::snprintf(text, sizeof text, " @%.1f", percent);
    add("stage " + label + text);
  }
  void currentFrames(const std::string& name, const std::vector<fs::path>& frames) override {
    add("frames " + name + " " + std::to_string(frames.size()));
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // reporting.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Goes through lines() and takes no lock of its own, since std::mutex cannot be locked twice by
  // one thread. The order of the reports is kept.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

 private:
  // The reporting methods that leave a line all end here, so the lock gives reports from different
  // threads one single order.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Insights by clip name: a scripted answer, or a throw for names holding "fail". Counts the
// priming; `during` runs inside each description.
class ScriptedInsights final : public InsightGenerating {
 public:
  void warmUp() override { ++primed; }
  VideoAsset::AIInsights generateInsights(const fs::path& url, const VideoAsset::MediaMetadata&,
                                          std::stop_token) override {
    const std::string name = url.filename().string();
    // Runs before the failure check, so a "fail" clip triggers the hook too. The test for an empty
    // function is needed because calling one throws std::bad_function_call.
    if (during) during(name);
    if (name.find("fail") != std::string::npos) throw std::runtime_error("the model gave up");
    VideoAsset::AIInsights insights;
    // The "blank" summary is white space and not an empty string, so code that checks only for
    // emptiness would take it for a real summary.
    insights.summary = name.find("blank") != std::string::npos ? " \n " : "Described " + name;
    insights.rawDescription = "raw " + name;
    insights.previewImagePaths = {"service/own.jpg"};
    // Other names leave the category unset, which makes the pipeline find one by other means.
    if (name.find("interview") != std::string::npos) insights.category = VideoAsset::Category::interview;
    return insights;
  }
  std::atomic<int> primed{0};
  std::function<void(const std::string&)> during;
};

// The on-device describer's vision pass by clip name: "solid…" is skipped, "nomedia…" has no
// input, "passfail…" fails in the pass, "framed…" comes back with two frames of its own.
class VisionDescriber final : public QuietOnDeviceDescriber {
 public:
  // Matches the start of the name, unlike ScriptedInsights, which looks anywhere in it. The input
  // carries the url on to runVisionPass, which reads the name from it again to choose its answer.
  std::optional<PreparedVisionInput> prepareVisionInput(const fs::path& url, const VideoAsset::MediaMetadata& metadata,
                                                        bool, const std::optional<ChunkContext>&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::vector<fs::path>>&,
                                                        std::stop_token) const override {
    const std::string name = url.filename().string();
    if (name.starts_with("solid")) throw MediaPrepSkip(MediaPrepSkip::Code::solidOrStaticFrames);
    if (name.starts_with("nomedia")) return std::nullopt;
    PreparedVisionInput input;
    input.url = url;
    input.metadata = metadata;
    return input;
  }
  VisionPassOutput runVisionPass(const PreparedVisionInput& input, std::stop_token) override {
    const std::string name = input.url.filename().string();
    // Comes before the "passfail" throw, so the hook sees failing passes as well.
    if (duringPass) duringPass();
    if (name.starts_with("passfail")) throw std::runtime_error("generation failed");
    VisionPassOutput output;
    output.rawOutput = "vision text of " + name;
    output.sourceURL = input.url;
    // Only the path strings are made up here; no image files are written. They lie under
    // framesRoot, which Bench sets to its previews folder, so they look like frames that are
    // already filed there.
    if (name.starts_with("framed")) output.previewImagePaths = {framesRoot + "/B-Roll/f1.jpg", framesRoot + "/B-Roll/f2.jpg"};
    return output;
  }
  // Records what kind of reporter was handed over: "none" for an empty or expired pointer,
  // "indicator" for a ProgressIndicator, "proxy" for anything else. The locked pointer keeps the
  // object alive during the cast, and as it is declared before the guard it is released after the
  // mutex.
  void setChunkProgressReporter(std::weak_ptr<ChunkProgressReporting> reporter) override {
    const std::shared_ptr<ChunkProgressReporting> held = reporter.lock();
    std::lock_guard lock(mutex);
    reporters.push_back(!held ? "none" : dynamic_cast<ProgressIndicator*>(held.get()) ? "indicator" : "proxy");
  }
  std::string framesRoot;
  std::function<void()> duringPass;
  // Guards reporters and nothing else; framesRoot and duringPass are to be set before the run
  // starts.
  std::mutex mutex;
  std::vector<std::string> reporters;
};

// The real frame sampler, or a failure when told.
class Sampler final : public FrameSampling {
 public:
  explicit Sampler(std::shared_ptr<const Logging> log) : real_(std::move(log)) {}
  std::vector<fs::path> sampleFrames(const fs::path& source, std::string_view name, int count, const fs::path& folder,
                                     double maxDimension, std::stop_token stop) const override {
    // Counted before the failure switch is read, so a call that throws still shows that the
    // sampler was asked. The counter is mutable because sampleFrames is const.
    ++calls;
    if (fail) throw std::runtime_error("disk full");
    return real_.sampleFrames(source, name, count, folder, maxDimension, stop);
  }
  mutable std::atomic<int> calls{0};
  std::atomic<bool> fail{false};

 private:
  FrameSampler real_;
};

// A planner that has no plan for any clip, so placement must fall back on the clip's category.
// With fail set, prepare throws, but only after counting the call, so tests can check the number
// of warm-ups in both cases.
class Planner final : public FolderPlanning {
 public:
  void prepare(const Progress&, std::stop_token) override {
    ++prepared;
    if (fail) throw std::runtime_error("no planner model");
  }
  std::optional<FolderPlan> plan(const std::string&, const VideoAsset::MediaMetadata&, const std::string&,
                                 std::stop_token) override {
    return std::nullopt;
  }
  std::atomic<int> prepared{0};
  std::atomic<bool> fail{false};
};

// The vector {value}; none for texts holding "noembed". Records the texts it was given.
class Embedder final : public EmbeddingGenerating, public DocumentEmbedding {
 public:
  // The value marks whose vector a field holds: the bench gives its primary embedder 1 and its
  // secondary 2.
  explicit Embedder(float value = 1, bool cloud = false) : value_(value), cloud_(cloud) {}
  std::vector<float> generateDocumentEmbedding(const std::string& text, std::stop_token stop) override {
    return embedDocument(text, stop);
  }
  std::vector<float> generateEmbedding(const std::string& text, std::stop_token stop) override {
    return embedDocument(text, stop);
  }
  // Both interfaces end here, so one list holds the texts in the order they were asked for. A
  // "noembed" text is recorded before the empty vector is returned, so it counts as asked.
  std::vector<float> embedDocument(const std::string& text, std::stop_token) override {
    std::lock_guard lock(mutex_);
    texts.push_back(text);
    if (text.find("noembed") != std::string::npos) return {};
    return {value_};
  }
  bool isCloudEmbedding() const override { return cloud_; }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return texts;
  }

 private:
  const float value_;
  const bool cloud_;
  mutable std::mutex mutex_;
  std::vector<std::string> texts;
};

// Chooses the embedding services of a Bench: none leaves both out, onDevice sets one primary, and
// cloudWithSecondary sets a primary that calls itself cloud plus an on-device secondary.
enum class Embedding { none, onDevice, cloudWithSecondary };

// The member order matters. The paths are built from folder and the sampler from log, so those
// come first. The pipeline holds a plain pointer to main, so it is declared last and destroyed
// first.
struct Bench {
  TempFolder folder;
  fs::path catalog = folder.file("catalog.sqlite");
  fs::path footage = folder.path() / "Footage";
  fs::path previews = folder.path() / "Previews";
  std::shared_ptr<CapturingLogger> log = std::make_shared<CapturingLogger>();
  std::shared_ptr<ScriptedInsights> insights = std::make_shared<ScriptedInsights>();
  std::shared_ptr<VisionDescriber> vision = std::make_shared<VisionDescriber>();
  std::shared_ptr<Sampler> sampler = std::make_shared<Sampler>(log);
  std::shared_ptr<Planner> planner = std::make_shared<Planner>();
  std::shared_ptr<Observer> observer = std::make_shared<Observer>();
  std::shared_ptr<Embedder> embedder;
  std::shared_ptr<Embedder> secondary;
  ManualMainExecutor main;
  std::unique_ptr<VideoProcessingPipeline> pipeline;

  // Shorthand for the constructor below. A scoped enum does not turn into a bool, so Bench(false,
  // Embedding::onDevice) can only pick the other one.
  explicit Bench(bool onDevice = false, bool withEmbedder = false)
      : Bench(onDevice, withEmbedder ? Embedding::onDevice : Embedding::none) {}
  Bench(bool onDevice, Embedding embedding) {
    fs::create_directories(footage);
    vision->framesRoot = previews.string();
    VideoProcessingPipeline::Services services;
    services.scanner = std::make_shared<VideoScanner>();
    services.metadataExtractor = std::make_shared<MetadataExtractor>();
    // The cast gives both branches a common pointer type; ScriptedInsights and VisionDescriber are
    // unrelated classes, so the expression would not compile without it.
    services.insightService = onDevice ? std::shared_ptr<InsightGenerating>(vision) : insights;
    if (embedding != Embedding::none) {
      // Both embedder pointers stay null unless the chosen mode needs them, so a test may use them
      // only in a mode that sets them.
      embedder = std::make_shared<Embedder>(1, embedding == Embedding::cloudWithSecondary);
      services.embeddingService = embedder;
    }
    if (embedding == Embedding::cloudWithSecondary) {
      secondary = std::make_shared<Embedder>(2);
      services.secondaryEmbeddingService = secondary;
    }
    services.folderPlanner = planner;
    services.classifier = std::make_shared<VideoClassifier>();
    services.frameSampler = sampler;
    services.logger = log;
    // A borrowed address, not shared ownership: the bench's main executor has to outlive the
    // pipeline.
    services.mainExecutor = &main;
    pipeline = std::make_unique<VideoProcessingPipeline>(std::move(services));
  }

  fs::path clip(const std::string& name, double seconds = 1) {
    return media::testing::makePatternClip(footage / name, seconds);
  }
  // The previews folder is put in the options in any case; leaving it out of a run is done with
  // the withPreviews argument of run.
  Options options(std::int64_t previewFrames = 0) const {
    return Options::make(std::nullopt, previews, previewFrames, 160, 120, 2, std::nullopt, false, false, false, false,
                         std::nullopt, nullptr, nullptr);
  }
  // Stores a clip at `path` with the given raw description and scenes.
  Uuid store(const fs::path& path, std::optional<std::string> raw, bool scenes,
             std::vector<std::string> previewPaths = {}) {
    // The raw text and the scenes decide how a later run treats the clip. With both it is served
    // as complete, with raw text but no scenes an on-device run serves it and then formats it, and
    // with neither it is described again. The id is returned so that a test can check that it
    // survives.
    VideoAsset clip = makeClip(path.string(), "stored " + path.filename().string());
    if (!scenes) clip.insights.scenes.clear();
    clip.insights.rawDescription = std::move(raw);
    clip.insights.previewImagePaths = std::move(previewPaths);
    CatalogStore(catalog, log).upsert(clip);
    return clip.id();
  }
  // Opens the catalog anew on each call, so it shows what reached the file and not what the
  // pipeline holds in memory.
  std::optional<VideoAsset> stored(const fs::path& path) { return CatalogStore(catalog, log).assetForFilePath(path.string()); }

  // Runs `work` on a worker while this thread plays the main thread.
  template <typename F>
  auto onWorker(F work) {
    // The async policy forces a thread of its own. A deferred task would not start until get(),
    // and would then run on the very thread that has to play the main one.
    auto future = std::async(std::launch::async, [&] {
      // Posts an empty task from its destructor, so the waiting thread is woken whether work
      // returns or throws.
      struct Wake {
        ManualMainExecutor& main;
        ~Wake() { main.post([] {}); }
      } wake{main};
      return work();
    });
    // The wake-up is posted just before the result is set: look again every few milliseconds.
    const auto ready = [&] { return future.wait_for(0s) == std::future_status::ready; };
    // At 10 ms a turn, 6000 turns come to about a minute. After that get() waits for the worker,
    // and it rethrows here whatever work threw, which lets a test wrap run in EXPECT_THROW.
    for (int i = 0; i < 6000 && !ready(); ++i) main.runUntil(ready, 10ms);
    return future.get();
  }
  std::vector<VideoAsset> run(const std::vector<fs::path>& files, const Options& o,
                              const std::vector<PreviewBatch>& batches = {}, bool withPreviews = true) {
    // Capturing the arguments by reference is fine because onWorker does not return until the
    // worker has finished with them.
    return onWorker([&] {
      return pipeline->run(files, footage, catalog, withPreviews ? std::optional<fs::path>(previews) : std::nullopt, o,
                           batches, observer);
    });
  }
  // Covers everything logged since the bench was made, the lines from storing clips included, in
  // the order of logging.
  std::vector<std::string> logged(Logger::Level level) const {
    std::vector<std::string> out;
    for (const auto& line : log->lines()) {
      if (line.level == level) out.push_back(line.text);
    }
    return out;
  }
};

// Keeps the order and any duplicates, so a comparison with a list also checks the order of the
// clips.
inline std::vector<std::string> names(const std::vector<VideoAsset>& clips) {
  std::vector<std::string> out;
  for (const VideoAsset& c : clips) out.push_back(urlLastPathComponent(c.url));
  return out;
}

}  // namespace vantorel::catalogkit::testing
