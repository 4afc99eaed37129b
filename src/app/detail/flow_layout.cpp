/*
 * Wraps items into rows in a plain function, then applies the result to a Qt Quick item's
 * children. Child, width and spacing changes only request a polish, so several changes before a
 * frame lead to one pass in `updatePolish`, which measures, places and reports the height.
 */
#include "app/detail/flow_layout.h"

#include <algorithm>

namespace vantorel::app {

// With width 100 and spacing 10, three items 45 wide go at x 0, 55 and, as 110 + 45 exceeds 100,
// at 0 on the next row. An item at x 0 is not wrapped, so an over-wide one leaves no empty row
// above it.
FlowPlacement flowLayout(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing) {
  constexpr double kUnspecifiedWidth = 10;
  const double maxWidth = width.value_or(kUnspecifiedWidth);
  FlowPlacement out;
  double x = 0, y = 0, rowHeight = 0;
  for (const QSizeF& size : sizes) {
    // x already holds the gap after the last item; ending exactly at the width still fits.
    if (x > 0 && x + size.width() > maxWidth) {
      y += rowHeight + spacing;
      rowHeight = 0;
      x = 0;
    }
    out.frames.emplace_back(x, y, size.width(), size.height());
    rowHeight = std::max(rowHeight, size.height());
    x += size.width() + spacing;
  }
  out.size = QSizeF(maxWidth, y + rowHeight);
  return out;
}

FlowLayout::FlowLayout(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, false); }

void FlowLayout::setSpacing(double spacing) {
  if (spacing == spacing_) return;
  spacing_ = spacing;
  emit spacingChanged();
  polish();
}

void FlowLayout::watch(QQuickItem* child) {
  connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
  connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
  connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemChildAddedChange && value.item) watch(value.item);
  if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
  QQuickItem::itemChange(change, value);
}

void FlowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  // The height is this layout's own output, so reacting to it would polish again after
  // `setImplicitHeight`.
  if (newGeometry.width() != oldGeometry.width()) polish();
}

void FlowLayout::updatePolish() {
  std::vector<QQuickItem*> items;
  std::vector<QSizeF> sizes;
  for (QQuickItem* child : childItems()) {
    // A repeater stands among its delegates without taking a place.
    if (!child->isVisible() || child->inherits("QQuickRepeater")) continue;
    items.push_back(child);
    sizes.emplace_back(child->implicitWidth(), child->implicitHeight());
  }
  // A width of 0 means not yet sized and is passed as no width.
  const FlowPlacement placed =
      flowLayout(sizes, width() > 0 ? std::optional<double>(width()) : std::nullopt, spacing_);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i]->setPosition(placed.frames[i].topLeft());
    items[i]->setSize(placed.frames[i].size());
  }
  setImplicitHeight(placed.size.height());
}

}  // namespace vantorel::app
