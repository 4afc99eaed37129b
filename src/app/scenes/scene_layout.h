#pragma once

#include <array>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"

namespace vantorel::app {

// The rules of the scene breakdown views, as plain functions that the views call through the
// `SceneViews` singleton. A scene is its zero-based position in the clip's list.
using SceneSegment = catalogkit::VideoAsset::AIInsights::SceneSegment;

// The placeholder of a time that cannot be written (not finite, or beyond a 64-bit count of
// seconds).
inline constexpr const char* kUnwritableTimeText = "\u2014";

struct SceneRowView {
  // Rounded to the nearest second (halves away from zero), 0 when negative; "%02d:%02d", or
  // "%02d:%02d:%02d" with `showHours` or from 3600 s on.
  static std::string formatTime(double seconds, bool showHours);
  // "start → end" (U+2192 between blanks).
  static std::string timeRange(double start, double end, bool showHours);
};

struct SceneSidebarCard {
  // As the row's, but hours unpadded ("%d:%02d:%02d") from 3600 s on or when `listHasHours`.
  static std::string formatTime(double seconds, bool listHasHours);
};

struct SceneScrubberStrip {
  static constexpr int kMaxCells = 40;

  struct DisplayCell {
    int id = 0;       // position in the strip
    int origIdx = 0;  // the scene it shows
    friend bool operator==(const DisplayCell&, const DisplayCell&) = default;
  };
  struct Rgb {
    double red, green, blue;
  };
  struct ColorPair {
    Rgb first, second;
  };

  // min(count, 40) cells; above 40 scenes an even sample at a stride of count / 40.
  static std::vector<DisplayCell> displayCells(int count);
  // The cell framed for `activeIndex`; -1 for none. An index beyond the list frames the last.
  static int activeDisplayIndex(int activeIndex, int count);
  // Six opaque sRGB pairs, built once.
  static const std::array<ColorPair, 6>& palette();
  static const ColorPair& paletteEntry(int origIdx);  // origIdx mod 6
};

struct SceneBreakdownCard {
  static constexpr int kCollapsedRows = 6;

  // Every scene when expanded or fewer than 7, else the first 6.
  static int visibleRowCount(int count, bool expanded);
  static bool hasShowMoreButton(int count) { return count > kCollapsedRows; }
  static int hiddenCount(int count) { return count > kCollapsedRows ? count - kCollapsedRows : 0; }
  // A 1-point spacer follows every visible row but the last.
  static bool spacerAfter(int index, int visibleCount) { return index >= 0 && index < visibleCount - 1; }
  // Some scene of the whole list ends at 3600 s or later.
  static bool showHours(const std::vector<SceneSegment>& segments);
  static bool showHoursForEnds(const std::vector<double>& ends);
  static bool selectAllEnabled(int count, int selectedCount) { return count > 0 && selectedCount < count; }
  static bool uncheckAllEnabled(int selectedCount) { return selectedCount > 0; }
  static bool showsStrip(int count, double totalDuration) { return count > 0 && totalDuration > 0; }
  // The index of the scene under `time`: the last whose start is at or before it; -1 for none.
  static int activeSceneIndex(const std::vector<double>& starts, double time);
};

// The preview frame standing for a scene: the stored previews are taken as evenly spread over
// the clip, frame k covering [k, k + 1) * length / count, so the scene's start picks the frame
// whose stretch holds it. -1 when there are no frames or the start or length cannot be used.
int nearestPreviewIndex(double start, double lengthSeconds, int frameCount);

}  // namespace vantorel::app
