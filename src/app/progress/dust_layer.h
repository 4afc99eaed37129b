#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "app/progress/dust_field.h"

namespace vantorel::app {

// The beam's dust, painted in one item: each particle a white dot placed across the beam's width
// at its height. While the item is on screen it runs its field's steps; hiding or destroying it
// stops them, so the beam coming and going never leaves a timer behind.
class DustLayer : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantorel::app::DustField* field READ field WRITE setField NOTIFY fieldChanged)
  Q_PROPERTY(double topWidth READ topWidth WRITE setTopWidth NOTIFY shapeChanged)
  Q_PROPERTY(double bottomWidth READ bottomWidth WRITE setBottomWidth NOTIFY shapeChanged)

 public:
  explicit DustLayer(QQuickItem* parent = nullptr);
  ~DustLayer() override;
  void paint(QPainter* painter) override;

  DustField* field() const { return field_; }
  void setField(DustField* field);
  double topWidth() const { return topWidth_; }
  void setTopWidth(double width);
  double bottomWidth() const { return bottomWidth_; }
  void setBottomWidth(double width);

 signals:
  void fieldChanged();
  void shapeChanged();

 protected:
  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void follow();

  QPointer<DustField> field_;
  QMetaObject::Connection fieldChanges_;
  double topWidth_ = 0;
  double bottomWidth_ = 0;
};

}  // namespace vantorel::app
