#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vantorel::app {

// One image scaled to fit inside the item with its aspect ratio kept, centred on black (a film
// cell); nothing but black while the image is null.
class FilmImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

 public:
  explicit FilmImage(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QImage image() const { return image_; }
  void setImage(const QImage& image);

 signals:
  void imageChanged();

 private:
  QImage image_;
};

}  // namespace vantorel::app
