/*
 * Works out the text, sampling and counts for the scene views as plain arithmetic, with no state
 * beyond a constant palette. Both time formatters pass their seconds through one rounding step and
 * one text builder, and differ only in hour padding. The strip's cells and its active index
 * compute the same stride separately, so a change to one needs the other. Index lookups answer -1
 * for none, which callers must test before indexing.
 */
#include "app/scenes/scene_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace vantorel::app {

namespace {

// Whole seconds of a time as the views write it: rounded halves away from zero, 0 when
// negative; none when it is not finite or does not fit a 64-bit count.
std::optional<std::int64_t> wholeSeconds(double seconds) {
  // Tested first because a NaN passes both range checks below, and casting it to an integer is
  // undefined.
  if (!std::isfinite(seconds)) return std::nullopt;
  const double rounded = std::round(seconds);
  if (rounded < 0) return 0;
  // 2^63 itself does not fit; every double below it does.
  if (rounded >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

// Expects t at or above 0, which wholeSeconds() ensures. With hours, 3661 gives 01:01:01 padded
// and 1:01:01 unpadded; without, 75 gives 01:15.
std::string clockText(std::int64_t t, bool hours, bool padHours) {
  char buffer[64];
  const auto h = static_cast<long long>(t / 3600);
  const auto m = static_cast<long long>((t % 3600) / 60);
  const auto s = static_cast<long long>(t % 60);
  if (hours) {
    std::snprintf(buffer, sizeof buffer, padHours ? "%02lld:%02lld:%02lld" : "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(t / 60), s);
  }
  return buffer;
}

}  // namespace

std::string SceneRowView::formatTime(double seconds, bool showHours) {
  const auto t = wholeSeconds(seconds);
  if (!t) return kUnwritableTimeText;
  // The hour test uses the rounded count, so 3599.6 becomes 3600 and reads 01:00:00.
  return clockText(*t, showHours || *t >= 3600, true);
}

std::string SceneRowView::timeRange(double start, double end, bool showHours) {
  return formatTime(start, showHours) + " \u2192 " + formatTime(end, showHours);
}

std::string SceneSidebarCard::formatTime(double seconds, bool listHasHours) {
  const auto t = wholeSeconds(seconds);
  if (!t) return kUnwritableTimeText;
  return clockText(*t, listHasHours || *t >= 3600, false);
}

std::vector<SceneScrubberStrip::DisplayCell> SceneScrubberStrip::displayCells(int count) {
  std::vector<DisplayCell> cells;
  if (count <= 0) return cells;
  const int n = std::min(count, kMaxCells);
  // Never below 1, as n is at most count. With 100 scenes the stride is 2.5 and the cells show
  // scenes 0, 2, 5, 7 and so on up to 97.
  const double stride = static_cast<double>(count) / static_cast<double>(n);
  cells.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int sampled = static_cast<int>(std::floor(stride * static_cast<double>(i)));
    cells.push_back({i, std::min(count - 1, sampled)});
  }
  return cells;
}

int SceneScrubberStrip::activeDisplayIndex(int activeIndex, int count) {
  if (activeIndex < 0 || count <= 0) return -1;
  const int n = std::min(count, kMaxCells);
  const double stride = static_cast<double>(count) / static_cast<double>(n);
  const double cell = std::floor(static_cast<double>(activeIndex) / stride);
  // Compared as doubles before the cast, so an index far past the list still gives the last cell.
  return cell >= static_cast<double>(n - 1) ? n - 1 : static_cast<int>(cell);
}

const std::array<SceneScrubberStrip::ColorPair, 6>& SceneScrubberStrip::palette() {
  static const std::array<ColorPair, 6> kPalette = {{
      {{0.71, 0.29, 0.16}, {0.23, 0.13, 0.06}},
      {{0.17, 0.21, 0.25}, {0.10, 0.08, 0.06}},
      {{0.16, 0.25, 0.19}, {0.10, 0.13, 0.09}},
      {{0.16, 0.16, 0.29}, {0.10, 0.09, 0.16}},
      {{0.35, 0.23, 0.16}, {0.17, 0.11, 0.06}},
      {{0.54, 0.29, 0.16}, {0.23, 0.13, 0.06}},
  }};
  return kPalette;
}

const SceneScrubberStrip::ColorPair& SceneScrubberStrip::paletteEntry(int origIdx) {
  // The remainder keeps the dividend's sign, so -1 % 6 is -1; adding 6 and reducing again gives 5,
  // a valid index.
  const int k = ((origIdx % 6) + 6) % 6;
  return palette()[static_cast<std::size_t>(k)];
}

int SceneBreakdownCard::visibleRowCount(int count, bool expanded) {
  if (count <= 0) return 0;
  return expanded || count <= kCollapsedRows ? count : kCollapsedRows;
}

bool SceneBreakdownCard::showHoursForEnds(const std::vector<double>& ends) {
  return std::any_of(ends.begin(), ends.end(), [](double end) { return end >= 3600; });
}

bool SceneBreakdownCard::showHours(const std::vector<SceneSegment>& segments) {
  return std::any_of(segments.begin(), segments.end(), [](const SceneSegment& s) { return s.end >= 3600; });
}

// Scans the whole list, so the highest matching index wins even when starts are unsorted. Starts
// 0, 10, 20 with time 12 give 1.
int SceneBreakdownCard::activeSceneIndex(const std::vector<double>& starts, double time) {
  int found = -1;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] <= time) found = static_cast<int>(i);
  }
  return found;
}

int nearestPreviewIndex(double start, double lengthSeconds, int frameCount) {
  if (frameCount <= 0 || !std::isfinite(start) || !std::isfinite(lengthSeconds) || lengthSeconds <= 0) return -1;
  // A start outside the clip is pulled to its ends. Start 30 of 120 s with 10 frames gives 0.25,
  // then 2.5, so frame 2; a start at the very end gives 10, which the min turns into 9.
  const double fraction = std::clamp(start / lengthSeconds, 0.0, 1.0);
  const double k = std::floor(fraction * static_cast<double>(frameCount));
  return std::min(frameCount - 1, static_cast<int>(k));
}

}  // namespace vantorel::app
