#pragma once

// Work over a long history split in pieces that several threads run: the calling thread and
// jobs on the shared worker pool.

#include <cstddef>
#include <type_traits>

namespace vantorel::agent {

// How a long history's work is split over threads. Every choice gives the same result; this
// only decides how soon.
struct Parallelism {
  // The most threads, the caller's included; never more than the machine's hardware threads
  // or the shared pool's workers and the caller.
  std::size_t threads = 8;
  // The fewest events a piece holds: a shorter history is worked through on the caller alone.
  std::size_t minEvents = 256;

  // How many pieces `events` events make: up to four a thread, so that a thread the scheduler
  // holds back holds up little; 1 when they are not worth sharing out.
  std::size_t pieces(std::size_t events) const;
};

namespace detail {
void runPieces(std::size_t count, std::size_t threads, void (*run)(void*, std::size_t), void* body);
}  // namespace detail

// Runs body(i) for every i in [0, count) and returns once all have run; rethrows the error of
// the first piece that threw, after every piece has run. The calling thread takes pieces one
// at a time, and so do up to threads - 1 jobs queued on the shared worker pool: a busy pool
// holds up no piece, it leaves more of them to the caller. A job that starts after every piece
// was taken returns at once and never touches `body`, so no thread reads what the pieces read
// once this returns.
template <typename F>
void runPieces(std::size_t count, std::size_t threads, F&& body) {
  if (count <= 1) {
    if (count == 1) body(0);
    return;
  }
  detail::runPieces(count, threads, [](void* f, std::size_t i) { (*static_cast<std::remove_reference_t<F>*>(f))(i); },
                    &body);
}

}  // namespace vantorel::agent
