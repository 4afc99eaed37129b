/*
 * Checks the arithmetic and the delivery of run progress: the weighted percentage, the step total,
 * the bounds on the counters, and what reaches an observer or the drawn bar. Where reports are
 * delivered, the test thread plays the main thread by running a ManualMainExecutor while the work
 * happens on another thread. Fake observers turn the reports of interest into lines of text, so
 * one vector comparison covers both content and order. A pool of one worker, held by a promise,
 * shows that a call returns before its background part has run.
 */
#include "catalogkit/pipeline/run_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::catalogkit {
namespace {

using namespace std::chrono_literals;

// The rows fix the shares at 5 for previews, 75 for descriptions and 3 for organisation: half of
// the descriptions gives 5 + 0.5 * 75 = 42.5, and the two flags alone give 8. Without an embedder
// its share of 2 drops out and the rest is divided by 0.98, so a full run still reaches 100.
// Nothing to process counts as all described when there are clips, but adds nothing when there are
// none.
TEST(RunProgressTest, WeightedPercent) {
  struct Row {
    const char* name;
    bool previews, organisation;
    std::int64_t described, formatted, embedded, toProcess, total;
    bool embeddings;
    double percent;
  };
  const Row rows[] = {
      {"half of the descriptions", true, false, 5, 0, 0, 10, 12, true, 42.5},
      {"everything done", true, true, 10, 12, 12, 10, 12, true, 100},
      {"everything done, no embedder", true, true, 10, 12, 0, 10, 12, false, 100},
      {"all cached", false, false, 0, 0, 0, 0, 12, true, 75},
      {"no clips: only the flags count", true, true, 0, 0, 0, 0, 0, true, 8},
      {"empty run announcement", true, false, 0, 0, 0, 0, 0, false, 0.05 / 0.98 * 100},
      {"empty run announcement with an embedder", true, false, 0, 0, 0, 0, 0, true, 5},
      {"preview step pending", false, false, 0, 0, 0, 4, 4, true, 0},
      {"negative described count", false, false, -3, 0, 0, 4, 4, true, 0},
      {"more described than to process", true, true, 30, 12, 12, 10, 12, true, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const double percent = weightedPercent(row.previews, row.organisation, row.described, row.formatted, row.embedded,
                                           row.toProcess, row.total, StageWeights::forRun(row.embeddings));
    // The ends are compared exactly, because a finished or clamped run must give 100 or 0 itself
    // and not a value just beside it. The values between come from sums of fractions and get a
    // tolerance.
    if (row.percent == 100 || row.percent == 0) {
      EXPECT_EQ(percent, row.percent);
    } else {
      EXPECT_NEAR(percent, row.percent, 1e-9);
    }
  }
}

TEST(RunProgressTest, StepTotal) {
  // One served clip of three, the preview step and an embedding service: 2 + 1 + 3 + 1 + 1 + 3.
  EXPECT_EQ(runStepTotal(2, 1, 3, true, true), 11);
  // One step is left beside the clip steps, 2 + 1 + 3 + 1 = 7. The next call shows that this step
  // is counted even with no clips, while embedding then adds 0.
  EXPECT_EQ(runStepTotal(2, 1, 3, false, false), 7);
  EXPECT_EQ(runStepTotal(0, 0, 0, false, true), 1);
}

class Observer final : public PipelineProgressReporting {
 public:
  void begin(std::int64_t) override {}
  void clipFinished(std::int64_t completed, std::int64_t total, const std::optional<std::string>& name,
                    bool succeeded) override {
    std::lock_guard lock(mutex);
    // A missing name is written as "-", which keeps it apart from an empty one.
    lines.push_back(std::to_string(completed) + "/" + std::to_string(total) + " " + name.value_or("-") +
                    (succeeded ? " ok" : " failed"));
  }
  void chunkActivity(std::int64_t, std::int64_t) override {}
  void tokenRate(std::optional<double>) override {}
  void status(const std::string&) override {}
  void currentFile(const std::optional<std::string>&) override {}
  void stage(const std::string&, const std::optional<std::string>&, double) override {}
  void currentFrames(const std::string&, const std::vector<std::filesystem::path>&) override {}
  std::mutex mutex;
  std::vector<std::string> lines;
};

// What the bar drew, one redraw per entry.
struct Drawn {
  std::mutex mutex;
  std::vector<std::string> redraws;
  // The sink holds a pointer to this Drawn, so the Drawn must stay in place for as long as the
  // indicator can draw.
  ProgressIndicator::Sink sink() {
    return [this](std::string_view bytes) {
      std::lock_guard lock(mutex);
      // The bytes are copied into a string of their own, because a string_view does not keep its
      // text alive.
      redraws.emplace_back(bytes);
    };
  }
  std::string last() {
    std::lock_guard lock(mutex);
    return redraws.empty() ? "" : redraws.back();
  }
  std::string all() {
    std::lock_guard lock(mutex);
    std::string text;
    for (const std::string& r : redraws) text += r;
    return text;
  }
};

// Runs the work on a second thread while the calling thread runs main. The empty post after the
// flag is set gives runUntil one more task, so that it looks at the condition again. If the 5 s
// pass, the assertion leaves only this helper, and the future from std::async still blocks in its
// destructor until the work ends.
void onWorker(ManualMainExecutor& main, const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  auto done = std::async(std::launch::async, [&] {
    work();
    finished = true;
    main.post([] {});
  });
  ASSERT_TRUE(main.runUntil([&] { return finished.load(); }, 5s));
  done.get();
}

TEST(RunProgressTest, StepAdvanceStaysWithinItsBoundsAndTheBarMovesByOne) {
  ManualMainExecutor main;
  auto observer = std::make_shared<Observer>();
  Drawn drawn;
  RunProgress progress;
  progress.totalSteps = 6;
  progress.stepsDone = 3;
  progress.totalClips = 5;
  progress.finishedClips = 2;
  progress.cachedClips = 3;
  progress.toProcess = 2;
  progress.indicator = std::make_shared<ProgressIndicator>(6, nullptr, drawn.sink());
  progress.observer = ProgressObserverAdapter(observer, &main);
  onWorker(main, [&] {
    // Three cached clips, two finished so far: processed is 0, not -1.
    advanceRunProgress(progress, 5, "a.mov", StepOutcome::failed, StepKind::other, ObserverReport::send, {});
    // 3 + 5 is held at the total of 6, and a step that is not of kind clip leaves the clip count
    // alone.
    EXPECT_EQ(progress.stepsDone, 6);
    EXPECT_EQ(progress.finishedClips, 2);
    advanceRunProgress(progress, 1, "b.mov", StepOutcome::succeeded, StepKind::clip, ObserverReport::send, {});
    // A suppressed report still counts its clip. Over these three calls finishedClips goes 3, 4,
    // 5, so the processed number seen by the observer jumps from 3 - 3 = 0 to 5 - 3 = 2.
    advanceRunProgress(progress, 1, "c.mov", StepOutcome::succeeded, StepKind::clip, ObserverReport::suppress, {});
    advanceRunProgress(progress, 1, "d.mov", StepOutcome::succeeded, StepKind::clip, ObserverReport::send, {});
  });
  EXPECT_EQ(progress.stepsDone, 6);
  EXPECT_EQ(progress.finishedClips, 5);
  EXPECT_EQ(observer->lines, (std::vector<std::string>{"0/2 a.mov failed", "0/2 b.mov ok", "2/2 d.mov ok"}));
  // Four advances: the bar counts four whatever the amounts.
  EXPECT_NE(drawn.last().find("(4/6, 2 left"), std::string::npos) << drawn.last();
  EXPECT_NE(drawn.last().find("Done: d.mov"), std::string::npos);
}

// The adapter does not keep the observer alive. Once the last shared_ptr is gone, the step is
// still counted, but nothing is posted to main, which no one runs in this test.
TEST(RunProgressTest, ObserverGoneMakesReportsNoOps) {
  ManualMainExecutor main;
  RunProgress progress;
  progress.totalSteps = 2;
  progress.toProcess = 1;
  progress.totalClips = 1;
  {
    auto observer = std::make_shared<Observer>();
    progress.observer = ProgressObserverAdapter(observer, &main);
  }
  advanceRunProgress(progress, 1, "a.mov", StepOutcome::succeeded, StepKind::clip, ObserverReport::send, {});
  reportStagePercent(progress, "Complete", std::nullopt, {});
  EXPECT_EQ(progress.stepsDone, 1);
  EXPECT_EQ(main.pendingCount(), 0u);
}

TEST(RunProgressTest, FinishClearsTheReporterAndEndsTheLineWithoutWaiting) {
  WorkerPool pool(1);
  Drawn drawn;
  auto indicator = std::make_shared<ProgressIndicator>(3, nullptr, drawn.sink());
  indicator->render("Complete", true);
  int cleared = 0;
  // The one worker is busy: the finish cannot have run when the call returns.
  std::promise<void> release;
  auto busy = pool.submit([gate = release.get_future().share()] { gate.wait(); });
  finishRunProgress([&] { ++cleared; }, indicator, pool);
  // Clearing happens inside the call, while the worker is still held; only the end of the line is
  // left to the pool.
  EXPECT_EQ(cleared, 1);
  const auto endsLine = [&] {
    const std::string text = drawn.all();
    return !text.empty() && text.back() == '\n';
  };
  EXPECT_FALSE(endsLine());
  release.set_value();
  // This says only that the blocking job is over. The finish job follows it on the same worker, so
  // the newline is polled for.
  busy.get();
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!endsLine() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(endsLine());
  finishRunProgress(nullptr, nullptr, pool);  // nothing to clear, no bar: nothing happens
}

// Every report of the cloud progress task, in the order it made them.
class CloudObserver final : public PipelineProgressReporting {
 public:
  void begin(std::int64_t) override {}
  void clipFinished(std::int64_t completed, std::int64_t total, const std::optional<std::string>& name,
                    bool succeeded) override {
    add("clip " + std::to_string(completed) + "/" + std::to_string(total) + " [" + name.value_or("-") + "]" +
        (succeeded ? " ok" : " failed"));
  }
  void chunkActivity(std::int64_t, std::int64_t) override {}
  void tokenRate(std::optional<double>) override {}
  void status(const std::string& text) override { add("status " + text); }
  void currentFile(const std::optional<std::string>& name) override { add("file " + name.value_or("-")); }
  void stage(const std::string& label, const std::optional<std::string>& detail, double percent) override {
    char text[32];
    // Two fixed decimals make the percentages comparable as text, as in 69.75.
    std::snprintf(text, sizeof text, " @%.2f", percent);
    add("stage " + label + " [" + detail.value_or("-") + "]" + text);
  }
  void currentFrames(const std::string&, const std::vector<std::filesystem::path>&) override {}
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex;
  std::vector<std::string> lines_;
};

// The percentage is done / total * 93, so 3 of 4 gives 69.75. The clip line counts against the 10
// passed to the call, not against the job's own total. A missing name stays missing in the file
// and stage reports, but becomes an empty string in the status text and the clip report.
TEST(RunProgressTest, CloudClipProgressReportsInOrderOnATaskOfItsOwn) {
  struct Row {
    std::int64_t done, total;
    std::optional<std::string> name;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {4, 8, std::nullopt,
       {"file -", "status Cloud: 4/8 \u2014 ", "stage Cloud: 4/8 \u2014  [-] @46.50", "clip 4/10 [] ok"}},
      {3, 4, "a.mov",
       {"file a.mov", "status Cloud: 3/4 \u2014 a.mov", "stage Cloud: 3/4 \u2014 a.mov [a.mov] @69.75",
        "clip 3/10 [a.mov] ok"}},
      // A job of no clips divides by 1.
      {1, 0, "b.mov",
       {"file b.mov", "status Cloud: 1/0 \u2014 b.mov", "stage Cloud: 1/0 \u2014 b.mov [b.mov] @93.00",
        "clip 1/10 [b.mov] ok"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.done);
    ManualMainExecutor main;
    auto observer = std::make_shared<CloudObserver>();
    WorkerPool pool(1);
    // The one worker is held: the call must return before any report is made.
    std::promise<void> release;
    auto busy = pool.submit([gate = release.get_future().share()] { gate.wait(); });
    Future<void> report =
        reportCloudClipProgress(row.done, row.total, row.name, ProgressObserverAdapter(observer, &main), 10, pool, {});
    EXPECT_TRUE(observer->lines().empty());
    release.set_value();
    busy.get();
    // This thread has to run main while the report is being made; get() comes only after the
    // future is ready, so it cannot block the executor.
    ASSERT_TRUE(main.runUntil([&] { return report.isReady(); }, 5s));
    report.get();
    EXPECT_EQ(observer->lines(), row.lines);
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
