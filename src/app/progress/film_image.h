#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vantorel::app {

// One image scaled to fit inside the item with its aspect ratio kept, centred on its backdrop
// (black by default, a film cell); nothing but the backdrop while the image is null.
class FilmImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
  Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)

 public:
  explicit FilmImage(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QImage image() const { return image_; }
  void setImage(const QImage& image);
  QColor backdrop() const { return backdrop_; }
  void setBackdrop(const QColor& color);

 signals:
  void imageChanged();
  void backdropChanged();

 private:
  QImage image_;
  QColor backdrop_ = Qt::black;
};

}  // namespace vantorel::app
