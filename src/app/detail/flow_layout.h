#pragma once

#include <QQuickItem>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace vantorel::app {

// Rows of items left to right, like words in a paragraph: an item that is not the first of its
// row and would end beyond `width` starts the next row, below the row's tallest item plus
// `spacing`. An item wider than the width stands alone on its row and overflows it.
struct FlowPlacement {
  std::vector<QRectF> frames;  // one per item, in order, from the top-left corner
  QSizeF size;                 // the width given (10 when none) by the rows' total height
};
FlowPlacement flowLayout(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing);

// The positioner over its visible children at their implicit sizes. Its implicit height is the
// rows' height for its width (10 while it has none).
class FlowLayout : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

 public:
  explicit FlowLayout(QQuickItem* parent = nullptr);

  double spacing() const { return spacing_; }
  void setSpacing(double spacing);

 signals:
  void spacingChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void updatePolish() override;

 private:
  void watch(QQuickItem* child);

  double spacing_ = 0;
};

}  // namespace vantorel::app
