/*
 * Checks that a queue run killed in the middle of its description batch can be taken up by a later
 * run without describing stored clips again. The parent enqueues five files and forks a child that
 * runs the queue with instant runners. The child sends a message over a pipe after each clip it
 * stores and parks itself after the second, where the parent kills it. The parent then runs a new
 * queue on the same catalog file and records which clips its description runner is given. What the
 * second run knows of the first comes from that file alone.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "queue_test_bench.h"

namespace vantorel::catalogkit {
namespace {

using testing::QueueBench;
using Options = VideoProcessingPipeline::Options;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Scene = VideoAsset::AIInsights::SceneSegment;

// Instant runners that complete every stage; `described` hears each clip the description
// runner writes, after its write.
QueueStageRunners completingRunners(std::function<void(const VideoAsset&)> described) {
  // Makes a runner body that applies `change` to a copy of each clip, writes the copy to the store
  // and returns the copies in input order. The inner lambda holds `change` by value, because it is
  // still called after this function has returned.
  auto each = [](std::function<void(VideoAsset&)> change) {
    return [change](QueueRun& run, const std::vector<VideoAsset>& clips) {
      std::vector<VideoAsset> out;
      for (VideoAsset c : clips) {
        change(c);
        run.store.upsert(c);
        out.push_back(c);
      }
      return out;
    };
  };
  QueueStageRunners r;
  r.describeBatch = [described](QueueRun& run, const std::vector<VideoAsset>& clips, const fs::path&, std::int64_t,
                                std::int64_t, std::int64_t, std::int64_t) {
    VideoProcessingPipeline::DescriptionStageResult result;
    for (VideoAsset c : clips) {
      c.insights.summary = "Described " + urlLastPathComponent(c.url);
      c.insights.rawDescription = "raw";
      run.store.upsert(c);
      // With the store write done first, a callback that never returns still leaves this clip in
      // the catalog. The kill test depends on that.
      described(c);
      result.assets.push_back(c);
    }
    return result;
  };
  auto scenes = each([](VideoAsset& c) { c.insights.scenes = {Scene{0, 5, "A", "B", {}, {}}}; });
  r.sceneBatch = [scenes](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double,
                          double) { return scenes(run, clips); };
  auto plans = each([](VideoAsset& c) { c.insights.suggestedFolderComponents = std::vector<std::string>{"Harbour"}; });
  r.folderPlanBatch = [plans](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double,
                              double) { return plans(run, clips); };
  auto vectors = each([](VideoAsset& c) { c.insights.embedding = {1.0f}; });
  r.embeddingBatch = [vectors](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double, double) {
    return vectors(run, clips);
  };
  return r;
}

// A run killed with SIGKILL after two clips were stored (their rows not yet marked) is
// resumed by the next run, which describes only the others.
TEST(QueueResumeTest, ARunKilledAfterTwoClipsResumesWithTheOthers) {
  QueueBench bench;
  const std::vector<fs::path> files = bench.files({"a.mov", "b.mov", "c.mov", "d.mov", "e.mov"});
  ProcessingTaskQueue::create()->enqueue(files, bench.catalog);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    try {
      int stored = 0;
      auto queue = ProcessingTaskQueue::create(completingRunners([&](const VideoAsset&) {
        // The count goes out before it is raised, so the messages carry 0 and then 1. After the
        // second one `stored` becomes 2 and the child stops here, with two clips written and the
        // batch still open.
        if (write(pipeFds[1], &stored, sizeof stored) != sizeof stored) _exit(3);
        if (++stored == 2) {
          while (true) pause();  // killed here, mid-batch
        }
      }));
      // The parent's worker threads are not in this process: a pipeline of its own.
      VideoProcessingPipeline::Services services;
      services.classifier = std::make_shared<VideoClassifier>();
      services.logger = std::make_shared<Logger>();
      const VideoProcessingPipeline pipeline(std::move(services), 2);
      queue->processPending(pipeline, bench.catalog, bench.options(), {}, {});
    } catch (...) {
      // _exit skips the destructors and exit handlers that fork copied from the parent's test
      // process.
      _exit(2);
    }
    _exit(4);
  }
  // While the parent held a write end, read() would block for good if the child died early. With
  // it closed, read() returns 0 and the assertion below fails at once.
  close(pipeFds[1]);
  for (int received = 0; received < 2; ++received) {
    int i = 0;
    ASSERT_EQ(read(pipeFds[0], &i, sizeof i), static_cast<ssize_t>(sizeof i)) << "child ended early";
  }
  kill(child, SIGKILL);
  // Waiting for the child to be gone means its file handles and locks on the catalog are released
  // before the parent reads it.
  int status = 0;
  waitpid(child, &status, 0);
  close(pipeFds[0]);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  std::map<std::string, std::string> idsBefore;
  for (const VideoAsset& clip : bench.store->allAssets()) idsBefore[urlLastPathComponent(clip.url)] = clip.id().toString();
  ASSERT_EQ(idsBefore.size(), 2u);
  // Row status alone cannot tell the next run what is done: two clips are described in the store
  // while all five description rows still say pending.
  EXPECT_EQ(bench.rows("task_type = 'description' AND status = 'pending'").size(), 5u);

  std::set<std::string> describedNow;
  auto queue = ProcessingTaskQueue::create(
      completingRunners([&](const VideoAsset& c) { describedNow.insert(urlLastPathComponent(c.url)); }));
  const QueueResult result = bench.run(*queue, bench.options());
  EXPECT_EQ(describedNow, (std::set<std::string>{"c.mov", "d.mov", "e.mov"}));
  for (const auto& [name, id] : idsBefore) {
    const std::optional<VideoAsset> clip = bench.store->assetForFilePath(bench.path(name));
    ASSERT_TRUE(clip.has_value());
    // The same id shows that the resumed run kept the stored clip and did not replace it with a
    // new one.
    EXPECT_EQ(clip->id().toString(), id);
    EXPECT_EQ(clip->insights.summary, "Described " + name);
  }
  EXPECT_TRUE(bench.rows("status NOT IN ('completed', 'failed')").empty());
  // Five files with four tasks each (description, scenes, folder_plan, embedding) make 20, so the
  // two descriptions that were not run again count as completed too.
  EXPECT_EQ(result.completed, 20);
  EXPECT_EQ(testing::RawConnection(bench.catalog).scalar("PRAGMA integrity_check;"), "ok");
}

}  // namespace
}  // namespace vantorel::catalogkit
