#pragma once

#include <stdexcept>
#include <stop_token>

namespace vantorel {

// Thrown by a wait that gave up because its std::stop_token was requested, and by work that
// noticed cancellation and stopped. Shared by every concurrency primitive, so that a caller can
// tell "stopped on request" from a failure.
class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// Throws CancellationError when `stop` has been requested; a cheap check for long loops.
inline void throwIfCancelled(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

}  // namespace vantorel
