/*
 * Computes the grid from plain numbers and keeps no state. columnFit turns a width into a column
 * count and an item width; the sizing and placing functions both build on it, so they agree on the
 * rows for the same width.
 */
#include "app/chat/adaptive_columns.h"

#include <cmath>
#include <limits>

namespace vantorel::app {

ColumnFit columnFit(const AdaptiveColumns& layout, double width) {
  // n columns need n * minimum + (n - 1) * spacing; adding one spacing to both sides gives this
  // ratio. With the defaults, 1000 wide gives 1010 / 330 = 3.06, so 3 columns of about 326.7.
  const double ratio = (width + layout.spacing) / (layout.minItemWidth + layout.spacing);
  std::int64_t columns = 1;
  // 2^63 is exactly representable; anything at or past it would not convert.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isfinite(ratio) && ratio < kLimit && ratio > -kLimit) {
    columns = static_cast<std::int64_t>(ratio);
    // Keeps the count at 1 or more, also for zero or negative widths, since it is used as a
    // divisor here and in the callers.
    if (columns < 2) columns = 1;
  }
  double itemWidth = (width - static_cast<double>(columns - 1) * layout.spacing) / static_cast<double>(columns);
  if (std::isnan(itemWidth) || itemWidth < 0) itemWidth = 0;
  if (itemWidth >= layout.maxItemWidth) itemWidth = layout.maxItemWidth;
  return {columns, itemWidth};
}

LayoutSize sizeThatFits(const AdaptiveColumns& layout, std::optional<double> proposedWidth, std::size_t count) {
  // Must come first: with no rows, the unsigned rows - 1 below would wrap around.
  if (count == 0) return {};
  const double width = proposedWidth.value_or(2 * layout.minItemWidth + layout.spacing);
  const auto columns = static_cast<std::size_t>(columnFit(layout, width).columns);
  // Rounds up: 7 items in 3 columns make 3 rows, 3 * 172 + 2 * 10 = 536 high.
  const std::size_t rows = (count + columns - 1) / columns;
  const double height =
      static_cast<double>(rows) * layout.itemHeight + static_cast<double>(rows - 1) * layout.spacing;
  return {std::isfinite(width) ? width : 0, height};
}

std::vector<CellFrame> placeSubviews(const AdaptiveColumns& layout, double x, double y, double width,
                                     std::size_t count) {
  const ColumnFit fit = columnFit(layout, width);
  const auto columns = static_cast<std::size_t>(fit.columns);
  std::vector<CellFrame> frames;
  frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto column = static_cast<double>(i % columns);
    const auto row = static_cast<double>(i / columns);
    frames.push_back({x + (fit.itemWidth + layout.spacing) * column, y + (layout.spacing + layout.itemHeight) * row,
                      fit.itemWidth, layout.itemHeight});
  }
  return frames;
}

}  // namespace vantorel::app
