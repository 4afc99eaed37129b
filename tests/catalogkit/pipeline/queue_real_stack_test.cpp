// A folder of real clips through discovery, preview preparation, enqueue and a queue run on the
// on-device model stack: the tiny Gemma 4 checkpoint describes, formats and plans folders under
// the real constrained decoder, the tiny Qwen3 checkpoint embeds, and the catalog's vector index
// answers for the stored vectors.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "../describe/scripted_generator.h"
#include "../models/served_models.h"
#include "catalogkit/data/video_scanner.h"
#include "catalogkit/describe/description_test_support.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/metadata_extractor.h"
#include "catalogkit/models/thinking_folder_planner.h"
#include "catalogkit/pipeline/on_device_description_adapter.h"
#include "embedding/tiny_embedding.h"
#include "queue_test_bench.h"
#include "vision/tiny_vlm.h"

namespace vantorel::catalogkit {
namespace {

using testing::QueueBench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every generation the description service asks for, counted, then run by the runtime.
class CountingGenerator final : public DescriptionGenerating {
 public:
  GeneratedText generate(lm::ModelContainer& c, const lm::UserInput& input, const lm::GenerateParameters& parameters,
                         std::stop_token stop) override {
    ++calls;
    return inner_.generate(c, input, parameters, stop);
  }
  GeneratedText generateConstrained(lm::ModelContainer& c, const lm::UserInput& input,
                                    const lm::GenerateParameters& parameters, const JSONSchema& schema,
                                    std::stop_token stop) override {
    ++calls;
    return inner_.generateConstrained(c, input, parameters, schema, stop);
  }
  std::atomic<int> calls{0};

 private:
  testing::CappedGenerator inner_{24};
};

// The adapter, counting the clips it is asked to describe.
class CountingAdapter final : public OnDeviceDescriptionAdapter {
 public:
  using OnDeviceDescriptionAdapter::OnDeviceDescriptionAdapter;
  VideoAsset::AIInsights describeClip(const fs::path& url, const VideoAsset::MediaMetadata& metadata, bool lowMemory,
                                      const std::optional<std::map<std::string, std::vector<fs::path>>>& frames,
                                      std::stop_token stop) override {
    note(url);
    return OnDeviceDescriptionAdapter::describeClip(url, metadata, lowMemory, frames, stop);
  }
  VideoAsset::AIInsights describePreparedInput(const PreparedVisionInput& input, std::stop_token stop) override {
    note(input.url);
    return OnDeviceDescriptionAdapter::describePreparedInput(input, stop);
  }
  VisionPassOutput runVisionPass(const PreparedVisionInput& input, std::stop_token stop) override {
    note(input.url);
    return OnDeviceDescriptionAdapter::runVisionPass(input, stop);
  }
  std::set<std::string> described() const {
    std::lock_guard lock(mutex_);
    return described_;
  }

 private:
  void note(const fs::path& url) {
    std::lock_guard lock(mutex_);
    described_.insert(url.filename().string());
  }
  mutable std::mutex mutex_;
  std::set<std::string> described_;
};

// The tiny checkpoints written once into `models`, served by a loopback hub of this process.
void writeModels(const fs::path& models) {
  lm::testing::writeTinyVlm(models / "vlm");
  lm::testing::writeTinyEmbeddingModel(models / "embedder");
}

// The on-device stack over the models of `models`.
struct RealStack {
  testing::ServiceFixture fixture;
  testing::ServedModels served;
  std::shared_ptr<CountingGenerator> generator = std::make_shared<CountingGenerator>();
  std::shared_ptr<MLXDescriptionService> service;
  std::shared_ptr<CountingAdapter> describer;

  explicit RealStack(const fs::path& models) {
    served.serve("org/tiny-vlm", models / "vlm");
    served.serve("org/tiny-embedding", models / "embedder");
    MLXDescriptionService::Configuration c = testing::pipelineSettings();
    c.enableChunking = true;
    c.chunkDuration = 10;
    c.videoFPS = 0.5;
    c.minVideoFPS = 0.05;
    c.maxFramesPerBatch = 3;
    c.embeddingModelIdentifier = "org/tiny-embedding";
    c.embeddingDocumentPrefix = "";
    c.embeddingNormalize = true;
    c.embeddingApplyLayerNorm = false;
    MLXDescriptionService::Environment e;
    e.visionLoader = &served.loader();
    e.makeDownloader = [this] { return served.downloader(); };
    e.generator = generator;
    service = fixture.make(c, e);
    describer = std::make_shared<CountingAdapter>(service);
  }

  std::shared_ptr<VideoProcessingPipeline> pipeline(std::shared_ptr<const Logging> log, MainExecutor* main) {
    ThinkingFolderPlanner::Configuration pc{"org/tiny-vlm", std::nullopt, "main", 0.7f, 0.8f, 24, 1.0f,
                                            "Place the clip.", "Clip:\n- {{DETAILS}}", false};
    ThinkingFolderPlanner::Environment pe;
    pe.loader = &served.loader();
    pe.makeDownloader = [this] { return served.downloader(); };
    VideoProcessingPipeline::Services services;
    services.scanner = std::make_shared<VideoScanner>();
    services.metadataExtractor = std::make_shared<MetadataExtractor>();
    services.insightService = describer;
    services.folderPlanner = std::make_shared<ThinkingFolderPlanner>(pc, log, pe);
    services.classifier = std::make_shared<VideoClassifier>();
    services.frameSampler = std::make_shared<FrameSampler>(log);
    services.logger = log;
    services.mainExecutor = main;
    return std::make_shared<VideoProcessingPipeline>(std::move(services));
  }
};

const std::vector<std::string> kClipsWithPictures = {"h264.mp4", "hevc.mov", "long.mp4", "mjpeg.mkv", "mpeg4.avi"};

TEST(QueueRealStackTest, AFolderOfRealClipsEndsDescribedPlacedEmbeddedAndFound) {
  media::testing::TempDir models;
  writeModels(models.path());
  RealStack stack(models.path());
  QueueBench bench;
  bench.pipeline = stack.pipeline(bench.log, &bench.main);
  const fs::path f = bench.footage;
  testing::makeWholeRunFootage(f, 14);
  const auto generator = stack.generator;

  const VideoProcessingPipeline::Discovery found = bench.pipeline->discoverVideos(f, VideoFilterRules::none());
  ASSERT_EQ(found.files.size(), 7u);
  VideoProcessingPipeline::Options options = bench.options();
  options.previewFrameCount = 2;
  std::vector<PreviewBatch> batches;
  {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      batches = bench.pipeline->generatePreviews(found.files, bench.catalog, options, bench.observer);
      done = true;
      bench.main.post([] {});
    });
    bench.main.runUntil([&] { return done.load(); }, 60s);
    worker.join();
    bench.main.runPending();
  }
  for (const PreviewBatch& b : batches) options.previewBatchesByPath[b.source.string()] = b.previews;
  options.previewsPreGenerated = true;

  auto queue = ProcessingTaskQueue::create();
  queue->enqueue(found.files, bench.catalog);
  const QueueResult result = bench.run(*queue, options, 900s);

  CatalogStore indexed(bench.catalog, bench.log, CatalogStore::Options{fs::path(VANTOREL_SQLITE_VECTOR_FOLDER)});
  for (const std::string& name : kClipsWithPictures) {
    SCOPED_TRACE(name);
    const std::optional<VideoAsset> clip = indexed.assetForFilePath(bench.path(name));
    ASSERT_TRUE(clip.has_value());
    EXPECT_FALSE(clip->insights.summary.empty());
    EXPECT_EQ(clip->insights.summary.find("could not be described"), std::string::npos) << clip->insights.summary;
    EXPECT_FALSE(clip->insights.scenes.empty());
    ASSERT_EQ(clip->insights.embedding.size(), 64u);
    for (const char* type : {"description", "scenes", "folder_plan", "embedding"}) {
      EXPECT_EQ(bench.status(name, type), "completed") << type;
    }
    const std::vector<VideoAsset> nearest = indexed.nearestAssets(clip->insights.embedding, 1);
    ASSERT_EQ(nearest.size(), 1u);
    EXPECT_EQ(nearest[0].id(), clip->id());
  }
  EXPECT_EQ(bench.status("black.mp4", "description"),
            "failed: Blank or static video \u2014 no visual content detected. Check and remove if unwanted.");
  EXPECT_EQ(bench.status("truncated.mp4", "description").rfind("failed: ", 0), 0u);
  // The random checkpoint's answers do not parse, so the described clips may come back degraded
  // (flagged single scene); only the black and the truncated file fail.
  std::set<std::string> failedFiles;
  for (const FailedTask& t : result.failed) {
    if (t.severity == FailureSeverity::failed) failedFiles.insert(t.fileName);
  }
  EXPECT_EQ(failedFiles, (std::set<std::string>{"black.mp4", "truncated.mp4"}));
  // Stage texts in order, ending with "Complete" at 100.
  EXPECT_EQ(testing::stageSequence(*bench.observer),
            (std::vector<std::string>{"Preparing", "Pre-generating chunk frames (0/", "AI description (0/",
                                      "Folder planning (0/", "Indexing (0/", "Complete"}));
  EXPECT_TRUE(bench.observer->contains("Complete @100.0"));
  EXPECT_TRUE(bench.log->contains("[Performance] Processed "));

  // Again: no row, no model call, no write.
  const testing::Rows rowsBefore = bench.rows();
  const auto catalogBefore = testing::dumpCatalog(bench.catalog);
  const int generationsBefore = generator->calls;
  queue->enqueue(found.files, bench.catalog);
  bench.run(*queue, options, 300s);
  EXPECT_EQ(bench.rows(), rowsBefore);
  EXPECT_EQ(testing::dumpCatalog(bench.catalog), catalogBefore);
  EXPECT_EQ(generator->calls.load(), generationsBefore);
}

// The direct run over the same folder on the same stack: every readable clip described by the
// vision pass, formatted into scenes, placed and embedded, and the run's performance line.
TEST(QueueRealStackTest, ADirectRunOverTheFolderEndsCompleteWithEveryReadableClipStored) {
  media::testing::TempDir models;
  writeModels(models.path());
  RealStack stack(models.path());
  QueueBench bench;
  bench.pipeline = stack.pipeline(bench.log, &bench.main);
  testing::makeWholeRunFootage(bench.footage, 14);
  VideoProcessingPipeline::Options options = bench.options();
  options.previewFrameCount = 2;
  std::vector<VideoAsset> clips;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      clips = bench.pipeline->processInput(bench.footage, bench.catalog, options, bench.observer);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    bench.main.post([] {});
  });
  bench.main.runUntil([&] { return done.load(); }, 900s);
  worker.join();
  bench.main.runPending();
  ASSERT_FALSE(failure);
  // What the random checkpoint says differs between processors, so only the run's structure is
  // held here: every readable clip stored with a summary, a place and an embedding.
  for (const std::string& name : kClipsWithPictures) {
    SCOPED_TRACE(name);
    const std::optional<VideoAsset> clip = bench.store->assetForFilePath(bench.path(name));
    ASSERT_TRUE(clip.has_value());
    EXPECT_FALSE(clip->insights.summary.empty());
    EXPECT_TRUE(clip->catalogRelativePath.has_value());
    EXPECT_EQ(clip->insights.embedding.size(), 64u);
    EXPECT_TRUE(bench.log->contains("Indexed " + name + " as "));
  }
  EXPECT_FALSE(bench.store->assetForFilePath(bench.path("truncated.mp4")));
  EXPECT_TRUE(bench.observer->contains("status Complete"));
  ASSERT_TRUE(bench.pipeline->performanceSummaryText());
  EXPECT_TRUE(bench.log->contains(*bench.pipeline->performanceSummaryText()));
  EXPECT_EQ(stack.describer->visionOnlyMode(), false);
}

// The killed run of the test below, in a process of its own: the paths come from its environment.
TEST(QueueRealStackTest, KilledRunChild) {
  const char* catalog = std::getenv("VANTOREL_TEST_KILLED_RUN_CATALOG");
  if (catalog == nullptr) GTEST_SKIP() << "only run as the child of KilledRunResumesWithTheOthers";
  RealStack stack(std::getenv("VANTOREL_TEST_KILLED_RUN_MODELS"));
  auto pipeline = stack.pipeline(std::make_shared<Logger>(), nullptr);
  VideoProcessingPipeline::Options options =
      VideoProcessingPipeline::Options::make(std::nullopt, fs::path(std::getenv("VANTOREL_TEST_KILLED_RUN_PREVIEWS")), 0,
                                             640, 120, 2, std::nullopt, false, false, false, false, std::nullopt,
                                             nullptr, nullptr);
  options.useCombinedDescriptionPass = true;
  ProcessingTaskQueue::create()->processPending(*pipeline, catalog, options, {}, {});
  _exit(4);  // the parent kills this process before the run ends
}

// The same run in a child killed with SIGKILL once two clips are stored; the resumed run
// describes only the others.
TEST(QueueRealStackTest, KilledRunResumesWithTheOthers) {
  media::testing::TempDir models;
  writeModels(models.path());
  QueueBench bench;
  testing::makeWholeRunFootage(bench.footage, 14);
  std::vector<fs::path> files;
  for (const std::string& name : kClipsWithPictures) files.push_back(bench.footage / name);
  ProcessingTaskQueue::create()->enqueue(files, bench.catalog);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("VANTOREL_TEST_KILLED_RUN_CATALOG", bench.catalog.c_str(), 1);
    ::setenv("VANTOREL_TEST_KILLED_RUN_MODELS", models.path().c_str(), 1);
    ::setenv("VANTOREL_TEST_KILLED_RUN_PREVIEWS", (bench.folder.path() / "Previews").c_str(), 1);
    execl(self.c_str(), self.c_str(), "--gtest_filter=QueueRealStackTest.KilledRunChild", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Described clips are watched for in the catalog file, as another process would see them. A
  // long clip's chunk-frame stub is a row too, but without a summary, and is described again.
  std::int64_t stored = 0;
  const auto deadline = std::chrono::steady_clock::now() + 600s;
  while (stored < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "child ended early";
    try {
      stored = std::stoll(testing::RawConnection(bench.catalog).scalar(
          "SELECT COUNT(*) FROM videos WHERE trim(summary) <> '';"));
    } catch (const std::exception&) {
      // busy while the child writes
    }
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_GE(stored, 2);

  // The resumed run leaves alone clips whose description row the killed run settled, and
  // described clips whose row it had not marked yet. It describes the rest again: a long clip's
  // chunk-frame stub, a clip stored undescribed before its row was marked, clips not reached.
  std::map<std::string, std::pair<std::string, std::string>> before;  // name -> id, summary
  std::set<std::string> others;
  for (const std::string& name : kClipsWithPictures) {
    const std::optional<VideoAsset> clip = bench.store->assetForFilePath(bench.path(name));
    const std::string row = bench.status(name, "description");
    const bool settled = row.starts_with("completed") || row.starts_with("failed");
    if (!settled && !isDescribed(clip)) {
      others.insert(name);
    } else if (clip) {
      before[name] = {clip->id().toString(), clip->insights.summary};
    }
  }
  ASSERT_FALSE(others.empty());

  RealStack stack(models.path());
  bench.pipeline = stack.pipeline(bench.log, &bench.main);
  auto queue = ProcessingTaskQueue::create();
  bench.run(*queue, bench.options(), 900s);

  EXPECT_EQ(stack.describer->described(), others);
  for (const auto& [name, kept] : before) {
    SCOPED_TRACE(name);
    const std::optional<VideoAsset> clip = bench.store->assetForFilePath(bench.path(name));
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->id().toString(), kept.first);
    EXPECT_EQ(clip->insights.summary, kept.second);
  }
  EXPECT_TRUE(bench.rows("status NOT IN ('completed', 'failed')").empty());
  EXPECT_EQ(testing::RawConnection(bench.catalog).scalar("PRAGMA integrity_check;"), "ok");
}

}  // namespace
}  // namespace vantorel::catalogkit
