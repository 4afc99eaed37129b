/*
 * Pins down what runPieces promises: each index below the count runs exactly once before the call
 * returns, two pieces can overlap on two threads, and a throwing piece neither stops the others
 * nor loses its error. Pieces may run at the same time, so their shared results go into one slot
 * per index, an atomic or a locked set.
 */
#include "agentkit/pieces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::agent {
namespace {

TEST(Pieces, EveryPieceRunsOnceBeforeTheCallReturns) {
  for (const std::size_t count : {0u, 1u, 2u, 3u, 7u, 33u}) {
    for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(count) + " pieces, " + std::to_string(threads) + " threads");
      std::vector<int> runs(count, 0);  // each written only by the thread that took its piece
      runPieces(count, threads, [&](std::size_t i) { ++runs[i]; });
      EXPECT_EQ(runs, std::vector<int>(count, 1));
    }
  }
}

TEST(Pieces, ThePiecesShareTheWorkAmongThreads) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one hardware thread";
  // Each piece waits for the other to start, which only another thread can do.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::atomic<int> started{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  runPieces(2, 2, [&](std::size_t) {
    {
      // The lock ends before the wait below; held through it, it would keep the other piece from
      // ever counting itself as started.
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    started.fetch_add(1);
    while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  });
  EXPECT_EQ(threads.size(), 2u);
}

TEST(Pieces, AThrowingPieceLeavesTheOthersToRunAndItsErrorIsRethrown) {
  for (const std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::vector<int> runs(9, 0);
    try {
      runPieces(9, threads, [&](std::size_t i) {
        ++runs[i];
        if (i == 3 || i == 6) throw std::runtime_error("piece " + std::to_string(i));
      });
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // Pieces 3 and 6 both throw, and the lower index must win even with four threads, where 6
      // may throw first.
      EXPECT_STREQ(e.what(), "piece 3");
    }
    EXPECT_EQ(runs, std::vector<int>(9, 1));
  }
}

}  // namespace
}  // namespace vantorel::agent
