/*
 * Drives the pipeline's steps before description (discovery, model prefetch and preview
 * preparation) against fakes, and checks results, log lines and observer reports. SetupBench wires
 * the fakes into a pipeline over a temporary folder and a real catalog file. Preview tests go
 * through previewsOf, which runs the pipeline on a worker thread while the test thread serves the
 * main executor. The fakes record what they were asked, and tests read those records once the
 * worker has been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/pipeline/processing_errors.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/store_test_support.h"
#include "pipeline_fakes.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Options = VideoProcessingPipeline::Options;
using Stage = VideoProcessingPipeline::ModelPrefetchStage;

// Answers with ten made-up paths without looking at the disk. The skipped count is 2 as soon as
// the rules hold an excluded pattern, which shows whether the caller's rules reached the scanner.
class ListedScanner final : public VideoScanning {
 public:
  ScanResult scan(const fs::path& root, const VideoFilterRules& rules) const override {
    ScanResult result;
    for (int i = 0; i < 10; ++i) result.files.push_back(root / ("v" + std::to_string(i) + ".mov"));
    result.skippedCount = rules.excludedFilePatterns.empty() ? 0 : 2;
    return result;
  }
};

// Reports full progress before it may throw, so a failing warm-up still leaves a 1.0 in the
// recorded fractions. It never offers a plan.
class Planner final : public FolderPlanning {
 public:
  void prepare(const Progress& progress, std::stop_token) override {
    progress(1.0);
    if (fails) throw std::runtime_error("no planner model");
  }
  std::optional<FolderPlan> plan(const std::string&, const VideoAsset::MediaMetadata&, const std::string&,
                                 std::stop_token) override {
    return std::nullopt;
  }
  bool fails = false;
};

// Records which kind of preparation was requested; an empty string means prepareModels was never
// called. The readiness it returns is set by the test.
class PrefetchingDescriber final : public testing::QuietOnDeviceDescriber {
 public:
  ModelReadiness prepareModels(bool downloadOnly, const Progress& progress, std::stop_token) override {
    asked = downloadOnly ? "download" : "load";
    progress(0.5);
    return readiness;
  }
  std::string asked;
  ModelReadiness readiness{true, true};
};

// Implements only the general insight interface and not the on-device one, so a pipeline built
// with it has no vision, formatter or embedding stage to prefetch.
class PlainInsights final : public InsightGenerating {
 public:
  void warmUp() override {}
  VideoAsset::AIInsights generateInsights(const std::filesystem::path&, const VideoAsset::MediaMetadata&,
                                          std::stop_token) override {
    return {};
  }
};

// Writes up to `count` seed frames, none for clips named "noseed…"; remembers what it was asked.
class SeedSampler final : public FrameSampling {
 public:
  std::vector<fs::path> sampleFrames(const fs::path& source, std::string_view name, int count, const fs::path& folder,
                                     double, std::stop_token) const override {
    // Recorded before the throw below, so a failed attempt counts as a request too.
    asked.push_back(source.filename().string() + " " + std::to_string(count));
    if (source.filename().string().starts_with("noseed")) throw std::runtime_error("no frames");
    fs::create_directories(folder);
    std::vector<fs::path> frames;
    for (int i = 0; i < count; ++i) {
      frames.push_back(folder / (std::string(name) + "-" + std::to_string(i) + ".jpg"));
      std::ofstream(frames.back()) << "jpeg";
    }
    return frames;
  }
  // Mutable because sampleFrames is const. There is no lock, so read it only after the worker that
  // ran the pipeline has been joined.
  mutable std::vector<std::string> asked;
};

// Member order matters here: the paths are initialised from folder, so it comes first, and
// pipeline comes last so that it is destroyed while the executor it points to still exists.
struct SetupBench {
  testing::TempFolder folder;
  fs::path catalog = folder.file("catalog.sqlite");
  fs::path footage = folder.path() / "Footage";
  fs::path previews = folder.path() / "Previews";
  std::shared_ptr<testing::CapturingLogger> log = std::make_shared<testing::CapturingLogger>();
  std::shared_ptr<testing::ChunkFrameDescriber> describer = std::make_shared<testing::ChunkFrameDescriber>();
  std::shared_ptr<SeedSampler> sampler = std::make_shared<SeedSampler>();
  std::shared_ptr<Planner> planner = std::make_shared<Planner>();
  std::shared_ptr<testing::RecordingObserver> observer = std::make_shared<testing::RecordingObserver>();
  ManualMainExecutor main;
  std::unique_ptr<VideoProcessingPipeline> pipeline;

  // Without an argument the pipeline uses the bench's own describer. With one, describer stays
  // outside the pipeline, and what it records says nothing about the run.
  explicit SetupBench(std::shared_ptr<InsightGenerating> insights = nullptr) {
    fs::create_directories(footage);
    VideoProcessingPipeline::Services services;
    services.scanner = std::make_shared<ListedScanner>();
    services.insightService = insights ? insights : describer;
    services.folderPlanner = planner;
    services.classifier = std::make_shared<VideoClassifier>();
    services.frameSampler = sampler;
    services.logger = log;
    // The pipeline gets a plain pointer to a member, so a bench must stay where it was built.
    services.mainExecutor = &main;
    pipeline = std::make_unique<VideoProcessingPipeline>(std::move(services));
    // The describer is shared with the pipeline, so settings changed after construction still
    // reach it. With 30-second chunks, a 60-second clip is long enough to be split and a 30-second
    // one is not.
    describer->settings.enableChunking = true;
    describer->settings.chunkDuration = 30;
  }

  // Only the frame count varies here; a test that needs forced reprocessing or a control sets it
  // on the returned object.
  Options options(std::int64_t frameCount = 6) {
    return Options::make(std::nullopt, std::nullopt, frameCount, 640, 120, 2, std::nullopt, false, false, false, false,
                         std::nullopt, nullptr, nullptr);
  }
  fs::path clip(const std::string& name) const { return footage / name; }

  // A catalogued clip with its preview files (and chunk frames when given).
  void stored(const std::string& name, double duration, std::vector<std::string> previewFiles,
              std::map<std::string, std::vector<std::string>> chunks = {}) {
    // The asset is named by its path in the footage folder, but no movie is written there. Preview
    // preparation works from the catalog entry and the fakes alone.
    VideoAsset asset = testing::makeClip(clip(name).string(), "A harbour");
    asset.metadata.duration = duration;
    fs::create_directories(previews);
    // The catalog holds bare file names, while the files themselves lie in the previews folder.
    // Deleting one afterwards gives an entry that names a missing file.
    for (const std::string& f : previewFiles) std::ofstream(previews / f) << "jpeg";
    for (const auto& [k, files] : chunks) {
      for (const std::string& f : files) std::ofstream(previews / f) << "jpeg";
    }
    // Moved only now, because the loops above still read both containers.
    asset.insights.previewImagePaths = std::move(previewFiles);
    asset.insights.chunkFramePaths = std::move(chunks);
    // The store is a temporary, gone before the pipeline opens the same catalog.
    CatalogStore(catalog, log).upsert(asset);
  }

  // Runs generatePreviews away from the calling thread, which meanwhile executes what is posted to
  // the main executor. An exception from the pipeline reaches the caller as if the call had been
  // direct.
  std::vector<PreviewBatch> previewsOf(const std::vector<fs::path>& clips, const Options& o, std::stop_token stop = {}) {
    std::vector<PreviewBatch> batches;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      try {
        batches = pipeline->generatePreviews(clips, catalog, o, observer, stop);
      } catch (...) {
        // An exception that left the thread function would end the whole process, so it is carried
        // across and thrown again after the join.
        error = std::current_exception();
      }
      // Set before the empty task is posted, so that when the task wakes the waiting loop the
      // condition is already true.
      done = true;
      main.post([] {});
    });
    main.runUntil([&] { return done.load(); }, 20s);
    // The join makes batches and error readable here without a lock. It also waits for the worker
    // if the 20-second bound has run out first.
    worker.join();
    // Runs tasks that were still queued when the loop ended, so the observer has its last reports.
    // This comes before the rethrow, so it happens for failed runs as well.
    main.runPending();
    if (error) std::rethrow_exception(error);
    return batches;
  }
  // Selects by prefix alone and keeps the log's order, so tests can compare whole sequences of
  // lines.
  std::vector<std::string> infoLines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& t : log->texts()) {
      if (t.starts_with(prefix)) out.push_back(t);
    }
    return out;
  }
};

// --- Discovery

TEST(DiscoverVideosTest, AFileAFolderAndNothing) {
  SetupBench bench;
  std::ofstream(bench.clip("notes.txt")) << "any file is taken";
  const auto single = bench.pipeline->discoverVideos(bench.clip("notes.txt"), VideoFilterRules::none());
  // For a single file the root is its parent folder, and the scanner's list is not used.
  EXPECT_EQ(single.root, bench.footage);
  EXPECT_EQ(single.files, std::vector<fs::path>{bench.clip("notes.txt")});
  EXPECT_EQ(single.excludedCount, 0);
  EXPECT_TRUE(bench.log->contains("Processing single video notes.txt"));

  const auto folder = bench.pipeline->discoverVideos(bench.footage, VideoFilterRules::standard());
  EXPECT_EQ(folder.root, bench.footage);
  // The footage folder holds only notes.txt; the ten files come from ListedScanner.
  EXPECT_EQ(folder.files.size(), 10u);
  EXPECT_EQ(folder.excludedCount, 2);
  EXPECT_TRUE(bench.log->contains("Starting scan for videos in " + bench.footage.string()));
  EXPECT_TRUE(bench.log->contains("Discovered 10 video file(s); 2 excluded by filter rules"));
  bench.pipeline->discoverVideos(bench.footage, VideoFilterRules::none());
  // With nothing excluded the line ends after the count. It is compared whole as the last text,
  // because the earlier line with exclusions begins with the same words.
  EXPECT_EQ(bench.log->texts().back(), "Discovered 10 video file(s)");

  try {
    // This path lies in the temporary folder but was never created. An exception of another type
    // would not be caught below and would fail the test.
    bench.pipeline->discoverVideos(bench.folder.path() / "gone", VideoFilterRules::none());
    FAIL() << "no error";
  } catch (const VideoProcessingError& error) {
    EXPECT_EQ(std::string(error.what()), "Input path not found: " + (bench.folder.path() / "gone").string());
  }
}

// --- Model prefetch

TEST(PrefetchModelsTest, StagesLinesAndHandlerCalls) {
  struct Row {
    bool onDevice;
    bool plannerFails;
    bool handler;
    std::vector<std::string> lines;
    std::vector<std::string> calls;
  };
  // The formatter and embedding stages have no starting line, only a completed one. The handler
  // calls mirror this: six lines and six calls, in the same order.
  const std::vector<std::string> onDeviceLines = {
      "[Prefetch] Starting Prefetching vision model",      "[Prefetch] Completed Prefetching vision model",
      "[Prefetch] Completed Prefetching formatter model",  "[Prefetch] Completed Prefetching embedding model",
      "[Prefetch] Starting Prefetching folder planner",    "[Prefetch] Completed Prefetching folder planner"};
  const std::vector<std::string> onDeviceCalls = {"vision 0",    "vision 1",        "formatter 1",
                                                  "embedding 1", "folderPlanner 0", "folderPlanner 1"};
  // The second row shows that logging does not depend on a handler. In the last row the planner's
  // failure adds a line, yet the stage is still reported as completed, both in the log and to the
  // handler.
  const Row rows[] = {
      {true, false, true, onDeviceLines, onDeviceCalls},
      {true, false, false, onDeviceLines, {}},
      {false, false, true,
       {"[Prefetch] Starting Prefetching folder planner", "[Prefetch] Completed Prefetching folder planner"},
       {"folderPlanner 0", "folderPlanner 1"}},
      {false, true, true,
       {"[Prefetch] Starting Prefetching folder planner",
        "[Prefetch] Folder planner warm-up failed: no planner model",
        "[Prefetch] Completed Prefetching folder planner"},
       {"folderPlanner 0", "folderPlanner 1"}},
  };
  for (const Row& row : rows) {
    auto describer = std::make_shared<PrefetchingDescriber>();
    // The describer exists in every row but is handed over only in the on-device ones, so
    // elsewhere its asked field must stay empty.
    SetupBench bench(row.onDevice ? std::shared_ptr<InsightGenerating>(describer)
                                  : std::make_shared<PlainInsights>());
    bench.planner->fails = row.plannerFails;
    std::vector<std::string> calls;
    std::vector<double> fractions;
    VideoProcessingPipeline::PrefetchStageHandler handler;
    // For rows without a handler the variable stays empty and is passed on like that. A call is
    // recorded as the stage's raw name with 0 for started or 1 for completed, such as "vision 0".
    if (row.handler) handler = [&](Stage s, bool done) { calls.push_back(std::string(toRaw(s)) + (done ? " 1" : " 0")); };
    // Both progress callbacks append to one list, which also checks the order: the describer's 0.5
    // comes before the planner's 1.0. Without an on-device describer only the 1.0 is left.
    const auto outcome = bench.pipeline->prefetchModels(handler, [&](double f) { fractions.push_back(f); },
                                                        [&](double f) { fractions.push_back(f); }, true);
    // A planner that fails to warm up is logged but does not become a warning in the outcome; the
    // last row depends on this.
    EXPECT_TRUE(outcome.warnings.empty());
    EXPECT_EQ(bench.infoLines("[Prefetch]"), row.lines);
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(describer->asked, row.onDevice ? "download" : "");
    EXPECT_EQ(fractions, row.onDevice ? (std::vector<double>{0.5, 1.0}) : (std::vector<double>{1.0}));
  }
}

TEST(PrefetchModelsTest, AModelLeftNotReadyIsAWarningInTheLogAndTheOutcome) {
  using Readiness = OnDeviceDescribing::ModelReadiness;
  struct Row {
    Readiness readiness;
    bool downloadOnly;
    std::vector<std::string> warnings;
  };
  // The first readiness flag stands for the vision model, the second for the embedding model. The
  // downloadOnly flag picks the wording: {false, true} with true says "not downloaded", {true,
  // false} with false says "not loaded". If both are missing, the vision warning comes first.
  const Row rows[] = {
      {{true, true}, true, {}},
      {{false, true}, true, {"The vision model is not downloaded; clips cannot be described yet."}},
      {{true, false}, false, {"The embedding model is not loaded; clips cannot be indexed for search yet."}},
      {{false, false},
       false,
       {"The vision model is not loaded; clips cannot be described yet.",
        "The embedding model is not loaded; clips cannot be indexed for search yet."}},
  };
  for (const Row& row : rows) {
    auto describer = std::make_shared<PrefetchingDescriber>();
    describer->readiness = row.readiness;
    SetupBench bench(describer);
    const auto outcome = bench.pipeline->prefetchModels({}, [](double) {}, [](double) {}, row.downloadOnly);
    EXPECT_EQ(outcome.warnings, row.warnings);
    std::vector<std::string> logged;
    for (const std::string& warning : row.warnings) logged.push_back("[Prefetch] " + warning);
    std::vector<std::string> warned;
    // Filtering by level proves that the lines are logged as warnings, and comparing the whole
    // list proves that there are no extra ones.
    for (const auto& line : bench.log->lines()) {
      if (line.level == Logger::Level::warning && line.text.starts_with("[Prefetch]")) warned.push_back(line.text);
    }
    EXPECT_EQ(warned, logged);
  }
}

// --- Preview preparation

TEST(GeneratePreviewsTest, NoFramesAskedMeansNothingAtAll) {
  SetupBench bench;
  EXPECT_TRUE(bench.previewsOf({bench.clip("a.mov")}, bench.options(0)).empty());
  // The bench creates only the footage folder, so a previews folder or a catalog file could come
  // only from the pipeline. Zero frames must return before either is made and before the first log
  // line.
  EXPECT_FALSE(fs::exists(bench.previews));
  EXPECT_FALSE(fs::exists(bench.catalog));
  EXPECT_TRUE(bench.log->texts().empty());

  // No clips, but frames asked: the folder, the catalog, the counts and the final report.
  EXPECT_TRUE(bench.previewsOf({}, bench.options(1)).empty());
  EXPECT_TRUE(fs::is_directory(bench.previews));
  EXPECT_TRUE(bench.log->contains("[Previews] 0 total, 0 cached, 0 need extraction (~0 frames)"));
  EXPECT_EQ(bench.observer->lines(), (std::vector<std::string>{"Preparing\u2026 @0.0", "file -"}));
}

TEST(GeneratePreviewsTest, StoredPreviewsAreReusedAndNewClipsDeferred) {
  SetupBench bench;
  bench.stored("cached.mov", 10, {"cached-0.jpg", "cached-1.jpg"});
  bench.stored("gone.mov", 10, {"gone-0.jpg"});
  // The catalog still names this file, so the clip counts as cached only if the pipeline trusts
  // the entry without checking the disk.
  fs::remove(bench.previews / "gone-0.jpg");
  const auto batches =
      bench.previewsOf({bench.clip("cached.mov"), bench.clip("new1.mov"), bench.clip("gone.mov")}, bench.options(6));
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].previews,
            (std::vector<fs::path>{bench.previews / "cached-0.jpg", bench.previews / "cached-1.jpg"}));
  // The first clip that needs work is seeded with min(6, 3) frames; the next gets nothing.
  EXPECT_EQ(batches[1].previews.size(), 3u);
  EXPECT_EQ(batches[1].previews[0].parent_path(), bench.previews / "filmstrip-seed");
  EXPECT_TRUE(batches[2].previews.empty());
  EXPECT_EQ(bench.sampler->asked, (std::vector<std::string>{"new1.mov 3"}));
  // The estimate is clips needing work times frames asked: 2 x 6 = 12. The cached clip adds
  // nothing.
  EXPECT_TRUE(bench.log->contains("[Previews] 3 total, 1 cached, 2 need extraction (~12 frames)"));
  EXPECT_TRUE(bench.log->contains("[Previews] Cache hit for cached.mov: 2 preview(s) from DB"));
  EXPECT_TRUE(bench.log->contains("[Previews] Seeded projector with 3 frame(s) from new1.mov"));
  EXPECT_TRUE(bench.log->contains("[Previews] Deferring filmstrip for gone.mov to VLM pass"));
  // Progress counts the frames planned, not those written: new1.mov got 3 seed frames but moves
  // the count by its full 6, so gone.mov starts at 6/12, or 50.0. The cached clip is not reported,
  // and the deferred one has no "frames" line.
  EXPECT_EQ(bench.observer->lines(),
            (std::vector<std::string>{"Generating previews (0/12 frames) [new1.mov] @0.0", "file new1.mov",
                                      "status Generating previews for new1.mov", "frames new1.mov 3",
                                      "Generating previews (6/12 frames) [gone.mov] @50.0", "file gone.mov",
                                      "status Generating previews for gone.mov", "Preparing\u2026 @0.0", "file -"}));
}

TEST(GeneratePreviewsTest, SeedsTheNextClipWhenTheFirstGivesNoFrames) {
  // Two counts cover both sides of the seed limit: min(2, 3) gives 2 frames and min(6, 3) gives 3.
  for (const std::int64_t frameCount : {2, 6}) {
    SetupBench bench;
    Options options = bench.options(frameCount);
    options.forceReprocess = true;
    bench.stored("cached.mov", 10, {"cached-0.jpg"});  // not reused when forced
    const auto batches = bench.previewsOf(
        {bench.clip("cached.mov"), bench.clip("noseed.mov"), bench.clip("b.mov"), bench.clip("c.mov")}, options);
    ASSERT_EQ(batches.size(), 4u);
    const std::size_t seeds = static_cast<std::size_t>(std::min<std::int64_t>(frameCount, 3));
    // cached.mov is forced through and seeded first.
    EXPECT_EQ(batches[0].previews.size(), seeds);
    EXPECT_TRUE(batches[1].previews.empty() && batches[2].previews.empty() && batches[3].previews.empty());

    // Without forcing and without stored clips, noseed.mov is tried first and throws. The error
    // does not end the run: the seed passes on to b.mov, and c.mov is then left alone.
    SetupBench second;
    const auto b = second.previewsOf({second.clip("noseed.mov"), second.clip("b.mov"), second.clip("c.mov")},
                                     second.options(frameCount));
    EXPECT_TRUE(b[0].previews.empty());
    EXPECT_EQ(b[1].previews.size(), seeds);
    EXPECT_TRUE(b[2].previews.empty());
    // Two requests: the failed one for noseed.mov and the successful one for b.mov.
    EXPECT_EQ(second.sampler->asked.size(), 2u);
  }
}

TEST(GeneratePreviewsTest, ChunkFramesOfLongCataloguedClips) {
  SetupBench bench;
  // Four cases side by side: valid.mov is cached through its preview file, stale.mov loses a chunk
  // frame below, short.mov is exactly one chunk long, and newlong.mov has no catalog entry to give
  // a duration. Only stale.mov must be extracted.
  bench.stored("valid.mov", 60, {"valid-p.jpg"}, {{"0", {"valid-0.jpg"}}, {"1", {"valid-1.jpg"}}});
  bench.stored("stale.mov", 60, {}, {{"0", {"stale-0.jpg"}}, {"1", {"stale-1.jpg"}}});
  // One missing file is enough to make the stored chunk frames invalid, and the clip is then
  // extracted as a whole, not just the lost chunk.
  fs::remove(bench.previews / "stale-1.jpg");
  bench.stored("short.mov", 30, {});
  const auto batches = bench.previewsOf(
      {bench.clip("valid.mov"), bench.clip("stale.mov"), bench.clip("short.mov"), bench.clip("newlong.mov")},
      bench.options(2));
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[0].previews, std::vector<fs::path>{bench.previews / "valid-p.jpg"});  // cached
  EXPECT_EQ(bench.describer->extracted, std::vector<std::string>{"stale.mov"});
  // Read back through a new store, so the check covers what was written to the catalog file and
  // not only what was logged.
  const std::optional<VideoAsset> stale = CatalogStore(bench.catalog, bench.log).assetForFilePath(bench.clip("stale.mov").string());
  EXPECT_EQ(stale->insights.chunkFramePaths.at("1"), (std::vector<std::string>{"stale-c1-0.jpg", "stale-c1-1.jpg"}));
  EXPECT_TRUE(bench.log->contains("[Previews] Pre-generating chunk frames for stale.mov"));
  EXPECT_TRUE(bench.log->contains("[Previews] Stored chunk frames for stale.mov: 2 chunk(s)"));

  // A clip with valid chunk frames but no stored previews is not cached, and not extracted again.
  SetupBench again;
  // The missing preview keeps the clip out of the cache, while its one chunk frame file exists.
  // The two checks are therefore separate: needing previews does not lead to chunk extraction.
  again.stored("valid.mov", 60, {}, {{"0", {"valid-0.jpg"}}});
  again.previewsOf({again.clip("valid.mov")}, again.options(2));
  EXPECT_TRUE(again.describer->extracted.empty());
  EXPECT_TRUE(again.log->contains("[Previews] Chunk frames already valid for valid.mov: 1 chunk(s) \u2014 skipping re-extraction"));
}

TEST(GeneratePreviewsTest, AStopWhileHeldByAPauseThrows) {
  SetupBench bench;
  auto control = std::make_shared<ProcessingControl>();
  control->pause();
  Options options = bench.options(2);
  options.control = control;
  std::stop_source stop;
  // previewsOf blocks the test thread, so the stop has to come from another one. Waiting for
  // heldCount to reach 1 makes sure that the pipeline is really held at the pause, not stopped
  // before it got there.
  std::thread stopper([&] {
    while (control->heldCount() < 1) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  EXPECT_THROW(bench.previewsOf({bench.clip("a.mov")}, options, stop.get_token()), CancellationError);
  stopper.join();
  // The pause is honoured before the first clip is sampled, so a stopped run has asked for no
  // frames.
  EXPECT_TRUE(bench.sampler->asked.empty());
}

}  // namespace
}  // namespace vantorel::catalogkit
