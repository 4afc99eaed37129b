#include "agentkit/pieces.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/concurrency/job.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::agent {

std::size_t Parallelism::pieces(std::size_t events) const {
  const std::size_t most = std::max<std::size_t>(threads, 1);
  return std::clamp<std::size_t>(events / std::max<std::size_t>(minEvents, 1), 1, most == 1 ? 1 : 4 * most);
}

namespace detail {
namespace {

// What the caller and its jobs share; a job holds it alive however late it starts.
struct Pieces {
  Pieces(std::size_t count, void (*run)(void*, std::size_t), void* body)
      : count(count), run(run), body(body), errors(count) {}

  const std::size_t count;
  void (*const run)(void*, std::size_t);
  // Read only by a thread that took a piece, and every piece ends before the caller returns.
  void* const body;
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors;  // each written by the thread that took its piece

  std::mutex mutex;
  std::condition_variable allDone;
  std::size_t finished = 0;  // guarded by mutex

  void take() {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      try {
        run(body, i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (++finished == count) allDone.notify_all();
    }
  }
};

class PiecesJob final : public vantorel::detail::Job {
 public:
  explicit PiecesJob(std::shared_ptr<Pieces> pieces) : pieces_(std::move(pieces)) {}
  void run() noexcept override { pieces_->take(); }

 private:
  std::shared_ptr<Pieces> pieces_;
};

}  // namespace

void runPieces(std::size_t count, std::size_t threads, void (*run)(void*, std::size_t), void* body) {
  if (count == 0) return;
  const auto pieces = std::make_shared<Pieces>(count, run, body);
  if (count > 1 && threads > 1) {
    WorkerPool& pool = WorkerPool::shared();
    static const std::size_t hardware = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    const std::size_t helpers = std::min({count, threads, hardware, pool.threadCount() + 1}) - 1;
    try {
      for (std::size_t k = 0; k < helpers; ++k) pool.enqueue(std::make_shared<PiecesJob>(pieces));
    } catch (...) {
      // Fewer helpers: the caller runs the pieces no job takes.
    }
  }
  pieces->take();
  {
    std::unique_lock lock(pieces->mutex);
    pieces->allDone.wait(lock, [&] { return pieces->finished == count; });
  }
  // Taken out of the shared state, which a late job may be the last to release: the errors
  // then end on this thread, never on the job's.
  const std::vector<std::exception_ptr> errors = std::move(pieces->errors);
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace detail
}  // namespace vantorel::agent
