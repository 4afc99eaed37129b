/*
 * Builds the English texts of the scene cards, grid controls and export sheets from plain numbers.
 * The functions keep no state, and times pass through one helper that makes whole seconds of them.
 * Values are made finite, and held within range where they are cast, before they are formatted.
 */
#include "app/chat/export_texts.h"

#include <cmath>
#include <cstdio>

namespace vantorel::app {

namespace {

// Whole seconds of a finite, non-negative value, held below what a long long takes.
long long wholeSeconds(double seconds) {
  // NaN fails every comparison, so it needs the isfinite test; casting it or an infinity to an
  // integer is undefined.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  // Just under 2^63, about 9.22e18, beyond which the cast would be undefined.
  constexpr double kLimit = 9.0e18;
  return static_cast<long long>(seconds < kLimit ? seconds : kLimit);
}

std::string printf2(const char* format, long long a, long long b) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// Only exactly 1 is singular, so 0 takes the plural: "0 matching scenes".
std::string plural(std::size_t count, const char* singular, const char* many) { return count == 1 ? singular : many; }

}  // namespace

std::string sceneClockText(double seconds) {
  // Minutes are not split into hours: 3725.9 s becomes 3725, which reads "62:05".
  const long long whole = wholeSeconds(seconds);
  return printf2("%02lld:%02lld", whole / 60, whole % 60);
}

std::string sceneTimeRange(double start, double end) {
  return sceneClockText(start) + " \u2013 " + sceneClockText(end);
}

std::string sceneLengthLabel(double start, double end) {
  // The difference is taken before truncating, so the label can differ from the clock texts: 1.9
  // to 3.1 is 1.2 s and reads "0:01", though the range shows 00:01 and 00:03.
  const long long whole = wholeSeconds(end - start);
  if (whole < 60) return printf2("%lld:%02lld", 0, whole);
  return printf2("%lld:%02lld", whole / 60, whole % 60);
}

std::string sceneScoreText(double score) {
  const double percent = score * 100;
  // Tested after the multiplication, so that a finite score whose product overflows to infinity
  // also gives "0%".
  if (!std::isfinite(percent)) return "0%";
  constexpr double kLimit = 9.0e18;
  const double bounded = percent > kLimit ? kLimit : percent < -kLimit ? -kLimit : percent;
  return std::to_string(static_cast<long long>(bounded)) + "%";
}

std::string matchingScenesText(std::size_t count) {
  return std::to_string(count) + " matching scene" + plural(count, "", "s");
}

std::string exportButtonText(std::size_t selected, bool exporting) {
  if (exporting) return "Exporting\u2026";
  return "Export " + std::to_string(selected) + " scene" + plural(selected, "", "s");
}

std::string exportButtonHelp(std::size_t uncut) {
  return uncut == 0 ? "All selected scenes are already exported" : "Export the selected scenes to your export folder";
}

std::string dragChipText(std::size_t count) { return "Drag " + std::to_string(count) + " to NLE"; }

std::string dragChipHelp(std::size_t uncut) {
  // Noun ending and verb change together: "1 selected scene hasn't", "2 selected scenes haven't".
  return std::to_string(uncut) + " selected scene" + plural(uncut, " hasn't", "s haven't") + " been exported yet";
}

std::string uncutSheetTitle(std::size_t count) {
  if (count == 1) return "Scene isn't exported yet";
  return std::to_string(count) + " scenes aren't exported yet";
}

std::string uncutSheetExplanation(std::size_t count) {
  return std::string("Dragging now would hand your NLE empty files. Export the ") + plural(count, "scene", "scenes") +
         " first, then drag \u2014 or unselect " + plural(count, "it", "them") + " to drag the rest right away.";
}

std::string uncutSheetExportLabel(std::size_t count) { return "Export " + plural(count, "scene", "scenes") + " now"; }

std::string uncutSheetUnselectLabel(std::size_t count) { return "Unselect " + plural(count, "scene", "scenes"); }

std::string exportPercentText(double progress) {
  double percent = progress * 100;
  if (!std::isfinite(percent)) percent = 0;
  char buffer[64];
  // This rounds where sceneScoreText truncates: 0.876 gives "88%" here and "87%" there. The value
  // is not held to 100, so 1.2 gives "120%".
  std::snprintf(buffer, sizeof buffer, "%.0f%%", percent);
  return buffer;
}

std::string exportDoneCountText(long long count) {
  return std::to_string(count) + " scene" + (count == 1 ? "" : "s") + " exported successfully.";
}

std::string exportDoneDragText(long long count) {
  return std::string("You can now drag ") + (count == 1 ? "it" : "them") + " directly to your video editor.";
}

}  // namespace vantorel::app
