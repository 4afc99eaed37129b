#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vantorel::media {

// A point or span on a media timeline: a rational number of seconds (value / timescale), or one
// of the non-numeric states a container can report (unknown, indefinite, +/- infinity).
struct MediaTime {
  enum class Kind : std::uint8_t { invalid, numeric, indefinite, positiveInfinity, negativeInfinity };

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  Kind kind = Kind::invalid;

  static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) {
    return timescale > 0 ? MediaTime{value, timescale, Kind::numeric} : MediaTime{};
  }
  // Seconds at the given timescale, rounded to the nearest tick; NaN gives an invalid time and
  // +/- infinity the infinite states.
  static MediaTime fromSeconds(double seconds, std::int32_t timescale) {
    if (std::isnan(seconds) || timescale <= 0) return {};
    if (std::isinf(seconds))
      return {0, timescale, seconds > 0 ? Kind::positiveInfinity : Kind::negativeInfinity};
    return make(std::llround(seconds * timescale), timescale);
  }
  static constexpr MediaTime zero() { return make(0, 1); }
  static constexpr MediaTime positiveInfinity() { return {0, 1, Kind::positiveInfinity}; }

  // Valid and finite.
  constexpr bool isNumeric() const { return kind == Kind::numeric; }
  double seconds() const {
    switch (kind) {
      case Kind::numeric: return static_cast<double>(value) / timescale;
      case Kind::positiveInfinity: return std::numeric_limits<double>::infinity();
      case Kind::negativeInfinity: return -std::numeric_limits<double>::infinity();
      default: return std::numeric_limits<double>::quiet_NaN();
    }
  }
};

struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;
  // start + duration in seconds (NaN when either is not numeric).
  double endSeconds() const { return start.seconds() + duration.seconds(); }
};

}  // namespace vantorel::media
