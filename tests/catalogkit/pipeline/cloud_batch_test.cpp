/*
 * Runs processCloudBatch against a scripted service, a real pipeline and a catalog file in a
 * temporary folder. ScriptedJobs builds its answers first, then hands them over one by one from
 * short-lived threads in the order the test sets, and it keeps the arguments it was given.
 * CloudBench wires the parts together and looks clips up in the catalog by path. A test sets the
 * script before run() and reads the jobs and the catalog after it.
 */
#include "catalogkit/pipeline/cloud_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/store_test_support.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;

// Finishes clips from threads of its own in a scripted order; may throw after some.
class ScriptedJobs final : public CloudJobProcessing {
 public:
  // Results are complete for all clips before the first callback, so `order` alone decides the
  // finishing sequence. Its indexes must be below videos.size(), because results is indexed
  // unchecked.
  std::vector<VideoResult> processVideos(const std::vector<Video>& videos, bool includeFolderPlan,
                                         const std::optional<fs::path>& seedFolder, const SeedFrames&,
                                         const VideoFinished& onVideoFinished, std::stop_token) override {
    sawFolderPlan = includeFolderPlan;
    seed = seedFolder;
    std::vector<VideoResult> results(videos.size());
    std::atomic<std::int64_t> completed{0};
    for (std::size_t i = 0; i < videos.size(); ++i) {
      results[i].videoName = videos[i].url.filename().string();
      ids.push_back(videos[i].clipId);
      if (failing.count(results[i].videoName)) {
        results[i].error = failing.at(results[i].videoName);
      } else {
        VideoAsset::AIInsights insights;
        insights.summary = "cloud " + results[i].videoName;
        results[i].insights = insights;
        if (results[i].videoName == "planned.mov") results[i].folderPlan = FolderPlan{{"B-Roll", "..", "", "a/b", "Harbour"}, "boats"};
      }
    }
    std::size_t finished = 0;
    for (std::size_t index : order) {
      // The check comes before the callback: with throwAfter = 3, three clips are reported and the
      // fourth index is not.
      if (throwAfter && finished == *throwAfter) throw std::runtime_error("batch failed");
      // Joining at once keeps callbacks off the caller's thread without letting two overlap. An
      // exception that left the callback here would end the process through std::terminate.
      std::thread([&, index] {
        onVideoFinished(++completed, static_cast<std::int64_t>(videos.size()), index, results[index].videoName,
                        results[index]);
      }).join();
      ++finished;
    }
    // Covers a throwAfter that the loop never reaches, such as one equal to order.size(): the call
    // still fails, after its last callback.
    if (throwAfter) throw std::runtime_error("batch failed");
    return results;
  }
  std::vector<std::size_t> order;
  std::optional<std::size_t> throwAfter;
  std::map<std::string, std::string> failing;
  bool sawFolderPlan = false;
  std::optional<fs::path> seed;
  std::vector<std::optional<Uuid>> ids;
};

struct CloudBench {
  testing::TempFolder folder;
  std::shared_ptr<testing::CapturingLogger> log = std::make_shared<testing::CapturingLogger>();
  // Declared before pipeline, whose services carry a raw pointer to it, so it is destroyed after
  // the pipeline.
  ManualMainExecutor main;
  std::unique_ptr<VideoProcessingPipeline> pipeline;
  std::unique_ptr<CatalogStore> store;
  ScriptedJobs jobs;

  CloudBench() {
    VideoProcessingPipeline::Services services;
    services.logger = log;
    services.mainExecutor = &main;
    pipeline = std::make_unique<VideoProcessingPipeline>(std::move(services));
    store = std::make_unique<CatalogStore>(folder.file("catalog.sqlite"), log);
  }
  // Builds a path inside the temporary folder but creates no file there.
  VideoAsset clip(const std::string& name, std::vector<std::string> previews = {}) {
    VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
    insights.previewImagePaths = std::move(previews);
    return VideoAsset(Uuid::random(), fileUrlFromPath(folder.path() / name), name, std::nullopt, {}, insights,
                      VideoAsset::Category::misc, TimePoint{});
  }
  std::optional<VideoAsset> stored(const std::string& name) {
    return store->assetForFilePath((folder.path() / name).string());
  }
  CloudBatchResult run(const std::vector<VideoAsset>& clips) {
    return processCloudBatch(*pipeline, jobs, clips, *store, {}, ProgressObserverAdapter(), 0, 0, {});
  }
};

TEST(CloudBatchTest, MergesEachResultIntoItsClipAndStoresTheDescribedOnes) {
  CloudBench bench;
  // bad.mov finishes first and kept.mov second, while the checks expect input order, so results
  // have to be placed by index and not by arrival.
  bench.jobs.order = {2, 0, 1, 3};
  bench.jobs.failing = {{"bad.mov", "Unable to load video: bad.mov"}, {"empty.mov", ""}};
  const std::vector<VideoAsset> clips{bench.clip("kept.mov", {"A-Roll/k1.jpg"}), bench.clip("planned.mov"),
                                      bench.clip("bad.mov"), bench.clip("empty.mov")};
  bench.jobs.failing.erase("empty.mov");
  VideoAsset::AIInsights none;
  const CloudBatchResult result = bench.run(clips);
  ASSERT_EQ(result.clips.size(), 4u);
  EXPECT_EQ(result.clips[0].insights.summary, "cloud kept.mov");
  EXPECT_EQ(result.clips[0].insights.previewImagePaths, (std::vector<std::string>{"A-Roll/k1.jpg"}));
  // Cloud output never becomes a folder that climbs out of the tree or splits a level.
  EXPECT_EQ(result.clips[1].insights.suggestedFolderComponents, (std::vector<std::string>{"B-Roll", "Harbour"}));
  EXPECT_EQ(result.clips[1].insights.folderRationale, "boats");
  EXPECT_EQ(result.clips[2].insights.summary,
            "Cannot access video \u2014 re-select source folder to restore sandbox permissions");
  EXPECT_TRUE(bench.stored("kept.mov").has_value());
  EXPECT_TRUE(bench.stored("planned.mov").has_value());
  EXPECT_FALSE(bench.stored("bad.mov").has_value());
  EXPECT_TRUE(bench.jobs.sawFolderPlan);
  EXPECT_EQ(bench.jobs.seed, bench.folder.path() / "Previews" / "cloud-seed");
  // Each clip's seed frames go to a folder of its own id.
  EXPECT_EQ(bench.jobs.ids, (std::vector<std::optional<Uuid>>{clips[0].id(), clips[1].id(), clips[2].id(), clips[3].id()}));
}

TEST(CloudBatchTest, AServiceThatThrowsAfterThreeOfFiveResultsLeavesThoseThreeStored) {
  CloudBench bench;
  bench.jobs.order = {4, 1, 3, 0, 2};
  // The service reports clips 4, 1 and 3, then throws when it comes to 0. Its result vector is
  // never returned, so the three rows can only come from what was handed over in the callbacks.
  bench.jobs.throwAfter = 3;
  std::vector<VideoAsset> clips;
  for (int i = 0; i < 5; ++i) clips.push_back(bench.clip("c" + std::to_string(i) + ".mov"));
  EXPECT_THROW(bench.run(clips), std::runtime_error);
  for (int i = 0; i < 5; ++i) {
    const bool paidFor = i == 4 || i == 1 || i == 3;
    EXPECT_EQ(bench.stored("c" + std::to_string(i) + ".mov").has_value(), paidFor) << i;
  }
}

TEST(CloudBatchTest, NoClipsNoCall) {
  CloudBench bench;
  EXPECT_TRUE(bench.run({}).clips.empty());
  // seed is assigned nowhere but in processVideos, and the first test shows the batch passing a
  // folder, so an unset seed stands for a service that was not called.
  EXPECT_FALSE(bench.jobs.seed.has_value());
}

}  // namespace
}  // namespace vantorel::catalogkit
