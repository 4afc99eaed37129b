/*
 * Runs the description stage end to end on two clips that ffmpeg generates on the spot, then
 * checks what landed in a real catalog file. The stage works on its own thread while the test
 * thread pumps the manual main executor, so work posted to the main side can run during the stage.
 * The assertions come only after that thread is joined, and they read the records back from the
 * store as well as counting the returned assets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../describe/scripted_generator.h"
#include "../describe/vision_test_support.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/metadata_extractor.h"
#include "catalogkit/pipeline/description_batch.h"
#include "catalogkit/pipeline/on_device_description_adapter.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/store_test_support.h"
#include "media_fixtures.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Options = VideoProcessingPipeline::Options;

class OnDeviceSmokeTest : public testing::TinyVlmTest {};

// The description stage over the real service on the tiny checkpoint, the FFmpeg extractor and
// sampler and a real catalog file: one clip with pictures and one black clip.
TEST_F(OnDeviceSmokeTest, AClipAndABlackClipEndAsStoredRecords) {
  testing::TempFolder folder;
  const fs::path footage = folder.path() / "Footage";
  fs::create_directories(footage);
  const fs::path street = footage / "street.mp4";
  const fs::path black = footage / "black.mp4";
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          street.string()});
  media::testing::ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=10:d=4", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", black.string()});

  auto c = testing::pipelineSettings();
  // At 0.5 frames per second a 4 second clip comes to about 2 frames, under the batch limit of 3
  // set below.
  c.videoFPS = 0.5;
  c.minVideoFPS = 0.05;
  c.maxFramesPerBatch = 3;
  auto e = vlm_->environment();
  e.generator = std::make_shared<testing::CappedGenerator>(24);
  std::shared_ptr<MLXDescriptionService> service = f_.make(c, e);
  auto adapter = std::make_shared<OnDeviceDescriptionAdapter>(service);

  auto log = std::make_shared<testing::CapturingLogger>();
  auto extractor = std::make_shared<MetadataExtractor>();
  // The services hold a bare pointer to this executor, so it is declared before the pipeline and
  // is destroyed after it.
  ManualMainExecutor main;
  VideoProcessingPipeline::Services services;
  services.metadataExtractor = extractor;
  services.insightService = adapter;
  services.classifier = std::make_shared<VideoClassifier>();
  services.frameSampler = std::make_shared<FrameSampler>(log);
  services.logger = log;
  services.mainExecutor = &main;
  VideoProcessingPipeline pipeline(std::move(services));
  // The pipeline must have found the on-device interface behind the general insight service, and
  // it must be this same adapter.
  ASSERT_EQ(pipeline.onDeviceDescription(), adapter.get());
  CatalogStore store(folder.file("catalog.sqlite"), log);

  std::vector<VideoAsset> clips;
  for (const fs::path& path : {street, black}) {
    VideoAsset asset(Uuid::random(), fileUrlFromPath(path), path.filename().string(), std::nullopt, {},
                     VideoAsset::AIInsights::empty(), VideoAsset::Category::misc, TimePoint{});
    asset.metadata = extractor->extractMetadata(path);
    // A fatal assertion returns from the test, which is fine here because the worker thread has
    // not started yet.
    ASSERT_TRUE(asset.metadata.duration.has_value()) << path;
    clips.push_back(std::move(asset));
  }
  Options options = Options::make(std::nullopt, folder.path() / "Previews", 0, 640, 120, 2, std::nullopt, false, false,
                                  false, false, std::nullopt, nullptr, nullptr);
  options.useCombinedDescriptionPass = true;

  std::atomic<bool> done{false};
  std::exception_ptr error;
  VideoProcessingPipeline::DescriptionStageResult result;
  std::thread worker([&] {
    try {
      result = pipeline.runDescriptionStage(clips, footage, store, options, ProgressObserverAdapter(), 0,
                                            0, 0, 0, {});
    } catch (...) {
      // An exception leaving a thread function would end the whole process, so it is carried over
      // and rethrown on the test thread after the join.
      error = std::current_exception();
    }
    // Set last, once the result or the error is written. The empty task follows it, so the
    // executor has something to run after the flag has changed.
    done = true;
    main.post([] {});
  });
  main.runUntil([&] { return done.load(); }, 600s);
  worker.join();
  // Runs what was posted but not yet run when the loop ended. The worker is joined by now and can
  // post nothing more.
  main.runPending();
  if (error) std::rethrow_exception(error);

  ASSERT_EQ(result.assets.size(), 2u);
  const std::optional<VideoAsset> described = store.assetForFilePath(street.string());
  const std::optional<VideoAsset> skipped = store.assetForFilePath(black.string());
  ASSERT_TRUE(described.has_value());
  ASSERT_TRUE(skipped.has_value());
  // The stored record keeps the id given to the input asset.
  EXPECT_EQ(described->id(), clips[0].id());
  EXPECT_EQ(skipped->id(), clips[1].id());
  // The model wrote the description: neither the blank-clip text nor the failed-generation one.
  EXPECT_FALSE(described->insights.summary.empty());
  EXPECT_NE(described->insights.summary, kBlankVideoText);
  EXPECT_EQ(described->insights.summary.find("could not be described"), std::string::npos)
      << described->insights.summary;
  EXPECT_EQ(skipped->insights.summary, kBlankVideoText);
  // One combined generation read as the structured answer, plainly or constrained; none for the black clip.
  EXPECT_EQ(service->formatterPlainSuccess() + service->formatterConstrainedFallback(), 1);
}

}  // namespace
}  // namespace vantorel::catalogkit
