#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel {

// A stream of values from producers to consumers (the stand-in for AsyncStream and
// AsyncThrowingStream). Thread-safe; any number of producers and consumers. The owner that
// produces closes it, with or without an error; values pushed before the close are still
// delivered, then every pull ends (std::nullopt, or the close error rethrown, to every puller,
// every time). Unbounded by default; with a capacity, push waits while the channel is full.
//
// Shared between its ends, usually as std::shared_ptr<Channel<T>>. Not copyable or movable.
template <typename T>
class Channel {
 public:
  Channel() = default;
  explicit Channel(std::size_t capacity) : capacity_(capacity) { assert(capacity > 0); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Appends `value`. Returns false (and drops the value) once the channel is closed, including
  // a close that happens while waiting for room. Throws CancellationError when `stop` is
  // requested while waiting for room.
  bool push(T value, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (capacity_ != 0 && items_.size() >= capacity_ && !closed_) {
      detail::assertMayBlock();
      if (!writable_.wait(lock, stop, [this] { return closed_ || items_.size() < capacity_; })) {
        throw CancellationError();
      }
    }
    if (closed_) return false;
    items_.push_back(std::move(value));
    readable_.notify_one();
    return true;
  }

  // Ends the stream: pullers drain what is queued, then get std::nullopt. Later closes are
  // ignored (the first close decides).
  void close() { finish(nullptr); }

  // Ends the stream with `error`: pullers drain what is queued, then each pull rethrows it.
  void close(std::exception_ptr error) {
    assert(error != nullptr);
    finish(std::move(error));
  }

  // Waits for the next value. Returns std::nullopt when the channel was closed and is drained,
  // or rethrows the close error. Throws CancellationError when `stop` is requested first.
  std::optional<T> pull(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (items_.empty() && !closed_) {
      detail::assertMayBlock();
      if (!readable_.wait(lock, stop, [this] { return closed_ || !items_.empty(); })) {
        throw CancellationError();
      }
    }
    return takeLocked();
  }

  // Takes a queued value without waiting; std::nullopt when none is queued (or, after the
  // close, as pull() would end). Rethrows the close error once drained.
  std::optional<T> tryPull() {
    std::lock_guard lock(mutex_);
    if (items_.empty() && !closed_) return std::nullopt;
    return takeLocked();
  }

  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> takeLocked() {
    if (items_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return std::nullopt;
    }
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    if (capacity_ != 0) writable_.notify_one();
    return value;
  }

  void finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    error_ = std::move(error);
    // Notified under the lock: a consumer may destroy the channel as soon as its pull ends.
    readable_.notify_all();
    writable_.notify_all();
  }

  const std::size_t capacity_ = 0;  // 0: unbounded

  mutable std::mutex mutex_;
  std::condition_variable_any readable_;
  std::condition_variable_any writable_;
  // --- guarded by mutex_
  std::deque<T> items_;
  bool closed_ = false;
  std::exception_ptr error_;
};

}  // namespace vantorel
