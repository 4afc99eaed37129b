#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "app/chat/adaptive_columns.h"

namespace vantorel::app {

// Places its child items by the adaptive column rule: every item item-width x item-height,
// filled row by row from the top-leading corner. Its implicit height is the rows' height at its
// width. Repeaters among the children are skipped.
class AdaptiveColumnsLayout : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double minItemWidth READ minItemWidth WRITE setMinItemWidth NOTIFY layoutChanged)
  Q_PROPERTY(double maxItemWidth READ maxItemWidth WRITE setMaxItemWidth NOTIFY layoutChanged)
  Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY layoutChanged)
  Q_PROPERTY(double itemHeight READ itemHeight WRITE setItemHeight NOTIFY layoutChanged)
  Q_PROPERTY(int columns READ columns NOTIFY placed)
  Q_PROPERTY(double itemWidth READ itemWidth NOTIFY placed)

 public:
  explicit AdaptiveColumnsLayout(QQuickItem* parent = nullptr);

  double minItemWidth() const { return layout_.minItemWidth; }
  void setMinItemWidth(double value) { set(layout_.minItemWidth, value); }
  double maxItemWidth() const { return layout_.maxItemWidth; }
  void setMaxItemWidth(double value) { set(layout_.maxItemWidth, value); }
  double spacing() const { return layout_.spacing; }
  void setSpacing(double value) { set(layout_.spacing, value); }
  double itemHeight() const { return layout_.itemHeight; }
  void setItemHeight(double value) { set(layout_.itemHeight, value); }
  int columns() const { return columns_; }
  double itemWidth() const { return itemWidth_; }

 signals:
  void layoutChanged();
  void placed();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void updatePolish() override;

 private:
  void set(double& field, double value);
  QList<QQuickItem*> placedChildren() const;

  AdaptiveColumns layout_;
  int columns_ = 1;
  double itemWidth_ = 0;
};

}  // namespace vantorel::app
