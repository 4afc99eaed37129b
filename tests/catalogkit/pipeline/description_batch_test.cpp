/*
 * Runs the description stage with scripted metadata, frames and model answers, but a real pipeline
 * and catalog file. Bench starts the stage on a worker thread while the test thread plays the main
 * thread and drains what the progress adapter posts to it. File names choose the behaviour:
 * certain words in a name make preparation or model work fail, and maps keyed by name supply
 * durations and delays. The describer records its model calls and ObserverLog the progress lines,
 * which the tests read together with the returned assets and the stored rows. Scripts have to be
 * set before run(), since worker threads read them without a lock.
 */
#include "catalogkit/pipeline/description_batch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/describe/media_resources.h"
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

TEST(DescriptionJobTest, SizeClassAndWeight) {
  struct Row {
    std::optional<double> duration;
    bool large;
    double weight;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The limit of 120 itself counts as large, and so does a missing duration. The weight is the
  // clip's own length when that is finite and positive, as with 119.5. Missing, zero, negative,
  // infinite and NaN lengths all weigh 120, so no such value can enter the admission sums.
  const Row rows[] = {
      {std::nullopt, true, 120}, {120.0, true, 120}, {119.5, false, 119.5}, {0.0, false, 120},
      {inf, true, 120},          {std::nan(""), false, 120}, {-3.0, false, 120},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.duration ? std::to_string(*row.duration) : "none");
    EXPECT_EQ(isLargeClip(row.duration, 120, NaNDuration::small), row.large);
    EXPECT_EQ(admissionWeight(row.duration, 120), row.weight);
  }
}

// Metadata by file name; a name listed in `unreadable` throws.
class ScriptedMetadata final : public MetadataExtracting {
 public:
  VideoAsset::MediaMetadata extractMetadata(const fs::path& url) const override {
    const std::string name = url.filename().string();
    if (unreadable.count(name)) throw std::runtime_error("Cannot Open");
    VideoAsset::MediaMetadata metadata;
    // A name without an entry leaves the duration at its default, which is how a clip of unknown
    // length is scripted.
    if (auto it = durations.find(name); it != durations.end()) metadata.duration = it->second;
    return metadata;
  }
  std::map<std::string, double> durations;
  std::set<std::string> unreadable;
};

class NoFrames final : public FrameSampling {
 public:
  std::vector<fs::path> sampleFrames(const fs::path&, std::string_view, int, const fs::path&, double,
                                     std::stop_token) const override {
    return {};
  }
};

// What the describer was asked to do, and scripted answers by file name.
class ScriptedDescriber final : public testing::QuietOnDeviceDescriber {
 public:
  // The chunked route does everything in this one call. The other two routes first call
  // prepareVisionInput and then one of the two pass methods.
  VideoAsset::AIInsights describeClip(const fs::path& url, const VideoAsset::MediaMetadata&, bool,
                                      const std::optional<std::map<std::string, std::vector<fs::path>>>&,
                                      std::stop_token stop) override {
    note("chunked " + url.filename().string());
    return answer(url, stop);
  }
  // Makes no entry in calls(), so that list holds model work alone and stays empty when every clip
  // fails in preparation.
  std::optional<PreparedVisionInput> prepareVisionInput(const fs::path& url, const VideoAsset::MediaMetadata& metadata,
                                                        bool, const std::optional<ChunkContext>&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::vector<fs::path>>&,
                                                        std::stop_token) const override {
    const std::string name = url.filename().string();
    preparing.fetch_add(1);
    // The destructor lowers the count on the throwing paths too, so `preparing` returns to 0
    // whichever way the method is left.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { n.fetch_sub(1); }
    } leave{preparing};
    // Matched as parts of the name, so a clip meant to succeed must not contain "blank", "notrack"
    // or "broken", nor "throws" for the model step.
    if (name.find("blank") != std::string::npos) throw MediaPrepSkip(MediaPrepSkip::Code::solidOrStaticFrames);
    if (name.find("notrack") != std::string::npos) throw MediaPrepSkip(MediaPrepSkip::Code::noVideoTrack);
    if (name.find("broken") != std::string::npos) throw std::runtime_error("decoder gave up");
    PreparedVisionInput input;
    input.url = url;
    input.metadata = metadata;
    input.cleanup = [this] { cleanups.fetch_add(1); };
    return input;
  }
  VideoAsset::AIInsights describePreparedInput(const PreparedVisionInput& input, std::stop_token stop) override {
    // Noted before the shares and the answer, so a test can tell from calls() that a clip has
    // entered model work while that work is still held.
    note("combined " + input.url.filename().string());
    tellShares(input);
    cleanups.fetch_add(1);
    return answer(input.url, stop);
  }
  VisionPassOutput runVisionPass(const PreparedVisionInput& input, std::stop_token stop) override {
    note("vision " + input.url.filename().string());
    tellShares(input);
    cleanups.fetch_add(1);
    VisionPassOutput output;
    // This route yields raw text and no finished insights; turning it into a clip's summary is
    // left to the pipeline.
    output.rawOutput = answer(input.url, stop).summary;
    return output;
  }

  // Returns a copy under the lock, because the test may read while worker threads are still adding
  // calls.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::map<std::string, std::chrono::milliseconds> delays;
  std::vector<double> passShares;  // told by each pass as it runs, as the runtime tells its tokens
  std::atomic<bool> holdModelWork{false};  // model work waits while set
  mutable std::atomic<int> preparing{0};
  mutable std::atomic<int> cleanups{0};
  std::atomic<int> modelWork{0};  // clips inside model work now

 private:
  void tellShares(const PreparedVisionInput& input) const {
    for (double share : passShares) {
      if (input.progress) input.progress(share);
    }
  }
  VideoAsset::AIInsights answer(const fs::path& url, const std::stop_token& stop) {
    const std::string name = url.filename().string();
    modelWork.fetch_add(1);
    // Lowers the count on return and on throw alike, which lets a test check that no model work
    // outlives the stage.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { n.fetch_sub(1); }
    } leave{modelWork};
    // Checks for cancellation on each turn, so a held clip can still be stopped.
    while (holdModelWork.load()) {
      throwIfCancelled(stop);
      std::this_thread::sleep_for(1ms);
    }
    // This sleep takes no notice of the stop token: a cancelled clip still uses its full delay, so
    // a stage that returned early would leave modelWork above 0.
    if (auto it = delays.find(name); it != delays.end()) std::this_thread::sleep_for(it->second);
    if (name.find("throws") != std::string::npos) throw std::runtime_error("model failed");
    VideoAsset::AIInsights insights;
    insights.summary = "described " + name;
    insights.rawDescription = "raw";
    insights.category = VideoAsset::Category::bRoll;
    return insights;
  }
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Turns three kinds of event into text lines in the order they arrive and ignores the rest. A
// finished clip reads "5/9 b.mov", with " failed" added when it did not succeed; unit counts begin
// with "units "; a stage ends in its percentage after " @", with one decimal.
class ObserverLog final : public PipelineProgressReporting {
 public:
  void begin(std::int64_t) override {}
  void clipFinished(std::int64_t completed, std::int64_t total, const std::optional<std::string>& name,
                    bool succeeded) override {
    add(std::to_string(completed) + "/" + std::to_string(total) + " " + name.value_or("-") + (succeeded ? "" : " failed"));
  }
  void unitsDone(std::int64_t completed, std::int64_t total) override {
    add("units " + std::to_string(completed) + "/" + std::to_string(total));
  }
  void chunkActivity(std::int64_t, std::int64_t) override {}
  void tokenRate(std::optional<double>) override {}
  void status(const std::string&) override {}
  void currentFile(const std::optional<std::string>&) override {}
  void stage(const std::string& label, const std::optional<std::string>&, double percent) override {
    char text[32];
    std::snprintf(text, sizeof text, " @%.1f", percent);
    add(label + text);
  }
  void currentFrames(const std::string&, const std::vector<fs::path>&) override {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A pipeline over the scripted services, a real catalog file and a main thread that this test
// drains while the stage runs on a worker.
struct Bench {
  testing::TempFolder folder;
  std::shared_ptr<testing::CapturingLogger> log = std::make_shared<testing::CapturingLogger>();
  std::shared_ptr<ScriptedMetadata> metadata = std::make_shared<ScriptedMetadata>();
  std::shared_ptr<ScriptedDescriber> describer = std::make_shared<ScriptedDescriber>();
  // Comes before pipeline, which gets a raw pointer to it, so it is still alive while the pipeline
  // is destroyed.
  ManualMainExecutor main;
  std::unique_ptr<VideoProcessingPipeline> pipeline;
  std::unique_ptr<CatalogStore> store;
  std::shared_ptr<ObserverLog> observer = std::make_shared<ObserverLog>();

  Bench() {
    VideoProcessingPipeline::Services services;
    services.metadataExtractor = metadata;
    services.insightService = describer;
    services.classifier = std::make_shared<VideoClassifier>();
    services.frameSampler = std::make_shared<NoFrames>();
    services.logger = log;
    services.mainExecutor = &main;
    pipeline = std::make_unique<VideoProcessingPipeline>(std::move(services));
    store = std::make_unique<CatalogStore>(folder.file("catalog.sqlite"), log);
    // With these settings a clip longer than 30 seconds is a candidate for chunking, and one
    // second of video is worth one frame, so a clip's progress units equal its length in seconds.
    describer->settings.enableChunking = true;
    describer->settings.chunkDuration = 30;
    describer->settings.videoFPS = 1;
  }

  // The duration goes both to the scripted extractor and into the asset, so it is known even when
  // extraction is made to fail. The extractor's map is keyed by bare file name, so two clips in
  // one bench need different names even in different folders.
  VideoAsset clip(const std::string& name, std::optional<double> duration, const std::string& subfolder = "Footage") {
    const fs::path path = folder.path() / subfolder / name;
    if (duration) metadata->durations[name] = *duration;
    VideoAsset asset(Uuid::random(), fileUrlFromPath(path), name, std::nullopt, {}, VideoAsset::AIInsights::empty(),
                     VideoAsset::Category::misc, TimePoint{});
    asset.metadata.duration = duration;
    return asset;
  }

  Options options(bool combined = true) {
    Options o = Options::make(std::nullopt, folder.path() / "Previews", 0, 640, 120, 2, std::nullopt, false, false,
                              false, false, std::nullopt, nullptr, nullptr);
    // Set by name after make(), because it is the choice most tests vary: true runs the combined
    // pass, false the vision-only one.
    o.useCombinedDescriptionPass = combined;
    return o;
  }

  // Runs the stage on a worker thread while this thread plays the main thread.
  VideoProcessingPipeline::DescriptionStageResult run(const std::vector<VideoAsset>& clips, const Options& o,
                                                      std::int64_t totalClips = 0, std::int64_t doneBefore = 0,
                                                      std::optional<fs::path> root = std::nullopt) {
    std::atomic<bool> done{false};
    std::exception_ptr error;
    VideoProcessingPipeline::DescriptionStageResult result;
    // The worker catches everything, since an exception leaving a thread function would end the
    // process.
    std::thread worker([&] {
      try {
        result = pipeline->runDescriptionStage(clips, root.value_or(folder.path() / "Footage"), *store, o,
                                               ProgressObserverAdapter(observer, &main), totalClips, doneBefore, 0, 0,
                                               stop.get_token());
      } catch (...) {
        error = std::current_exception();
      }
      // Set after the result or the error is in place. The empty task that follows gives the main
      // loop something to run once the flag is up.
      done = true;
      main.post([] {});
    });
    main.runUntil([&] { return done.load(); }, 20s);
    worker.join();
    // Delivers progress that was posted but not yet run when the loop ended; without it the last
    // lines could be absent from the observer.
    main.runPending();
    // Rethrown after the join, because unwinding past a thread that is still joinable would call
    // std::terminate.
    if (error) std::rethrow_exception(error);
    return result;
  }
  std::stop_source stop;
};

// A set, because clips finish in no fixed order and the tests care about which ones came back.
std::set<std::string> names(const std::vector<VideoAsset>& assets) {
  std::set<std::string> out;
  for (const VideoAsset& a : assets) out.insert(urlLastPathComponent(a.url));
  return out;
}

TEST(DescriptionStageTest, RoutesByChunkDurationAndCombinedPass) {
  struct Row {
    bool combined;
    double duration;
    const char* call;
  };
  // The chunk limit is exclusive: 30 seconds still fits the combined pass and 30.5 is chunked.
  // With the combined pass off, even an hour goes to the vision pass, so that choice outranks the
  // length.
  const Row rows[] = {
      {true, 30, "combined"}, {true, 30.5, "chunked"}, {false, 3600, "vision"}, {true, 10, "combined"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.duration));
    Bench bench;
    const VideoAsset clip = bench.clip("a.mov", row.duration);
    const auto result = bench.run({clip}, bench.options(row.combined));
    EXPECT_EQ(bench.describer->calls(), (std::vector<std::string>{std::string(row.call) + " a.mov"}));
    ASSERT_EQ(result.assets.size(), 1u);
    // Every route keeps the clip's identity, the vision-only pass included.
    EXPECT_EQ(result.assets[0].id(), clip.id());
    const std::optional<VideoAsset> stored = bench.store->assetForFilePath((bench.folder.path() / "Footage/a.mov").string());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->id(), clip.id());
    EXPECT_EQ(stored->insights.summary, "described a.mov");
    // The stage may switch this mode on the shared describer, so it has to be off again afterwards
    // or later calls would inherit it.
    EXPECT_FALSE(bench.describer->visionOnlyMode());
  }
}

// The queue's batches mix folders; without a library root, which clip comes first changes nothing.
TEST(DescriptionStageTest, WithoutALibraryRootEachClipsPathIsTakenFromItsOwnFolder) {
  for (const bool otherFirst : {false, true}) {
    Bench bench;
    std::vector<VideoAsset> clips = {bench.clip("a.mov", 5), bench.clip("b.mov", 5, "Footage/Trip"),
                                     bench.clip("c.mov", 5, "Other")};
    if (otherFirst) std::reverse(clips.begin(), clips.end());
    // The empty path stands for no library root. Measured from the folder of a.mov, b.mov would
    // get Trip/b.mov, so the plain name shows that each clip's own folder was used.
    bench.run(clips, bench.options(), 0, 0, fs::path());
    for (const auto& [name, folder] : {std::pair{"a.mov", "Footage"}, {"b.mov", "Footage/Trip"}, {"c.mov", "Other"}}) {
      const std::optional<VideoAsset> stored =
          bench.store->assetForFilePath((bench.folder.path() / folder / name).string());
      ASSERT_TRUE(stored.has_value()) << name;
      EXPECT_EQ(stored->relativePath, name) << otherFirst;
    }
  }
}

TEST(DescriptionStageTest, ClipsThatCannotBeDescribedBecomeRecordsThatSaySo) {
  Bench bench;
  // Fails in metadata extraction, before any vision input is prepared, and still ends with the
  // same text as a clip without a video track.
  bench.metadata->unreadable.insert("gone.mov");
  const auto result = bench.run(
      {bench.clip("gone.mov", 5), bench.clip("blank.mov", 5), bench.clip("notrack.mov", 5), bench.clip("broken.mov", 5)},
      bench.options());
  std::map<std::string, std::string> summaries;
  for (const VideoAsset& asset : result.assets) summaries[urlLastPathComponent(asset.url)] = asset.insights.summary;
  // broken.mov is absent: an unexpected preparation error yields no record, while the two known
  // skip reasons and unreadable metadata do.
  EXPECT_EQ(summaries, (std::map<std::string, std::string>{{"gone.mov", std::string(kNoVideoTrackText)},
                                                          {"blank.mov", std::string(kBlankVideoText)},
                                                          {"notrack.mov", std::string(kNoVideoTrackText)}}));
  EXPECT_TRUE(bench.describer->calls().empty());  // no model work for any of them
  EXPECT_EQ(bench.describer->preparing.load(), 0);
  EXPECT_TRUE(bench.log->contains("[broken.mov] vision input preparation failed: decoder gave up"));
  int failedReports = 0;
  for (const std::string& line : bench.observer->lines()) {
    // Four clips of 5 seconds at 1 fps make 20 units. gone.mov counts towards them because its
    // asset already carries a duration.
    if (line.find("/20 broken.mov failed") != std::string::npos) ++failedReports;
  }
  EXPECT_EQ(failedReports, 1);
}

TEST(DescriptionStageTest, ProgressTextsFollowFinishingOrder) {
  Bench bench;
  // b.mov has no delay and finishes first, then a.mov, then c.mov. The gaps of 150 ms keep that
  // order stable.
  bench.describer->delays = {{"a.mov", 150ms}, {"c.mov", 300ms}};
  // Small clips of 1, 5 and 3 frames' worth at 1 fps, all admitted at once.
  Options options = bench.options(false);
  // All three have to run at the same time; with fewer slots, waiting for a slot would affect the
  // finishing order as well as the delays.
  options.maxConcurrentSmallVideos = 3;
  const auto result = bench.run({bench.clip("a.mov", 1), bench.clip("b.mov", 5), bench.clip("c.mov", 3)}, options);
  // Each clip's line follows the count that takes it in; the shares of the clips under way move
  // the percentage between them, which never goes back.
  std::vector<std::string> ends;
  std::string lastStage;
  double lastPercent = 0;
  for (const std::string& line : bench.observer->lines()) {
    if (line.starts_with("AI description (")) {
      const double percent = std::stod(line.substr(line.find('@') + 1));
      EXPECT_GE(percent, lastPercent) << line;
      lastPercent = percent;
      lastStage = line.substr(0, line.find(" @"));
    } else if (!line.starts_with("units ")) {
      // Joins a clip's line to the latest stage text before it, which shows that the clip count
      // moved first. The units add up as 5, then 5 + 1 = 6, then 6 + 3 = 9.
      ends.push_back(lastStage + " " + line);
    }
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"AI description (1/3) 5/9 b.mov", "AI description (2/3) 6/9 a.mov",
                                            "AI description (3/3) 9/9 c.mov"}));
  // A vision-only description stage ends at 30 percent; the next test shows the combined pass
  // ending at 62.
  EXPECT_DOUBLE_EQ(lastPercent, 30.0);
  EXPECT_EQ(names(result.assets), (std::set<std::string>{"a.mov", "b.mov", "c.mov"}));
}

// Inside one clip the percentage and the unit count move as its frames are prepared and its pass
// runs, not only when it ends.
TEST(DescriptionStageTest, ProgressMovesInsideAClip) {
  for (const bool combined : {false, true}) {
    SCOPED_TRACE(combined ? "combined" : "vision only");
    Bench bench;
    // One report at half of the pass, so each clip gives three steps: prepared, halfway and
    // finished.
    bench.describer->passShares = {0.5};
    bench.run({bench.clip("a.mov", 10)}, bench.options(combined));
    const std::string stage = combined ? "AI description + scenes (" : "AI description (";
    // The numbers fit a clip share of 0.1 once prepared and 0.1 + 0.9 * 0.5 = 0.55 halfway. The
    // combined pass shows 2 + 60 * share, so 8, 35 and 62; the vision-only pass shows 2 + 28 *
    // share, so 4.8, 17.4 and 30. Units are cut down to whole ones: 5.5 of 10 reads 5.
    EXPECT_EQ(bench.observer->lines(),
              (std::vector<std::string>{stage + (combined ? "0/1) @8.0" : "0/1) @4.8"), "units 1/10",
                                        stage + (combined ? "0/1) @35.0" : "0/1) @17.4"), "units 5/10",
                                        stage + (combined ? "1/1) @62.0" : "1/1) @30.0"), "10/10 a.mov"}));
  }
}

TEST(DescriptionStageTest, OffsetsOfALaterBatch) {
  Bench bench;
  // Twenty clips in the whole run with eight done before this batch. The finished clip makes nine,
  // and 2 + 60 * 9 / 20 gives the 29.0 expected below.
  bench.run({bench.clip("a.mov", 1)}, bench.options(true), 20, 8);
  const auto lines = bench.observer->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "AI description + scenes (9/20) @29.0"), lines.end());
  EXPECT_TRUE(lines.front().starts_with("AI description + scenes (8/20) @")) << lines.front();
}

TEST(DescriptionStageTest, AFailedWriteIsReportedFailedAndNamed) {
  Bench bench;
  // Put in over a separate connection once Bench has opened the store, since the trigger needs the
  // videos table to exist. The text "disk full" has to travel through the store into the reported
  // error.
  testing::RawConnection(bench.folder.file("catalog.sqlite"))
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON videos WHEN NEW.file_path LIKE '%bad.mov' "
            "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  const auto result = bench.run({bench.clip("bad.mov", 5)}, bench.options());
  EXPECT_TRUE(result.assets.empty());
  ASSERT_EQ(result.persistFailures.size(), 1u);
  EXPECT_EQ(result.persistFailures[0].url.filename(), "bad.mov");
  EXPECT_NE(result.persistFailures[0].error.find("disk full"), std::string::npos);
  // A failed clip still takes up its 5 units, so the count reaches the total and the run does not
  // appear stuck.
  EXPECT_EQ(bench.observer->lines().back(), "5/5 bad.mov failed");
  // The description itself worked, so this line with its raw text is logged although the write was
  // refused.
  EXPECT_TRUE(bench.log->contains("[CombinedUpsert] bad.mov: scenes=0 rawDesc=set"));
}

TEST(DescriptionStageTest, AThrowingChildRestoresTheFlagAndReturnsAfterEveryChildStopped) {
  // The vision-only pass turns a model failure into no result, with a warning.
  Bench bench;
  const auto result = bench.run({bench.clip("throws.mov", 5), bench.clip("fine.mov", 5)}, bench.options(false));
  EXPECT_EQ(names(result.assets), (std::set<std::string>{"fine.mov"}));
  EXPECT_TRUE(bench.log->contains("[throws.mov] vision pass failed: model failed"));
  EXPECT_FALSE(bench.describer->visionOnlyMode());

  // The combined pass's failure ends the batch, once the other child has stopped.

  Bench combined;
  // slow.mov is likely still in its 200 ms sleep when throws.mov fails, so the stage has to wait
  // for it before it passes the error on.
  combined.describer->delays = {{"slow.mov", 200ms}};
  EXPECT_THROW(combined.run({combined.clip("throws.mov", 5), combined.clip("slow.mov", 5)}, combined.options(true)),
               std::runtime_error);
  EXPECT_FALSE(combined.describer->visionOnlyMode());
  EXPECT_EQ(combined.describer->preparing.load(), 0);
  EXPECT_EQ(combined.describer->modelWork.load(), 0);  // nothing still running after the return
}

// One small clip at a time: the second waits for the first's slot. A pause during the first's
// model work holds the second at its safe point without a slot; resume lets it on, cancel ends
// the run with the first clip stored.
TEST(DescriptionStageTest, APauseHoldsClipsWithoutASlotAndCancelKeepsWhatWasDone) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "resume");
    Bench bench;
    auto control = std::make_shared<ProcessingControl>();
    Options options = bench.options();
    options.control = control;
    // A single slot forces the second clip to wait, so it has not begun model work when the pause
    // comes.
    options.maxConcurrentSmallVideos = 1;
    // Set before the driver starts, so the first clip cannot slip through model work before the
    // pause has been requested.
    bench.describer->holdModelWork = true;
    // Started ahead of the run and waiting for the first model call. Until the join further down,
    // checks must not return early as ASSERT does, because destroying a joinable thread ends the
    // process.
    std::thread driver([&] {
      while (bench.describer->calls().empty()) std::this_thread::sleep_for(1ms);
      control->pause();
      bench.describer->holdModelWork = false;
      while (control->heldCount() < 1) std::this_thread::sleep_for(1ms);
      if (!cancel) {
        control->resume();
        return;
      }
      // The first clip is past its safe point and finishes while paused; cancel only once it is
      // stored, or a loaded machine cancels it before its write.
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (bench.store->allAssets().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
      control->cancel();
    });
    const std::vector<VideoAsset> clips{bench.clip("a.mov", 5), bench.clip("b.mov", 5)};
    if (cancel) {
      EXPECT_THROW(bench.run(clips, options), CancellationError);
      // Just the first clip reached the model; the second was still held when the cancel came.
      EXPECT_EQ(bench.describer->calls().size(), 1u);
    } else {
      EXPECT_EQ(bench.run(clips, options).assets.size(), 2u);
    }
    driver.join();
    // Cancelling ends the run with an exception but does not undo the first clip's row; resuming
    // stores both.
    EXPECT_EQ(bench.store->allAssets().size(), cancel ? 1u : 2u);
    EXPECT_FALSE(bench.describer->visionOnlyMode());
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
