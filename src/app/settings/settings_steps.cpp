/*
 * Rounds, clamps and labels slider values with plain functions that keep no state.
 */
#include "app/settings/settings_steps.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/number_text.h"

namespace vantorel::app {

double clampToRange(double value, double lower, double upper) {
  // NaN fails both comparisons and comes back unchanged.
  if (value < lower) return lower;
  if (value > upper) return upper;
  return value;
}

double roundToStep(double value, double step) { return step * std::round(value / step); }

void writeStepped(double position, double lower, double upper, double step,
                  const std::function<double()>& read, const std::function<void(double)>& write) {
  // With range 0 to 10 and step 4, position 10 is first written as 12, then read back and stored
  // as 10.
  write(roundToStep(position, step));
  write(clampToRange(read(), lower, upper));
}

std::string frameIntervalLabel(double seconds) {
  return text::formatPrintf("%.1fs (%.2f fps)", seconds, 1.0 / seconds);
}

std::string minimumFileSizeLabel(double megabytes) {
  if (megabytes == 0) return "Off";
  return text::formatPrintf("%.0f MB", megabytes);
}

}  // namespace vantorel::app
