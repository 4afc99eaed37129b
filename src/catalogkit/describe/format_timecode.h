#pragma once

#include <cmath>
#include <string>

#include "platform/foundation/number_text.h"

namespace vantorel::catalogkit {

// A clip duration as a time code, rounded to the nearest whole second: "MM:SS" below an hour
// (65 s gives "01:05"), "HH:MM:SS" from an hour up (3661 s gives "01:01:01"). Callers pass a
// clip duration: a finite, non-negative number of seconds.
inline std::string formatTimecode(double seconds) {
  const long long total = std::llround(seconds);
  if (total < 3600) {
    return text::formatPrintf("%02lld:%02lld", total / 60, total % 60);
  }
  return text::formatPrintf("%02lld:%02lld:%02lld", total / 3600, (total % 3600) / 60, total % 60);
}

}  // namespace vantorel::catalogkit
