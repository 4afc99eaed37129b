/*
 * Checks how pipeline reports made on a worker thread reach an observer that must run on the main
 * thread. The adapter posts a report to the executor and blocks the worker until it has run, the
 * observer is gone or the run is stopped. The test thread plays the main thread and drains the
 * executor by hand, so a test decides when, or whether, a report is delivered. The proxy offers
 * the same path to chunk code that knows only the reporting interface.
 */
#include "catalogkit/pipeline/progress_observer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/main_executor.h"

namespace vantorel::catalogkit {
namespace {

using namespace std::chrono_literals;

// Records each report with whether it ran on the main thread.
class RecordingObserver final : public PipelineProgressReporting {
 public:
  void begin(std::int64_t total) override { note("begin " + std::to_string(total)); }
  void clipFinished(std::int64_t completed, std::int64_t total, const std::optional<std::string>& name,
                    bool succeeded) override {
    note("clip " + std::to_string(completed) + "/" + std::to_string(total) + " " + name.value_or("-") +
         (succeeded ? " ok" : " failed"));
  }
  void chunkActivity(std::int64_t active, std::int64_t limit) override {
    note("chunks " + std::to_string(active) + "/" + std::to_string(limit));
  }
  // An absent rate is recorded as -1 so that it differs from a real rate of zero.
  void tokenRate(std::optional<double> rate) override { note("tps " + std::to_string(rate.value_or(-1))); }
  void status(const std::string& text) override { note("status " + text); }
  void currentFile(const std::optional<std::string>& name) override { note("file " + name.value_or("-")); }
  // The percent is cut to a whole number, so 12.5 is recorded as 12.
  void stage(const std::string& label, const std::optional<std::string>& detail, double percent) override {
    note("stage " + label + " " + detail.value_or("-") + " " + std::to_string(static_cast<int>(percent)));
  }
  void currentFrames(const std::string& name, const std::vector<std::filesystem::path>& frames) override {
    note("frames " + name + " " + std::to_string(frames.size()));
  }

  // Returns a copy made under the lock, because tests also call this from the worker thread.
  std::vector<std::string> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  bool allOnMainThread() const { return offMain_ == 0; }

 private:
  // Reports made off the main thread are counted, not rejected, so a test can still compare the
  // full list and check the thread separately.
  void note(std::string text) {
    if (!MainExecutor::isMainThread()) ++offMain_;
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(text));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
  std::atomic<int> offMain_{0};
};

// Runs `work` on a worker thread while this thread drains the executor until it is done.
void runOnWorker(ManualMainExecutor& executor, const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  auto done = std::async(std::launch::async, [&] {
    work();
    // Must come before the post. If the empty task ran first, the drain loop would find the flag
    // still false and could sleep until its timeout.
    finished = true;
    executor.post([] {});  // wakes the drain loop to see that the worker is done
  });
  // A failed assertion returns from this helper only, not from the calling test. The future's
  // destructor then still waits for the worker.
  ASSERT_TRUE(executor.runUntil([&] { return finished.load(); }, 5s));
  // The loop can end while the worker is still returning from post, so this waits for it before
  // the captured references go out of use.
  done.get();
}

TEST(ProgressObserverTest, EveryReportRunsOnTheExecutorThreadAndTheWorkerWaitsForIt) {
  ManualMainExecutor executor;
  auto observer = std::make_shared<RecordingObserver>();
  const ProgressObserverAdapter adapter(observer, &executor);
  // Filled on the worker and read only after runOnWorker has waited for it, so it needs no lock.
  std::vector<std::size_t> seenAfterEach;
  runOnWorker(executor, [&] {
    // A default token has no stop source and can never be stopped, so here a wait ends only when
    // the report has run.
    const std::stop_token none;
    adapter.reportRunBegin(5, none);
    seenAfterEach.push_back(observer->reports().size());
    adapter.reportClipFinished(1, 5, "a.mov", true, none);
    seenAfterEach.push_back(observer->reports().size());
    adapter.reportClipFinished(2, 5, std::nullopt, false, none);
    adapter.reportChunkActivity(2, 4, none);
    adapter.reportTokensPerSecond(12.0, none);
    adapter.reportStatus("Describing…", none);
    adapter.reportCurrentFile("a.mov", none);
    adapter.reportProgress("AI description (1/5)", "a.mov", 12.5, none);
    adapter.reportCurrentFrames("a.mov", {"/p/1.jpg", "/p/2.jpg"}, none);
    // Yielding passes through the executor but makes no report, so the expected list ends with the
    // frames.
    adapter.yieldToMainActor(none);
  });
  // Each report had run before the worker went on.
  EXPECT_EQ(seenAfterEach, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(observer->reports(),
            (std::vector<std::string>{"begin 5", "clip 1/5 a.mov ok", "clip 2/5 - failed", "chunks 2/4",
                                      "tps 12.000000", "status Describing…", "file a.mov",
                                      "stage AI description (1/5) a.mov 12", "frames a.mov 2"}));
  EXPECT_TRUE(observer->allOnMainThread());
}

TEST(ProgressObserverTest, AReleasedObserverTurnsReportsIntoNoOps) {
  ManualMainExecutor executor;
  auto observer = std::make_shared<RecordingObserver>();
  const ProgressObserverAdapter adapter(observer, &executor);
  ProgressObserverProxy proxy(adapter, {});
  // This drops the last owner: the adapter does not keep the observer alive. Reports must then
  // return at once, since a wait would never end here.
  observer.reset();
  auto worker = std::async(std::launch::async, [&] {
    adapter.reportStatus("gone", {});
    adapter.yieldToMainActor({});
    proxy.reportChunkActivity(1, 2);
    proxy.reportTokensPerSecond(3);
  });
  // Nothing waits for the main thread, which is never drained here.
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(executor.pendingCount(), 0u);
  EXPECT_TRUE(adapter.isGone());
}

TEST(ProgressObserverTest, AnObserverReleasedAfterThePostDropsTheReport) {
  ManualMainExecutor executor;
  auto observer = std::make_shared<RecordingObserver>();
  std::weak_ptr<RecordingObserver> weak = observer;
  const ProgressObserverAdapter adapter(observer, &executor);
  auto worker = std::async(std::launch::async, [&] { adapter.reportStatus("late", {}); });
  // Waits up to about five seconds for the worker's post. Releasing the observer before the post
  // would test the earlier case, where nothing is queued.
  for (int i = 0; i < 5000 && executor.pendingCount() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(executor.pendingCount(), 1u);
  observer.reset();  // the posted closure holds it only weakly
  EXPECT_TRUE(weak.expired());
  // The closure runs, finds no observer and records nothing, yet it must still signal the waiting
  // worker.
  executor.runPending();
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);  // the worker was still let go
}

TEST(ProgressObserverTest, AStoppedRunStopsWaitingForAMainThreadThatDoesNotDrain) {
  ManualMainExecutor executor;
  auto observer = std::make_shared<RecordingObserver>();
  const ProgressObserverAdapter adapter(observer, &executor);
  std::stop_source run;
  auto worker = std::async(std::launch::async, [&] { adapter.reportProgress("Describing", std::nullopt, 10, run.get_token()); });
  // The timeout is the expected result: it shows that the worker is blocked before the stop is
  // requested. Without this check, a report that never waited would pass too.
  EXPECT_EQ(worker.wait_for(50ms), std::future_status::timeout);  // waiting for the main thread
  run.request_stop();
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
  worker.get();
  // Once stopped, no further report is posted at all.
  adapter.reportStatus("after stop", run.get_token());
  // The one pending entry is the abandoned progress report; the status sent after the stop added
  // none.
  EXPECT_EQ(executor.pendingCount(), 1u);
  executor.runPending();  // the abandoned report may still run later, harmlessly
  EXPECT_EQ(observer->reports(), (std::vector<std::string>{"stage Describing - 10"}));
}

TEST(ProgressObserverTest, ReportsMadeOnTheMainThreadRunInline) {
  ManualMainExecutor executor;
  auto observer = std::make_shared<RecordingObserver>();
  const ProgressObserverAdapter adapter(observer, &executor);
  // The report is made from a task that the draining thread is already running. Queueing it and
  // waiting would deadlock, because that same thread would have to run it.
  executor.post([&] { adapter.reportCurrentFile("x.mov", {}); });
  executor.runPending();
  EXPECT_EQ(observer->reports(), (std::vector<std::string>{"file x.mov"}));
  // An empty queue shows that the report ran directly and was not posted for later.
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(ProgressObserverTest, TheProxyForwardsChunkProgressInOrder) {
  ManualMainExecutor executor;
  auto observer = std::make_shared<RecordingObserver>();
  // The proxy keeps the adapter and the stop token together, so chunk code can report without
  // passing a token.
  auto proxy = std::make_shared<ProgressObserverProxy>(ProgressObserverAdapter(observer, &executor), std::stop_token{});
  std::shared_ptr<ChunkProgressReporting> reporter = proxy;
  runOnWorker(executor, [&] {
    reporter->reportChunkActivity(1, 3);
    reporter->reportTokensPerSecond(25.5);
    // The active count falls back to 0 with the limit unchanged, and the order of the three
    // reports must survive the thread change.
    reporter->reportChunkActivity(0, 3);
  });
  EXPECT_EQ(observer->reports(), (std::vector<std::string>{"chunks 1/3", "tps 25.500000", "chunks 0/3"}));
  EXPECT_TRUE(observer->allOnMainThread());
}

}  // namespace
}  // namespace vantorel::catalogkit
