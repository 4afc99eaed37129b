/*
 * Applies the column rule to a Qt Quick item's children. A changed setting, width or child list
 * only requests a polish, so several changes before a frame share one updatePolish pass. That pass
 * sizes and places the children, then refreshes the readable results and the implicit height, and
 * announces them last.
 */
#include "app/chat/adaptive_columns_layout.h"

#include <limits>

namespace vantorel::app {

AdaptiveColumnsLayout::AdaptiveColumnsLayout(QQuickItem* parent) : QQuickItem(parent) {}

void AdaptiveColumnsLayout::set(double& field, double value) {
  if (field == value) return;
  field = value;
  emit layoutChanged();
  polish();
}

// A Repeater is itself a child item and would otherwise occupy a cell. Invisible children are kept
// and do take one.
QList<QQuickItem*> AdaptiveColumnsLayout::placedChildren() const {
  QList<QQuickItem*> items;
  for (QQuickItem* child : childItems())
    if (!child->inherits("QQuickRepeater")) items << child;
  return items;
}

void AdaptiveColumnsLayout::itemChange(ItemChange change, const ItemChangeData& data) {
  if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
  QQuickItem::itemChange(change, data);
}

void AdaptiveColumnsLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  // Height plays no part in the rule, so a height change, such as one following the implicit
  // height set in updatePolish, requests no new pass.
  if (newGeometry.width() != oldGeometry.width()) polish();
}

void AdaptiveColumnsLayout::updatePolish() {
  const QList<QQuickItem*> items = placedChildren();
  const auto frames = placeSubviews(layout_, 0, 0, width(), static_cast<std::size_t>(items.size()));
  for (qsizetype i = 0; i < items.size(); ++i) {
    const CellFrame& frame = frames[static_cast<std::size_t>(i)];
    items[i]->setSize(QSizeF(frame.width, frame.height));
    // Through the property system, so that a card's Behavior on x and y can animate the move.
    items[i]->setProperty("x", frame.x);
    items[i]->setProperty("y", frame.y);
  }
  const ColumnFit fit = columnFit(layout_, width());
  // The count is 64-bit but the property is an int, so it is clamped before the cast.
  columns_ = fit.columns > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                             : static_cast<int>(fit.columns);
  itemWidth_ = fit.itemWidth;
  setImplicitHeight(sizeThatFits(layout_, width(), static_cast<std::size_t>(items.size())).height);
  emit placed();
}

}  // namespace vantorel::app
