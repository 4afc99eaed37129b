#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <random>
#include <vector>

namespace vantorel::app {

// A random scatter of small white dots, laid over a picture at low opacity as film grain. The
// dots are drawn once per size into an image that later paints reuse.
class FilmGrainTexture : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  struct Dot {
    QRectF rect;  // the ellipse's bounding box, top-left inside the surface
    double opacity = 0;
  };

  explicit FilmGrainTexture(QQuickItem* parent = nullptr);

  // About one dot per 55 square points, never fewer than 500; none for an empty surface.
  static int dotCount(double width, double height);
  static std::vector<Dot> dots(double width, double height, std::mt19937& random);

  void paint(QPainter* painter) override;

 private:
  QImage cached_;
  QSizeF cachedSize_;
};

// The two perforated film columns at the sides of a card's picture, in one item: the gradient
// backs, the copper inner lines and the shadowed holes.
class FilmPerforations : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int perforationCount MEMBER perforationCount_ NOTIFY geometryChanged)
  Q_PROPERTY(double perforationSize MEMBER perforationSize_ NOTIFY geometryChanged)
  Q_PROPERTY(double columnWidth MEMBER columnWidth_ NOTIFY geometryChanged)

 public:
  explicit FilmPerforations(QQuickItem* parent = nullptr);

  // The holes' bounding squares in a column of that width and height.
  static std::vector<QRectF> holes(double columnWidth, double height, int count, double size);

  void paint(QPainter* painter) override;

 signals:
  void geometryChanged();

 private:
  void paintColumn(QPainter* painter, const QRectF& column, bool leading);

  int perforationCount_ = 6;
  double perforationSize_ = 12;
  double columnWidth_ = 24;
};

}  // namespace vantorel::app
