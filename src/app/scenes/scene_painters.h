#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace vantorel::app {

// The picture of one strip cell: the thumbnail filling the cell (aspect kept, overflow cut),
// else the palette gradient, under a shade from clear to black at 45 % at the bottom. The
// strip's rounded ends are drawn here, by the first and last cells, since Qt Quick clips to
// rectangles only.
class SceneCellPicture : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // A QImage; anything else (undefined, null, a null image) is none.
  Q_PROPERTY(QVariant image READ imageValue WRITE setImageValue NOTIFY imageChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
  Q_PROPERTY(QVariant fill READ fill WRITE setFill NOTIFY appearanceChanged)
  Q_PROPERTY(double leadingRadius READ leadingRadius WRITE setLeadingRadius NOTIFY appearanceChanged)
  Q_PROPERTY(double trailingRadius READ trailingRadius WRITE setTrailingRadius NOTIFY appearanceChanged)

 public:
  explicit SceneCellPicture(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QImage image() const { return image_; }
  void setImage(const QImage& image);
  QVariant imageValue() const { return image_; }
  void setImageValue(const QVariant& value) { setImage(value.metaType() == QMetaType::fromType<QImage>() ? value.value<QImage>() : QImage()); }
  bool hasImage() const { return !image_.isNull(); }
  QVariant fill() const { return fill_; }
  void setFill(const QVariant& fill);
  double leadingRadius() const { return leadingRadius_; }
  void setLeadingRadius(double radius);
  double trailingRadius() const { return trailingRadius_; }
  void setTrailingRadius(double radius);

 signals:
  void imageChanged();
  void appearanceChanged();

 private:
  QImage image_;
  QVariant fill_;
  double leadingRadius_ = 0;
  double trailingRadius_ = 0;
};

// The current cell's frame: a border inside the rectangle at `frameX` of `frameWidth` and the
// item's height, cut to the item's rounded rectangle, so it follows the strip's corners.
class SceneStripFrame : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double frameX READ frameX WRITE setFrameX NOTIFY appearanceChanged)
  Q_PROPERTY(double frameWidth READ frameWidth WRITE setFrameWidth NOTIFY appearanceChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY appearanceChanged)
  Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY appearanceChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)

 public:
  explicit SceneStripFrame(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  double frameX() const { return frameX_; }
  void setFrameX(double x);
  double frameWidth() const { return frameWidth_; }
  void setFrameWidth(double width);
  double radius() const { return radius_; }
  void setRadius(double radius);
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

 signals:
  void appearanceChanged();

 private:
  double frameX_ = 0;
  double frameWidth_ = 0;
  double radius_ = 10;
  double lineWidth_ = 2;
  QColor color_ = Qt::red;
};

}  // namespace vantorel::app
