#pragma once

#include <chrono>
#include <stop_token>

namespace vantorel {

// Sleeps for `duration`, returning early when `stop` is requested. Returns true when the whole
// duration passed, false when it was cut short by the stop request (it does not throw; callers
// that want Swift's throwing sleep follow it with throwIfCancelled).
bool sleepFor(std::chrono::steady_clock::duration duration, const std::stop_token& stop);

}  // namespace vantorel
