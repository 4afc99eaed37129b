// A folder of real clips through discovery, preview preparation, enqueue and a queue run on the
// on-device model stack: the tiny Gemma 4 checkpoint describes, formats and plans folders under
// the real constrained decoder, the tiny Qwen3 checkpoint embeds, and the catalog's vector index
// answers for the stored vectors.

#include <gtest/gtest.h>

#include <atomic>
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

TEST(QueueRealStackTest, AFolderOfRealClipsEndsDescribedPlacedEmbeddedAndFound) {
  testing::ServiceFixture fixture;
  media::testing::TempDir models;
  lm::testing::writeTinyVlm(models.path() / "vlm");
  lm::testing::writeTinyEmbeddingModel(models.path() / "embedder");
  testing::ServedModels served;
  served.serve("org/tiny-vlm", models.path() / "vlm");
  served.serve("org/tiny-embedding", models.path() / "embedder");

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
  e.makeDownloader = [&served] { return served.downloader(); };
  auto generator = std::make_shared<CountingGenerator>();
  e.generator = generator;
  std::shared_ptr<MLXDescriptionService> service = fixture.make(c, e);

  ThinkingFolderPlanner::Configuration pc{"org/tiny-vlm", std::nullopt, "main", 0.7f, 0.8f, 24, 1.0f,
                                          "Place the clip.", "Clip:\n- {{DETAILS}}", false};
  ThinkingFolderPlanner::Environment pe;
  pe.loader = &served.loader();
  pe.makeDownloader = [&served] { return served.downloader(); };

  QueueBench bench;
  VideoProcessingPipeline::Services services;
  services.scanner = std::make_shared<VideoScanner>();
  services.metadataExtractor = std::make_shared<MetadataExtractor>();
  services.insightService = std::make_shared<OnDeviceDescriptionAdapter>(service);
  services.folderPlanner = std::make_shared<ThinkingFolderPlanner>(pc, bench.log, pe);
  services.classifier = std::make_shared<VideoClassifier>();
  services.frameSampler = std::make_shared<FrameSampler>(bench.log);
  services.logger = bench.log;
  services.mainExecutor = &bench.main;
  bench.pipeline = std::make_shared<VideoProcessingPipeline>(std::move(services));

  namespace mt = media::testing;
  const fs::path f = bench.footage;
  mt::makePatternClip(f / "h264.mp4", 3);
  mt::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx265", "-preset",
              "ultrafast", "-tag:v", "hvc1", (f / "hevc.mov").string()});
  mt::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-c:v", "mpeg4", (f / "mpeg4.avi").string()});
  mt::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v", "mjpeg", (f / "mjpeg.mkv").string()});
  mt::makePatternClip(f / "long.mp4", 14);
  mt::makeBlackClip(f / "black.mp4", 3);
  mt::truncateCopy(f / "h264.mp4", f / "truncated.mp4", 2000);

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
  for (const char* name : {"h264.mp4", "hevc.mov", "mpeg4.avi", "mjpeg.mkv", "long.mp4"}) {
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
  std::vector<std::string> stages;
  for (const std::string& line : bench.observer->lines()) {
    for (const char* prefix : {"Preparing", "Pre-generating chunk frames (0/", "AI description (0/",
                               "Scene extraction + folder planning (0/", "Folder planning (0/", "Indexing (0/",
                               "Complete"}) {
      if (line.starts_with(prefix) && (stages.empty() || stages.back() != prefix)) stages.push_back(prefix);
    }
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"Preparing", "Pre-generating chunk frames (0/", "AI description (0/",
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

}  // namespace
}  // namespace vantorel::catalogkit
