/*
 * Runs the pipeline with a job service in place, so that clips are described by one batch call
 * instead of one by one. The fake service builds its answers from the clip names and reports them
 * backwards from other threads, which shows whether the pipeline ties each result to its clip by
 * index. The tests then compare the returned clips, the catalog rows, the observer's lines and the
 * frames on disk. They cover mixed success and failure, equal file names, missing frames, a job
 * that breaks off, a refused write, and clips already in the catalog.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/processing_errors.h"
#include "direct_run_bench.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;

// Finishes the clips last to first, each on a thread of its own; may throw after k of them.
// Names holding "limited", "timeout" or "silent" fail (the last with no error text).
class Jobs final : public CloudJobProcessing {
 public:
  // All answers are prepared first, in input order, and only then reported from the last to the
  // first. With three videos the first report has completed 1 and index 2. The returned list is in
  // input order again, so a pipeline that paired results by time of arrival would mix the clips
  // up.
  std::vector<VideoResult> processVideos(const std::vector<Video>& videos, bool includeFolderPlan,
                                         const std::optional<fs::path>& seedFolder, const SeedFrames& onSeedFrames,
                                         const VideoFinished& onVideoFinished, std::stop_token) override {
    ++calls;
    sawFolderPlan = includeFolderPlan;
    seed = seedFolder;
    inputs = videos;
    std::vector<VideoResult> results(videos.size());
    for (std::size_t i = 0; i < videos.size(); ++i) {
      VideoResult& r = results[i];
      r.videoName = videos[i].url.filename().string();
      // The first matching word wins. A "silent" clip matches no branch and is left with neither
      // insights nor an error, which is the case where the pipeline has to supply the text itself.
      if (r.videoName.find("limited") != std::string::npos) {
        r.error = "HTTP/1.1 429 Too Many Requests";
      } else if (r.videoName.find("timeout") != std::string::npos) {
        r.error = "The request timed out.";
      } else if (r.videoName.find("silent") == std::string::npos) {
        VideoAsset::AIInsights insights;
        insights.summary = "cloud " + r.videoName;
        insights.rawDescription = "cloud raw " + r.videoName;
        insights.scenes.push_back({0, 1, "Opening", "cloud scene", std::nullopt, std::nullopt});
        if (r.videoName.find("interview") != std::string::npos) insights.category = VideoAsset::Category::interview;
        r.insights = insights;
        // The middle part ".." cannot be a folder name. It is there so the test can see it dropped
        // while "Trips" and "Beach" stay.
        if (r.videoName.find("planned") != std::string::npos) r.folderPlan = FolderPlan{{"Trips", "..", "Beach"}, "sand"};
      }
    }
    // The guard is needed because results[0] does not exist for an empty batch. The frame list is
    // empty, so the callback is exercised without any seed images.
    if (!videos.empty()) onSeedFrames(results[0].videoName, {});
    std::atomic<std::int64_t> completed{0};
    for (std::size_t k = 0; k < videos.size(); ++k) {
      // Checked before the report, so a value of k lets exactly k clips finish. A value equal to
      // or above the number of clips never throws.
      if (throwAfter && k == *throwAfter) throw std::runtime_error("the job was cancelled by the backend");
      const std::size_t index = videos.size() - 1 - k;
      // Starting and joining at once puts each callback on a foreign thread yet keeps them one
      // after another, so the order is the same on every run. The join also keeps the captured
      // references valid.
      std::thread([&, index] {
        onVideoFinished(++completed, static_cast<std::int64_t>(videos.size()), index, results[index].videoName,
                        results[index]);
      }).join();
    }
    return results;
  }
  std::atomic<int> calls{0};
  // This field and those below are plain, without a lock. Tests set throwAfter before the run and
  // read the others after it has returned.
  std::optional<std::size_t> throwAfter;
  bool sawFolderPlan = false;
  std::optional<fs::path> seed;
  // Replaced on each call, not added to, so after several runs it holds the batch of the last
  // call.
  std::vector<Video> inputs;
};

// A bench whose pipeline gets the job service after it has been built. The base is complete before
// this constructor's body runs, so the pipeline exists by then; tests steer the service through
// jobs.
struct CloudRun : Bench {
  std::shared_ptr<Jobs> jobs = std::make_shared<Jobs>();
  CloudRun() : Bench(/*onDevice=*/false, /*embedder=*/false) { pipeline->setJobService(jobs); }
};

// emplace keeps the first clip of a given name and ignores later ones, so this suits only lists
// whose file names differ.
std::map<std::string, VideoAsset> byName(const std::vector<VideoAsset>& clips) {
  std::map<std::string, VideoAsset> out;
  for (const VideoAsset& c : clips) out.emplace(urlLastPathComponent(c.url), c);
  return out;
}

// Sends six clips through one batch: three that succeed in different ways and three that fail with
// a rate limit, another error, and no error text at all.
TEST(DirectRunCloudTest, SuccessesAreStoredFailuresArePlaceholdersAndTheSummaryCountsThem) {
  CloudRun bench;
  const fs::path plain = bench.clip("plain.mp4"), interview = bench.clip("interview.mp4"),
                 planned = bench.clip("planned.mp4"), limited = bench.clip("limited.mp4"),
                 timeout = bench.clip("timeout.mp4"), silent = bench.clip("silent.mp4");
  int callbacks = 0;
  Options o = bench.options(2);
  o.onVideoProcessed = [&] { ++callbacks; };
  const std::vector<VideoAsset> clips = bench.run({plain, interview, planned, limited, timeout, silent}, o);
  // Failed clips stay in the returned list as placeholders, so six go in and six come out although
  // only three are stored.
  ASSERT_EQ(clips.size(), 6u);
  // In input order: the run reads the i-th result as the i-th clip's.
  EXPECT_EQ(names(clips), (std::vector<std::string>{"plain.mp4", "interview.mp4", "planned.mp4", "limited.mp4",
                                                    "timeout.mp4", "silent.mp4"}));
  EXPECT_TRUE(bench.jobs->sawFolderPlan);
  EXPECT_EQ(bench.jobs->seed, bench.previews / "cloud-seed");
  ASSERT_EQ(bench.jobs->inputs.size(), 6u);
  EXPECT_EQ(bench.jobs->inputs[0].url, plain);
  EXPECT_EQ(bench.jobs->inputs[0].metadata.duration, clipDuration(plain));
  // The job gets the duration of the clip but no frame rate.
  EXPECT_FALSE(bench.jobs->inputs[0].metadata.frameRate);
  // The callback counts stored successes: plain, interview and planned, not the three failures.
  EXPECT_EQ(callbacks, 3);

  const std::optional<VideoAsset> storedPlain = bench.stored(plain);
  ASSERT_TRUE(storedPlain);
  // The seed frames go to a folder of the id the clip is stored under.
  EXPECT_EQ(bench.jobs->inputs[0].clipId, storedPlain->id());
  EXPECT_EQ(storedPlain->insights.summary, "cloud plain.mp4");
  // No category from the cloud: the classifier's on the clip, none on its insights.
  EXPECT_FALSE(storedPlain->insights.category);
  EXPECT_EQ(storedPlain->category, VideoClassifier().classify(*storedPlain));
  EXPECT_EQ(bench.stored(interview)->category, VideoAsset::Category::interview);
  // Frames named by the clip's id, in the pending folder.
  ASSERT_EQ(storedPlain->insights.previewImagePaths.size(), 2u);
  // The stored paths are relative to the previews folder, so they must be joined to it before
  // looking on disk.
  for (const std::string& p : storedPlain->insights.previewImagePaths) {
    EXPECT_TRUE(p.starts_with("cloud-pending/" + storedPlain->id().toString())) << p;
    EXPECT_TRUE(fs::exists(bench.previews / p)) << p;
  }
  // The plan's folders that can be folders, and the catalog path from them.
  const std::optional<VideoAsset> storedPlanned = bench.stored(planned);
  // The plan was {"Trips", "..", "Beach"}. The ".." is dropped, and the two parts left over are
  // joined into the catalog path "Trips/Beach".
  EXPECT_EQ(storedPlanned->insights.suggestedFolderComponents, (std::vector<std::string>{"Trips", "Beach"}));
  EXPECT_EQ(storedPlanned->insights.folderRationale, "sand");
  EXPECT_EQ(storedPlanned->catalogRelativePath, "Trips/Beach");

  // Failures: uncatalogued placeholders with the user's text, reported failed; no later stage
  // writes them either.
  for (const fs::path& f : {limited, timeout, silent}) EXPECT_FALSE(bench.stored(f)) << f;
  EXPECT_FALSE(bench.log->contains("for limited.mp4 as"));
  const auto got = byName(clips);
  EXPECT_EQ(got.at("limited.mp4").insights.summary, "HTTP/1.1 429 Too Many Requests");
  // This clip failed without any error text, so a fixed text takes its place. The log line puts
  // the same words in front of the clip name, which is why they appear twice there.
  EXPECT_EQ(got.at("silent.mp4").insights.summary, "Cloud processing failed");
  EXPECT_EQ(got.at("silent.mp4").category, VideoAsset::Category::misc);
  EXPECT_TRUE(bench.log->contains("Cloud processing failed for limited.mp4: HTTP/1.1 429 Too Many Requests"));
  EXPECT_TRUE(bench.log->contains("Cloud processing failed for silent.mp4: Cloud processing failed"));
  // Only the end of each line is compared, so the check does not depend on the order in which the
  // clips finish. The space before the name makes sure the whole name is matched.
  const std::vector<std::string> reports = bench.observer->starting("clip");
  for (const std::string name : {"limited.mp4", "timeout.mp4", "silent.mp4"}) {
    EXPECT_NE(std::find_if(reports.begin(), reports.end(),
                           [&](const std::string& r) { return r.ends_with(" " + name + " failed"); }),
              reports.end())
        << name;
  }
  // One failure, the 429 answer, counts as rate-limited; the timeout and the silent clip make up
  // the "2 videos" in the second sentence.
  const std::vector<std::string> statuses = bench.observer->starting("status 1 video");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0],
            "status 1 video couldn't be processed \u2014 AI backend was temporarily rate-limited. Your quota is "
            "unaffected. Try processing again in a few minutes. 2 videos failed due to other errors.");
  // The summary is meant for the user and goes to the observer only; the log has a line for each
  // failed clip instead.
  EXPECT_FALSE(bench.log->contains("couldn't be processed"));
  EXPECT_EQ(bench.observer->starting("stage Cloud formatting complete").size(), 1u);
  EXPECT_EQ(bench.observer->starting("stage Processing on cloud").size(), 1u);
  EXPECT_EQ(bench.observer->lines().back(), "status Complete");
  // The insight service is warmed up once even though the job service does the describing.
  EXPECT_EQ(bench.insights->primed, 1);
}

TEST(DirectRunCloudTest, SameNamedClipsInTwoFoldersGetFramesOfTheirOwn) {
  CloudRun bench;
  fs::create_directories(bench.footage / "A");
  fs::create_directories(bench.footage / "B");
  const fs::path a = media::testing::makePatternClip(bench.footage / "A" / "C0001.MP4", 1);
  const fs::path b = media::testing::makePatternClip(bench.footage / "B" / "C0001.MP4", 1);
  bench.run({a, b}, bench.options(2));
  const std::optional<VideoAsset> first = bench.stored(a), second = bench.stored(b);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->insights.previewImagePaths.size(), 2u);
  ASSERT_EQ(second->insights.previewImagePaths.size(), 2u);
  // Two frames for each clip must give four different paths. If the files were named after the
  // clip, both would use the name C0001 and the set would shrink to two.
  std::set<std::string> all(first->insights.previewImagePaths.begin(), first->insights.previewImagePaths.end());
  all.insert(second->insights.previewImagePaths.begin(), second->insights.previewImagePaths.end());
  EXPECT_EQ(all.size(), 4u);
  for (const std::string& p : all) EXPECT_TRUE(fs::exists(bench.previews / p)) << p;
  EXPECT_EQ(first->relativePath, "A/C0001.MP4");
}

TEST(DirectRunCloudTest, NoPendingFramesWithoutPreviewsOrWhenExtractionFails) {
  struct Row {
    const char* name;
    std::int64_t frames;
    bool previewsRoot;
    bool samplerFails;
    bool seedFolder;
  };
  // The last row shows that the seed folder depends on having a previews root and a wish for
  // frames, not on whether the sampler succeeds.
  const Row rows[] = {
      {"no previews root", 2, false, false, false},
      {"no frames asked", 0, true, false, false},
      {"extraction fails", 2, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CloudRun bench;
    bench.sampler->fail = row.samplerFails;
    const fs::path a = bench.clip("a.mp4");
    bench.run({a}, bench.options(row.frames), {}, row.previewsRoot);
    // In the first two rows the sampler must not be called at all. In the third it is called and
    // throws, and since calls are counted before the throw the number is above zero.
    EXPECT_EQ(bench.sampler->calls > 0, row.samplerFails);
    EXPECT_EQ(bench.jobs->seed.has_value(), row.seedFolder);
    // Missing frames must not cost the clip its description: it is stored with the cloud summary
    // and an empty list of previews.
    const std::optional<VideoAsset> stored = bench.stored(a);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->insights.previewImagePaths.empty());
    EXPECT_EQ(stored->insights.summary, "cloud a.mp4");
  }
}

TEST(DirectRunCloudTest, AJobThatThrowsKeepsTheSuccessesStoredBeforeIt) {
  CloudRun bench;
  const fs::path a = bench.clip("a.mp4"), b = bench.clip("b.mp4"), c = bench.clip("c.mp4");
  // With three clips the first report is for index 2, which is c. The throw comes at the second
  // turn, so a and b are never reported.
  bench.jobs->throwAfter = 1;  // c finishes first, then the job fails
  // The exception leaves the worker through the future and is thrown again on this thread. That c
  // is in the catalog afterwards shows that a success is written when it is reported, not at the
  // end of the job.
  EXPECT_THROW(bench.run({a, b, c}, bench.options()), std::runtime_error);
  EXPECT_TRUE(bench.stored(c));
  EXPECT_FALSE(bench.stored(a));
  EXPECT_FALSE(bench.stored(b));
  EXPECT_TRUE(bench.observer->starting("stage Complete").empty());
}

TEST(DirectRunCloudTest, ASuccessWhoseWriteFailsIsReportedFailedWithoutTheCallback) {
  CloudRun bench;
  const fs::path good = bench.clip("good.mp4"), refused = bench.clip("refused.mp4");
  // A store is opened and dropped just to create the tables; the trigger below needs the videos
  // table to exist.
  CatalogStore(bench.catalog, bench.log);
  // Makes the database itself refuse one clip by its path, so the failure arises in the real write
  // and the other clip is untouched.
  RawConnection(bench.catalog)
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON videos WHEN NEW.file_path LIKE '%refused.mp4' "
            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  int callbacks = 0;
  Options o = bench.options();
  o.onVideoProcessed = [&] { ++callbacks; };
  const std::vector<VideoAsset> clips = bench.run({good, refused}, o);
  // The refused clip is still returned, but the callback runs only for the one that reached the
  // catalog.
  EXPECT_EQ(clips.size(), 2u);
  EXPECT_EQ(callbacks, 1);
  EXPECT_TRUE(bench.log->contains("Failed to persist cloud result for refused.mp4: "));
  const std::vector<std::string> reports = bench.observer->starting("clip");
  EXPECT_NE(std::find(reports.begin(), reports.end(), "clip 2/2 refused.mp4 failed"), reports.end());
  EXPECT_EQ(bench.stored(good)->insights.summary, "cloud good.mp4");
}

// Served clips never go to the cloud; a stored clip described again keeps its id.
TEST(DirectRunCloudTest, OnlyClipsToProcessGoToTheCloudUnderTheirStoredIds) {
  CloudRun bench;
  const fs::path served = bench.clip("served.mp4"), redo = bench.clip("redo.mp4");
  bench.store(served, "raw", true);
  // Stored without raw text or scenes, so the run treats it as still to be described, while the
  // clip above counts as complete.
  const Uuid redoId = bench.store(redo, std::nullopt, false);
  // A run with nothing to describe must not call the job service, not even with an empty batch.
  bench.run({served}, bench.options());
  EXPECT_EQ(bench.jobs->calls, 0);
  bench.run({served, redo}, bench.options());
  EXPECT_EQ(bench.jobs->calls, 1);
  ASSERT_EQ(bench.jobs->inputs.size(), 1u);
  // The new description replaces the old row's contents but not its id, so anything that refers to
  // the clip by id still finds it.
  EXPECT_EQ(bench.stored(redo)->id(), redoId);
  EXPECT_EQ(bench.stored(redo)->insights.summary, "cloud redo.mp4");
}

}  // namespace
}  // namespace vantorel::catalogkit
