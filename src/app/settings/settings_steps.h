#pragma once

#include <functional>
#include <string>

namespace vantorel::app {

// The slider rows' stepping: the slider reports any position, the row keeps the stored value on
// its grid.

// `value` clamped into [lower, upper].
double clampToRange(double value, double lower, double upper);
// `step` times value / step rounded to the nearest whole number, halves away from zero.
double roundToStep(double value, double step);
// A slider position written through a row: rounded to the grid and written, read back, clamped
// and written again, so the stored value is a multiple of `step` inside the range, or a bound
// of the range where the grid overshoots it.
void writeStepped(double position, double lower, double upper, double step,
                  const std::function<double()>& read, const std::function<void(double)>& write);

// The general card's label: "%.1fs (%.2f fps)" of the interval and its reciprocal.
std::string frameIntervalLabel(double seconds);
// The scan filters' label: "Off" at exactly 0, otherwise "%.0f MB".
std::string minimumFileSizeLabel(double megabytes);

}  // namespace vantorel::app
