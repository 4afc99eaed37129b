#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace vantorel::app {

// A clip row's thumbnail: the picture scaled to fill the item (aspect kept, overflow cropped)
// inside a rounded rectangle.
class TreeThumbnailItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // A QImage, or anything else for none.
  Q_PROPERTY(QVariant image READ imageValue WRITE setImageValue NOTIFY imageChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY imageChanged)

 public:
  explicit TreeThumbnailItem(QQuickItem* parent = nullptr);
  QImage image() const { return image_; }
  void setImage(const QImage& image);
  QVariant imageValue() const { return image_; }
  void setImageValue(const QVariant& value) { setImage(value.value<QImage>()); }
  bool hasImage() const { return !image_.isNull(); }
  double radius() const { return radius_; }
  void setRadius(double radius);
  void paint(QPainter* painter) override;

 signals:
  void imageChanged();

 private:
  QImage image_;
  double radius_ = 6;
};

}  // namespace vantorel::app
