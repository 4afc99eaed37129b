#pragma once

#include <utility>

namespace vantorel {

// Runs `f` with `lock` released and takes the lock again however `f` ends: an engine's strand is
// let go across a network call, an upload or a sleep, so other callers are not held up by it.
template <typename Lock, typename F>
auto withUnlocked(Lock& lock, F&& f) -> decltype(std::forward<F>(f)()) {
  lock.unlock();
  struct Relock {
    Lock& lock;
    ~Relock() { lock.lock(); }
  } relock{lock};
  return std::forward<F>(f)();
}

}  // namespace vantorel
