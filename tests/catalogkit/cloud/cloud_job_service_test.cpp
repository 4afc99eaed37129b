/*
 * Tests the batch service that samples frames from clips, submits them in chunks as jobs, waits
 * for the jobs, merges their texts and asks for a formatted description and a folder plan. HTTP
 * goes to a loopback server whose answers are used up in the order they were queued, while job
 * completion comes from ScriptedJobs and does not touch the server. Scripts in the sampler and the
 * job fake decide which clip or job ends first, fails or waits, so that concurrent runs have a
 * known outcome. Waits between attempts are recorded instead of slept through. Sampler, jobs,
 * logger and server are shared by the services of one test, so call counts, finished jobs and log
 * lines carry over between calls.
 */
#include "catalogkit/cloud/cloud_job_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "../describe/fake_media.h"
#include "loopback_server.h"
#include "media_fixtures.h"
#include "platform/backend/auth_error.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/base64.h"
#include "platform/media/image_ops.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using net::testing::LoopbackServer;
using testing::RecordingLogger;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

struct FixedToken final : AccessTokenProvider {
  std::string accessToken(std::stop_token) override { return "tok"; }
};

// The session's token until the session lapses; then what the auth client throws.
struct LapsingToken final : AccessTokenProvider {
  std::string accessToken(std::stop_token) override {
    // Thrown when a request asks for its token, so the lapse shows up inside whichever request
    // comes next.
    if (lapsed) throw backend::AuthError::sessionMissing();
    return "tok";
  }
  // Atomic because clip scripts set it on their own threads while requests of other clips may be
  // reading it.
  std::atomic<bool> lapsed{false};
};

// Frames by script: per clip stem, a number of frames (written as "frame-<i>") or an error to
// throw; optionally a pause, to order the clips' ends; the peak number of clips inside at once.
struct ScriptedSampler final : FrameSampling {
  // Runs on several threads at once when the service works on several clips. It counts itself in,
  // runs the clip's script without holding the lock, then writes the frames.
  std::vector<fs::path> sampleFrames(const fs::path& source, std::string_view, int count, const fs::path& folder,
                                     double, std::stop_token stop) const override {
    const int inside = ++active;
    // Raises the peak to this count unless another thread has already gone higher. A failed
    // exchange loads the current peak into the local variable, so the loop compares again: with 3
    // inside and a peak of 2 it stores 3, but stops if the peak has meanwhile become 4.
    for (int peak = maxActive.load(); inside > peak && !maxActive.compare_exchange_weak(peak, inside);) {
    }
    // Counts the clip out in a destructor, so the number stays right when a script throws.
    struct Leave {
      std::atomic<int>& a;
      ~Leave() { --a; }
    } leave{active};
    const std::string stem = source.stem().string();
    // Copied under the lock and run after its release. A script may sleep or wait for another
    // clip, and holding the lock meanwhile would keep that clip out of the sampler.
    std::function<void(const std::string&, std::stop_token, int)> script;
    {
      std::lock_guard lock(mutex);
      counts.push_back(count);
      ++calls[stem];
      if (scripts.count(stem)) script = scripts.at(stem);
    }
    if (script) script(stem, stop, calls[stem]);
    std::vector<fs::path> out;
    // A stem without an entry gets one frame; an entry of 0 makes the clip fail for lack of
    // frames.
    const int n = frames.count(stem) ? frames.at(stem) : 1;
    for (int i = 0; i < n; ++i) {
      const fs::path p = folder / (std::to_string(i) + ".jpg");
      std::ofstream(p, std::ios::binary) << "frame-" << stem << "-" << i;
      out.push_back(p);
    }
    return out;
  }
  mutable std::mutex mutex;
  // Filled by the tests before a batch starts, as are the scripts.
  std::map<std::string, int> frames;
  // The last argument is the number of calls for that stem so far, the current one included, so a
  // script can fail the first attempts and let a later one pass.
  std::map<std::string, std::function<void(const std::string&, std::stop_token, int)>> scripts;
  mutable std::map<std::string, int> calls;
  mutable std::vector<int> counts;
  mutable std::atomic<int> active{0};
  mutable std::atomic<int> maxActive{0};
};

// Completes each job after `delay(jobId)`, with the job id as its text, or with the scripted task.
struct ScriptedJobs final : JobStatusProviding {
  // Passes three stages: wait for the job named in `after`, take the scripted delay and task, then
  // record itself as finished and wake the others. A failed task is returned like a completed one;
  // judging the status is left to the service.
  CloudTaskStatus waitForCompletion(const std::string& jobId, std::stop_token stop) override {
    std::chrono::milliseconds pause{0};
    {
      // A job may finish only after another one has.
      std::unique_lock lock(mutex);
      // The wait gives up the lock, so the other job can record itself meanwhile. That other job
      // has to be awaited too, in the same call or an earlier one, or this wait does not end.
      if (after.count(jobId)) {
        const std::string first = after.at(jobId);
        changed.wait(lock, [&] { return std::find(finished.begin(), finished.end(), first) != finished.end(); });
      }
    }
    CloudTaskStatus task;
    task.id = "t";
    task.status = "completed";
    task.rawDescription = "text of " + jobId;
    {
      std::lock_guard lock(mutex);
      if (delays.count(jobId)) pause = delays.at(jobId);
      // Replaces the whole default task, so a scripted one without a text really has none.
      if (tasks.count(jobId)) task = tasks.at(jobId);
    }
    // Sleeps without the lock, so that one job's delay does not hold up the others.
    std::this_thread::sleep_for(pause);
    // A cancelled job leaves here and is not entered in `finished`.
    throwIfCancelled(stop);
    std::lock_guard lock(mutex);
    finished.push_back(jobId);
    changed.notify_all();
    return task;
  }
  std::mutex mutex;
  std::condition_variable changed;
  // Maps a job to the one that must finish before it.
  std::map<std::string, std::string> after;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::map<std::string, CloudTaskStatus> tasks;
  // Holds the jobs in the order they ended and is not cleared between calls. A second call with
  // the same ids finds its `after` conditions already met.
  std::vector<std::string> finished;
};

const char* kUsage = R"("usage":{"tokens_in":0,"tokens_out":0})";

// The summary is pasted into the JSON as it is, so the caller has to write escapes in JSON form.
std::string formatAnswer(const std::string& summary) {
  return R"({"summary":")" + summary + R"(","tags":["t1"],"scenes":[{"start":1,"end":2,"title":"A","description":"d"}],)" +
         kUsage + "}";
}
std::string planAnswer(const std::string& path) {
  return R"({"folder_path":")" + path + R"(","explanation":"why",)" + kUsage + "}";
}

class CloudJobServiceTest : public ::testing::Test {
 protected:
  // The work folder is one level below the root, so a test can check that it is empty while seed
  // folders next to it keep their files.
  void SetUp() override {
    root = fs::temp_directory_path() / ("cloud-jobs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "work");
  }
  void TearDown() override { fs::remove_all(root); }
  void reply(int status, const std::string& body) { server.enqueue(LoopbackServer::response(status, {}, body)); }
  // A job id the client will not DELETE (it refuses "." before sending), so that the request
  // sequence seen by the scripted server stays fixed.
  void acceptJob() { reply(200, R"({"job_id":".","task_ids":["t"]})"); }

  // Builds a service whose waits and random factor are under the test's control. The sleep
  // function refers to the fixture, so the service must not outlive it.
  CloudJobService service(int maxConcurrent = 5, double fps = 1.0) {
    CatalogConfiguration configuration;
    configuration.cloud.videoFPS = fps;
    CloudJobService::Environment environment;
    // Notes the seconds and returns at once, but still throws on a stop request, as an interrupted
    // wait would.
    environment.sleep = [this](double seconds, const std::stop_token& stop) {
      {
        // Clips of one batch can back off at the same time on different threads.
        std::lock_guard lock(sleepMutex);
        sleeps.push_back(seconds);
      }
      throwIfCancelled(stop);
    };
    // With a factor of 1 the waits are the plain backoff values, which lets tests compare them
    // exactly.
    environment.randomFactor = [] { return 1.0; };
    environment.workRoot = root / "work";
    return CloudJobService(client, jobs, sampler, configuration, logger, maxConcurrent, environment);
  }
  // Gives method and path in the order of arrival, which is how the tests check the sequence of
  // calls.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  LoopbackServer server;
  std::shared_ptr<APIClient> client = std::make_shared<APIClient>(server.url(), std::make_shared<FixedToken>());
  std::shared_ptr<ScriptedSampler> sampler = std::make_shared<ScriptedSampler>();
  std::shared_ptr<ScriptedJobs> jobs = std::make_shared<ScriptedJobs>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::mutex sleepMutex;
  std::vector<double> sleeps;
  fs::path root;
};

TEST_F(CloudJobServiceTest, FrameCountsHintsAndMergedText) {
  const auto s = service();
  const struct {
    std::optional<double> duration;
    int frames;
  } counts[] = {{std::nullopt, 4}, {0, 4}, {-3, 4}, {2, 4}, {10, 10}, {10.2, 11}, {1000, 30}};
  for (const auto& c : counts) EXPECT_EQ(s.frameCount(c.duration), c.frames) << c.duration.value_or(-1);
  // 13 s at half a frame per second is 6.5, rounded up to 7.
  EXPECT_EQ(service(5, 0.5).frameCount(13), 7);

  // Chunk indexes start at 0, so index 1 of 3 is the middle third of 90 s, from 30 to 60.
  EXPECT_EQ(CloudJobService::chunkTimeHint(1, 3, 90),
            " These frames cover 00:00:30\u201300:01:00 of a 90s video. Include approximate timestamps when "
            "describing scene transitions.");
  // A third of 10 s is no whole number: the last chunk starts at 6.67 s, which is cut to 6 and not
  // rounded to 7.
  EXPECT_THAT(CloudJobService::chunkTimeHint(2, 3, 10), HasSubstr("00:00:06\u201300:00:10 of a 10s video"));
  // Index 7 of 8 starts at 3500 s, which is 58:20, and ends at 4000 s, which is 1:06:40, so the
  // minutes carry over into hours.
  EXPECT_THAT(CloudJobService::chunkTimeHint(7, 8, 4000), HasSubstr("00:58:20\u201301:06:40"));
  EXPECT_EQ(CloudJobService::chunkTimeHint(0, 1, std::nullopt), "");
  EXPECT_EQ(CloudJobService::chunkTimeHint(0, 1, 0), "");

  // One chunk is returned without a segment heading; headings appear from two chunks on.
  EXPECT_EQ(CloudJobService::mergeChunkDescriptions({{0, "only"}}, 90), "only");
  // The pairs are out of order on purpose: merging has to sort by index before it numbers the
  // segments.
  EXPECT_EQ(CloudJobService::mergeChunkDescriptions({{2, "c"}, {0, "a"}, {1, "b"}}, 90),
            "=== Segment 1 of 3 [00:00:00\u201300:00:30] ===\na\n\n"
            "=== Segment 2 of 3 [00:00:30\u201300:01:00] ===\nb\n\n"
            "=== Segment 3 of 3 [00:01:00\u201300:01:30] ===\nc");
  // Without a duration the headings lose their time range but keep their numbers.
  EXPECT_EQ(CloudJobService::mergeChunkDescriptions({{1, "b"}, {0, "a"}}, std::nullopt),
            "=== Segment 1 of 2 ===\na\n\n=== Segment 2 of 2 ===\nb");
}

TEST_F(CloudJobServiceTest, SeedFramesAndReencodedFrames) {
  const fs::path seeds = root / "seed";
  fs::create_directories(seeds / "beach");
  // Left in place of an earlier run's frame, to show that extracting again overwrites a file of
  // the same name.
  std::ofstream(seeds / "beach" / "0.jpg") << "stale";
  sampler->frames["beach"] = 2;
  // No clip id is passed, so the seed folder is named after the file's stem, "beach".
  const auto extracted = service().extractFrames("/c/beach.mov", {}, seeds, std::nullopt, {});
  EXPECT_THAT(extracted.seedFrameURLs, ElementsAre(seeds / "beach" / "0.jpg", seeds / "beach" / "1.jpg"));
  EXPECT_FALSE(fs::exists(seeds / "beach" / "2.jpg"));
  std::ifstream in(seeds / "beach" / "0.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "frame-beach-0");  // replaced
  // Bytes that are no JPEG go out as read.
  EXPECT_THAT(extracted.frames, ElementsAre("frame-beach-0", "frame-beach-1"));
  EXPECT_TRUE(fs::is_empty(root / "work"));
  // The clip has no duration, so the sampler was asked for the minimum of 4, even though the
  // script gave only 2.
  EXPECT_EQ(sampler->counts, std::vector<int>{4});

  // A real JPEG is decoded and written again at quality 60.
  media::RgbaImage image{64, 48, std::vector<std::uint8_t>(64 * 48 * 4)};
  // The values wrap at 256 and give the picture plenty of detail, so that the full-quality JPEG is
  // clearly larger than the one written again at lower quality.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  const auto original = media::encodeJpeg(image, 1.0);
  struct JpegSampler final : FrameSampling {
    std::vector<std::uint8_t> bytes;
    std::vector<fs::path> sampleFrames(const fs::path&, std::string_view, int, const fs::path& folder, double,
                                       std::stop_token) const override {
      std::ofstream(folder / "0.jpg", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Lists a file that does not exist; the single encoded frame below shows that it is skipped.
      return {folder / "0.jpg", folder / "missing.jpg"};
    }
  };
  auto jpeg = std::make_shared<JpegSampler>();
  jpeg->bytes = original;
  CloudJobService::Environment environment;
  environment.workRoot = root / "work";
  CloudJobService real(client, jobs, jpeg, CatalogConfiguration{}, logger, 1, environment);
  const auto encoded = real.extractFrames("/c/real.mov", {}, std::nullopt, std::nullopt, {});
  ASSERT_EQ(encoded.frames.size(), 1u);
  // Being smaller shows that the frame was encoded again, and decoding it to the same width shows
  // that it is still a whole picture.
  EXPECT_LT(encoded.frames[0].size(), original.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(encoded.frames[0].data());
  const auto decoded = media::decodeJpeg(std::span<const std::uint8_t>(data, encoded.frames[0].size()));
  EXPECT_EQ(decoded.width, 64);
  // Without a seed folder nothing is kept, so there are no paths to report.
  EXPECT_TRUE(encoded.seedFrameURLs.empty());
}

// Two clips of one file name in two folders keep seed frames of their own; the folder kept under
// the file's stem before folders were named by id becomes its clip's, with the frames it holds.
TEST_F(CloudJobServiceTest, ClipsOfOneFileNameGetSeedFoldersOfTheirOwnAndAnOldFolderMovesToItsClip) {
  // Frames that name the folder their clip lies in; the forest clip yields one, the others three.
  struct FolderSampler final : FrameSampling {
    std::vector<fs::path> sampleFrames(const fs::path& source, std::string_view, int, const fs::path& folder, double,
                                       std::stop_token) const override {
      std::vector<fs::path> out;
      for (int i = 0; i < (source.stem() == "forest" ? 1 : 3); ++i) {
        out.push_back(folder / (std::to_string(i) + ".jpg"));
        // The text comes from the parent folder, "a-0" or "b-0", because the two beach clips have
        // the same stem and could not be told apart by it.
        std::ofstream(out.back(), std::ios::binary) << source.parent_path().filename().string() << "-" << i;
      }
      return out;
    }
  };
  const auto read = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const fs::path seeds = root / "cloud-seed";
  // Stands for a seed folder that is still named by stem. It holds three frames while the new run
  // yields one, so both replaced and kept files can be seen.
  fs::create_directories(seeds / "forest");
  for (int i = 0; i < 3; ++i) std::ofstream(seeds / "forest" / (std::to_string(i) + ".jpg")) << "kept-" << i;

  const Uuid a = Uuid::random(), b = Uuid::random(), forest = Uuid::random();
  CloudJobService::Environment environment;
  environment.workRoot = root / "work";
  CloudJobService real(client, jobs, std::make_shared<FolderSampler>(), CatalogConfiguration{}, logger, 5, environment);
  // No job is accepted (the server answers 404): each clip fails once its seed frames are kept.
  const auto results = real.processVideos(
      {{"/a/beach.mov", {}, a}, {"/b/beach.mov", {}, b}, {"/c/forest.mov", {}, forest}}, false, seeds, nullptr,
      nullptr, {});
  ASSERT_EQ(results.size(), 3u);
  // The folder name is the id in lower case, which the loop over other spellings further down
  // relies on.
  const fs::path folderA = seeds / a.toLowerString(), folderB = seeds / b.toLowerString();
  EXPECT_THAT(results[0].seedFrameURLs, ElementsAre(folderA / "0.jpg", folderA / "1.jpg", folderA / "2.jpg"));
  EXPECT_THAT(results[1].seedFrameURLs, ElementsAre(folderB / "0.jpg", folderB / "1.jpg", folderB / "2.jpg"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read(folderA / (std::to_string(i) + ".jpg")), "a-" + std::to_string(i));
    EXPECT_EQ(read(folderB / (std::to_string(i) + ".jpg")), "b-" + std::to_string(i));
  }
  // The beach clips have ids, so no folder is made under their stem.
  EXPECT_FALSE(fs::exists(seeds / "beach"));
  // The old forest folder is the forest clip's now: its new frame replaced 0.jpg, the rest stayed.
  const fs::path folderForest = seeds / forest.toLowerString();
  EXPECT_FALSE(fs::exists(seeds / "forest"));
  EXPECT_THAT(results[2].seedFrameURLs, ElementsAre(folderForest / "0.jpg"));
  EXPECT_EQ(read(folderForest / "0.jpg"), "c-0");
  EXPECT_EQ(read(folderForest / "2.jpg"), "kept-2");

  // A stem that names another clip's folder, or no folder at all, moves nothing.
  const Uuid other = Uuid::random();
  // The first two names spell the id of clip b in both text forms, so their stem could be taken
  // for b's folder. The stem of "/d/.." is ".." itself, and moving that would take the parent of
  // the seed folder.
  for (const std::string& clip : {"/d/" + b.toLowerString() + ".mov", "/d/" + b.toString() + ".mov", std::string("/d/..")}) {
    SCOPED_TRACE(clip);
    EXPECT_EQ(CloudJobService::seedFolder(seeds, clip, other), seeds / other.toLowerString());
    EXPECT_EQ(read(folderB / "0.jpg"), "b-0");
  }
  // Without an id, the stem names the folder as before.
  EXPECT_EQ(CloudJobService::seedFolder(seeds, "/e/beach.mov", std::nullopt), seeds / "beach");
}

TEST_F(CloudJobServiceTest, ChunkJobsAreNamedAndMergedInChunkOrder) {
  // Seven chunks of 4 frames and a last one cut to 2 make 30, the largest number of frames a clip
  // gets.
  std::vector<std::vector<CloudImageContent>> chunks(8, std::vector<CloudImageContent>(4, {"AAAA", "image/jpeg"}));
  chunks.back().resize(2);
  for (int i = 1; i <= 8; ++i) reply(200, R"({"job_id":"j)" + std::to_string(i) + R"(","task_ids":[]})");
  const auto s = service();
  const auto submitted = s.submitChunkJobs(chunks, 1000, "beach.mov", CloudVideoMetadata{1000.0, {}, {}, {}}, {});
  std::map<std::string, std::string> jobOfChunk;  // the answers went out in arrival order
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 8u);
  std::set<std::string> names;
  // The jobs are submitted concurrently, so request k may belong to any chunk. The k-th request
  // got the k-th queued answer, which ties its chunk name to job "j" plus k + 1.
  for (std::size_t k = 0; k < requests.size(); ++k) {
    const auto body = json::parse(requests[k].body);
    ASSERT_EQ(body["videos"].size(), 1u);
    const auto& video = body["videos"][0];
    names.insert(video["video_name"].get<std::string>());
    jobOfChunk[video["video_name"]] = "j" + std::to_string(k + 1);
    // A chunk's text is only part of the description; formatting and the folder plan come later,
    // from the merged text.
    EXPECT_EQ(video["skip_formatter"], true);
    EXPECT_EQ(video["include_folder_plan"], false);
    EXPECT_FALSE(video.contains("system_prompt"));
    EXPECT_EQ(video["frames"].size(), video["video_name"] == "beach.mov_chunk8" ? 2u : 4u);
  }
  std::set<std::string> expected;
  for (int i = 1; i <= 8; ++i) expected.insert("beach.mov_chunk" + std::to_string(i));
  EXPECT_EQ(names, expected);
  ASSERT_EQ(submitted.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    // Indexes count from 0 and names from 1, so index 0 belongs to "beach.mov_chunk1".
    EXPECT_EQ(submitted[i].first, i);
    EXPECT_EQ(submitted[i].second, jobOfChunk["beach.mov_chunk" + std::to_string(i + 1)]);
  }

  // Later chunks finish first; the texts still come back in chunk order. Each completed job is
  // deleted; the answers of those deletes are the server's 404 (already gone), which is fine.
  for (int i = 0; i < 7; ++i) jobs->after[submitted[i].second] = submitted[i + 1].second;
  CloudTaskStatus summaryOnly;
  summaryOnly.status = "completed";
  // With no raw description the summary stands in for it.
  summaryOnly.summary = "just a summary";
  jobs->tasks[submitted[5].second] = summaryOnly;
  CloudTaskStatus empty;
  // A completed job with no text at all counts as an empty chunk and not as a failure.
  empty.status = "completed";
  jobs->tasks[submitted[6].second] = empty;
  const auto texts = s.awaitChunkJobs(submitted, "beach.mov", 8, {});
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[0].second, "text of " + submitted[0].second);
  EXPECT_EQ(texts[5].second, "just a summary");
  EXPECT_EQ(texts[6].second, "");
  EXPECT_EQ(jobs->finished.front(), submitted[7].second);
  EXPECT_EQ(jobs->finished.back(), submitted[0].second);
  int deletes = 0;
  for (const auto& r : server.requests()) deletes += r.method == "DELETE";
  // The two jobs with unusual texts are deleted as well, since what counts is that they completed.
  EXPECT_EQ(deletes, 8);
}

TEST_F(CloudJobServiceTest, FailedChunkFailsTheAttemptAndKeepsItsJob) {
  const std::vector<std::pair<int, std::string>> submitted{{0, "a"}, {1, "b"}, {2, "c"}};
  // Makes the order a, c, b: both other chunks have completed by the time b reports its failure.
  jobs->after["c"] = "a";
  jobs->after["b"] = "c";
  CloudTaskStatus failed;
  failed.status = "failed";
  jobs->tasks["b"] = failed;
  try {
    service().awaitChunkJobs(submitted, "x.mov", 3, {});
    ADD_FAILURE() << "no error";
  } catch (const CloudError& e) {
    // Index 1 is reported as chunk 2. This wording is used when the failed task has no error text
    // of its own.
    EXPECT_EQ(e.value(), CloudError::Case(CloudError::ServerError{0, "Chunk 2 failed"}));
  }
  std::vector<std::string> deleted;
  for (const auto& r : server.requests())
    if (r.method == "DELETE") deleted.push_back(r.target);
  // Deletes may arrive in either order, so the list is sorted first. Job b is not in it: a failed
  // job is left on the server.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"/api/v1/jobs/a", "/api/v1/jobs/c"}));

  // The error text decides the kind of error: one that speaks of a rate limit must come out as
  // rate limited, which makes it worth another attempt.
  failed.error = "rate limit exceeded upstream";
  jobs->tasks["b"] = failed;
  try {
    service().awaitChunkJobs(submitted, "x.mov", 3, {});
    ADD_FAILURE() << "no error";
  } catch (const CloudError& e) {
    EXPECT_TRUE(e.isRateLimited());
  }
}

TEST_F(CloudJobServiceTest, FormatRetriesUnstructuredAnswers) {
  // Odd answers have a blank summary and even ones a segment heading; both count as unstructured.
  // The doubled backslash leaves a JSON escape in the answer, which is decoded to a line break.
  for (int i = 0; i < 4; ++i) reply(200, formatAnswer(i % 2 ? "  \\n " : "=== Segment 1 of 2 === words"));
  const auto [insights, plan] = service().formatAndPlan("a.mov", "merged text", {}, false, {});
  // Four attempts have three waits between them, each twice the one before; after the last attempt
  // there is none.
  EXPECT_EQ(sleeps, (std::vector<double>{5, 10, 20}));
  // The last answer is saved as it came. Its tags and scenes are kept too, so only the summary
  // suffers.
  EXPECT_EQ(insights.summary, "  \n ");
  EXPECT_EQ(insights.rawDescription, "merged text");
  EXPECT_EQ(insights.tags, std::vector<std::string>{"t1"});
  ASSERT_EQ(insights.scenes.size(), 1u);
  EXPECT_FALSE(insights.category.has_value());
  EXPECT_FALSE(plan.has_value());
  EXPECT_EQ(logger->texts(Logger::Level::warning),
            std::vector<std::string>{
                "[a.mov] Formatter still returning unstructured output after 4 attempts; saving with raw summary."});
  EXPECT_THAT(logger->texts(Logger::Level::info),
              ::testing::Contains("[a.mov] Formatter returned unstructured output (attempt 1/4); retrying in 5s\u2026"));
  EXPECT_EQ(targets(), std::vector<std::string>(4, "POST /api/v1/format"));
}

// Traces one shared count: attempts 1 and 2 fail at the format, attempt 3 at the folder plan, and
// attempt 4 passes both. The waits therefore go on to 20 instead of starting again at 5 for the
// plan.
TEST_F(CloudJobServiceTest, FormatRateLimitsShareTheAttempts) {
  reply(429, R"({"error":"slow"})");
  reply(429, R"({"error":"slow"})");
  reply(200, formatAnswer("Good"));
  reply(429, R"({"error":"slow"})");  // the folder plan: the format goes out again
  reply(200, formatAnswer("Good"));
  reply(200, planAnswer("Travel//Beach/"));
  const auto [insights, plan] = service().formatAndPlan("a.mov", "m", {}, true, {});
  EXPECT_EQ(sleeps, (std::vector<double>{5, 10, 20}));
  // The plan is split and cleaned of empty parts, while the log line keeps the path as the server
  // sent it.
  EXPECT_EQ(plan, (FolderPlan{{"Travel", "Beach"}, "why"}));
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v1/format", "POST /api/v1/format", "POST /api/v1/format",
                                                 "POST /api/v1/folder-plan", "POST /api/v1/format",
                                                 "POST /api/v1/folder-plan"}));
  const auto info = logger->texts(Logger::Level::info);
  EXPECT_THAT(info, ::testing::Contains("[a.mov] formatted (attempt 3)"));
  EXPECT_THAT(info, ::testing::Contains("[a.mov] formatted (attempt 4)"));
  EXPECT_THAT(info, ::testing::Contains("[a.mov] folder plan: Travel//Beach/"));
  // Request 3 is the first folder plan; it carries the formatted summary and not the merged text
  // "m".
  EXPECT_EQ(json::parse(server.requests()[3].body)["summary"], "Good");

  // A fourth rate limit is thrown on; notAuthenticated at once, without a wait.
  sleeps.clear();
  for (int i = 0; i < 4; ++i) reply(429, R"({"error":"slow"})");
  EXPECT_THROW(service().formatAndPlan("a.mov", "m", {}, false, {}), CloudError);
  EXPECT_EQ(sleeps.size(), 3u);
  sleeps.clear();
  // A single answer is enough, because a 401 must not lead to a second request.
  reply(401, R"({"error":"who"})");
  try {
    service().formatAndPlan("a.mov", "m", {}, false, {});
    ADD_FAILURE();
  } catch (const CloudError& e) {
    EXPECT_TRUE(std::holds_alternative<CloudError::NotAuthenticated>(e.value()));
  }
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(CloudJobServiceTest, FolderPlanAnswersWithoutAUsablePath) {
  // An unusable path gives no plan but also no error: the description is still returned, and the
  // log shows the path as received.
  const struct {
    std::string path;
    std::optional<FolderPlan> plan;
    std::string line;
  } cases[] = {{"", std::nullopt, "[a.mov] folder plan: "},
               {"../Private", std::nullopt, "[a.mov] folder plan: ../Private"},
               {"Travel", FolderPlan{{"Travel"}, "why"}, "[a.mov] folder plan: Travel"}};
  for (const auto& c : cases) {
    reply(200, formatAnswer("Good"));
    reply(200, planAnswer(c.path));
    EXPECT_EQ(service().formatAndPlan("a.mov", "m", {}, true, {}).second, c.plan) << c.path;
    EXPECT_EQ(logger->texts(Logger::Level::info).back(), c.line);
  }
  reply(200, formatAnswer("Good"));
  // An answer without the path key is logged as "none", which sets it apart from an empty path.
  reply(200, std::string("{") + kUsage + "}");
  EXPECT_FALSE(service().formatAndPlan("a.mov", "m", {}, true, {}).second.has_value());
  EXPECT_EQ(logger->texts(Logger::Level::info).back(), "[a.mov] folder plan: none");
}

TEST_F(CloudJobServiceTest, BatchKeepsInputOrderAndBoundsClips) {
  // An empty batch returns before any log line, so there is no "finished" line for it either.
  EXPECT_TRUE(service().processVideos({}, true, std::nullopt, nullptr, nullptr, {}).empty());
  EXPECT_TRUE(logger->lines().empty());

  // No frames: each clip fails without a request. Clip c ends first, then a, then b (the pauses
  // leave room for a loaded machine's thread start-up under the sanitizers).
  const std::map<std::string, int> pauses{{"a", 300}, {"b", 600}, {"c", 0}};
  for (const auto& [stem, ms] : pauses) {
    sampler->frames[stem] = 0;
    // Copies the pause into the lambda, because the script runs long after this loop step has
    // ended.
    sampler->scripts[stem] = [ms = ms](const std::string&, std::stop_token, int) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
  }
  std::mutex mutex;
  std::vector<std::string> finished;
  const auto results = service().processVideos(
      {{"/c/a.mov", {}}, {"/c/b.mov", {}}, {"/c/c.mov", {}}}, true, std::nullopt, nullptr,
      [&](std::int64_t done, std::int64_t total, std::size_t index, const std::string& name,
          const CloudJobProcessing::VideoResult&) {
        std::lock_guard lock(mutex);
        finished.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + std::to_string(index) + " " + name);
      },
      {});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].videoName, "a.mov");
  EXPECT_EQ(results[2].videoName, "c.mov");
  EXPECT_EQ(results[1].error, "Server error (0): No frames extracted");
  // The first number counts clips that have ended, the second is the total, and the third is the
  // position in the input: c.mov ends first and so is "1/3" with index 2.
  EXPECT_EQ(finished, (std::vector<std::string>{"1/3 2 c.mov", "2/3 0 a.mov", "3/3 1 b.mov"}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(logger->texts(Logger::Level::info).back(), "Cloud batch finished: 0/3 succeeded");

  std::vector<CloudJobProcessing::Video> twelve;
  for (int i = 0; i < 12; ++i) {
    const std::string stem = "v" + std::to_string(i);
    sampler->frames[stem] = 0;
    // The pause keeps clips in the sampler long enough to overlap, so that the peak can reach the
    // limit.
    sampler->scripts[stem] = [](const std::string&, std::stop_token, int) { std::this_thread::sleep_for(100ms); };
    twelve.push_back({"/c/" + stem + ".mov", {}});
  }
  // The peak is left over from the batch before and has to be cleared, or it would hide a lower
  // one.
  sampler->maxActive = 0;
  EXPECT_EQ(service(5).processVideos(twelve, false, std::nullopt, nullptr, nullptr, {}).size(), 12u);
  EXPECT_EQ(sampler->maxActive.load(), 5);
  sampler->maxActive = 0;
  EXPECT_EQ(service(0).processVideos(twelve, false, std::nullopt, nullptr, nullptr, {}).size(), 12u);
  EXPECT_EQ(sampler->maxActive.load(), 1);  // below 1 counts as 1 instead of waiting forever
}

TEST_F(CloudJobServiceTest, RateLimitedClipIsRetriedThenDescribed) {
  sampler->scripts["a"] = [](const std::string&, std::stop_token, int call) {
    // Attempts 1 to 4 fail in the sampler, before any request, so the three queued answers are all
    // still there for attempt 5, the last one allowed.
    if (call <= 4) throw CloudError(CloudError::BackendRateLimited{});
  };
  acceptJob();
  reply(200, formatAnswer("Sea"));
  reply(200, planAnswer("Travel/Sea"));
  const fs::path seeds = root / "cloud-seed";
  std::vector<std::string> seen;
  const auto results = service().processVideos(
      {{"/c/a.mov", {}}}, true, seeds,
      [&](const std::string& name, const std::vector<fs::path>& urls) { seen.push_back(name + " " + std::to_string(urls.size())); },
      nullptr, {});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].insights.has_value());
  EXPECT_EQ(results[0].insights->summary, "Sea");
  // The accepted job has the id ".", and the job fake makes its text from that id. One frame makes
  // one chunk, so there is no segment heading.
  EXPECT_EQ(results[0].insights->rawDescription, "text of .");
  EXPECT_EQ(results[0].folderPlan, (FolderPlan{{"Travel", "Sea"}, "why"}));
  EXPECT_THAT(results[0].seedFrameURLs, ElementsAre(seeds / "a" / "0.jpg"));
  // The callback comes once, from the attempt that got frames, and not from the four that failed
  // before it.
  EXPECT_EQ(seen, std::vector<std::string>{"a.mov 1"});
  // Waits between attempts at a whole clip start at 10 s and double, while those inside
  // formatAndPlan start at 5.
  EXPECT_EQ(sleeps, (std::vector<double>{10, 20, 40, 80}));
  int rateLines = 0;
  for (const auto& line : logger->texts(Logger::Level::info)) rateLines += line.find("] Rate limited (attempt") != std::string::npos;
  EXPECT_EQ(rateLines, 4);
  EXPECT_THAT(logger->texts(Logger::Level::info),
              ::testing::Contains("[a.mov] Rate limited (attempt 4/5); retrying in 80s\u2026"));
  EXPECT_EQ(logger->texts(Logger::Level::info).back(), "Cloud batch finished: 1/1 succeeded");
  EXPECT_TRUE(fs::is_empty(root / "work"));
}

TEST_F(CloudJobServiceTest, ClipFailuresAndBatchEndingErrors) {
  // This clip uses up its five attempts: four waits, then a log line at error level. The locked
  // clip's plain error is not retried and is logged as a warning on attempt 1.
  sampler->scripts["limited"] = [](const std::string&, std::stop_token, int) {
    throw CloudError(CloudError::BackendRateLimited{});
  };
  sampler->scripts["locked"] = [](const std::string&, std::stop_token, int) {
    throw std::runtime_error("Permission denied while opening");
  };
  const auto results =
      service().processVideos({{"/c/limited.mov", {}}, {"/c/locked.mov", {}}}, false, std::nullopt, nullptr, nullptr, {});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].insights.has_value());
  EXPECT_EQ(results[1].error, "Permission denied while opening");
  // All four waits belong to the rate-limited clip, which shows that the other clip had none.
  EXPECT_EQ(sleeps.size(), 4u);
  EXPECT_EQ(sampler->calls["locked"], 1);
  EXPECT_THAT(logger->texts(Logger::Level::error),
              ElementsAre(::testing::StartsWith("[Cloud] Processing failed for limited.mov (attempt 5/5): CloudError: ")));
  EXPECT_THAT(logger->texts(Logger::Level::warning),
              ElementsAre("[Cloud] Processing failed for locked.mov (attempt 1/5): runtime_error: Permission denied "
                          "while opening"));

  // A missing sign-in concerns the whole batch, so it is thrown to the caller instead of being
  // stored in this clip's result.
  sampler->scripts["out"] = [](const std::string&, std::stop_token, int) {
    throw CloudError(CloudError::NotAuthenticated{});
  };
  // Leaves its loop on a stop request alone. The test therefore ends only if the batch stops its
  // other clips when one of them ends it.
  sampler->scripts["slow"] = [](const std::string&, std::stop_token stop, int) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    throw CancellationError();
  };
  // The first batch logged its own "finished" line, so only lines from here on are looked at.
  const auto before = logger->lines().size();
  try {
    service().processVideos({{"/c/slow.mov", {}}, {"/c/out.mov", {}}}, false, std::nullopt, nullptr, nullptr, {});
    ADD_FAILURE() << "no error";
  } catch (const CloudError& e) {
    EXPECT_TRUE(std::holds_alternative<CloudError::NotAuthenticated>(e.value()));
  }
  for (std::size_t i = before; i < logger->lines().size(); ++i)
    EXPECT_THAT(logger->lines()[i].text, ::testing::Not(HasSubstr("Cloud batch finished")));
}

TEST_F(CloudJobServiceTest, StoppingWhileClipsWaitForPermits) {
  // Whichever clip gets the one permit runs until stopped; the others wait for it.
  std::promise<void> started;
  std::atomic<int> entered{0};
  for (const char* stem : {"first", "second", "third"}) {
    sampler->scripts[stem] = [&](const std::string&, std::stop_token stop, int) {
      // A promise can be set just once, so only the first clip to enter sets it, even if others
      // got in as well.
      if (entered++ == 0) started.set_value();
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      throw CancellationError();
    };
  }
  std::stop_source stop;
  std::vector<std::string> finished;
  // processVideos blocks until the batch ends, so it runs on another thread while this one
  // requests the stop.
  auto run = std::async(std::launch::async, [&] {
    return service(1).processVideos({{"/c/first.mov", {}}, {"/c/second.mov", {}}, {"/c/third.mov", {}}}, false,
                                    std::nullopt, nullptr,
                                    [&](std::int64_t, std::int64_t, std::size_t, const std::string& name,
                                        const CloudJobProcessing::VideoResult& r) {
                                      finished.push_back(name + " " + r.error.value_or(""));
                                    },
                                    stop.get_token());
  });
  // Waits until a clip holds the permit. Stopping earlier could end the batch before any clip had
  // started, and the counts below would differ.
  started.get_future().wait();
  stop.request_stop();
  EXPECT_THROW(run.get(), CancellationError);
  // The clip that was running is reported with the cancellation as its error; the two still
  // waiting for the permit are neither started nor reported.
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_THAT(finished[0], ::testing::EndsWith(".mov The operation was cancelled."));
  EXPECT_EQ(entered.load(), 1);
  EXPECT_THAT(logger->texts(Logger::Level::error),
              ElementsAre(::testing::EndsWith(" (attempt 1/5): task cancelled (CancellationError)")));
  EXPECT_TRUE(fs::is_empty(root / "work"));
}

// Uses the real sampler and ffmpeg, while job completion still comes from ScriptedJobs; the server
// answers the submissions, formats and plans.
TEST_F(CloudJobServiceTest, ThreeClipsThroughTheRealSamplerAgainstLoopback) {
  // A 10 s test pattern clip, under three names: 10 frames each, so three chunks per clip.
  const fs::path clips = root / "clips";
  fs::create_directories(clips);
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=10", "-c:v", "libx264",
                          "-pix_fmt", "yuv420p", (clips / "beach.mp4").string()});
  for (const char* name : {"city.mp4", "forest.mp4"}) fs::copy_file(clips / "beach.mp4", clips / name);
  const std::vector<std::string> places{"Travel/Beach", "Travel/City", "Nature/Forest"};
  // Queues the answers as one clip uses them: three job submissions, a format, a plan. That fits
  // only if clips do not overlap, hence the limit of 1 given to the service below.
  for (const auto& place : places) {
    for (int i = 0; i < 3; ++i) acceptJob();
    reply(200, formatAnswer("Described"));
    reply(200, planAnswer(place));
  }
  VideoAsset::MediaMetadata metadata;
  // The duration is passed in by hand and decides the number of frames: 10 s at one per second
  // gives 10.
  metadata.duration = 10;
  metadata.resolution = Size{320, 240};
  CatalogConfiguration configuration;
  CloudJobService::Environment environment;
  // A wait would mean that some step was being retried, which this run must not need.
  environment.sleep = [](double, const std::stop_token&) { ADD_FAILURE() << "no wait expected"; };
  environment.workRoot = root / "work";
  CloudJobService real(client, jobs, std::make_shared<FrameSampler>(logger), configuration, logger, 1, environment);
  const fs::path seeds = root / "previews" / "cloud-seed";
  const auto results = real.processVideos(
      {{clips / "beach.mp4", metadata}, {clips / "city.mp4", metadata}, {clips / "forest.mp4", metadata}}, true,
      seeds, nullptr, nullptr, {});

  ASSERT_EQ(results.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(results[k].videoName);
    ASSERT_TRUE(results[k].insights.has_value()) << results[k].error.value_or("");
    // Each third is 3.33 s long, so the limits are cut to whole seconds: 0 to 3 for the first
    // chunk and 6 to 10 for the last.
    EXPECT_THAT(*results[k].insights->rawDescription,
                ::testing::StartsWith("=== Segment 1 of 3 [00:00:00\u201300:00:03] ===\ntext of ."));
    EXPECT_THAT(*results[k].insights->rawDescription, HasSubstr("=== Segment 3 of 3 [00:00:06\u201300:00:10] ==="));
    ASSERT_TRUE(results[k].folderPlan.has_value());
    EXPECT_EQ(results[k].folderPlan->components.size(), 2u);
    // Three of the ten frames are kept as seeds; the rest go with the work folder.
    EXPECT_EQ(results[k].seedFrameURLs.size(), 3u);
    for (const auto& seed : results[k].seedFrameURLs) EXPECT_GT(fs::file_size(seed), 0u);
  }
  // The clips take their turns in any order; each has one of the three answers.
  std::multiset<std::string> placed;
  for (const auto& r : results) placed.insert(r.folderPlan->components[0] + "/" + r.folderPlan->components[1]);
  EXPECT_EQ(placed, std::multiset<std::string>(places.begin(), places.end()));
  EXPECT_EQ(results[2].seedFrameURLs[2], seeds / "forest" / "2.jpg");

  // Every frame went out as a JPEG, in chunks of 4, 4 and 2, with the clip's hint.
  std::size_t frames = 0;
  for (const auto& r : server.requests()) {
    if (r.target != "/api/v1/jobs") continue;
    // Each submission carries one chunk as a single video, so the first entry is all there is.
    const auto video = json::parse(r.body)["videos"][0];
    for (const auto& frame : video["frames"]) {
      const auto bytes = base64Decode(frame["data"].get<std::string>());
      ASSERT_TRUE(bytes.has_value());
      EXPECT_NO_THROW(media::decodeJpeg(*bytes));
      ++frames;
    }
    EXPECT_THAT(video["time_hint"].get<std::string>(), HasSubstr("of a 10s video"));
    EXPECT_EQ(video["metadata"]["resolution"], "320x240");
  }
  // Three clips of 10 frames each; fewer would mean that a chunk was lost.
  EXPECT_EQ(frames, 30u);
  EXPECT_TRUE(fs::is_empty(root / "work"));
  EXPECT_EQ(logger->texts(Logger::Level::info).back(), "Cloud batch finished: 3/3 succeeded");
}

TEST_F(CloudJobServiceTest, ResultsHandedOverBeforeALaterClipEndsTheBatch) {
  std::promise<void> handed;
  // Shared, so that waiting on it does not use up the result.
  auto handedOver = handed.get_future().share();
  sampler->frames["early"] = 0;
  // Holds the failing clip back until the other one has been reported, which fixes the order
  // without sleeping. Both clips must be in progress at once for this, as the default limit of 5
  // allows.
  sampler->scripts["late"] = [&](const std::string&, std::stop_token, int) {
    handedOver.wait();
    throw CloudError(CloudError::NotConfigured{});
  };
  std::vector<std::string> finished;
  try {
    service().processVideos({{"/c/late.mov", {}}, {"/c/early.mov", {}}}, false, std::nullopt, nullptr,
                            [&](std::int64_t done, std::int64_t total, std::size_t index, const std::string& name,
                                const CloudJobProcessing::VideoResult& r) {
                              // Copies the result into a string before the late clip is released,
                              // so the entry is there when the batch ends with an error.
                              finished.push_back(std::to_string(done) + "/" + std::to_string(total) + " " +
                                                 std::to_string(index) + " " + name + " " + r.error.value_or(""));
                              handed.set_value();
                            },
                            {});
    ADD_FAILURE() << "no error";
  } catch (const CloudError& e) {
    EXPECT_TRUE(std::holds_alternative<CloudError::NotConfigured>(e.value()));
  }
  // The early clip is second in the input and first to end, hence "1/2" with index 1. Its report
  // stands although the batch then throws, and the late clip gets none.
  EXPECT_EQ(finished, std::vector<std::string>{"1/2 1 early.mov Server error (0): No frames extracted"});
}

TEST_F(CloudJobServiceTest, ASessionThatLapsesMidBatchStopsItWithTheSignInMessageAndFailsNoClip) {
  auto token = std::make_shared<LapsingToken>();
  // Has to replace the fixture's client before service() is called, because the service is built
  // with the client held at that moment.
  client = std::make_shared<APIClient>(server.url(), token);
  // Answers for one clip: a job and a format. No folder plan is asked for, and the other two clips
  // should not reach the server.
  acceptJob();
  reply(200, formatAnswer("first"));
  std::promise<void> firstDone;
  auto first = firstDone.get_future().share();
  for (const char* stem : {"second", "third"}) {
    sampler->scripts[stem] = [first, token](const std::string&, std::stop_token, int) {
      // The limit of 60 s turns a first clip that does not finish into a test failure instead of a
      // hang.
      ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
      // The script itself returns normally and the clip gets its frame; the error comes from the
      // token provider once the clip tries to submit its job.
      token->lapsed = true;
    };
  }
  std::vector<std::string> finished;
  try {
    service().processVideos({{"/c/done.mov", {}}, {"/c/second.mov", {}}, {"/c/third.mov", {}}}, false,
                            std::nullopt, nullptr,
                            [&](std::int64_t done, std::int64_t total, std::size_t index, const std::string& name,
                                const CloudJobProcessing::VideoResult& r) {
                              finished.push_back(std::to_string(done) + "/" + std::to_string(total) + " " +
                                                 std::to_string(index) + " " + name + " " + r.error.value_or(""));
                              // Set for done.mov alone, since the scripts of the other two clips
                              // wait for exactly that one.
                              if (name == "done.mov") firstDone.set_value();
                            },
                            {});
    ADD_FAILURE() << "no error";
  } catch (const CloudError& e) {
    // The auth client's error has been turned into a CloudError with the sign-in message, so
    // callers need to handle only one type.
    EXPECT_STREQ(e.what(), "Sign in required for cloud processing");
  }
  // The clips after the lapse are neither described nor failed: they wait for the sign-in.
  EXPECT_EQ(finished, std::vector<std::string>{"1/3 0 done.mov "});
  for (const auto& line : logger->lines()) EXPECT_THAT(line.text, ::testing::Not(HasSubstr("Processing failed")));
}

}  // namespace
}  // namespace vantorel::catalogkit
