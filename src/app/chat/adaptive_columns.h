#pragma once

// The scene grid's columns: as many equal columns as fit at a minimum width, items never wider
// than a maximum, one fixed row height, filled row by row from the leading edge. Pure functions,
// so that the layout item and the tests share them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel::app {

struct AdaptiveColumns {
  double minItemWidth = 320;
  double maxItemWidth = 520;
  double spacing = 10;
  double itemHeight = 172;
};

struct ColumnFit {
  std::int64_t columns = 1;
  double itemWidth = 0;
};

// The column rule for an available width. A width or ratio that is not finite, or a column count
// beyond 64 bits, gives one column; an item width that is not a number gives 0.
ColumnFit columnFit(const AdaptiveColumns& layout, double width);

struct LayoutSize {
  double width = 0;
  double height = 0;
};

// No items: 0 x 0. Otherwise the proposed width (2 x minimum + spacing without one; a proposal
// that is not finite answers 0 wide) by the rows' height.
LayoutSize sizeThatFits(const AdaptiveColumns& layout, std::optional<double> proposedWidth, std::size_t count);

struct CellFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const CellFrame&, const CellFrame&) = default;
};

// The frame of each of `count` items in bounds starting at (x, y) and `width` wide.
std::vector<CellFrame> placeSubviews(const AdaptiveColumns& layout, double x, double y, double width,
                                     std::size_t count);

}  // namespace vantorel::app
