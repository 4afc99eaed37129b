#pragma once

#include <functional>

namespace vantorel::catalogkit {

// Runs a prepared input's cleanup exactly once: at run() or, on an early exit, when it goes.
class CleanupOnce {
 public:
  explicit CleanupOnce(const std::function<void()>& cleanup) : cleanup_(cleanup) {}
  ~CleanupOnce() { run(); }
  CleanupOnce(const CleanupOnce&) = delete;
  CleanupOnce& operator=(const CleanupOnce&) = delete;
  void run() {
    if (!done_ && cleanup_) cleanup_();
    done_ = true;
  }

 private:
  const std::function<void()>& cleanup_;
  bool done_ = false;
};

}  // namespace vantorel::catalogkit
