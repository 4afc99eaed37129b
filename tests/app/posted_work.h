#pragma once
// Waiting for the work posted before now to end: a condition, not a time, so that it holds on a
// loaded machine as on an idle one.
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "app/shell/qt_main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app::testing {

// Workers that the running test holds on purpose (a job it lets end later): a drain leaves
// that many out, since they cannot take its markers until the test lets them go.
inline int& heldWorkers() {
  static int held = 0;
  return held;
}
struct HoldingWorkers {
  explicit HoldingWorkers(int count) : count_(count) { heldWorkers() += count_; }
  ~HoldingWorkers() { heldWorkers() -= count_; }
  HoldingWorkers(const HoldingWorkers&) = delete;
  HoldingWorkers& operator=(const HoldingWorkers&) = delete;

 private:
  int count_;
};

// Spins the event loop until every job queued on the shared worker pool before the call has
// ended (but the ones a test holds, see HoldingWorkers) and what those jobs posted back to the
// main thread has run; `rounds` times over, as an answer may queue further work. The pool takes
// jobs in order, so once markers hold every free worker at the same time each job queued before
// them has ended. False when that did not happen within `capMs` (a job that never ends).
inline bool drainPostedWork(int rounds = 3, int capMs = 30000) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;  // guarded by mutex
    std::atomic<std::size_t> held{0};
  };
  WorkerPool& pool = WorkerPool::shared();
  const std::size_t held = static_cast<std::size_t>(std::max(0, heldWorkers()));
  const std::size_t workers = pool.threadCount();
  const std::size_t free = workers > held ? workers - held : 1;
  for (int round = 0; round < rounds; ++round) {
    auto gate = std::make_shared<Gate>();
    for (std::size_t i = 0; i < workers; ++i) {
      (void)pool.submit([gate] {
        gate->held.fetch_add(1);
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
      });
    }
    const bool allHeld = QTest::qWaitFor([&] { return gate->held.load() >= free; }, capMs);
    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();
    if (!allHeld) return false;
    // Posted after every answer of those jobs, so it runs after them.
    auto ran = std::make_shared<bool>(false);
    QtMainExecutor::shared().post([ran] { *ran = true; });
    if (!QTest::qWaitFor([&] { return *ran; }, capMs)) return false;
  }
  return true;
}

}  // namespace vantorel::app::testing
