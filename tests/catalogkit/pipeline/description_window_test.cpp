/*
 * Runs runDescriptionWindow with real worker pools and schedulers and checks how it starts,
 * admits, holds back and cancels clip tasks. A task passes the gate, waits for the scheduler to
 * admit it, runs the describe callback, and its result then goes to the consume callback. The
 * tests meet the threads through atomics and scheduler.state(), waiting with a bounded poll until
 * a given state is reached. The expected windows and wait counts follow from the number of small
 * slots, which each run gets in both the scheduler and the window call.
 */
#include "catalogkit/pipeline/description_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogkit/pipeline/processing_control.h"

namespace vantorel::catalogkit {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `ready` holds; false on time-out.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = 5000ms) {
  // The steady clock keeps the limit independent of wall-clock changes. The condition is tested
  // before the deadline, so it runs at least once even with a limit of 0.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Builds paths /clips/c0.mov, /clips/c1.mov and so on, all with the same duration. The describe
// callbacks here never open them, so the files need not exist. A missing duration is passed on as
// missing.
std::vector<VideoJob> jobsOf(std::size_t count, std::optional<double> duration) {
  std::vector<VideoJob> jobs;
  for (std::size_t i = 0; i < count; ++i) jobs.push_back({"/clips/c" + std::to_string(i) + ".mov", duration});
  return jobs;
}

// The safe point of a run with a control: checkCancellation, then the pause wait.
std::function<void(const std::stop_token&)> gateOf(ProcessingControl& control) {
  // Holds the control by reference, so the control must outlive the run that uses this gate.
  return [&control](const std::stop_token& stop) { control.gate(stop); };
}

TEST(DescriptionWindowTest, SizeIsTwoMoreThanTheSmallSlotsAndAtLeastFour) {
  // Pairs of small slots and expected window: 3 slots give 3 + 2 = 5, while 1 slot gives 3 and 0
  // slots give 2, both raised to the minimum of 4.
  const std::pair<std::int64_t, std::size_t> rows[] = {{1, 4}, {2, 4}, {3, 5}, {4, 6}, {0, 4}};
  for (const auto& [small, window] : rows) EXPECT_EQ(descriptionWindowSize(small), window) << small;
}

TEST(DescriptionWindowTest, NaNDurationIsLargeHereAndSmallInTheQueue) {
  // NaN compares false with every threshold, so an ordinary comparison cannot settle its size
  // class. The third argument picks the side, and the admission weight falls back to the
  // threshold.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(isLargeClip(nan, 120, NaNDuration::large));
  EXPECT_FALSE(isLargeClip(nan, 120, NaNDuration::small));
  EXPECT_EQ(admissionWeight(nan, 120), 120);
  // The threshold itself is large, 0 is small with the threshold as its weight.
  EXPECT_TRUE(isLargeClip(120.0, 120, NaNDuration::large));
  EXPECT_FALSE(isLargeClip(0.0, 120, NaNDuration::large));
  EXPECT_EQ(admissionWeight(0.0, 120), 120);
}

// Three small clips with one small slot: every task exists from the start, one in model work.
TEST(DescriptionWindowTest, AllTasksStartButOneSmallClipAtATimeIsInModelWork) {
  // Eight workers for three clips, so that the single small slot and not the pool is what limits
  // model work.
  WorkerPool pool(8);
  BatchScheduler scheduler(1, 1000);
  ProcessingControl control;
  std::atomic<int> entered{0}, inModel{0}, peakInModel{0};
  const std::thread::id owner = std::this_thread::get_id();
  std::function<void(const std::stop_token&)> gate = [&](const std::stop_token& stop) {
    // Calls made on the thread that started the run are left out, so the count covers task passes
    // only. It rises before the control's gate, which may block.
    if (std::this_thread::get_id() != owner) ++entered;
    control.gate(stop);
  };
  std::atomic<bool> sawAllTasks{false};
  std::atomic<int> consumed{0};
  runDescriptionWindow<int>(
      jobsOf(3, 10.0), 1, 120, scheduler, pool, gate,
      [&](const VideoJob&, bool large, std::stop_token) -> std::optional<int> {
        EXPECT_FALSE(large);
        // The increment returns the new count, so two clips inside together would give one of them
        // 2. The short sleep below widens the time in which such an overlap could show.
        const int now = ++inModel;
        peakInModel = std::max(peakInModel.load(), now);
        // The first clip keeps the slot until all three tasks have passed the gate and two wait
        // for admission. Later clips must skip this: with fewer clips left, two can no longer be
        // waiting and the poll would run into its time-out.
        if (consumed == 0 && !sawAllTasks) {
          sawAllTasks = eventually([&] { return entered == 3 && scheduler.state().smallWaiting == 2; });
        }
        std::this_thread::sleep_for(2ms);
        --inModel;
        return 1;
      },
      [&](const VideoJob& job, std::optional<int> result) {
        EXPECT_TRUE(result);
        EXPECT_FALSE(job.url.empty());
        ++consumed;
      },
      {});
  EXPECT_TRUE(sawAllTasks);
  EXPECT_EQ(peakInModel, 1);
  EXPECT_EQ(consumed, 3);
  // Once the run has returned, the slot and the duration held by the clips must have been given
  // back.
  const BatchScheduler::State state = scheduler.state();
  EXPECT_EQ(state.smallCount, 0);
  EXPECT_EQ(state.smallDuration, 0);
}

// A long list never has more live tasks than the window.
TEST(DescriptionWindowTest, LiveTasksStayWithinTheWindow) {
  // One slot gives the minimum window of 4, four slots give 4 + 2 = 6.
  for (const std::int64_t small : {1, 4}) {
    SCOPED_TRACE(small);
    WorkerPool pool(8);
    BatchScheduler scheduler(small, 1000);
    std::atomic<int> live{0}, peak{0};
    const std::thread::id owner = std::this_thread::get_id();
    const std::size_t window = descriptionWindowSize(small);
    std::function<void(const std::stop_token&)> gate = [&](const std::stop_token&) {
      // A clip counts as live from its task's gate pass until it is consumed. A second gate pass
      // for the same clip would raise the count with no matching decrement.
      if (std::this_thread::get_id() != owner) peak = std::max(peak.load(), ++live);
    };
    std::atomic<int> consumed{0};
    runDescriptionWindow<int>(
        jobsOf(12, 5.0), small, 120, scheduler, pool, gate,
        [&](const VideoJob&, bool, std::stop_token) -> std::optional<int> {
          // Give the window time to fill before the first clip ends.
          if (consumed == 0) eventually([&] { return live == static_cast<int>(window); }, 2000ms);
          return 0;
        },
        [&](const VideoJob&, std::optional<int>) {
          // Lowered by the consumer and not at the end of the description, so a finished clip
          // still waiting to be taken fills a place in the window.
          --live;
          ++consumed;
        },
        {});
    EXPECT_EQ(consumed, 12);
    // Equality checks both sides: the window is never exceeded, and it does fill up.
    EXPECT_EQ(peak, static_cast<int>(window));
  }
}

// A paused run takes no finished clip until it is resumed.
TEST(DescriptionWindowTest, PausedRunConsumesNothingUntilResumed) {
  WorkerPool pool(8);
  BatchScheduler scheduler(1, 1000);
  ProcessingControl control;
  std::vector<std::string> consumed;
  std::atomic<bool> paused{false};
  std::thread resumer([&] {
    eventually([&] { return paused.load(); });
    // The consumer waits at its gate, holding both finished clips back.
    EXPECT_TRUE(eventually([&] { return control.heldCount() == 1 && scheduler.state().smallCount == 0; }));
    // Gives a consumer that ignored the pause time to take a clip before the list is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(consumed.empty());
    control.resume();
  });
  runDescriptionWindow<int>(
      jobsOf(2, 10.0), 1, 120, scheduler, pool, gateOf(control),
      [&](const VideoJob&, bool, std::stop_token) -> std::optional<int> {
        // Only the first clip pauses the run. The pause must come after the second clip has passed
        // its gate, or that task would be held as well and the held count would not be the
        // consumer alone. The flag is set after the pause, so the resumer starts looking only once
        // the pause is in force.
        if (!paused) {
          // The first clip in model work: the other is past its gate, waiting for the slot.
          EXPECT_TRUE(eventually([&] { return scheduler.state().smallWaiting == 1; }));
          control.pause();
          paused = true;
        }
        return 1;
      },
      [&](const VideoJob& job, std::optional<int>) { consumed.push_back(job.url.filename().string()); }, {});
  resumer.join();
  EXPECT_EQ(consumed.size(), 2u);
}

// Cancelling while clips wait for admission ends every task: none stays parked, the scheduler
// ends with nothing held or waiting, and the cancellation reaches the caller.
TEST(DescriptionWindowTest, CancelDuringAdmissionWaitsEndsEveryTask) {
  struct Row {
    const char* name;
    std::optional<double> duration;
  };
  // A clip without a duration is admitted as large, one of 10 against the threshold of 120 as
  // small.
  const Row rows[] = {{"large clips", std::nullopt}, {"small clips", 10.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WorkerPool pool(8);
    BatchScheduler scheduler(1, 1000);
    ProcessingControl control;
    std::atomic<int> described{0}, pastGate{0};
    int consumed = 0;
    std::thread canceller([&] {
      EXPECT_TRUE(eventually([&] {
        const BatchScheduler::State s = scheduler.state();
        // The window for one slot is 4: one clip is admitted and the other three wait, while two
        // of the six jobs have not started. The sum serves both rows, as each uses one size class.
        return s.largeWaiting + s.smallWaiting == 3;
      }));
      control.cancel();
    });
    EXPECT_THROW(runDescriptionWindow<int>(
                     jobsOf(6, row.duration), 1, 120, scheduler, pool, gateOf(control),
                     [&](const VideoJob&, bool, std::stop_token stop) -> std::optional<int> {
                       ++described;
                       // Keeps the admitted clip in model work until the cancellation, so its gate
                       // below has to throw and neither the later counter nor the consumer is
                       // reached.
                       eventually([&] { return control.isCancelled(); });
                       control.gate(stop);  // the clip's own safe point
                       ++pastGate;
                       return 1;
                     },
                     [&](const VideoJob&, std::optional<int>) { ++consumed; }, {}),
                 CancellationError);
    canceller.join();
    EXPECT_GE(described, 1);
    EXPECT_EQ(pastGate, 0);
    EXPECT_EQ(consumed, 0);
    // Admissions must be returned on the exception path too, and waiters must leave the queue.
    const BatchScheduler::State state = scheduler.state();
    EXPECT_EQ(state.smallCount, 0);
    EXPECT_FALSE(state.largeActive);
    EXPECT_EQ(state.smallWaiting + state.largeWaiting, 0u);
    EXPECT_EQ(control.heldCount(), 0u);
  }
}

TEST(DescriptionWindowTest, EmptyListStartsNothing) {
  WorkerPool pool(2);
  BatchScheduler scheduler(1, 10);
  // The gate and both callbacks share one counter, so 0 shows that none of them ran, not even the
  // gate on the calling thread.
  int calls = 0;
  runDescriptionWindow<int>(
      {}, 1, 120, scheduler, pool, [&](const std::stop_token&) { ++calls; },
      [&](const VideoJob&, bool, std::stop_token) -> std::optional<int> { return ++calls; },
      [&](const VideoJob&, std::optional<int>) { ++calls; }, {});
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vantorel::catalogkit
