// A folder of real clips through discovery, preview preparation, enqueue and a queue run: the
// scanner, metadata, frame sampler, media preparation and chunk frames are the product's own;
// only the model's words are scripted.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "catalogkit/data/video_scanner.h"
#include "catalogkit/describe/description_test_support.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/metadata_extractor.h"
#include "queue_test_bench.h"

namespace vantorel::catalogkit {
namespace {

using testing::QueueBench;
using Options = VideoProcessingPipeline::Options;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Scene = VideoAsset::AIInsights::SceneSegment;

// The service's media preparation and chunk frames, with scripted words for the model.
class MediaDescriber final : public testing::QuietOnDeviceDescriber, public EmbeddingGenerating,
                             public DocumentEmbedding {
 public:
  // The service is held by reference and must outlive this object.
  explicit MediaDescriber(const MLXDescriptionService& service) : service_(service) {}

  std::map<std::string, std::vector<std::string>> extractFrames(const fs::path& clip,
                                                                const VideoAsset::MediaMetadata& metadata,
                                                                const fs::path& destination) const override {
    return service_.extractFrames(clip, metadata, destination);
  }
  std::optional<PreparedVisionInput> prepareVisionInput(const fs::path& url, const VideoAsset::MediaMetadata& metadata,
                                                        bool, const std::optional<ChunkContext>& chunk,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::vector<fs::path>>& frames,
                                                        std::stop_token) const override {
    // Throws MediaPrepSkip for a black clip, as the service does.
    service_.prepareMediaResources(url, metadata, service_.samplingPlan(), chunk,
                                   MLXDescriptionService::VideoHandover::allowed, frames);
    // The prepared media itself is dropped. What counts is that the real preparation ran and could
    // throw; the scripted words need just the path and the metadata.
    PreparedVisionInput input;
    input.url = url;
    input.metadata = metadata;
    return input;
  }
  // This method and describeClip both end in words(), so `described` counts a clip whichever way
  // the pipeline asks. A clip without a known duration is treated as 5 s long.
  VideoAsset::AIInsights describePreparedInput(const PreparedVisionInput& input, std::stop_token) override {
    return words(input.url, input.metadata.duration.value_or(5));
  }
  VideoAsset::AIInsights describeClip(const fs::path& url, const VideoAsset::MediaMetadata& metadata, bool,
                                      const std::optional<std::map<std::string, std::vector<fs::path>>>&,
                                      std::stop_token) override {
    return words(url, metadata.duration.value_or(5));
  }
  // Words shared by texts give near vectors.
  std::vector<float> generateDocumentEmbedding(const std::string& text, std::stop_token stop) override {
    return embedDocument(text, stop);
  }
  std::vector<float> generateEmbedding(const std::string& text, std::stop_token stop) override {
    return embedDocument(text, stop);
  }
  std::vector<float> embedDocument(const std::string& text, std::stop_token) override {
    // A bag of words in 32 buckets: each word adds 1 to the bucket its hash picks, so "boats,
    // Boats" puts 2 into a single bucket. Order and case make no difference, and two different
    // words may share a bucket. The test checks for this length of 32.
    std::vector<float> v(32, 0.0f);
    std::string word;
    // The added space ends the last word, which would otherwise never be counted when the text
    // stops on a letter or digit.
    for (char c : text + " ") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        v[std::hash<std::string>{}(word) % v.size()] += 1.0f;
        word.clear();
      }
    }
    // The other two embedding methods call this one, so a text is counted once whichever of them
    // is used.
    ++embedded;
    return v;
  }

  // Atomic so that calls from the pipeline's threads and reads from the test thread need no lock.
  // The test compares the counters before and after a second run.
  std::atomic<int> described{0};
  std::atomic<int> embedded{0};

 private:
  VideoAsset::AIInsights words(const fs::path& url, double duration) {
    ++described;
    VideoAsset::AIInsights insights;
    // The file name in the summary lets the test tell that each clip got its own words and not
    // those of another.
    insights.summary = "Boats leave the harbour in " + url.filename().string();
    insights.rawDescription = insights.summary + " at dawn";
    // A single scene covering the clip from 0 to its full duration, so the scenes stage has
    // something to store.
    insights.scenes = {Scene{0, duration, "Harbour", "Boats leave", std::nullopt, std::nullopt}};
    insights.category = VideoAsset::Category::bRoll;
    return insights;
  }
  // Borrowed, not owned: WholeRunStack keeps the service.
  const MLXDescriptionService& service_;
};

// A folder planner that ignores the description and files a clip by its extension: "hevc.mov"
// gives the components "Harbour" and "mov", which the test later finds as the catalog path
// "Harbour/mov". It counts its calls so that a repeated run can be shown to plan nothing.
class ExtensionPlanner final : public FolderPlanning {
 public:
  void prepare(const Progress&, std::stop_token) override {}
  std::optional<FolderPlan> plan(const std::string&, const VideoAsset::MediaMetadata&, const std::string& name,
                                 std::stop_token) override {
    ++planned;
    // substr(1) removes the dot. The name needs an extension, since substr(1) on an empty string
    // throws std::out_of_range.
    return FolderPlan{{"Harbour", fs::path(name).extension().string().substr(1)}, std::nullopt};
  }
  std::atomic<int> planned{0};
};

// The product's pipeline over the media describer and the planner above, chunking clips over 10 s.
struct WholeRunStack {
  WholeRunStack() {
    MLXDescriptionService::Configuration c = testing::pipelineSettings();
    c.enableChunking = true;
    c.chunkDuration = 10;
    c.videoFPS = 1;
    c.maxFramesPerBatch = 3;
    service = fixture.make(c);
    describer = std::make_shared<MediaDescriber>(*service);
    // The describer carries settings of its own beside the service's configuration, so the chunk
    // length and frame rate are repeated here to keep the two in agreement.
    describer->settings.enableChunking = true;
    describer->settings.chunkDuration = 10;
    describer->settings.videoFPS = 1;
    VideoProcessingPipeline::Services services;
    services.scanner = std::make_shared<VideoScanner>();
    services.metadataExtractor = std::make_shared<MetadataExtractor>();
    services.insightService = describer;
    // `planner` is declared last but has an initialiser of its own, so it already exists when the
    // constructor body runs.
    services.folderPlanner = planner;
    services.classifier = std::make_shared<VideoClassifier>();
    services.frameSampler = std::make_shared<FrameSampler>(bench.log);
    services.logger = bench.log;
    services.mainExecutor = &bench.main;
    // Takes the place of the pipeline that QueueBench built for itself; bench.run() uses whatever
    // is set here.
    bench.pipeline = std::make_shared<VideoProcessingPipeline>(std::move(services));
  }
  // The order of the members matters. The describer refers to the service, and the bench's
  // pipeline holds the describer, so both are declared after `service` and are destroyed before
  // it.
  testing::ServiceFixture fixture;
  std::unique_ptr<MLXDescriptionService> service;
  QueueBench bench;
  std::shared_ptr<MediaDescriber> describer;
  std::shared_ptr<ExtensionPlanner> planner = std::make_shared<ExtensionPlanner>();
};

TEST(QueueWholeRunTest, AFolderOfRealClipsEndsDescribedPlacedAndEmbedded) {
  WholeRunStack stack;
  QueueBench& bench = stack.bench;
  const auto& describer = stack.describer;
  const auto& planner = stack.planner;

  const fs::path f = bench.footage;
  // At 25 s against a chunk length of 10 s, long.mp4 is the one clip that needs chunk frames; the
  // others last 2 to 4 s. That is where the "(0/1)" expected below comes from.
  testing::makeWholeRunFootage(f, 25);

  const VideoProcessingPipeline::Discovery found = bench.pipeline->discoverVideos(f, VideoFilterRules::none());
  // The black clip and the truncated file are found as well: discovery lists them, and they fail
  // later, at the description stage.
  ASSERT_EQ(found.files.size(), 7u);
  Options options = bench.options();
  options.previewFrameCount = 3;
  std::vector<PreviewBatch> batches;
  {
    std::atomic<bool> done{false};
    // generatePreviews blocks its caller while the pipeline may hand work to the main executor, so
    // it runs on a second thread and this one plays the main thread.
    std::thread worker([&] {
      batches = bench.pipeline->generatePreviews(found.files, bench.catalog, options, bench.observer);
      done = true;
      // An empty task posted after `done` is set gives runUntil something to wake for, so that it
      // looks at the flag again.
      bench.main.post([] {});
    });
    bench.main.runUntil([&] { return done.load(); }, 60s);
    worker.join();
    // Runs what was still queued when the worker finished, so that no late observer message slips
    // into the queue run below.
    bench.main.runPending();
  }
  ASSERT_EQ(batches.size(), 7u);
  // The batches are looked up by source path, so the key must be the same string as the path of
  // the discovered file.
  for (const PreviewBatch& b : batches) options.previewBatchesByPath[b.source.string()] = b.previews;
  options.previewsPreGenerated = true;

  auto queue = ProcessingTaskQueue::create();
  queue->enqueue(found.files, bench.catalog);
  const QueueResult result = bench.run(*queue, options);

  for (const char* name : {"h264.mp4", "hevc.mov", "mpeg4.avi", "mjpeg.mkv", "long.mp4"}) {
    SCOPED_TRACE(name);
    const std::optional<VideoAsset> clip = bench.store->assetForFilePath(bench.path(name));
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->insights.summary, std::string("Boats leave the harbour in ") + name);
    EXPECT_FALSE(clip->insights.scenes.empty());
    ASSERT_TRUE(clip->insights.suggestedFolderComponents.has_value());
    EXPECT_EQ(clip->insights.suggestedFolderComponents->front(), "Harbour");
    // The planned components joined with a slash: h264.mp4 is placed in "Harbour/mp4" and
    // mjpeg.mkv in "Harbour/mkv".
    EXPECT_EQ(clip->catalogRelativePath, "Harbour/" + fs::path(name).extension().string().substr(1));
    EXPECT_EQ(clip->insights.embedding.size(), 32u);
    for (const char* type : {"description", "scenes", "folder_plan", "embedding"}) {
      EXPECT_EQ(bench.status(name, type), "completed") << type;
    }
  }
  // Confirms that long.mp4 went through the chunk frame stage and that it was the single clip
  // there.
  EXPECT_TRUE(bench.observer->contains("Pre-generating chunk frames (0/1) [long.mp4] @0.0"));
  EXPECT_EQ(bench.status("black.mp4", "description"),
            "failed: Blank or static video \u2014 no visual content detected. Check and remove if unwanted.");
  // rfind with position 0 tests for a prefix. The reason after "failed: " is left open for the
  // truncated file, whereas the black clip has a fixed text.
  EXPECT_EQ(bench.status("truncated.mp4", "description").rfind("failed: ", 0), 0u);
  std::set<std::string> failedFiles;
  // A set, so that a file with several failed tasks still counts as one name.
  for (const FailedTask& t : result.failed) failedFiles.insert(t.fileName);
  EXPECT_EQ(failedFiles, (std::set<std::string>{"black.mp4", "truncated.mp4"}));

  // Stage texts in order, ending with "Complete" at 100.
  EXPECT_EQ(testing::stageSequence(*bench.observer),
            (std::vector<std::string>{"Preparing", "Pre-generating chunk frames (0/", "AI description (0/",
                                      "Folder planning (0/", "Indexing (0/", "Complete"}));
  EXPECT_TRUE(bench.log->contains("[Queue] scan finished: "));
  EXPECT_TRUE(bench.log->contains("[Performance] Processed "));

  // Again: no row, no model call, no write.
  const testing::Rows rowsBefore = bench.rows();
  // The whole catalog is compared as well as the task rows, so a rewrite of a clip that leaves its
  // tasks alone would also show up.
  const auto catalogBefore = testing::dumpCatalog(bench.catalog);
  const int describedBefore = describer->described, embeddedBefore = describer->embedded;
  const int plannedBefore = planner->planned;
  // The same seven files go in again, including the two that failed. Equal rows afterwards mean
  // that the failed tasks were neither reset nor added a second time.
  queue->enqueue(found.files, bench.catalog);
  bench.run(*queue, options);
  EXPECT_EQ(bench.rows(), rowsBefore);
  EXPECT_EQ(testing::dumpCatalog(bench.catalog), catalogBefore);
  EXPECT_EQ(describer->described.load(), describedBefore);
  EXPECT_EQ(describer->embedded.load(), embeddedBefore);
  EXPECT_EQ(planner->planned.load(), plannedBefore);
}

// Clips in sub-folders of the scanned folder keep them in their relative paths, whether the
// clip was described, failed, or first stored as a stub for its chunk frames.
TEST(QueueWholeRunTest, RelativePathsComeFromTheScannedFolder) {
  WholeRunStack stack;
  QueueBench& bench = stack.bench;
  const fs::path f = bench.footage;
  fs::create_directories(f / "Trip" / "Day 2");
  media::testing::makePatternClip(f / "Trip" / "a.mp4", 3);
  // 25 s is over the 10 s chunk length, so this clip, two folders down, is the one first stored as
  // a stub. The space in "Day 2" must come through in the relative path unchanged.
  media::testing::makePatternClip(f / "Trip" / "Day 2" / "long.mp4", 25);
  media::testing::makeBlackClip(f / "Trip" / "black.mp4", 3);
  media::testing::makePatternClip(f / "top.mp4", 3);
  const VideoProcessingPipeline::Discovery found = bench.pipeline->discoverVideos(f, VideoFilterRules::none());
  ASSERT_EQ(found.files.size(), 4u);

  auto queue = ProcessingTaskQueue::create();
  // This overload also takes the scanned folder, which the relative paths are measured from:
  // footage/Trip/a.mp4 becomes "Trip/a.mp4".
  queue->enqueue(found.files, f, bench.catalog);
  bench.run(*queue, bench.options());
  // Without this check the test could pass even if long.mp4 had never taken the stub route it is
  // here to cover.
  EXPECT_TRUE(bench.observer->contains("Pre-generating chunk frames (0/1) [long.mp4] @0.0"));
  for (const char* relative : {"Trip/a.mp4", "Trip/Day 2/long.mp4", "Trip/black.mp4", "top.mp4"}) {
    const std::optional<VideoAsset> clip = bench.store->assetForFilePath((f / relative).string());
    ASSERT_TRUE(clip.has_value()) << relative;
    EXPECT_EQ(clip->relativePath, relative);
  }
  // status() joins its name to the footage folder, so a relative path with sub-folders works as
  // well as a bare file name. The failure shows that the black clip's relative path was stored on
  // the failing route.
  EXPECT_EQ(bench.status("Trip/black.mp4", "description").rfind("failed: ", 0), 0u);
}

// A sub-folder the user cannot read is left out of discovery; the rest is found. As root every
// folder is readable, so the scan runs in a child that has given up root.
TEST(QueueWholeRunTest, DiscoveryLeavesOutAFolderItCannotRead) {
  QueueBench bench;
  media::testing::makePatternClip(bench.footage / "open.mp4", 1);
  fs::create_directories(bench.footage / "locked");
  media::testing::makePatternClip(bench.footage / "locked" / "hidden.mp4", 1);
  // The child may run as another user, who needs to be able to enter and list the parent folders;
  // otherwise the scan would fail before it reached `locked`.
  for (const fs::path& dir : {bench.folder.path(), bench.footage}) ::chmod(dir.c_str(), 0755);
  ::chmod((bench.footage / "open.mp4").c_str(), 0644);
  ::chmod((bench.footage / "locked").c_str(), 0);
  // Discovery needs a scanner and a logger here, so no describer or planner is set.
  VideoProcessingPipeline::Services services;
  services.scanner = std::make_shared<VideoScanner>();
  services.logger = std::make_shared<Logger>();
  const VideoProcessingPipeline pipeline(std::move(services), 1);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // The group is changed first, because a process that has given up root may no longer change
    // it. A child that is not root skips this step: mode 0 already keeps it out of the folder.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(5);
    int found = -1;
    try {
      found = static_cast<int>(pipeline.discoverVideos(bench.footage, VideoFilterRules::none()).files.size());
    } catch (...) {
      _exit(2);
    }
    // The exit codes tell the steps apart: 5 for giving up root, 2 for an exception from the scan,
    // 3 for the pipe.
    if (write(fds[1], &found, sizeof found) != sizeof found) _exit(3);
    _exit(0);
  }
  // With the parent's write end closed, the read below returns instead of hanging if the child
  // exits without sending a count.
  close(fds[1]);
  int found = -1;
  // The outcome is kept and asserted later, because a failed ASSERT returns at once and would
  // leave `locked` without permissions.
  const bool read_ = read(fds[0], &found, sizeof found) == static_cast<ssize_t>(sizeof found);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ::chmod((bench.footage / "locked").c_str(), 0755);  // so that the folder can be removed
  // The child's exit is checked before the pipe result, so a failure shows the exit code first and
  // not merely that no count arrived.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(read_);
  // open.mp4 is the one clip counted; hidden.mp4 is missing from the count, and the unreadable
  // folder did not end the scan with an exception.
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace vantorel::catalogkit
