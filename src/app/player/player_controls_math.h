#pragma once

// The arithmetic of the player's controls: where a drag or hover on the scrub bar points, where
// a seek goes, where the scene markers are cut, which preview frame and which scene card show.
// Lengths are in points. Inputs that are not numbers, a clip without a length and a bar without
// a width give "nothing" rather than a position that is not a number.

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace vantorel::app::player_controls {

inline constexpr double kMarkerWidth = 3;
inline constexpr double kPreviewHalfWidth = 74;  // half the preview frame (148 points wide)

// x over the bar's width, limited to 0 … 1; none for a bar without a width or an x that is
// not a number.
inline std::optional<double> dragFraction(double x, double barWidth) {
  if (!(barWidth > 0) || !std::isfinite(barWidth) || std::isnan(x)) return std::nullopt;
  return std::max(std::min(x / barWidth, 1.0), 0.0);
}

// The hover's fraction: as a drag's, 0 where that has none.
inline double hoverFraction(double x, double barWidth) { return dragFraction(x, barWidth).value_or(0); }

// Where a seek to `fraction` of the clip goes; none unless the clip has a length.
inline std::optional<double> seekTarget(double fraction, double totalDuration) {
  if (!(totalDuration > 0) || !std::isfinite(totalDuration) || std::isnan(fraction)) return std::nullopt;
  return std::clamp(fraction, 0.0, 1.0) * totalDuration;
}

// The left edge of the marker of a scene starting at `start`.
inline double markerX(double start, double totalDuration, double barWidth) {
  const double f = std::isnan(start) ? 0 : std::clamp(start / totalDuration, 0.0, 1.0);
  return f * barWidth - 1;
}

// The markers' left edges: every scene but the first; none without a length.
inline std::vector<double> markerXs(const std::vector<double>& starts, double totalDuration, double barWidth) {
  std::vector<double> out;
  if (!(totalDuration > 0) || !std::isfinite(totalDuration) || !(barWidth > 0)) return out;
  for (std::size_t i = 1; i < starts.size(); ++i) out.push_back(markerX(starts[i], totalDuration, barWidth));
  return out;
}

// The preview frame under `fraction` of the bar among `count` frames; -1 without frames.
inline int previewIndex(double fraction, int count) {
  if (count <= 0) return -1;
  const double scaled = std::isnan(fraction) ? 0 : fraction * count;
  const double whole = std::floor(std::clamp(scaled, 0.0, static_cast<double>(count - 1)));
  return static_cast<int>(whole);
}

// The preview's centre along the bar: under the pointer, but never closer than 74 points to
// either end (on a bar narrower than 148 points it sits 74 points from the left end).
inline double previewCentre(double fraction, double barWidth) {
  const double width = barWidth > 0 ? barWidth : 0;
  const double under = (std::isnan(fraction) ? 0 : fraction) * width;
  return std::max(std::min(under, width - kPreviewHalfWidth), kPreviewHalfWidth);
}

// The scene whose card shows at `time`: the last in list order that has started by then
// (kept past its end until a later one starts); -1 at 0 or before any scene.
inline int sceneCardIndex(const std::vector<double>& starts, double time) {
  if (!(time > 0)) return -1;
  for (std::size_t i = starts.size(); i-- > 0;)
    if (starts[i] <= time) return static_cast<int>(i);
  return -1;
}

}  // namespace vantorel::app::player_controls
